// Internal to the router: the key focus, the focus order and focus layout of the frame on
// screen, focus moves, key filter matching, and the clipboard queue.
//
// The focus order is the order in which focusable handlers were registered (Tab walks it);
// the focus layout arranges the same handlers in rows like text, top to bottom and left to
// right, for the arrow-key moves.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "toolkit/image/image.h"
#include "toolkit/io/input/handler.h"
#include "toolkit/io/input/text_input.h"

namespace vetra::io::input::detail {

struct keyState {
  event::Tag focus{};
  TextInputState state = TextInputKeep;
  EditorState content{};
};

// Whether filter f takes key event e while focus has the key focus. A system event (Tab or
// Shift+Tab from the window) is taken only by filters that name its key.
bool keyFilterMatch(event::Tag focus, const key::Filter& f, const key::Event& e, bool system);
bool keyFilterMatches(const std::vector<key::Filter>& filters, event::Tag focus, const key::Event& e, bool system);

struct dirFocusEntry {
  event::Tag tag{};
  int row = 0;
  int64_t area = -1;
  image::Rectangle bounds{};
  // Position before a sort, to keep sorts stable without a temporary buffer.
  int seq = 0;
  // Focus moves may reach it (it is inside the frame's focus scope, or there is none).
  bool reachable = true;
};

class keyQueue {
 public:
  void Reset();
  // Registers a focusable handler; an unreachable one keeps a focus it has, but Tab and the
  // arrow keys pass it by (it lies outside the frame's focus scope).
  void inputOp(event::Tag tag, keyHandler& k, const f32::Affine2D& t, int64_t area, image::Rectangle bounds,
               bool reachable = true);
  // Drops a focus that is no longer valid and lays out the focus rows.
  void Frame(handlerMap& handlers, keyState& state);
  void MoveFocus(const handlerMap& handlers, keyState& state, FocusDirection dir, std::vector<taggedEvent>& out);
  void Focus(keyState& state, event::Tag tag, std::vector<taggedEvent>& out);
  // The hit area and window bounds of a handler's focus layout entry; -1 and empty when it
  // has none.
  int64_t AreaFor(const keyHandler& k) const;
  image::Rectangle BoundsFor(const keyHandler& k) const;
  struct hintResult {
    key::InputHint hint;
    bool changed;
  };
  hintResult InputHint(const handlerMap& handlers, const keyState& state);

  const std::vector<event::Tag>& order() const { return order_; }
  const std::vector<dirFocusEntry>& dirOrder() const { return dirOrder_; }

 private:
  void layoutRows(handlerMap& handlers);
  const dirFocusEntry* entryFor(const keyHandler& k) const;

  std::vector<event::Tag> order_;
  // Per entry of order_: whether focus moves reach it.
  std::vector<bool> reachable_;
  std::vector<dirFocusEntry> dirOrder_;
  key::InputHint hint_ = key::HintAny;
};

// Clipboard reads and writes between widgets and the window.
struct clipboardState {
  std::vector<event::Tag> receivers;
};

class clipboardQueue {
 public:
  void ProcessWriteClipboard(const clipboard::WriteCmd& c);
  // Adds tag to the receivers of the next clipboard data.
  void ProcessReadClipboard(clipboardState& state, event::Tag tag);
  // Hands a copy of the data to every receiver and empties the receivers.
  void Push(clipboardState& state, const transfer::DataEvent& e, std::vector<taggedEvent>& out);
  // Whether the window should read the platform clipboard; clears the request.
  bool ClipboardRequested(const clipboardState& state);
  struct write {
    std::string mime;
    std::string text;
  };
  // The pending write, once.
  std::optional<write> WriteClipboard();
  bool ClipboardSensitive() const { return sensitive_; }

 private:
  bool requested_ = false;
  std::string mime_;
  std::optional<std::string> text_;
  bool sensitive_ = false;
};

}  // namespace vetra::io::input::detail
