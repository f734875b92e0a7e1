// Gestures: small records a widget keeps between frames that turn the pointer events routed to
// it into clicks, scroll distances and drags. Each gesture's own address is its input tag: `Add`
// registers it at the current point of the op list (inside the widget's clip area), and `Update`
// pulls its pending events from the widget's Source.
//
//   gesture::Click click;                    // in the widget state, zero value ready
//   while (auto e = click.Update(gtx.Source)) {
//     if (e->Kind == gesture::KindClick) open(e->NumClicks);
//   }
//   clip::Rect(bounds).Push(*gtx.Ops); click.Add(*gtx.Ops); ... pop
//
//   int d = scroll.Update(gtx.Metric, gtx.Source, gtx.Now, gesture::Vertical, {}, {-top, bottom});
//
// Time comes only from events and the frame, never from a clock, so gestures are deterministic.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "toolkit/f32/f32.h"
#include "toolkit/image/image.h"
#include "toolkit/internal/fling/fling.h"
#include "toolkit/io/input/router.h"
#include "toolkit/io/key/modifiers.h"
#include "toolkit/io/pointer/event.h"
#include "toolkit/op/op.h"
#include "toolkit/unit/unit.h"

namespace vetra::gesture {

// The numbering of the layout axis, plus Both (X + Y).
enum Axis : uint8_t { Horizontal = 0, Vertical = 1, Both = 2 };

enum ClickKind : uint8_t { KindPress = 0, KindClick = 1, KindCancel = 2 };
// "KindPress", "KindClick", "KindCancel"; any other value stops the program with "invalid ClickKind".
std::string String(ClickKind k);

struct ClickEvent {
  ClickKind Kind = KindPress;
  image::Point Position{};
  io::pointer::Source Source = io::pointer::Mouse;
  io::key::Modifiers Modifiers{};
  int NumClicks = 0;
  friend bool operator==(const ClickEvent&, const ClickEvent&) = default;
};

// Presses, clicks with a click count (presses less than 200 ms apart), cancels and hover.
class Click {
 public:
  void Add(op::Ops& o) const;
  std::optional<ClickEvent> Update(const io::input::Source& src);
  bool Hovered() const { return hovered_; }
  bool Pressed() const { return pressed_; }

 private:
  std::chrono::nanoseconds clickedAt_{};
  int clicks_ = 0;
  bool pressed_ = false;
  bool hovered_ = false;
  bool entered_ = false;
  io::pointer::ID pid_ = 0;
};

enum ScrollState : uint8_t { ScrollIdle = 0, ScrollDragging = 1, ScrollFlinging = 2 };

// Wheel steps, touch drags and flings as whole-pixel scroll distances along an axis.
class Scroll {
 public:
  using Time = std::chrono::steady_clock::time_point;

  void Add(op::Ops& o) const;
  // The distance to scroll since the last call; positive toward the end. The ranges limit how
  // much wheel scrolling the router hands this gesture.
  int Update(const unit::Metric& m, const io::input::Source& src, Time now, Axis axis,
             io::pointer::ScrollRange scrollX, io::pointer::ScrollRange scrollY);
  ScrollState State() const;
  // Ends a running fling.
  void Stop() { flinger_ = {}; }

 private:
  bool dragging_ = false;
  internal::fling::Extrapolation estimator_;
  internal::fling::Animation flinger_;
  io::pointer::ID pid_ = 0;
  int last_ = 0;
  float scroll_ = 0;
};

// The press, drags and release of one pointer; takes the pointer alone once it moved beyond the
// touch slop.
class Drag {
 public:
  void Add(op::Ops& o) const;
  std::optional<io::pointer::Event> Update(const unit::Metric& m, const io::input::Source& src, Axis axis);
  bool Dragging() const { return dragging_; }
  bool Pressed() const { return pressed_; }

 private:
  bool dragging_ = false;
  bool pressed_ = false;
  io::pointer::ID pid_ = 0;
  f32::Point start_;
};

}  // namespace vetra::gesture
