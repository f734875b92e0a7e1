// Pointer event kinds, priorities, sources and buttons.
//
//   pointer::Kind k = pointer::Press | pointer::Release;   // k.String() == "Press|Release"
//   pointer::Buttons b = pointer::ButtonPrimary;          // b.String() == "ButtonPrimary"
#pragma once

#include <cstdint>
#include <string>

#include "toolkit/io/event/bits.h"

namespace vetra::io::pointer {

// A set of pointer event kinds.
struct Kind : event::BitSet<Kind, uint64_t> {
  using BitSet::BitSet;
  // Exactly Cancel gives "Cancel"; otherwise the set bits' names from the lowest up, joined
  // with "|"; a bit above Scroll stops the program with "unknown Type".
  std::string String() const;
};
inline constexpr Kind Cancel{1}, Press{2}, Release{4}, Move{8}, Drag{16}, Enter{32}, Leave{64}, Scroll{128};

// Whether a handler shares the pointer or holds it alone.
struct Priority : event::Value<Priority, uint8_t> {
  using Value::Value;
  // "Shared", "Grabbed"; else "unknown priority".
  std::string String() const;
};
inline constexpr Priority Shared{0}, Grabbed{1};

// The device behind a pointer.
struct Source : event::Value<Source, uint8_t> {
  using Value::Value;
  // "Mouse", "Touch"; else "unknown source".
  std::string String() const;
};
inline constexpr Source Mouse{0}, Touch{1};

// A set of pointer buttons.
struct Buttons : event::BitSet<Buttons, uint8_t> {
  using BitSet::BitSet;
  // The set buttons' names in bit order, joined with "|".
  std::string String() const;
};
inline constexpr Buttons ButtonPrimary{1}, ButtonSecondary{2}, ButtonTertiary{4}, ButtonQuaternary{8},
    ButtonQuinary{16};

}  // namespace vetra::io::pointer
