#include "toolkit/image/image.h"

#include <gtest/gtest.h>

namespace vetra::image {
namespace {

TEST(Rectangle, Operations) {
  Rectangle r = Rect(10, 20, 0, 0);
  EXPECT_EQ(r, (Rectangle{{0, 0}, {10, 20}}));
  EXPECT_EQ(r.String(), "(0,0)-(10,20)");
  EXPECT_EQ(r.Intersect(Rect(10, 0, 20, 5)), Rectangle{});
  EXPECT_EQ(r.Intersect(Rect(5, 5, 30, 30)), Rect(5, 5, 10, 20));
  EXPECT_EQ(Rect(50, 50, 50, 60).Union(r), r);
  EXPECT_TRUE(r.Contains({0, 0}));
  EXPECT_FALSE(r.Contains({10, 0}));
  EXPECT_TRUE(Rect(1, 1, 2, 2).In(r));
  EXPECT_EQ(r.Size(), Pt(10, 20));
}

TEST(Color, Conversions) {
  using color::NRGBA, color::RGBA, color::RGBA64, color::ToNRGBA, color::ToRGBA64, color::ToRGBA;
  EXPECT_EQ(ToNRGBA(ToRGBA64(NRGBA{0x12, 0x34, 0x56, 0xff})), (NRGBA{0x12, 0x34, 0x56, 0xff}));
  EXPECT_EQ(ToNRGBA(ToRGBA64(NRGBA{0x12, 0x34, 0x56, 0})), NRGBA{});
  EXPECT_EQ(ToNRGBA(ToRGBA64(NRGBA{0xff, 0x80, 0, 0x80})), (NRGBA{0xff, 0x80, 0, 0x80}));
  EXPECT_EQ(ToRGBA(ToRGBA64(NRGBA{0xff, 0, 0, 0x80})), (RGBA{0x80, 0, 0, 0x80}));
  image::NRGBA img(Rect(5, 5, 7, 7));
  img.Set(6, 5, {1, 2, 3, 0xff});
  EXPECT_EQ(ToNRGBA(img.At(6, 5)), (NRGBA{1, 2, 3, 0xff}));
  EXPECT_EQ(img.At(0, 0), RGBA64{});
}

}  // namespace
}  // namespace vetra::image
