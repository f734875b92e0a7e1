// Integer pixel geometry and 8-bit images of the toolkit.
//
// `Point` and `Rectangle` are whole pixels (`Max` exclusive), used for layout sizes, clip bounds
// and input positions; `int` holds any window or image size. `Image` is the interface of "any
// image": its bounds and the premultiplied colour of each pixel. `RGBA` (premultiplied) is the
// form the renderer uploads, `NRGBA` (straight alpha) what decoders commonly give, and `Uniform`
// one colour everywhere.
//
//   image::Rectangle r = image::Rect(0, 0, 10, 20);       // r.Dx() == 10, r.Dy() == 20
//   auto img = std::make_shared<image::RGBA>(image::Rect(0, 0, 4, 4));
//   img->Set(1, 2, color::RGBA{0xff, 0, 0, 0xff});
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "toolkit/image/color/color.h"

namespace vetra::image {

struct Point {
  int X = 0, Y = 0;

  Point Add(Point q) const { return {X + q.X, Y + q.Y}; }
  Point Sub(Point q) const { return {X - q.X, Y - q.Y}; }
  Point Mul(int k) const { return {X * k, Y * k}; }
  Point Div(int k) const { return {X / k, Y / k}; }
  bool Eq(Point q) const { return *this == q; }
  friend bool operator==(const Point&, const Point&) = default;
  // "(x,y)".
  std::string String() const;
};

inline Point Pt(int x, int y) { return {x, y}; }

struct Rectangle {
  Point Min, Max;

  int Dx() const { return Max.X - Min.X; }
  int Dy() const { return Max.Y - Min.Y; }
  Point Size() const { return {Dx(), Dy()}; }
  bool Empty() const { return Min.X >= Max.X || Min.Y >= Max.Y; }
  Rectangle Add(Point p) const { return {Min.Add(p), Max.Add(p)}; }
  Rectangle Sub(Point p) const { return {Min.Sub(p), Max.Sub(p)}; }
  // The largest rectangle inside both; the zero rectangle when they do not overlap.
  Rectangle Intersect(Rectangle s) const {
    Rectangle r{{std::max(Min.X, s.Min.X), std::max(Min.Y, s.Min.Y)},
                {std::min(Max.X, s.Max.X), std::min(Max.Y, s.Max.Y)}};
    return r.Empty() ? Rectangle{} : r;
  }
  // The smallest rectangle holding both; an empty operand does not count.
  Rectangle Union(Rectangle s) const {
    if (Empty()) return s;
    if (s.Empty()) return *this;
    return {{std::min(Min.X, s.Min.X), std::min(Min.Y, s.Min.Y)},
            {std::max(Max.X, s.Max.X), std::max(Max.Y, s.Max.Y)}};
  }
  // Swaps the corners per axis where Min is the larger.
  Rectangle Canon() const {
    Rectangle r = *this;
    if (r.Max.X < r.Min.X) std::swap(r.Min.X, r.Max.X);
    if (r.Max.Y < r.Min.Y) std::swap(r.Min.Y, r.Max.Y);
    return r;
  }
  // Whether p lies inside (Min inclusive, Max exclusive).
  bool Contains(Point p) const { return Min.X <= p.X && p.X < Max.X && Min.Y <= p.Y && p.Y < Max.Y; }
  // Whether every point of r lies in s (an empty r lies in everything).
  bool In(Rectangle s) const {
    if (Empty()) return true;
    return s.Min.X <= Min.X && Max.X <= s.Max.X && s.Min.Y <= Min.Y && Max.Y <= s.Max.Y;
  }
  bool Overlaps(Rectangle s) const {
    return !Empty() && !s.Empty() && Min.X < s.Max.X && s.Min.X < Max.X && Min.Y < s.Max.Y && s.Min.Y < Max.Y;
  }
  bool Eq(Rectangle s) const { return *this == s || (Empty() && s.Empty()); }
  friend bool operator==(const Rectangle&, const Rectangle&) = default;
  // "(x0,y0)-(x1,y1)".
  std::string String() const;
};

// The rectangle with the given corners, made canonical.
inline Rectangle Rect(int x0, int y0, int x1, int y1) { return Rectangle{{x0, y0}, {x1, y1}}.Canon(); }

// Any image: its bounds and the premultiplied colour of each pixel inside them.
class Image {
 public:
  virtual ~Image() = default;
  virtual Rectangle Bounds() const = 0;
  virtual color::RGBA64 At(int x, int y) const = 0;
};

// One colour everywhere, with unbounded extent.
class Uniform final : public Image {
 public:
  explicit Uniform(color::RGBA64 c) : c_(c) {}
  explicit Uniform(color::NRGBA c) : c_(color::ToRGBA64(c)) {}
  Rectangle Bounds() const override { return {{-1000000000, -1000000000}, {1000000000, 1000000000}}; }
  color::RGBA64 At(int, int) const override { return c_; }
  color::RGBA64 Color() const { return c_; }

 private:
  color::RGBA64 c_;
};

namespace detail {

// 8-bit pixels of the colour type C, 4 bytes each in R, G, B, A order, rows `Stride` bytes
// apart; pixel (x, y) starts at PixOffset(x, y).
template <typename C>
class Image8 : public Image {
 public:
  Image8() = default;
  explicit Image8(Rectangle r)
      : Pix(size_t(std::max(r.Dx(), 0)) * size_t(std::max(r.Dy(), 0)) * 4), Stride(4 * std::max(r.Dx(), 0)), Rect(r) {}
  Rectangle Bounds() const override { return Rect; }
  color::RGBA64 At(int x, int y) const override {
    if (!Rect.Contains({x, y})) return {};
    const uint8_t* p = &Pix[PixOffset(x, y)];
    return color::ToRGBA64(C{p[0], p[1], p[2], p[3]});
  }
  size_t PixOffset(int x, int y) const { return size_t(y - Rect.Min.Y) * size_t(Stride) + size_t(x - Rect.Min.X) * 4; }
  void Set(int x, int y, C c) {
    if (!Rect.Contains({x, y})) return;
    uint8_t* p = &Pix[PixOffset(x, y)];
    p[0] = c.R, p[1] = c.G, p[2] = c.B, p[3] = c.A;
  }

  std::vector<uint8_t> Pix;
  int Stride = 0;
  Rectangle Rect;
};

}  // namespace detail

// Premultiplied 8-bit RGBA pixels: the form the renderer uploads.
class RGBA final : public detail::Image8<color::RGBA> {
 public:
  using Image8::Image8;
};

// Straight-alpha 8-bit RGBA pixels.
class NRGBA final : public detail::Image8<color::NRGBA> {
 public:
  using Image8::Image8;
};

}  // namespace vetra::image
