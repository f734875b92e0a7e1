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
#include "toolkit/app/wayland_clipboard.h"
#include "toolkit/app/wayland_glue.h"
#include "toolkit/app/wayland_repeat.h"
#include "toolkit/app/wayland_textinput.h"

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

  // Pointer, touch and keyboard (wayland_seat_input.cpp).
  void onPointerEnter(wl_pointer* p, uint32_t serial, wl_surface* surf, wl_fixed_t x, wl_fixed_t y);
  void onPointerLeave(uint32_t serial);
  void onPointerMotion(uint32_t time, wl_fixed_t x, wl_fixed_t y);
  void onPointerButton(uint32_t serial, uint32_t time, uint32_t code, uint32_t state);
  void onPointerAxis(uint32_t time, uint32_t axis, wl_fixed_t value);
  void onPointerAxisDiscrete(uint32_t axis, int32_t steps);
  void onPointerAxisStop();
  void onPointerFrame();
  void onTouchDown(uint32_t serial, uint32_t time, wl_surface* surf, int32_t id, wl_fixed_t x, wl_fixed_t y);
  void onTouchMotion(uint32_t time, int32_t id, wl_fixed_t x, wl_fixed_t y);
  void onTouchUp(uint32_t serial, uint32_t time, int32_t id);
  void onTouchCancel();
  void onKeyboardKeymap(uint32_t format, int32_t fd, uint32_t size);
  void onKeyboardEnter(uint32_t serial, wl_surface* surf);
  void onKeyboardLeave(uint32_t serial);
  void onKeyboardKey(uint32_t serial, uint32_t time, uint32_t key, uint32_t state);
  void onKeyboardModifiers(uint32_t serial, uint32_t depressed, uint32_t latched, uint32_t locked, uint32_t group);
  void onKeyboardRepeatInfo(int32_t rate, int32_t delay);

  // The data device (wayland_data_device.cpp).
  void onDataOffer(wl_data_offer* offer);
  void onOfferMime(wl_data_offer* offer, const char* mime);
  void onDataEnter(uint32_t serial);
  void onSelection(wl_data_offer* offer);
  void onSourceSend(wl_data_source* src, const char* mime, int32_t fd);
  void onSourceCancelled(wl_data_source* src);
  // Destroys every offer but the clipboard's.
  void flushOffers();
  // Drops the offers and the own source and releases the data device.
  void destroyDataDevice();

  wl_data_device* dataDev = nullptr;
  // Every live offer with the types it announced, in order.
  std::map<wl_data_offer*, std::vector<std::string>> offers;
  // The selection's offer when it has a text type, and the type to ask it for.
  wl_data_offer* clipboard = nullptr;
  std::string mimeType;
  // The source of this client's last copy and what it serves.
  wl_data_source* source = nullptr;
  std::shared_ptr<const clipboardContent> content;
  // Text input (wayland_textinput.cpp). im is null when the compositor lacks the protocol, and
  // then every operation here does nothing.
  void activateTextInput(window& w);
  void deactivateTextInput(window& w);
  void refreshTextInput(window& w);
  void sendSurroundingText(const surroundingText& t);
  void sendCursorRectangle(window& w);
  // The commit request; serial counts it.
  void commitTextInput();
  // Text input is off for the focus window, and its pre-edit leaves the editor (leave) or, once
  // the Window has ended and takes no more edits (the window's destroy), is only forgotten.
  void dropTextInputFocus(bool windowAlive);
  // Destroys the text-input object and forgets its state (the seat's destroy).
  void destroyTextInput();
  void onTextInputEnter(wl_surface* surf);
  void onTextInputLeave(wl_surface* surf);
  void onTextInputPreedit(const char* text, int32_t cursorBegin, int32_t cursorEnd);
  void onTextInputCommit(const char* text);
  void onTextInputDone(uint32_t serial);
  zwp_text_input_v3* im = nullptr;
  // The window with text-input focus; imActive: text input enabled and its state sent with
  // the hint imHint.
  window* imFocus = nullptr;
  bool imActive = false;
  io::key::InputHint imHint;
  textInputState imState;
};

// The limits of a clipboard read; tests shorten the time-out.
inline readLimits clipReadLimits;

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
  // The repeat task wakes the loop; it is stopped before the pipe closes.
  repeatState repeat{[this] { wakeup(); }};
  // The paste in flight and the writers of this client's copy (wayland_data_device.cpp).
  wlClipReader reader{[this] { wakeup(); }, clipReadLimits};
  wlClipWriters writers;

  // Delivers the key repeats that have fallen due (wayland_seat_input.cpp).
  void repeatKeys();
  // The read end of a pipe that the clipboard's offer is asked to fill; -1 when there is no
  // text offer or no pipe.
  int clipboardPipe();
  // Makes a data source for c the selection, replacing the previous one.
  void writeClipboard(clipboardContent c);

 private:
  wlDisplay() = default;
  char buf_[100] = {};
};

// The desktop's text scaling factor ("text-scaling-factor" of "org.gnome.desktop.interface"
// through GSettings); 1 when the schema or the key is missing.
float detectUIScale();

}  // namespace vetra::app::detail
