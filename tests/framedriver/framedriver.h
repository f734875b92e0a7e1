// Frame driver: lays widgets out headless, frame after frame, the way the window layer does,
// so that widget and page tests exercise the real input router and read back what a frame
// wrote. It owns a `Router` behind the scripted window of io/input/inputtest.h, a fake clock,
// and the settings of the layout `Context` it makes each frame (size, constraints, metric).
//
// Time stands still unless a test advances it: each frame's `Now` is the clock, and pointer
// events carry the clock as their time (so two clicks in one instant count as a double click;
// advance between them to keep them apart). Input queued between frames is what the next frame
// sees, exactly as in the window.
//
//   framedriver::Driver d({200, 100});                 // 200 × 100 px, 1 px per dp
//   widget::Clickable btn;
//   int clicks = 0;
//   auto frame = [&](layout::Context gtx) {
//     if (btn.Clicked(gtx)) clicks++;
//     return btn.Layout(gtx, [](layout::Context gtx) { return layout::Dimensions{{50, 20}}; });
//   };
//   d.Frame(frame);                                    // declares the button's area
//   d.Click({10, 10});                                 // press and release, at the clock's time
//   d.Frame(frame);                                    // clicks == 1
//   d.Execute(key::FocusCmd{&btn});                    // focus it for key tests
//   d.Key("Space");                                    // down and up
//   d.Commit("你好");                                  // input-method text into a focused editor
//   d.Window().Clipboard = "粘贴";                      // what a paste will read
//   d.Advance(std::chrono::seconds(1));
//   d.Frame(frame);
//   EXPECT_EQ(d.Dump()[0], "clip rect (0,0)-(50,20)");  // the frame's ops, one line each
//   EXPECT_EQ(d.ActionAt({10, 10}), std::nullopt);     // window actions under a point
//   EXPECT_EQ(d.Settled(frame), "");                   // a frame laid out again draws the same
#pragma once

#include <chrono>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "toolkit/image/image.h"
#include "toolkit/io/input/inputtest.h"
#include "toolkit/io/input/router.h"
#include "toolkit/io/key/event.h"
#include "toolkit/io/system/action.h"
#include "toolkit/layout/layout.h"
#include "toolkit/op/op.h"
#include "toolkit/unit/unit.h"

namespace vetra::framedriver {

class Driver {
 public:
  using Time = layout::Time;

  // A window of the given size in pixels with the metric's pixels per dp and sp.
  explicit Driver(image::Point size = {800, 600}, unit::Metric metric = {.PxPerDp = 1, .PxPerSp = 1});

  // What each frame's Context gets. Constraints start loose, from 0 × 0 to the window size, so
  // a widget takes its natural size; set them (layout::Exact(size)) for what a window gives.
  layout::Constraints Constraints;
  unit::Metric Metric;
  // False lays out with a disabled source: no events, commands dropped.
  bool Enabled = true;

  // One frame: the op list is reset, widget(Context) lays out, the router takes the ops and the
  // window reads its answers. Returns the widget's dimensions.
  template <typename W>
  layout::Dimensions Frame(W&& widget) {
    static_assert(std::is_invocable_r_v<layout::Dimensions, W&, layout::Context>,
                  "a frame lays out a callable taking a layout::Context");
    layout::Dimensions dims;
    window_.Frame([&](op::Ops& ops, io::input::Source src) {
      ops_ = &ops;
      dims = widget(context(ops, src));
    });
    return dims;
  }

  // Lays the widget out once more, with no new input and the clock where it stands, and
  // compares that frame's ops with the last frame's: "" when they are the same, else the first
  // line that differs. When a frame asks for no other, the window keeps what it drew until
  // some input comes, so it has to be the frame that the state it left draws: a widget that
  // changes what it drew earlier in the same frame fails here. (A renderer's check of a frame
  // drawn partially against the same list drawn whole cannot see that: both draw the list.)
  template <typename W>
  std::string Settled(W&& widget) {
    std::vector<std::string> before = Dump();
    Frame(widget);
    return firstDifference(before, Dump());
  }

