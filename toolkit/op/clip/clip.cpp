#include "toolkit/op/clip/clip.h"

#include <random>

#include "base/panic.h"

namespace vetra::op::clip {

namespace iops = internal::ops;

namespace {

// The key of the path hash: one per process, drawn at start-up, never zero.
const uint64_t kHashSeed = [] {
  std::random_device rd;
  uint64_t s = 0;
  while (s == 0) s = uint64_t(rd()) << 32 | rd();
  return s;
}();

// One step of the keyed running hash over a command word.
uint64_t mixWord(uint64_t h, uint32_t w) {
  h ^= w;
  h *= 0x9E3779B97F4A7C15ull;
  return h ^ (h >> 29);
}

constexpr float kRRectQ = 0.44771525f;   // 1 - 4(√2-1)/3
constexpr float kEllipseK = 0.5522848f;  // 4(√2-1)/3

}  // namespace

void Path::Begin(op::Ops& o) {
  macro_ = op::Record(o);
  ops_ = &o.Internal;
  contour_ = 1;
  pen_ = start_ = {};
  hasSegments_ = false;
  bounds_ = {};
  hash_ = kHashSeed;
  ops_->BeginMulti();
  ops_->WriteMulti(iops::Size(iops::OpAux))[0] = iops::OpAux;
}

void Path::segment(const iops::Command& c) {
  std::span<uint8_t> d = ops_->WriteMulti(iops::kSegmentSize);
  iops::PutU32(d.data(), contour_);
  iops::EncodeCommand(d.subspan(4), c);
  for (uint32_t w : c.Words) hash_ = mixWord(hash_, w);
}

void Path::expand(f32::Point p) {
  if (!hasSegments_) {
    hasSegments_ = true;
    bounds_ = {p, p};
    return;
  }
  bounds_.Min = {std::min(bounds_.Min.X, p.X), std::min(bounds_.Min.Y, p.Y)};
  bounds_.Max = {std::max(bounds_.Max.X, p.X), std::max(bounds_.Max.Y, p.Y)};
}

void Path::gap() {
  if (pen_ == start_) return;
  segment(iops::GapCmd(pen_, start_));
}

void Path::MoveTo(f32::Point to) {
  if (to == pen_) return;
  gap();
  contour_++;
  pen_ = start_ = to;
}

void Path::LineTo(f32::Point to) {
  if (to == pen_) return;
  segment(iops::LineCmd(pen_, to));
  expand(pen_);
  expand(to);
  pen_ = to;
}

void Path::QuadTo(f32::Point ctrl, f32::Point to) {
  if (ctrl == pen_ && to == pen_) return;
  segment(iops::QuadCmd(pen_, ctrl, to));
  expand(pen_);
  expand(ctrl);
  expand(to);
  pen_ = to;
}

void Path::CubeTo(f32::Point ctrl0, f32::Point ctrl1, f32::Point to) {
  if (ctrl0 == pen_ && ctrl1 == pen_ && to == pen_) return;
  segment(iops::CubicCmd(pen_, ctrl0, ctrl1, to));
  expand(pen_);
  expand(ctrl0);
  expand(ctrl1);
  expand(to);
  pen_ = to;
}

void Path::Close() {
  if (pen_ != start_) LineTo(start_);
  contour_++;
}

PathSpec Path::End() {
  gap();
  op::CallOp c = macro_.Stop();
  ops_->EndMulti();
  PathSpec p;
  p.spec_ = c;
  p.hasSegments_ = hasSegments_;
  p.bounds_ = bounds_.Round();
  p.shape_ = iops::ShapePath;
  p.hash_ = hash_;
  return p;
}

Stack Op::Push(op::Ops& o) const {
  Stack s;
  s.ops_ = &o.Internal;
  s.id_ = o.Internal.PushOp(iops::ClipStack);
  s.macroID_ = o.Internal.MacroID();

  PathSpec p = path_;
  if (!p.hasSegments_ && width_ > 0) {
    switch (p.shape_) {
      case iops::ShapeRect: {
        f32::Rectangle b = f32::FRect(p.bounds_);
        Path rp;
        rp.Begin(o);
        rp.MoveTo(b.Min);
        rp.LineTo({b.Max.X, b.Min.Y});
        rp.LineTo(b.Max);
        rp.LineTo({b.Min.X, b.Max.Y});
        rp.Close();
        p = rp.End();
        break;
      }
      case iops::ShapePath:
        break;
      default:
        base::panic("invalid empty path for shape");
    }
  }
  image::Rectangle bounds = p.bounds_;
  if (p.hasSegments_) {
    std::span<uint8_t> d = o.Internal.Write(iops::Size(iops::OpPath));
    d[0] = iops::OpPath;
    iops::PutU64(&d[1], p.hash_);
    p.spec_.Add(o);
    if (width_ > 0) {
      int half = int(width_ * 0.5f + 0.5f);
      bounds = {{bounds.Min.X - half, bounds.Min.Y - half}, {bounds.Max.X + half, bounds.Max.Y + half}};
      std::span<uint8_t> st = o.Internal.Write(iops::Size(iops::OpStroke));
      st[0] = iops::OpStroke;
      iops::PutF32(&st[1], width_);
    }
  }
  iops::ClipOp{bounds, outline_, p.shape_}.Encode(o.Internal.Write(iops::Size(iops::OpClip)));
  return s;
}

void Stack::Pop() const { ops_->PopOp(iops::ClipStack, id_, macroID_); }

clip::Op Outline::Op() const {
  clip::Op c;
  c.path_ = Path;
  c.outline_ = true;
  return c;
}

clip::Op Stroke::Op() const {
  clip::Op c;
  c.path_ = Path;
  c.width_ = Width;
  return c;
}

PathSpec Rect::Path() const {
  PathSpec p;
  p.shape_ = iops::ShapeRect;
  p.bounds_ = *this;
  return p;
}

clip::Op Rect::Op() const { return Outline{Path()}.Op(); }

clip::Op RRect::Op(op::Ops& o) const {
  if (BottomRight == 0 && BottomLeft == 0 && TopLeft == 0 && TopRight == 0) return Rect(Bounds).Op();
  return Outline{Path(o)}.Op();
}

PathSpec RRect::Path(op::Ops& o) const {
  const float q = kRRectQ;
  float w = float(Bounds.Min.X), n = float(Bounds.Min.Y), e = float(Bounds.Max.X), s = float(Bounds.Max.Y);
  float se = float(BottomRight), sw = float(BottomLeft), nw = float(TopLeft), ne = float(TopRight);
  clip::Path p;
  p.Begin(o);
  p.MoveTo({w + nw, n});
  p.LineTo({e - ne, n});
  p.CubeTo({e - q * ne, n}, {e, n + q * ne}, {e, n + ne});
  p.LineTo({e, s - se});
  p.CubeTo({e, s - q * se}, {e - q * se, s}, {e - se, s});
  p.LineTo({w + sw, s});
  p.CubeTo({w + q * sw, s}, {w, s - q * sw}, {w, s - sw});
  p.LineTo({w, n + nw});
  p.CubeTo({w, n + q * nw}, {w + q * nw, n}, {w + nw, n});
  return p.End();
}

clip::Op Ellipse::Op(op::Ops& o) const { return Outline{Path(o)}.Op(); }

PathSpec Ellipse::Path(op::Ops& o) const {
  if (Dx() == 0 || Dy() == 0) {
    PathSpec p;
    p.shape_ = iops::ShapeRect;
    return p;
  }
  f32::Rectangle b = f32::FRect(*this);
  f32::Point c = b.Max.Add(b.Min).Mul(0.5f);
  float r = b.Dx() * 0.5f, scale = b.Dy() / b.Dx(), curve = r * kEllipseK;
  clip::Path p;
  p.Begin(o);
  p.MoveTo({c.X, c.Y - r * scale});
  p.CubeTo({c.X + curve, c.Y - r * scale}, {c.X + r, c.Y - curve * scale}, {c.X + r, c.Y});
  p.CubeTo({c.X + r, c.Y + curve * scale}, {c.X + curve, c.Y + r * scale}, {c.X, c.Y + r * scale});
  p.CubeTo({c.X - curve, c.Y + r * scale}, {c.X - r, c.Y + curve * scale}, {c.X - r, c.Y});
  p.CubeTo({c.X - r, c.Y - curve * scale}, {c.X - curve, c.Y - r * scale}, {c.X, c.Y - r * scale});
  PathSpec spec = p.End();
  spec.shape_ = iops::ShapeEllipse;
  return spec;
}

}  // namespace vetra::op::clip
