// The seat's pointer, touch and keyboard handlers: native input becomes the toolkit's pointer
// and key events for the window that has the device's focus.
#include "toolkit/app/wayland_window.h"

#include <unistd.h>

#include <fmt/format.h>

#include "toolkit/io/key/event.h"

namespace vetra::app::detail {

namespace pointer = io::pointer;
namespace key = io::key;

namespace {

f32::Point scaled(wl_fixed_t x, wl_fixed_t y, int scale) {
  return {fromFixed(x) * float(scale), fromFixed(y) * float(scale)};
}

// Hands the events of one key to the window: text to the focused editor, the rest to the router.
void deliverKey(window* w, xkb::Context& ctx, uint32_t code, key::State st) {
  auto r = ctx.DispatchKey(code, st);
  for (io::input::Event& e : r.Events) w->deliverKeyEvent(std::move(e));
}

// The window of a surface named by an event; null when the surface is already gone.
window* windowOf(wl_surface* surf) { return surf != nullptr ? callbackLoadAs<window>(surf) : nullptr; }

}  // namespace

void wlDisplay::repeatKeys() {
  repeat.Repeat([this](window* w, uint32_t code) { deliverKey(w, *xkb, code, key::Press); });
}

void wlSeat::onPointerEnter(wl_pointer* p, uint32_t ser, wl_surface* surf, wl_fixed_t x, wl_fixed_t y) {
  serial = pointerSerial = ser;
  window* w = windowOf(surf);
  pointerFocus = w;
  if (w == nullptr) return;
  w->pointerEnter(p, ser, x, y);
}

void wlSeat::onPointerLeave(uint32_t ser) {
  serial = ser;
  window* w = std::exchange(pointerFocus, nullptr);
  if (w != nullptr) w->pointerLeave();
}

void wlSeat::onPointerMotion(uint32_t time, wl_fixed_t x, wl_fixed_t y) {
  if (pointerFocus == nullptr) return;
  pointerFocus->input.resetFling();
  pointerFocus->onPointerMotion(x, y, wlTime(time));
}

void wlSeat::onPointerButton(uint32_t ser, uint32_t time, uint32_t code, uint32_t state) {
  serial = ser;
  if (pointerFocus == nullptr) return;
  auto b = wlButton(code);
  if (!b) return;
  pointerFocus->pointerButton(ser, wlTime(time), *b, state);
}

void wlSeat::onPointerAxis(uint32_t time, uint32_t axis, wl_fixed_t value) {
  if (pointerFocus == nullptr) return;
  pointerFocus->input.axis(wlTime(time), axis, fromFixed(value), disp->xkb->Modifiers());
}

void wlSeat::onPointerAxisDiscrete(uint32_t axis, int32_t steps) {
  if (pointerFocus == nullptr) return;
  pointerFocus->input.axisDiscrete(axis, steps, disp->xkb->Modifiers());
}

void wlSeat::onPointerAxisStop() {
  if (pointerFocus != nullptr) pointerFocus->input.axisStop();
}

void wlSeat::onPointerFrame() {
  if (pointerFocus == nullptr) return;
  pointerFocus->flushScroll();
  pointerFocus->flushFling();
}

void wlSeat::onTouchDown(uint32_t ser, uint32_t time, wl_surface* surf, int32_t id, wl_fixed_t x, wl_fixed_t y) {
  serial = ser;
  window* w = windowOf(surf);
  if (w == nullptr) return;
  touchFoci[id] = w;
  w->touch(pointer::Press, id, scaled(x, y, w->scale()), wlTime(time));
}

void wlSeat::onTouchMotion(uint32_t time, int32_t id, wl_fixed_t x, wl_fixed_t y) {
  auto it = touchFoci.find(id);
  if (it == touchFoci.end()) return;
  window* w = it->second;
  w->touch(pointer::Move, id, scaled(x, y, w->scale()), wlTime(time));
}

void wlSeat::onTouchUp(uint32_t ser, uint32_t time, int32_t id) {
  serial = ser;
  auto it = touchFoci.find(id);
  if (it == touchFoci.end()) return;
  window* w = it->second;
  touchFoci.erase(it);
  w->touch(pointer::Release, id, w->input.lastTouch, wlTime(time));
}

void wlSeat::onTouchCancel() {
  auto foci = std::exchange(touchFoci, {});
  for (auto& [id, w] : foci) w->ProcessEvent(io::input::Event{pointer::Event{.Kind = pointer::Cancel}});
}

void wlSeat::onKeyboardKeymap(uint32_t format, int32_t fd, uint32_t size) {
  disp->repeat.Stop({});
  xkb::Context& ctx = *disp->xkb;
  ctx.DestroyKeymapState();
  if (format == WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1) {
    // A keymap that cannot be used leaves the keyboard without one until the next.
    if (auto s = ctx.LoadKeymap(format, fd, size); !s) fmt::print(stderr, "wayland: {}\n", s.error().Message());
  }
  close(fd);
}

void wlSeat::onKeyboardEnter(uint32_t ser, wl_surface* surf) {
  serial = ser;
  keyboardFocus = windowOf(surf);
  disp->repeat.Stop({});
  if (keyboardFocus != nullptr) keyboardFocus->setFocused(true);
}

void wlSeat::onKeyboardLeave(uint32_t ser) {
  serial = ser;
  disp->repeat.Stop({});
  if (keyboardFocus != nullptr) keyboardFocus->setFocused(false);
}

void wlSeat::onKeyboardKey(uint32_t ser, uint32_t time, uint32_t k, uint32_t state) {
  serial = ser;
  const auto t = wlTime(time);
  disp->repeat.Stop(t);
  window* w = keyboardFocus;
  if (w == nullptr) return;
  w->input.resetFling();
  const uint32_t code = k + 8;  // evdev to xkb numbering
  const key::State st = state == WL_KEYBOARD_KEY_STATE_RELEASED ? key::Release : key::Press;
  deliverKey(w, *disp->xkb, code, st);
  if (st == key::Press && disp->xkb->IsRepeatKey(code)) disp->repeat.Start(w, code, t);
}

void wlSeat::onKeyboardModifiers(uint32_t ser, uint32_t depressed, uint32_t latched, uint32_t locked, uint32_t group) {
  serial = ser;
  disp->repeat.Stop({});
  disp->xkb->UpdateMask(depressed, latched, locked, group, group, group);
}

void wlSeat::onKeyboardRepeatInfo(int32_t rate, int32_t delay) {
  disp->repeat.Stop({});
  disp->repeat.rate = rate;
  disp->repeat.delay = std::chrono::milliseconds(delay);
}

// The window's side.

void window::pointerEnter(wl_pointer* p, uint32_t ser, wl_fixed_t x, wl_fixed_t y) {
  setCursor(p, ser);
  lastPos = scaled(x, y, scale_);
}

void window::pointerLeave() {
  if (!std::exchange(inCompositor, false)) return;
  w.ProcessEvent(io::input::Event{pointer::Event{.Kind = pointer::Cancel, .Source = pointer::Mouse}});
}

void window::onPointerMotion(wl_fixed_t x, wl_fixed_t y, std::chrono::nanoseconds t) {
  flushScroll();
  lastPos = scaled(x, y, scale_);
  w.ProcessEvent(io::input::Event{pointer::Event{.Kind = pointer::Move,
                                                 .Source = pointer::Mouse,
                                                 .Time = t,
                                                 .Buttons = input.pointerBtns,
                                                 .Position = lastPos,
                                                 .Modifiers = disp->xkb->Modifiers()}});
  wl_cursor* c = systemGesture().first;
  if (c != cursor.system) {
    cursor.system = c;
    updateCursor();
  }
}

void window::pointerButton(uint32_t ser, std::chrono::nanoseconds t, pointer::Buttons b, uint32_t state) {
  pointer::Kind kind{};
  if (state == WL_POINTER_BUTTON_STATE_PRESSED && b == pointer::ButtonPrimary) {
    auto [_, edge] = systemGesture();
    auto action = w.ActionAt(lastPos);
    const bool moveArea = action && *action == io::system::ActionMove;
    switch (input.primaryPress(t, lastPos, edge, moveArea, config.Mode)) {
      case wlPress::resize: resize(ser, edge); return;
      case wlPress::maximize: Configure({Maximized.Option()}); return;
      case wlPress::unmaximize: Configure({Windowed.Option()}); return;
      case wlPress::move: move(ser); return;
      case wlPress::none: return;
      case wlPress::deliver: break;
    }
  }
  if (state == WL_POINTER_BUTTON_STATE_PRESSED) {
    input.pointerBtns = input.pointerBtns | b;
    kind = pointer::Press;
  } else if (state == WL_POINTER_BUTTON_STATE_RELEASED) {
    input.pointerBtns = input.pointerBtns &~ b;
    inCompositor = false;
    kind = pointer::Release;
  }
  flushScroll();
  input.resetFling();
  w.ProcessEvent(io::input::Event{pointer::Event{.Kind = kind,
                                                 .Source = pointer::Mouse,
                                                 .Time = t,
                                                 .Buttons = input.pointerBtns,
                                                 .Position = lastPos,
                                                 .Modifiers = disp->xkb->Modifiers()}});
}

void window::flushScroll() {
  if (!disp) return;
  if (auto e = input.flushScroll(lastPos, disp->xkb->Modifiers(), std::chrono::steady_clock::now())) {
    w.ProcessEvent(io::input::Event{*e});
  }
}

void window::flushFling() {
  if (input.flushFling(metric(), std::chrono::steady_clock::now())) draw(false);
}

void window::touch(pointer::Kind kind, int32_t id, f32::Point pos, std::chrono::nanoseconds t) {
  input.lastTouch = pos;
  w.ProcessEvent(io::input::Event{pointer::Event{.Kind = kind,
                                                 .Source = pointer::Touch,
                                                 .PointerID = pointer::ID(uint16_t(id)),
                                                 .Time = t,
                                                 .Position = pos,
                                                 .Modifiers = disp->xkb->Modifiers()}});
}

void window::setFocused(bool focused) {
  config.Focused = focused;
  w.ProcessEvent(ConfigEvent{config});
}

void window::deliverKeyEvent(io::input::Event e) {
  if (auto* t = std::get_if<key::EditEvent>(&e)) {
    w.EditorInsert(t->Text);
    return;
  }
  w.ProcessEvent(std::move(e));
}

}  // namespace vetra::app::detail
