#include "toolkit/layout/layout.h"

#include <algorithm>
#include <array>
#include <vector>

namespace vetra::layout {
namespace {

using image::Point;

struct childResult {
  op::CallOp call;
  Dimensions dims;
};

// The recorded children of one container call: up to 32 in local storage, more on the heap.
class childResults {
 public:
  explicit childResults(size_t n) {
    if (n > local_.size()) heap_.resize(n);
    data_ = n > local_.size() ? heap_.data() : local_.data();
  }
  childResult& operator[](size_t i) { return data_[i]; }

 private:
  std::array<childResult, 32> local_;
  std::vector<childResult> heap_;
  childResult* data_;
};

// Calls w with constraints cs, recorded as a macro.
childResult record(const Context& gtx, const Constraints& cs, const Widget& w) {
  Context c = gtx;
  c.Constraints = cs;
  op::MacroOp m = op::Record(*gtx.Ops);
  Dimensions d = w(std::move(c));
  return {m.Stop(), d};
}

// Replays a recorded child under an offset transform.
void place(const Context& gtx, const childResult& c, Point at) {
  op::TransformStack t = op::Offset(at).Push(*gtx.Ops);
  c.call.Add(*gtx.Ops);
  t.Pop();
}

}  // namespace

Point Constraints::Constrain(Point size) const {
  size.X = std::min(std::max(size.X, Min.X), Max.X);
  size.Y = std::min(std::max(size.Y, Min.Y), Max.Y);
  return size;
}

Dimensions Flex::Layout(const Context& gtx, std::span<const FlexChild> children) const {
  const Constraints cs = gtx.Constraints;
  const int mainMin = Convert(Axis, cs.Min).X, crossMin = Convert(Axis, cs.Min).Y;
  const int mainMax = Convert(Axis, cs.Max).X, crossMax = Convert(Axis, cs.Max).Y;
  const int n = static_cast<int>(children.size());
  childResults results(children.size());

  int remaining = mainMax;
  if (n > 1 && Gap > 0) remaining = std::max(0, remaining - Gap * (n - 1));
  int size = 0;
  float totalWeight = 0;
  for (int i = 0; i < n; i++) {
    const FlexChild& ch = children[i];
    if (ch.flex) {
      totalWeight += ch.weight;
      continue;
    }
    Constraints ccs{Convert(Axis, {0, crossMin}), Convert(Axis, {remaining, crossMax})};
    results[i] = record(gtx, ccs, ch.widget);
    int sz = Convert(Axis, results[i].dims.Size).X;
    size += sz;
    remaining = std::max(0, remaining - sz);
  }
  if (WeightSum != 0) totalWeight = WeightSum;
  const int flexTotal = remaining;
  float fraction = 0;
  for (int i = 0; i < n; i++) {
    const FlexChild& ch = children[i];
    if (!ch.flex) continue;
    int flexSize = 0;
    if (remaining > 0 && totalWeight > 0) {
      float share = static_cast<float>(flexTotal) * ch.weight / totalWeight;
      flexSize = static_cast<int>(fraction + share + 0.5f);
      fraction = share - static_cast<float>(flexSize);
      flexSize = std::min(flexSize, remaining);
    }
    Constraints ccs{Convert(Axis, {flexSize, crossMin}), Convert(Axis, {flexSize, crossMax})};
    results[i] = record(gtx, ccs, ch.widget);
    int sz = Convert(Axis, results[i].dims.Size).X;
    size += sz;
    remaining = std::max(0, remaining - sz);
  }

  int maxCross = crossMin, maxBaseline = 0;
  for (int i = 0; i < n; i++) {
    const Dimensions& d = results[i].dims;
    maxCross = std::max(maxCross, Convert(Axis, d.Size).Y);
    maxBaseline = std::max(maxBaseline, d.Size.Y - d.Baseline);
  }
  if (n > 1 && Gap > 0) size += Gap * (n - 1);
  const int space = size < mainMin ? mainMin - size : 0;

  int p = 0;
  switch (Spacing) {
    case SpaceStart: p = space; break;
    case SpaceSides: p = space / 2; break;
    case SpaceAround: p = n > 0 ? space / (2 * n) : 0; break;
    case SpaceEvenly: p = space / (n + 1); break;
    default: break;
  }
  for (int i = 0; i < n; i++) {
    const Dimensions& d = results[i].dims;
    const Point s = Convert(Axis, d.Size);
    int cross = 0;
    switch (Alignment) {
      case End: cross = maxCross - s.Y; break;
      case Middle: cross = (maxCross - s.Y) / 2; break;
      case Baseline:
        if (Axis == Horizontal) cross = maxBaseline - (d.Size.Y - d.Baseline);
        break;
      default: break;
    }
    place(gtx, results[i], Convert(Axis, {p, cross}));
    p += s.X;
    if (i < n - 1) {
      p += Gap;
      switch (Spacing) {
        case SpaceAround: p += space / n; break;
        case SpaceBetween: p += space / (n - 1); break;
        case SpaceEvenly: p += space / (n + 1); break;
        default: break;
      }
    }
  }
  switch (Spacing) {
    case SpaceEnd: p += space; break;
    case SpaceSides: p += space / 2; break;
    case SpaceAround:
      if (n > 0) p += space / (2 * n);
      break;
    case SpaceEvenly: p += space / (n + 1); break;
    default: break;
  }
  Point sz = cs.Constrain(Convert(Axis, {p, maxCross}));
  return {sz, sz.Y - maxBaseline};
}

Dimensions Inset::Layout(const Context& gtx, const Widget& w) const {
  int top = gtx.Dp(Top), right = gtx.Dp(Right), bottom = gtx.Dp(Bottom), left = gtx.Dp(Left);
  Constraints mcs = gtx.Constraints;
  mcs.Max.X -= left + right;
  if (mcs.Max.X < 0) {
    mcs.Max.X = 0;
    left = right = 0;
  }
  mcs.Min.X = std::min(mcs.Min.X, mcs.Max.X);
  mcs.Max.Y -= top + bottom;
  if (mcs.Max.Y < 0) {
    mcs.Max.Y = 0;
    top = bottom = 0;
  }
  mcs.Min.Y = std::min(mcs.Min.Y, mcs.Max.Y);
  op::TransformStack t = op::Offset({left, top}).Push(*gtx.Ops);
  Context c = gtx;
  c.Constraints = mcs;
  Dimensions d = w(std::move(c));
  t.Pop();
  return {{d.Size.X + left + right, d.Size.Y + top + bottom}, d.Baseline + bottom};
}

Point Direction::Position(Point w, Point sz) const {
  Point p;
  if (*this == N || *this == S || *this == Center) {
    p.X = (sz.X - w.X) / 2;
  } else if (*this == NE || *this == E || *this == SE) {
    p.X = sz.X - w.X;
  }
  if (*this == E || *this == W || *this == Center) {
    p.Y = (sz.Y - w.Y) / 2;
  } else if (*this == SE || *this == S || *this == SW) {
    p.Y = sz.Y - w.Y;
  }
  return p;
}

Dimensions Direction::Layout(const Context& gtx, const Widget& w) const {
  const Point csn = gtx.Constraints.Min;
  Constraints ccs = gtx.Constraints;
  if (*this == N || *this == S) {
    ccs.Min.Y = 0;
  } else if (*this == E || *this == W) {
    ccs.Min.X = 0;
  } else {
    ccs.Min = {};
  }
  childResult c = record(gtx, ccs, w);
  const Point cs = c.dims.Size;
  const Point sz{std::max(cs.X, csn.X), std::max(cs.Y, csn.Y)};
  const Point p = Position(cs, sz);
  place(gtx, c, p);
  return {sz, c.dims.Baseline + sz.Y - cs.Y - p.Y};
}

Dimensions Spacer::Layout(const Context& gtx) const {
  return {gtx.Constraints.Constrain({gtx.Dp(Width), gtx.Dp(Height)}), 0};
}

Dimensions Stack::Layout(const Context& gtx, std::span<const StackChild> children) const {
  const size_t n = children.size();
  childResults results(n);
  Point maxSZ;
  for (size_t i = 0; i < n; i++) {
    if (children[i].expanded) continue;
    results[i] = record(gtx, {{}, gtx.Constraints.Max}, children[i].widget);
    maxSZ.X = std::max(maxSZ.X, results[i].dims.Size.X);
    maxSZ.Y = std::max(maxSZ.Y, results[i].dims.Size.Y);
  }
  for (size_t i = 0; i < n; i++) {
    if (!children[i].expanded) continue;
    results[i] = record(gtx, {maxSZ, gtx.Constraints.Max}, children[i].widget);
    maxSZ.X = std::max(maxSZ.X, results[i].dims.Size.X);
    maxSZ.Y = std::max(maxSZ.Y, results[i].dims.Size.Y);
  }
  maxSZ = gtx.Constraints.Constrain(maxSZ);
  int baseline = 0;
  bool haveBaseline = false;
  for (size_t i = 0; i < n; i++) {
    const Dimensions& d = results[i].dims;
    const Point p = Alignment.Position(d.Size, maxSZ);
    place(gtx, results[i], p);
    if (!haveBaseline && d.Baseline != 0) {
      baseline = d.Baseline + maxSZ.Y - d.Size.Y - p.Y;
      haveBaseline = true;
    }
  }
  return {maxSZ, baseline};
}

Dimensions Background::Layout(const Context& gtx, const Widget& background, const Widget& w) const {
  childResult c = record(gtx, gtx.Constraints, w);
  const Point wsz = c.dims.Size;
  Context bgtx = gtx;
  bgtx.Constraints.Min = gtx.Constraints.Constrain(wsz);
  const Dimensions bg = background(std::move(bgtx));
  int baseline = c.dims.Baseline;
  if (bg.Size != wsz) {
    const Point off{(bg.Size.X - wsz.X) / 2, (bg.Size.Y - wsz.Y) / 2};
    baseline += off.Y;
    place(gtx, c, off);
  } else {
    c.call.Add(*gtx.Ops);
  }
  return {bg.Size, baseline};
}

}  // namespace vetra::layout
