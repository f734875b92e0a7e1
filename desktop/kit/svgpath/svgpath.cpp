#include "desktop/kit/svgpath/svgpath.h"

#include <array>
#include <charconv>
#include <cmath>
#include <numbers>

#include "toolkit/op/paint/paint.h"

namespace korvel::desktop::svgpath {

namespace clip = vetra::op::clip;
using f32::Point;

namespace {

bool isSep(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == ','; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

size_t skipSeps(std::string_view d, size_t pos) {
  while (pos < d.size() && isSep(d[pos])) pos++;
  return pos;
}

// Whether a text from_chars found out of range is too large (rather than too small): the
// position of its first significant digit relative to the decimal point, plus the exponent.
bool overflows(std::string_view num) {
  size_t i = 0;
  if (i < num.size() && (num[i] == '+' || num[i] == '-')) i++;
  long mag = 0;
  bool seen = false, point = false;
  for (; i < num.size() && num[i] != 'e' && num[i] != 'E'; i++) {
    if (num[i] == '.') {
      point = true;
    } else if (!seen && num[i] == '0') {
      if (point) mag--;
    } else {
      seen = true;
      if (!point) mag++;
    }
  }
  long exp = 0;
  if (i < num.size()) {
    // The exponent's digits, saturated: only its sign and size matter.
    size_t j = i + 1;
    bool neg = j < num.size() && num[j] == '-';
    if (j < num.size() && (num[j] == '+' || num[j] == '-')) j++;
    for (; j < num.size(); j++) exp = std::min(exp * 10 + (num[j] - '0'), 100000L);
    if (neg) exp = -exp;
  }
  return mag + exp > 0;
}

// A point the toolkit path can hold: finite, and within the int range its bounds round to.
bool fits(Point p) {
  constexpr float lim = 2147483648.0f;  // 2^31
  return std::isfinite(p.X) && std::isfinite(p.Y) && p.X > -lim && p.X < lim && p.Y > -lim && p.Y < lim;
}

// The toolkit path behind the sink interface.
class clipSink final : public pathSink {
 public:
  explicit clipSink(clip::Path& p) : p_(p) {}
  void MoveTo(Point to) override { p_.MoveTo(to); }
  void LineTo(Point to) override { p_.LineTo(to); }
  void CubeTo(Point c0, Point c1, Point to) override { p_.CubeTo(c0, c1, to); }
  void Close() override { p_.Close(); }

 private:
  clip::Path& p_;
};

// Passes the calls on and keeps the pen: the last point emitted, in pixels.
class penSink final : public pathSink {
 public:
  explicit penSink(pathSink& out) : out_(out) {}
  void MoveTo(Point to) override { out_.MoveTo(pen = to); }
  void LineTo(Point to) override { out_.LineTo(pen = to); }
  void CubeTo(Point c0, Point c1, Point to) override { out_.CubeTo(c0, c1, pen = to); }
  void Close() override { out_.Close(); }
  Point pen;

 private:
  pathSink& out_;
};

// One run of the interpreter.
class interpreter {
 public:
  interpreter(pathSink& sink, std::string_view d, float scale) : sink_(sink), d_(d), scale_(scale) {}

  void run() {
    for (;;) {
      pos_ = skipSeps(d_, pos_);
      if (pos_ >= d_.size()) return;
      const char c = d_[pos_];
      if (isLetter(c)) {
        cmd_ = c;
        pos_++;
      } else if (cmd_ == 0 || cmd_ == 'Z' || cmd_ == 'z') {
        return;
      }
      if (!step()) return;
    }
  }

 private:
  // Reads n parameters as single-precision numbers; false when one is missing, unreadable or
  // not finite as a float.
  template <size_t N>
  bool read(std::array<float, N>& out) {
    size_t pos = pos_;
    for (float& v : out) {
      const svgNum n = svgNumber(d_, pos);
      if (!n.ok) return false;
      v = static_cast<float>(n.value);
      if (!std::isfinite(v)) return false;
      pos = n.end;
    }
    pos_ = pos;
    return true;
  }

  Point scaled(Point p) const { return {p.X * scale_, p.Y * scale_}; }

  // The point of a command: relative ones add the current point; false when the sum is not
  // finite.
  bool at(float x, float y, bool relative, Point& out) const {
    out = relative ? Point{cur_.X + x, cur_.Y + y} : Point{x, y};
    return std::isfinite(out.X) && std::isfinite(out.Y);
  }

  bool step() {
    const bool rel = cmd_ >= 'a';
    const bool wasCubic = prevCubic_;
    prevCubic_ = false;
    switch (cmd_ | 0x20) {
      case 'm': {
        std::array<float, 2> a;
        Point p;
        if (!read(a) || !at(a[0], a[1], rel, p) || !fits(scaled(p))) return false;
        sink_.MoveTo(scaled(p));
        cur_ = start_ = p;
        cmd_ = rel ? 'l' : 'L';
        return true;
      }
      case 'l': {
        std::array<float, 2> a;
        Point p;
        if (!read(a) || !at(a[0], a[1], rel, p)) return false;
        return lineTo(p);
      }
      case 'h': {
        std::array<float, 1> a;
        Point p;
        if (!read(a) || !at(a[0], 0, rel, p)) return false;
        return lineTo({p.X, cur_.Y});
      }
      case 'v': {
        std::array<float, 1> a;
        Point p;
        if (!read(a) || !at(0, a[0], rel, p)) return false;
        return lineTo({cur_.X, p.Y});
      }
      case 'c': {
        std::array<float, 6> a;
        Point c0, c1, p;
        if (!read(a) || !at(a[0], a[1], rel, c0) || !at(a[2], a[3], rel, c1) || !at(a[4], a[5], rel, p)) {
          return false;
        }
        return cubeTo(c0, c1, p);
      }
      case 's': {
        std::array<float, 4> a;
        Point c1, p;
        if (!read(a) || !at(a[0], a[1], rel, c1) || !at(a[2], a[3], rel, p)) return false;
        Point c0 = wasCubic ? Point{2 * cur_.X - ctrl_.X, 2 * cur_.Y - ctrl_.Y} : cur_;
        if (!std::isfinite(c0.X) || !std::isfinite(c0.Y)) return false;
        return cubeTo(c0, c1, p);
      }
      case 'a': {
        std::array<float, 7> a;
        Point p;
        if (!read(a) || !at(a[5], a[6], rel, p)) return false;
        if (!svgArc(sink_, scale_, a[3] != 0, a[4] != 0, cur_.X, cur_.Y, a[0], a[1], a[2], p.X, p.Y)) return false;
        // The pen ends on the arc's computed end, the current point on the given one.
        cur_ = p;
        return true;
      }
      case 'z': {
        const Point s = scaled(start_);
        if (sink_.pen != s) sink_.LineTo(s);
        sink_.Close();
        cur_ = start_;
        return true;
      }
      default:
        return false;
    }
  }

  bool lineTo(Point p) {
    const Point s = scaled(p);
    if (!fits(s)) return false;
    sink_.LineTo(s);
    cur_ = p;
    return true;
  }

  bool cubeTo(Point c0, Point c1, Point p) {
    const Point s0 = scaled(c0), s1 = scaled(c1), s = scaled(p);
    if (!fits(s0) || !fits(s1) || !fits(s)) return false;
    sink_.CubeTo(s0, s1, s);
    cur_ = p;
    ctrl_ = c1;
    prevCubic_ = true;
    return true;
  }

  penSink sink_;
  std::string_view d_;
  const float scale_;
  size_t pos_ = 0;
  char cmd_ = 0;
  // In path units: the current point, the current subpath's start, the last cubic's second
  // control point.
  Point cur_, start_, ctrl_;
  bool prevCubic_ = false;
};

}  // namespace

svgNum svgNumber(std::string_view d, size_t pos) {
  pos = skipSeps(d, pos);
  const size_t start = pos;
  if (pos < d.size() && (d[pos] == '+' || d[pos] == '-')) pos++;
  if (pos >= d.size() || !(isDigit(d[pos]) || d[pos] == '.')) return {start, false, 0};
  bool point = false;
  for (; pos < d.size(); pos++) {
    if (isDigit(d[pos])) continue;
    if (d[pos] == '.' && !point) {
      point = true;
      continue;
    }
    break;
  }
  if (pos < d.size() && (d[pos] == 'e' || d[pos] == 'E')) {
    size_t e = pos + 1;
    if (e < d.size() && (d[e] == '+' || d[e] == '-')) e++;
    if (e < d.size() && isDigit(d[e])) {
      while (e < d.size() && isDigit(d[e])) e++;
      pos = e;
    }
  }
  // from_chars takes no "+".
  const char* first = d.data() + start + (d[start] == '+' ? 1 : 0);
  const char* last = d.data() + pos;
  double v = 0;
  const auto [end, ec] = std::from_chars(first, last, v);
  if (ec == std::errc::result_out_of_range) {
    if (overflows(std::string_view(first, size_t(last - first)))) return {start, false, 0};
    // Below the smallest double: it reads as zero of its sign.
    return {pos, true, *first == '-' ? -0.0 : 0.0};
  }
  if (ec != std::errc() || end != last) return {start, false, 0};
  return {pos, true, v};
}

double svgVecAngle(double ux, double uy, double vx, double vy) {
  const double d = std::sqrt(ux * ux + uy * uy) * std::sqrt(vx * vx + vy * vy);
  if (d == 0) return 0;
  const double c = std::clamp((ux * vx + uy * vy) / d, -1.0, 1.0);
  const double a = std::numbers::pi / 2 - std::asin(c);
  return ux * vy - uy * vx < 0 ? -a : a;
}

bool svgArc(pathSink& path, float scale, bool large, bool sweep, float x1, float y1, float rxIn, float ryIn,
            float rotation, float x2, float y2) {
  constexpr double pi = std::numbers::pi;
  if (x1 == x2 && y1 == y2) return true;
  if (rxIn == 0 || ryIn == 0) {
    const Point to{x2 * scale, y2 * scale};
    if (!fits(to)) return false;
    path.LineTo(to);
    return true;
  }
  double rx = std::abs(double(rxIn)), ry = std::abs(double(ryIn));
  const double phi = double(rotation) * pi / 180;
  const double cphi = std::cos(phi), sphi = std::sin(phi);
  const double dx = double(x1 - x2) / 2, dy = double(y1 - y2) / 2;
  const double x1p = cphi * dx + sphi * dy, y1p = -sphi * dx + cphi * dy;
  const double lambda = x1p * x1p / (rx * rx) + y1p * y1p / (ry * ry);
  if (lambda > 1) {
    rx *= std::sqrt(lambda);
    ry *= std::sqrt(lambda);
  }
  const double rx2 = rx * rx, ry2 = ry * ry;
  const double num = rx2 * ry2 - rx2 * y1p * y1p - ry2 * x1p * x1p;
  const double den = rx2 * y1p * y1p + ry2 * x1p * x1p;
  double k = den != 0 && num > 0 ? std::sqrt(num / den) : 0;
  if (large == sweep) k = -k;
  const double cxp = k * rx * y1p / ry, cyp = -k * ry * x1p / rx;
  const double cx = cphi * cxp - sphi * cyp + double(x1 + x2) / 2;
  const double cy = sphi * cxp + cphi * cyp + double(y1 + y2) / 2;
  const double ux = (x1p - cxp) / rx, uy = (y1p - cyp) / ry;
  const double theta1 = svgVecAngle(1, 0, ux, uy);
  double delta = svgVecAngle(ux, uy, (-x1p - cxp) / rx, (-y1p - cyp) / ry);
  // Extreme radii or end points can leave nothing finite to draw.
  if (!std::isfinite(theta1) || !std::isfinite(delta)) return false;
  if (!sweep && delta > 0) delta -= 2 * pi;
  if (sweep && delta < 0) delta += 2 * pi;
  // |delta| is at most 2π: at most four quarter turns.
  const int n = std::max(1, int(std::ceil(std::abs(delta) / (pi / 2))));
  const double step = delta / n, t = std::tan(step / 4) * 4 / 3;
  auto e = [&](double a) {
    return std::array<double, 2>{cx + rx * cphi * std::cos(a) - ry * sphi * std::sin(a),
                                 cy + rx * sphi * std::cos(a) + ry * cphi * std::sin(a)};
  };
  auto ed = [&](double a) {
    return std::array<double, 2>{-rx * cphi * std::sin(a) - ry * sphi * std::cos(a),
                                 -rx * sphi * std::sin(a) + ry * cphi * std::cos(a)};
  };
  std::array<std::array<Point, 3>, 4> cubics;
  for (int i = 0; i < n; i++) {
    const double a = theta1 + i * step, b = a + step;
    const auto p0 = e(a), p3 = e(b), d0 = ed(a), d3 = ed(b);
    const Point p1{float(p0[0] + t * d0[0]), float(p0[1] + t * d0[1])};
    const Point p2{float(p3[0] - t * d3[0]), float(p3[1] - t * d3[1])};
    cubics[i] = {Point{p1.X * scale, p1.Y * scale}, Point{p2.X * scale, p2.Y * scale},
                 Point{float(p3[0] * scale), float(p3[1] * scale)}};
    for (const Point& p : cubics[i]) {
      if (!fits(p)) return false;
    }
  }
  for (int i = 0; i < n; i++) path.CubeTo(cubics[i][0], cubics[i][1], cubics[i][2]);
  return true;
}

void drawSVGPath(pathSink& path, std::string_view d, float scale) { interpreter(path, d, scale).run(); }

void drawSVGPath(clip::Path& path, std::string_view d, float scale) {
  clipSink s(path);
  drawSVGPath(s, d, scale);
}

// Two bands round the centre of the box, each from a thin tail to a broad arrowhead pointing
// clockwise: the upper from the left over the top to the upper right, the lower (written in
// relative commands) from the right under the bottom to the lower left. Each band's outer edge
// is two elliptical quarter-ish arcs, its inner edge a smooth cubic spiral back to the tail.
const std::string_view auditRefreshData =
    "M49 518.5A466 443.5 0 0 1 515 75A466 443.5 0 0 1 861.3 221.7L888.1 198.7L926.1 463.5L763.8 305.3"
    "L785.7 286.5C749.3 242.8 705 201.2 649.3 174.8S529.5 134.6 464.3 136.7S333.1 156.8 274.7 189.5"
    "S165.7 269.8 130 326.9S72.4 450.8 72.3 518.5H49Z"
    "m932 0a466 443.5 0 0 1 -466 443.5a466 443.5 0 0 1 -346.3 -146.7l-26.8 23l-38 -264.8l162.3 158.2"
    "l-22 18.8c36.4 43.7 80.8 85.2 136.4 111.7s119.8 40.2 185 38.1s131.2 -20.1 189.6 -52.8"
    "s109 -80.3 144.8 -137.4s57.6 -123.9 57.7 -191.6h23.3z"
    "m0 0";

void fillAuditRefreshPath(vetra::op::Ops& ops, vetra::image::color::NRGBA color, float size) {
  clip::Path p;
  p.Begin(ops);
  drawSVGPath(p, auditRefreshData, size / 1024);
  vetra::op::paint::FillShape(ops, color, clip::Outline{p.End()}.Op());
}

}  // namespace korvel::desktop::svgpath
