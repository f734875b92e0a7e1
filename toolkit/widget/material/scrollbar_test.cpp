#include "toolkit/widget/material/scrollbar.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "tests/framedriver/framedriver.h"

namespace vetra::widget::material {
namespace {

using framedriver::Driver;

struct Bar {
  std::unique_ptr<Theme> th = NewTheme();
  widget::Scrollbar state;
  float start = 0, end = 0.25f;
  layout::Dimensions operator()(layout::Context gtx) {
    return Scrollbar(*th, &state).Layout(gtx, layout::Vertical, start, end);
  }
};

TEST(ScrollbarStyle, Defaults) {
  auto th = NewTheme();
  widget::Scrollbar state;
  ScrollbarStyle s = Scrollbar(*th, &state);
  EXPECT_EQ(s.Scrollbar, &state);
  EXPECT_EQ(s.Width(), unit::Dp(10));
  EXPECT_EQ(s.Track.MajorPadding, unit::Dp(2));
  EXPECT_EQ(s.Track.Color, NRGBA{});
  EXPECT_EQ(s.Indicator.MinLength, unit::Dp(38));
  EXPECT_EQ(s.Indicator.Color, (NRGBA{0, 0, 0, 150}));
  EXPECT_EQ(s.Indicator.HoverColor, (NRGBA{0, 0, 0, 200}));
  EXPECT_EQ(s.Indicator.CornerRadius, unit::Dp(3));
}

TEST(ScrollbarStyle, DrawsTrackAndThumb) {
  Driver d({50, 200});
  Bar b;
  EXPECT_EQ(d.Frame(b).Size, image::Pt(10, 200));
  EXPECT_EQ(d.Dump(), (std::vector<std::string>{
                          // track: drag, then the click handler above it, filled
                          "clip rect (0,0)-(10,200)",
                          "input",
                          "pass",
                          "clip rect (0,0)-(10,200)",
                          "input",
                          "color #00000000",
                          "paint",
                          "pop clip",
                          "pop pass",
                          "pop clip",
                          // thumb inside the padding: a quarter of the 196 px inner track
                          "transform push [[1 0 2] [0 1 2]]",
                          "transform push [[1 0 0] [0 1 0]]",
                          "path",
                          "segments C(3,0)-(4.656854,0)-(6,1.3431457)-(6,3) L(6,3)-(6,46) "
                          "C(6,46)-(6,47.656853)-(4.656854,49)-(3,49) C(3,49)-(1.3431457,49)-(0,47.656853)-(0,46) "
                          "L(0,46)-(0,3) C(0,3)-(0,1.3431457)-(1.3431457,0)-(3,0)",
                          "clip path (0,0)-(6,49) outline",
                          "color #00000096",
                          "paint",
                          "pop clip",
                          "pass",
                          "clip rect (0,0)-(6,49)",
                          "input",
                          "pop clip",
                          "pop pass",
                          "pop transform",
                          "pop transform",
                      }));
}

TEST(ScrollbarStyle, ShortThumbAtTheEndEndsWithTheTrack) {
  Driver d({50, 200});
  Bar b;
  b.start = 0.95f, b.end = 1;
  d.Frame(b);
  // 5 % of 196 px is less than 38 dp: the thumb is 38 long and moved back to end at 196.
  EXPECT_EQ(d.Dump("clip path"), (std::vector<std::string>{"clip path (0,0)-(6,38) outline"}));
  EXPECT_EQ(d.Dump("transform push")[1], "transform push [[1 0 0] [0 1 158]]");
}

TEST(ScrollbarStyle, NoBarForAViewportOfEverything) {
  for (auto [start, end] : {std::pair{0.0f, 1.0f}, std::pair{-0.1f, 1.0f},
                            std::pair{std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::quiet_NaN()}}) {
    Driver d;
    Bar b;
    b.start = start, b.end = end;
    EXPECT_EQ(d.Frame(b), layout::Dimensions{});
    EXPECT_TRUE(d.Dump().empty());
  }
}

TEST(ScrollbarStyle, TrackClickAndHover) {
  Driver d({50, 200});
  Bar b;
  d.Frame(b);
  // 80 % of the whole bar's length.
  d.Click({5, 160});
  d.Frame(b);
  EXPECT_FLOAT_EQ(b.state.ScrollDistance(), 0.675f);

  d.Move({5, 20});
  d.Frame(b);
  EXPECT_TRUE(b.state.IndicatorHovered());
  d.Frame(b);
  EXPECT_EQ(d.Dump("color #000000"), (std::vector<std::string>{"color #00000000", "color #000000c8"}));
}

TEST(ScrollbarStyle, HorizontalBar) {
  Driver d({200, 50}, {.PxPerDp = 2, .PxPerSp = 2});
  Bar b;
  auto bar = [&](layout::Context gtx) { return Scrollbar(*b.th, &b.state).Layout(gtx, layout::Horizontal, 0.25f, 0.75f); };
  EXPECT_EQ(d.Frame(bar).Size, image::Pt(200, 20));
  // 4 px padding each way; the inner track is 192 px, the thumb 96 px from 48, 12 px thick.
  EXPECT_EQ(d.Dump("transform push"),
            (std::vector<std::string>{"transform push [[1 0 4] [0 1 4]]", "transform push [[1 0 48] [0 1 0]]"}));
  EXPECT_EQ(d.Dump("clip path"), (std::vector<std::string>{"clip path (0,0)-(96,12) outline"}));
}

}  // namespace
}  // namespace vetra::widget::material
