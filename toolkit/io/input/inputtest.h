// Test helpers: a scripted window that drives a Router the way the window layer does, frame by
// frame. It turns scripted input into router events (Tab and Shift+Tab wrapped as system
// events and falling back to focus moves, a Cancel before a lost window focus, clipboard data
// after a request, input-method text as the edit, snippet and selection events of one
// insertion) and after every frame reads the router's answers as the platform would.
//
//   inputtest::FakeWindow w;
//   w.Frame([&](op::Ops& ops, input::Source src) {
//     while (auto ev = src.Event(pointer::Filter{&btn, pointer::Press})) got.push_back(*ev);
//     clip::Stack c = clip::Rect(image::Rect(0, 0, 10, 10)).Push(ops);
//     event::Op(ops, &btn);
//     c.Pop();
//   });
//   w.Press({5, 5});
//   w.Frame(...);           // the layout now sees the press
#pragma once

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/utf8.h"
#include "toolkit/io/input/router.h"
#include "toolkit/op/op.h"

namespace vetra::io::input::inputtest {

class FakeWindow {
 public:
  explicit FakeWindow(image::Rectangle viewport = {{0, 0}, {800, 600}}) : viewport_(viewport) {}

  input::Router& Router() { return router_; }
  input::Source Source() { return input::Source(&router_); }

  // One frame: the op list is reset, layout writes it with the frame's source, the router takes
  // it, and the window reads what the platform needs.
  template <typename Layout>
  void Frame(Layout&& layout) {
    WantsFrame = false;
    WakeAt.reset();
    ops_.Reset();
    layout(ops_, input::Source(&router_));
    router_.Frame(ops_);
    Keyboard = router_.TextInputState();
    if (Keyboard == TextInputOpen) KeyboardShown = true;
    if (Keyboard == TextInputClose) KeyboardShown = false;
    if (auto [hint, changed] = router_.TextInputHint(); changed) Hint = hint;
    if (auto w = router_.WriteClipboard()) {
      Clipboard = w->Data;
      ClipboardType = w->Type;
      ClipboardSensitive = router_.ClipboardSensitive();
    }
    if (router_.ClipboardRequested()) {
      ClipboardReads++;
      std::string text = Clipboard;
      router_.Queue(transfer::DataEvent{"application/text", [text] { return transfer::StringReader(text); }});
    }
    Editor = router_.EditorState();
    noteWakeup();
    Cursor = router_.Cursor();
  }

  void Pointer(pointer::Event e) {
    router_.Queue(e);
    Cursor = router_.Cursor();
  }
  void Press(f32::Point p, pointer::Source src = pointer::Mouse, pointer::ID id = 0) {
    Pointer({.Kind = pointer::Press, .Source = src, .PointerID = id, .Buttons = pointer::ButtonPrimary, .Position = p});
  }
  void Release(f32::Point p, pointer::Source src = pointer::Mouse, pointer::ID id = 0) {
    Pointer({.Kind = pointer::Release, .Source = src, .PointerID = id, .Position = p});
  }
  void Move(f32::Point p, pointer::Source src = pointer::Mouse, pointer::ID id = 0, bool held = false) {
    Pointer({.Kind = pointer::Move,
             .Source = src,
             .PointerID = id,
             .Buttons = held ? pointer::ButtonPrimary : pointer::Buttons{},
             .Position = p});
  }
  void Scroll(f32::Point p, f32::Point dist) { Pointer({.Kind = pointer::Scroll, .Position = p, .Scroll = dist}); }

  // A key from the keymap. An unclaimed Tab or Shift+Tab press moves the focus.
  void Key(std::string name, key::Modifiers mods = {}, key::State state = key::Press) {
    key::Event e{std::move(name), mods, state};
    bool tab = state == key::Press && e.Name == "Tab" && (mods == key::Modifiers{} || mods == key::ModShift);
    if (tab) {
      router_.Queue(SystemEvent{e});
    } else {
      router_.Queue(e);
    }
    bool pending = noteWakeup();
    if (tab && !pending) MoveFocus(mods == key::ModShift ? FocusBackward : FocusForward);
  }

  // Text the input method commits: it replaces the selection the editor last reported, then the
  // input method asks for its snippet again and puts the caret just after the text.
  void Commit(std::string_view text) {
    key::Range sel = Editor.Selection.Range;
    int after = std::min(sel.Start, sel.End) + static_cast<int>(base::utf8::RuneCount(text));
    router_.Queue(key::EditEvent{.Range = sel, .Text = std::string(text)},
                  key::SnippetEvent{Editor.Snippet.Range.Start, Editor.Snippet.Range.End},
                  key::SelectionEvent{after, after});
  }

  void MoveFocus(FocusDirection dir) {
    router_.MoveFocus(dir);
    if (noteWakeup()) router_.RevealFocus(viewport_);
  }

  void WindowFocus(bool focused) {
    if (!focused) router_.Queue(pointer::Event{.Kind = pointer::Cancel});
    router_.Queue(key::FocusEvent{focused});
  }

  // Whether the router asked for another frame since the last one was laid out.
  bool WantsFrame = false;
  std::optional<input::Router::Time> WakeAt;

  // What the platform was told.
  TextInputState Keyboard = TextInputKeep;
  bool KeyboardShown = false;
  key::InputHint Hint;
  std::string Clipboard;
  std::string ClipboardType;
  bool ClipboardSensitive = false;
  int ClipboardReads = 0;
  EditorState Editor;
  pointer::Cursor Cursor;

 private:
  // Reads the wakeup request; returns whether one was made.
  bool noteWakeup() {
    auto [t, want] = router_.WakeupTime();
    if (want) {
      WantsFrame = true;
      if (!WakeAt || t < *WakeAt) WakeAt = t;
    }
    return want;
  }

  input::Router router_;
  op::Ops ops_;
  image::Rectangle viewport_;
};

}  // namespace vetra::io::input::inputtest
