#include "toolkit/gesture/gesture.h"

#include <vector>

#include <gtest/gtest.h>

#include "toolkit/io/event/op.h"
#include "toolkit/io/input/inputtest.h"
#include "toolkit/op/clip/clip.h"

namespace {

using namespace vetra;
using namespace std::chrono_literals;
namespace pointer = io::pointer;
using io::input::inputtest::FakeWindow;

// Lays out gesture g over (0,0)-(100,100), above a second handler that shares the pointer (a
// lone handler gets every drag with grabbed priority), and runs body with the frame's source.
template <typename G, typename Body>
void frame(FakeWindow& w, G& g, Body&& body) {
  static const int behind = 0;
  w.Frame([&](op::Ops& ops, io::input::Source src) {
    body(src);
    while (src.Event(pointer::Filter{.Target = &behind, .Kinds = pointer::Press | pointer::Drag})) {
    }
    auto c = op::clip::Rect(image::Rect(0, 0, 100, 100)).Push(ops);
    io::event::Op(ops, &behind);
    g.Add(ops);
    c.Pop();
  });
}

std::vector<gesture::ClickEvent> clicks(FakeWindow& w, gesture::Click& c) {
  std::vector<gesture::ClickEvent> out;
  frame(w, c, [&](io::input::Source src) {
    while (auto e = c.Update(src)) out.push_back(*e);
  });
  return out;
}

pointer::Event press(std::chrono::nanoseconds t, f32::Point p = {10, 10}, pointer::Buttons b = pointer::ButtonPrimary) {
  return {.Kind = pointer::Press, .Time = t, .Buttons = b, .Position = p};
}
pointer::Event release(std::chrono::nanoseconds t, f32::Point p = {10, 10}) {
  return {.Kind = pointer::Release, .Time = t, .Position = p};
}

TEST(Click, CountsPressesWithinTheWindow) {
  struct Case {
    std::chrono::milliseconds gap;
    std::vector<int> counts;
  };
  for (const auto& c : {Case{199ms, {1, 2, 3}}, Case{200ms, {1, 1, 1}}}) {
    FakeWindow w;
    gesture::Click click;
    clicks(w, click);
    std::vector<int> got;
    for (int i = 0; i < 3; i++) {
      // The pointer may wander anywhere between presses: no distance limit.
      w.Pointer(press(1s + i * c.gap, {10.0f + 30 * i, 10}));
      w.Pointer(release(1s + i * c.gap + 1ms, {10.0f + 30 * i, 10}));
      for (auto& e : clicks(w, click)) {
        if (e.Kind == gesture::KindClick) got.push_back(e.NumClicks);
      }
    }
    EXPECT_EQ(got, c.counts) << c.gap.count();
  }
}

TEST(Click, OnlyThePrimaryButtonCounts) {
  for (auto b : {pointer::ButtonSecondary, pointer::ButtonPrimary | pointer::ButtonSecondary}) {
    FakeWindow w;
    gesture::Click click;
    clicks(w, click);
    w.Pointer(press(1s, {10, 10}, b));
    w.Pointer(release(2s));
    EXPECT_TRUE(clicks(w, click).empty());
  }
}

TEST(Click, ReleaseOutsideCancels) {
  FakeWindow w;
  gesture::Click click;
  clicks(w, click);
  w.Move({10, 10});
  w.Pointer(press(1s));
  w.Move({200, 200}, pointer::Mouse, 0, true);
  w.Pointer(release(2s, {200, 200}));
  auto got = clicks(w, click);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].Kind, gesture::KindPress);
  EXPECT_EQ(got[1].Kind, gesture::KindCancel);
  EXPECT_FALSE(click.Pressed());

}

TEST(Click, HoverFollowsThePointer) {
  FakeWindow w;
  gesture::Click click;
  clicks(w, click);
  w.Move({10, 10});
  clicks(w, click);
  EXPECT_TRUE(click.Hovered());
  w.Pointer({.Kind = pointer::Cancel});
  EXPECT_TRUE(clicks(w, click).empty());  // a Cancel while not pressed makes no event
  EXPECT_FALSE(click.Hovered());
}

