// The files the build embeds into the program: the terminal page "page.html" and, under
// "assets/", the terminal emulator "xterm.js", its stylesheet "xterm.css", its fit add-on
// "addon-fit.js", its WebGL renderer "addon-webgl.js", the page's skip of idle viewport syncs
// "viewport.js", its reuse of a line's empty maps "lines.js" and the page's monospaced face
// "mono.ttf".
// The build generates their contents (see CMakeLists.txt).
//
//   if (auto css = detail::embeddedFile("assets/xterm.css")) serve(*css);
#pragma once

#include <optional>
#include <string_view>

namespace korvel::termview::detail {

// The bytes of an embedded file, or nullopt when no such file was embedded.
std::optional<std::string_view> embeddedFile(std::string_view name);

}  // namespace korvel::termview::detail
