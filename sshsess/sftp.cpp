// The single-item SFTP operations of Conn; each runs on an SFTP channel of its own.
#include "sshsess/conn.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <random>

#include <fmt/format.h>

#include "sshsess/local_files.h"
#include "sshsess/sftp_client.h"
#include "sshsess/transfer.h"

namespace korvel::sshsess {
namespace {

using detail::SftpClient;
using detail::WithSFTP;

const char* const kTooLarge = "文件超过 2 MiB，请下载后编辑";

// The body of WriteFile: open write-only with create and truncate, write everything, close.
// A write failure wins over a close failure.
base::Status writeInPlace(SftpClient& sftp, const std::string& path,
                          const std::function<base::Status(detail::RemoteFile&)>& write) {
  TRY_ASSIGN(auto f, sftp.Open(path, O_WRONLY | O_CREAT | O_TRUNC, 0666));
  base::Status w = write(f);
  base::Status c = f.Close();
  if (!w) return w;
  return c;
}

std::function<base::Status(detail::RemoteFile&)> writeAllOf(std::span<const char> data) {
  return [data](detail::RemoteFile& f) { return f.Write(data); };
}

// A hidden name beside `path` that no other save picks: ".<name>.<8 hex digits>.tmp".
std::string tempBeside(const std::string& path) {
  static std::mutex mu;
  static std::mt19937_64 rng{std::random_device{}()};
  uint32_t r = 0;
  {
    std::lock_guard lock(mu);
    r = uint32_t(rng());
  }
  const size_t slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  return fmt::format("{}.{}.{:08x}.tmp", dir, name, r);
}

// Removes a tree, taking each child's kind from the listing itself: a link is removed as a
// link and never descended into. Children go before their folder, walked with a stack of the
// folders being emptied rather than by recursion, to the same depth bound as a download.
base::Status removeTree(SftpClient& sftp, const std::string& path, const FileInfo& info) {
  if (!info.Dir || S_ISLNK(info.Mode)) return sftp.Unlink(path);
  struct level {
    std::string path;
    std::vector<FileInfo> entries;
    size_t next = 0;
  };
  std::vector<level> stack;
  TRY_ASSIGN(auto top, sftp.ReadDir(path));
  stack.push_back({path, std::move(top), 0});
  while (!stack.empty()) {
    level& l = stack.back();
    if (l.next == l.entries.size()) {
      TRY(sftp.Rmdir(l.path));
      stack.pop_back();
      continue;
    }
    const FileInfo& e = l.entries[l.next++];
    if (e.Name.empty() || e.Name.find('/') != std::string::npos) continue;
    std::string child = l.path == "/" ? "/" + e.Name : l.path + "/" + e.Name;
    if (!e.Dir || S_ISLNK(e.Mode)) {
      TRY(sftp.Unlink(child));
      continue;
    }
    if (stack.size() > detail::kMaxTreeDepth) return base::Fail(detail::ErrTreeTooDeep());
    TRY_ASSIGN(auto entries, sftp.ReadDir(child));
    stack.push_back({std::move(child), std::move(entries), 0});  // `l` is not used after this
  }
  return base::Ok();
}

}  // namespace

namespace detail {

base::Status ReplaceRemote(SftpClient& sftp, const std::string& path,
                           const std::function<base::Status(RemoteFile&)>& write) {
  std::string target = path;
  auto link = sftp.Lstat(path);
  if (!link) return writeInPlace(sftp, path, write);  // a new file, or one we may not look at
  if (S_ISLNK(link->Mode)) {
    auto real = sftp.Realpath(path);
    // A dangling link: writing through it makes its target, as an editor's save would.
    if (!real) return writeInPlace(sftp, path, write);
    target = *real;
  }
  auto old = sftp.Stat(target);
  if (!old || !sftp.Supports("posix-rename@openssh.com")) return writeInPlace(sftp, target, write);
  const std::string tmp = tempBeside(target);
  auto opened = sftp.Open(tmp, O_WRONLY | O_CREAT | O_EXCL, 0600);
  if (!opened) return writeInPlace(sftp, target, write);
  RemoteFile f = std::move(*opened);
  // A replacement carries the temporary's owner and group; where they would change, only an
  // in-place write keeps them.
  auto made = sftp.Stat(tmp);
  if (made && (made->Uid != old->Uid || made->Gid != old->Gid)) {
    (void)f.Close();
    (void)sftp.Unlink(tmp);
    return writeInPlace(sftp, target, write);
  }
  base::Status st = made ? write(f) : base::Status(base::Fail(made.error()));
  if (st && sftp.Supports("fsync@openssh.com")) st = f.Sync();
  base::Status closed = f.Close();
  if (st) st = closed;
  if (st) st = sftp.Chmod(tmp, mode_t(old->Mode & 07777));
  if (st) st = sftp.PosixRename(tmp, target);
  if (!st) (void)sftp.Unlink(tmp);
  return st;
}

std::string CleanPath(std::string_view p) {
  if (p.empty()) return ".";
  const bool rooted = p.front() == '/';
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < p.size()) {
    size_t j = p.find('/', i);
    if (j == std::string_view::npos) j = p.size();
    std::string_view part = p.substr(i, j - i);
    i = j + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!out.empty() && out.back() != "..") {
        out.pop_back();
      } else if (!rooted) {
        out.push_back(part);
      }
      continue;
    }
    out.push_back(part);
  }
  std::string r = rooted ? "/" : "";
  for (size_t k = 0; k < out.size(); ++k) {
    if (k) r += "/";
    r += out[k];
  }
  return r.empty() ? "." : r;
}

