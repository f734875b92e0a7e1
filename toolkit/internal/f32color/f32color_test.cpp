#include "toolkit/internal/f32color/f32color.h"

#include <gtest/gtest.h>

#include <cmath>

namespace vetra::internal::f32color {
namespace {

using image::color::NRGBA;

TEST(F32Color, MulAlpha) {
  const NRGBA indigo{0x3F, 0x51, 0xB5, 0xFF};
  EXPECT_EQ(MulAlpha(indigo, 0x60), (NRGBA{0x3F, 0x51, 0xB5, 0x60}));
  EXPECT_EQ(MulAlpha(NRGBA{0, 0, 0, 0xFF}, 0xBB), (NRGBA{0, 0, 0, 0xBB}));
  EXPECT_EQ(MulAlpha(NRGBA{1, 2, 3, 0x80}, 0xFF), (NRGBA{1, 2, 3, 0x80}));
  // Rounds down: 0x80 * 0x60 / 255 = 48.19.
  EXPECT_EQ(MulAlpha(NRGBA{1, 2, 3, 0x80}, 0x60).A, 48);
}

TEST(F32Color, Disabled) {
  // lum(indigo) = (13933*63 + 46871*81 + 4732*181) / 65536 = 84.
  EXPECT_EQ(Disabled(NRGBA{0x3F, 0x51, 0xB5, 0x60}),
            (NRGBA{(80 * 63 + 176 * 84) / 256, (80 * 81 + 176 * 84) / 256, (80 * 181 + 176 * 84) / 256,
                   0x60 * 160 / 255}));
  EXPECT_EQ(Disabled(NRGBA{255, 255, 255, 255}), (NRGBA{255, 255, 255, 160}));
  EXPECT_EQ(Disabled(NRGBA{255, 0, 0, 255}), (NRGBA{(80 * 255 + 176 * 54) / 256, 176 * 54 / 256, 176 * 54 / 256, 160}));
  EXPECT_EQ(Disabled(NRGBA{}), (NRGBA{}));
}

TEST(F32Color, Hovered) {
  EXPECT_EQ(Hovered(NRGBA{}), (NRGBA{0x88, 0x88, 0x88, 0x44}));
  EXPECT_EQ(Hovered(NRGBA{10, 20, 30, 0}), (NRGBA{0x88, 0x88, 0x88, 0x44}));
  // Dark colours lighten, light colours darken; alpha stays.
  EXPECT_EQ(Hovered(NRGBA{0, 0, 0, 0xFF}), (NRGBA{31, 31, 31, 0xFF}));
  EXPECT_EQ(Hovered(NRGBA{255, 255, 255, 0x80}), (NRGBA{223, 223, 223, 0x80}));
  // the weights sum to 65536, so lum of a grey is its level: 128 is at most 128, so it moves toward white.
  EXPECT_EQ(Hovered(NRGBA{128, 128, 128, 1}), (NRGBA{(32 * 255 + 224 * 128) / 256, 143, 143, 1}));
  // lum of (200,200,200) is 200: toward black.
  EXPECT_EQ(Hovered(NRGBA{200, 200, 200, 9}), (NRGBA{175, 175, 175, 9}));
}

TEST(F32Color, LinearTable) {
  EXPECT_EQ(linearOfSRGB8[0], 0.0f);
  EXPECT_NEAR(linearOfSRGB8[1], 0.000303527f, 1e-9);
  EXPECT_NEAR(linearOfSRGB8[10], 0.00303527f, 1e-8);
  EXPECT_EQ(linearOfSRGB8[255], 1.0f);
  // Either side of the knee at 0.04045 (byte 10 is below, 11 above) the curve keeps rising.
  for (int v = 1; v < 256; v++) EXPECT_LT(linearOfSRGB8[v - 1], linearOfSRGB8[v]) << v;
  // The written-out table is the formula's, bit for bit.
  for (int v = 0; v < 256; v++) {
    float c = float(v) / 255.0f;
    float want = c <= 0.04045f ? c / 12.92f : float(std::pow(double((c + 0.055f) / 1.055f), 2.4));
    EXPECT_EQ(linearOfSRGB8[v], want) << v;
  }
}

TEST(F32Color, LinearFromSRGB) {
  RGBA half = LinearFromSRGB(NRGBA{255, 255, 255, 128});
  for (float ch : {half.R, half.G, half.B, half.A}) EXPECT_NEAR(ch, 0.50196f, 1e-5);
  EXPECT_EQ(LinearFromSRGB(NRGBA{200, 100, 50, 0}), (RGBA{0, 0, 0, 0}));
  RGBA red = LinearFromSRGB(NRGBA{255, 0, 0, 255});
  EXPECT_EQ(red, (RGBA{1, 0, 0, 1}));
  // Premultiplied: each channel is the linear value times 128/255.
  RGBA g = LinearFromSRGB(NRGBA{0, 188, 0, 128});
  EXPECT_FLOAT_EQ(g.G, linearOfSRGB8[188] * (128.0f / 255.0f));
}

}  // namespace
}  // namespace vetra::internal::f32color
