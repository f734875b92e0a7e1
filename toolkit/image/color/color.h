// Colours of the toolkit: 8-bit straight-alpha `NRGBA` (what ops and styles carry), 8-bit
// premultiplied `RGBA` (the pixels of an `image::RGBA`), and 16-bit premultiplied `RGBA64`, the
// common form any colour converts through (as an image's `At` returns it).
//
//   color::NRGBA red{0xff, 0, 0, 0xff};
//   color::RGBA64 p = ToRGBA64(color::NRGBA{0xff, 0, 0, 0x80});   // premultiplied
//   color::NRGBA back = ToNRGBA(p);                                // {0xff, 0, 0, 0x80}
#pragma once

#include <cstdint>

namespace vetra::image::color {

// Non-premultiplied 8-bit RGBA; alpha 255 is opaque.
struct NRGBA {
  uint8_t R = 0, G = 0, B = 0, A = 0;
  friend bool operator==(const NRGBA&, const NRGBA&) = default;
};

// Premultiplied 8-bit RGBA.
struct RGBA {
  uint8_t R = 0, G = 0, B = 0, A = 0;
  friend bool operator==(const RGBA&, const RGBA&) = default;
};

// Premultiplied 16-bit RGBA (0..0xffff per channel).
struct RGBA64 {
  uint16_t R = 0, G = 0, B = 0, A = 0;
  friend bool operator==(const RGBA64&, const RGBA64&) = default;
};

inline RGBA64 ToRGBA64(NRGBA c) {
  uint32_t r = c.R * 0x101u, g = c.G * 0x101u, b = c.B * 0x101u, a = c.A * 0x101u;
  return {uint16_t(r * a / 0xffff), uint16_t(g * a / 0xffff), uint16_t(b * a / 0xffff), uint16_t(a)};
}
inline RGBA64 ToRGBA64(RGBA c) {
  return {uint16_t(c.R * 0x101u), uint16_t(c.G * 0x101u), uint16_t(c.B * 0x101u), uint16_t(c.A * 0x101u)};
}
inline RGBA64 ToRGBA64(RGBA64 c) { return c; }

// To straight alpha: opaque colours keep their channels, fully transparent ones become all
// zero, others are divided by their alpha.
inline NRGBA ToNRGBA(RGBA64 c) {
  if (c.A == 0xffff) return {uint8_t(c.R >> 8), uint8_t(c.G >> 8), uint8_t(c.B >> 8), 0xff};
  if (c.A == 0) return {};
  uint32_t r = uint32_t(c.R) * 0xffff / c.A, g = uint32_t(c.G) * 0xffff / c.A,
           b = uint32_t(c.B) * 0xffff / c.A;
  return {uint8_t(r >> 8), uint8_t(g >> 8), uint8_t(b >> 8), uint8_t(c.A >> 8)};
}
inline RGBA ToRGBA(RGBA64 c) { return {uint8_t(c.R >> 8), uint8_t(c.G >> 8), uint8_t(c.B >> 8), uint8_t(c.A >> 8)}; }

}  // namespace vetra::image::color
