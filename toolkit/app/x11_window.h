// The X11 back end of the Window: one Xlib connection and one top-level window, an event loop
// that sleeps in poll on the X connection and a wake-up pipe, keys through xkb, pointer buttons
// and motion, the window-manager conventions for title, limits and modes, the clipboard,
// cursors, the Xft.dpi scale, and the frameless move and resize of an undecorated window.
//
// newX11Window is the first constructor of windowConstructors. An X error is logged and the
// loop goes on (Xlib's default would exit the program).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "toolkit/app/driver.h"

namespace vetra::app::detail {

// Opens the default display and its window and hands the window to cb (SetDriver). Errors:
// "NewX11Window: failed to create pipe: …", "x11: threads init failed", "x11: cannot connect to
// the X server", "x11: XkbQueryExtension failed", "x11: XkbSelectEvents failed", "x11: …" (the
// keyboard's), and those of loading the server's keymap. The result is a Status, spelled
// Result<void> as in the file that defines it, where Xlib's macro Status hides the name.
[[nodiscard]] base::Result<void> newX11Window(callbacks& cb, const std::vector<app::Option>& options);

// The program whose input-method service XMODIFIERS "@im=fcitx" asks for: the client starts on
// the bus that IBus's discovery finds when the owner of the service there is this program (it
// serves the same protocol). A test names its own fake service's program.
inline std::string x11FcitxProgram = "fcitx5";

// The owner program the client is started for by the XMODIFIERS value: "" for "@im=ibus" (any
// owner), x11FcitxProgram for "@im=fcitx", none for anything else.
std::optional<std::string> x11InputMethodOwner(const char* xmodifiers);

}  // namespace vetra::app::detail
