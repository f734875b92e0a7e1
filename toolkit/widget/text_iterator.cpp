#include "toolkit/widget/text_iterator.h"

#include <algorithm>

#include "toolkit/op/clip/clip.h"
#include "toolkit/op/paint/paint.h"

namespace vetra::widget::detail {

bool textIterator::processGlyph(const text::Glyph& g, bool ok) {
  if (maxLines > 0) {
    if ((g.Flags & text::FlagTruncator) && (g.Flags & text::FlagClusterBreak)) truncated = g.Runes;
    if (g.Flags & text::FlagLineBreak) ++linesSeen;
    if (linesSeen == maxLines && (g.Flags & text::FlagParagraphBreak)) return false;
  }
  padding.Min.X = std::min(padding.Min.X, text::Floor(g.Bounds.Min.X));
  padding.Max.X = std::max(padding.Max.X, text::Ceil(g.Bounds.Max.X - g.Advance));
  padding.Min.Y = std::min(padding.Min.Y, text::Floor(g.Bounds.Min.Y + g.Ascent));
  padding.Max.Y = std::max(padding.Max.Y, text::Ceil(g.Bounds.Max.Y - g.Descent));
  const image::Rectangle box{{text::Floor(g.X), g.Y - text::Ceil(g.Ascent)}, {text::Ceil(g.X + g.Advance), g.Y + text::Ceil(g.Descent)}};
  if (!first) {
    first = true;
    baseline = g.Y;
    bounds = box;
  }
  const bool above = box.Max.Y < viewport.Min.Y;
  const bool below = box.Min.Y > viewport.Max.Y;
  const bool left = box.Max.X < viewport.Min.X;
  const bool right = box.Min.X > viewport.Max.X;
  visible = !above && !below && !left && !right;
  if (visible) {
    bounds.Min.X = std::min(bounds.Min.X, box.Min.X);
    bounds.Min.Y = std::min(bounds.Min.Y, box.Min.Y);
    bounds.Max.X = std::max(bounds.Max.X, box.Max.X);
    bounds.Max.Y = std::max(bounds.Max.Y, box.Max.Y);
  }
  return ok && !below;
}

bool textIterator::paintGlyph(op::Ops& ops, text::Shaper& shaper, const text::Glyph& g, glyphLine& line) {
  const bool v = processGlyph(g, true);
  if (visible) {
    if (line.len == 0) lineOff = f32::Pt(float(g.X) / 64.0f - float(viewport.Min.X), float(g.Y - viewport.Min.Y));
    if (!line.full()) line.storage[line.len++] = g;
  }
  if ((g.Flags & text::FlagLineBreak) || line.full() || !v) {
    op::TransformStack t = op::Affine(f32::AffineId().Offset(lineOff)).Push(ops);
    op::clip::Stack outline = op::clip::Outline{shaper.Shape(line.glyphs())}.Op().Push(ops);
    material.Add(ops);
    op::paint::PaintOp{}.Add(ops);
    outline.Pop();
    shaper.Bitmaps(line.glyphs()).Add(ops);
    t.Pop();
    line.len = 0;
  }
  return v;
}

}  // namespace vetra::widget::detail
