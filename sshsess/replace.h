// detail::ReplaceRemote: writes a remote file so that a failed, stopped or cut write never
// leaves it truncated or half written: it ends with the whole old content or the whole new one.
//
// First the server judges whether the user may write the file at all: an existing file is
// opened for writing without truncation and closed again. A refusal ("没有权限" for a mode-0444
// file, a file of another user) fails the write as a truncating open would, before anything is
// made; root logins and ACLs are judged as the server judges them, never by mode bits here.
//
// Then one of these ways, the first that the server and the folder allow:
// 1. Replacement (the usual way). The bytes go to a hidden temporary in the target's folder
//    (".<name>.korvel-<8 hex>", with the permission bits of the file it replaces, else those
//    `create` names), synced where asked and the server can, and renamed over the target in
//    one step with posix-rename@openssh.com. A reader sees the old file until the new one is
//    whole. The user sees the new content under a new inode.
// 2. Replacement by plain renames, where the server lacks posix-rename or refuses it (OpenSSH's
//    sftp-server -P posix-rename still offers it and answers "没有权限"): the complete temporary
//    is there, the old file is renamed aside (another hidden temporary), the temporary renamed
//    in, and the old one removed. A failure of the second rename puts the old file back. For an
//    instant the name is missing, never cut. A new file needs only the one rename.
// 3. In place, where no replacement can stand in for the file: the folder refuses the
//    temporary (a root-owned folder holding a file the user may write), or, with `keepFile`,
//    the temporary's owner or group differs from the file's (a team's shared root:group file),
//    which a replacement would hand to the user. Before anything changes, the room is checked
//    with statvfs@openssh.com where the server answers it (the free space against what the new
//    content adds), and a copy of the old bytes is read into an unnamed local temporary file.
//    The file is then overwritten from its start without truncation, so its old blocks are
//    reused, and cut to the new length only once all new bytes are written. On any failure the
//    old bytes are written back over it (on a new channel when the old one broke) and its old
//    length is set again; only when that restore fails too does the error say that the file on
//    the server is now incomplete. Too little room says "操作失败: 服务器磁盘空间不足" and leaves
//    the file as it was; no room for the local copy "本地磁盘空间不足".
// A new file whose temporary the folder refuses is created under its name exclusively and
// removed again when its write fails, so no partial file is left under its final name.
//
// A failed write removes its temporary, over a new channel where its own broke. A temporary (or
// an old file renamed aside) that could not be dealt with because the connection died is
// recorded in memory by its exact name under the connection's owner (user@host:port), and
// TidyLeftovers deals with it once the next connection to that owner is up: a temporary is
// removed; an old file renamed aside is put back where the target is missing, and removed only
// where the target stands. Only names this program recorded are touched, never another
// client's temporaries.
//
// A write refused for want of room (SSH_FX_FAILURE from a server that has no code for it, with
// statvfs showing the folder's file system full) reads "操作失败: 服务器磁盘空间不足".
//
//   TRY(detail::ReplaceRemote(sftp, "/srv/a.conf", [&](RemoteFile& f) { return writeAll(f, data); }));
//   TRY(detail::ReplaceRemote(sftp, path, write, {.sync = true, .keepFile = true, .size = n}));  // a save
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "sshsess/sftp_client.h"

namespace korvel::sshsess::detail {

struct replaceHow {
  // fsync@openssh.com before the file takes the name (or, in place, before it is closed).
  bool sync = false;
  // Nothing stands at the target (its folder was just made): no look-up of its permissions.
  bool fresh = false;
  // The regular file at the target as its folder's listing just showed it: its permissions are
  // taken from there instead of a look-up.
  const FileInfo* listed = nullptr;
  // Keep an existing file's owner and group, writing in place where a replacement would change
  // them (the editor's save).
  bool keepFile = false;
  // The permission bits of a file made where none stood (kNewFileMode, or an upload's
  // NewFileModeFrom the local file).
  mode_t create = kNewFileMode;
  // The new content's length where known (-1 not), for the room check of a write in place.
  int64_t size = -1;
  // The connection's owner ("user@host:port") under which temporaries a dead connection left
  // are recorded; empty: not recorded.
  std::string owner;
};

// Writes the new content to the open file from its start and tells how many bytes it wrote.
using ReplaceWriter = std::function<base::Result<uint64_t>(RemoteFile&)>;

// Writes `path` through `write`; see above.
[[nodiscard]] base::Status ReplaceRemote(SftpClient& sftp, const std::string& path, const ReplaceWriter& write,
                                         const replaceHow& how = {});

// Whether a name is one of ReplaceRemote's temporaries.
bool IsReplaceTemp(std::string_view name);
// A new name for such a temporary beside `path`, for callers that make it themselves.
std::string ReplaceTempFor(const std::string& path);

// A plain rename request (SSH_FXP_RENAME), for loops that keep several requests in flight: it
// never replaces an existing target.
std::string RenameRequest(uint32_t id, const std::string& from, const std::string& to);

// What a write that died with its connection left on the server.
struct Leftover {
  std::string temp;    // a temporary to remove; "" for none
  std::string aside;   // the old file renamed aside; "" for none
  std::string target;  // the name `aside` belongs under
};
// Records a leftover of `owner`'s connection (nothing for an empty owner).
void RecordLeftover(const std::string& owner, Leftover l);
// Removes `temp`; where the server cannot be asked (the connection is gone), records it.
void RemoveTemp(SftpClient& sftp, const std::string& owner, const std::string& temp);
// The leftovers recorded for `owner`, for tests.
std::vector<Leftover> LeftoversOf(const std::string& owner);
// Deals with what is recorded for `owner` over a new SFTP channel on `s`; whatever still
// cannot be dealt with stays recorded. Nothing, and no channel, when nothing is recorded.
void TidyLeftovers(const std::shared_ptr<Session>& s, const std::string& owner);

// The bytes free to the user on the file system of `path`'s folder (statvfs@openssh.com);
// nothing where the server does not answer it.
std::optional<uint64_t> FreeBytes(SftpClient& sftp, const std::string& path);
// "操作失败: 服务器磁盘空间不足" for a write the server refused with a plain failure while its
// file system is full; else `e` unchanged.
base::Error ExplainWriteFailure(SftpClient& sftp, const std::string& path, base::Error e);
// "服务器磁盘空间不足" and "本地磁盘空间不足".
inline constexpr const char* kServerFull = "操作失败: 服务器磁盘空间不足";
inline constexpr const char* kLocalFull = "本地磁盘空间不足";

}  // namespace korvel::sshsess::detail
