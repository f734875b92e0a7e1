// Window-manager conventions the X11 window follows for its configuration: the title in both
// encodings, the _NET_WM_STATE requests for maximised and fullscreen, the size limits in the
// normal hints, and the pointer cursor from the cursor theme (hidden through XFixes).
//
//   x11SetTitle(dpy, win, atoms, "Korvel");
//   x11SendWMState(dpy, win, atoms, true, atoms.wmStateMaximizedHorz, atoms.wmStateMaximizedVert);
//   x11Cursor cur;  cur.Show(dpy, win, "top_side");  cur.Show(dpy, win, "");  // "" hides
#pragma once

#include <string>
#include <string_view>

#include "toolkit/app/x11_display.h"

namespace vetra::app::detail {

// WM_NAME (as a C string) and _NET_WM_NAME (UTF-8) of the window.
void x11SetTitle(Display* dpy, ::Window w, const x11Atoms& a, const std::string& title);
// Asks the window manager to add (or remove) one or two states (second may be 0).
void x11SendWMState(Display* dpy, ::Window w, const x11Atoms& a, bool add, Atom first, Atom second);
// The size limits in the normal hints; a zero size sets no limit on that side.
void x11SetSizeLimits(Display* dpy, ::Window w, int minW, int minH, int maxW, int maxH);

// The window's pointer cursor by theme name. It remembers whether it hid the pointer, so that
// showing a named cursor after hiding also brings the pointer back.
class x11Cursor {
 public:
  // name "" hides the pointer; a name the theme lacks leaves the window without a cursor of its
  // own (the parent's). Returns whether the named cursor loaded.
  bool Show(Display* dpy, ::Window w, std::string_view name);

 private:
  bool hidden_ = false;
};

}  // namespace vetra::app::detail
