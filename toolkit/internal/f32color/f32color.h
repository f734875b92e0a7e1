// Small colour functions on straight-alpha 8-bit colours, shared by the renderer and the
// material styles. Every division rounds down, so results are exact and reproducible.
//
//   color::NRGBA sel = f32color::MulAlpha(theme.ContrastBg, 0x60);   // translucent selection
//   color::NRGBA off = f32color::Disabled(sel);                      // greyed, fainter
//   color::NRGBA tint = f32color::Hovered(color::NRGBA{});           // (0x88, 0x88, 0x88, 0x44)
#pragma once

#include <cstdint>

#include "toolkit/image/color/color.h"

namespace vetra::internal::f32color {

// The same colour with its alpha scaled by alpha/255.
image::color::NRGBA MulAlpha(image::color::NRGBA c, uint8_t alpha);

// The disabled look: channels pulled most of the way to the colour's luminance, alpha at
// 160/255 of what it was.
image::color::NRGBA Disabled(image::color::NRGBA c);

// The hover look: dark colours lightened and light colours darkened by an eighth; a fully
// transparent colour becomes a translucent grey so that invisible buttons still show hover.
image::color::NRGBA Hovered(image::color::NRGBA c);

}  // namespace vetra::internal::f32color