std::string DirOf(std::string_view p) {
  const size_t slash = p.rfind('/');
  if (slash == std::string_view::npos) return ".";
  return CleanPath(p.substr(0, slash + 1));
}

}  // namespace detail

base::Result<std::vector<FileInfo>> Conn::ReadDir(const std::string& path) {
  return WithSFTP(client_, [&](SftpClient& sftp) { return sftp.ReadDir(path.empty() ? "." : path); });
}

base::Result<std::string> Conn::ReadFileLimited(const std::string& path, int64_t limit) {
  return WithSFTP(client_, [&](SftpClient& sftp) -> base::Result<std::string> {
    TRY_ASSIGN(FileInfo info, sftp.Stat(path));
    if (info.Dir) return base::Fail("不能编辑目录");
    if (limit >= 0 && info.Size > limit) return base::Fail(kTooLarge);
    TRY_ASSIGN(auto f, sftp.Open(path, O_RDONLY, 0));
    const size_t want = size_t(std::max<int64_t>(limit, 0)) + 1;
    std::string out(want, '\0');
    size_t got = 0;
    while (got < want) {
      TRY_ASSIGN(size_t n, f.Read(std::span<char>(out.data() + got, want - got)));
      if (n == 0) break;
      got += n;
    }
    (void)f.Close();
    if (got > size_t(std::max<int64_t>(limit, 0))) return base::Fail(kTooLarge);
    out.resize(got);
    return out;
  });
}

base::Status Conn::Mkdir(const std::string& path) {
  return WithSFTP(client_, [&](SftpClient& sftp) { return sftp.Mkdir(path); });
}

base::Status Conn::WriteFile(const std::string& path, std::span<const char> data) {
  return WithSFTP(client_, [&](SftpClient& sftp) { return writeInPlace(sftp, path, writeAllOf(data)); });
}

base::Status Conn::ReplaceFile(const std::string& path, std::span<const char> data) {
  return WithSFTP(client_, [&](SftpClient& sftp) { return detail::ReplaceRemote(sftp, path, writeAllOf(data)); });
}

base::Status Conn::Rename(const std::string& oldPath, const std::string& newPath) {
  return WithSFTP(client_, [&](SftpClient& sftp) { return sftp.Rename(oldPath, newPath); });
}

base::Status Conn::Remove(const std::string& path) {
  return WithSFTP(client_, [&](SftpClient& sftp) -> base::Status {
    base::Status st = sftp.Unlink(path);
    if (st || sftp.LastStatus() == SSH_FX_NO_SUCH_FILE) return st;
    // Servers refuse to unlink a folder with various codes; try it as a folder.
    return sftp.Rmdir(path);
  });
}

base::Status Conn::RemoveAll(const std::string& path) {
  return WithSFTP(client_, [&](SftpClient& sftp) -> base::Status {
    TRY_ASSIGN(FileInfo info, sftp.Lstat(path));
    return removeTree(sftp, path, info);
  });
}

base::Status Conn::Download(const std::string& remote, const std::string& local) {
  return WithSFTP(client_, [&](SftpClient& sftp) -> base::Status {
    TRY_ASSIGN(auto f, sftp.Open(remote, O_RDONLY, 0));
    int64_t size = -1;
    if (auto info = sftp.Stat(remote)) size = info->Size;
    const size_t slash = local.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : local.substr(0, slash));
    const std::string name = slash == std::string::npos ? local : local.substr(slash + 1);
    if (name.empty()) return base::Fail("路径无效");
    detail::UniqueFd dirFd(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dirFd.get() < 0) return base::Fail(fmt::format("{}: {}", dir, std::strerror(errno)));
    return detail::WriteReplacing(dirFd.get(), name, [&](int fd) {
      return f.Pipeline(size, [&](std::span<const char> chunk) { return detail::WriteAll(fd, chunk); });
    });
  });
}

}  // namespace korvel::sshsess
