#include "toolkit/widget/scrollbar.h"

#include <algorithm>

namespace vetra::widget {

void Scrollbar::Update(const layout::Context& gtx, layout::Axis axis, float start, float end) {
  const float trackLen = float(layout::Convert(axis, gtx.Constraints.Max).X);
  delta_ = 0;
  auto along = [axis](f32::Point p) { return axis == layout::Horizontal ? p.X : p.Y; };
  // Moves the viewport so that it centres on p, within the content.
  auto centerOn = [&](float p) {
    delta_ += (p - (end - start) / 2) - start;
    if (delta_ < -start) {
      delta_ = -start;
    } else if (delta_ > 1 - end) {
      delta_ = 1 - end;
    }
  };

  while (auto e = track_.Update(gtx.Source)) {
    // Only plain single clicks jump; a modified click or the second of a double does not.
    if (e->Kind != gesture::KindClick || e->Modifiers != io::key::Modifiers{} || e->NumClicks > 1) continue;
    const float p = along(f32::FPt(e->Position)) / trackLen;
    if (p >= start && p <= end) continue;  // a click on the thumb
    centerOn(p);
  }

  while (auto e = drag_.Update(gtx.Metric, gtx.Source, gesture::Axis(axis))) {
    if (e->Kind == io::pointer::Release || e->Kind == io::pointer::Cancel) {
      dragging_ = false;
      continue;
    }
    if (e->Kind != io::pointer::Drag) continue;
    const float pos = along(e->Position);
    float q = std::clamp(pos, 0.0f, trackLen) / trackLen;
    if (!dragging_) {
      dragging_ = true;
      oldDragPos_ = q;
      // A press on the track outside the thumb jumps too.
      if (q < start || q > end) centerOn(float(int(pos)) / trackLen);
      continue;
    }
    delta_ += q - oldDragPos_;
    // Dragging past an end is absorbed: the pointer travels back the excess before the
    // content moves again.
    if (start + delta_ < 0) {
      q -= start + delta_;
      delta_ = -start;
    } else if (end + delta_ > 1) {
      q += (1 - end) - delta_;
      delta_ = 1 - end;
    }
    oldDragPos_ = q;
  }

  while (indicator_.Update(gtx.Source)) {
  }
}

}  // namespace vetra::widget
