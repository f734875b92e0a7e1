#include "desktop/kit/popup.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <limits>
#include <random>

#include "desktop/fills_testing.h"
#include "desktop/kit/theme.h"
#include "tests/framedriver/framedriver.h"
#include "toolkit/op/clip/clip.h"
#include "toolkit/op/paint/paint.h"
#include "toolkit/widget/material/label.h"

namespace korvel::desktop {
namespace {

using testing::fill;
using testing::scale;
using testing::fillsOf;
using vetra::framedriver::Driver;
using vetra::image::Point;

std::string rect(int x0, int y0, int x1, int y1) {
  return vetra::f32::FRect(vetra::image::Rect(x0, y0, x1, y1)).String();
}

TEST(MoreButton, DarkWhileHoveredPressedOrOpen) {
  Driver d({300, 200});
  Clickable btn;
  bool open = false;
  int clicks = 0;
  layout::Dimensions dims;
  auto frame = [&](layout::Context gtx) {
    while (btn.Clicked(gtx)) clicks++;
    return dims = layoutMoreButton(btn, open, gtx);
  };
  auto body = [&] {
    auto f = fillsOf(d.Dump(), "#3a3f46ff");
    auto g = fillsOf(d.Dump(), "#2c3136ff");
    EXPECT_EQ(f.size() + g.size(), 1u);
    return f.empty() ? "dark" : "light";
  };
  d.Frame(frame);
  EXPECT_EQ(dims.Size, (Point{56, 28}));
  EXPECT_STREQ(body(), "light");
  // The dots: 3 px circles 3 px apart, centred.
  auto dots = fillsOf(d.Dump(), "#ffffffff");
  ASSERT_EQ(dots.size(), 3u);
  EXPECT_EQ(dots[0].shape, "ellipse");
  EXPECT_EQ(dots[0].r.String(), rect(20, 12, 23, 15));
  EXPECT_EQ(dots[1].r.String(), rect(26, 12, 29, 15));
  EXPECT_EQ(dots[2].r.String(), rect(32, 12, 35, 15));

  d.Move({10, 10});
  d.Frame(frame);
  EXPECT_STREQ(body(), "dark");
  d.Press({10, 10});
  d.Move({200, 150}, true);
  d.Frame(frame);
  EXPECT_STREQ(body(), "dark");  // pressed, the pointer dragged away
  d.Release({200, 150});
  d.Frame(frame);
  EXPECT_STREQ(body(), "light");
  open = true;
  d.Frame(frame);
  EXPECT_STREQ(body(), "dark");  // its menu open, the pointer elsewhere
  d.Click({10, 10});
  d.Frame(frame);
  EXPECT_EQ(clicks, 1);
}

TEST(MoreDots, SizesAcrossDensities) {
  struct Case {
    float px;
    int d, g;
  };
  for (Case c : {Case{1, 3, 3}, {2, 6, 6}, {0.5f, 2, 2}}) {
    Driver d({300, 200}, scale(c.px));
    d.Constraints = layout::Exact({100, 50});
    EXPECT_EQ(d.Frame([](layout::Context gtx) { return layoutMoreDots(gtx); }).Size, (Point{100, 50}));
    auto dots = fillsOf(d.Dump(), "#ffffffff");
    ASSERT_EQ(dots.size(), 3u) << c.px;
    const int x = (100 - 3 * c.d - 2 * c.g) / 2, y = (50 - c.d) / 2;
    EXPECT_EQ(dots[0].r.String(), rect(x, y, x + c.d, y + c.d)) << c.px;
    EXPECT_EQ(dots[2].r.Min.X, float(x + 2 * (c.d + c.g))) << c.px;
  }
}

TEST(MenuItem, HoverSpansTheCard) {
  const Theme& th = testing::programTheme();
  for (float px : {1.0f, 2.0f}) {
    Driver d({400, 300}, scale(px));
    d.Constraints = {{0, 0}, {int(200 * px), 300}};
    Clickable item;
    layout::Dimensions dims;
    auto frame = [&](layout::Context gtx) { return dims = layoutMenuItem(th, item, "重命名", gtx); };
    d.Frame(frame);
    EXPECT_EQ(dims.Size.X, int(200 * px));
    EXPECT_TRUE(fillsOf(d.Dump(), "#f8f8f8ff").empty());
    ASSERT_FALSE(fillsOf(d.Dump(), "#333333ff").empty());
    EXPECT_EQ(d.Dump("semantic class"), std::vector<std::string>{"semantic class Button"});
    // The key focus is a ring 2 dp wide in the brand blue just inside the entry, not the hover
    // fill (#F8F8F8 on white hardly shows): a Tab stop is seen, and told apart from the pointer.
    d.Execute(vetra::io::key::FocusCmd{&item});
    d.Frame(frame);
    EXPECT_TRUE(fillsOf(d.Dump(), "#f8f8f8ff").empty());
    auto ring = fillsOf(d.Dump(), "#0071ffff");
    ASSERT_EQ(ring.size(), 4u);
    float minX = 1e9, minY = 1e9, maxX = 0, maxY = 0, thin = 1e9;
    for (const fill& f : ring) {
      minX = std::min(minX, f.r.Min.X), minY = std::min(minY, f.r.Min.Y);
      maxX = std::max(maxX, f.r.Max.X), maxY = std::max(maxY, f.r.Max.Y);
      thin = std::min({thin, f.r.Max.X - f.r.Min.X, f.r.Max.Y - f.r.Min.Y});
    }
    EXPECT_EQ(rect(minX, minY, maxX, maxY), rect(0, 0, dims.Size.X, dims.Size.Y));
    EXPECT_EQ(thin, 2 * px);
    // Hovered and focused: both marks.
    d.Move({190 * px, 5 * px});
    d.Frame(frame);
    EXPECT_EQ(fillsOf(d.Dump(), "#f8f8f8ff").size(), 1u);
    EXPECT_EQ(fillsOf(d.Dump(), "#0071ffff").size(), 4u);
    d.Move({190 * px, 290 * px});
    d.Frame(frame);
    d.Execute(vetra::io::key::FocusCmd{});
    d.Move({190 * px, 5 * px});
    d.Frame(frame);
    auto lit = fillsOf(d.Dump(), "#f8f8f8ff");
    ASSERT_EQ(lit.size(), 1u);
    EXPECT_EQ(lit[0].r.String(), rect(0, 0, dims.Size.X, dims.Size.Y));
    // The label's ink: 16 dp in from the left, 9 dp below the top.
    float lo = 1e9, top = 1e9;
    for (const fill& f : fillsOf(d.Dump(), "#333333ff")) lo = std::min(lo, f.r.Min.X), top = std::min(top, f.r.Min.Y);
    EXPECT_GE(lo, 16 * px);
    EXPECT_EQ(top, 9 * px);
  }
}

TEST(PopCard, ShadowBandBelowTheCard) {
  Driver d({400, 300});
  const layout::Dimensions dims = d.Frame([](layout::Context gtx) {
    return layoutPopCard([](layout::Context) { return layout::Dimensions{.Size = {120, 80}}; }, gtx);
  });
  EXPECT_EQ(dims.Size, (Point{120, 80}));
  auto shadow = fillsOf(d.Dump(), "#00000018");
  ASSERT_EQ(shadow.size(), 1u);
  EXPECT_EQ(shadow[0].r.String(), rect(0, 2, 120, 82));
  // The card lies over it: its border, then its white inside, both drawn after the shadow.
  const auto all = testing::fills(d.Dump());
  ASSERT_GE(all.size(), 3u);
  EXPECT_EQ(all[0].color, "#00000018");
  EXPECT_EQ(all[1].r.String(), rect(0, 0, 120, 80));
}

TEST(FormModal, WidthBodyAndActions) {
  const Theme& th = testing::programTheme();
  struct Case {
    float px;
    int windowDp, widthDp;
  };
  for (Case c : {Case{1, 1000, 440}, {1, 400, 352}, {1, 48, 440}, {1, 30, 440}, {2, 400, 352}, {0.5f, 1000, 440}}) {
    Driver d({2000, 1000}, scale(c.px));
    d.Constraints = {{0, 0}, {int(float(c.windowDp) * c.px), 1000}};
    Clickable cancel, ok;
    layout::Dimensions body;
    const layout::Dimensions dims = d.Frame([&](layout::Context gtx) {
      return layoutFormModal(
          th, "修改团队名称",
          [&](layout::Context gtx) { return body = layoutModalActions(th, cancel, ok, "保存", gtx); }, gtx);
    });
    SCOPED_TRACE(::testing::Message() << c.px << " px/dp in " << c.windowDp << " dp");
    const int w = int(float(c.widthDp) * c.px), side = int(22 * c.px), gap = int(8 * c.px);
    EXPECT_EQ(dims.Size.X, w);
    EXPECT_EQ(body.Size.X, w - 2 * side);
    EXPECT_EQ(body.Size.Y, int(40 * c.px));
    // Two pills of equal halves, 8 dp apart: the cancel pill's border and the primary pill.
    auto cancelPill = fillsOf(d.Dump(), "#d5dbe3ff"), okPill = fillsOf(d.Dump(), "#0071ffff");
    ASSERT_EQ(cancelPill.size(), 1u);
    ASSERT_EQ(okPill.size(), 1u);
    const int half = (w - 2 * side - gap) / 2;
    EXPECT_EQ(cancelPill[0].r.Min.X, side);
    EXPECT_EQ(cancelPill[0].r.Max.X - cancelPill[0].r.Min.X, half);
    EXPECT_EQ(okPill[0].r.Min.X, side + half + gap);
    EXPECT_EQ(okPill[0].r.Max.X - okPill[0].r.Min.X, half);
    // The body 16 dp under the title's 48 dp and its rule.
    EXPECT_EQ(okPill[0].r.Min.Y, int(48 * c.px) + std::max(int(1 * c.px), 1) + int(16 * c.px));
    EXPECT_EQ(dims.Size.Y, okPill[0].r.Max.Y + int(20 * c.px));
  }
}

// A question about a name of any length keeps its card within the window less its margins and
// its buttons inside the card at every window height; the buttons take presses there.
TEST(ActionModal, ButtonsStayInsideTheWindow) {
  const Theme& th = testing::programTheme();
  const std::string name(1 << 20, 'n');
  for (int h : {782, 400, 200}) {
    SCOPED_TRACE(h);
    Driver d({1200, h});
    Clickable cancel, ok;
    int clicks = 0;
    auto frame = [&] {
      return d.Frame([&](layout::Context gtx) {
        while (ok.Clicked(gtx)) clicks++;
        return layoutActionModal(
            th, "解散团队",
            [&](layout::Context gtx) {
              return layoutModalMessage(th, {"确定解散「", name, "」？成员将无法再访问。"}, palette::kSecondaryText,
                                        unit::Sp(14), gtx);
            },
            cancel, ok, "解散", gtx);
      });
    };
    const layout::Dimensions card = frame();
    EXPECT_LE(card.Size.Y, h - 48);
    const auto okPill = fillsOf(d.Dump(), "#0071ffff");
    ASSERT_EQ(okPill.size(), 1u);
    EXPECT_EQ(card.Size.Y, int(okPill[0].r.Max.Y) + 20);
    d.Click({(okPill[0].r.Min.X + okPill[0].r.Max.X) / 2, (okPill[0].r.Min.Y + okPill[0].r.Max.Y) / 2});
    frame();
    EXPECT_EQ(clicks, 1);
  }
}

// The message, read only as far as its start can show, draws what the whole message draws at
// the same line limit: the lines below its first line that fit the room; the message then fits
// the room. Over seeded random names (short and long, with blanks, wide runes and line breaks)
// and rooms.
TEST(ModalMessage, DrawsWhatTheWholeMessageDraws) {
  const Theme& th = testing::programTheme();
  std::mt19937 rng(79);
  const char* const runes[] = {"n", "W", "中", "é", " ", "\n"};
  const size_t lengths[] = {0, 3, 40, 700, 5000, 300000};
  for (int i = 0; i < 24; i++) {
    std::string name;
    const size_t n = lengths[rng() % std::size(lengths)];
    const bool breaks = rng() % 3 == 0;
    for (size_t k = 0; k < n; k++) {
      const char* r = runes[rng() % std::size(runes)];
      name += !breaks && r[0] == '\n' ? "n" : r;
    }
    const Point room{int(60 + rng() % 400), int(rng() % 300)};
    SCOPED_TRACE(::testing::Message() << "case " << i << ": " << n << " runes in " << room.X << "x" << room.Y);
    Driver d({1000, 1000});
    d.Constraints = {{0, 0}, room};
    const NRGBA grey = palette::kSecondaryText;
    const layout::Dimensions got = d.Frame([&](layout::Context gtx) {
      return layoutModalMessage(th, {"确定删除「", name, "」？"}, grey, unit::Sp(14), gtx);
    });
    const std::vector<std::string> cut = d.Dump();
    // The whole message, measured without a height limit.
    const std::string whole = "确定删除「" + name + "」？";
    auto label = [&](int lines) {
      vetra::widget::material::LabelStyle l = vetra::widget::material::Label(th, unit::Sp(14), whole);
      l.Color = grey;
      l.Truncator = "…";
      l.MaxLines = lines;
      return l;
    };
    auto height = [&](int lines) {
      Driver m({1000, 1 << 20});
      m.Constraints = {{0, 0}, {room.X, 1 << 20}};
      return m.Frame([&](layout::Context gtx) { return label(lines).Layout(gtx); }).Size.Y;
    };
    const int first = height(1), step = 17;  // 1.2 × 14 px, rounded
    const int lines = room.Y > first ? std::min(6, (room.Y - first) / step + 1) : 1;  // six at most
    if (room.Y >= first) {
      EXPECT_LE(height(lines), room.Y);
    }
    const layout::Dimensions want = d.Frame([&](layout::Context gtx) { return label(lines).Layout(gtx); });
    EXPECT_EQ(got.Size, want.Size);
    EXPECT_EQ(cut, d.Dump());
  }
}

TEST(FormatDay, LocalDates) {
  const char* saved = std::getenv("TZ");
  const std::string before = saved ? saved : "";
  struct Case {
    const char* tz;
    int64_t t;
    const char* want;
  };
  const Case cases[] = {
      {"UTC", 0, ""},
      {"UTC", -1, ""},
      {"UTC", std::numeric_limits<int64_t>::min(), ""},
      {"UTC", 86400, "1970-01-02"},
      {"Asia/Shanghai", 1709913600, "2024-03-09"},
      {"UTC", 1709913600, "2024-03-08"},
      {"America/Los_Angeles", 1709913600, "2024-03-08"},
      {"UTC", std::numeric_limits<int64_t>::max(), ""},
  };
  for (const Case& c : cases) {
    setenv("TZ", c.tz, 1);
    tzset();
    EXPECT_EQ(formatDay(c.t), c.want) << c.tz << " " << c.t;
  }
  if (saved) {
    setenv("TZ", before.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

}  // namespace
}  // namespace korvel::desktop
