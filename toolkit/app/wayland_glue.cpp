#include "toolkit/app/wayland_glue.h"

#include <unistd.h>

#include <mutex>
#include <unordered_map>

#include "base/panic.h"
#include "toolkit/app/wayland_display.h"
#include "toolkit/app/wayland_window.h"

namespace vetra::app::detail {
namespace {

struct callbackMap {
  std::mutex mu;
  std::unordered_map<const void*, callbackObject> entries;
};

callbackMap& callbacksByAddress() {
  static callbackMap m;
  return m;
}

void pingHandler(void*, xdg_wm_base* wm, uint32_t serial) { xdg_wm_base_pong(wm, serial); }

}  // namespace

void callbackStore(const void* addr, callbackObject obj) {
  callbackMap& m = callbacksByAddress();
  std::lock_guard l(m.mu);
  m.entries.insert_or_assign(addr, obj);
}

callbackObject callbackLoad(const void* addr) {
  callbackMap& m = callbacksByAddress();
  std::lock_guard l(m.mu);
  auto it = m.entries.find(addr);
  if (it == m.entries.end()) base::panic("missing callback entry");
  return it->second;
}

void callbackDelete(const void* addr) {
  callbackMap& m = callbacksByAddress();
  std::lock_guard l(m.mu);
  m.entries.erase(addr);
}

template <typename T>
T* callbackLoadAs(const void* addr) {
  callbackObject o = callbackLoad(addr);
  T** p = std::get_if<T*>(&o);
  if (p == nullptr) base::panic("callback entry of the wrong kind");
  return *p;
}
template wlDisplay* callbackLoadAs<wlDisplay>(const void*);
template wlSeat* callbackLoadAs<wlSeat>(const void*);
template window* callbackLoadAs<window>(const void*);

// Designated initialisers: an entry out of the protocol's order does not compile.
const wl_registry_listener registryListener = {
    .global = vetra_onRegistryGlobal,
    .global_remove = vetra_onRegistryGlobalRemove,
};
const wl_output_listener outputListener = {
    .geometry = vetra_onOutputGeometry,
    .mode = vetra_onOutputMode,
    .done = vetra_onOutputDone,
    .scale = vetra_onOutputScale,
    // Events of versions above the one bound never arrive.
    .name = nullptr,
    .description = nullptr,
};
const wl_seat_listener seatListener = {
    .capabilities = vetra_onSeatCapabilities,
    .name = vetra_onSeatName,
};
const wl_pointer_listener pointerListener = {
    .enter = vetra_onPointerEnter,
    .leave = vetra_onPointerLeave,
    .motion = vetra_onPointerMotion,
    .button = vetra_onPointerButton,
    .axis = vetra_onPointerAxis,
    .frame = vetra_onPointerFrame,
    .axis_source = vetra_onPointerAxisSource,
    .axis_stop = vetra_onPointerAxisStop,
    .axis_discrete = vetra_onPointerAxisDiscrete,
    .axis_value120 = nullptr,
};
const wl_touch_listener touchListener = {
    .down = vetra_onTouchDown,
    .up = vetra_onTouchUp,
    .motion = vetra_onTouchMotion,
    .frame = vetra_onTouchFrame,
    .cancel = vetra_onTouchCancel,
    .shape = nullptr,
    .orientation = nullptr,
};
const wl_keyboard_listener keyboardListener = {
    .keymap = vetra_onKeyboardKeymap,
    .enter = vetra_onKeyboardEnter,
    .leave = vetra_onKeyboardLeave,
    .key = vetra_onKeyboardKey,
    .modifiers = vetra_onKeyboardModifiers,
    .repeat_info = vetra_onKeyboardRepeatInfo,
};
const zwp_text_input_v3_listener textInputListener = {
    .enter = vetra_onTextInputEnter,
    .leave = vetra_onTextInputLeave,
    .preedit_string = vetra_onTextInputPreeditString,
    .commit_string = vetra_onTextInputCommitString,
    .delete_surrounding_text = vetra_onTextInputDeleteSurroundingText,
    .done = vetra_onTextInputDone,
};
const wl_data_source_listener dataSourceListener = {
    .target = vetra_onDataSourceTarget,
    .send = vetra_onDataSourceSend,
    .cancelled = vetra_onDataSourceCancelled,
    .dnd_drop_performed = vetra_onDataSourceDNDDropPerformed,
    .dnd_finished = vetra_onDataSourceDNDFinished,
    .action = vetra_onDataSourceAction,
};
const wl_data_device_listener dataDeviceListener = {
    .data_offer = vetra_onDataDeviceOffer,
    .enter = vetra_onDataDeviceEnter,
    .leave = vetra_onDataDeviceLeave,
    .motion = vetra_onDataDeviceMotion,
    .drop = vetra_onDataDeviceDrop,
    .selection = vetra_onDataDeviceSelection,
};
const wl_data_offer_listener dataOfferListener = {
    .offer = vetra_onDataOfferOffer,
    .source_actions = vetra_onDataOfferSourceActions,
    .action = vetra_onDataOfferAction,
};
const wl_surface_listener surfaceListener = {
    .enter = vetra_onSurfaceEnter,
    .leave = vetra_onSurfaceLeave,
};
const xdg_surface_listener xdgSurfaceListener = {
    .configure = vetra_onXdgSurfaceConfigure,
};
const xdg_toplevel_listener toplevelListener = {
    .configure = vetra_onToplevelConfigure,
    .close = vetra_onToplevelClose,
    .configure_bounds = nullptr,
    .wm_capabilities = nullptr,
};
const zxdg_toplevel_decoration_v1_listener toplevelDecorationListener = {
    .configure = vetra_onToplevelDecorationConfigure,
};
const wl_callback_listener frameCallbackListener = {
    .done = vetra_onFrameDone,
};
const xdg_wm_base_listener wmBaseListener = {
    .ping = pingHandler,
};

}  // namespace vetra::app::detail

