// Label styles: the theme's colours, size and shaper around a widget `Label`, or around a
// `Selectable` when the style carries one. `Body1` is body text at the theme's size, `Body2` the
// smaller body text at 14/16 of it; `Label` takes any size.
//
//   material::Body1(th, "主机").Layout(gtx);
//   auto title = material::Label(th, unit::Sp(20), "团队");
//   title.MaxLines = 1;
//   layout::Flex{}.Layout(gtx, layout::Rigid(title));   // a style is a layout widget too
#pragma once

#include <string>

#include "toolkit/font/font.h"
#include "toolkit/layout/layout.h"
#include "toolkit/text/params.h"
#include "toolkit/text/shaper.h"
#include "toolkit/unit/unit.h"
#include "toolkit/widget/material/theme.h"
#include "toolkit/widget/selectable.h"

namespace vetra::widget::material {

struct LabelStyle {
  font::Font Font;
  NRGBA Color;
  NRGBA SelectionColor;
  text::Alignment Alignment = text::Start;
  int MaxLines = 0;
  text::WrapPolicy WrapPolicy = text::WrapHeuristically;
  std::string Truncator;
  std::string Text;
  unit::Sp TextSize;
  unit::Sp LineHeight;
  float LineHeightScale = 0;
  text::Shaper* Shaper = nullptr;
  // Makes the text selectable; usually none.
  widget::Selectable* SelectableState = nullptr;

  layout::Dimensions Layout(const layout::Context& gtx) const;
  layout::Dimensions operator()(const layout::Context& gtx) const { return Layout(gtx); }
};

// Text of the given size in the theme's foreground colour, selected in its contrast colour.
LabelStyle Label(const Theme& th, unit::Sp size, std::string txt);
LabelStyle Body1(const Theme& th, std::string txt);
LabelStyle Body2(const Theme& th, std::string txt);

namespace detail {
// A recording of one colour op, the material that text widgets paint with.
op::CallOp colorMaterial(op::Ops& ops, NRGBA c);
}  // namespace detail

}  // namespace vetra::widget::material
