// The input router: the window feeds it platform events and, once per frame, the finished op
// list; widgets pull their events from it through a Source while the frame is laid out, and
// send commands back; the window reads its answers after each frame.
//
// Events are delivered by tag and filter against the handlers and areas the previous frame's
// op list declared. Incoming events that some widget may want get an entry of their own in a
// change list together with the input state right after them; delivering an event from a
// later entry makes that entry's state current. A command that would hand events to a widget
// that already drained such events is held until the next frame, and input that arrived in
// the meantime is replayed after it.
//
//   input::Router router;                     // one per window
//   router.Queue(pointer::Event{.Kind = pointer::Press, .Position = {10, 10}});
//   input::Source src(&router);               // in the frame's layout Context
//   while (auto ev = src.Event(pointer::Filter{&btn, pointer::Press | pointer::Release})) { ... }
//   event::Op(ops, &btn);                     // inside the button's clip
//   router.Frame(ops);
//   auto [when, wanted] = router.WakeupTime();
#pragma once

#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "toolkit/f32/f32.h"
#include "toolkit/image/image.h"
#include "toolkit/internal/ops/ops.h"
#include "toolkit/io/input/event.h"
#include "toolkit/io/input/handler.h"
#include "toolkit/io/input/key_queue.h"
#include "toolkit/io/input/pointer_queue.h"
#include "toolkit/io/input/text_input.h"
#include "toolkit/op/op.h"

namespace vetra::io::input {

class Router;

// What a widget reaches the router through. A zero Source, or a disabled one, delivers
// nothing and drops commands.
class Source {
 public:
  Source() = default;
  explicit Source(Router* r) : r_(r) {}

  bool Enabled() const { return r_ != nullptr && !disabled_; }
  // A copy that delivers nothing.
  Source Disabled() const {
    Source s = *this;
    s.disabled_ = true;
    return s;
  }
  // A copy without the keyboard: it delivers no key, focus or input-method event, reports no
  // focus and drops focus commands, so the widgets that read it can neither have nor take the
  // key focus (what lies under an open dialog); the rest goes on as usual.
  Source WithoutKeys() const {
    Source s = *this;
    s.keyless_ = true;
    return s;
  }
  // A copy inside the frame's focus scope, and a declaration that the frame being laid out has
  // one. While the frame on screen declares a scope, only the widgets that asked for the focus
  // through a scoped Source are in the focus order: Tab and Shift+Tab cycle among them, and a
  // focus outside is dropped at the next frame (what lies behind an open dialog or menu). When
  // the scope goes, the tag that had the focus in the last frame without it gets it back, unless
  // something else has taken it.
  Source FocusScope() const;
  // The next event that one of the filters asks for, or nothing once they are drained.
  std::optional<input::Event> Event(std::span<const Filter> filters) const;
  template <typename... F>
  std::optional<input::Event> Event(const F&... filters) const {
    if constexpr (sizeof...(F) == 0) {
      return Event(std::span<const Filter>());
    } else {
      const Filter fs[] = {Filter(filters)...};
      return Event(std::span<const Filter>(fs));
    }
  }
  // Whether tag has the key focus.
  bool Focused(event::Tag tag) const;
  void Execute(const Command& c) const;

 private:
  Router* r_ = nullptr;
  bool disabled_ = false;
  bool keyless_ = false;
  bool scoped_ = false;
};

class Router {
 public:
  using Time = std::chrono::steady_clock::time_point;

  // Takes the window's events, in order.
  void Queue(std::span<const Event> events);
  template <typename... E>
  void Queue(const E&... events) {
    const Event es[] = {Event(events)...};
    Queue(std::span<const Event>(es));
  }
  // Starts a new frame from the finished op list.
  void Frame(const op::Ops& o);
  // The tag that has the key focus; the empty tag when none has.
  event::Tag Focus() const { return state().key.focus; }
  void MoveFocus(FocusDirection dir);
  // Scrolls the focused widget into the viewport.
  void RevealFocus(image::Rectangle viewport);
  // Scrolls the focused widget's area by dist.
  void ScrollFocus(image::Point dist);
  // The window action of the topmost action area under pos.
  std::optional<system::Action> ActionAt(f32::Point pos) const;
  // When the next frame is wanted; the zero time means at once. Clears the request.
  std::pair<Time, bool> WakeupTime();
  pointer::Cursor Cursor() const;
  // Whether to show or hide the soft keyboard; resets the answer to Keep.
  input::TextInputState TextInputState();
  input::EditorState EditorState() const;
  // The focused handler's input hint and whether it changed since last asked.
  std::pair<key::InputHint, bool> TextInputHint();
  // Whether the window should read the platform clipboard; true once per request.
  bool ClipboardRequested();
  struct ClipboardWrite {
    std::string Type;
    std::string Data;
  };
  // A pending clipboard write, once.
  std::optional<ClipboardWrite> WriteClipboard();
  bool ClipboardSensitive() const { return cqueue_.ClipboardSensitive(); }

