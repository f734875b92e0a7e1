#include "toolkit/widget/material/clickable.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "tests/framedriver/framedriver.h"
#include "toolkit/io/key/event.h"

namespace vetra::widget::material {
namespace {

using namespace std::chrono_literals;
using framedriver::Driver;

// The ink of one press as a frame draws it on a 100 × 40 button: its alpha (-1 when none is
// drawn), its diameter and whether it asked for another frame.
struct Ink {
  int alpha = -1;
  int size = 0;
  bool redraw = false;
};

Ink inkAt(const widget::Press& p, layout::Time now) {
  Driver d({200, 100});
  d.Constraints = layout::Exact({100, 40});
  d.Advance(now - d.Now());
  d.Frame([&](layout::Context gtx) {
    detail::drawInk(gtx, p);
    return layout::Dimensions{.Size = {100, 40}};
  });
  Ink ink;
  ink.redraw = d.Window().WantsFrame;
  auto colours = d.Dump("color");
  if (colours.empty()) return ink;
  unsigned r, g, b, a;
  EXPECT_EQ(std::sscanf(colours[0].c_str(), "color #%2x%2x%2x%2x", &r, &g, &b, &a), 4);
  EXPECT_EQ(r, 0xccu);
  EXPECT_EQ(g, 0xccu);
  EXPECT_EQ(b, 0xccu);
  ink.alpha = int(a);
  // "clip path (x0,y0)-(x1,y1) outline" for the rounded square, or "clip rect" when it is empty.
  auto clips = d.Dump("clip");
  float x0, y0, x1, y1;
  if (!clips.empty() && std::sscanf(clips[0].c_str(), "clip %*s (%f,%f)-(%f,%f)", &x0, &y0, &x1, &y1) == 4) {
    ink.size = int(x1 - x0);
  }
  return ink;
}

constexpr int kFullSize = int(100 * 2 * 1.4142135f);  // the larger side, 2√2 times

TEST(MaterialClickable, InkOfAHeldPress) {
  const layout::Time start = Driver().Now() + 10s;
  const widget::Press held{.Position = {50, 20}, .Start = start};
  Ink growing = inkAt(held, start + 200ms);
  EXPECT_GT(growing.alpha, 0);
  EXPECT_LT(growing.alpha, 178);
  EXPECT_GT(growing.size, 0);
  EXPECT_LT(growing.size, kFullSize);
  EXPECT_TRUE(growing.redraw);

  Ink peak = inkAt(held, start + 450ms);
  EXPECT_EQ(peak.alpha, 178);
  Ink full = inkAt(held, start + 500ms);
  EXPECT_EQ(full.alpha, 178);
  EXPECT_EQ(full.size, kFullSize);
  // Held for 2 s: it stays so, and asks for no more frames.
  Ink still = inkAt(held, start + 2s);
  EXPECT_EQ(still.alpha, 178);
  EXPECT_EQ(still.size, kFullSize);
  EXPECT_FALSE(still.redraw);

  // Released at 2 s: it fades out and is gone 0.45 s later.
  widget::Press released = held;
  released.End = start + 2s;
  Ink fading = inkAt(released, released.End + 200ms);
  EXPECT_GT(fading.alpha, 0);
  EXPECT_LT(fading.alpha, 178);
  EXPECT_EQ(fading.size, kFullSize);
  EXPECT_TRUE(fading.redraw);
  EXPECT_GT(inkAt(released, released.End + 440ms).alpha, -1);
  Ink gone = inkAt(released, released.End + 460ms);
  EXPECT_EQ(gone.alpha, -1);
  EXPECT_FALSE(gone.redraw);
}

TEST(MaterialClickable, InkOfACancelledPress) {
  const layout::Time start = Driver().Now() + 10s;
  // Cancelled 0.09 s after the start: haste 0.4 and the circle stops growing at the cancel.
  const widget::Press cancelled{.Position = {10, 10}, .Start = start, .End = start + 90ms, .Cancelled = true};
  const float s = 0.09f / 0.5f;
  const int stopped = int(100 * 2 * 1.4142135f * (s * s * (3 - 2 * s)));
  Ink at = inkAt(cancelled, start + 90ms);
  // fade-in 0.1 + 0.4 and fade-out 0.4 make 0.9, drawn as 0.1: u = 0.2.
  EXPECT_NEAR(at.alpha, int(0.7f * (0.04f * 2.6f) * 255), 1);
  EXPECT_NEAR(at.size, stopped, 1);
  Ink later = inkAt(cancelled, start + 170ms);
  EXPECT_EQ(later.size, at.size);
  EXPECT_GE(later.alpha, 0);
  EXPECT_EQ(inkAt(cancelled, start + 190ms).alpha, -1);
}

// A 60 × 30 button laid out through the material Clickable.
struct Button {
  widget::Clickable btn;
  layout::Dimensions operator()(layout::Context gtx) {
    return Clickable(gtx, btn, [](layout::Context) { return layout::Dimensions{.Size = {60, 30}}; });
  }
};

TEST(MaterialClickable, HoverAndFocusTintTheWholeButton) {
  Driver d({200, 100});
  Button b;
  EXPECT_EQ(d.Frame(b).Size, (image::Point{60, 30}));
  EXPECT_TRUE(d.Dump("color").empty());
  EXPECT_EQ(d.Dump("semantic class"), (std::vector<std::string>{"semantic class Button"}));

  d.Move({20, 10});
  d.Frame(b);
  auto ops = d.Dump();
  auto tint = std::find(ops.begin(), ops.end(), "color #88888844");
  ASSERT_NE(tint, ops.end());
  // The tint fills the button's whole area: the clip just before it covers 60 × 30.
  auto clip = std::find_if(std::make_reverse_iterator(tint), ops.rend(),
                           [](const std::string& l) { return l.starts_with("clip"); });
  ASSERT_NE(clip, ops.rend());
  EXPECT_EQ(*clip, "clip rect (0,0)-(60,30)");
  EXPECT_EQ(*std::next(tint), "paint");

  d.Move({150, 80});
  d.Frame(b);
  EXPECT_TRUE(d.Dump("color #88888844").empty());
  d.Execute(io::key::FocusCmd{&b.btn});
  d.Frame(b);
  EXPECT_EQ(d.Dump("color #88888844").size(), 1u);
}

TEST(MaterialClickable, PressesDrawInkUntilItIsGone) {
  Driver d({200, 100});
  Button b;
  d.Frame(b);
  d.Move({150, 80});
  d.Press({30, 15});
  d.Frame(b);
  d.Advance(300ms);
  d.Release({30, 15});
  d.Frame(b);
  ASSERT_EQ(b.btn.History().size(), 1u);
  EXPECT_EQ(d.Dump("color #cccccc").size(), 1u);
  EXPECT_TRUE(d.Window().WantsFrame);
  d.Advance(500ms);
  d.Frame(b);
  EXPECT_TRUE(d.Dump("color #cccccc").empty());
}

}  // namespace
}  // namespace vetra::widget::material
