#include "toolkit/app/wayland_input.h"

#include <cmath>

namespace vetra::app::detail {

namespace pointer = io::pointer;

std::optional<pointer::Buttons> wlButton(uint32_t code) {
  // BTN_LEFT, BTN_RIGHT, BTN_MIDDLE, BTN_SIDE, BTN_EXTRA of linux/input-event-codes.h.
  switch (code) {
    case 272: return pointer::ButtonPrimary;
    case 273: return pointer::ButtonSecondary;
    case 274: return pointer::ButtonTertiary;
    case 275: return pointer::ButtonQuaternary;
    case 276: return pointer::ButtonQuinary;
    default: return std::nullopt;
  }
}

std::optional<int> wlScrollAxis(uint32_t axis, io::key::Modifiers m) {
  if (axis > 1) return std::nullopt;
  if (axis == 0 && m == io::key::ModShift) return 1;
  return int(axis);
}

void wlPointerInput::axis(Duration t, uint32_t axis, float value, io::key::Modifiers m) {
  resetFling();
  auto a = wlScrollAxis(axis, m);
  if (!a) return;
  if (scroll.dist[0] == 0 && scroll.dist[1] == 0) scroll.time = t;
  scroll.dist[*a] += value;
}

void wlPointerInput::axisDiscrete(uint32_t axis, int32_t steps, io::key::Modifiers m) {
  resetFling();
  if (auto a = wlScrollAxis(axis, m)) scroll.steps[*a] += steps;
}

std::optional<pointer::Event> wlPointerInput::flushScroll(f32::Point pos, io::key::Modifiers m, Time now) {
  f32::Point fl{};
  if (fling.anim.Active()) fl = fling.dir.Mul(float(fling.anim.Tick(now)));
  // A wheel notch reports a small distance; the step marks it as a wheel, which scrolls further.
  for (int a = 0; a < 2; a++) {
    if (scroll.steps[a] != 0) scroll.dist[a] *= 10;
  }
  f32::Point total{scroll.dist[1] + fl.X, scroll.dist[0] + fl.Y};
  if (total.X == 0 && total.Y == 0) return std::nullopt;
  if (scroll.steps[0] == 0 && scroll.steps[1] == 0) {
    fling.xExtrapolation.SampleDelta(scroll.time, -scroll.dist[1]);
    fling.yExtrapolation.SampleDelta(scroll.time, -scroll.dist[0]);
  }
  scroll.dist = {};
  scroll.steps = {};
  pointer::Event e;
  e.Kind = pointer::Scroll;
  e.Source = pointer::Mouse;
  e.Buttons = pointerBtns;
  e.Position = pos;
  e.Scroll = total;
  e.Time = scroll.time;
  e.Modifiers = m;
  return e;
}

bool wlPointerInput::flushFling(const unit::Metric& m, Time now) {
  if (!fling.start) return false;
  fling.start = false;
  float vx = fling.xExtrapolation.Estimate().Velocity;
  float vy = fling.yExtrapolation.Estimate().Velocity;
  fling.xExtrapolation = {};
  fling.yExtrapolation = {};
  float v = std::sqrt(vx * vx + vy * vy);
  if (!fling.anim.Start(m, now, v)) return false;
  fling.dir = {vx / v, vy / v};
  return true;
}

void wlPointerInput::resetFling() {
  fling.start = false;
  fling.anim = {};
}

wlPress wlPointerInput::primaryPress(Duration t, f32::Point pos, uint32_t edge, bool moveArea, WindowMode mode) {
  if (edge != 0) return wlPress::resize;
  if (!moveArea || mode == Fullscreen) return wlPress::deliver;
  f32::Point d = pos.Sub(lastMovePos);
  if (lastMoveAt != Duration{0} && t - lastMoveAt < doublePressTime && d.X * d.X + d.Y * d.Y < doublePressDist2) {
    lastMoveAt = Duration{0};
    return mode == Maximized ? wlPress::unmaximize : wlPress::maximize;
  }
  lastMoveAt = t;
  lastMovePos = pos;
  return mode == Windowed ? wlPress::move : wlPress::none;
}

}  // namespace vetra::app::detail
