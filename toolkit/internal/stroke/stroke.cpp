#include "toolkit/internal/stroke/stroke.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "base/panic.h"
#include "toolkit/internal/ops/format.h"
#include "toolkit/internal/scene/scene.h"

namespace vetra::internal::stroke {

namespace {

using f32::Point;

constexpr float kPi = 3.1415927f;
constexpr float kPiOver8 = 0.39269909f;
constexpr float kFlatten = 0.01f;

Point mid(Point a, Point b) { return a.Add(b).Mul(0.5f); }

QuadSegment straight(Point from, Point to) { return {from, mid(from, to), to}; }

double length(Point p) { return std::hypot(double(p.X), double(p.Y)); }

bool isZero(Point p) { return p.X == 0 && p.Y == 0; }

Point neg(Point p) { return {-p.X, -p.Y}; }

Point pen(const StrokeQuads& qs) { return qs.back().Quad.To; }

void push(StrokeQuads& qs, QuadSegment q) { qs.push_back({0, q}); }

// Appends b to a, bridging a tiny gap between a's pen and b's start with a straight piece.
void append(StrokeQuads& a, const StrokeQuads& b) {
  if (b.empty()) return;
  if (a.empty()) {
    a = b;
    return;
  }
  Point p = pen(a), s = b.front().Quad.From;
  if (p != s && length(s.Sub(p)) < 0.01) push(a, straight(p, s));
  a.insert(a.end(), b.begin(), b.end());
}

void lineTo(StrokeQuads& qs, Point to) {
  if (!qs.empty()) push(qs, straight(pen(qs), to));
}

void close(StrokeQuads& qs) {
  if (qs.empty()) return;
  Point start = qs.front().Quad.From;
  if (pen(qs) != start) push(qs, straight(pen(qs), start));
}

void reverse(StrokeQuads& qs) {
  std::reverse(qs.begin(), qs.end());
  for (StrokeQuad& q : qs) std::swap(q.Quad.From, q.Quad.To);
}

// p scaled to length d; the opposite direction for a negative d.
Point normPt(Point p, float d) {
  if (isZero(p) || d == 0) return {0, 0};
  double l = length(p);
  double ad = std::fabs(double(d));
  bool exact = std::fabs(l - ad) < 1e-10 || (p.X == 0 && (p.Y == d || p.Y == -d)) ||
               (p.Y == 0 && (p.X == d || p.X == -d));
  if (exact) return d >= 0 ? p : neg(p);
  double k = double(d) / l;
  return {float(double(p.X) * k), float(double(p.Y) * k)};
}

// The offset normal of the quad (p0, p1, p2) at t = 0 or 1, of length d.
Point strokePathNorm(Point p0, Point p1, Point p2, float t, float d) {
  Point v;
  if (t == 0) {
    v = p1.Sub(p0);
  } else if (t == 1) {
    v = p2.Sub(p1);
  } else {
    base::panic("impossible");
  }
  if (isZero(v)) return {0, 0};
  return normPt(Point{v.Y, -v.X}, d);
}

void arc(StrokeQuads& qs, Point centre, float angle) {
  auto [t, n] = ArcTransform(pen(qs), centre, centre, angle);
  for (int i = 0; i < n; i++) {
    Point p0 = pen(qs);
    Point p1 = t.Transform(p0);
    Point p2 = t.Transform(p1);
    push(qs, {p0, p1.Mul(2).Sub(p0.Add(p2).Mul(0.5f)), p2});
  }
}

// The quad offset by d, as straight pieces within tolerance f.
StrokeQuads flattenQuadBezier(QuadSegment q, float d, float f) {
  StrokeQuads out;
  auto addPiece = [&](Point q0, Point q1, Point q2) {
    Point start = out.empty() ? q0.Add(strokePathNorm(q0, q1, q2, 0, d)) : pen(out);
    Point end = q2.Add(strokePathNorm(q0, q1, q2, 1, d));
    push(out, straight(start, end));
  };
  Point p0 = q.From, p1 = q.Ctrl, p2 = q.To;
  float t = 0;
  while (t < 1) {
    float s = (p2.X - p0.X) * (p1.Y - p0.Y) - (p2.Y - p0.Y) * (p1.X - p0.X);
    double h = length(p1.Sub(p0));
    if (double(s) * h == 0) break;
    t = 2 * float(std::sqrt((double(f) / 3) / std::fabs(double(s) / h)));
    if (t >= 1) break;
    float u = 1 - t;
    Point m = p0.Mul(u * u).Add(p1.Mul(t * (u * 2))).Add(p2.Mul(t * t));
    Point c0 = p0.Mul(u).Add(p1.Mul(t));
    Point c1 = p1.Mul(u).Add(p2.Mul(t));
    addPiece(p0, c0, m);
    p0 = m, p1 = c1;
  }
  addPiece(p0, p1, p2);
  return out;
}

void roundJoin(StrokeQuads& rhs, StrokeQuads& lhs, Point pivot, Point a, Point b) {
  Point rp = pivot.Add(b), lp = pivot.Sub(b);
  double diff = std::atan2(double(b.Y), double(b.X)) - std::atan2(double(a.Y), double(a.X));
  float angle = float(std::remainder(diff, 2 * M_PI));
  if (angle <= 0) {
    if (!lhs.empty()) arc(lhs, pivot, angle);
    lineTo(lhs, lp);
    lineTo(rhs, rp);
  } else {
    if (!rhs.empty()) arc(rhs, pivot, angle);
    lineTo(rhs, rp);
    lineTo(lhs, lp);
  }
}

void roundCap(StrokeQuads& qs, Point pivot) {
  if (!qs.empty()) arc(qs, pivot, kPi);
}

struct strokeState {
  Point p0, p1, ctl, n0, n1;
};

// Offsets one contour by hw to both sides. A closed contour gives both loops; an open one gives
// one loop around it and no second list.
std::pair<StrokeQuads, std::optional<StrokeQuads>> offset(std::span<const StrokeQuad> contour, float hw) {
  bool closed = contour.front().Quad.From == contour.back().Quad.To;
  std::vector<strokeState> states;
  states.reserve(contour.size());
  for (const StrokeQuad& q : contour) {
    const QuadSegment& s = q.Quad;
    states.push_back({s.From, s.To, s.Ctrl, strokePathNorm(s.From, s.Ctrl, s.To, 0, hw),
                      strokePathNorm(s.From, s.Ctrl, s.To, 1, hw)});
  }
  StrokeQuads rhs, lhs;
  for (size_t i = 0; i < states.size(); i++) {
    const strokeState& s = states[i];
    QuadSegment q{s.p0, s.ctl, s.p1};
    append(rhs, flattenQuadBezier(q, hw, kFlatten));
    append(lhs, flattenQuadBezier(q, -hw, kFlatten));
    const strokeState* next = nullptr;
    if (i + 1 < states.size()) {
      next = &states[i + 1];
    } else if (closed) {
      next = &states[0];
    }
    if (next && (next->n0.X != s.n1.X || next->n0.Y != s.n1.Y)) roundJoin(rhs, lhs, s.p1, s.n1, next->n0);
  }
  if (closed) {
    close(rhs);
    close(lhs);
    return {std::move(rhs), std::move(lhs)};
  }
  reverse(lhs);
  roundCap(rhs, states.back().p1);
  append(rhs, lhs);
  roundCap(rhs, states.front().p0);
  close(rhs);
  return {std::move(rhs), std::nullopt};
}

bool ccw(std::span<const StrokeQuad> contour) {
  float area = 0;
  for (size_t i = 1; i < contour.size(); i++) {
    Point a = contour[i - 1].Quad.To, b = contour[i].Quad.To;
    area += (b.X - a.X) * (b.Y + a.Y);
  }
  return area <= 0;
}

StrokeQuads decodeToStrokeQuads(std::span<const uint8_t> path) {
  StrokeQuads qs;
  qs.reserve(2 * path.size() / ops::kSegmentSize);
  std::vector<QuadSegment> scratch;
  scratch.reserve(10);
  for (size_t i = 0; i + ops::kSegmentSize <= path.size(); i += ops::kSegmentSize) {
    ops::Segment seg = ops::DecodeSegment(path.subspan(i, ops::kSegmentSize));
    switch (seg.Cmd.Tag()) {
      case ops::CmdLine: {
        scene::Line l = scene::DecodeLine(seg.Cmd);
        qs.push_back({seg.Contour, straight(l.From, l.To)});
        break;
      }
      case ops::CmdQuad: {
        scene::Quad q = scene::DecodeQuad(seg.Cmd);
        qs.push_back({seg.Contour, {q.From, q.Ctrl, q.To}});
        break;
      }
      case ops::CmdCubic: {
        scene::Cubic c = scene::DecodeCubic(seg.Cmd);
        for (const QuadSegment& q : SplitCubic(scratch, c.From, c.Ctrl0, c.Ctrl1, c.To)) {
          qs.push_back({seg.Contour, q});
        }
        break;
      }
      case ops::CmdGap:
        break;
      default:
        base::panic("unsupported scene command");
    }
  }
  return qs;
}

int approxCubeTo(std::vector<QuadSegment>& out, int splits, float maxDistSq, Point p0, Point c0, Point c1, Point p3) {
  Point c = c0.Mul(3).Sub(p0).Add(c1.Mul(3)).Sub(p3).Mul(0.25f);
  if (splits >= 32) {
    out.push_back({p0, c, p3});
    return splits;
  }
  Point d = c0.Mul(3).Sub(p0).Sub(c1.Mul(3).Sub(p3));
  float err = (d.X * d.X + d.Y * d.Y) * 3 / 1296;
  if (maxDistSq >= err) {
    out.push_back({p0, c, p3});
    return splits;
  }
  auto half = [](Point a, Point b) { return a.Add(b.Sub(a).Mul(0.5f)); };
  Point ab = half(p0, c0), bc = half(c0, c1), cd = half(c1, p3);
  Point abc = half(ab, bc), bcd = half(bc, cd);
  Point abcd = half(abc, bcd);
  splits = approxCubeTo(out, splits + 1, maxDistSq, p0, ab, abc, abcd);
  return approxCubeTo(out, splits, maxDistSq, abcd, bcd, cd, p3);
}

}  // namespace

std::vector<QuadSegment>& SplitCubic(std::vector<QuadSegment>& scratch, Point from, Point ctrl0, Point ctrl1,
                                     Point to) {
  scratch.clear();
  f32::Rectangle a = f32::Rectangle{from, ctrl0}.Canon(), b = f32::Rectangle{ctrl1, to}.Canon();
  f32::Rectangle box{{std::min(a.Min.X, b.Min.X), std::min(a.Min.Y, b.Min.Y)},
                     {std::max(a.Max.X, b.Max.X), std::max(a.Max.Y, b.Max.Y)}};
  float l = 0.001f * std::max(box.Dx(), box.Dy());
  approxCubeTo(scratch, 0, l * l, from, ctrl0, ctrl1, to);
  return scratch;
}

std::pair<f32::Affine2D, int> ArcTransform(Point pen, Point focus1, Point focus2, float angle) {
  int n = int(std::ceil(std::fabs(angle / kPiOver8)));
  if (n < 1) n = 1;
  float theta = angle / float(n);
  Point c = focus1 == focus2 ? focus1 : mid(focus1, focus2);
  float r = float(length(pen.Sub(c)));
  f32::Affine2D t = f32::AffineId()
                        .Offset(neg(c))
                        .Scale({0, 0}, {1 / r, 1 / r})
                        .Rotate({0, 0}, theta / 2)
                        .Scale({0, 0}, {r, r})
                        .Offset(c);
  return {t, n};
}

StrokeQuads StrokePathCommands(std::span<const uint8_t> path, float width) {
  StrokeQuads in = decodeToStrokeQuads(path);
  StrokeQuads out;
  float hw = 0.5f * width;
  size_t start = 0;
  for (size_t i = 1; i <= in.size(); i++) {
    if (i < in.size() && in[i].Contour == in[start].Contour) continue;
    std::span<const StrokeQuad> contour(in.data() + start, i - start);
    start = i;
    auto [rhs, lhs] = offset(contour, hw);
    if (!lhs) {
      append(out, rhs);
    } else if (ccw(contour)) {
      reverse(*lhs);
      append(out, rhs);
      append(out, *lhs);
    } else {
      reverse(rhs);
      append(out, *lhs);
      append(out, rhs);
    }
  }
  return out;
}

}  // namespace vetra::internal::stroke
