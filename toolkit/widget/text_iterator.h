// The glyph iterator behind labels and the text view: measures the positioned glyphs a Shaper
// hands out (the union of their boxes, how far ink reaches beyond them, the line limit and the
// truncated runes) and paints the visible ones line by line, as one outline clip per line filled
// with a recorded colour, plus the line's bitmap glyphs.
//
//   std::array<text::Glyph, 32> storage;
//   detail::glyphLine line{storage};
//   detail::textIterator it{.viewport = clip, .maxLines = 0, .material = colour};
//   while (auto g = shaper.NextGlyph()) if (!it.paintGlyph(ops, shaper, *g, line)) break;
#pragma once

#include <cstddef>
#include <span>

#include "toolkit/f32/f32.h"
#include "toolkit/image/image.h"
#include "toolkit/op/op.h"
#include "toolkit/text/shaper.h"

namespace vetra::widget::detail {

// A caller-owned buffer for the glyphs of one line; its storage size is its limit.
struct glyphLine {
  std::span<text::Glyph> storage;
  size_t len = 0;
  bool full() const { return len == storage.size(); }
  std::span<const text::Glyph> glyphs() const { return storage.first(len); }
};

struct textIterator {
  image::Rectangle viewport{};   // text coordinates to fill; glyphs outside are not painted
  int maxLines = 0;            // 0: no limit
  op::CallOp material{};         // the paint replayed under each line's outlines
  int truncated = 0;           // runes the truncator stands for
  int linesSeen = 0;
  f32::Point lineOff{};          // origin of the line being collected, relative to the viewport
  image::Rectangle padding{};    // how far ink reaches beyond the logical boxes
  image::Rectangle bounds{};     // union of the visible glyphs' logical boxes
  bool visible = false;
  bool first = false;
  int baseline = 0;

  // Folds one glyph into the measures; false means stop (below the viewport, the line limit
  // reached, or ok false).
  bool processGlyph(const text::Glyph& g, bool ok);
  // Measures the glyph, buffers it when visible and paints the buffered line when due.
  bool paintGlyph(op::Ops& ops, text::Shaper& shaper, const text::Glyph& g, glyphLine& line);
};

}  // namespace vetra::widget::detail
