#include "toolkit/internal/f32color/f32color.h"

#include <cmath>

namespace vetra::internal::f32color {

using image::color::NRGBA;

namespace {

// Approximate luminance in 0..255 (Rec. 709 weights in 16-bit fixed point).
uint32_t luminance(NRGBA c) {
  return (13933u * c.R + 46871u * c.G + 4732u * c.B) / 65536u;
}

// Moves channel toward target by ratio/256.
uint8_t mix(uint32_t target, uint32_t channel, uint32_t ratio) {
  return uint8_t((ratio * target + (256 - ratio) * channel) / 256);
}

// Each step in float32 as the table has always been made, only the power in double, so the
// entries are the same on every machine.
constexpr std::array<float, 256> makeLinearTable() {
  std::array<float, 256> t{};
  for (int v = 0; v < 256; v++) {
    float c = float(v) / 255.0f;
    if (c <= 0.04045f) {
      t[v] = c / 12.92f;
    } else {
      float q = (c + 0.055f) / 1.055f;
      t[v] = float(std::pow(double(q), 2.4));
    }
  }
  return t;
}

}  // namespace

// Constant-initialised (g++ evaluates std::pow in constant expressions), so the table is ready
// before any other static initialiser could use it.
constexpr std::array<float, 256> linearOfSRGB8 = makeLinearTable();

RGBA LinearFromSRGB(NRGBA c) {
  float a = float(c.A) / 255.0f;
  return {linearOfSRGB8[c.R] * a, linearOfSRGB8[c.G] * a, linearOfSRGB8[c.B] * a, a};
}

NRGBA MulAlpha(NRGBA c, uint8_t alpha) {
  c.A = uint8_t(uint32_t(c.A) * alpha / 255);
  return c;
}

NRGBA Disabled(NRGBA c) {
  uint32_t lum = luminance(c);
  auto grey = [lum](uint8_t ch) { return uint8_t((80u * ch + 176u * lum) / 256u); };
  return {grey(c.R), grey(c.G), grey(c.B), uint8_t(uint32_t(c.A) * 160 / 255)};
}

NRGBA Hovered(NRGBA c) {
  if (c.A == 0) return {0x88, 0x88, 0x88, 0x44};
  uint32_t target = luminance(c) <= 128 ? 255 : 0;
  return {mix(target, c.R, 32), mix(target, c.G, 32), mix(target, c.B, 32), c.A};
}

}  // namespace vetra::internal::f32color
