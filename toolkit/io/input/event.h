// The closed sets of values that pass between widgets, the router and the window: every
// event, every filter a widget hands its Source, and every command it sends back. Each is a
// variant over the value types of the io packages; a widget tests for the kinds it wants:
//
//   if (auto* p = std::get_if<pointer::Event>(&ev)) { ... }
//   else if (auto* f = std::get_if<key::FocusEvent>(&ev)) { ... }
#pragma once

#include <variant>

#include "toolkit/io/clipboard/clipboard.h"
#include "toolkit/io/key/event.h"
#include "toolkit/io/pointer/event.h"
#include "toolkit/io/transfer/transfer.h"
#include "toolkit/op/op.h"

namespace vetra::io::input {

// A key press that the window routes past catch-all key filters: a Tab or Shift+Tab press,
// which moves the focus unless a filter names the key. The router unwraps it on intake.
struct SystemEvent {
  key::Event Event{};
};

using Event = std::variant<pointer::Event, key::Event, key::EditEvent, key::FocusEvent, key::SnippetEvent,
                           key::SelectionEvent, key::CompositionEvent, transfer::DataEvent,
                           transfer::RequestEvent, transfer::InitiateEvent, transfer::CancelEvent, SystemEvent>;

using Filter = std::variant<key::Filter, key::FocusFilter, pointer::Filter, transfer::SourceFilter,
                            transfer::TargetFilter>;

using Command = std::variant<key::FocusCmd, key::SelectionCmd, key::SnippetCmd, key::SoftKeyboardCmd,
                             pointer::GrabCmd, op::InvalidateCmd, clipboard::ReadCmd, clipboard::WriteCmd,
                             transfer::OfferCmd>;

}  // namespace vetra::io::input
