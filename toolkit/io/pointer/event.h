// Pointer events and filters and the grab command.
//
// A widget registers its tag in a clip area (event::Op) and asks for the kinds it handles:
//
//   while (auto ev = gtx.Source.Event(pointer::Filter{.Target = &state,
//                                                     .Kinds = pointer::Press | pointer::Release})) {
//     if (auto* p = std::get_if<pointer::Event>(&*ev); p && p->Kind == pointer::Press) {
//       gtx.Source.Execute(pointer::GrabCmd{&state, p->PointerID});   // take the pointer alone
//     }
//   }
#pragma once

#include <chrono>
#include <cstdint>

#include "toolkit/f32/f32.h"
#include "toolkit/io/event/tag.h"
#include "toolkit/io/key/modifiers.h"
#include "toolkit/io/pointer/kinds.h"

namespace vetra::io::pointer {

// Identifies one pointer (the mouse is 0, touch points carry the platform's id).
using ID = uint16_t;

struct Event {
  pointer::Kind Kind{};
  pointer::Source Source = Mouse;
  ID PointerID = 0;
  pointer::Priority Priority = Shared;
  // The platform's event time.
  std::chrono::nanoseconds Time{};
  pointer::Buttons Buttons{};
  // In the receiving handler's coordinates (window pixels from the window layer).
  f32::Point Position{};
  // Scroll distance in pixels.
  f32::Point Scroll{};
  key::Modifiers Modifiers{};
  friend bool operator==(const Event&, const Event&) = default;
};

// The scroll distance a handler can take on one axis.
struct ScrollRange {
  int Min = 0;
  int Max = 0;
  friend bool operator==(const ScrollRange&, const ScrollRange&) = default;
};

// Asks for the pointer events of Kinds, and scrolls within ScrollX and ScrollY.
struct Filter {
  event::Tag Target{};
  pointer::Kind Kinds{};
  ScrollRange ScrollX{};
  ScrollRange ScrollY{};
};

// Takes pointer ID for Tag alone; the other handlers of the pointer get a Cancel.
struct GrabCmd {
  event::Tag Tag{};
  pointer::ID ID = 0;
};

}  // namespace vetra::io::pointer
