#include "sshsess/local_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>

#include <fmt/format.h>

namespace korvel::sshsess::detail {
namespace {

// A full local disk reads as such, whatever call met it.
base::Error sysError(std::string_view what) {
  if (errno == ENOSPC) return base::Error("本地磁盘空间不足");
  return base::Error(fmt::format("{}: {}", what, std::strerror(errno)));
}

base::Status mkdirAll(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return base::Ok();
    errno = ENOTDIR;
    return base::Fail(sysError(path));
  }
  if (const size_t slash = path.find_last_of('/'); slash != std::string::npos && slash > 0) {
    TRY(mkdirAll(path.substr(0, slash)));
  }
  if (mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) return base::Fail(sysError(path));
  return base::Ok();
}

}  // namespace

UniqueFd& UniqueFd::operator=(UniqueFd&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) close(fd_);
    fd_ = std::exchange(o.fd_, -1);
  }
  return *this;
}

UniqueFd::~UniqueFd() {
  if (fd_ >= 0) close(fd_);
}

std::vector<std::string> SplitPath(const std::string& rel) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= rel.size() && !rel.empty()) {
    size_t end = rel.find('/', start);
    if (end == std::string::npos) end = rel.size();
    if (end > start) parts.push_back(rel.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

std::pair<std::string, std::string> SplitTarget(const std::string& path) {
  if (path == "/" || path == "." || path == "..") return {path, ""};
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {".", path};
  return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

base::Result<UniqueFd> OpenDirBelow(const std::string& root, const std::vector<std::string>& parts) {
  TRY(mkdirAll(root));
  UniqueFd dir(open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) return base::Fail(sysError(root));
  std::string where = root;
  for (const auto& part : parts) {
    where += "/" + part;
    int fd = openat(dir.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) {
      if (mkdirat(dir.get(), part.c_str(), 0755) != 0 && errno != EEXIST) return base::Fail(sysError(where));
      fd = openat(dir.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }
    // ELOOP or ENOTDIR: a link or a file stands where a folder belongs; never go through it.
    if (fd < 0) return base::Fail(sysError(where));
    dir = UniqueFd(fd);
  }
  return dir;
}

base::Status WriteAll(int fd, std::span<const char> data) {
  while (!data.empty()) {
    const ssize_t n = write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return base::Fail(sysError("write"));
    }
    data = data.subspan(size_t(n));
  }
  return base::Ok();
}

base::Status WriteReplacing(int dirFd, const std::string& name, const std::function<base::Status(int fd)>& writer) {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  std::string temp;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temp = fmt::format(".{}.korvel-{:08x}", name.substr(0, 200), uint32_t(rng()));
    fd = openat(dirFd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) return base::Fail(sysError(name));
  }
  if (fd < 0) return base::Fail(sysError(name));
  base::Status st = writer(fd);
  if (close(fd) != 0 && st) st = base::Fail(sysError(name));
  if (st && renameat(dirFd, temp.c_str(), dirFd, name.c_str()) != 0) st = base::Fail(sysError(name));
  if (!st) unlinkat(dirFd, temp.c_str(), 0);
  return st;
}

}  // namespace korvel::sshsess::detail
