// Decorations: the state of a title bar the toolkit draws itself. It holds whether the window
// is maximised and one Clickable per window-action button, and turns the buttons' clicks into
// window `Action` bits; the material `DecorationsStyle` lays the bar out and draws the glyphs.
//
//   widget::Decorations deco;                  // kept by the window layer
//   deco.Maximized = windowIsMaximised;
//   system::Action a = deco.Update(gtx);       // before laying the bar out
//   perform(a);
//   material::Decorations(theme, &deco, actions, title).Layout(gtx);
#pragma once

#include <map>

#include "toolkit/io/system/action.h"
#include "toolkit/layout/layout.h"
#include "toolkit/widget/clickable.h"

namespace vetra::widget {

class Decorations {
 public:
  // The window is maximised: the maximise button restores (reports ActionUnmaximize).
  bool Maximized = false;

  // Lays w out and marks its area as the window's move area.
  layout::Dimensions LayoutMove(const layout::Context& gtx, const layout::Widget& w) const;
  // The button state of a single action, made on first use; another set of bits stops the
  // program with "not a single action".
  widget::Clickable* Clickable(io::system::Action action);
  // The actions clicked since the last call, at most one click per button.
  io::system::Action Update(const layout::Context& gtx);

 private:
  // By the action's bit index; map nodes keep each Clickable's address, its focus tag.
  std::map<int, widget::Clickable> clicks_;
};

}  // namespace vetra::widget
