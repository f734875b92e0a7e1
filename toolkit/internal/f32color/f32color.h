// Colours of the toolkit in their two forms. Widgets give sRGB-encoded bytes with straight
// alpha; the renderer works in linear light with premultiplied alpha as four float32 (`RGBA`).
// `LinearFromSRGB` converts once, when an op list is read. The byte functions derive the faded
// and hovered looks of theme colours; every division rounds down, so results are exact.
//
//   f32color::RGBA c = f32color::LinearFromSRGB(color::NRGBA{255, 255, 255, 128});  // 4 x 0.50196

//   color::NRGBA sel = f32color::MulAlpha(theme.ContrastBg, 0x60);   // translucent selection
//   color::NRGBA off = f32color::Disabled(sel);                      // greyed, fainter
//   color::NRGBA tint = f32color::Hovered(color::NRGBA{});           // (0x88, 0x88, 0x88, 0x44)
#pragma once

#include <array>
#include <cstdint>

#include "toolkit/image/color/color.h"

namespace vetra::internal::f32color {

// A linear-light colour with premultiplied alpha.
struct RGBA {
  float R = 0, G = 0, B = 0, A = 0;
  friend bool operator==(const RGBA&, const RGBA&) = default;
};

// The linear value of each sRGB-encoded byte; entry 0 is 0 and entry 255 is 1.
extern const std::array<float, 256> linearOfSRGB8;

// The linear, premultiplied form of an sRGB byte colour with straight alpha.
RGBA LinearFromSRGB(image::color::NRGBA c);

// The same colour with its alpha scaled by alpha/255.
image::color::NRGBA MulAlpha(image::color::NRGBA c, uint8_t alpha);

// The disabled look: channels pulled most of the way to the colour's luminance, alpha at
// 160/255 of what it was.
image::color::NRGBA Disabled(image::color::NRGBA c);

// The hover look: dark colours lightened and light colours darkened by an eighth; a fully
// transparent colour becomes a translucent grey so that invisible buttons still show hover.
image::color::NRGBA Hovered(image::color::NRGBA c);

}  // namespace vetra::internal::f32color
