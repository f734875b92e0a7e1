// Layout: one pass of function calls per frame. A widget takes a `Context` with size limits
// (`Constraints`), writes its ops and input handlers into the frame's op list, and returns the
// `Dimensions` it took. Containers (`Flex`, `Inset`, `Direction`, `Spacer`, `Stack`,
// `Background`) record each child as a macro so they can measure first and place afterwards,
// then replay each child under an offset transform. Nothing is kept between frames.
//
//   layout::Dimensions frame(layout::Context gtx) {
//     return layout::Flex{.Axis = layout::Vertical}.Layout(gtx,
//         layout::Rigid([&](layout::Context gtx) { return title.Layout(gtx); }),
//         layout::Flexed(1, [&](layout::Context gtx) {
//           return layout::UniformInset(unit::Dp(8)).Layout(gtx, body);
//         }));
//   }
//
// Sizes and positions are whole pixels; `Dp`/`Sp` values become pixels with the frame's metric,
// rounded half away from zero.
#pragma once

#include <any>
#include <chrono>
#include <cstdint>
#include <map>
#include <span>
#include <string>

#include "toolkit/f32/f32.h"
#include "toolkit/image/image.h"
#include "toolkit/io/input/router.h"
#include "toolkit/io/system/locale.h"
#include "toolkit/op/op.h"
#include "toolkit/unit/unit.h"

namespace vetra::layout {

using Time = std::chrono::steady_clock::time_point;

struct Constraints {
  image::Point Min, Max;
  // Clamps each axis: raised to Min, then lowered to Max (Max wins when Min exceeds it).
  image::Point Constrain(image::Point size) const;
  friend bool operator==(const Constraints&, const Constraints&) = default;
};

// Constraints with Min = Max = size.
inline Constraints Exact(image::Point size) { return {size, size}; }

struct Dimensions {
  image::Point Size;
  // Distance from the bottom edge up to the baseline; 0 puts it on the bottom edge.
  int Baseline = 0;
  friend bool operator==(const Dimensions&, const Dimensions&) = default;
};

// What every widget receives, by value. The Source's event, focus and command calls and the
// op list are reached directly on the Context.
struct Context {
  layout::Constraints Constraints;
  unit::Metric Metric;
  Time Now{};
  io::system::Locale Locale;
  std::map<std::string, std::any> Values;
  io::input::Source Source;
  op::Ops* Ops = nullptr;

  int Dp(unit::Dp v) const { return Metric.Dp(v); }
  int Sp(unit::Sp v) const { return Metric.Sp(v); }

  template <typename... F>
  std::optional<io::input::Event> Event(const F&... filters) const {
    return Source.Event(filters...);
  }
  bool Focused(io::event::Tag tag) const { return Source.Focused(tag); }
  bool Enabled() const { return Source.Enabled(); }
  void Execute(const io::input::Command& c) const { Source.Execute(c); }
  // A copy whose Source delivers nothing and drops commands.
  Context Disabled() const {
    Context c = *this;
    c.Source = Source.Disabled();
    return c;
  }
  // A copy whose Source has no keyboard (see input::Source::WithoutKeys).
  Context WithoutKeys() const {
    Context c = *this;
    c.Source = Source.WithoutKeys();
    return c;
  }
  // A copy inside the frame's focus scope (see input::Source::FocusScope): what an open dialog
  // or menu is laid out with, so that the keyboard focus stays among its own widgets.
  Context FocusScope() const {
    Context c = *this;
    c.Source = Source.FocusScope();
    return c;
  }
  void Reset() const { Ops->Reset(); }
};

}  // namespace vetra::layout

#include "toolkit/layout/widget.h"

namespace vetra::layout {

inline Dimensions Widget::operator()(Context gtx) const { return vt_->call(buf_, std::move(gtx)); }

enum Axis : uint8_t { Horizontal = 0, Vertical = 1 };

// Turns a (main, cross) pair into (x, y) and back: swaps for Vertical.
inline image::Point Convert(Axis a, image::Point p) { return a == Vertical ? image::Point{p.Y, p.X} : p; }

// Cross-axis placement.
enum Alignment : uint8_t { Start = 0, End = 1, Middle = 2, Baseline = 3 };

// Distribution of free main-axis space in a Flex.
enum Spacing : uint8_t {
  SpaceEnd = 0,
  SpaceStart = 1,
  SpaceSides = 2,
  SpaceAround = 3,
  SpaceBetween = 4,
  SpaceEvenly = 5,
};

// Compass placement of a widget inside larger bounds.
struct Direction {
  uint8_t V = 0;
  // The offset of a widget of size w inside bounds of size sz.
  image::Point Position(image::Point w, image::Point sz) const;
  // Lays out widget with its minimum relaxed along the free axes and places it by direction.
  Dimensions Layout(const Context& gtx, const Widget& w) const;
  friend bool operator==(Direction, Direction) = default;
};
inline constexpr Direction NW{0}, N{1}, NE{2}, E{3}, SE{4}, S{5}, SW{6}, W{7}, Center{8};

struct FlexChild {
  bool flex = false;
  float weight = 0;
  layout::Widget widget;
};
inline FlexChild Rigid(Widget w) { return {false, 0, std::move(w)}; }
inline FlexChild Flexed(float weight, Widget w) { return {true, weight, std::move(w)}; }

// Children in a row or column: rigid children take what they need first, flexed ones share the
// rest by weight.
struct Flex {
  layout::Axis Axis = Horizontal;
  layout::Spacing Spacing = SpaceEnd;
  layout::Alignment Alignment = Start;
  // Pixels between neighbouring children. Only a positive gap adds to the measured size; a
  // negative one is accepted and overlaps the children without shrinking the Flex.
  int Gap = 0;
  float WeightSum = 0;  // 0: the sum of the flexed children's weights

  Dimensions Layout(const Context& gtx, std::span<const FlexChild> children) const;
  template <typename... C>
  Dimensions Layout(const Context& gtx, C&&... children) const {
    const FlexChild cs[] = {std::forward<C>(children)...};
    return Layout(gtx, std::span<const FlexChild>(cs));
  }
};

struct Inset {
  unit::Dp Top, Bottom, Left, Right;
  Dimensions Layout(const Context& gtx, const Widget& w) const;
};
inline Inset UniformInset(unit::Dp v) { return {v, v, v, v}; }

// Empty space of a fixed size; itself a widget.
struct Spacer {
  unit::Dp Width, Height;
  Dimensions Layout(const Context& gtx) const;
  Dimensions operator()(const Context& gtx) const { return Layout(gtx); }
};

struct StackChild {
  bool expanded = false;
  layout::Widget widget;
};
inline StackChild Stacked(Widget w) { return {false, std::move(w)}; }
inline StackChild Expanded(Widget w) { return {true, std::move(w)}; }

// Children on top of each other; expanded children are at least as large as what came before.
struct Stack {
  Direction Alignment = NW;
  Dimensions Layout(const Context& gtx, std::span<const StackChild> children) const;
  template <typename... C>
  Dimensions Layout(const Context& gtx, C&&... children) const {
    const StackChild cs[] = {std::forward<C>(children)...};
    return Layout(gtx, std::span<const StackChild>(cs));
  }
};

// A background sized to the widget it lies behind.
struct Background {
  Dimensions Layout(const Context& gtx, const Widget& background, const Widget& w) const;
};

}  // namespace vetra::layout
