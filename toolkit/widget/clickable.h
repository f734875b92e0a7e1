// Clickable: the toolkit's one button state. Anything laid out through it becomes an area that
// clicks on a pointer press and release, and on Return or Space while it holds the key focus;
// it keeps its recent presses so that a style can animate them (ink).
//
// A page keeps one Clickable per clickable element across frames, reads its clicks before
// laying it out in the same frame, and lays the element's content out through it:
//
//   widget::Clickable save;                    // in the page state; zero value ready
//   if (save.Clicked(gtx)) submit();
//   save.Layout(gtx, [&](layout::Context gtx) { return label.Layout(gtx); });
//
// `Layout` drops the clicks it finds, so a page that lays out without asking first loses them.
// The Clickable's own address is its key-focus tag.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "toolkit/gesture/gesture.h"
#include "toolkit/image/image.h"
#include "toolkit/io/event/tag.h"
#include "toolkit/io/key/modifiers.h"
#include "toolkit/layout/layout.h"

namespace vetra::widget {

// One press of a Clickable.
struct Press {
  // Where the press happened, in the clickable area's coordinates.
  image::Point Position;
  // The frame time of the press.
  layout::Time Start{};
  // When a click or cancel ended the press; the zero time while it is held.
  layout::Time End{};
  // The press ended by a cancel rather than a click.
  bool Cancelled = false;
  friend bool operator==(const Press&, const Press&) = default;
};

// The details of a click.
struct ClickResult {
  io::key::Modifiers Modifiers{};
  // The pointer's click count (2 for a double click); 1 for a key click.
  int NumClicks = 0;
};

class Clickable {
 public:
  // Lays content out as the clickable area and returns the content's dimensions.
  layout::Dimensions Layout(const layout::Context& gtx, const layout::Widget& content) {
    return layout(this, gtx, content);
  }
  // One update step: whether it produced a click.
  bool Clicked(const layout::Context& gtx) { return clicked(this, gtx); }
  // One update step: the click's details, or nothing.
  std::optional<ClickResult> Update(const layout::Context& gtx) { return update(this, gtx); }
  bool Hovered() const { return click_.Hovered(); }
  bool Pressed() const { return click_.Pressed(); }
  // The presses, oldest first; ended ones stay for a second.
  const std::vector<Press>& History() const { return history_; }

  // The same with the key-focus tag given explicitly, for styles that lay a Clickable out on
  // behalf of another state. An empty tag stops the program with "Tag must be non-nil".
  layout::Dimensions layout(io::event::Tag tag, const layout::Context& gtx, const layout::Widget& content);
  std::optional<ClickResult> update(io::event::Tag tag, const layout::Context& gtx);
  bool clicked(io::event::Tag tag, const layout::Context& gtx) { return update(tag, gtx).has_value(); }

 private:
  gesture::Click click_;
  std::vector<Press> history_;
  // The activation key that went down while focused; empty when none is down.
  std::string pressedKey_;
};

}  // namespace vetra::widget
