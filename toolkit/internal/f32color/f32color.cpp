#include "toolkit/internal/f32color/f32color.h"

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

}  // namespace

// The sRGB decoding of each 8-bit value: v/255/12.92 up to 0.04045, else ((v/255+0.055)/1.055)^2.4,
// each step in float32 and only the power in double, written out bit for bit as hexadecimal
// floats. A literal rather than a constexpr loop: not every compiler evaluates std::pow in a
// constant expression, and constant initialisation keeps the table ready before any other
// static initialiser could use it. The unit test recomputes every entry.
constexpr std::array<float, 256> linearOfSRGB8 = {
    0x0p+0, 0x1.3e4568p-12, 0x1.3e4568p-11, 0x1.dd681cp-11,
    0x1.3e4568p-10, 0x1.8dd6c2p-10, 0x1.dd681cp-10, 0x1.167cbap-9,
    0x1.3e4568p-9, 0x1.660e16p-9, 0x1.8dd6c2p-9, 0x1.b6a32p-9,
    0x1.e1e322p-9, 0x1.07c39p-8, 0x1.1fcc3p-8, 0x1.390ffep-8,
    0x1.539372p-8, 0x1.6f5ae2p-8, 0x1.8c6a98p-8, 0x1.aac6c8p-8,
    0x1.ca7388p-8, 0x1.eb74e6p-8, 0x1.06e76ep-7, 0x1.18c2a6p-7,
    0x1.2b4e0ap-7, 0x1.3e8b8p-7, 0x1.527cdap-7, 0x1.6723f2p-7,
    0x1.7c8296p-7, 0x1.929a8ap-7, 0x1.a96d92p-7, 0x1.c0fd68p-7,
    0x1.d94bc4p-7, 0x1.f25a4ap-7, 0x1.061554p-6, 0x1.135f4p-6,
    0x1.210bbap-6, 0x1.2f1b8cp-6, 0x1.3d8f88p-6, 0x1.4c686ap-6,
    0x1.5ba6fep-6, 0x1.6b4c06p-6, 0x1.7b5844p-6, 0x1.8bcc76p-6,
    0x1.9ca95ap-6, 0x1.adefaep-6, 0x1.bfa024p-6, 0x1.d1bb76p-6,
    0x1.e4425cp-6, 0x1.f73588p-6, 0x1.054ad6p-5, 0x1.0f31bap-5,
    0x1.194fcep-5, 0x1.23a56p-5, 0x1.2e32c8p-5, 0x1.38f85ep-5,
    0x1.43f67cp-5, 0x1.4f2d66p-5, 0x1.5a9d78p-5, 0x1.664704p-5,
    0x1.722a5ap-5, 0x1.7e47cap-5, 0x1.8a9fa4p-5, 0x1.97323ap-5,
    0x1.a3ffep-5, 0x1.b108d6p-5, 0x1.be4d72p-5, 0x1.cbcep-5,
    0x1.d98accp-5, 0x1.e78422p-5, 0x1.f5ba56p-5, 0x1.0216dp-4,
    0x1.096f2cp-4, 0x1.10e662p-4, 0x1.187c96p-4, 0x1.2031eep-4,
    0x1.28068cp-4, 0x1.2ffa96p-4, 0x1.380e2ep-4, 0x1.404178p-4,
    0x1.489498p-4, 0x1.5107bp-4, 0x1.599ae2p-4, 0x1.624e52p-4,
    0x1.6b2226p-4, 0x1.741678p-4, 0x1.7d2b6cp-4, 0x1.866126p-4,
    0x1.8fb7c6p-4, 0x1.992f6ep-4, 0x1.a2c84p-4, 0x1.ac825cp-4,
    0x1.b65dep-4, 0x1.c05af2p-4, 0x1.ca79aep-4, 0x1.d4ba34p-4,
    0x1.df1ca6p-4, 0x1.e9a124p-4, 0x1.f447d2p-4, 0x1.ff10c4p-4,
    0x1.04fe1p-3, 0x1.0a8502p-3, 0x1.101d48p-3, 0x1.15c6fp-3,
    0x1.1b820cp-3, 0x1.214eaap-3, 0x1.272cd6p-3, 0x1.2d1ca4p-3,
    0x1.331e2p-3, 0x1.39315cp-3, 0x1.3f5662p-3, 0x1.458d48p-3,
    0x1.4bd614p-3, 0x1.5230d8p-3, 0x1.589da2p-3, 0x1.5f1c84p-3,
    0x1.65ad8ap-3, 0x1.6c50c4p-3, 0x1.73063ep-3, 0x1.79ce06p-3,
    0x1.80a82ep-3, 0x1.8794cp-3, 0x1.8e93cap-3, 0x1.95a55ep-3,
    0x1.9cc986p-3, 0x1.a4005p-3, 0x1.ab49ccp-3, 0x1.b2a608p-3,
    0x1.ba1518p-3, 0x1.c196f8p-3, 0x1.c92bc2p-3, 0x1.d0d38p-3,
    0x1.d88e42p-3, 0x1.e05c1ap-3, 0x1.e83d08p-3, 0x1.f03122p-3,
    0x1.f83872p-3, 0x1.002984p-2, 0x1.044078p-2, 0x1.08611cp-2,
    0x1.0c8b76p-2, 0x1.10bf8cp-2, 0x1.14fd64p-2, 0x1.194508p-2,
    0x1.1d967ap-2, 0x1.21f1c4p-2, 0x1.2656e8p-2, 0x1.2ac5f2p-2,
    0x1.2f3ee4p-2, 0x1.33c1c4p-2, 0x1.384e9cp-2, 0x1.3ce57p-2,
    0x1.418646p-2, 0x1.463124p-2, 0x1.4ae612p-2, 0x1.4fa514p-2,
    0x1.546e3p-2, 0x1.59416ep-2, 0x1.5e1ed4p-2, 0x1.630666p-2,
    0x1.67f832p-2, 0x1.6cf43p-2, 0x1.71fa7p-2, 0x1.770af4p-2,
    0x1.7c25c2p-2, 0x1.814ae2p-2, 0x1.867a5ap-2, 0x1.8bb43p-2,
    0x1.90f866p-2, 0x1.964708p-2, 0x1.9ba016p-2, 0x1.a1039ap-2,
    0x1.a67198p-2, 0x1.abea16p-2, 0x1.b16d1ap-2, 0x1.b6faaap-2,
    0x1.bc92cap-2, 0x1.c23582p-2, 0x1.c7e2d8p-2, 0x1.cd9acep-2,
    0x1.d35d6ep-2, 0x1.d92abap-2, 0x1.df02bcp-2, 0x1.e4e574p-2,
    0x1.ead2ecp-2, 0x1.f0cb2ap-2, 0x1.f6ce2ep-2, 0x1.fcdc04p-2,
    0x1.017a5ap-1, 0x1.048c1cp-1, 0x1.07a34ep-1, 0x1.0abff2p-1,
    0x1.0de20ep-1, 0x1.1109ap-1, 0x1.1436acp-1, 0x1.176936p-1,
    0x1.1aa142p-1, 0x1.1ddecep-1, 0x1.2121e2p-1, 0x1.246a7cp-1,
    0x1.27b8a4p-1, 0x1.2b0c58p-1, 0x1.2e659cp-1, 0x1.31c472p-1,
    0x1.3528dep-1, 0x1.3892e4p-1, 0x1.3c0282p-1, 0x1.3f77cp-1,
    0x1.42f29cp-1, 0x1.46731cp-1, 0x1.49f94p-1, 0x1.4d850cp-1,
    0x1.511684p-1, 0x1.54ada6p-1, 0x1.584a7ap-1, 0x1.5bedp-1,
    0x1.5f953ep-1, 0x1.63432ep-1, 0x1.66f6dap-1, 0x1.6ab04p-1,
    0x1.6e6f66p-1, 0x1.72344ep-1, 0x1.75fef8p-1, 0x1.79cf6ap-1,
    0x1.7da5a4p-1, 0x1.8181a8p-1, 0x1.85637cp-1, 0x1.894b2p-1,
    0x1.8d3896p-1, 0x1.912be2p-1, 0x1.952504p-1, 0x1.992402p-1,
    0x1.9d28dcp-1, 0x1.a13396p-1, 0x1.a5443p-1, 0x1.a95aaep-1,
    0x1.ad7714p-1, 0x1.b19962p-1, 0x1.b5c19ap-1, 0x1.b9efcp-1,
    0x1.be23d8p-1, 0x1.c25ddcp-1, 0x1.c69ddep-1, 0x1.cae3d4p-1,
    0x1.cf2fc6p-1, 0x1.d381acp-1, 0x1.d7d99ap-1, 0x1.dc377ep-1,
    0x1.e09b7p-1, 0x1.e5055ep-1, 0x1.e9755cp-1, 0x1.edeb5cp-1,
    0x1.f26772p-1, 0x1.f6e98cp-1, 0x1.fb71cp-1, 0x1p+0
};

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
