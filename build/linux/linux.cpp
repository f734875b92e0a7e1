#include "build/linux/linux.h"

#include <cstdlib>

#include <fmt/format.h>

namespace buildlinux {

extern const uint8_t kIconBytes[];
extern const size_t kIconSize;

std::span<const uint8_t> IconPNG() { return {kIconBytes, kIconSize}; }

base::Result<std::string> HomeDir() {
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') return base::Fail("$HOME is not defined");
  if (home[0] != '/') return base::Fail(fmt::format("$HOME is not an absolute path: {}", home));
  return std::string(home);
}

base::Result<std::string> InstallUserIcon() {
  TRY_ASSIGN(std::string home, HomeDir());
  std::string dir = home + "/.local/share/icons/hicolor/256x256/apps";
  TRY(base::MakeDirs(dir, kUserDataDirs));
  std::string path = dir + "/korvel.png";
  auto png = IconPNG();
  TRY(base::ReplaceFile(path, std::string_view(reinterpret_cast<const char*>(png.data()), png.size()), kUserDataFileMode,
                         fmt::format("write {}", path)));
  return path;
}

}  // namespace buildlinux
