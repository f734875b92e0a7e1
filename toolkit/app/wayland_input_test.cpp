#include "toolkit/app/wayland_input.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vetra::app::detail {
namespace {

using namespace std::chrono_literals;
using io::key::ModCtrl;
using io::key::ModShift;
namespace pointer = io::pointer;

TEST(WaylandInput, ButtonCodes) {
  const struct {
    uint32_t code;
    std::optional<pointer::Buttons> want;
  } rows[] = {
      {271, std::nullopt},
      {272, pointer::ButtonPrimary},
      {273, pointer::ButtonSecondary},
      {274, pointer::ButtonTertiary},
      {275, pointer::ButtonQuaternary},
      {276, pointer::ButtonQuinary},
      {277, std::nullopt},
  };
  for (const auto& r : rows) EXPECT_EQ(wlButton(r.code), r.want) << r.code;
}

// One pointer frame of axis events and its scroll event.
TEST(WaylandInput, ScrollAccumulatesOneFrame) {
  struct ev {
    uint32_t axis;
    float value;
    int steps;  // an axis-discrete event before the axis event when non-zero
  };
  const struct {
    const char* name;
    std::vector<ev> evs;
    io::key::Modifiers mods;
    std::optional<f32::Point> want;
  } rows[] = {
      {"wheel notch", {{0, 10, 1}}, {}, f32::Point{0, 100}},
      {"touchpad", {{0, 3.5f, 0}}, {}, f32::Point{0, 3.5f}},
      {"touchpad both axes add up", {{0, 1, 0}, {1, -2, 0}, {0, 0.5f, 0}}, {}, f32::Point{-2, 1.5f}},
      {"shift turns the wheel horizontal", {{0, 10, 1}}, ModShift, f32::Point{100, 0}},
      {"shift and ctrl keep it vertical", {{0, 10, 1}}, ModShift | ModCtrl, f32::Point{0, 100}},
      {"horizontal wheel", {{1, -10, -1}}, {}, f32::Point{-100, 0}},
      {"unknown axis", {{2, 5, 0}}, {}, std::nullopt},
      {"nothing", {}, {}, std::nullopt},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    wlPointerInput in;
    in.pointerBtns = pointer::ButtonSecondary;
    auto t = 1000ms;
    for (const auto& e : r.evs) {
      if (e.steps != 0) in.axisDiscrete(e.axis, e.steps, r.mods);
      in.axis(t, e.axis, e.value, r.mods);
      t += 8ms;
    }
    auto got = in.flushScroll({30, 40}, r.mods, Time{});
    ASSERT_EQ(got.has_value(), r.want.has_value());
    if (!got) continue;
    EXPECT_EQ(got->Kind, pointer::Scroll);
    EXPECT_EQ(got->Source, pointer::Mouse);
    EXPECT_EQ(got->Scroll, *r.want);
    EXPECT_EQ(got->Position, (f32::Point{30, 40}));
    EXPECT_EQ(got->Buttons, pointer::ButtonSecondary);
    EXPECT_EQ(got->Modifiers, r.mods);
    EXPECT_EQ(got->Time, 1000ms) << "the time of the frame's first axis event";
    EXPECT_FALSE(in.flushScroll({30, 40}, r.mods, Time{})) << "the frame was flushed";
  }
}

// A touchpad scroll that ends with an axis stop keeps scrolling in its direction until the
// fling decays; any input stops it.
TEST(WaylandInput, AxisStopStartsAFlingThatInputStops) {
  const unit::Metric metric{2, 2};
  for (bool interrupt : {false, true}) {
    SCOPED_TRACE(interrupt ? "stopped by a motion" : "decays");
    wlPointerInput in;
    Time now{};
    for (int i = 0; i < 10; i++) {  // 12 surface units down every 10 ms
      in.axis(std::chrono::milliseconds(100 + 10 * i), 0, 12, {});
      ASSERT_TRUE(in.flushScroll({}, {}, now));
      EXPECT_FALSE(in.flushFling(metric, now));
    }
    in.axisStop();
    ASSERT_FALSE(in.flushScroll({}, {}, now)) << "the stop carries no distance";
    ASSERT_TRUE(in.flushFling(metric, now));
    ASSERT_TRUE(in.flinging());
    int frames = 0;
    float moved = 0;
    while (in.flinging() && frames < 10000) {
      now += 16ms;
      if (auto e = in.flushScroll({}, {}, now)) {
        EXPECT_EQ(e->Scroll.X, 0);
        EXPECT_GT(e->Scroll.Y, 0) << "the fling goes on in the scroll's direction";
        moved += e->Scroll.Y;
      }
      frames++;
      if (interrupt && frames == 3) in.resetFling();  // what a motion, button, axis or key does
    }
    EXPECT_FALSE(in.flinging());
    EXPECT_GT(moved, 0);
    if (interrupt) {
      EXPECT_EQ(frames, 3);
      now += 16ms;
      EXPECT_FALSE(in.flushScroll({}, {}, now)) << "no scroll after the stop";
    } else {
      EXPECT_GT(frames, 3);
    }
  }
}

TEST(WaylandInput, WheelScrollStartsNoFling) {
  wlPointerInput in;
  for (int i = 0; i < 10; i++) {
    in.axisDiscrete(0, 1, {});
    in.axis(std::chrono::milliseconds(100 + 10 * i), 0, 10, {});
    ASSERT_TRUE(in.flushScroll({}, {}, Time{}));
  }
  in.axisStop();
  EXPECT_FALSE(in.flushFling({1, 1}, Time{}));
  EXPECT_FALSE(in.flinging());
}

// Primary presses in order; each row starts from a fresh window.
TEST(WaylandInput, PrimaryPressStateMachine) {
  struct press {
    int ms;
    f32::Point pos;
    bool moveArea;
    uint32_t edge;
    wlPress want;
  };
  const struct {
    const char* name;
    WindowMode mode;
    std::vector<press> presses;
  } rows[] = {
      {"double press 300 ms and 5 px apart maximises",
       Windowed,
       {{1000, {10, 10}, true, 0, wlPress::move}, {1300, {13, 14}, true, 0, wlPress::maximize},
        {1400, {13, 14}, true, 0, wlPress::move}}},
      {"on a maximised window it restores", Maximized,
       {{1000, {10, 10}, true, 0, wlPress::none}, {1300, {13, 14}, true, 0, wlPress::unmaximize}}},
      {"500 ms apart is a new first press", Windowed,
       {{1000, {10, 10}, true, 0, wlPress::move}, {1500, {10, 10}, true, 0, wlPress::move},
        {1700, {10, 10}, true, 0, wlPress::maximize}}},
      {"7 px apart is a new first press", Windowed,
       {{1000, {10, 10}, true, 0, wlPress::move}, {1300, {17, 10}, true, 0, wlPress::move}}},
      {"full screen delivers the press", Fullscreen,
       {{1000, {10, 10}, true, 0, wlPress::deliver}, {1100, {10, 10}, true, 0, wlPress::deliver}}},
      {"border resizes", Windowed, {{1000, {0, 0}, false, 1, wlPress::resize}}},
      {"elsewhere is an ordinary press", Windowed,
       {{1000, {10, 10}, false, 0, wlPress::deliver}, {1100, {10, 10}, true, 0, wlPress::move}}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    wlPointerInput in;
    for (const auto& p : r.presses) {
      EXPECT_EQ(in.primaryPress(std::chrono::milliseconds(p.ms), p.pos, p.edge, p.moveArea, r.mode), p.want)
          << "press at " << p.ms << " ms";
    }
  }
}

}  // namespace
}  // namespace vetra::app::detail
