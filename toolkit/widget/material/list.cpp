#include "toolkit/widget/material/list.h"

#include <algorithm>

namespace vetra::widget::material {

using image::Point;

namespace detail {

std::pair<float, float> fromListPosition(const layout::Position& pos, int n, int major) {
  auto clamp1 = [](float v) { return v >= 1 ? 1.0f : v <= 0 ? 0.0f : v; };  // NaN passes
  const float length = float(pos.Length);
  // With no elements (and so no length) this is 0 / 0: no bar is drawn for it.
  const float elementLen = length / float(n);
  float start = clamp1((float(pos.First) * elementLen + float(pos.Offset)) / length);
  float end = clamp1((float(pos.First + pos.Count) * elementLen + float(pos.OffsetLast)) / length);
  const float v = end - start;
  if (v < 1) {
    // The element estimate and the visible share disagree; spread the error over both ends in
    // proportion to the content before and after the viewport.
    const float c = float(major) / length - v;
    start -= start / (1 - v) * c;
    end += (1 - end) / (1 - v) * c;
  }
  return {start, end};
}

}  // namespace detail

ListStyle List(const Theme& th, widget::List* state) {
  ListStyle s;
  static_cast<ScrollbarStyle&>(s) = Scrollbar(th, state);
  s.ListState = state;
  s.BarMode = BarOccupies;
  return s;
}

layout::Dimensions ListStyle::Layout(const layout::Context& gtx, int n, layout::ListElement element) const {
  const layout::Axis axis = ListState->Axis;
  const int w = gtx.Dp(Width());
  const bool occupies = BarMode == BarOccupies;

  layout::Context lgtx = gtx;
  if (occupies) {
    Point max = layout::Convert(axis, lgtx.Constraints.Max), min = layout::Convert(axis, lgtx.Constraints.Min);
    max.Y = std::max(max.Y - w, 0);
    min.Y = std::max(min.Y - w, 0);
    lgtx.Constraints = {layout::Convert(axis, min), layout::Convert(axis, max)};
  }
  layout::Dimensions dims = ListState->Layout(lgtx, n, element);

  const auto [start, end] = detail::fromListPosition(ListState->Position, n, layout::Convert(axis, dims.Size).X);

  // Direction keeps the minimum, so the bar lands on the list's edge.
  layout::Context bgtx = gtx;
  bgtx.Constraints.Min = dims.Size;
  if (occupies) {
    Point min = layout::Convert(axis, bgtx.Constraints.Min);
    min.Y += w;
    bgtx.Constraints.Min = layout::Convert(axis, min);
  }
  if (const int gap = gtx.Dp(EndGap); gap > 0 && !occupies) {
    Point min = layout::Convert(axis, bgtx.Constraints.Min);
    min.Y = std::max(min.Y - gap, 0);
    bgtx.Constraints.Min = layout::Convert(axis, min);
  }
  const layout::Direction edge = axis == layout::Vertical ? layout::E : layout::S;
  edge.Layout(bgtx, [&](layout::Context gtx) { return ScrollbarStyle::Layout(gtx, axis, start, end); });

  if (const float d = ListState->ScrollDistance(); d != 0) ListState->ScrollBy(d * float(n));

  if (occupies) {
    Point cross = layout::Convert(axis, dims.Size);
    cross.Y += w;
    dims.Size = layout::Convert(axis, cross);
  }
  return dims;
}

}  // namespace vetra::widget::material
