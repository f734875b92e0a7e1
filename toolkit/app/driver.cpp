#include "toolkit/app/driver.h"

#include <optional>

#include "base/panic.h"
#include "toolkit/app/wayland_window.h"
#include "toolkit/app/x11_window.h"

namespace vetra::app {

std::string_view WindowMode::String() const {
  switch (V) {
    case 0: return "windowed";
    case 1: return "fullscreen";
    case 2: return "minimized";
    case 3: return "maximized";
  }
  return "";
}

std::string_view Orientation::String() const {
  switch (V) {
    case 0: return "any";
    case 1: return "landscape";
    case 2: return "portrait";
  }
  return "";
}

namespace detail {

const base::Error errSurfaceOutdated = base::Error::Sentinel("app: GPU surface out of date");

std::vector<windowConstructor>& windowConstructors() {
  // X11 first, then Wayland: each back end puts its constructor in its place here.
  static std::vector<windowConstructor> list{newX11Window, newWLWindow};
  return list;
}

void newWindow(callbacks& cb, const std::vector<app::Option>& options) {
  std::optional<base::Error> first;
  for (const windowConstructor& make : windowConstructors()) {
    base::Status s = make(cb, options);
    if (s) return;
    if (!first) first = s.error();
  }
  cb.ProcessEvent(DestroyEvent{first ? std::move(first) : base::Error("app: no window driver available")});
}

std::string_view cursorName(io::pointer::Cursor c) {
  static constexpr std::string_view names[] = {
      "left_ptr",          "",                  "xterm",           "vertical-text",     "hand2",
      "crosshair",         "fleur",             "sb_h_double_arrow", "sb_v_double_arrow", "hand1",
      "move",              "crossed_circle",    "watch",           "left_ptr_watch",    "top_left_corner",
      "top_right_corner",  "bottom_left_corner", "bottom_right_corner", "sb_v_double_arrow", "sb_h_double_arrow",
      "left_side",         "right_side",        "top_side",        "bottom_side",       "fd_double_arrow",
      "bd_double_arrow",
  };
  if (c.V >= std::size(names)) base::panic("unknown cursor");
  return names[c.V];
}

int hitResize(int x, int y, int w, int h, int b) {
  if (b <= 0 || w <= 0 || h <= 0) return edgeNone;
  const bool top = y < b, bottom = y >= h - b, left = x < b, right = x >= w - b;
  if (top && left) return edgeNW;
  if (top && right) return edgeNE;
  if (bottom && left) return edgeSW;
  if (bottom && right) return edgeSE;
  if (top) return edgeN;
  if (bottom) return edgeS;
  if (left) return edgeW;
  if (right) return edgeE;
  return edgeNone;
}

}  // namespace detail
}  // namespace vetra::app