TEST(ClickKind, Strings) {
  EXPECT_EQ(gesture::String(gesture::KindClick), "KindClick");
  EXPECT_DEATH(gesture::String(static_cast<gesture::ClickKind>(9)), "invalid ClickKind");
}

const auto kNow = std::chrono::steady_clock::time_point{} + 10s;

int scrolled(FakeWindow& w, gesture::Scroll& s, const unit::Metric& m) {
  int d = 0;
  frame(w, s, [&](io::input::Source src) {
    d = s.Update(m, src, kNow, gesture::Vertical, {}, {-1000, 1000});
  });
  return d;
}

TEST(Scroll, WheelKeepsTheFraction) {
  for (float step : {0.4f, -0.4f}) {
    FakeWindow w;
    gesture::Scroll s;
    unit::Metric m{1, 1};
    scrolled(w, s, m);
    std::vector<int> got;
    for (int i = 0; i < 3; i++) {
      w.Scroll({10, 10}, {0, step});
      got.push_back(scrolled(w, s, m));
    }
    int one = step > 0 ? 1 : -1;
    EXPECT_EQ(got, (std::vector<int>{0, 0, one})) << step;
  }
}

TEST(Scroll, TouchDragGrabsAtTheSlop) {
  // 2 px per dp: the slop is 6 px. A 5 px drag stays shared and scrolls nothing; at 6 px the
  // gesture grabs the pointer, and from then on every pixel counts.
  unit::Metric m{2, 2};
  struct Case {
    float to;
    int afterMore;
  };
  for (auto c : {Case{45, 0}, Case{44, 10}}) {
    FakeWindow w;
    gesture::Scroll s;
    scrolled(w, s, m);
    w.Press({10, 50}, pointer::Touch, 1);
    EXPECT_EQ(scrolled(w, s, m), 0);
    w.Move({10, c.to}, pointer::Touch, 1, true);
    EXPECT_EQ(scrolled(w, s, m), 0);
    EXPECT_EQ(s.State(), gesture::ScrollDragging);
    w.Move({10, 40}, pointer::Touch, 1, true);
    EXPECT_EQ(scrolled(w, s, m), c.afterMore) << c.to;
  }
}

TEST(Scroll, MouseDragNeverScrolls) {
  FakeWindow w;
  gesture::Scroll s;
  unit::Metric m{1, 1};
  scrolled(w, s, m);
  w.Press({10, 50});
  w.Move({10, 10}, pointer::Mouse, 0, true);
  EXPECT_EQ(scrolled(w, s, m), 0);
  EXPECT_EQ(s.State(), gesture::ScrollIdle);
}

std::vector<pointer::Event> drags(FakeWindow& w, gesture::Drag& d, gesture::Axis axis, const unit::Metric& m) {
  std::vector<pointer::Event> out;
  frame(w, d, [&](io::input::Source src) {
    while (auto e = d.Update(m, src, axis)) out.push_back(*e);
  });
  return out;
}

TEST(Drag, LocksToItsAxisAndGrabsBeyondTheSlop) {
  unit::Metric m{2, 2};
  FakeWindow w;
  gesture::Drag d;
  drags(w, d, gesture::Horizontal, m);
  w.Press({10, 10});
  w.Move({16, 13}, pointer::Mouse, 0, true);  // 6 px along X: not beyond the slop
  auto got = drags(w, d, gesture::Horizontal, m);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1].Kind, pointer::Drag);
  EXPECT_EQ(got[1].Position.Y, 10);
  EXPECT_EQ(got[1].Priority, pointer::Shared);
  w.Move({17, 30}, pointer::Mouse, 0, true);  // 7 px: grabbed
  drags(w, d, gesture::Horizontal, m);
  w.Move({20, 30}, pointer::Mouse, 0, true);
  got = drags(w, d, gesture::Horizontal, m);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].Priority, pointer::Grabbed);
  EXPECT_EQ(got[0].Position.Y, 10);
  w.Release({20, 30});
  got = drags(w, d, gesture::Horizontal, m);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].Kind, pointer::Release);
  EXPECT_FALSE(d.Dragging());

  // A secondary-button press starts nothing.
  w.Pointer(press(1s, {10, 10}, pointer::ButtonSecondary));
  EXPECT_TRUE(drags(w, d, gesture::Horizontal, m).empty());
}

}  // namespace
