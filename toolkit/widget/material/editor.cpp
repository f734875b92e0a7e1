#include "toolkit/widget/material/editor.h"

#include <algorithm>
#include <utility>

#include "toolkit/internal/f32color/f32color.h"
#include "toolkit/widget/label.h"
#include "toolkit/widget/material/label.h"

namespace vetra::widget::material {

EditorStyle Editor(const Theme& th, widget::Editor* editor, std::string hint) {
  EditorStyle s;
  s.Font = font::Font{.Typeface = th.Face};
  s.TextSize = th.TextSize;
  s.Color = th.Palette.Fg;
  s.Hint = std::move(hint);
  s.HintColor = internal::f32color::MulAlpha(th.Palette.Fg, 0xbb);
  s.SelectionColor = internal::f32color::MulAlpha(th.Palette.ContrastBg, 0x60);
  s.Editor = editor;
  s.Shaper = th.Shaper.get();
  return s;
}

layout::Dimensions EditorStyle::Layout(const layout::Context& gtx) const {
  op::Ops& ops = *gtx.Ops;
  const op::CallOp textMaterial = detail::colorMaterial(ops, Color);
  const op::CallOp hintMaterial = detail::colorMaterial(ops, HintColor);
  const NRGBA selection = gtx.Enabled() ? SelectionColor : internal::f32color::Disabled(SelectionColor);
  const op::CallOp selectionMaterial = detail::colorMaterial(ops, selection);

  op::MacroOp m = op::Record(ops);
  const widget::Label hint{.Alignment = Editor->Alignment,
                           .MaxLines = Editor->SingleLine ? 1 : 0,
                           .LineHeight = LineHeight,
                           .LineHeightScale = LineHeightScale};
  const layout::Dimensions hintDims = hint.Layout(gtx, *Shaper, Font, TextSize, Hint, hintMaterial);
  const op::CallOp hintCall = m.Stop();

  layout::Context egtx = gtx;
  egtx.Constraints.Min.X = std::max(egtx.Constraints.Min.X, hintDims.Size.X);
  egtx.Constraints.Min.Y = std::max(egtx.Constraints.Min.Y, hintDims.Size.Y);
  Editor->LineHeight = LineHeight;
  Editor->LineHeightScale = LineHeightScale;
  const layout::Dimensions dims = Editor->Layout(egtx, Shaper, Font, TextSize, textMaterial, selectionMaterial);
  if (Editor->Len() == 0) hintCall.Add(ops);
  return dims;
}

}  // namespace vetra::widget::material
