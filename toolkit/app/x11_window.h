// The X11 back end of the Window: one Xlib connection and one top-level window, an event loop
// that sleeps in poll on the X connection and a wake-up pipe, keys through xkb, pointer buttons
// and motion, the window-manager conventions for title, limits and modes, the clipboard,
// cursors, the Xft.dpi scale, and the frameless move and resize of an undecorated window.
//
// newX11Window is the first constructor of windowConstructors. An X error is logged and the
// loop goes on (Xlib's default would exit the program).
#pragma once

#include <vector>

#include "base/error.h"
#include "toolkit/app/driver.h"

namespace vetra::app::detail {

// Opens the default display and its window and hands the window to cb (SetDriver). Errors:
// "NewX11Window: failed to create pipe: …", "x11: threads init failed", "x11: cannot connect to
// the X server", "x11: XkbQueryExtension failed", "x11: XkbSelectEvents failed", "x11: …" (the
// keyboard's), and those of loading the server's keymap.
base::Status newX11Window(callbacks& cb, const std::vector<app::Option>& options);

}  // namespace vetra::app::detail
