// Key events and filters, the focus and input-method events, and the commands with which a
// widget asks for focus, the soft keyboard and input-method state.
//
// A widget asks its Source for key events with a Filter and for its focus and input-method
// events with a FocusFilter naming its tag:
//
//   while (auto ev = gtx.Source.Event(key::FocusFilter{&state},
//                                     key::Filter{.Focus = &state, .Required = key::ModCtrl,
//                                                 .Optional = key::ModShift, .Name = "Z"})) {
//     if (auto* k = std::get_if<key::Event>(&*ev); k && k->State == key::Press) undo();
//   }
//   gtx.Source.Execute(key::FocusCmd{&state});
#pragma once

#include <string>
#include <string_view>

#include "toolkit/f32/f32.h"
#include "toolkit/image/image.h"
#include "toolkit/io/event/tag.h"
#include "toolkit/io/key/modifiers.h"

namespace vetra::io::key {

// Key names as the window's keymap conversion produces them. Letters are upper case, other
// printable keys are the character itself.
inline constexpr std::string_view NameLeftArrow = "←";
inline constexpr std::string_view NameRightArrow = "→";
inline constexpr std::string_view NameUpArrow = "↑";
inline constexpr std::string_view NameDownArrow = "↓";
inline constexpr std::string_view NameReturn = "⏎";
inline constexpr std::string_view NameEnter = "⌤";
inline constexpr std::string_view NameEscape = "⎋";
inline constexpr std::string_view NameHome = "⇱";
inline constexpr std::string_view NameEnd = "⇲";
inline constexpr std::string_view NameDeleteBackward = "⌫";
inline constexpr std::string_view NameDeleteForward = "⌦";
inline constexpr std::string_view NamePageUp = "⇞";
inline constexpr std::string_view NamePageDown = "⇟";
inline constexpr std::string_view NameTab = "Tab";
inline constexpr std::string_view NameSpace = "Space";
inline constexpr std::string_view NameInsert = "Insert";
inline constexpr std::string_view NameCtrl = "Ctrl";
inline constexpr std::string_view NameShift = "Shift";
inline constexpr std::string_view NameAlt = "Alt";
inline constexpr std::string_view NameSuper = "Super";

// A key press or release.
struct Event {
  std::string Name;
  key::Modifiers Modifiers{};
  key::State State = Press;
  friend bool operator==(const Event&, const Event&) = default;
};

// Asks for key events. Focus, when set, limits the filter to the times that tag has the key
// focus; Name, when set, to one key. Required modifiers must all be held, and no modifier
// outside Required and Optional may be.
struct Filter {
  event::Tag Focus{};
  key::Modifiers Required{};
  key::Modifiers Optional{};
  std::string Name{};
};

// Makes Target focusable and asks for its focus, edit, snippet, selection and composition events.
struct FocusFilter {
  event::Tag Target{};
};

// A range of text in runes; Start may exceed End.
struct Range {
  int Start = 0;
  int End = 0;
  friend bool operator==(const Range&, const Range&) = default;
};

// Where the caret is drawn, for the input method's candidate window.
struct Caret {
  f32::Point Pos{};
  float Ascent = 0;
  float Descent = 0;
  friend bool operator==(const Caret&, const Caret&) = default;
};

// A piece of the focused editor's text around the caret, shared with the input method.
struct Snippet {
  key::Range Range{};
  std::string Text;
  friend bool operator==(const Snippet&, const Snippet&) = default;
};

// The key focus moved to (Focus true) or away from the handler.
struct FocusEvent {
  bool Focus = false;
  friend bool operator==(const FocusEvent&, const FocusEvent&) = default;
};

// The input method replaces Range with Text.
struct EditEvent {
  key::Range Range{};
  std::string Text;
  friend bool operator==(const EditEvent&, const EditEvent&) = default;
};

// The input method wants the snippet from Start to End.
struct SnippetEvent {
  int Start = 0;
  int End = 0;
  friend bool operator==(const SnippetEvent&, const SnippetEvent&) = default;
};

// The input method moves the selection.
struct SelectionEvent {
  int Start = 0;
  int End = 0;
  friend bool operator==(const SelectionEvent&, const SelectionEvent&) = default;
};

// The input method's composition (pre-edit) range; Start <= End.
struct CompositionEvent {
  int Start = 0;
  int End = 0;
  // The input method's wish for the composed text should the editor lose the focus before it
  // is committed: dropped when set, else kept as typed.
  bool ClearOnBlur = false;
  friend bool operator==(const CompositionEvent&, const CompositionEvent&) = default;
};

// Moves the key focus to Tag; the empty tag clears the focus.
struct FocusCmd {
  event::Tag Tag{};
};

// The focused editor's selection, caret and composition bounds (ignored from other handlers).
struct SelectionCmd {
  event::Tag Tag{};
  key::Range Range{};
  key::Caret Caret{};
  image::Rectangle CompositionBounds{};
};

// The focused editor's snippet (ignored from other handlers).
struct SnippetCmd {
  event::Tag Tag{};
  key::Snippet Snippet{};
};

// Shows or hides the soft keyboard.
struct SoftKeyboardCmd {
  bool Show = false;
};

}  // namespace vetra::io::key
