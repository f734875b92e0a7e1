// The router's answers to the window about text input: whether to show the soft keyboard,
// the focused editor's state for the input method, and the focus move directions.
//
//   if (r.TextInputState() == input::TextInputOpen) showKeyboard();
//   input::EditorState es = r.EditorState();   // send to the input method when it changed
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "toolkit/f32/f32.h"
#include "toolkit/image/image.h"
#include "toolkit/io/key/event.h"

namespace vetra::io::input {

// What the window should do with the soft keyboard.
enum TextInputState : uint8_t { TextInputKeep = 0, TextInputClose = 1, TextInputOpen = 2 };
// "Keep", "Close" or "Open"; any other value stops the program.
std::string_view String(TextInputState s);

// The focused editor's selection and snippet, as the input method sees them.
struct EditorState {
  struct SelectionState {
    // Maps the editor's coordinates to window coordinates.
    f32::Affine2D Transform{};
    key::Range Range{};
    key::Caret Caret{};
    image::Rectangle CompositionBounds{};
    friend bool operator==(const SelectionState&, const SelectionState&) = default;
  };
  SelectionState Selection{};
  key::Snippet Snippet{};
  friend bool operator==(const EditorState&, const EditorState&) = default;
};

enum FocusDirection : uint8_t {
  FocusRight = 0,
  FocusLeft = 1,
  FocusUp = 2,
  FocusDown = 3,
  FocusForward = 4,
  FocusBackward = 5,
};

// Gestures an area answers to (a bit set), for accessibility readers.
enum SemanticGestures : int { ClickGesture = 1 };
// "Click" or "".
std::string String(SemanticGestures g);

}  // namespace vetra::io::input
