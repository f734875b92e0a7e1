#include "toolkit/widget/label.h"

#include <array>

#include "toolkit/io/semantic/semantic.h"
#include "toolkit/op/clip/clip.h"
#include "toolkit/widget/text_iterator.h"
#include "toolkit/widget/text_view.h"

namespace vetra::widget {

std::pair<layout::Dimensions, int> Label::LayoutDetailed(const layout::Context& gtx, text::Shaper& shaper,
                                                         const font::Font& font, unit::Sp size,
                                                         std::string_view txt,
                                                         const op::CallOp& textMaterial) const {
  const layout::Constraints& cs = gtx.Constraints;
  const text::Parameters params{
          .Font = font,
          .Alignment = Alignment,
          .PxPerEm = static_cast<text::Fixed>(gtx.Sp(size) * 64),
          .MaxLines = MaxLines,
          .Truncator = Truncator,
          .WrapPolicy = WrapPolicy,
          .MinWidth = cs.Min.X,
          .MaxWidth = cs.Max.X,
          .Locale = TextLocale(gtx.Locale),
          .LineHeightScale = LineHeightScale,
          .LineHeight = static_cast<text::Fixed>(gtx.Sp(LineHeight) * 64),
  };
  shaper.LayoutString(params, txt);
  op::Ops& ops = *gtx.Ops;
  op::MacroOp m = op::Record(ops);
  detail::textIterator it{.viewport = image::Rectangle{{0, 0}, cs.Max}, .maxLines = MaxLines, .material = textMaterial};
  // A text cut short by the line limit is named by the start of it that lays out as the whole
  // does (all of an ordinary text), not by all of it: a name of a mebibyte is not copied into
  // every frame's ops for a cell that shows a few dozen runes of it.
  io::semantic::LabelOp{text::ShowablePart(txt, params)}.Add(ops);
  std::array<text::Glyph, 32> storage;
  detail::glyphLine line{storage};
  while (auto g = shaper.NextGlyph()) {
    if (!it.paintGlyph(ops, shaper, *g, line)) break;
  }
  op::CallOp call = m.Stop();
  op::clip::Stack c = op::clip::Rect(image::Rectangle{it.padding.Min, cs.Max.Add(it.padding.Max)}).Push(ops);
  call.Add(ops);
  c.Pop();
  image::Point sz = cs.Constrain(it.bounds.Size());
  return {layout::Dimensions{.Size = sz, .Baseline = sz.Y - it.baseline}, it.truncated};
}

}  // namespace vetra::widget
