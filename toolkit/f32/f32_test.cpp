#include "toolkit/f32/f32.h"

#include <cmath>
#include <numbers>

#include <gtest/gtest.h>

namespace vetra::f32 {
namespace {

TEST(Point, StringRoundAndArithmetic) {
  EXPECT_EQ(Pt(1.5f, -2).String(), "(1.5,-2)");
  EXPECT_EQ(Pt(0.1f, 1e20f).String(), "(0.1,100000000000000000000)");
  EXPECT_EQ(Pt(-0.0f, 3e-7f).String(), "(-0,0.0000003)");
  EXPECT_EQ(Pt(123.456f, -0.015625f).String(), "(123.456,-0.015625)");
  EXPECT_EQ(Pt(0, 1024).String(), "(0,1024)");
  EXPECT_EQ(Pt(0.5f, -0.5f).Round(), image::Pt(1, -1));
  EXPECT_EQ(Pt(2.5f, -2.4f).Round(), image::Pt(3, -2));
  EXPECT_EQ(Pt(1, 2).Add(Pt(3, 4)).Sub(Pt(1, 1)).Mul(2), Pt(6, 10));
}

TEST(Affine2D, IdentityAndString) {
  Affine2D id = AffineId();
  EXPECT_EQ(id, Affine2D{});
  EXPECT_EQ(id.String(), "[[1 0 0] [0 1 0]]");
  EXPECT_EQ(id.Transform(Pt(3.25f, -7)), Pt(3.25f, -7));
  auto [sx, hx, ox, hy, sy, oy] = id.Elems();
  EXPECT_EQ((std::array<float, 6>{sx, hx, ox, hy, sy, oy}), (std::array<float, 6>{1, 0, 0, 0, 1, 0}));
  EXPECT_EQ(NewAffine2D(1234567, 0.5f, -0.00001234f, 1.0f / 3, 100000, 0).String(),
            "[[1.23457e+06 0.5 -1.234e-05] [0.333333 100000 0]]");
  EXPECT_EQ(NewAffine2D(2, 0, 0, 0, 2, 0).e, 1.0f);  // scale terms stored minus one
}

TEST(Affine2D, ScaleRotateOffset) {
  Affine2D s = AffineId().Scale(Pt(10, 10), Pt(2, 2));
  EXPECT_EQ(s.Transform(Pt(10, 10)), Pt(10, 10));
  EXPECT_EQ(s.Transform(Pt(11, 10)), Pt(12, 10));
  EXPECT_EQ(AffineId().Scale(Pt(0, 0), Pt(3, 4)).Transform(Pt(1, 1)), Pt(3, 4));

  Point r = AffineId().Rotate(Pt(0, 0), float(std::numbers::pi / 2)).Transform(Pt(1, 0));
  EXPECT_NEAR(r.X, 0, 1e-6);
  EXPECT_NEAR(r.Y, 1, 1e-6);
  Point r2 = AffineId().Rotate(Pt(1, 1), float(std::numbers::pi)).Transform(Pt(2, 1));
  EXPECT_NEAR(r2.X, 0, 1e-6);
  EXPECT_NEAR(r2.Y, 1, 1e-6);

  Affine2D o = AffineId().Offset(Pt(5, -3));
  EXPECT_EQ(o.Transform(Pt(1, 1)), Pt(6, -2));
  // "Then": the scaling runs after the offset.
  EXPECT_EQ(o.Scale(Pt(0, 0), Pt(2, 2)).Transform(Pt(1, 1)), Pt(12, -4));
}

TEST(Affine2D, InvertAndMul) {
  Affine2D inv = AffineId().Offset(Pt(5, -3)).Invert();
  EXPECT_EQ(inv, AffineId().Offset(Pt(-5, 3)));  // a pure translation, all else exactly zero
  EXPECT_EQ(inv.a, 0.0f);
  EXPECT_EQ(inv.e, 0.0f);

  Affine2D A = AffineId().Rotate(Pt(1, 2), 0.3f).Offset(Pt(4, 0));
  Affine2D B = AffineId().Scale(Pt(3, 3), Pt(2, 0.5f)).Offset(Pt(-1, 7));
  for (Point p : {Pt(0, 0), Pt(1, -1), Pt(10, 3.5f)}) {
    Point want = A.Transform(B.Transform(p)), got = A.Mul(B).Transform(p);
    EXPECT_NEAR(got.X, want.X, 1e-4);
    EXPECT_NEAR(got.Y, want.Y, 1e-4);
    Point back = A.Invert().Transform(A.Transform(p));
    EXPECT_NEAR(back.X, p.X, 1e-4);
    EXPECT_NEAR(back.Y, p.Y, 1e-4);
  }
  Affine2D singular = NewAffine2D(0, 0, 1, 0, 0, 1).Invert();
  EXPECT_FALSE(std::isfinite(singular.a));
}

TEST(Rectangle, Operations) {
  Rectangle a{Pt(0, 0), Pt(10, 10)}, touching{Pt(10, 0), Pt(20, 10)};
  EXPECT_EQ(a.Intersect(touching), Rectangle{});
  EXPECT_EQ(a.Intersect(Rectangle{Pt(5, -5), Pt(15, 5)}), (Rectangle{Pt(5, 0), Pt(10, 5)}));
  Rectangle far_empty{Pt(1000, 1000), Pt(1000, 2000)};
  EXPECT_EQ(a.Union(far_empty), a);
  EXPECT_EQ(far_empty.Union(a), a);
  EXPECT_EQ(a.Union(touching), (Rectangle{Pt(0, 0), Pt(20, 10)}));
  EXPECT_EQ((Rectangle{Pt(0.2f, 0.7f), Pt(3.1f, 3.9f)}).Round(), image::Rect(0, 0, 4, 4));
  EXPECT_EQ((Rectangle{Pt(5, 1), Pt(2, 3)}).Canon(), (Rectangle{Pt(2, 1), Pt(5, 3)}));
  EXPECT_EQ(a.Add(Pt(1, 2)), (Rectangle{Pt(1, 2), Pt(11, 12)}));
  EXPECT_EQ(a.Dx(), 10);
  EXPECT_TRUE(far_empty.Empty());
  EXPECT_EQ(FRect(image::Rect(0, 0, 10, 20)).String(), "(0,0)-(10,20)");
}

}  // namespace
}  // namespace vetra::f32
