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
//    content adds), and the old bytes are kept in a local file that outlives the connection and
//    the process: in the user's state folder (WritesFolder, 0700), named by the connection's
//    owner and the path, 0600 and synced, with an entry beside it that names the file, the
//    size and SHA-256 of its whole old content and, where known, of the whole new one. The file
//    is then overwritten from its start without truncation, so its old blocks are reused; a
//    shorter content of known length cuts it first (a server built on Paramiko sets a size by
//    opening the file anew truncated, which would lose bytes written before), else it is cut
//    once all new bytes are written; a restore sets the old length first too. On a failure
//    the file is checked (its size and digest, read back whole): the whole new content counts
//    as saved, the whole old one as kept, anything else gets the old bytes back and is checked
//    again.
//    A channel that broke is never used for that: a time-out has ended the connection, so the
//    check and the restore go over a new one (Session::Redial); when none can be had, the
//    entry stays and the next connection of the same owner (Dial, at the next start too)
//    deals with it. The copy goes only once the file is known whole, old or new. The error
//    says which: "…；已恢复原内容", "…；原内容已保存在本机，网络恢复后重新连接时将自动恢复", and
//    "…；未能恢复原内容，服务器上的文件已不完整" only where the file was read and found cut.
//    Too little room says "操作失败: 服务器磁盘空间不足" and leaves the file as it was; no room
//    for the local copy "本地磁盘空间不足".
// A new file whose temporary the folder refuses is created under its name exclusively and
// removed again when its write fails, so no partial file is left under its final name.
//
// A failed write removes its temporary, over a new channel where its own broke. A temporary (or
// an old file renamed aside) that could not be dealt with because the connection died is
// recorded on disk beside the kept copies, by its exact name under the connection's owner
// (user@host:port); the aside copy of the second way is recorded before the first rename, so
// that a process ended between the two renames leaves it too. TidyLeftovers deals with them
// once the next connection to that owner is up: a temporary is removed; an old file renamed
// aside is put back where the target is missing, and removed only where the target stands.
// Only names this program recorded are touched, never another client's temporaries. An entry
// whose write is still under way is locked (flock) and left alone by every tidy.
//
// A write refused for want of room (SSH_FX_FAILURE from a server that has no code for it, with
// statvfs showing the folder's file system full, or bare from one that answers no statvfs)
// reads "操作失败: 服务器磁盘空间不足".
//
//   TRY(detail::ReplaceRemote(sftp, "/srv/a.conf", [&](RemoteFile& f) { return writeAll(f, data); }));
//   TRY(detail::ReplaceRemote(sftp, path, write, {.sync = true, .keepFile = true, .size = n}));  // a save
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <span>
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
  // The SHA-256 (lower-case hex) of the new content where known, so that a write in place
  // found whole after a failure counts as done.
  std::string newHash;
};

// Writes the new content to the open file from its start and tells how many bytes it wrote.
using ReplaceWriter = std::function<base::Result<uint64_t>(RemoteFile&)>;

// Writes `path` through `write`; see above.
[[nodiscard]] base::Status ReplaceRemote(SftpClient& sftp, const std::string& path, const ReplaceWriter& write,
                                         const replaceHow& how = {});

// SHA-256 of `data` as lower-case hex.
std::string Sha256Hex(std::span<const char> data);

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
// The folder of the promises above: $XDG_STATE_HOME/korvel/writes, else
// ~/.local/state/korvel/writes.
std::string WritesFolder();
// Records a leftover of `owner`'s connection (nothing for an empty owner).
void RecordLeftover(const std::string& owner, Leftover l);
// Removes `temp`; where the server cannot be asked (the connection is gone), records it.
void RemoveTemp(SftpClient& sftp, const std::string& owner, const std::string& temp);
// The leftovers recorded for `owner`, and the files whose old content waits to be put back.
std::vector<Leftover> LeftoversOf(const std::string& owner);
std::vector<std::string> PendingRestores(const std::string& owner);
// Deals with what is recorded for `owner` over a new SFTP channel on `s` (leftovers, and files
// a write in place left neither old nor new); whatever still cannot be dealt with stays
// recorded. Nothing, and no channel, when nothing is recorded.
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
