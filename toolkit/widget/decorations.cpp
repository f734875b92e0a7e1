#include "toolkit/widget/decorations.h"

#include <bit>

#include "base/panic.h"
#include "toolkit/op/clip/clip.h"

namespace vetra::widget {

using io::system::Action;

layout::Dimensions Decorations::LayoutMove(const layout::Context& gtx, const layout::Widget& w) const {
  const layout::Dimensions dims = w(gtx);
  const op::clip::Stack c = op::clip::Rect(image::Rectangle{{0, 0}, dims.Size}).Push(*gtx.Ops);
  io::system::ActionInputOp{io::system::ActionMove}.Add(*gtx.Ops);
  c.Pop();
  return dims;
}

widget::Clickable* Decorations::Clickable(Action action) {
  if (std::popcount(action.V) != 1) base::panic("not a single action");
  return &clicks_[std::countr_zero(action.V)];
}

Action Decorations::Update(const layout::Context& gtx) {
  Action actions;
  for (auto& [idx, click] : clicks_) {
    if (!click.Clicked(gtx)) continue;
    Action a(uint32_t(1) << idx);
    if (Maximized && a == io::system::ActionMaximize) {
      a = io::system::ActionUnmaximize;
    } else if (!Maximized && a == io::system::ActionUnmaximize) {
      a = io::system::ActionMaximize;
    }
    actions |= a;
  }
  return actions;
}

}  // namespace vetra::widget
