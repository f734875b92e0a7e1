#include "toolkit/widget/text_iterator.h"

#include <array>

#include <gtest/gtest.h>

#include "toolkit/font/builtin/builtin.h"
#include "toolkit/internal/ops/format.h"
#include "toolkit/internal/ops/ops.h"
#include "toolkit/op/paint/paint.h"

namespace vetra::widget::detail {
namespace {

struct Painted {
  std::vector<f32::Affine2D> offsets;  // each pushed line transform
  int paints = 0;
};

Painted Read(op::Ops& ops) {
  Painted p;
  internal::ops::Reader r;
  r.Reset(&ops.Internal);
  while (auto op = r.Decode()) {
    if (op->Data[0] == internal::ops::OpTransform) {
      auto [t, push] = internal::ops::DecodeTransform(op->Data);
      if (push) p.offsets.push_back(t);
    }
    if (op->Data[0] == internal::ops::OpPaint) ++p.paints;
  }
  return p;
}

text::Parameters Px(int px) {
  text::Parameters p;
  p.PxPerEm = px * 64;
  p.MaxWidth = 100000;
  return p;
}

TEST(TextIterator, LongLinesPaintInBatchesOf32) {
  text::Shaper s = text::NewShaper({text::NoSystemFonts(), text::WithCollection(font::builtin::Regular())});
  s.LayoutString(Px(10), std::string(40, 'x'));
  op::Ops ops;
  op::MacroOp m = op::Record(ops);
  op::paint::ColorOp{{0, 0, 0, 0xff}}.Add(ops);
  textIterator it{.viewport = image::Rect(0, 0, 10000, 100), .material = m.Stop()};
  std::array<text::Glyph, 32> storage;
  glyphLine line{storage};
  std::vector<text::Glyph> all;
  while (auto g = s.NextGlyph()) {
    all.push_back(*g);
    if (!it.paintGlyph(ops, s, *g, line)) break;
  }
  ASSERT_EQ(all.size(), 40u);
  Painted p = Read(ops);
  ASSERT_EQ(p.offsets.size(), 2u);
  EXPECT_EQ(p.paints, 2);
  // Each batch sits at its own first glyph, on the baseline.
  auto [sx, hx, ox, hy, sy, oy] = p.offsets[1].Elems();
  EXPECT_FLOAT_EQ(ox, float(all[32].X) / 64.0f);
  EXPECT_FLOAT_EQ(oy, float(all[32].Y));
  EXPECT_EQ(line.len, 0u);
  EXPECT_EQ(it.bounds.Min.X, 0);
  EXPECT_EQ(it.bounds.Max.X, text::Ceil(all.back().X + all.back().Advance));
  EXPECT_EQ(it.baseline, all[0].Y);
}

TEST(TextIterator, MeasuresOverhangAndStopsBelowTheViewport) {
  // An italic letter's ink overhangs its advance at the line's end.
  text::Shaper s = text::NewShaper({text::NoSystemFonts(), text::WithCollection(font::builtin::Collection())});
  text::Parameters p = Px(40);
  p.Font = font::Font{"Roboto", font::Italic, font::Normal};
  s.LayoutString(p, "f");
  textIterator it{.viewport = image::Rect(0, 0, 1000, 1000)};
  while (auto g = s.NextGlyph()) it.processGlyph(*g, true);
  EXPECT_GT(it.padding.Max.X, 0);

  // Glyphs wholly below the viewport stop the walk.
  s.LayoutString(Px(10), "a\nb\nc\nd");
  textIterator below{.viewport = image::Rect(0, 0, 100, 5)};
  int seen = 0;
  while (auto g = s.NextGlyph()) {
    ++seen;
    if (!below.processGlyph(*g, true)) break;
  }
  EXPECT_LT(seen, 7);

  // A line limit stops at the paragraph break of the last allowed line, and the truncator's
  // runes are noted.
  p = Px(10);
  p.MaxLines = 1;
  s.LayoutString(p, "ab\ncd");
  textIterator limited{.viewport = image::Rect(0, 0, 1000, 1000), .maxLines = 1};
  while (auto g = s.NextGlyph()) {
    if (!limited.processGlyph(*g, true)) break;
  }
  EXPECT_EQ(limited.truncated, 3);
  EXPECT_EQ(limited.linesSeen, 1);
}

}  // namespace
}  // namespace vetra::widget::detail
