// Drawing kit of the home screen that every page shares: text placed by its ink, and the small
// vector icons.
//
// Ink-tight text. A toolkit label is as tall as its line box; these helpers measure the pixels
// the glyphs cover (the ink) so a short text can be centred in a button by what is seen. Every
// measurement shapes one line cut with "…", line-height scale 1, within the context's maximum
// width, exactly as the label that draws it, so measuring and drawing agree. Nothing is cached:
// the shaper's own caches make the second shaping of a text cheap.
//
//   auto d = layoutInkText(&th, font::Normal, palette::kBodyText, "主机", unit::Sp(14), gtx);
//   // d.Size is the ink's height; the ink's top row is the widget's top edge; baseline 0
//   int shift = lineInkShift(&th, editor.Text(), unit::Sp(14), gtx);   // centres an editor's ink
//
// The ink functions take the theme by pointer: without a theme, or a theme without a shaper,
// the measurements are zero and nothing is drawn (the label needs the shaper).
//
// Icons draw at the current origin and return their size; the caller places them.
#pragma once

#include <string>
#include <string_view>

#include "toolkit/f32/f32.h"
#include "toolkit/font/font.h"
#include "toolkit/image/color/color.h"
#include "toolkit/image/image.h"
#include "toolkit/layout/layout.h"
#include "toolkit/op/op.h"
#include "toolkit/unit/unit.h"
#include "toolkit/widget/material/label.h"
#include "toolkit/widget/material/theme.h"

namespace korvel::desktop {

namespace layout = vetra::layout;
namespace unit = vetra::unit;
namespace font = vetra::font;
using NRGBA = vetra::image::color::NRGBA;

// The ink rectangle of one line of text in whole pixels: X from the text origin, Y from the top
// of the line (the first glyph's baseline less its ascent, rounded up). Zero when there is no
// theme, no shaper, no text or no glyph with ink.
vetra::image::Rectangle glyphInk(const vetra::widget::material::Theme* th, const font::Typeface& face,
                                 font::Style style, font::Weight weight, std::string_view text, unit::Sp size,
                                 layout::Context gtx);

// How far the line of text must move down for its ink to sit in the middle of its line box; an
// empty text measures "国". 0 when there is nothing to measure.
int lineInkShift(const vetra::widget::material::Theme* th, std::string_view text, unit::Sp size,
                 layout::Context gtx);

// The start of a one-line text that shows the same as all of it in a label of this size as wide
// as the constraints allow (all of an ordinary text): see text::ShowablePart.
std::string_view shownPart(std::string_view text, unit::Sp size, const layout::Context& gtx);

// A one-line label recorded, not drawn: replay `call` where the ink should go. An ink-less text
// takes the label's box as its ink.
struct inkLabel {
  vetra::op::CallOp call;
  vetra::image::Rectangle ink;
  int width = 0;
};
inkLabel layoutInkLabel(const vetra::widget::material::Theme* th, font::Weight weight, NRGBA color,
                        std::string_view text, unit::Sp size, layout::Context gtx);

// A one-line label drawn ink-tight: the ink's top on the widget's top edge, the height the
// ink's, the width the line's advance or the ink's right edge (at least 1 × 1); baseline 0.
layout::Dimensions layoutInkText(const vetra::widget::material::Theme* th, font::Weight weight, NRGBA color,
                                 std::string_view text, unit::Sp size, layout::Context gtx);

// (x, y) in dp as a pixel point, each rounded to whole pixels.
vetra::f32::Point dpPt(float x, float y, const layout::Context& gtx);

// The line icons of the account menu, 16 × 16 dp, stroked in the colour.
layout::Dimensions layoutProfileIcon(NRGBA color, layout::Context gtx);
layout::Dimensions layoutMemberIcon(NRGBA color, layout::Context gtx);
layout::Dimensions layoutTeamIcon(NRGBA color, layout::Context gtx);
// Four rounded squares in a 2 × 2 grid: 5 dp squares 2 dp apart.
layout::Dimensions layoutGridIcon(NRGBA color, layout::Context gtx);
// The search box's magnifier, 14 × 14 dp in #A0A6B0, strokes 1.4 px at every density.
layout::Dimensions layoutSearchIcon(layout::Context gtx);

// The product wordmark: "K" in gold and "orvel" in white (display face, bold, 22 sp), then the
// cyan cursor square; the letters' ink bottoms and the square's bottom on one line. Ink-tight.
layout::Dimensions layoutBrandLockup(const vetra::widget::material::Theme& th, layout::Context gtx);
// One wordmark part with its ink top on the widget's top; the width is the label's advance.
layout::Dimensions layoutInkWord(const vetra::widget::material::Theme& th, std::string text, NRGBA color,
                                 layout::Context gtx);
// The wordmark's cursor: a 9 dp square (at least 4 px) with 2 dp corners (at least 1 px).
layout::Dimensions layoutWordmarkCursor(layout::Context gtx);
// The team's name in the header: 18 sp semibold, its ink padded 8 dp × 5 dp; gold on a faint
// white pill while hovered. A name too long for the width offered is cut with "…".
layout::Dimensions layoutTeamName(const vetra::widget::material::Theme& th, std::string_view name, bool hovered,
                                  layout::Context gtx);

// The banner line's text: body size in #666666, wrapping freely; a blank for an empty banner.
vetra::widget::material::LabelStyle bannerLabel(const vetra::widget::material::Theme& th, const struct snap& s);

// The header's diagonal gradient over the context's maximum size, with the gold-to-mint accent
// line (1 dp, at least 1 px) at its foot.
void paintHeader(layout::Context gtx);

// The split tab's caption: the grid icon and "分屏连接", centred on each other by the text's ink.
layout::Dimensions layoutSplitCaption(const vetra::widget::material::Theme& th, layout::Context gtx);

// The avatar's letter: the e-mail's first character after trimming blanks, upper-cased by the
// Unicode case mapping; "我" for a blank e-mail.
std::string accountInitial(std::string_view email);

}  // namespace korvel::desktop
