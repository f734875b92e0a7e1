// Text input on Wayland: the client half of text-input-unstable-v3 for the focused editor.
//
// The compositor's input method sees a window of the editor's text around the selection (the
// surrounding text: at most 4000 bytes, grown by whole code points alternately before and after
// the selection, never holding the pre-edit), the editor's content type and the caret's
// rectangle. It answers with double-buffered events (pre-edit, commit, deletion around the
// selection) that take effect at its done event, which `textInputState::apply` carries into the
// Window's `editorState` through the Window's input-method operations.
//
// Positions in the editor are code points; offsets on the wire are bytes. Every conversion
// checks code-point boundaries and bounds and refuses what does not fit, rather than guessing.
//
//   surroundingText t = textInputSurrounding(w.EditorState());
//   if (t.status == surroundingReady) send(t.text, t.cursor, t.anchor);
//
//   textInputState st;                      // per seat; events fill st.pending
//   st.pending.commit = "你"; st.pending.commitSet = true;
//   if (st.apply(editor)) { /* the editor changed: tell the compositor */ }
//
// The compositor's enter, leave and done take their turn among the keys and clicks of the
// window that has the keyboard: a commit that follows a key moving the caret waits, like the
// text the key types would, for the frame that shows the editor that key, and then goes where
// the key left the caret. Held back, an event is handled as if it had come that much later.
//
// The seat's half (wayland_textinput.cpp too, declared with wlSeat and window) sends the
// request sequences: an activation is disable, enable, set_content_type, set_surrounding_text
// (when the window can be cut), set_cursor_rectangle, commit; a refresh after the input
// method's own edit is set_surrounding_text, set_text_change_cause, set_cursor_rectangle,
// commit. Each commit counts in textInputState::serial; a done carrying another serial is
// still applied, but nothing is sent until a done answers the latest commit.
//
// Everything here runs on the window's event-loop thread; nothing takes a lock.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "toolkit/app/editor_state.h"
#include "toolkit/image/image.h"
#include "toolkit/io/key/event.h"
#include "toolkit/io/key/modifiers.h"

namespace vetra::app::detail {

class callbacks;

// The Window's input-method operations as the text input uses them (see `callbacks`). An
// interface, so that the rules below can run on a recording editor as well as on a Window.
class imeCallbacks {
 public:
  virtual ~imeCallbacks() = default;
  virtual editorState EditorState() const = 0;
  virtual void EditorReplace(io::key::Range r, std::string_view text) = 0;
  virtual void SetEditorSelection(io::key::Range r) = 0;
  virtual void SetComposingRegion(io::key::Range r) = 0;
  virtual void SetEditorSnippet(io::key::Range r) = 0;
};

// The operations of a running Window.
class windowIME final : public imeCallbacks {
 public:
  explicit windowIME(callbacks& cb) : cb_(cb) {}
  editorState EditorState() const override;
  void EditorReplace(io::key::Range r, std::string_view text) override;
  void SetEditorSelection(io::key::Range r) override;
  void SetComposingRegion(io::key::Range r) override;
  void SetEditorSnippet(io::key::Range r) override;
  // Runs f once the input before it has reached the editor (callbacks::EditInOrder).
  void EditInOrder(std::function<void()> f);

 private:
  callbacks& cb_;
};

// The largest surrounding text sent, in bytes.
inline constexpr int maxSurroundingBytes = 4000;
// The code points asked for on each side of the selection when the snippet falls short.
inline constexpr int snippetMargin = 2000;

enum surroundingStatus : int {
  surroundingReady = 0,
  // The snippet does not cover the selection or the pre-edit.
  surroundingNarrow = 1,
  // The selection is too long, or the snippet cannot hold its positions.
  surroundingUnsendable = 2,
};

// A surrounding-text window: its text, the editor index of its first code point, and the
// selection's two ends as byte offsets into text (cursor from Range.Start, anchor from End).
struct surroundingText {
  std::string text;
  int start = 0;
  int cursor = 0;
  int anchor = 0;
  surroundingStatus status = surroundingReady;
};

// The surrounding-text window of an editor state, the pre-edit taken out.
surroundingText textInputSurrounding(const editorState& s);
// Asks the editor for a snippet 2000 code points wider than the selection and the pre-edit on
// each side.
void requestSurroundingText(imeCallbacks& w);
// The window of the Window's state; asks for a wider snippet when it falls short.
surroundingText prepareSurroundingText(imeCallbacks& w);

// The content hint and purpose of set_content_type for an input hint.
struct contentType {
  uint32_t hint = 0;
  uint32_t purpose = 0;
  friend bool operator==(const contentType&, const contentType&) = default;
};
contentType textInputContentType(io::key::InputHint h);

// The caret's rectangle in surface coordinates: the caret segment mapped to window pixels,
// divided by the buffer scale (1 below 2), its start floored and its end ceiled.
image::Rectangle textInputCursorRectangle(const editorState& s, int scale);

// The events received since the last done (double-buffered by the protocol).
struct textInputUpdate {
  std::string preedit;
  // Byte offsets into preedit of the cursor's begin and end; -1 when the cursor is hidden.
  io::key::Range preeditSelection{-1, -1};
  bool preeditSet = false;
  std::string commit;
  bool commitSet = false;
  uint32_t deleteBefore = 0;
  uint32_t deleteAfter = 0;
};

// The surrounding text last sent.
struct textInputSnapshot {
  std::string text;
  // Editor index of text's first code point.
  int start = 0;
  // Byte offsets into text of the selection's Start and End.
  int cursor = 0;
  int anchor = 0;

  // The editor range of a deletion of before bytes ahead of the selection and after bytes past
  // it; none when it reaches outside text or ends inside a code point.
  std::optional<io::key::Range> convertRange(uint32_t before, uint32_t after) const;
};

// A seat's text-input bookkeeping.
struct textInputState {
  textInputUpdate pending;
  textInputSnapshot sent;
  // sent holds a snapshot sent since the last reset.
  bool sentValid = false;
  // Commit requests made on the text-input object, wrapping; never reset.
  uint32_t serial = 0;
  // The editor changed and the change is not sent yet; external: not by the input method.
  bool dirty = false;
  bool external = false;
  // The last done carried a serial other than serial.
  bool stale = false;

  // Clears everything but serial.
  void reset();
  // Drops the pending events and, when an editor is given, the pre-edit composed into it.
  void clearPreedit(imeCallbacks* w);
  // Carries the events of a done into the editor in the protocol's order (old pre-edit out,
  // deletion, commit, new pre-edit); whether the editor's state changed. Without an update,
  // the pending events (which it clears).
  bool apply(imeCallbacks& w, const textInputUpdate& u);
  bool apply(imeCallbacks& w) { return apply(w, std::exchange(pending, {})); }
  // A done event with its serial: applies, then records dirty and stale. Whether the editor's
  // state is now to be sent (dirty and not stale). The serial is compared with the commits
  // made when it is handled, which may be later than it came (it waits for the keys before
  // it): a done that answers an older state then only changes the editor, like one that came
  // late.
  bool done(imeCallbacks& w, uint32_t doneSerial, const textInputUpdate& u);
  bool done(imeCallbacks& w, uint32_t doneSerial) { return done(w, doneSerial, std::exchange(pending, {})); }
};

}  // namespace vetra::app::detail
