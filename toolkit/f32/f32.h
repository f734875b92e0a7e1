// Float geometry of the toolkit: `Point`, the 2-D affine transform `Affine2D` and the float
// `Rectangle`, shared by ops, input hit testing, layout and the renderer.
//
// An `Affine2D` maps (x, y) to (sx·x + hx·y + ox, hy·x + sy·y + oy). The two scale terms are
// stored minus one, so the zero value is the identity. "Then" below means the new step runs
// after the existing transform.
//
//   f32::Affine2D t = f32::AffineId().Scale(f32::Pt(10, 10), f32::Pt(2, 2));
//   t.Transform(f32::Pt(11, 10));           // (12,10)
//   t.Offset(f32::Pt(5, 0)).String();        // "[[2 0 -5] [0 2 -10]]"
//   f32::Pt(1.5f, -2).String();              // "(1.5,-2)"
//   f32::FRect(image::Rect(0, 0, 10, 20)).String();   // "(0,0)-(10,20)"
#pragma once

#include <array>
#include <string>

#include "toolkit/image/image.h"

namespace vetra::f32 {

struct Point {
  float X = 0, Y = 0;

  Point Add(Point q) const { return {X + q.X, Y + q.Y}; }
  Point Sub(Point q) const { return {X - q.X, Y - q.Y}; }
  Point Mul(float k) const { return {X * k, Y * k}; }
  // Each coordinate rounded half away from zero (in double precision).
  image::Point Round() const;
  // "(x,y)", each coordinate in the shortest fixed form that reads back as the same float.
  std::string String() const;
  friend bool operator==(const Point&, const Point&) = default;
};

inline Point Pt(float x, float y) { return {x, y}; }

class Affine2D {
 public:
  constexpr Affine2D() = default;

  // Pieces of the product, the step applied after the receiver's.
  Affine2D Offset(Point p) const;
  Affine2D Scale(Point origin, Point factor) const;
  Affine2D Rotate(Point origin, float radians) const;
  // A·B: B is applied first, then the receiver.
  Affine2D Mul(const Affine2D& b) const;
  // The inverse; a singular matrix yields infinities or NaNs.
  Affine2D Invert() const;
  Point Transform(Point p) const;
  // sx, hx, ox, hy, sy, oy: auto [sx, hx, ox, hy, sy, oy] = t.Elems();
  std::array<float, 6> Elems() const { return {a + 1, b, c, d, e + 1, f}; }
  // "[[sx hx ox] [hy sy oy]]" with each term in %g form of 6 significant digits.
  std::string String() const;

  friend bool operator==(const Affine2D&, const Affine2D&) = default;

  // The stored fields (a = sx-1, b = hx, c = ox, d = hy, e = sy-1, f = oy), for code that
  // reads them as the encoding does.
  float a = 0, b = 0, c = 0, d = 0, e = 0, f = 0;

 private:
  Affine2D scaleDirect(Point factor) const;
  Affine2D rotateDirect(float radians) const;
};

// The transform with the six matrix terms.
Affine2D NewAffine2D(float sx, float hx, float ox, float hy, float sy, float oy);
// The identity (the zero value).
constexpr Affine2D AffineId() { return {}; }

// The toolkit's float rectangle; empty when Min.X >= Max.X or Min.Y >= Max.Y.
struct Rectangle {
  Point Min, Max;

  Rectangle Intersect(Rectangle r) const;
  Rectangle Union(Rectangle r) const;
  // The covering integer rectangle: Min floored, Max ceiled.
  image::Rectangle Round() const;
  Rectangle Canon() const;
  Rectangle Add(Point p) const { return {Min.Add(p), Max.Add(p)}; }
  float Dx() const { return Max.X - Min.X; }
  float Dy() const { return Max.Y - Min.Y; }
  Point Size() const { return {Dx(), Dy()}; }
  bool Empty() const { return Min.X >= Max.X || Min.Y >= Max.Y; }
  // "(x0,y0)-(x1,y1)".
  std::string String() const;
  friend bool operator==(const Rectangle&, const Rectangle&) = default;
};

inline Point FPt(image::Point p) { return {float(p.X), float(p.Y)}; }
inline Rectangle FRect(image::Rectangle r) { return {FPt(r.Min), FPt(r.Max)}; }

}  // namespace vetra::f32
