#include "service/client/local_info.h"

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>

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

bool readFile(const std::string& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

// A time-zone file that the C library can load.
bool isZoneFile(const std::string& path) {
  std::string data;
  return readFile(path, data) && data.starts_with("TZif");
}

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
    if (!readFile(path, data)) continue;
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
