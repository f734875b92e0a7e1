#include "toolkit/widget/label.h"

#include <gtest/gtest.h>

#include "base/utf8.h"
#include "tests/framedriver/framedriver.h"
#include "toolkit/internal/ops/format.h"
#include "toolkit/internal/ops/ops.h"
#include "toolkit/op/paint/paint.h"
#include "toolkit/widget/testshaper.h"

namespace vetra::widget {
namespace {

using framedriver::Driver;

using testing::Builtin;

// Lays the label out at 16 px in one frame; returns its dimensions and truncated count.
std::pair<layout::Dimensions, int> lay(Driver& d, const Label& l, std::string_view txt) {
  std::pair<layout::Dimensions, int> got;
  d.Frame([&](layout::Context gtx) {
    op::MacroOp m = op::Record(*gtx.Ops);
    op::paint::ColorOp{{0, 0, 0, 0xff}}.Add(*gtx.Ops);
    got = l.LayoutDetailed(gtx, Builtin(), font::Font{}, unit::Sp(16), txt, m.Stop());
    return got.first;
  });
  return got;
}

// The ascent and descent (whole pixels, rounded up) of the one line of txt.
std::pair<int, int> lineMetrics(std::string_view txt) {
  text::Parameters p{.PxPerEm = 16 * 64, .MaxWidth = 100000};
  Builtin().LayoutString(p, txt);
  auto g = Builtin().NextGlyph();
  return {text::Ceil(g->Ascent), text::Ceil(g->Descent)};
}

TEST(Label, EmptyTextMeasuresOneEmptyLine) {
  Driver d({300, 200});
  d.Constraints = {{40, 0}, {300, 200}};
  auto [dims, cut] = lay(d, Label{}, "");
  auto [ascent, descent] = lineMetrics("");
  EXPECT_EQ(dims.Size, (image::Point{40, ascent + descent}));
  EXPECT_EQ(dims.Baseline, descent);
  EXPECT_EQ(cut, 0);
}

TEST(Label, TruncationCountsTheReplacedRunes) {
  const std::string txt = "a line far longer than the width it is given";
  const int runes = static_cast<int>(base::utf8::RuneCount(txt));
  Driver d({80, 200});
  auto [one, cut] = lay(d, Label{.MaxLines = 1}, txt);
  EXPECT_GT(cut, 0);
  EXPECT_LT(cut, runes);
  auto [ascent, descent] = lineMetrics(txt);
  EXPECT_EQ(one.Size.Y, ascent + descent);
  EXPECT_LE(one.Size.X, 80);

  // Without a line limit nothing is cut: the text wraps over several lines.
  auto [all, none] = lay(d, Label{}, txt);
  EXPECT_EQ(none, 0);
  EXPECT_GT(all.Size.Y, 2 * one.Size.Y);

  // Wide enough for the whole text: nothing cut under the limit either.
  Driver wide({1000, 200});
  EXPECT_EQ(lay(wide, Label{.MaxLines = 1}, txt).second, 0);
}

std::string repeated(std::string_view unit, size_t bytes) {
  std::string s;
  while (s.size() < bytes) s += unit;
  return s;
}

// A one-line label of a text of any length draws exactly as one of the start of it that
// text::ShowablePart gives, which is all of an ordinary text and a few KiB of a long one, and
// the truncator still stands for every rune cut away (up to the most a glyph reports).
TEST(Label, LongCutTextDrawsAsItsShowablePart) {
  const struct {
    const char* name;
    std::string txt;
  } cases[] = {
      {"ordinary", "a line far longer than the width it is given"},
      {"1 MiB latin", repeated("member name ", 1 << 20)},
      {"1 MiB marks and CJK", repeated("e\u0301团队", 1 << 20)},
      {"200 KiB latin", repeated("abc ", 200 << 10)},
      {"20 KiB accented", repeated("éèà ", 20 << 10)},
  };
  for (const auto& c : cases) {
    for (int width : {80, 1000}) {
      SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(width) + " px");
      const text::Parameters p{.PxPerEm = 16 * 64, .MaxLines = 1, .MaxWidth = width};
      const std::string_view part = text::ShowablePart(c.txt, p);
      if (c.txt.size() < 1024) {
        EXPECT_EQ(part, c.txt);
      } else {
        EXPECT_LT(part.size(), 8192u);
      }
      EXPECT_TRUE(base::utf8::Valid(part));
      const Label l{.MaxLines = 1, .Truncator = "…"};
      Driver whole({width, 200});
      const int wholeCut = lay(whole, l, c.txt).second;
      Driver start({width, 200});
      const int startCut = lay(start, l, part).second;
      EXPECT_EQ(whole.Dump(), start.Dump());
      EXPECT_EQ(whole.Dump("semantic label"), std::vector<std::string>{"semantic label " + std::string(part)});
      const int64_t runesBeyond = int64_t(base::utf8::RuneCount(c.txt)) - int64_t(base::utf8::RuneCount(part));
      EXPECT_EQ(wholeCut, std::min<int64_t>(startCut + runesBeyond, 0xFFFF));
      if (c.txt.size() >= 1024) EXPECT_GT(startCut, 0);
    }
  }
}

// Under a limit of two lines, wrapped anywhere, a long text whose first lines are paragraphs of
// their own draws as its showable start too: the break that ends a paragraph, the one after a
// line of its own, a third paragraph past the limit.
TEST(Label, LongCutParagraphsDrawAsTheirShowablePart) {
  const std::string cases[] = {"ls -la\n" + repeated("y", 1 << 20), "a\nb\nc" + repeated("z", 1 << 20),
                               repeated("w", 2000) + "\n" + repeated("v", 1 << 20), "\n" + repeated("团队 ", 1 << 20)};
  for (const std::string& txt : cases) {
    for (int width : {120, 400}) {
      SCOPED_TRACE(txt.substr(0, 8) + " at " + std::to_string(width) + " px");
      const Label l{.MaxLines = 2, .Truncator = "…", .WrapPolicy = text::WrapGraphemes};
      const text::Parameters p{.PxPerEm = 16 * 64, .MaxLines = 2, .MaxWidth = width};
      const std::string_view part = text::ShowablePart(txt, p);
      ASSERT_LT(part.size(), txt.size());
      Driver whole({width, 200});
      lay(whole, l, txt);
      Driver start({width, 200});
      lay(start, l, part);
      EXPECT_EQ(whole.Dump(), start.Dump());
    }
  }
}

TEST(Label, TallTextIsCutToTheConstraints) {
  std::string txt;
  for (int i = 0; i < 40; i++) txt += "line\n";
  Driver d({200, 1000});
  lay(d, Label{}, txt);
  const size_t allPaints = d.Dump("paint").size();
  Driver small({200, 60});
  auto [dims, cut] = lay(small, Label{}, txt);
  EXPECT_EQ(dims.Size.Y, 60);
  EXPECT_EQ(cut, 0);
  // Lines below the viewport are neither measured further nor painted.
  EXPECT_LT(small.Dump("paint").size(), allPaints / 4);
  EXPECT_GT(small.Dump("paint").size(), 0u);
}

TEST(Label, AlignmentUsesTheMinimumWidth) {
  Driver d({300, 100});
  d.Constraints = {{300, 0}, {300, 100}};
  auto [dims, cut] = lay(d, Label{.Alignment = text::End}, "x");
  EXPECT_EQ(dims.Size.X, 300);
  // The line's glyphs are offset to the right edge.
  internal::ops::Reader r;
  r.Reset(&d.Ops().Internal);
  float x = -1;
  while (auto op = r.Decode()) {
    if (op->Data[0] != internal::ops::OpTransform) continue;
    auto [t, push] = internal::ops::DecodeTransform(op->Data);
    if (push) x = t.Elems()[2];
  }
  EXPECT_GT(x, 280);
  EXPECT_LT(x, 300);
}

}  // namespace
}  // namespace vetra::widget
