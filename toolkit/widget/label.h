// `Label`: a read-only text laid out with the shaper and painted, clipped to the constraints, in
// a recorded colour. It reports its size (the glyph boxes' union held within the constraints)
// and how many runes a truncator replaced.
//
//   op::MacroOp m = op::Record(*gtx.Ops);
//   paint::ColorOp{fg}.Add(*gtx.Ops);
//   op::CallOp colour = m.Stop();
//   auto [dims, cut] = widget::Label{.MaxLines = 1}.LayoutDetailed(gtx, shaper, font, unit::Sp(14),
//                                                                  "主机列表", colour);
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "toolkit/font/font.h"
#include "toolkit/layout/layout.h"
#include "toolkit/op/op.h"
#include "toolkit/text/params.h"
#include "toolkit/text/shaper.h"
#include "toolkit/unit/unit.h"

namespace vetra::widget {

struct Label {
  text::Alignment Alignment = text::Start;
  int MaxLines = 0;  // 0: no limit
  // Shown at the end of the last line when text is cut; empty for the shaper's default.
  std::string Truncator{};
  text::WrapPolicy WrapPolicy = text::WrapHeuristically;
  unit::Sp LineHeight{};       // 0: the shaper's default
  float LineHeightScale = 0;  // 0: the shaper's default

  // The dimensions and the number of runes the truncator stands for (0 when nothing was cut).
  std::pair<layout::Dimensions, int> LayoutDetailed(const layout::Context& gtx, text::Shaper& shaper,
                                                    const font::Font& font, unit::Sp size, std::string_view txt,
                                                    const op::CallOp& textMaterial) const;
  layout::Dimensions Layout(const layout::Context& gtx, text::Shaper& shaper, const font::Font& font,
                            unit::Sp size, std::string_view txt, const op::CallOp& textMaterial) const {
    return LayoutDetailed(gtx, shaper, font, size, txt, textMaterial).first;
  }
};

}  // namespace vetra::widget
