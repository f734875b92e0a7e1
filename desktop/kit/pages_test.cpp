#include "desktop/kit/pages.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "desktop/kit/theme.h"
#include "tests/framedriver/framedriver.h"

namespace korvel::desktop {
namespace {

using namespace std::chrono_literals;
using vetra::framedriver::Driver;
using vetra::image::Point;

unit::Metric scale(float px) { return {.PxPerDp = px, .PxPerSp = px}; }

// A widget that fills what it is offered with a clickable, to find where it was placed.
struct probe {
  Clickable hit;
  int clicks = 0;
  layout::Constraints seen{};
  Point size{};  // 0: the minimum offered
  layout::Dimensions operator()(layout::Context gtx) {
    if (hit.Clicked(gtx)) clicks++;
    seen = gtx.Constraints;
    Point s = size == Point{} ? gtx.Constraints.Min : size;
    gtx.Constraints = layout::Exact(s);
    return hit.Layout(gtx, [&](layout::Context) { return layout::Dimensions{.Size = s}; });
  }
};

// Clicks at p and reports whether the probe saw the click in the next frame.
template <typename F>
bool clickHits(Driver& d, F&& frame, probe& p, vetra::f32::Point at) {
  const int before = p.clicks;
  d.Advance(1s);  // keep clicks apart, so none counts as a double click
  d.Click(at);
  d.Frame(frame);
  return p.clicks > before;
}

TEST(SheetViewport, FractionsOfTheContent) {
  struct Case {
    layout::Position pos;
    int n, visible;
    float start, end;
  };
  const Case cases[] = {
      // Nothing known: the thumb would cover the whole track.
      {{.Count = 0, .Length = 0}, 0, 100, 0, 1},
      {{.Count = 3, .Length = 0}, 3, 100, 0, 1},
      // The element estimate agrees with the pixels.
      {{.First = 0, .Count = 8, .Length = 256}, 32, 64, 0, 0.25f},
      {{.First = 24, .Count = 8, .Length = 256}, 32, 64, 0.75f, 1},
      // Half a row hidden at each end: the estimate's shortfall is spread over both ends.
      {{.First = 4, .Offset = 4, .OffsetLast = -4, .Count = 8, .Length = 256}, 32, 64, 0.135f, 0.385f},
      // Empty space before the first row and after the last: clamped to the content.
      {{.First = 0, .Offset = -10, .OffsetLast = 20, .Count = 4, .Length = 100}, 4, 120, 0, 1},
  };
  for (const Case& c : cases) {
    auto [start, end] = sheetViewport(c.pos, c.n, c.visible);
    EXPECT_NEAR(start, c.start, 1e-6) << c.pos.First << " of " << c.n;
    EXPECT_NEAR(end, c.end, 1e-6) << c.pos.First << " of " << c.n;
  }
}

TEST(ToolbarButton, AsWideAsItsInkWhateverTheSpace) {
  auto th = detail::newTheme({}, {});
  for (float px : {1.0f, 2.0f}) {
    for (int offered : {1000, 40}) {
      Driver d({2000, 400}, scale(px));
      d.Constraints = {{0, 0}, {int(float(offered) * px), 400}};
      layout::Dimensions ink = d.Frame([&](layout::Context gtx) {
        return layoutInkText(th.get(), font::Normal, palette::kWhite, "添加主机", unit::Sp(14), gtx);
      });
      Clickable btn;
      int clicks = 0;
      auto frame = [&](layout::Context gtx) {
        if (btn.Clicked(gtx)) clicks++;
        return layoutToolbarButton(*th, btn, "添加主机", gtx);
      };
      layout::Dimensions dims = d.Frame(frame);
      EXPECT_EQ(dims.Size, (Point{ink.Size.X + int(24 * px), int(32 * px)})) << px << " " << offered;
      EXPECT_EQ(d.Dump("color"), (std::vector<std::string>{"color #0071ffff", "color #ffffffff"}));
      EXPECT_EQ(d.Dump("semantic class").size(), 1u);
      // Hovered it takes the darker fill; a click reaches its Clickable.
      d.Move({5 * px, 16 * px});
      d.Frame(frame);
      EXPECT_EQ(d.Dump("color")[0], "color #0066e6ff");
      d.Click({5 * px, 16 * px});
      d.Frame(frame);
      EXPECT_EQ(clicks, 1);
    }
  }
}

TEST(ListTools, PillLeftSearchBoxRight) {
  auto th = detail::newTheme({}, {});
  Driver d({800, 100});
  d.Constraints = {{0, 0}, {800, 100}};
  Clickable btn;
  Editor search;
  search.SingleLine = true;
  int tag = 0, clicks = 0;
  layout::Dimensions dims;
  auto frame = [&](layout::Context gtx) {
    if (btn.Clicked(gtx)) clicks++;
    return dims = layoutListTools(*th, btn, "添加主机", search, &tag, "输入主机名，IP", gtx);
  };
  d.Frame(frame);
  EXPECT_EQ(dims.Size, (Point{800, 36}));  // as tall as the search box
  // The pill sits at the left edge.
  d.Click({2, 18});
  d.Frame(frame);
  EXPECT_EQ(clicks, 1);
  // The box's 260 dp outline starts 260 dp before the right edge; the 32 dp pill is centred
  // against the 36 dp box.
  auto dump = d.Dump();
  auto outline = std::find(dump.begin(), dump.end(), "clip path (0,0)-(260,36) outline");
  ASSERT_GE(outline - dump.begin(), 3);
  EXPECT_EQ(*(outline - 3), "transform push [[1 0 540] [0 1 0]]");
  EXPECT_EQ(dump.front(), "transform push [[1 0 0] [0 1 2]]");
  // A press in the box focuses its editor.
  d.Advance(1s);
  d.Click({800 - 100, 18});
  d.Frame(frame);
  EXPECT_TRUE(d.Focused(&search));
  EXPECT_EQ(clicks, 1);
}

TEST(ListPage, HeaderRuleGapAndBodyInsets) {
  for (float px : {1.0f, 2.0f}) {
    Driver d({800, 600}, scale(px));
    d.Constraints = layout::Exact({800, 600});
    probe header, body;
    header.size = {int(100 * px), int(20 * px)};
    auto frame = [&](layout::Context gtx) {
      return layoutListPage([&](layout::Context gtx) { return header(gtx); },
                            [&](layout::Context gtx) { return body(gtx); }, gtx);
    };
    d.Frame(frame);
    // Header inset 12 dp and 24 dp; 1 dp rule; 16 dp gap: the body starts at 12 + 20 + 12 + 1 + 16.
    const int top = int(61 * px);
    EXPECT_EQ(body.seen.Max, (Point{800 - int(24 * px), 600 - top - int(16 * px)})) << px;
    EXPECT_TRUE(clickHits(d, frame, header, {24 * px, 12 * px}));
    EXPECT_FALSE(clickHits(d, frame, header, {24 * px - 1, 12 * px}));
    EXPECT_TRUE(clickHits(d, frame, body, {24 * px, float(top)}));
    EXPECT_FALSE(clickHits(d, frame, body, {24 * px, float(top) - 1}));
    EXPECT_FALSE(clickHits(d, frame, body, {24 * px - 1, float(top)}));
    EXPECT_TRUE(clickHits(d, frame, body, {799, float(600 - int(16 * px) - 1)}));
    EXPECT_FALSE(clickHits(d, frame, body, {799, float(600 - int(16 * px))}));
    // The rule under the header is the page's only colour.
    EXPECT_EQ(d.Dump("color"), std::vector<std::string>{"color #d4d9e1ff"});
  }
  // The server page's header has no gap under its rule.
  Driver d({800, 600});
  probe header;
  header.size = {100, 20};
  EXPECT_EQ(d.Frame([&](layout::Context gtx) { return layoutToolHeaderGap([&](layout::Context gtx) { return header(gtx); }, 0, gtx); }).Size,
            (Point{800, 45}));
}

TEST(GutterList, NarrowerByTheGutterWithTheBarClearOfTheResizeEdge) {
  auto th = detail::newTheme({}, {});
  struct Case {
    float px;
    int width;     // px offered
    int rowWidth;  // px the rows are offered
    float barX;    // px, a point on the bar
  };
  const Case cases[] = {
      {1, 300, 276, 287},  // the bar's 10 dp in the 24 dp gutter, 8 dp inside the right edge
      {2, 600, 552, 574},
      {1, 20, 1, 7},  // narrower than the gutter: 1 px of list
      {1, 6, 1, 8},   // narrower than the bar: the bar at the left edge, past the space
  };
  for (const Case& c : cases) {
    Driver d({1000, int(200 * c.px)}, scale(c.px));
    d.Constraints = {{0, 0}, {c.width, int(200 * c.px)}};
    vetra::widget::List list;
    list.Axis = layout::Vertical;
    int rowMax = -1;
    auto frame = [&](layout::Context gtx) {
      return layoutGutterList(
          *th, list, 40,
          [&](layout::Context gtx, int) {
            rowMax = gtx.Constraints.Max.X;
            return layout::Dimensions{.Size = {gtx.Constraints.Max.X, int(20 * c.px)}};
          },
          gtx);
    };
    EXPECT_EQ(d.Frame(frame).Size, (Point{c.width, int(200 * c.px)})) << c.width;
    EXPECT_EQ(rowMax, c.rowWidth) << c.width;
    EXPECT_FALSE(d.Dump("color").empty()) << c.width;  // the thumb: the rows draw nothing
    // The window's resize border is no part of the bar.
    if (c.width > 100) {
      d.Click({float(c.width) - 4 * c.px, 75 * c.px});
      d.Frame(frame);
      EXPECT_EQ(list.Position.First, 0) << c.width;
      d.Advance(std::chrono::seconds(1));  // not the second click of a double
    }
    // 10 of 40 rows show, the thumb covers 0 to 0.25; a click at 0.375 of the track asks for a
    // scroll of 0.25 of the content, which is 10 rows.
    d.Click({c.barX, 75 * c.px});
    d.Frame(frame);
    d.Frame(frame);
    EXPECT_EQ(list.Position.First, 10) << c.width;
  }
}

TEST(GutterList, ContentThatFitsHasNoBar) {
  auto th = detail::newTheme({}, {});
  Driver d({300, 200});
  vetra::widget::List list;
  list.Axis = layout::Vertical;
  auto frame = [&](layout::Context gtx) {
    return layoutGutterList(
        *th, list, 5, [](layout::Context, int) { return layout::Dimensions{.Size = {10, 20}}; }, gtx);
  };
  EXPECT_EQ(d.Frame(frame).Size, (Point{300, 100}));
  EXPECT_TRUE(d.Dump("color").empty());
  d.Press({295, 10});
  d.Move({295, 90}, true);
  d.Release({295, 90});
  d.Frame(frame);
  d.Frame(frame);
  EXPECT_EQ(list.Position.First, 0);
  // No elements at all: no bar either.
  EXPECT_EQ(d.Frame([&](layout::Context gtx) {
              return layoutGutterList(*th, list, 0, [](layout::Context, int) { return layout::Dimensions{}; }, gtx);
            }).Size,
            (Point{300, 0}));
  EXPECT_TRUE(d.Dump("color").empty());
}

}  // namespace
}  // namespace korvel::desktop
