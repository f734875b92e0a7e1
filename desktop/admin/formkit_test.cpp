#include "desktop/admin/formkit.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "desktop/kit/fills_testing.h"
#include "desktop/kit/theme.h"
#include "tests/framedriver/framedriver.h"
#include "toolkit/io/key/event.h"
#include "toolkit/op/clip/clip.h"
#include "toolkit/op/paint/paint.h"

namespace korvel::desktop {
namespace {

using testing::fill;
using testing::scale;
using testing::fillsOf;
using vetra::framedriver::Driver;
using vetra::image::Point;

// Fills its minimum width (or want, when set) 10 px high in #010203.
layout::Dimensions probe(layout::Context gtx, int want = 0) {
  const int w = want ? want : gtx.Constraints.Min.X;
  vetra::op::paint::FillShape(*gtx.Ops, {1, 2, 3, 0xff}, vetra::op::clip::Rect(vetra::image::Rect(0, 0, w, 10)).Op());
  return {.Size = {w, 10}};
}

fill probeFill(Driver& d) {
  auto f = fillsOf(d.Dump(), "#010203ff");
  EXPECT_EQ(f.size(), 1u);
  return f.empty() ? fill{} : f[0];
}

// The horizontal extent of a colour's fills.
std::pair<float, float> span(Driver& d, const char* color) {
  float lo = 1e9, hi = -1e9;
  for (const fill& f : fillsOf(d.Dump(), color)) lo = std::min(lo, f.r.Min.X), hi = std::max(hi, f.r.Max.X);
  return {lo, hi};
}

TEST(MemberBody, FixedWidthAtTheLeftInset) {
  struct Case {
    float px;
    int avail, x, width;
  };
  for (Case c : {Case{1, 600, 40, 420},
                 {1, 400, 40, 336},
                 {1, 50, 40, 1},
                 {1, 0, 40, 1},
                 {2, 1200, 80, 840},
                 {2, 600, 80, 472}}) {
    Driver d({2000, 500}, scale(c.px));
    d.Constraints = {{0, 0}, {c.avail, 500}};
    d.Frame([](layout::Context gtx) { return layoutMemberBody([](layout::Context gtx) { return probe(gtx); }, gtx); });
    const fill f = probeFill(d);
    // With no room for the insets the toolkit's inset gives them up.
    if (c.width > 1) {
      EXPECT_EQ(f.r.Min, (vetra::f32::Point{float(c.x), 20 * c.px})) << c.px << " " << c.avail;
    }
    EXPECT_EQ(f.r.Max.X - f.r.Min.X, c.width) << c.px << " " << c.avail;
  }
}

TEST(MemberLine, ValuesLineUpWithOrWithoutLabel) {
  const Theme& th = testing::programTheme();
  for (float px : {1.0f, 2.0f, 0.5f}) {
    for (std::string label : {"", "昵称", "一个比标签列宽得多的很长很长的标签文字"}) {
      Driver d({2000, 500}, scale(px));
      d.Constraints = {{0, 0}, {int(420 * px), 500}};
      d.Frame([&](layout::Context gtx) {
        return layoutMemberLine(
            th, label, [](layout::Context gtx) { return probe(gtx, 20); }, gtx);
      });
      EXPECT_EQ(probeFill(d).r.Min.X, float(int(96 * px + 0.5f) + int(8 * px + 0.5f))) << px << " " << label;
      // A label stays in its column.
      if (!label.empty()) {
        EXPECT_LE(span(d, "#222222ff").second, 96 * px) << px << " " << label;
      }
    }
  }
}

TEST(MemberTab, SelectedHoveredAndBar) {
  const Theme& th = testing::programTheme();
  for (float px : {1.0f, 2.0f, 0.1f}) {
    // Text at its own size: only the bar follows the tiny density.
    Driver d({800, 300}, {.PxPerDp = px, .PxPerSp = std::max(px, 1.0f)});
    Clickable tab;
    bool selected = false;
    layout::Dimensions dims;
    auto frame = [&](layout::Context gtx) { return dims = layoutMemberTab(th, tab, "基本信息", selected, gtx); };
    auto bar = [&] {
      std::vector<fill> out;
      for (fill& f : fillsOf(d.Dump(), "#0071ffff")) {
        if (f.shape == "rect") out.push_back(f);
      }
      return out;
    };
    SCOPED_TRACE(px);
    d.Frame(frame);
    EXPECT_FALSE(fillsOf(d.Dump(), "#4f4f4fff").empty());
    EXPECT_TRUE(fillsOf(d.Dump(), "#0071ffff").empty());
    // Focus leaves it grey; hovering colours only the label.
    d.Execute(vetra::io::key::FocusCmd{&tab});
    d.Frame(frame);
    EXPECT_TRUE(fillsOf(d.Dump(), "#0071ffff").empty());
    d.Move({1, 1});
    d.Frame(frame);
    EXPECT_TRUE(fillsOf(d.Dump(), "#4f4f4fff").empty());
    EXPECT_FALSE(fillsOf(d.Dump(), "#0071ffff").empty());
    EXPECT_TRUE(bar().empty());
    // Selected: the accent label and the bar across the inset width, 3 dp (at least 1 px).
    selected = true;
    d.Move({700, 200});
    d.Frame(frame);
    EXPECT_TRUE(fillsOf(d.Dump(), "#4f4f4fff").empty());
    auto b = bar();
    ASSERT_EQ(b.size(), 1u);
    const int h = std::max(int(3 * px + 0.5f), 1);
    EXPECT_EQ(b[0].r.String(),
              vetra::f32::FRect(vetra::image::Rect(0, dims.Size.Y - h, dims.Size.X, dims.Size.Y)).String());
  }
}

TEST(LinkButton, FocusAndHoverColour) {
  const Theme& th = testing::programTheme();
  Driver d({800, 300});
  Clickable link;
  int clicks = 0;
  auto frame = [&](layout::Context gtx) {
    while (link.Clicked(gtx)) clicks++;
    return layoutLinkButton(th, link, "修改密码", gtx);
  };
  d.Frame(frame);
  EXPECT_FALSE(fillsOf(d.Dump(), "#0071ffff").empty());
  EXPECT_GE(span(d, "#0071ffff").first, 12);
  d.Move({20, 20});
  d.Frame(frame);
  EXPECT_FALSE(fillsOf(d.Dump(), "#0066e6ff").empty());  // hovered
  d.Click({20, 20});
  d.Frame(frame);
  EXPECT_EQ(clicks, 1);
  d.Move({700, 200});
  d.Frame(frame);
  d.Execute(vetra::io::key::FocusCmd{});
  d.Frame(frame);
  EXPECT_TRUE(fillsOf(d.Dump(), "#0066e6ff").empty());
  d.Execute(vetra::io::key::FocusCmd{&link});
  d.Frame(frame);
  EXPECT_FALSE(fillsOf(d.Dump(), "#0066e6ff").empty());  // focused, the pointer elsewhere
  d.Enabled = false;
  d.Frame(frame);
  EXPECT_TRUE(fillsOf(d.Dump(), "#0066e6ff").empty());
  EXPECT_EQ(clicks, 1);
}

TEST(MemberField, MarkKeepsItsPlaceWhenSqueezed) {
  const Theme& th = testing::programTheme();
  for (float px : {1.0f, 2.0f}) {
    float markWidth = 0;
    for (int avail : {400, 100}) {
      Driver d({2000, 500}, scale(px));
      d.Constraints = {{0, 0}, {int(float(avail) * px), 500}};
      d.Frame([&](layout::Context gtx) {
        return layoutMemberField(
            th, [](layout::Context gtx) { return probe(gtx, std::max(gtx.Constraints.Min.X, 1)); }, gtx);
      });
      SCOPED_TRACE(::testing::Message() << px << " in " << avail);
      const fill field = probeFill(d);
      const auto [lo, hi] = span(d, "#d32f2fff");
      EXPECT_GE(lo - field.r.Max.X, 4 * px);
      EXPECT_LE(hi, float(avail) * px);
      if (markWidth == 0) markWidth = hi - lo;
      EXPECT_EQ(hi - lo, markWidth);
    }
  }
}

TEST(MemberInput, WidgetsDrawTheRoundFields) {
  const Theme& th = testing::programTheme();
  Driver d({800, 300});
  d.Constraints = {{0, 0}, {300, 300}};
  Editor ed, pass;
  ed.SingleLine = pass.SingleLine = true;
  Clickable reveal;
  bool visible = false;
  int tag = 0, passTag = 0;
  layout::Widget in = layoutMemberInput(th, ed, &tag, "昵称");
  layout::Widget pw = layoutMemberPasswordInput(th, pass, &passTag, reveal, visible, "密码");
  auto frame = [&](layout::Context gtx) {
    return layout::Flex{.Axis = layout::Vertical}.Layout(gtx, layout::Rigid(in), layout::Rigid(pw));
  };
  EXPECT_EQ(d.Frame(frame).Size.Y, 80);
  d.Click({100, 20});
  d.Frame(frame);
  EXPECT_TRUE(d.Focused(&ed));
  d.Click({100, 60});
  d.Frame(frame);
  EXPECT_TRUE(d.Focused(&pass));
  d.Click({285, 60});  // the eye at the pill's right end
  d.Frame(frame);
  EXPECT_TRUE(visible);
}

}  // namespace
}  // namespace korvel::desktop
