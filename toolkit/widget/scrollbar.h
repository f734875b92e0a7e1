// Scrollbar: the input half of a scroll bar. It turns clicks on the track and drags of the
// thumb into a scroll request, as a fraction of the whole content; a style (the material
// `ScrollbarStyle`) draws the bar and hands the request to what scrolls. A viewport is given as
// start and end fractions of the content, 0 <= start <= end <= 1.
//
//   widget::Scrollbar bar;                                 // kept across frames
//   bar.Update(gtx, layout::Vertical, start, end);         // the constraints' max is the track
//   // ... inside the bar's clip: bar.AddDrag(ops); pass; clip; bar.AddTrack(ops); ...
//   if (float d = bar.ScrollDistance(); d != 0) list.ScrollBy(d * float(n));
//
// `List` is a layout list together with its scroll bar state, what a scrolling list keeps.
#pragma once

#include "toolkit/gesture/gesture.h"
#include "toolkit/layout/layout.h"
#include "toolkit/layout/list.h"
#include "toolkit/op/op.h"

namespace vetra::widget {

class Scrollbar {
 public:
  // Reads this frame's track clicks and drags along the axis for the viewport [start, end];
  // the track is the constraints' maximum along the axis.
  void Update(const layout::Context& gtx, layout::Axis axis, float start, float end);
  // The scroll request of the last Update, a fraction of the content; positive toward the end.
  float ScrollDistance() const { return delta_; }
  // Whether a pointer hovers the thumb.
  bool IndicatorHovered() const { return indicator_.Hovered(); }

  // Register the whole bar for clicks (jumps), the thumb for hover, the whole bar for drags,
  // each over the current clip area.
  void AddTrack(op::Ops& o) const { track_.Add(o); }
  void AddIndicator(op::Ops& o) const { indicator_.Add(o); }
  void AddDrag(op::Ops& o) const { drag_.Add(o); }

 private:
  gesture::Click track_;
  gesture::Click indicator_;
  gesture::Drag drag_;
  float delta_ = 0;
  bool dragging_ = false;
  // The normalised drag position seen last.
  float oldDragPos_ = 0;
};

// A scrolling list: its bar's state and the layout list, both embedded.
struct List : Scrollbar, layout::List {};

}  // namespace vetra::widget
