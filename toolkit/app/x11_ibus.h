// How the X11 back end applies what the IBus input method composes, on the event-loop thread,
// and where it tells IBus the caret is.
//
// A pre-edit text replaces the previous pre-edit (or the selection when there is none) and stays
// marked as the composing range; a commit, a hidden pre-edit or a hide replaces it for good and
// ends the composition with the caret after the text.
//
//   // on the loop thread, for an update the signal thread queued:
//   applyIBusUpdate(cb, "你", {-1, -1}, true, true);   // a visible pre-edit
//   auto r = ibusCaretRect(cb.EditorState(), rx, ry);  // for IBus::SetCursorLocation
#pragma once

#include <string_view>

#include "toolkit/app/driver.h"
#include "toolkit/app/editor_state.h"
#include "toolkit/io/key/event.h"

namespace vetra::app::detail {

// Applies one EventHandler call of the IBus client to the focused editor through cb. Both flags
// true is a visible pre-edit; sel is the selection inside the pre-edit text ({-1, -1}: none);
// clearOnBlur: the editor drops the pre-edit should it lose the focus before a commit.
void applyIBusUpdate(callbacks& cb, std::string_view text, io::key::Range sel, bool first, bool second,
                     bool clearOnBlur = true);

// The caret of the editor as a screen rectangle of at least one pixel each way; (rx, ry) is the
// window's origin on the screen.
struct ibusRect {
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  friend bool operator==(const ibusRect&, const ibusRect&) = default;
};
ibusRect ibusCaretRect(const editorState& s, int rx, int ry);

}  // namespace vetra::app::detail
