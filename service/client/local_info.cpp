#include "service/client/local_info.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <ctime>

#include "base/strings.h"
#include "config/version.h"

namespace korvel::client::detail {
namespace {

// The architecture under the names the service knows.
constexpr const char* archName() {
#if defined(__x86_64__)
  return "amd64";
#elif defined(__aarch64__)
  return "arm64";
#elif defined(__i386__)
  return "386";
#elif defined(__arm__)
  return "arm";
#elif defined(__riscv) && __riscv_xlen == 64
  return "riscv64";
#elif defined(__powerpc64__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  return "ppc64le";
#elif defined(__s390x__)
  return "s390x";
#else
  return "unknown";
#endif
}

// At most `limit` bytes of a regular file. Anything else (a device that never ends, a FIFO that
// would block, a folder) reads as nothing; opening does not wait for a FIFO's writer.
bool readFile(const std::string& path, std::string& out, size_t limit) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return false;
  struct closer {
    int fd;
    ~closer() { ::close(fd); }
  } closed{fd};
  struct stat st{};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  out.clear();
  char buf[4096];
  while (out.size() < limit) {
    ssize_t n = ::read(fd, buf, std::min(sizeof buf, limit - out.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return true;
}

// A time-zone file that the C library can load: its first bytes are the zone file's magic.
bool isZoneFile(const std::string& path) {
  std::string head;
  return readFile(path, head, 4) && head == "TZif";
}

// The product name is one short line.
constexpr size_t kMaxModelBytes = 4096;

}  // namespace

std::string localZoneName() {
  const char* env = std::getenv("TZ");
  if (!env) return "Local";
  std::string tz = env;
  if (tz.starts_with(':')) tz.erase(0, 1);
  if (tz.empty()) return "UTC";
  if (tz.starts_with('/')) {
    if (tz == "/etc/localtime") return "Local";
    return isZoneFile(tz) ? tz : "UTC";
  }
  if (tz.find("..") == std::string::npos) {
    for (const char* dir : {"/usr/share/zoneinfo/", "/usr/share/lib/zoneinfo/", "/usr/lib/locale/TZ/", "/etc/zoneinfo/"}) {
      if (isZoneFile(dir + tz)) return tz;
    }
  }
  return "UTC";
}

std::string localTimezone() {
  if (std::string name = localZoneName(); !name.empty() && name != "Local") return name;
  if (const char* env = std::getenv("TZ")) {
    if (auto tz = base::TrimSpace(env); !tz.empty()) return std::string(tz);
  }
  tzset();
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  if (!localtime_r(&now, &tm) || !tm.tm_zone) return {};
  return tm.tm_zone;
}

std::string localDeviceModel() {
  for (const char* path : {"/sys/devices/virtual/dmi/id/product_name", "/sys/class/dmi/id/product_name"}) {
    std::string data;
    if (!readFile(path, data, kMaxModelBytes)) continue;
    if (auto model = base::TrimSpace(data); !model.empty()) return std::string(model);
  }
  return {};
}

service::ClientInfo localClientInfo() {
  return {
      .System = "linux",
      .Arch = archName(),
      .Version = std::string(config::AppVersion),
      .Timezone = localTimezone(),
      .Model = localDeviceModel(),
  };
}

}  // namespace korvel::client::detail
