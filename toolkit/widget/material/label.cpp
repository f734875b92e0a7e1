#include "toolkit/widget/material/label.h"

#include <utility>

#include "toolkit/internal/f32color/f32color.h"
#include "toolkit/op/paint/paint.h"
#include "toolkit/widget/label.h"

namespace vetra::widget::material {

namespace detail {

op::CallOp colorMaterial(op::Ops& ops, NRGBA c) {
  op::MacroOp m = op::Record(ops);
  op::paint::ColorOp{c}.Add(ops);
  return m.Stop();
}

}  // namespace detail

LabelStyle Label(const Theme& th, unit::Sp size, std::string txt) {
  LabelStyle s;
  s.Font = font::Font{.Typeface = th.Face};
  s.Color = th.Palette.Fg;
  s.SelectionColor = internal::f32color::MulAlpha(th.Palette.ContrastBg, 0x60);
  s.Text = std::move(txt);
  s.TextSize = size;
  s.Shaper = th.Shaper.get();
  return s;
}

LabelStyle Body1(const Theme& th, std::string txt) { return Label(th, th.TextSize, std::move(txt)); }

LabelStyle Body2(const Theme& th, std::string txt) { return Label(th, th.TextSize * 14 / 16, std::move(txt)); }

layout::Dimensions LabelStyle::Layout(const layout::Context& gtx) const {
  const op::CallOp textMaterial = detail::colorMaterial(*gtx.Ops, Color);
  const op::CallOp selectionMaterial = detail::colorMaterial(*gtx.Ops, SelectionColor);
  if (SelectableState != nullptr) {
    widget::Selectable& sel = *SelectableState;
    if (sel.Text() != Text) sel.SetText(Text);
    sel.Alignment = Alignment;
    sel.MaxLines = MaxLines;
    sel.Truncator = Truncator;
    sel.WrapPolicy = WrapPolicy;
    sel.LineHeight = LineHeight;
    sel.LineHeightScale = LineHeightScale;
    return sel.Layout(gtx, Shaper, Font, TextSize, textMaterial, selectionMaterial);
  }
  const widget::Label l{.Alignment = Alignment,
                        .MaxLines = MaxLines,
                        .Truncator = Truncator,
                        .WrapPolicy = WrapPolicy,
                        .LineHeight = LineHeight,
                        .LineHeightScale = LineHeightScale};
  return l.Layout(gtx, *Shaper, Font, TextSize, Text, textMaterial);
}

}  // namespace vetra::widget::material
