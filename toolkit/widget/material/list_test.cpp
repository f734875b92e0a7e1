#include "toolkit/widget/material/list.h"

#include <cmath>

#include <gtest/gtest.h>

#include "tests/framedriver/framedriver.h"

namespace vetra::widget::material {
namespace {

using framedriver::Driver;

// A vertical list of n rows 20 px high that fill the width they are offered.
struct Rows {
  std::unique_ptr<Theme> th = NewTheme();
  widget::List state;
  int n = 100;
  BarMode mode = BarOccupies;
  int rowWidth = 0;
  unit::Dp gap{};
  Rows() { state.Axis = layout::Vertical; }
  layout::Dimensions operator()(layout::Context gtx) {
    ListStyle s = List(*th, &state);
    s.BarMode = mode;
    s.EndGap = gap;
    return s.Layout(gtx, n, [&](layout::Context gtx, int) {
      rowWidth = gtx.Constraints.Max.X;
      return layout::Dimensions{{gtx.Constraints.Max.X, 20}};
    });
  }
};

TEST(ListStyle, BarOccupiesItsWidth) {
  Driver d({300, 200});
  Rows r;
  EXPECT_EQ(d.Frame(r).Size, image::Pt(300, 200));
  EXPECT_EQ(r.rowWidth, 290);
  // The bar sits at the right edge, its thumb a tenth of the inner track.
  EXPECT_EQ(d.Dump("transform push [[1 0 290]"), (std::vector<std::string>{"transform push [[1 0 290] [0 1 0]]"}));
  EXPECT_EQ(d.Dump("clip path"), (std::vector<std::string>{"clip path (0,0)-(6,38) outline"}));

  r.mode = BarOverlays;
  EXPECT_EQ(d.Frame(r).Size, image::Pt(300, 200));
  EXPECT_EQ(r.rowWidth, 300);
}

// A horizontal list: the bar takes its width off the height and sits at the bottom edge.
TEST(ListStyle, HorizontalBarAtTheBottom) {
  Driver d({200, 300});
  auto th = NewTheme();
  widget::List state;
  state.Axis = layout::Horizontal;
  int columnHeight = 0;
  auto frame = [&](layout::Context gtx) {
    return List(*th, &state).Layout(gtx, 100, [&](layout::Context gtx, int) {
      columnHeight = gtx.Constraints.Max.Y;
      return layout::Dimensions{{20, gtx.Constraints.Max.Y}};
    });
  };
  EXPECT_EQ(d.Frame(frame).Size, image::Pt(200, 300));
  EXPECT_EQ(columnHeight, 290);
  EXPECT_EQ(d.Dump("transform push [[1 0 0] [0 1 290]]").size(), 1u);
  EXPECT_EQ(d.Dump("clip rect (0,0)-(200,10)").size(), 2u);  // the drag and the track areas
  EXPECT_EQ(d.Dump("clip path"), (std::vector<std::string>{"clip path (0,0)-(38,6) outline"}));
}

TEST(ListStyle, TrackClickScrollsTheList) {
  Driver d({300, 200});
  Rows r;
  d.Frame(r);
  // The viewport is [0, 0.1] of 100 rows: a click at 80 % centres on it, 0.75 of the content.
  d.Click({295, 160});
  d.Frame(r);
  EXPECT_FLOAT_EQ(r.state.ScrollDistance(), 0.75f);
  EXPECT_EQ(r.state.Position.First, 75);
  d.Frame(r);
  EXPECT_EQ(r.state.Position.First, 75);
}

// A bar over the content kept clear of the list's edge: drawn and clicked that far inside.
TEST(ListStyle, EndGapKeepsAnOverlayBarInside) {
  Driver d({300, 200});
  Rows r;
  r.mode = BarOverlays;
  r.gap = unit::Dp(8);
  d.Frame(r);
  EXPECT_EQ(r.rowWidth, 300);
  EXPECT_EQ(d.Dump("transform push [[1 0 282]"), (std::vector<std::string>{"transform push [[1 0 282] [0 1 0]]"}));
  d.Click({299, 160});  // in the gap: not the bar's
  d.Frame(r);
  EXPECT_EQ(r.state.Position.First, 0);
  d.Click({287, 160});
  d.Frame(r);
  EXPECT_EQ(r.state.Position.First, 75);
}

TEST(ListStyle, ContentThatFitsHasNoBar) {
  Driver d({300, 200});
  Rows r;
  r.n = 3;
  EXPECT_EQ(d.Frame(r).Size, image::Pt(300, 60));
  EXPECT_TRUE(d.Dump("pass").empty());
  r.n = 0;
  d.Frame(r);
  EXPECT_TRUE(d.Dump("pass").empty());
}

TEST(ListStyle, FromListPosition) {
  // Elements estimated at 20 px, ten visible from the start.
  auto [s0, e0] = detail::fromListPosition({.First = 0, .Count = 10, .Length = 2000}, 100, 200);
  EXPECT_FLOAT_EQ(s0, 0);
  EXPECT_FLOAT_EQ(e0, 0.1f);
  // The estimate says 0.5 .. 0.6, the visible share 0.2: the extra 0.1 is spread half before and
  // half after, as much content lies on either side.
  auto [s1, e1] = detail::fromListPosition({.First = 50, .Count = 10, .Length = 2000}, 100, 400);
  EXPECT_FLOAT_EQ(s1, 0.5f - 0.5f / 0.9f * 0.1f);
  EXPECT_FLOAT_EQ(e1, 0.6f + 0.4f / 0.9f * 0.1f);
  // Offsets count in pixels; values past the ends are clamped before the correction.
  auto [s2, e2] = detail::fromListPosition({.First = 95, .Offset = 10, .OffsetLast = 200, .Count = 5, .Length = 2000},
                                           100, 200);
  EXPECT_FLOAT_EQ(s2, 0.955f - 0.955f / (1 - 0.045f) * (0.1f - 0.045f));
  EXPECT_FLOAT_EQ(e2, 1);
  // No elements: not numbers, so no bar.
  auto [s3, e3] = detail::fromListPosition({}, 0, 200);
  EXPECT_TRUE(std::isnan(s3) && std::isnan(e3));
  EXPECT_FALSE(detail::rangeIsScrollable(s3, e3));
}

}  // namespace
}  // namespace vetra::widget::material
