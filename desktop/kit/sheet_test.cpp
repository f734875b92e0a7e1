#include "desktop/kit/sheet.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>

#include "desktop/kit/fills_testing.h"
#include "desktop/kit/theme.h"
#include "tests/framedriver/framedriver.h"
#include "toolkit/op/clip/clip.h"
#include "toolkit/op/paint/paint.h"

namespace korvel::desktop {
namespace {

using testing::fill;
using testing::scale;
using testing::fills;
using testing::fillsOf;
using vetra::framedriver::Driver;
using vetra::image::Point;

// The host page's columns.
const sheetCol kCols[] = {{"名称", 3}, {"地址", 4}, {"操作", 0, 220, true}};
constexpr NRGBA kWhite = palette::kWhite;
constexpr NRGBA kLine{0xee, 0xf2, 0xf7, 0xff};

// A cell that fills size (or its minimum size when 0) in a colour of its own, to be found in the
// dump.
layout::Widget block(NRGBA c, Point size = {}) {
  return [c, size](layout::Context gtx) {
    const Point s{size.X ? size.X : gtx.Constraints.Min.X, size.Y};
    vetra::op::paint::FillShape(*gtx.Ops, c, vetra::op::clip::Rect(vetra::image::Rect(0, 0, s.X, s.Y)).Op());
    return layout::Dimensions{.Size = s};
  };
}

std::string hex(NRGBA c) {
  char b[16];
  std::snprintf(b, sizeof b, "#%02x%02x%02x%02x", c.R, c.G, c.B, c.A);
  return b;
}

fill only(const std::vector<std::string>& dump, NRGBA c) {
  auto f = fillsOf(dump, hex(c));
  EXPECT_EQ(f.size(), 1u) << hex(c);
  return f.empty() ? fill{} : f[0];
}

TEST(SheetRow, ColumnsPaddingLineAndHeight) {
  const NRGBA a{1, 0, 0, 0xff}, b{2, 0, 0, 0xff}, c{3, 0, 0, 0xff};
  for (float px : {1.0f, 2.0f, 0.5f}) {
    auto P = [px](float dpv) { return float(int(dpv * px + (dpv * px >= 0 ? 0.5f : -0.5f))); };
    Driver d({2000, 400}, scale(px));
    d.Constraints = {{0, 0}, {int(P(920)), 400}};
    const layout::Widget cells[] = {block(a, {10, 20}), block(b, {10, 20}), block(c, {20, 20})};
    layout::Dimensions dims = d.Frame(
        [&](layout::Context gtx) { return layoutSheetRow(gtx, gtx.Dp(unit::Dp(48)), kWhite, kLine, kCols, cells); });
    SCOPED_TRACE(px);
    const float content = 20 + 2 * P(8), h = std::max(P(48), content);
    EXPECT_EQ(dims.Size, (Point{int(P(920)), int(h)}));
    const auto dump = d.Dump();
    const fill bg = only(dump, kWhite), line = only(dump, kLine);
    EXPECT_EQ(bg.r.String(), vetra::f32::Rectangle({0, 0}, {P(920), h}).String());
    EXPECT_EQ(line.r.String(), vetra::f32::Rectangle({0, h - 1}, {P(920), h}).String());
    // Fixed 220 dp, the remaining 700 dp split 3 : 4; every cell 16 dp inside its column, the
    // 36 dp of content (20 px cells at 1 px/dp) centred in the 48 dp row.
    const fill fa = only(dump, a), fb = only(dump, b), fc = only(dump, c);
    EXPECT_EQ(fa.r.Min.X, P(16));
    EXPECT_EQ(fb.r.Min.X, P(300) + P(16));
    const float inner = P(220) - 2 * P(16);
    EXPECT_EQ(fc.r.Min.X, P(700) + P(16) + float(int(inner - 20) / 2));
    EXPECT_EQ(fa.r.Min.Y, float(int(h - content) / 2) + P(8));
    EXPECT_EQ(fa.r.Min.Y, fc.r.Min.Y);
  }
}

TEST(SheetRow, GrowsShrinksAndKeepsFixedColumns) {
  Driver d({2000, 400});
  const NRGBA c{3, 0, 0, 0xff};
  const auto frame = [&](int width, int contentH) {
    d.Constraints = {{0, 0}, {width, 400}};
    const layout::Widget cells[] = {block({1, 0, 0, 0xff}, {10, contentH}), block({2, 0, 0, 0xff}, {10, 10}),
                                    block(c, {500, 10})};
    return d.Frame([&](layout::Context gtx) { return layoutSheetRow(gtx, 48, kWhite, kLine, kCols, cells); });
  };
  // 60 px of content and 8 px of padding above and below.
  EXPECT_EQ(frame(920, 60).Size, (Point{920, 76}));
  EXPECT_EQ(only(d.Dump(), kLine).r.Min.Y, 75);
  // No width: one pixel.
  EXPECT_EQ(frame(0, 10).Size, (Point{1, 48}));
  // 300 px: the fixed column keeps 220 px; its over-wide cell starts at its inner left edge and
  // is clipped at the inner right one.
  EXPECT_EQ(frame(300, 10).Size, (Point{300, 48}));
  fill fc = only(d.Dump(), c);
  EXPECT_EQ(fc.r.Max.X - fc.r.Min.X, 188);
  EXPECT_EQ(fc.r.Min.X, 80 + 16);
  frame(920, 10);
  fc = only(d.Dump(), c);
  EXPECT_EQ(fc.r.Min.X, 716);
  EXPECT_EQ(fc.r.Max.X, 904);
}

TEST(SheetText, OneLineCutToTheColumn) {
  const Theme& th = testing::programTheme();
  const std::string name(60, 'w');
  Driver d({2000, 400});
  d.Constraints = {{0, 0}, {920, 400}};
  layout::Dimensions cell;
  const layout::Widget cells[] = {[&](layout::Context gtx) { return cell = layoutSheetText(th, name, false, gtx); },
                                  [&](layout::Context gtx) { return layoutSheetText(th, "", false, gtx); },
                                  [&](layout::Context gtx) { return layoutSheetText(th, "编辑", false, gtx); }};
  d.Frame([&](layout::Context gtx) { return layoutSheetRow(gtx, 48, kWhite, kLine, kCols, cells); });
  // The column's inner width, one line no taller than a line of its size.
  EXPECT_EQ(cell.Size.X, 268);
  EXPECT_GT(cell.Size.Y, 0);
  EXPECT_LT(cell.Size.Y, 20);
  float right = 0;
  for (const fill& f : fillsOf(d.Dump(), "#6c757dff")) {
    if (f.r.Min.X < 300) right = std::max(right, f.r.Max.X);
  }
  EXPECT_GT(right, 200);
  EXPECT_LE(right, 284);

  // An empty text takes no height and only the minimum width.
  d.Constraints = {{50, 30}, {200, 100}};
  EXPECT_EQ(d.Frame([&](layout::Context gtx) { return layoutSheetText(th, "", false, gtx); }).Size, (Point{50, 0}));
  EXPECT_TRUE(fills(d.Dump()).empty());
}

TEST(SheetHead, StyleOfTheHeaderRow) {
  const Theme& th = testing::programTheme();
  for (float px : {1.0f, 2.0f}) {
    Driver d({2000, 400}, scale(px));
    d.Constraints = {{0, 0}, {int(920 * px), 400}};
    layout::Dimensions dims =
        d.Frame([&](layout::Context gtx) { return layoutSheetHead(th, kCols, gtx.Dp(unit::Dp(48)), gtx); });
    EXPECT_EQ(dims.Size, (Point{int(920 * px), int(48 * px)}));
    const auto dump = d.Dump();
    EXPECT_EQ(only(dump, {0xf8, 0xf9, 0xfa, 0xff}).r.Max.X, 920 * px);
    EXPECT_EQ(only(dump, {0xd4, 0xd9, 0xe1, 0xff}).r.Min.Y, 48 * px - 1);
    // The titles in the small style: 12 sp #4F4F4F; "操作" centred in its column.
    auto titles = fillsOf(dump, "#4f4f4fff");
    ASSERT_FALSE(titles.empty());
    float lo = 1e9, hi = 0;
    for (const fill& f : titles) {
      if (f.r.Min.X < 700 * px) continue;
      lo = std::min(lo, f.r.Min.X), hi = std::max(hi, f.r.Max.X);
    }
    EXPECT_NEAR((lo + hi) / 2, 810 * px, 3 * px);
    // Smaller than the body text: compare the ink height with a normal cell's.
    d.Constraints = {{0, 0}, {int(300 * px), 400}};
    const int small = d.Frame([&](layout::Context gtx) { return layoutSheetText(th, "名称", true, gtx); }).Size.Y;
    const int normal = d.Frame([&](layout::Context gtx) { return layoutSheetText(th, "名称", false, gtx); }).Size.Y;
    EXPECT_LT(small, normal);
  }
}

TEST(SheetEmpty, CentredWithRoomAboveAndBelow) {
  const Theme& th = testing::programTheme();
  Driver d({2000, 400});
  d.Constraints = {{0, 0}, {900, 400}};
  const layout::Dimensions dims = d.Frame([&](layout::Context gtx) { return layoutSheetEmpty(th, "还没有主机", gtx); });
  auto ink = fillsOf(d.Dump(), "#6c757dff");
  ASSERT_FALSE(ink.empty());
  float lo = 1e9, hi = 0, top = 1e9, bottom = 0;
  for (const fill& f : ink) {
    lo = std::min(lo, f.r.Min.X), hi = std::max(hi, f.r.Max.X);
    top = std::min(top, f.r.Min.Y), bottom = std::max(bottom, f.r.Max.Y);
  }
  EXPECT_EQ(dims.Size.X, 900);
  EXPECT_NEAR((lo + hi) / 2, 450, 2);
  EXPECT_GE(top, 28);
  EXPECT_LE(bottom, dims.Size.Y - 28);
  EXPECT_GT(dims.Size.Y, 56);
}

TEST(Tags, PillAndLabelBeforeTags) {
  const Theme& th = testing::programTheme();
  for (float px : {1.0f, 2.0f}) {
    Driver d({2000, 400}, scale(px));
    layout::Dimensions tag = d.Frame([&](layout::Context gtx) { return layoutTag(th, "管理员", gtx); });
    SCOPED_TRACE(px);
    const auto dump = d.Dump();
    // The border's shape, then the white inside 1 dp in; the text 1 × 8 dp inside.
    const fill border = only(dump, {0xee, 0xee, 0xee, 0xff}), inside = only(dump, kWhite);
    EXPECT_EQ(border.r.String(), vetra::f32::FRect(vetra::image::Rect(0, 0, tag.Size.X, tag.Size.Y)).String());
    EXPECT_EQ(inside.r.Min, (vetra::f32::Point{px, px}));
    float lo = 1e9, hi = 0, top = 1e9;
    for (const fill& f : fillsOf(dump, "#aaaaaaff")) {
      lo = std::min(lo, f.r.Min.X), hi = std::max(hi, f.r.Max.X), top = std::min(top, f.r.Min.Y);
    }
    EXPECT_GE(lo, 8 * px);
    EXPECT_LE(hi, tag.Size.X - 8 * px + 1);
    EXPECT_GE(top, px);
  }

  // 150 px of tags in 100 px: the label keeps 1 px, the tags follow it.
  Driver d({400, 100});
  d.Constraints = {{0, 0}, {100, 100}};
  const NRGBA lab{9, 0, 0, 0xff};
  const layout::Widget tags[] = {block({1, 0, 0, 0xff}, {50, 20}), block({2, 0, 0, 0xff}, {50, 20}),
                                 block({3, 0, 0, 0xff}, {50, 10})};
  layout::Widget label = [&](layout::Context gtx) { return block(lab, {gtx.Constraints.Max.X, 16})(gtx); };
  const layout::Dimensions dims = d.Frame([&](layout::Context gtx) { return layoutLabeledTags(label, tags, gtx); });
  EXPECT_EQ(dims.Size, (Point{151, 20}));
  const auto dump = d.Dump();
  EXPECT_EQ(only(dump, lab).r.String(), "(0,2)-(1,18)");
  EXPECT_EQ(only(dump, {1, 0, 0, 0xff}).r.Min.X, 1);
  EXPECT_EQ(only(dump, {2, 0, 0, 0xff}).r.Min.X, 51);
  EXPECT_EQ(only(dump, {3, 0, 0, 0xff}).r.String(), "(101,5)-(151,15)");
}

}  // namespace
}  // namespace korvel::desktop
