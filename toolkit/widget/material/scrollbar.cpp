#include "toolkit/widget/material/scrollbar.h"

#include <algorithm>
#include <cmath>

#include "toolkit/op/clip/clip.h"
#include "toolkit/op/op.h"
#include "toolkit/op/paint/paint.h"

namespace vetra::widget::material {

namespace clip = op::clip;
namespace paint = op::paint;
using image::Point;

ScrollbarStyle Scrollbar(const Theme& th, widget::Scrollbar* state) {
  NRGBA thumb = th.Palette.Fg, hover = th.Palette.Fg;
  thumb.A = 150;
  hover.A = 200;
  return {
      .Scrollbar = state,
      .Track = {.MajorPadding = unit::Dp(2), .MinorPadding = unit::Dp(2), .Color = {}},
      .Indicator = {.MinLength = th.FingerSize,
                    .Thickness = unit::Dp(6),
                    .Color = thumb,
                    .HoverColor = hover,
                    .CornerRadius = unit::Dp(3)},
  };
}

layout::Dimensions ScrollbarStyle::Layout(const layout::Context& gtx, layout::Axis axis, float start,
                                          float end) const {
  if (!detail::rangeIsScrollable(start, end)) return {};

  // Exactly as long as offered and as thick as the bar's width.
  layout::Context bgtx = gtx;
  const Point size = layout::Convert(axis, {layout::Convert(axis, gtx.Constraints.Max).X, gtx.Dp(Width())});
  bgtx.Constraints = layout::Exact(size);

  Scrollbar->Update(bgtx, axis, start, end);
  const NRGBA thumbColor = Scrollbar->IndicatorHovered() ? Indicator.HoverColor : Indicator.Color;

  const unit::Dp major = Track.MajorPadding, minor = Track.MinorPadding;
  const layout::Inset inset = axis == layout::Horizontal ? layout::Inset{minor, minor, major, major}
                                                         : layout::Inset{major, major, minor, minor};

  auto track = [&](layout::Context gtx) {
    op::Ops& o = *gtx.Ops;
    const clip::Rect area(image::Rectangle{{0, 0}, gtx.Constraints.Min});
    // The drag handler under the track's click handler, which lets events through to it.
    const clip::Stack outer = area.Push(o);
    Scrollbar->AddDrag(o);
    const op::PassStack pass = op::PassOp{}.Push(o);
    const clip::Stack inner = area.Push(o);
    Scrollbar->AddTrack(o);
    paint::Fill(o, Track.Color);
    inner.Pop();
    pass.Pop();
    outer.Pop();
    return layout::Dimensions{gtx.Constraints.Min};
  };

  auto thumb = [&](layout::Context gtx) {
    op::Ops& o = *gtx.Ops;
    const int trackLen = layout::Convert(axis, gtx.Constraints.Min).X;
    int viewStart = int(std::round(start * float(trackLen)));
    const int viewEnd = int(std::round(end * float(trackLen)));
    const int length = std::max(viewEnd - viewStart, gtx.Dp(Indicator.MinLength));
    // A short viewport at the content's end still ends where the track ends.
    if (viewStart + length > trackLen) viewStart = trackLen - length;
    const int thickness = gtx.Dp(Indicator.Thickness);
    const int radius = gtx.Dp(Indicator.CornerRadius);
    const image::Rectangle r{{0, 0}, layout::Convert(axis, {length, thickness})};

    const op::TransformStack off = op::Offset(layout::Convert(axis, {viewStart, 0})).Push(o);
    paint::FillShape(o, thumbColor, clip::UniformRRect(r, radius).Op(o));
    const op::PassStack pass = op::PassOp{}.Push(o);
    const clip::Stack c = clip::Rect(r).Push(o);
    Scrollbar->AddIndicator(o);
    c.Pop();
    pass.Pop();
    off.Pop();
    return layout::Dimensions{gtx.Constraints.Min};
  };

  return layout::Background{}.Layout(bgtx, track,
                                     [&](layout::Context gtx) { return inset.Layout(gtx, thumb); });
}

}  // namespace vetra::widget::material
