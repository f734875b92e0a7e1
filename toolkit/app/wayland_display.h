// The connection half of the Wayland back end: `wlDisplay` connects to the compositor, binds
// the globals the toolkit uses, owns the one input seat and the outputs, and runs the display's
// share of the window's event loop (prepare, flush, poll on the socket and a wake-up pipe,
// read, dispatch). Each window makes its own display and destroys it when it closes.
//
//   auto d = wlDisplay::New();                // connects, binds, two round trips
//   if (!d) return d.error();                 // "wayland: …"
//   for (;;) if (auto s = (*d)->dispatch(); !s) break;   // blocks until an event or a wakeup
//
// Globals are bound at the lower of the advertised version and the one the toolkit speaks; a
// global advertised below the lowest version the toolkit can use counts as absent (binding it
// would be a protocol error), so a required one then gives the window's "no … available".
//
// Every handler runs inside dispatch on the event-loop thread; only wakeup may be called from
// other threads (the window serialises it against destroy).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "base/error.h"
#include "toolkit/app/internal/xkb/xkb.h"
#include "toolkit/app/wayland_glue.h"

struct wl_output;

namespace vetra::app::detail {

class window;
class wlDisplay;

// An output and the windows whose surface lies on it.
struct wlOutput {
  // The output's integer scale; 0 until its scale event.
  int scale = 0;
  // Each window at most once.
  std::vector<window*> windows;
};

// Key repeat of the seat's keyboard: the keyboard's own code drives it; the display stops it
// before closing the pipe its task writes to, and lets it catch up after each pass.
struct repeatState {
  void Stop(int64_t /*now*/) {}
  void Repeat() {}
};

// The input seat: its devices follow the seat's capabilities. What the devices report is handled
// by the pointer, keyboard, touch, clipboard and text-input code of the window.
class wlSeat {
 public:
  wlSeat(wlDisplay* d, wl_seat* s, uint32_t n) : disp(d), seat(s), name(n) {}
  ~wlSeat() { destroy(); }
  wlSeat(const wlSeat&) = delete;
  wlSeat& operator=(const wlSeat&) = delete;

  // Gets or releases pointer, touch and keyboard to match the capability bits (pointer 1,
  // keyboard 2, touch 4).
  void updateCaps(uint32_t caps);
  // Makes the seat's text input once the display has a text-input manager.
  void initTextInput();
  // Gets the seat's data device once the display has a data device manager.
  void bindDataDevice();
  // Releases the devices and the seat; safe to call again.
  void destroy();

  wlDisplay* disp;
  wl_seat* seat;
  uint32_t name;
  wl_pointer* pointer = nullptr;
  wl_touch* touch = nullptr;
  wl_keyboard* keyboard = nullptr;
  // The serial of the latest input event of any device, and of the latest pointer enter.
  uint32_t serial = 0, pointerSerial = 0;
  // The windows holding pointer and keyboard focus; null before the first enter.
  window* pointerFocus = nullptr;
  window* keyboardFocus = nullptr;
  std::map<int32_t, window*> touchFoci;
};

class wlDisplay {
 public:
  // Connects to the default socket and binds the globals. Errors: "wayland: failed to create
  // pipe: …", "wayland: …" (the keyboard context's), "wayland: wl_display_connect failed: …",
  // "wayland: wl_display_get_registry failed".
  [[nodiscard]] static base::Result<std::unique_ptr<wlDisplay>> New();
  ~wlDisplay() { destroy(); }
  wlDisplay(const wlDisplay&) = delete;
  wlDisplay& operator=(const wlDisplay&) = delete;

  // One pass: blocks in poll until the socket or the wake-up pipe is readable, then dispatches.
  // An interrupted poll ends the pass without error. Errors end the window.
  [[nodiscard]] base::Status dispatch();
  // Makes a blocked or the next dispatch return. Any thread; never while destroy runs.
  void wakeup();
  // Releases everything; safe to call again.
  void destroy();

  // Registry and output handlers.
  void onGlobal(uint32_t name, const char* iface, uint32_t version);
  void onGlobalRemove(uint32_t name);
  void onOutputScale(wl_output* out, int32_t factor);
  void onOutputDone(wl_output* out);

  // The largest output scale, at least 1.
  int maxOutputScale() const;

  wl_display* disp = nullptr;
  wl_registry* reg = nullptr;
  wl_compositor* compositor = nullptr;
  xdg_wm_base* wm = nullptr;
  zwp_text_input_manager_v3* imm = nullptr;
  wl_shm* shm = nullptr;
  wl_data_device_manager* dataDeviceManager = nullptr;
  zxdg_decoration_manager_v1* decor = nullptr;
  std::unique_ptr<wlSeat> seat;
  std::unique_ptr<xkb::Context> xkb;
  std::map<uint32_t, wl_output*> outputMap;
  std::map<wl_output*, wlOutput> outputConfig;
  int notify[2] = {-1, -1};
  repeatState repeat;

 private:
  wlDisplay() = default;
  char buf_[100] = {};
};

// The desktop's text scaling factor ("text-scaling-factor" of "org.gnome.desktop.interface"
// through GSettings); 1 when the schema or the key is missing.
float detectUIScale();

}  // namespace vetra::app::detail