 private:
  friend class Source;

  struct inputState {
    detail::clipboardState clipboard;
    detail::keyState key;
    detail::pointerState pointer;
  };
  struct stateChange {
    std::optional<input::Event> event;
    inputState state;
    std::vector<detail::taggedEvent> events;
  };
  struct taggedFilter {
    event::Tag tag{};
    detail::filter filter{};
    // The tag's handler, looked up once per call.
    detail::handler* h = nullptr;
    // The search met an event with this tag.
    bool seen = false;
  };

  std::optional<input::Event> event(std::span<const Filter> filters, bool scoped = false);
  bool focused(event::Tag tag) const { return state().key.focus == tag; }
  void execute(const Command& c);

  detail::handler& stateFor(event::Tag tag);
  const inputState& state() const { return nchanges_ > 0 ? changes_[0].state : zeroState_; }
  const inputState& lastState() const { return nchanges_ > 0 ? changes_[nchanges_ - 1].state : zeroState_; }
  stateChange& appendChange();
  void truncateChanges(size_t n);
  // Records a new latest state and the events it produced; cause is the incoming event.
  void changeState(const input::Event* cause, const inputState& s, std::vector<detail::taggedEvent>& events);
  void collapseState(size_t i);
  void processEvent(const input::Event& e, bool system, const input::Event& cause);
  // Queues the held events again and empties the list.
  void replay(std::vector<input::Event>& held);
  // The incoming events of the entries from first on, for replay.
  void holdEvents(size_t first, std::vector<input::Event>& held) const;
  void collect(const op::Ops& o);
  // Computes a command on the current state into cmdState_ and cmdEvents_.
  void executeCommand(const Command& c);
  void executeCommands();
  bool drained(const std::vector<detail::taggedEvent>& events) const;

  // Transforms kept by OpSave, by id; an id never saved loads the identity. A map, so that a
  // large id costs one entry.
  std::unordered_map<uint32_t, f32::Affine2D> savedTrans_;
  std::vector<f32::Affine2D> transStack_;
  detail::handlerMap handlers_;
  detail::pointerQueue pointer_;
  detail::pointerCollector collector_;
  detail::keyQueue key_;
  // Key filters asked for since the frame on screen was laid out, since the last frame
  // boundary, and by the Event call in progress.
  std::vector<key::Filter> keyFilter_, keyNextFilter_, keyScratch_;
  detail::clipboardQueue cqueue_;
  // The change list; entries past nchanges_ keep their storage for reuse.
  std::vector<stateChange> changes_;
  size_t nchanges_ = 0;
  internal::ops::Reader reader_;
  bool wakeup_ = false;
  Time wakeupTime_{};
  std::vector<Command> commands_;
  std::vector<transfer::Stream> transfers_;
  bool deferring_ = false;
  // The focus scope: declared in the frame on screen, in the one being laid out, and the tag
  // focused at the end of the last frame without one (see Source::FocusScope).
  bool scope_ = false;
  bool nextScope_ = false;
  event::Tag unscopedFocus_{};
  // Key events may be waiting in the change list.
  bool keyPending_ = false;
  std::vector<taggedFilter> scratchFilters_;
  size_t nscratch_ = 0;

  // Scratch storage reused by every call.
  inputState zeroState_;
  inputState scratch_;
  inputState cmdState_;
  std::vector<detail::taggedEvent> events_;
  std::vector<detail::taggedEvent> cmdEvents_;
  std::vector<input::Event> held_;
};

}  // namespace vetra::io::input
