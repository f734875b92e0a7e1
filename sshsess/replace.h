// detail::ReplaceRemote: writes a remote file so that a failed or stopped write never leaves
// the target truncated or half written.
//
// The bytes go to a hidden temporary in the target's folder (".<name>.korvel-<8 hex>", with
// the permission bits of the file it replaces, else those `create` names), which is
// renamed over the target in one step with posix-rename@openssh.com once it is complete, and
// removed when the write fails or is stopped. Where the server lacks that extension the target
// is written in place (opened with truncation), the only way to replace it there.
//
// A replacement is a new file: it belongs to the user who makes it, and its mode passed the
// server's umask. With `keepFile` the file keeps what it had: a trimmed mode is set again, and
// where the temporary's owner or group differs from the file's, or the folder refuses the
// temporary, the file is written in place instead.
//
//   TRY(detail::ReplaceRemote(sftp, "/srv/a.conf", [&](RemoteFile& f) { return f.Write(data); }));
//   TRY(detail::ReplaceRemote(sftp, path, write, {.sync = true, .keepFile = true}));  // the editor's save
#pragma once

#include <functional>
#include <string>

#include "base/error.h"
#include "sshsess/sftp_client.h"

namespace korvel::sshsess::detail {

struct replaceHow {
  // fsync@openssh.com on the temporary before the rename, where the server has it.
  bool sync = false;
  // Nothing stands at the target (its folder was just made): no look-up of its permissions.
  bool fresh = false;
  // The regular file at the target as its folder's listing just showed it: its permissions are
  // taken from there instead of a look-up.
  const FileInfo* listed = nullptr;
  // Keep an existing file's owner, group and permission bits, writing in place where a
  // replacement would change them (the editor's save; see above).
  bool keepFile = false;
  // The permission bits of a file made where none stood (kNewFileMode, or an upload's
  // NewFileModeFrom the local file).
  mode_t create = kNewFileMode;
};

// Writes `path` through `write`, which gets the open file; see above.
[[nodiscard]] base::Status ReplaceRemote(SftpClient& sftp, const std::string& path,
                                         const std::function<base::Status(RemoteFile&)>& write, replaceHow how = {});

// Whether a name is one of ReplaceRemote's temporaries.
bool IsReplaceTemp(std::string_view name);
// A new name for such a temporary beside `path`, for callers that make it themselves.
std::string ReplaceTempFor(const std::string& path);

}  // namespace korvel::sshsess::detail
