// Window actions and text direction. `ActionInputOp` marks the current clip area as one that
// performs a window action, such as the drag area of a title bar that moves the window.
//
//   system::ActionInputOp{system::ActionMove}.Add(ops);   // bytes 228, 128
//   (system::ActionMinimize | system::ActionClose).String();   // "ActionMinimize|ActionClose"
#pragma once

#include <cstdint>
#include <string>

#include "toolkit/io/event/bits.h"
#include "toolkit/op/op.h"

namespace vetra::io::system {

// A set of window actions.
struct Action : event::BitSet<Action, uint32_t> {
  using BitSet::BitSet;
  // The set bits' names from the lowest up, "|" before each when text is present; the bits 8,
  // 16, 32 and those above 128 give no text.
  std::string String() const;
};
inline constexpr Action ActionMinimize{1}, ActionMaximize{2}, ActionUnmaximize{4}, ActionFullscreen{8},
    ActionRaise{16}, ActionCenter{32}, ActionClose{64}, ActionMove{128};

struct ActionInputOp {
  Action action;
  // Writes OpActionInput with the low byte of the action.
  void Add(op::Ops& o) const;
};

// Bit 1 set means the text progresses backwards (right to left).
struct TextDirection : event::Value<TextDirection, uint8_t> {
  using Value::Value;
  // "RTL" for RTL, "LTR" for every other value.
  std::string String() const;
};
inline constexpr TextDirection LTR{0}, RTL{2};

}  // namespace vetra::io::system
