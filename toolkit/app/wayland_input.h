// The Wayland window's pointer bookkeeping that does not need the compositor: Linux button
// codes as toolkit buttons, scroll accumulated over one pointer frame (wheel steps and touchpad
// distances), the kinetic scroll (fling) started when a touchpad scroll ends, and what a
// primary press does (resize, move, maximise on a double press, or an ordinary press).
//
//   wlPointerInput in;                                    // one per window
//   in.axis(t, axis, fromFixed(v), mods);                 // axis events of a frame
//   in.axisDiscrete(axis, steps, mods);
//   if (auto e = in.flushScroll(lastPos, mods, now)) deliver(*e);   // at the frame
//   if (in.flushFling(metric, now)) keepDrawing();
//   switch (in.primaryPress(t, lastPos, edge, overMoveArea, mode)) { ... }
//
// The window's event-loop thread owns it.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>

#include "toolkit/app/app.h"
#include "toolkit/f32/f32.h"
#include "toolkit/internal/fling/fling.h"
#include "toolkit/io/key/modifiers.h"
#include "toolkit/io/pointer/event.h"
#include "toolkit/unit/unit.h"

namespace vetra::app::detail {

// A Wayland 24.8 fixed-point number as a float.
inline float fromFixed(int32_t v) { return float(v) / 256.0f; }

// A compositor time in milliseconds as an event time.
inline std::chrono::nanoseconds wlTime(uint32_t ms) { return std::chrono::milliseconds(ms); }

// The toolkit button of a Linux input button code (272 to 276); nothing for other codes.
std::optional<io::pointer::Buttons> wlButton(uint32_t code);

// The axis (0 vertical, 1 horizontal) that a native axis counts on: the vertical one scrolls
// horizontally while Shift alone is held. Nothing for an unknown axis.
std::optional<int> wlScrollAxis(uint32_t axis, io::key::Modifiers m);

// What a primary press does.
enum class wlPress {
  resize,      // start an edge resize; nothing delivered
  maximize,    // the second press of a double press on a move area; nothing delivered
  unmaximize,  // the same on a maximised window
  move,        // start a move; nothing delivered
  none,        // a first press on the move area of a window that cannot move; nothing delivered
  deliver,     // an ordinary press
};

class wlPointerInput {
 public:
  using Duration = std::chrono::nanoseconds;

  // Two presses on a move area closer than these in time and (squared buffer pixels) space
  // are a double press.
  static constexpr Duration doublePressTime = std::chrono::milliseconds(400);
  static constexpr float doublePressDist2 = 36;

  // An axis event of value (surface units) at time t.
  void axis(Duration t, uint32_t axis, float value, io::key::Modifiers m);
  // The wheel steps of the axis events of this frame.
  void axisDiscrete(uint32_t axis, int32_t steps, io::key::Modifiers m);
  // The touchpad's scroll ended: a fling starts at the next frame.
  void axisStop() { fling.start = true; }

  // The scroll since the last flush plus the running fling's distance for now, as one Scroll
  // event at pos; nothing when both are zero. Wheel steps make the distance ten times larger.
  std::optional<io::pointer::Event> flushScroll(f32::Point pos, io::key::Modifiers m, Time now);
  // After an axis stop: starts a fling at the touchpad's release velocity; whether one started
  // (the window then keeps drawing frames while flinging() holds).
  bool flushFling(const unit::Metric& m, Time now);
  // Any input stops a running fling.
  void resetFling();
  bool flinging() const { return fling.anim.Active(); }

  // A primary press at time t and buffer position pos: edge is the compositor's resize edge
  // under it (0 off the border), moveArea whether the router reports ActionMove there, mode the
  // window's mode.
  wlPress primaryPress(Duration t, f32::Point pos, uint32_t edge, bool moveArea, WindowMode mode);

  io::pointer::Buttons pointerBtns{};
  Duration lastMoveAt{};  // 0: no press counts towards a double press
  f32::Point lastMovePos{};
  f32::Point lastTouch{};

  struct {
    Duration time{};  // of the first axis event since the last flush
    std::array<int, 2> steps{};
    std::array<float, 2> dist{};
  } scroll;

  struct {
    internal::fling::Extrapolation yExtrapolation, xExtrapolation;
    internal::fling::Animation anim;
    bool start = false;
    f32::Point dir{};
  } fling;
};

}  // namespace vetra::app::detail
