#include "build/linux/linux.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <random>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace buildlinux {

extern const uint8_t kIconBytes[];
extern const size_t kIconSize;

namespace {

base::Error errnoError(std::string_view what, const std::string& path, int err) {
  return base::Error(fmt::format("{} {}: {}", what, path, std::strerror(err)));
}

}  // namespace

std::span<const uint8_t> IconPNG() { return {kIconBytes, kIconSize}; }

base::Result<std::string> HomeDir() {
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') return base::Fail("$HOME is not defined");
  if (home[0] != '/') return base::Fail(fmt::format("$HOME is not an absolute path: {}", home));
  return std::string(home);
}

base::Status MakeDirs(const std::string& dir) {
  struct stat st{};
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return base::Ok();
    return base::Fail(errnoError("mkdir", dir, ENOTDIR));
  }
  auto slash = dir.find_last_of('/');
  if (slash != std::string::npos && slash > 0) TRY(MakeDirs(dir.substr(0, slash)));
  if (::mkdir(dir.c_str(), 0755) != 0) {
    if (errno == EEXIST && ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return base::Ok();
    return base::Fail(errnoError("mkdir", dir, errno));
  }
  // mkdir applies the umask; a folder of ours gets exactly 0755.
  if (::chmod(dir.c_str(), 0755) != 0) return base::Fail(errnoError("chmod", dir, errno));
  return base::Ok();
}

base::Status ReplaceFile(const std::string& path, std::string_view bytes) {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  std::string tmp;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    tmp = fmt::format("{}.tmp{:016x}", path, rng());
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EEXIST) return base::Fail(errnoError("open", tmp, errno));
  }
  if (fd < 0) return base::Fail(errnoError("open", tmp, EEXIST));
  auto fail = [&](std::string_view what, int err) {
    ::close(fd);
    ::unlink(tmp.c_str());
    return base::Fail(errnoError(what, tmp, err));
  };
  for (size_t done = 0; done < bytes.size();) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail("write", errno);
    }
    done += static_cast<size_t>(n);
  }
  if (::fchmod(fd, 0644) != 0) return fail("chmod", errno);
  if (::close(fd) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return base::Fail(errnoError("close", tmp, err));
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return base::Fail(errnoError("rename", path, err));
  }
  return base::Ok();
}

base::Result<std::string> InstallUserIcon() {
  TRY_ASSIGN(std::string home, HomeDir());
  std::string dir = home + "/.local/share/icons/hicolor/256x256/apps";
  TRY(MakeDirs(dir));
  std::string path = dir + "/korvel.png";
  auto png = IconPNG();
  TRY(ReplaceFile(path, std::string_view(reinterpret_cast<const char*>(png.data()), png.size())));
  return path;
}

}  // namespace buildlinux