using vetra::app::detail::callbackLoadAs;
using vetra::app::detail::window;
using vetra::app::detail::wlDisplay;
using vetra::app::detail::wlSeat;

extern "C" {

void vetra_onRegistryGlobal(void* data, wl_registry*, uint32_t name, const char* iface, uint32_t version) {
  callbackLoadAs<wlDisplay>(data)->onGlobal(name, iface, version);
}
void vetra_onRegistryGlobalRemove(void* data, wl_registry*, uint32_t name) {
  callbackLoadAs<wlDisplay>(data)->onGlobalRemove(name);
}

// Nothing in the toolkit uses an output's position, size or transform.
void vetra_onOutputGeometry(void*, wl_output*, int32_t, int32_t, int32_t, int32_t, int32_t, const char*, const char*,
                            int32_t) {}
void vetra_onOutputMode(void*, wl_output*, uint32_t, int32_t, int32_t, int32_t) {}
void vetra_onOutputDone(void* data, wl_output* out) { callbackLoadAs<wlDisplay>(data)->onOutputDone(out); }
void vetra_onOutputScale(void* data, wl_output* out, int32_t factor) {
  callbackLoadAs<wlDisplay>(data)->onOutputScale(out, factor);
}

void vetra_onSeatCapabilities(void* data, wl_seat*, uint32_t caps) { callbackLoadAs<wlSeat>(data)->updateCaps(caps); }
void vetra_onSeatName(void*, wl_seat*, const char*) {}

// Each event goes to the handler of the record its user data names.
void vetra_onPointerEnter(void* data, wl_pointer* p, uint32_t serial, wl_surface* surf, wl_fixed_t x, wl_fixed_t y) {
  callbackLoadAs<wlSeat>(data)->onPointerEnter(p, serial, surf, x, y);
}
void vetra_onPointerLeave(void* data, wl_pointer*, uint32_t serial, wl_surface*) {
  callbackLoadAs<wlSeat>(data)->onPointerLeave(serial);
}
void vetra_onPointerMotion(void* data, wl_pointer*, uint32_t time, wl_fixed_t x, wl_fixed_t y) {
  callbackLoadAs<wlSeat>(data)->onPointerMotion(time, x, y);
}
void vetra_onPointerButton(void* data, wl_pointer*, uint32_t serial, uint32_t time, uint32_t button, uint32_t state) {
  callbackLoadAs<wlSeat>(data)->onPointerButton(serial, time, button, state);
}
void vetra_onPointerAxis(void* data, wl_pointer*, uint32_t time, uint32_t axis, wl_fixed_t value) {
  callbackLoadAs<wlSeat>(data)->onPointerAxis(time, axis, value);
}
void vetra_onPointerFrame(void* data, wl_pointer*) { callbackLoadAs<wlSeat>(data)->onPointerFrame(); }
void vetra_onPointerAxisSource(void*, wl_pointer*, uint32_t) {}
void vetra_onPointerAxisStop(void* data, wl_pointer*, uint32_t, uint32_t) {
  callbackLoadAs<wlSeat>(data)->onPointerAxisStop();
}
void vetra_onPointerAxisDiscrete(void* data, wl_pointer*, uint32_t axis, int32_t discrete) {
  callbackLoadAs<wlSeat>(data)->onPointerAxisDiscrete(axis, discrete);
}

void vetra_onTouchDown(void* data, wl_touch*, uint32_t serial, uint32_t time, wl_surface* surf, int32_t id,
                       wl_fixed_t x, wl_fixed_t y) {
  callbackLoadAs<wlSeat>(data)->onTouchDown(serial, time, surf, id, x, y);
}
void vetra_onTouchUp(void* data, wl_touch*, uint32_t serial, uint32_t time, int32_t id) {
  callbackLoadAs<wlSeat>(data)->onTouchUp(serial, time, id);
}
void vetra_onTouchMotion(void* data, wl_touch*, uint32_t time, int32_t id, wl_fixed_t x, wl_fixed_t y) {
  callbackLoadAs<wlSeat>(data)->onTouchMotion(time, id, x, y);
}
void vetra_onTouchFrame(void*, wl_touch*) {}
void vetra_onTouchCancel(void* data, wl_touch*) { callbackLoadAs<wlSeat>(data)->onTouchCancel(); }

void vetra_onKeyboardKeymap(void* data, wl_keyboard*, uint32_t format, int32_t fd, uint32_t size) {
  callbackLoadAs<wlSeat>(data)->onKeyboardKeymap(format, fd, size);
}
void vetra_onKeyboardEnter(void* data, wl_keyboard*, uint32_t serial, wl_surface* surf, wl_array*) {
  callbackLoadAs<wlSeat>(data)->onKeyboardEnter(serial, surf);
}
void vetra_onKeyboardLeave(void* data, wl_keyboard*, uint32_t serial, wl_surface*) {
  callbackLoadAs<wlSeat>(data)->onKeyboardLeave(serial);
}
void vetra_onKeyboardKey(void* data, wl_keyboard*, uint32_t serial, uint32_t time, uint32_t key, uint32_t state) {
  callbackLoadAs<wlSeat>(data)->onKeyboardKey(serial, time, key, state);
}
void vetra_onKeyboardModifiers(void* data, wl_keyboard*, uint32_t serial, uint32_t depressed, uint32_t latched,
                               uint32_t locked, uint32_t group) {
  callbackLoadAs<wlSeat>(data)->onKeyboardModifiers(serial, depressed, latched, locked, group);
}
void vetra_onKeyboardRepeatInfo(void* data, wl_keyboard*, int32_t rate, int32_t delay) {
  callbackLoadAs<wlSeat>(data)->onKeyboardRepeatInfo(rate, delay);
}

void vetra_onTextInputEnter(void* data, zwp_text_input_v3*, wl_surface* surf) {
  callbackLoadAs<wlSeat>(data)->onTextInputEnter(surf);
}
void vetra_onTextInputLeave(void* data, zwp_text_input_v3*, wl_surface* surf) {
  callbackLoadAs<wlSeat>(data)->onTextInputLeave(surf);
}
void vetra_onTextInputPreeditString(void* data, zwp_text_input_v3*, const char* text, int32_t begin, int32_t end) {
  callbackLoadAs<wlSeat>(data)->onTextInputPreedit(text, begin, end);
}
void vetra_onTextInputCommitString(void* data, zwp_text_input_v3*, const char* text) {
  callbackLoadAs<wlSeat>(data)->onTextInputCommit(text);
}
void vetra_onTextInputDeleteSurroundingText(void* data, zwp_text_input_v3*, uint32_t before, uint32_t after) {
  vetra::app::detail::textInputUpdate& u = callbackLoadAs<wlSeat>(data)->imState.pending;
  u.deleteBefore = before;
  u.deleteAfter = after;
}
void vetra_onTextInputDone(void* data, zwp_text_input_v3*, uint32_t serial) {
  callbackLoadAs<wlSeat>(data)->onTextInputDone(serial);
}

void vetra_onDataSourceTarget(void*, wl_data_source*, const char*) {}
void vetra_onDataSourceSend(void* data, wl_data_source* src, const char* mime, int32_t fd) {
  callbackLoadAs<wlSeat>(data)->onSourceSend(src, mime, fd);
}
void vetra_onDataSourceCancelled(void* data, wl_data_source* src) {
  callbackLoadAs<wlSeat>(data)->onSourceCancelled(src);
}
void vetra_onDataSourceDNDDropPerformed(void*, wl_data_source*) {}
void vetra_onDataSourceDNDFinished(void*, wl_data_source*) {}
void vetra_onDataSourceAction(void*, wl_data_source*, uint32_t) {}

void vetra_onDataDeviceOffer(void* data, wl_data_device*, wl_data_offer* offer) {
  callbackLoadAs<wlSeat>(data)->onDataOffer(offer);
}
void vetra_onDataDeviceEnter(void* data, wl_data_device*, uint32_t serial, wl_surface*, wl_fixed_t, wl_fixed_t,
                             wl_data_offer*) {
  callbackLoadAs<wlSeat>(data)->onDataEnter(serial);
}
void vetra_onDataDeviceLeave(void*, wl_data_device*) {}
void vetra_onDataDeviceMotion(void*, wl_data_device*, uint32_t, wl_fixed_t, wl_fixed_t) {}
void vetra_onDataDeviceDrop(void*, wl_data_device*) {}
void vetra_onDataDeviceSelection(void* data, wl_data_device*, wl_data_offer* offer) {
  callbackLoadAs<wlSeat>(data)->onSelection(offer);
}

void vetra_onDataOfferOffer(void* data, wl_data_offer* offer, const char* mime) {
  callbackLoadAs<wlSeat>(data)->onOfferMime(offer, mime);
}
void vetra_onDataOfferSourceActions(void*, wl_data_offer*, uint32_t) {}
void vetra_onDataOfferAction(void*, wl_data_offer*, uint32_t) {}

void vetra_onSurfaceEnter(void* data, wl_surface*, wl_output* out) { callbackLoadAs<window>(data)->onSurfaceEnter(out); }
void vetra_onSurfaceLeave(void* data, wl_surface*, wl_output* out) { callbackLoadAs<window>(data)->onSurfaceLeave(out); }
void vetra_onXdgSurfaceConfigure(void* data, xdg_surface*, uint32_t serial) {
  callbackLoadAs<window>(data)->onXdgSurfaceConfigure(serial);
}
void vetra_onToplevelConfigure(void* data, xdg_toplevel*, int32_t width, int32_t height, wl_array* states) {
  bool maximized = false, fullscreen = false;
  if (states != nullptr) {
    const auto* st = static_cast<const uint32_t*>(states->data);
    for (size_t i = 0; i < states->size / sizeof(uint32_t); i++) {
      maximized = maximized || st[i] == XDG_TOPLEVEL_STATE_MAXIMIZED;
      fullscreen = fullscreen || st[i] == XDG_TOPLEVEL_STATE_FULLSCREEN;
    }
  }
  callbackLoadAs<window>(data)->onToplevelConfigure(width, height, maximized, fullscreen);
}
void vetra_onToplevelClose(void* data, xdg_toplevel*) { callbackLoadAs<window>(data)->onToplevelClose(); }
void vetra_onToplevelDecorationConfigure(void* data, zxdg_toplevel_decoration_v1*, uint32_t mode) {
  callbackLoadAs<window>(data)->onDecorationConfigure(mode);
}
void vetra_onFrameDone(void* data, wl_callback* cb, uint32_t time) {
  callbackLoadAs<window>(data)->onFrameDone(cb, time);
}

}  // extern "C"
