#include "desktop/center_linux.h"

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <variant>

namespace korvel::desktop {

namespace {

// Touched by the window's task alone.
uint32_t startupWindow = 0;
bool centered = false;

struct freeReply {
  void operator()(void* p) const { std::free(p); }
};
template <typename T>
using reply = std::unique_ptr<T, freeReply>;

struct disconnect {
  void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
};
using connection = std::unique_ptr<xcb_connection_t, disconnect>;

}  // namespace

void centerStartup(vetra::app::Window& w) { w.Perform(vetra::io::system::ActionCenter); }

void noteStartupWindow(vetra::app::Window&, const vetra::app::Event& e) {
  if (centered) return;
  if (const auto* v = std::get_if<vetra::app::X11ViewEvent>(&e)) {
    // The zero view event comes as the window ends.
    if (v->Valid()) startupWindow = uint32_t(v->Window);
    return;
  }
  if (std::holds_alternative<vetra::app::FrameEvent>(e) && startupWindow != 0) {
    centered = detail::centerX11Window(startupWindow);
  }
}

std::optional<detail::workArea> detail::x11WorkArea(xcb_connection_t* c) {
  xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(c));
  if (screens.rem == 0) return std::nullopt;
  const xcb_screen_t* s = screens.data;
  const workArea whole{0, 0, s->width_in_pixels, s->height_in_pixels};

  constexpr char kName[] = "_NET_WORKAREA";
  reply<xcb_intern_atom_reply_t> atom(
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, sizeof kName - 1, kName), nullptr));
  if (!atom || atom->atom == XCB_ATOM_NONE) return whole;

  reply<xcb_get_property_reply_t> prop(xcb_get_property_reply(
      c, xcb_get_property(c, 0, s->root, atom->atom, XCB_ATOM_CARDINAL, 0, 4), nullptr));
  if (!prop || xcb_get_property_value_length(prop.get()) < 16) return whole;
  // The first desktop's x, y, width and height; 32-bit values arrive in this host's order.
  uint32_t v[4];
  std::memcpy(v, xcb_get_property_value(prop.get()), sizeof v);
  if (v[2] == 0 || v[3] == 0) return std::nullopt;
  return workArea{v[0], v[1], v[2], v[3]};
}

bool detail::centerX11Window(uint32_t window) {
  connection c(xcb_connect(nullptr, nullptr));
  if (!c || xcb_connection_has_error(c.get())) return false;
  reply<xcb_get_geometry_reply_t> g(xcb_get_geometry_reply(c.get(), xcb_get_geometry(c.get(), window), nullptr));
  if (!g || g->width == 0 || g->height == 0) return false;
  const std::optional<workArea> area = x11WorkArea(c.get());
  if (!area) return false;
  // Halves toward zero; a window larger than the area keeps to its top-left corner.
  const int64_t x = std::max(area->x + (area->width - int64_t(g->width)) / 2, area->x);
  const int64_t y = std::max(area->y + (area->height - int64_t(g->height)) / 2, area->y);
  const uint32_t values[] = {uint32_t(int32_t(x)), uint32_t(int32_t(y))};
  xcb_void_cookie_t done = xcb_configure_window_checked(
      c.get(), window, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, values);
  reply<xcb_generic_error_t> err(xcb_request_check(c.get(), done));
  return err == nullptr;
}

uint32_t detail::startupX11Window() { return startupWindow; }
bool detail::startupCentered() { return centered; }
void detail::resetStartup() {
  startupWindow = 0;
  centered = false;
}

}  // namespace korvel::desktop
