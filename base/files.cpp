#include "base/files.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <random>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

namespace base {

namespace {

Error sysError(std::string_view what, int err) { return Error(fmt::format("{}: {}", what, std::strerror(err))); }

bool writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(size_t(n));
  }
  return true;
}

}  // namespace

Status MakeDirs(const std::string& dir, DirMode how) {
  for (size_t i = 1; i <= dir.size(); ++i) {
    if (i < dir.size() && dir[i] != '/') continue;
    const std::string part = dir.substr(0, i);
    if (::mkdir(part.c_str(), how.mode) != 0) {
      if (errno != EEXIST) return std::unexpected(sysError("无法创建 " + part, errno));
      continue;
    }
    // mkdir applies the umask.
    if (how.exact && ::chmod(part.c_str(), how.mode) != 0) return std::unexpected(sysError("无法设置 " + part, errno));
  }
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) return std::unexpected(sysError("无法读取 " + dir, errno));
  if (!S_ISDIR(st.st_mode)) return Fail(dir + " 不是文件夹");
  if (how.tightenLast && st.st_uid == ::geteuid() && (st.st_mode & 07777) != how.mode &&
      ::chmod(dir.c_str(), how.mode) != 0) {
    return std::unexpected(sysError("无法设置 " + dir, errno));
  }
  return Ok();
}

Status ReplaceFile(const std::string& path, std::string_view bytes, unsigned mode, std::string_view failText) {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  const size_t slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  std::string tmp;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    tmp = fmt::format("{}/.{}.{:016x}", dir, name, rng());
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EEXIST) return std::unexpected(sysError(failText, errno));
  }
  if (fd < 0) return std::unexpected(sysError(failText, EEXIST));
  bool ok = ::fchmod(fd, mode) == 0 && writeAll(fd, bytes) && ::fsync(fd) == 0;
  int err = errno;
  if (::close(fd) != 0 && ok) {
    ok = false;
    err = errno;
  }
  if (ok && ::rename(tmp.c_str(), path.c_str()) == 0) return Ok();
  if (ok) err = errno;
  ::unlink(tmp.c_str());
  return std::unexpected(sysError(failText, err));
}

}  // namespace base
