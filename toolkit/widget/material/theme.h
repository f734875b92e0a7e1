// The material look of the toolkit's widgets: a `Theme` with its colour `Palette`, the body text
// size, the shaper every style shares and the built-in icons. A theme is made once with
// `NewTheme` and shared; the styles (label.h, editor.h, clickable.h and the list, scroll bar and
// decoration styles) are made anew each frame from it.
//
//   std::unique_ptr<material::Theme> th = material::NewTheme();
//   th->Shaper = std::make_shared<text::Shaper>(text::NewShaper({...}));   // the program's fonts
//   th->Palette.ContrastBg = {0x00, 0x7a, 0xff, 0xff};
//   material::Body1(*th, "你好").Layout(gtx);
#pragma once

#include <memory>

#include "toolkit/font/font.h"
#include "toolkit/image/color/color.h"
#include "toolkit/text/shaper.h"
#include "toolkit/unit/unit.h"
#include "toolkit/widget/icon.h"

namespace vetra::widget::material {

using image::color::NRGBA;

struct Palette {
  NRGBA Bg;
  NRGBA Fg;
  NRGBA ContrastBg;
  NRGBA ContrastFg;
  friend bool operator==(const Palette&, const Palette&) = default;
};

struct Theme {
  // Shared by every style made from the theme.
  std::shared_ptr<text::Shaper> Shaper;
  material::Palette Palette;
  // The body text size.
  unit::Sp TextSize;
  struct Icons {
    std::shared_ptr<widget::Icon> CheckBoxChecked;
    std::shared_ptr<widget::Icon> CheckBoxUnchecked;
    std::shared_ptr<widget::Icon> RadioChecked;
    std::shared_ptr<widget::Icon> RadioUnchecked;
  } Icon;
  // The family list styles put into their fonts; empty for the shaper's default.
  font::Typeface Face;
  // The smallest comfortable touch target.
  unit::Dp FingerSize;
};

// The default theme: a new shaper that sets itself up on first use, black on white with an
// indigo contrast colour, 16 sp text, 38 dp finger size and the four built-in icons. Corrupt
// built-in icon data stop the program with the icon decoder's message.
std::unique_ptr<Theme> NewTheme();

}  // namespace vetra::widget::material
