#include "toolkit/f32/f32.h"

#include <charconv>
#include <cmath>
#include <string_view>

#include <fmt/format.h>

namespace vetra::f32 {
namespace {

// Round half away from zero on the double-precision value.
int roundAway(double v) { return int(std::round(v)); }

// Non-finite values print as "NaN", "+Inf" and "-Inf", in both forms below.
bool special(float v, std::string& out) {
  if (std::isnan(v)) return out += "NaN", true;
  if (std::isinf(v)) return out += v > 0 ? "+Inf" : "-Inf", true;
  return false;
}

// The shortest digits that read back as the same float32, laid out in fixed-point form
// (1e20 prints as 100000000000000000000, 3e-7 as 0.0000003).
void appendShortest(std::string& out, float v) {
  if (special(v, out)) return;
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view sci(buf, size_t(res.ptr - buf));
  if (sci.front() == '-') out += '-', sci.remove_prefix(1);
  size_t epos = sci.find('e');
  std::string digits;
  for (char ch : sci.substr(0, epos)) if (ch != '.') digits += ch;
  int exp = 0;
  std::from_chars(sci.data() + epos + (sci[epos + 1] == '+' ? 2 : 1), sci.data() + sci.size(), exp);
  // The value is 0.d1d2d3... × 10^(exp+1).
  int point = exp + 1;
  if (point <= 0) {
    out += "0.";
    out.append(size_t(-point), '0');
    out += digits;
  } else if (size_t(point) >= digits.size()) {
    out += digits;
    out.append(size_t(point) - digits.size(), '0');
  } else {
    out.append(digits, 0, size_t(point));
    out += '.';
    out.append(digits, size_t(point));
  }
}

// Six significant digits, trailing zeros dropped, exponent form outside [1e-4, 1e6).
void appendG6(std::string& out, float v) {
  if (special(v, out)) return;
  out += fmt::format("{:.6g}", double(v));
}

}  // namespace

image::Point Point::Round() const { return {roundAway(X), roundAway(Y)}; }

std::string Point::String() const {
  std::string s = "(";
  appendShortest(s, X);
  s += ',';
  appendShortest(s, Y);
  s += ')';
  return s;
}

Affine2D NewAffine2D(float sx, float hx, float ox, float hy, float sy, float oy) {
  Affine2D t;
  t.a = sx - 1, t.b = hx, t.c = ox, t.d = hy, t.e = sy - 1, t.f = oy;
  return t;
}

Affine2D Affine2D::Offset(Point p) const {
  Affine2D t = *this;
  t.c += p.X;
  t.f += p.Y;
  return t;
}

Affine2D Affine2D::scaleDirect(Point k) const {
  Affine2D t;
  t.a = (a + 1) * k.X - 1, t.b = b * k.X, t.c = c * k.X;
  t.d = d * k.Y, t.e = (e + 1) * k.Y - 1, t.f = f * k.Y;
  return t;
}

Affine2D Affine2D::Scale(Point origin, Point factor) const {
  if (origin == Point{}) return scaleDirect(factor);
  return Offset(origin.Mul(-1)).scaleDirect(factor).Offset(origin);
}

Affine2D Affine2D::rotateDirect(float radians) const {
  float s = float(std::sin(double(radians))), k = float(std::cos(double(radians)));
  float sx = a + 1, sy = e + 1;
  return NewAffine2D(k * sx - s * d, k * b - s * sy, k * c - s * f,  //
                     s * sx + k * d, s * b + k * sy, s * c + k * f);
}

Affine2D Affine2D::Rotate(Point origin, float radians) const {
  if (origin == Point{}) return rotateDirect(radians);
  return Offset(origin.Mul(-1)).rotateDirect(radians).Offset(origin);
}

Affine2D Affine2D::Mul(const Affine2D& B) const {
  const Affine2D& A = *this;
  Affine2D r;
  r.a = (A.a + 1) * (B.a + 1) + A.b * B.d - 1;
  r.b = (A.a + 1) * B.b + A.b * (B.e + 1);
  r.c = (A.a + 1) * B.c + A.b * B.f + A.c;
  r.d = A.d * (B.a + 1) + (A.e + 1) * B.d;
  r.e = A.d * B.b + (A.e + 1) * (B.e + 1) - 1;
  r.f = A.d * B.c + (A.e + 1) * B.f + A.f;
  return r;
}

Affine2D Affine2D::Invert() const {
  if (a == 0 && b == 0 && d == 0 && e == 0) return AffineId().Offset({-c, -f});
  float sx = a + 1, sy = e + 1;
  float det = sx * sy - b * d;
  float nsx = sy / det, nsy = sx / det, nhx = -b / det, nhy = -d / det;
  float nox = -nsx * c - nhx * f, noy = -nhy * c - nsy * f;
  return NewAffine2D(nsx, nhx, nox, nhy, nsy, noy);
}

Point Affine2D::Transform(Point p) const {
  return {(a + 1) * p.X + b * p.Y + c, d * p.X + (e + 1) * p.Y + f};
}

std::string Affine2D::String() const {
  std::array<float, 6> t = Elems();
  std::string s = "[[";
  for (int i = 0; i < 6; i++) {
    appendG6(s, t[i]);
    if (i == 2) s += "] [";
    else if (i != 5) s += ' ';
  }
  s += "]]";
  return s;
}

Rectangle Rectangle::Intersect(Rectangle r) const {
  Rectangle o{{std::max(Min.X, r.Min.X), std::max(Min.Y, r.Min.Y)},
              {std::min(Max.X, r.Max.X), std::min(Max.Y, r.Max.Y)}};
  return o.Empty() ? Rectangle{} : o;
}

Rectangle Rectangle::Union(Rectangle r) const {
  if (Empty()) return r;
  if (r.Empty()) return *this;
  return {{std::min(Min.X, r.Min.X), std::min(Min.Y, r.Min.Y)},
          {std::max(Max.X, r.Max.X), std::max(Max.Y, r.Max.Y)}};
}

image::Rectangle Rectangle::Round() const {
  return {{int(std::floor(Min.X)), int(std::floor(Min.Y))}, {int(std::ceil(Max.X)), int(std::ceil(Max.Y))}};
}

Rectangle Rectangle::Canon() const {
  Rectangle r = *this;
  if (r.Max.X < r.Min.X) std::swap(r.Min.X, r.Max.X);
  if (r.Max.Y < r.Min.Y) std::swap(r.Min.Y, r.Max.Y);
  return r;
}

std::string Rectangle::String() const { return Min.String() + "-" + Max.String(); }

}  // namespace vetra::f32
