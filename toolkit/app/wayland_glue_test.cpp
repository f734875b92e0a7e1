#include "toolkit/app/wayland_glue.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace vetra::app::detail {
namespace {

// The version an event first appears in: the leading number of its signature, else 1.
int since(const wl_message& m) {
  return std::isdigit(static_cast<unsigned char>(m.signature[0])) ? std::atoi(m.signature) : 1;
}

template <typename L>
void expectComplete(const char* name, const L& listener, const wl_interface& iface, int bound) {
  // A listener table is a row of function pointers in the interface's event order.
  using fn = void (*)();
  static_assert(sizeof(L) % sizeof(fn) == 0);
  const fn* entries = reinterpret_cast<const fn*>(&listener);
  const int n = int(sizeof(L) / sizeof(fn));
  ASSERT_LE(iface.event_count, n) << name;
  for (int i = 0; i < iface.event_count; i++) {
    if (since(iface.events[i]) > bound) continue;
    EXPECT_NE(entries[i], nullptr) << name << "." << iface.events[i].name << " at version " << bound;
  }
}

TEST(WaylandGlue, EveryEventOfTheBoundVersionHasAnEntry) {
  expectComplete("wl_registry", registryListener, wl_registry_interface, 1);
  expectComplete("wl_output", outputListener, wl_output_interface, 2);
  expectComplete("wl_seat", seatListener, wl_seat_interface, 5);
  expectComplete("wl_pointer", pointerListener, wl_pointer_interface, 5);
  expectComplete("wl_touch", touchListener, wl_touch_interface, 5);
  expectComplete("wl_keyboard", keyboardListener, wl_keyboard_interface, 5);
  expectComplete("zwp_text_input_v3", textInputListener, zwp_text_input_v3_interface, 1);
  expectComplete("wl_data_source", dataSourceListener, wl_data_source_interface, 3);
  expectComplete("wl_data_device", dataDeviceListener, wl_data_device_interface, 3);
  expectComplete("wl_data_offer", dataOfferListener, wl_data_offer_interface, 3);
  expectComplete("wl_surface", surfaceListener, wl_surface_interface, 3);
  expectComplete("xdg_surface", xdgSurfaceListener, xdg_surface_interface, 1);
  expectComplete("xdg_toplevel", toplevelListener, xdg_toplevel_interface, 1);
  expectComplete("zxdg_toplevel_decoration_v1", toplevelDecorationListener, zxdg_toplevel_decoration_v1_interface, 1);
  expectComplete("wl_callback", frameCallbackListener, wl_callback_interface, 1);
  expectComplete("xdg_wm_base", wmBaseListener, xdg_wm_base_interface, 1);
}

TEST(WaylandGlue, CallbackMap) {
  int a = 0, b = 0;
  auto* seat = reinterpret_cast<wlSeat*>(&b);
  callbackStore(&a, seat);
  EXPECT_EQ(callbackLoadAs<wlSeat>(&a), seat);
  auto* win = reinterpret_cast<window*>(&b);
  callbackStore(&a, win);  // replaces
  EXPECT_EQ(callbackLoadAs<window>(&a), win);
  EXPECT_DEATH(callbackLoadAs<wlDisplay>(&a), "callback entry of the wrong kind");
  callbackDelete(&a);
  callbackDelete(&a);
  EXPECT_DEATH(callbackLoad(&a), "missing callback entry");
}

}  // namespace
}  // namespace vetra::app::detail
