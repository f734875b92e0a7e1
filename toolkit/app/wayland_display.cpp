#include "toolkit/app/wayland_display.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>

#include <fmt/format.h>

#include "base/panic.h"
#include "toolkit/app/wayland_window.h"

namespace vetra::app::detail {
namespace {

base::Error sysError(int err) { return base::Error(std::strerror(err)); }

// The globals the toolkit binds: the version it speaks and the lowest it can use.
struct globalVersion {
  std::string_view iface;
  uint32_t speaks, lowest;
};
constexpr globalVersion globalVersions[] = {
    {"wl_shm", 1, 1},
    {"wl_seat", 5, 5},
    {"wl_output", 2, 2},
    {"xdg_wm_base", 1, 1},
    {"wl_compositor", 3, 3},
    {"wl_data_device_manager", 3, 2},
    {"zwp_text_input_manager_v3", 1, 1},
    {"zxdg_decoration_manager_v1", 1, 1},
};

template <typename T>
T* bind(wl_registry* reg, uint32_t name, const wl_interface* iface, uint32_t version) {
  return static_cast<T*>(wl_registry_bind(reg, name, iface, version));
}

}  // namespace

base::Result<std::unique_ptr<wlDisplay>> wlDisplay::New() {
  // A paste target that closes its pipe early must end that write, not the program.
  ignoreSIGPIPE();
  std::unique_ptr<wlDisplay> d(new wlDisplay());
  if (pipe2(d->notify, O_NONBLOCK | O_CLOEXEC) != 0) {
    d->notify[0] = d->notify[1] = -1;
    return base::Fail(base::Wrap("wayland: failed to create pipe", sysError(errno)));
  }
  auto kb = xkb::Context::New();
  if (!kb) return base::Fail(base::Error("wayland: " + kb.error().Message()));
  d->xkb = std::move(*kb);
  d->disp = wl_display_connect(nullptr);
  if (d->disp == nullptr) return base::Fail(base::Wrap("wayland: wl_display_connect failed", sysError(errno)));
  callbackStore(d->disp, d.get());
  d->reg = wl_display_get_registry(d->disp);
  if (d->reg == nullptr) return base::Fail("wayland: wl_display_get_registry failed");
  wl_registry_add_listener(d->reg, &registryListener, d->disp);
  // The first round trip brings the globals (bound as they come), the second the first events
  // of the bound objects: seat capabilities, output scales.
  wl_display_roundtrip(d->disp);
  wl_display_roundtrip(d->disp);
  return d;
}

void wlDisplay::onGlobal(uint32_t name, const char* ifaceName, uint32_t advertised) {
  const std::string_view iface(ifaceName);
  const auto* row = std::find_if(std::begin(globalVersions), std::end(globalVersions),
                                 [&](const globalVersion& g) { return g.iface == iface; });
  if (row == std::end(globalVersions) || advertised < row->lowest) return;
  const uint32_t v = std::min(advertised, row->speaks);
  if (iface == "wl_shm") {
    if (shm) wl_shm_destroy(shm);
    shm = bind<wl_shm>(reg, name, &wl_shm_interface, v);
  } else if (iface == "wl_seat") {
    if (seat) return;
    auto* s = bind<wl_seat>(reg, name, &wl_seat_interface, v);
    if (s == nullptr) return;
    seat = std::make_unique<wlSeat>(this, s, name);
    callbackStore(s, seat.get());
    wl_seat_add_listener(s, &seatListener, s);
    seat->initTextInput();
    seat->bindDataDevice();
  } else if (iface == "wl_output") {
    auto* out = bind<wl_output>(reg, name, &wl_output_interface, v);
    if (out == nullptr) return;
    wl_output_add_listener(out, &outputListener, disp);
    if (auto it = outputMap.find(name); it != outputMap.end()) {
      outputConfig.erase(it->second);
      wl_output_destroy(it->second);
    }
    outputMap[name] = out;
    outputConfig[out] = wlOutput{};
  } else if (iface == "xdg_wm_base") {
    if (wm) xdg_wm_base_destroy(wm);
    wm = bind<xdg_wm_base>(reg, name, &xdg_wm_base_interface, v);
  } else if (iface == "wl_compositor") {
    if (compositor) wl_compositor_destroy(compositor);
    compositor = bind<wl_compositor>(reg, name, &wl_compositor_interface, v);
  } else if (iface == "wl_data_device_manager") {
    if (dataDeviceManager) wl_data_device_manager_destroy(dataDeviceManager);
    dataDeviceManager = bind<wl_data_device_manager>(reg, name, &wl_data_device_manager_interface, v);
    if (seat) seat->bindDataDevice();
  } else if (iface == "zwp_text_input_manager_v3") {
    if (imm) zwp_text_input_manager_v3_destroy(imm);
    imm = bind<zwp_text_input_manager_v3>(reg, name, &zwp_text_input_manager_v3_interface, v);
    if (seat) seat->initTextInput();
  } else if (iface == "zxdg_decoration_manager_v1") {
    if (decor) zxdg_decoration_manager_v1_destroy(decor);
    decor = bind<zxdg_decoration_manager_v1>(reg, name, &zxdg_decoration_manager_v1_interface, v);
  }
}

void wlDisplay::onGlobalRemove(uint32_t name) {
  if (seat && seat->name == name) {
    seat->destroy();
    seat.reset();
  }
  // Windows keep their scale until their next enter, leave or output done.
  if (auto it = outputMap.find(name); it != outputMap.end()) {
    outputConfig.erase(it->second);
    wl_output_destroy(it->second);
    outputMap.erase(it);
  }
}

void wlDisplay::onOutputScale(wl_output* out, int32_t factor) {
  if (auto it = outputConfig.find(out); it != outputConfig.end()) it->second.scale = factor;
}

int wlDisplay::maxOutputScale() const {
  int s = 1;
  for (const auto& [_, o] : outputConfig) s = std::max(s, o.scale);
  return s;
}

base::Status wlDisplay::dispatch() {
  pollfd fds[2] = {{wl_display_get_fd(disp), POLLIN | POLLERR, 0}, {notify[0], POLLIN | POLLERR, 0}};
  while (wl_display_prepare_read(disp) != 0) wl_display_dispatch_pending(disp);
  if (wl_display_flush(disp) < 0) {
    if (errno != EAGAIN) {
      const int err = errno;
      wl_display_cancel_read(disp);
      return base::Fail(base::Wrap("wayland: wl_display_flush failed", sysError(err)));
    }
    // The socket is full: wait until it takes more as well.
    fds[0].events |= POLLOUT;
  }
  if (poll(fds, 2, -1) < 0) {
    const int err = errno;
    wl_display_cancel_read(disp);
    if (err == EINTR) return base::Ok();
    return base::Fail(base::Wrap("wayland: poll failed", sysError(err)));
  }
  if (fds[0].revents & (POLLERR | POLLHUP)) {
    wl_display_cancel_read(disp);
    return base::Fail("wayland: display file descriptor gone");
  }
  if (fds[0].revents & POLLIN) {
    if (wl_display_read_events(disp) < 0) {
      return base::Fail(base::Wrap("wayland: wl_display_read_events failed", sysError(errno)));
    }
    if (wl_display_dispatch_pending(disp) < 0) {
      return base::Fail(base::Wrap("wayland: wl_display_dispatch_pending failed", sysError(errno)));
    }
  } else {
    wl_display_cancel_read(disp);
  }
  for (;;) {
    if (read(notify[0], buf_, sizeof buf_) >= 0) continue;
    if (errno == EAGAIN) break;
    if (errno == EINTR) continue;
    return base::Fail(base::Wrap("wayland: read from notify pipe failed", sysError(errno)));
  }
  repeatKeys();
  return base::Ok();
}

void wlDisplay::wakeup() {
  const char b = 0;
  if (write(notify[1], &b, 1) < 0 && errno != EAGAIN) {
    base::panic(fmt::format("failed to write to pipe: {}", std::strerror(errno)));
  }
}

void wlDisplay::destroy() {
  repeat.Stop({});
  // The reader wakes the loop through the pipe: it goes first; writers need nothing of ours.
  reader.close();
  writers.close();
  for (int i : {1, 0}) {
    if (notify[i] >= 0) ::close(notify[i]);
    notify[i] = -1;
  }
  if (xkb) xkb->Destroy();
  xkb.reset();
  if (seat) seat->destroy();
  seat.reset();
  if (imm) zwp_text_input_manager_v3_destroy(imm);
  if (decor) zxdg_decoration_manager_v1_destroy(decor);
  if (shm) wl_shm_destroy(shm);
  if (compositor) wl_compositor_destroy(compositor);
  if (wm) xdg_wm_base_destroy(wm);
  if (dataDeviceManager) wl_data_device_manager_destroy(dataDeviceManager);
  imm = nullptr;
  decor = nullptr;
  shm = nullptr;
  compositor = nullptr;
  wm = nullptr;
  dataDeviceManager = nullptr;
  for (auto& [_, out] : outputMap) wl_output_destroy(out);
  outputMap.clear();
  outputConfig.clear();
  if (reg) wl_registry_destroy(reg);
  reg = nullptr;
  if (disp) {
    // The compositor handles every destroy before the connection goes: a hang-up with
    // requests still unread makes it drop them.
    if (wl_display_get_error(disp) == 0) wl_display_roundtrip(disp);
    wl_display_disconnect(disp);
    callbackDelete(disp);
    disp = nullptr;
  }
}

void wlSeat::updateCaps(uint32_t caps) {
  initTextInput();
  const bool wantPointer = caps & WL_SEAT_CAPABILITY_POINTER;
  if (wantPointer && !pointer) {
    pointer = wl_seat_get_pointer(seat);
    wl_pointer_add_listener(pointer, &pointerListener, seat);
  } else if (!wantPointer && pointer) {
    wl_pointer_release(pointer);
    pointer = nullptr;
  }
  const bool wantTouch = caps & WL_SEAT_CAPABILITY_TOUCH;
  if (wantTouch && !touch) {
    touch = wl_seat_get_touch(seat);
    wl_touch_add_listener(touch, &touchListener, seat);
  } else if (!wantTouch && touch) {
    wl_touch_release(touch);
    touch = nullptr;
  }
  const bool wantKeyboard = caps & WL_SEAT_CAPABILITY_KEYBOARD;
  if (wantKeyboard && !keyboard) {
    keyboard = wl_seat_get_keyboard(seat);
    wl_keyboard_add_listener(keyboard, &keyboardListener, seat);
  } else if (!wantKeyboard && keyboard) {
    wl_keyboard_release(keyboard);
    keyboard = nullptr;
  }
}

void wlSeat::destroy() {
  destroyTextInput();
  destroyDataDevice();
  if (pointer) wl_pointer_release(pointer);
  if (touch) wl_touch_release(touch);
  if (keyboard) wl_keyboard_release(keyboard);
  pointer = nullptr;
  touch = nullptr;
  keyboard = nullptr;
  pointerFocus = keyboardFocus = nullptr;
  touchFoci.clear();
  if (seat) {
    callbackDelete(seat);
    wl_seat_release(seat);
    seat = nullptr;
  }
}

float detectUIScale() {
  constexpr const char* schemaID = "org.gnome.desktop.interface";
  constexpr const char* key = "text-scaling-factor";
  // g_settings_new of a schema that is not installed aborts the program: look it up first.
  GSettingsSchemaSource* src = g_settings_schema_source_get_default();
  if (src == nullptr) return 1;
  GSettingsSchema* schema = g_settings_schema_source_lookup(src, schemaID, TRUE);
  if (schema == nullptr) return 1;
  float scale = 1;
  if (g_settings_schema_has_key(schema, key)) {
    GSettingsSchemaKey* k = g_settings_schema_get_key(schema, key);
    const bool isDouble = g_variant_type_equal(g_settings_schema_key_get_value_type(k), G_VARIANT_TYPE_DOUBLE);
    g_settings_schema_key_unref(k);
    if (isDouble) {
      GSettings* s = g_settings_new_full(schema, nullptr, nullptr);
      const double v = g_settings_get_double(s, key);
      g_object_unref(s);
      if (v > 0) scale = float(v);
    }
  }
  g_settings_schema_unref(schema);
  return scale;
}

}  // namespace vetra::app::detail
