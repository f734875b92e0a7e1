// The material editor style: an editor's text in the theme's foreground colour with a
// translucent contrast-coloured selection (greyed when the context is disabled), and a hint in a
// fainter foreground that shows while the editor is empty. An empty editor is at least as large
// as its hint, so a field keeps its size when the user starts typing.
//
//   widget::Editor email;                      // kept by the page
//   email.SingleLine = true;
//   material::Editor(th, &email, "邮箱").Layout(gtx);
#pragma once

#include <string>

#include "toolkit/font/font.h"
#include "toolkit/layout/layout.h"
#include "toolkit/text/shaper.h"
#include "toolkit/unit/unit.h"
#include "toolkit/widget/editor.h"
#include "toolkit/widget/material/theme.h"

namespace vetra::widget::material {

struct EditorStyle {
  font::Font Font;
  unit::Sp LineHeight;
  float LineHeightScale = 0;
  unit::Sp TextSize;
  NRGBA Color;
  // Shown while the editor is empty.
  std::string Hint;
  NRGBA HintColor;
  NRGBA SelectionColor;
  widget::Editor* Editor = nullptr;
  text::Shaper* Shaper = nullptr;

  layout::Dimensions Layout(const layout::Context& gtx) const;
  layout::Dimensions operator()(const layout::Context& gtx) const { return Layout(gtx); }
};

EditorStyle Editor(const Theme& th, widget::Editor* editor, std::string hint);

}  // namespace vetra::widget::material
