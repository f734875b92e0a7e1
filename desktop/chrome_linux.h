// The client title bar: the window is made without platform decorations, so the program draws
// its own 32 dp band across the top: the icon and "Korvel" on the move area, then the minimise,
// maximise (restore while maximised) and close buttons, 46 dp each. The App's methods of the
// bar are declared with the App (app.h); this header holds the drawing pieces they share.
//
//   // In App::Layout, once per frame:
//   if (showClientChrome()) return layoutClientChrome(th, gtx);   // band + content below it
//   return layoutContent(th, gtx);
//   // In the event loop, for every configuration:
//   app.notePlatformDecorated(cfg.Decorated);   // then windowMode = cfg.Mode
//
// The glyphs are drawn in whole device pixels, not dp: a 1-pixel stroke at every display scale,
// placed around the button's centre (cx, cy), half its pixel size rounded toward zero. Pixel
// (x, y) is the square from (x, y) to (x + 1, y + 1). A line between two pixels covers both end
// pixels and those between them (a straight one lands on whole pixels exactly); a rectangle's
// outline runs along its edges' inner pixels, as an image rectangle does (Min included, Max
// not), so the maximise square spans the same 11 pixels as the minimise line.
//
// The title icon is the embedded product icon, decoded and converted once for the process (a
// run-once guard), and shown through the same image op every frame so the renderer uploads it
// once.
#pragma once

#include "toolkit/f32/f32.h"
#include "toolkit/image/color/color.h"
#include "toolkit/image/image.h"
#include "toolkit/layout/layout.h"
#include "toolkit/op/paint/paint.h"

namespace korvel::desktop {

// The band's colours.
inline constexpr vetra::image::color::NRGBA kChromeBand{0xd9, 0xe4, 0xf5, 0xff};
inline constexpr vetra::image::color::NRGBA kChromeGlyph{0x2c, 0x2c, 0x2c, 0xff};
inline constexpr vetra::image::color::NRGBA kChromeHover{0xc5, 0xd4, 0xeb, 0xff};
inline constexpr vetra::image::color::NRGBA kChromeCloseHover{0xe8, 0x11, 0x23, 0xff};

// A 1-pixel stroke from pixel a to pixel b (both included), square ends.
void chromeStroke(vetra::image::color::NRGBA color, vetra::image::Point a, vetra::image::Point b,
                  const vetra::layout::Context& gtx);
// The 1-pixel outline just inside r (pixels r.Min to r.Max less one), square corners.
void chromeStrokeRect(vetra::image::color::NRGBA color, vetra::image::Rectangle r, const vetra::layout::Context& gtx);

// The button glyphs, centred in the context's minimum size.
void chromeMinimizeIcon(vetra::image::color::NRGBA color, const vetra::layout::Context& gtx);
void chromeMaximizeIcon(vetra::image::color::NRGBA color, const vetra::layout::Context& gtx);
void chromeRestoreIcon(vetra::image::color::NRGBA color, const vetra::layout::Context& gtx);
void chromeCloseIcon(vetra::image::color::NRGBA color, const vetra::layout::Context& gtx);

// The title icon's image op at side × side pixels, to be drawn one to one (nearest filtering,
// so no mipmap chain is made for it), and whether the embedded PNG decoded. The PNG is decoded on
// the first call only; each side is made once and the same op returned after.
struct titleIcon {
  vetra::op::paint::ImageOp op;
  bool valid = false;
};
const titleIcon& titleIconOp(int side);
// The image averaged down to side × side pixels: each pixel the mean of the source area it
// covers (edge pixels by the fraction covered), colours weighted by alpha in linear light.
std::shared_ptr<vetra::image::NRGBA> shrinkImage(const vetra::image::NRGBA& src, int side);

// The icon fitted inside the context's minimum size and centred; zero size without an icon.
vetra::layout::Dimensions layoutTitleIcon(vetra::layout::Context gtx);

}  // namespace korvel::desktop