  // The fake clock.
  Time Now() const { return now_; }
  void Advance(std::chrono::nanoseconds d) { now_ += d; }

  // Pointer input in window pixels, stamped with the clock (a zero Time is replaced by it).
  void Pointer(io::pointer::Event e);
  void Press(f32::Point p, io::key::Modifiers mods = {});
  void Release(f32::Point p, io::key::Modifiers mods = {});
  // Press and release at p.
  void Click(f32::Point p, io::key::Modifiers mods = {});
  // A move; held keeps the primary button down (a drag).
  void Move(f32::Point p, bool held = false);
  void Scroll(f32::Point p, f32::Point dist);
  // Leaves the window: the pointer is cancelled, as when the window loses focus.
  void Cancel();

  // Keys by the keymap's names ("Space", "⏎", "A"); Tab and Shift+Tab move the focus when no
  // widget takes them.
  void KeyDown(std::string name, io::key::Modifiers mods = {});
  void KeyUp(std::string name, io::key::Modifiers mods = {});
  // Down, then up.
  void Key(const std::string& name, io::key::Modifiers mods = {});
  // Text the input method commits into the focused editor (replacing its selection).
  void Commit(std::string_view text) { window_.Commit(text); }
  // Tab-order focus moves, as the window makes them.
  void MoveFocus(io::input::FocusDirection dir) { window_.MoveFocus(dir); }
  // The window gains or loses the keyboard.
  void WindowFocus(bool focused) { window_.WindowFocus(focused); }

  // A command as a widget would send it, between frames (say key::FocusCmd{&state}).
  void Execute(const io::input::Command& c) { window_.Source().Execute(c); }
  bool Focused(io::event::Tag t) { return window_.Source().Focused(t); }
  // The window action of the topmost action area under p in the last frame.
  std::optional<io::system::Action> ActionAt(f32::Point p) { return window_.Router().ActionAt(p); }

  // The last frame's op list.
  const op::Ops& Ops() const { return *ops_; }
  // The last frame's ops as the router reads them (calls followed), one line each:
  //   "transform push [[1 0 10] [0 1 0]]", "pop transform", "clip rect (0,0)-(40,40)",
  //   "clip path (0,0)-(8,8) outline", "pop clip", "color #cccccc44", "paint", "image",
  //   "input", "action ActionClose", "semantic class Button", "semantic enabled true",
  //   "semantic label 保存", "semantic description 显示密码", "cursor Pointer",
  //   "gradient (0,0) #ffffffff - (0,10) #000000ff" (start point and colour, end point and
  //   colour), "pass",
  //   "pop pass", "opacity 0.42", "pop opacity", "stroke 2", "path" and its "segments L(4,16)-(12,16) / L(...)-(...)" (line,
  //   quadratic, cubic and gap segments with their points; " /" starts another contour); other
  //   ops by their type number ("op 213").
  std::vector<std::string> Dump() const;
  // The lines of Dump that begin with prefix.
  std::vector<std::string> Dump(std::string_view prefix) const;

  // The scripted window behind the driver: what the platform was told after the last frame
  // (WantsFrame and WakeAt for redraw requests, Clipboard, Keyboard, Editor, Cursor).
  io::input::inputtest::FakeWindow& Window() { return window_; }
  io::input::Router& Router() { return window_.Router(); }

 private:
  layout::Context context(op::Ops& ops, io::input::Source src);
  static std::string firstDifference(const std::vector<std::string>& was, const std::vector<std::string>& now);

  io::input::inputtest::FakeWindow window_;
  // The list the window wrote last (FakeWindow's own, kept across frames); empty before the first.
  op::Ops empty_;
  const op::Ops* ops_ = &empty_;
  Time now_;
};

}  // namespace vetra::framedriver

// Readable values in test failures ("50x20 baseline 0").
namespace vetra::layout {
inline void PrintTo(const Dimensions& d, std::ostream* os) {
  *os << d.Size.X << "x" << d.Size.Y << " baseline " << d.Baseline;
}
}  // namespace vetra::layout
