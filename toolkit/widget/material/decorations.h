// The material title bar: the title as the window's move area, then the buttons for minimise,
// maximise (restore while maximised) and close, left to right, on the theme's contrast colours.
// The window layer draws it when the application asked for decorations and the platform draws
// none; it reads the clicks with `Update` of the widget state before laying the bar out.
//
//   widget::Decorations deco;                                          // window-layer state
//   system::Action a = deco.Update(gtx);                               // first: clicks
//   material::Decorations(th, &deco, system::ActionMinimize | system::ActionMaximize |
//                         system::ActionClose, "终端").Layout(gtx);
#pragma once

#include <string>

#include "toolkit/io/system/action.h"
#include "toolkit/layout/layout.h"
#include "toolkit/widget/decorations.h"
#include "toolkit/widget/material/label.h"
#include "toolkit/widget/material/theme.h"

namespace vetra::widget::material {

struct DecorationsStyle {
  widget::Decorations* Decorations = nullptr;
  // The actions whose buttons to show; ActionMove only marks the title.
  io::system::Action Actions;
  LabelStyle TitleLabel;
  NRGBA BackgroundColor;
  NRGBA ButtonColor;

  layout::Dimensions Layout(const layout::Context& gtx) const;
};

// The theme's bar: the title in body text and the contrast foreground, on the contrast background.
DecorationsStyle Decorations(const Theme& th, widget::Decorations* deco, io::system::Action actions,
                             std::string title);

namespace detail {

// The button glyphs: 20 dp squares drawn in the current colour with 2 dp strokes, 4 dp from
// the edges.
layout::Dimensions minimizeWindow(const layout::Context& gtx);
layout::Dimensions maximizeWindow(const layout::Context& gtx);
// The restore glyph, for a maximised window.
layout::Dimensions maximizedWindow(const layout::Context& gtx);
layout::Dimensions closeWindow(const layout::Context& gtx);

}  // namespace detail
}  // namespace vetra::widget::material
