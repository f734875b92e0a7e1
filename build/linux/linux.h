// Linux platform glue: the product icon held in the program, and the safe way this program
// writes files into the user's own folders.
//
//   std::span<const uint8_t> png = buildlinux::IconPNG();   // 256 x 256 RGBA
//   auto path = buildlinux::InstallUserIcon();               // ~/.local/share/icons/.../korvel.png
//   if (!path) fmt::print(stderr, "{}\n", path.error().Message());
//
// Files written there (through base::ReplaceFile) get mode 0644 whatever the umask; folders that
// are created get exactly 0755 (kUserDataDirs); folders that exist keep their mode.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/files.h"

namespace buildlinux {

// The embedded icon: a 256 x 256, 8-bit RGBA PNG file.
std::span<const uint8_t> IconPNG();

// The user's home folder from HOME; it must be an absolute path.
[[nodiscard]] base::Result<std::string> HomeDir();

// The rule of the folders this program makes in the user's data folders, which other programs
// (the desktop's menus and file manager) read: exactly 0755; and the mode of its files there.
inline constexpr base::DirMode kUserDataDirs{.mode = 0755, .exact = true};
inline constexpr unsigned kUserDataFileMode = 0644;

// Writes the icon to HOME/.local/share/icons/hicolor/256x256/apps/korvel.png on every call and
// returns that path.
[[nodiscard]] base::Result<std::string> InstallUserIcon();

}  // namespace buildlinux
