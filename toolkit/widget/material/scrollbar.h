// The material scroll bar: a rounded thumb over a track beside (or over) what scrolls. The
// widget `Scrollbar` reads the input; this style sizes the bar, draws it and registers the
// input areas. A viewport is given as start and end fractions of the whole content; a content
// that fits entirely (end − start ≥ 1) gets no bar.
//
//   widget::Scrollbar bar;                                           // in the page state
//   material::ScrollbarStyle s = material::Scrollbar(theme, &bar);
//   s.Layout(gtx, layout::Vertical, start, end);                     // as long as the max offered
//   if (float d = bar.ScrollDistance(); d != 0) scrollBy(d);         // a fraction of the content
#pragma once

#include "toolkit/image/color/color.h"
#include "toolkit/layout/layout.h"
#include "toolkit/unit/unit.h"
#include "toolkit/widget/material/theme.h"
#include "toolkit/widget/scrollbar.h"

namespace vetra::widget::material {

struct ScrollTrackStyle {
  // Along the bar, at both ends.
  unit::Dp MajorPadding;
  // Across the bar, at both sides.
  unit::Dp MinorPadding;
  NRGBA Color;
};

struct ScrollIndicatorStyle {
  // The shortest thumb.
  unit::Dp MinLength;
  unit::Dp Thickness;
  NRGBA Color;
  NRGBA HoverColor;
  unit::Dp CornerRadius;
};

struct ScrollbarStyle {
  widget::Scrollbar* Scrollbar = nullptr;
  ScrollTrackStyle Track;
  ScrollIndicatorStyle Indicator;

  // The bar's thickness: the thumb's and the padding at both sides.
  unit::Dp Width() const { return Indicator.Thickness + Track.MinorPadding * 2; }
  // Reads the bar's input and draws it exactly as long as the constraints' maximum along the
  // axis and as thick as Width; nothing (empty dimensions) when the viewport shows everything.
  layout::Dimensions Layout(const layout::Context& gtx, layout::Axis axis, float start, float end) const;
};

// The theme's bar over state: 2 dp paddings, a transparent track, a 6 dp thumb with 3 dp
// corners, at least the theme's finger size long, in the foreground colour at alpha 150 (200
// while hovered).
ScrollbarStyle Scrollbar(const Theme& th, widget::Scrollbar* state);

namespace detail {

// Whether a viewport leaves part of the content unseen (false for values that are not numbers).
inline bool rangeIsScrollable(float start, float end) { return end - start < 1; }

}  // namespace detail
}  // namespace vetra::widget::material
