// List: a long run of children along one axis, of which only the visible part is laid out.
//
// The caller's element function lays out one child by index; `Layout` asks for children from
// the first visible one until the viewport is full, plus one hidden child beyond each edge so
// that keyboard focus can move onto it. Between frames the list keeps only its `Position` and
// its scroll gesture; the element count may change from frame to frame.
//
//   layout::List list{.Axis = layout::Vertical};   // kept in the page state
//   list.Layout(gtx, rows.size(), [&](layout::Context gtx, int i) { return row(gtx, rows[i]); });
//   scrollbar(list.Position);                       // First, Offset, Count, Length
#pragma once

#include <type_traits>
#include <utility>
#include <vector>

#include "toolkit/gesture/gesture.h"
#include "toolkit/layout/layout.h"

namespace vetra::layout {

// Where a list stands. First and Offset may be set to scroll programmatically; the next layout
// corrects values out of range.
struct Position {
  // False when the end of the list is visible and reached.
  bool BeforeEnd = false;
  // The first child at least partly visible.
  int First = 0;
  // How far the start of child First lies before the viewport start; negative is empty space.
  int Offset = 0;
  // The viewport's main size minus the extent of the visible children; positive is empty space
  // after the last child.
  int OffsetLast = 0;
  // Visible children.
  int Count = 0;
  // Estimated length of the whole list in pixels.
  int Length = 0;
  friend bool operator==(const Position&, const Position&) = default;
};

// A non-owning reference to the caller's element function, valid for one Layout call.
class ListElement {
 public:
  template <typename F, typename = std::enable_if_t<std::is_invocable_r_v<Dimensions, F&, Context, int> &&
                                                    !std::is_same_v<std::decay_t<F>, ListElement>>>
  ListElement(F&& f)  // NOLINT: implicit, so a lambda passes as the element function
      : obj_(const_cast<void*>(static_cast<const void*>(&f))),
        call_([](void* o, Context gtx, int i) -> Dimensions {
          return (*static_cast<std::remove_reference_t<F>*>(o))(std::move(gtx), i);
        }) {}
  Dimensions operator()(Context gtx, int i) const { return call_(obj_, std::move(gtx), i); }

 private:
  void* obj_;
  Dimensions (*call_)(void*, Context, int);
};

class List {
 public:
  layout::Axis Axis = Horizontal;
  // Start at the end and follow it while the user has not scrolled away.
  bool ScrollToEnd = false;
  // Cross-axis placement of children narrower than the widest visible one.
  layout::Alignment Alignment = Start;
  // Scroll input on both axes moves the list.
  bool ScrollAnyAxis = false;
  int Gap = 0;
  layout::Position Position;

  Dimensions Layout(const Context& gtx, int n, ListElement element);
  // Scrolls by a possibly fractional number of children.
  void ScrollBy(float x);
  // The scroll gesture's state (idle, dragging, flinging).
  gesture::ScrollState ScrollState() const { return scroll_.State(); }

 private:
  enum iterationDir : uint8_t { none = 0, forward = 1, backward = 2 };
  struct scrollChild {
    image::Point size;
    op::CallOp call;
  };

  void init(const Context& gtx, int n);
  void update(const Context& gtx);
  iterationDir next();
  iterationDir nextDir();
  int index() const;
  void end(Dimensions dims, op::CallOp call);
  Dimensions layout(const Context& gtx, op::MacroOp macro);
  int mainSize(const scrollChild& c) const { return Convert(Axis, c.size).X; }

  Constraints cs_;
  gesture::Scroll scroll_;
  int scrollDelta_ = 0;
  int len_ = 0;
  int maxSize_ = 0;
  std::vector<scrollChild> children_;  // reused across frames
  iterationDir dir_ = none;
};

}  // namespace vetra::layout
