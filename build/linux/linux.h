// Linux platform glue: the product icon held in the program, and the safe way this program
// writes files into the user's own folders.
//
//   std::span<const uint8_t> png = buildlinux::IconPNG();   // 256 x 256 RGBA
//   auto path = buildlinux::InstallUserIcon();               // ~/.local/share/icons/.../korvel.png
//   if (!path) fmt::print(stderr, "{}\n", path.error().Message());
//
// Writes never follow a link left at the final name and never show a reader half a file: the
// bytes go to a new temporary file beside it (O_CREAT|O_EXCL|O_NOFOLLOW), get mode 0644 whatever
// the umask, and are renamed over the final name. Folders that are created get exactly 0755;
// folders that exist keep their mode.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"

namespace buildlinux {

// The embedded icon: a 256 x 256, 8-bit RGBA PNG file.
std::span<const uint8_t> IconPNG();

// The user's home folder from HOME; it must be an absolute path.
[[nodiscard]] base::Result<std::string> HomeDir();

// Creates dir and its missing parents, each new one with mode 0755.
[[nodiscard]] base::Status MakeDirs(const std::string& dir);

// Replaces path with bytes as described above (mode 0644).
[[nodiscard]] base::Status ReplaceFile(const std::string& path, std::string_view bytes);

// Writes the icon to HOME/.local/share/icons/hicolor/256x256/apps/korvel.png on every call and
// returns that path.
[[nodiscard]] base::Result<std::string> InstallUserIcon();

}  // namespace buildlinux
