#include "toolkit/widget/image.h"

#include <cmath>
#include <limits>

#include "toolkit/op/clip/clip.h"
#include "toolkit/op/op.h"

namespace vetra::widget {

namespace {

// v truncated toward zero, saturated to the int range: unbounded constraints (a list's main
// axis) give factors whose products pass it.
int truncSat(double v) {
  if (std::isnan(v)) return 0;
  if (v >= double(std::numeric_limits<int>::max())) return std::numeric_limits<int>::max();
  if (v <= double(std::numeric_limits<int>::min())) return std::numeric_limits<int>::min();
  return int(v);
}

int addSat(int a, int b) { return truncSat(double(a) + double(b)); }

}  // namespace

namespace detail {

std::pair<layout::Dimensions, f32::Affine2D> scale(Fit fit, layout::Constraints cs, layout::Direction pos,
                                                  layout::Dimensions dims) {
  const image::Point natural = dims.Size;
  auto unscaled = [&] {
    const image::Point size = cs.Constrain(natural);
    const image::Point off = pos.Position(natural, size);
    return std::pair{layout::Dimensions{size, addSat(dims.Baseline, off.Y)}, f32::AffineId().Offset(f32::FPt(off))};
  };
  // A zero-sized image has no factor to compute.
  if (fit == FitNone || natural.X == 0 || natural.Y == 0) return unscaled();

  float sx = float(cs.Max.X) / float(natural.X);
  float sy = float(cs.Max.Y) / float(natural.Y);
  switch (fit) {
    case FitContain:
    case FitScaleDown:
      if (sy < sx) {
        sx = sy;
      } else {
        sy = sx;
      }
      if (fit == FitScaleDown && sx >= 1) return unscaled();
      break;
    case FitCover:
      if (sy > sx) {
        sx = sy;
      } else {
        sy = sx;
      }
      break;
    default:  // FitStretch and beyond: each axis keeps its own factor
      break;
  }

  // The products in float, as the factors are, then truncated and saturated.
  const image::Point scaled{truncSat(float(natural.X) * sx), truncSat(float(natural.Y) * sy)};
  const image::Point size = cs.Constrain(scaled);
  const image::Point off = pos.Position(scaled, size);
  const f32::Affine2D t = f32::AffineId().Scale({}, {sx, sy}).Offset(f32::FPt(off));
  return {layout::Dimensions{size, addSat(truncSat(float(dims.Baseline) * sy), off.Y)}, t};
}

}  // namespace detail

layout::Dimensions Image::Layout(const layout::Context& gtx) const {
  const float scale = PixelScale == 0 ? 1 : PixelScale;
  const image::Point px = Src.Size();
  const layout::Dimensions natural{{gtx.Dp(unit::Dp(scale * float(px.X))), gtx.Dp(unit::Dp(scale * float(px.Y)))}};
  auto [dims, t] = detail::scale(Fit, gtx.Constraints, Placement, natural);

  op::Ops& o = *gtx.Ops;
  const op::clip::Stack c = op::clip::Rect(image::Rectangle{{0, 0}, dims.Size}).Push(o);
  // Image pixels to device pixels first, then fitted and placed.
  const float pxPerDp = gtx.Metric.PxPerDp == 0 ? 1 : gtx.Metric.PxPerDp;
  const float k = scale * pxPerDp;
  t = t.Mul(f32::AffineId().Scale({}, {k, k}));
  const op::TransformStack ts = op::Affine(t).Push(o);
  Src.Add(o);
  op::paint::PaintOp{}.Add(o);
  ts.Pop();
  c.Pop();
  return dims;
}

}  // namespace vetra::widget
