// The input method's view of the focused editor: its selection, caret and snippet as the editor
// last published them, and the range of pre-edit text the input method composed into it.
// Positions count code points into the editor's whole text; texts are UTF-8.
//
// The window keeps one (refreshed from the router every frame) and applies the input method's
// edits to it with `Replace`, so that the next request of the input method already sees the
// effect of its last edit. The X11 and Wayland input-method glue compare snippets with
// `areSnippetsConsistent` to tell their own edits from edits made by anybody else.
//
//   detail::editorState s;
//   s.EditorState.Selection.Range = {3, 8};
//   s.Replace(5, 2, "ab");                      // the selection becomes {3, 7}
#pragma once

#include <string_view>

#include "toolkit/io/input/text_input.h"
#include "toolkit/io/key/event.h"

namespace vetra::app::detail {

struct editorState {
  io::input::EditorState EditorState;
  // The composing range; {-1, -1} when there is none.
  io::key::Range compose{-1, -1};
  // The handler with the key focus (the field the state is of); empty when none has it. A
  // change of it is a change of field for the input method.
  io::event::Tag focus{};

  // Replaces the code points between start and end (either order) with text: moves the
  // selection and the composing range past the edit and rewrites the snippet around it.
  void Replace(int start, int end, std::string_view text);

  friend bool operator==(const editorState&, const editorState&) = default;
};

// Whether the two snippets hold the same text where their ranges overlap. Snippets that do not
// overlap are consistent only when their whole texts are equal.
bool areSnippetsConsistent(const io::key::Snippet& a, const io::key::Snippet& b);

}  // namespace vetra::app::detail
