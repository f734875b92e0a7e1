// Key modifiers, key states and input hints, and the op that gives a handler's text kind to the
// input method.
//
//   key::Modifiers m = key::ModCtrl | key::ModShift;    // m.String() == "Ctrl-Shift"
//   key::InputHintOp{&editor, key::HintEmail}.Add(ops);
#pragma once

#include <cstdint>
#include <string>

#include "toolkit/io/event/bits.h"
#include "toolkit/io/event/tag.h"
#include "toolkit/op/op.h"

namespace vetra::io::key {

// A set of held modifier keys.
struct Modifiers : event::BitSet<Modifiers, uint32_t> {
  using BitSet::BitSet;
  // The names of the set bits, in bit order, joined with "-"; other bits are ignored.
  std::string String() const;
};
inline constexpr Modifiers ModCtrl{1}, ModCommand{2}, ModShift{4}, ModAlt{8}, ModSuper{16};

// Whether a key went down or up.
struct State : event::Value<State, uint8_t> {
  using Value::Value;
  // "Press", "Release"; another value stops the program with "invalid State".
  std::string String() const;
};
inline constexpr State Press{0}, Release{1};

// The kind of text a handler takes.
struct InputHint : event::Value<InputHint, uint8_t> {
  using Value::Value;
};
inline constexpr InputHint HintAny{0}, HintText{1}, HintNumeric{2}, HintEmail{3}, HintURL{4}, HintTelephone{5},
    HintPassword{6};

struct InputHintOp {
  event::Tag Tag;
  InputHint Hint;
  // Writes OpKeyInputHint with the hint and the tag (accepted inside an open path).
  void Add(op::Ops& o) const;
};

}  // namespace vetra::io::key
