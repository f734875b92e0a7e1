// Making the program known to the Linux desktop on every start of the desktop role, without an
// installer: the icon in the user's icon theme, a desktop entry that launches the running
// executable, and (when GLib's `gio` is on PATH) the icon as the executable's custom icon.
//
//   prepareDesktopIcon();   // first thing of the desktop role; prints at most one line
//
// Everything is best effort: the first failure prints "desktop icon: <error>" on standard error
// and the rest is skipped. Files are replaced through a temporary file and a rename (never
// written through a link) with mode 0644; created folders get 0755.
//
// The Exec value follows the desktop entry rules, which a reader applies in two steps: first
// the string escapes of the key file (so every backslash is doubled), then the shell-like
// argument quoting (inside double quotes a backslash goes before each of " ` $ and \), and a
// literal % is written %%. A path with a control character or invalid UTF-8 cannot be written
// safely that way and makes no entry. The Icon value gets the key file's string escapes (\\,
// \n, \t, \r), so a home folder holding a line break cannot add a key of its own; an icon path
// that is not valid UTF-8 makes no entry either.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "base/error.h"

namespace korvel::desktop {

// The whole procedure (icon, entry, custom file icon).
void prepareDesktopIcon();

// The nine-line desktop entry for the executable at exe with the icon at icon.
[[nodiscard]] base::Result<std::string> desktopEntryText(std::string_view exe, std::string_view icon);

// Runs `gio set <exe> metadata::custom-icon <file URI of icon>` when gio is on PATH, without a
// shell, with its standard streams on /dev/null; waits for it at most `limit`, then kills it.
void setFolderFileIcon(const std::string& exe, const std::string& icon,
                       std::chrono::milliseconds limit = std::chrono::seconds(5));

// The lexically cleaned path (duplicate and trailing separators, "." and ".." resolved).
std::string cleanPath(std::string_view path);

// "file://" and the absolute path, percent-encoded as a filename-to-URI conversion does.
std::string fileURI(std::string_view absPath);

}  // namespace korvel::desktop
