#include "desktop/kit/ink.h"

#include <cstdlib>
#include <cstdio>

#include <gtest/gtest.h>

#include "desktop/kit/theme.h"
#include "tests/framedriver/framedriver.h"
#include "toolkit/widget/material/label.h"

namespace korvel::desktop {
namespace {

using vetra::framedriver::Driver;
using vetra::image::Rectangle;
using Theme = vetra::widget::material::Theme;

constexpr NRGBA kInk = palette::kBodyText;

// The top edges of the glyph outlines a frame drew, in window pixels: each "clip path … outline"
// moved by the transforms open around it.
std::vector<int> outlineTops(const std::vector<std::string>& dump) {
  std::vector<int> ys{0}, tops;
  for (const auto& l : dump) {
    int x = 0, y = 0;
    if (std::sscanf(l.c_str(), "transform push [[1 0 %d] [0 1 %d]]", &x, &y) == 2) ys.push_back(ys.back() + y);
    if (l == "pop transform") ys.pop_back();
    if (l.ends_with(" outline") && std::sscanf(l.c_str(), "clip path (%d,%d)", &x, &y) == 2) {
      tops.push_back(ys.back() + y);
    }
  }
  return tops;
}

class InkTest : public ::testing::Test {
 protected:
  std::unique_ptr<Theme> th = detail::newTheme({}, {});
  Driver d{{400, 100}};
  layout::Dimensions ink(const std::string& text, int maxWidth = 400) {
    d.Constraints = {{0, 0}, {maxWidth, 100}};
    return d.Frame([&](layout::Context gtx) {
      return layoutInkText(th.get(), font::Normal, kInk, text, unit::Sp(16), gtx);
    });
  }
};

TEST_F(InkTest, TextStartsAtItsInk) {
  layout::Dimensions h = ink("H");
  EXPECT_EQ(outlineTops(d.Dump()), std::vector<int>{0});
  layout::Dimensions hg = ink("Hg");
  EXPECT_EQ(outlineTops(d.Dump()), std::vector<int>{0});
  EXPECT_EQ(h.Baseline, 0);
  EXPECT_EQ(hg.Baseline, 0);
  EXPECT_GT(hg.Size.Y, h.Size.Y);  // the descender
  EXPECT_GT(hg.Size.X, h.Size.X);
}

TEST_F(InkTest, TextWithoutInk) {
  // Empty: the label's box, one line high, at least 1 px wide.
  layout::Dimensions empty = ink("");
  EXPECT_EQ(empty.Size.X, 1);
  auto label = [&](const std::string& text) {
    return d.Frame([&](layout::Context gtx) {
      gtx.Constraints.Min = {};
      auto l = vetra::widget::material::Label(*th, unit::Sp(16), text);
      l.MaxLines = 1;
      l.LineHeightScale = 1;
      return l.Layout(gtx);
    });
  };
  EXPECT_EQ(empty.Size.Y, label("H").Size.Y);
  // Spaces: as tall as the line and as wide as the spaces' advance (the label alone would give
  // trailing spaces no width).
  layout::Dimensions one = ink(" ");
  layout::Dimensions spaces = ink("   ");
  EXPECT_GT(one.Size.X, 1);
  EXPECT_NEAR(spaces.Size.X, 3 * one.Size.X, 2);
  EXPECT_EQ(spaces.Size.Y, label("   ").Size.Y);
  EXPECT_EQ(ink("   ", 5).Size.X, 5);  // no wider than the room
}

TEST_F(InkTest, TooWideTextIsCutAndMeasuredAsCut) {
  const std::string text = "a rather long host name that cannot fit in the space";
  layout::Dimensions full = ink(text);
  layout::Dimensions cut = ink(text, 120);
  EXPECT_LT(cut.Size.X, full.Size.X);
  EXPECT_LE(cut.Size.X, 120);
  Rectangle r;
  d.Frame([&](layout::Context gtx) {
    r = glyphInk(th.get(), "", font::Regular, font::Normal, text, unit::Sp(16), gtx);
    return layout::Dimensions{};
  });
  EXPECT_LE(r.Max.X, 120);
}

TEST_F(InkTest, LineShift) {
  int empty = 0, guo = 0, hg = 0;
  d.Frame([&](layout::Context gtx) {
    empty = lineInkShift(th.get(), "", unit::Sp(14), gtx);
    guo = lineInkShift(th.get(), "国", unit::Sp(14), gtx);
    hg = lineInkShift(th.get(), "gy", unit::Sp(14), gtx);
    // A narrow context still measures: the width is raised to 64 px.
    gtx.Constraints.Max.X = 0;
    EXPECT_EQ(lineInkShift(th.get(), "国", unit::Sp(14), gtx), guo);
    return layout::Dimensions{};
  });
  EXPECT_EQ(empty, guo);
  EXPECT_LT(hg, guo);  // descenders: their ink's centre lies lower
}

TEST_F(InkTest, WithoutThemeOrShaper) {
  Theme bare = *th;
  bare.Shaper = nullptr;
  for (const Theme* t : {static_cast<const Theme*>(nullptr), static_cast<const Theme*>(&bare)}) {
    d.Frame([&](layout::Context gtx) {
      EXPECT_EQ(glyphInk(t, "", font::Regular, font::Normal, "H", unit::Sp(16), gtx), Rectangle{});
      EXPECT_EQ(lineInkShift(t, "H", unit::Sp(16), gtx), 0);
      EXPECT_EQ(layoutInkText(t, font::Normal, kInk, "H", unit::Sp(16), gtx), (layout::Dimensions{{1, 1}}));
      return layout::Dimensions{};
    });
  }
}

float strokeWidth(const std::string& line) { return std::strtof(line.c_str() + 7, nullptr); }

TEST(Icons, StrokesOffsetsAndSizes) {
  struct Case {
    float pxPerDp;
    float line;  // the profile, member and team strokes
    std::string teamShift;
  };
  for (const Case& c : {Case{1, 1.3f, "0"}, Case{2, 2.6f, "-1"}, Case{3, 3.9f, "-1"}}) {
    Driver d({100, 100}, {.PxPerDp = c.pxPerDp, .PxPerSp = c.pxPerDp});
    for (auto icon : {&layoutProfileIcon, &layoutMemberIcon, &layoutTeamIcon}) {
      layout::Dimensions dims = d.Frame([&](layout::Context gtx) { return icon(kInk, gtx); });
      EXPECT_EQ(dims.Size, (vetra::image::Point{int(16 * c.pxPerDp), int(16 * c.pxPerDp)}));
      auto strokes = d.Dump("stroke");
      ASSERT_FALSE(strokes.empty());
      for (const auto& s : strokes) EXPECT_NEAR(strokeWidth(s), c.line, 1e-5) << c.pxPerDp;
    }
    d.Frame([&](layout::Context gtx) { return layoutTeamIcon(kInk, gtx); });
    EXPECT_EQ(d.Dump()[0], "transform push [[1 0 0] [0 1 " + c.teamShift + "]]") << c.pxPerDp;
    layout::Dimensions search = d.Frame([&](layout::Context gtx) { return layoutSearchIcon(gtx); });
    EXPECT_EQ(search.Size.X, int(14 * c.pxPerDp));
    for (const auto& s : d.Dump("stroke")) EXPECT_NEAR(strokeWidth(s), 1.4f, 1e-6) << c.pxPerDp;
  }
  Driver d({100, 100});
  EXPECT_EQ(d.Frame([&](layout::Context gtx) { return layoutGridIcon(kInk, gtx); }), (layout::Dimensions{{12, 12}}));
  EXPECT_EQ(d.Dump("clip"), (std::vector<std::string>{"clip path (0,0)-(5,5) outline", "clip path (7,0)-(12,5) outline",
                                                      "clip path (0,7)-(5,12) outline",
                                                      "clip path (7,7)-(12,12) outline"}));
  // The member icon's body ends inside its box, 1 dp lower.
  d.Frame([&](layout::Context gtx) { return layoutMemberIcon(kInk, gtx); });
  EXPECT_EQ(d.Dump()[0], "transform push [[1 0 0] [0 1 1]]");
}

}  // namespace
}  // namespace korvel::desktop
