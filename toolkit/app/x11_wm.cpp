#include "toolkit/app/x11_wm.h"

#include <X11/Xcursor/Xcursor.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xfixes.h>

namespace vetra::app::detail {

void x11SetTitle(Display* dpy, ::Window w, const x11Atoms& a, const std::string& title) {
  XStoreName(dpy, w, title.c_str());
  XTextProperty p{};
  p.value = reinterpret_cast<unsigned char*>(const_cast<char*>(title.data()));
  p.encoding = a.utf8string;
  p.format = 8;
  p.nitems = title.size();
  XSetTextProperty(dpy, w, &p, a.wmName);
}

void x11SendWMState(Display* dpy, ::Window w, const x11Atoms& a, bool add, Atom first, Atom second) {
  // The last word says an application asks.
  x11SendClientMessage(dpy, DefaultRootWindow(dpy), w, a.wmState, {add ? 1 : 0, long(first), long(second), 1, 0},
                       SubstructureRedirectMask | SubstructureNotifyMask);
}

void x11SetSizeLimits(Display* dpy, ::Window w, int minW, int minH, int maxW, int maxH) {
  XSizeHints h{};
  if (minW > 0 || minH > 0) {
    h.flags |= PMinSize;
    h.min_width = minW;
    h.min_height = minH;
  }
  if (maxW > 0 || maxH > 0) {
    h.flags |= PMaxSize;
    h.max_width = maxW;
    h.max_height = maxH;
  }
  XSetWMNormalHints(dpy, w, &h);
}

bool x11Cursor::Show(Display* dpy, ::Window w, std::string_view name) {
  if (name.empty()) {
    if (!hidden_) XFixesHideCursor(dpy, w);
    hidden_ = true;
    return true;
  }
  if (hidden_) {
    XFixesShowCursor(dpy, w);
    hidden_ = false;
  }
  std::string n(name);
  ::Cursor c = XcursorLibraryLoadCursor(dpy, n.c_str());
  XDefineCursor(dpy, w, c);
  if (c != None) XFreeCursor(dpy, c);  // the window keeps its own reference
  return c != None;
}

}  // namespace vetra::app::detail
