// detail: the private steps of the folder transfers (DownloadDir, UploadAll), exposed for
// their tests.
//
//   auto items = detail::planDownload("/srv/site", lister);   // the folder, then depth first
//   auto local = detail::localUnder("/home/me/dl", "css/a.css");
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "sshsess/conn.h"
#include "sshsess/sftp_client.h"

namespace korvel::sshsess::detail {

// One planned step of a download.
struct downloadItem {
  std::string Remote;  // remote path
  std::string Rel;     // path relative to the downloaded folder, "/"-joined; empty for the folder
  bool Dir = false;    // a folder to create
  int64_t Size = 0;    // the file's listed size (0 for folders)
};

using DirLister = std::function<base::Result<std::vector<FileInfo>>(const std::string& path)>;

// The deepest folder tree the folder operations walk: more levels below the starting folder
// than any Linux server can name in a path (PATH_MAX is 4096 bytes).
inline constexpr size_t kMaxTreeDepth = 2048;
// "目录层级超过 2048 层": a tree deeper than kMaxTreeDepth.
base::Error ErrTreeTooDeep();

// a + b, held at the int64_t limits instead of overflowing (sizes as servers list them).
int64_t SaturatingAdd(int64_t a, int64_t b);

// Plans a download of `remote`: the folder itself, then a depth-first walk in name order of
// its acceptable children; links and special files are left out. A tree deeper than
// kMaxTreeDepth fails the plan.
[[nodiscard]] base::Result<std::vector<downloadItem>> planDownload(const std::string& remote, const DirLister& list);

// The child's remote path and whether its name may be used (never empty, ".", "..", nor
// holding "/", "\", ":" or a NUL byte).
std::pair<std::string, bool> safeRemoteChild(const std::string& folder, const std::string& name);

// The local path of `rel` below `root`, or "路径无效" when it would leave it.
[[nodiscard]] base::Result<std::string> localUnder(const std::string& root, const std::string& rel);

// Reads the rest of the remote file into the local descriptor `fd` (RemoteFile::Pipeline),
// writing on a task of its own while the next replies are received. `received` (may be empty)
// is told of each chunk as it comes, before it is written; its error ends the copy and is
// returned. A read or write error ends it too; the first one is returned. On any error some of
// the bytes received may not have been written: the caller drops the file.
[[nodiscard]] base::Status PipelineInto(RemoteFile& f, int64_t sizeHint, int fd, const std::function<base::Status(size_t)>& received);

// The byte total of the jobs' local regular files (links followed).
int64_t uploadByteTotal(const std::vector<UploadJob>& jobs);

}  // namespace korvel::sshsess::detail
