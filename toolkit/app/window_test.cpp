#include "toolkit/app/app.h"

#include <dirent.h>

#include <barrier>
#include <thread>

#include <gtest/gtest.h>

#include "toolkit/app/apptest.h"
#include "toolkit/app/driver.h"
#include "toolkit/io/clipboard/clipboard.h"
#include "toolkit/io/event/op.h"
#include "toolkit/io/transfer/transfer.h"
#include "toolkit/op/clip/clip.h"

namespace {

using namespace vetra;
using namespace std::chrono_literals;
using app::Window;
using image::Point;
namespace key = io::key;
namespace pointer = io::pointer;
namespace system = io::system;

std::string kind(const app::Event& e) {
  if (auto* f = std::get_if<app::FrameEvent>(&e)) return fmt::format("frame {}x{}", f->Size.X, f->Size.Y);
  if (std::holds_alternative<app::ConfigEvent>(e)) return "config";
  if (auto* d = std::get_if<app::DestroyEvent>(&e)) return d->Err ? "destroy " + d->Err->Message() : "destroy";
  if (std::holds_alternative<std::shared_ptr<app::ClosingEvent>>(e)) return "closing";
  if (auto* v = std::get_if<app::X11ViewEvent>(&e)) return v->Valid() ? "view" : "view invalid";
  if (std::holds_alternative<app::WaylandViewEvent>(e)) return "wayland view";
  return "wakeup";
}

// Starts the window: its first events are the back end's view and configuration.
app::Config start(Window& w) {
  EXPECT_EQ(kind(w.Event()), "view");
  app::Event e = w.Event();
  EXPECT_EQ(kind(e), "config");
  return std::get<app::ConfigEvent>(e).Config;
}

// The next FrameEvent, skipping bare wakeups.
app::FrameEvent nextFrame(Window& w) {
  for (;;) {
    app::Event e = w.Event();
    if (auto* f = std::get_if<app::FrameEvent>(&e)) return std::move(*f);
    EXPECT_EQ(kind(e), "wakeup");
  }
}

// Lays out one frame with fn(gtx) and submits it.
template <typename F>
void frame(Window& w, F&& fn) {
  app::FrameEvent f = nextFrame(w);
  op::Ops ops;
  layout::Context gtx = app::NewContext(ops, f);
  fn(gtx);
  f.Frame(ops);
}

// Marks r as an area of tag.
void area(const layout::Context& gtx, image::Rectangle r, io::event::Tag tag) {
  op::clip::Stack s = op::clip::Rect(r).Push(*gtx.Ops);
  io::event::Op(*gtx.Ops, tag);
  s.Pop();
}

// Two frames of layout: the first also gives tag the key focus, the second sees it focused.
template <typename F>
void focusFrames(app::apptest::FakeDriver& fake, Window& w, F& layoutFn, io::event::Tag tag) {
  fake.RequestFrame();
  frame(w, [&](const layout::Context& gtx) {
    layoutFn(gtx);
    gtx.Execute(key::FocusCmd{tag});
  });
  fake.RequestFrame();
  frame(w, layoutFn);
}

void actionArea(const layout::Context& gtx, image::Rectangle r, system::Action a) {
  op::clip::Stack s = op::clip::Rect(r).Push(*gtx.Ops);
  system::ActionInputOp{a}.Add(*gtx.Ops);
  s.Pop();
}

TEST(Window, OptionsAndActions) {
  struct Case {
    const char* name;
    std::function<void(Window&)> before, after;
    Point size;
    std::string title;
    app::WindowMode mode;
    Point minSize;
    std::vector<std::string> performs;
  };
  // The fake back end runs at 2 px per dp.
  const Case cases[] = {
      {"defaults", {}, {}, {1600, 1200}, "Vetra", app::Windowed, {}, {}},
      {"queued options after the defaults, in order",
       [](Window& w) { w.Option({app::Title("a"), app::Size(unit::Dp(400), unit::Dp(300)), app::Title("终端")}); },
       {}, {800, 600}, "终端", app::Windowed, {}, {}},
      {"Size resets the mode",
       [](Window& w) { w.Option({app::Maximized.Option(), app::Size(unit::Dp(100), unit::Dp(50))}); }, {},
       {200, 100}, "Vetra", app::Windowed, {}, {}},
      {"MinSize and Title keep the mode",
       [](Window& w) {
         w.Option({app::Maximized.Option(), app::MinSize(unit::Dp(10), unit::Dp(20)), app::Title("t")});
       },
       {}, {1600, 1200}, "t", app::Maximized, {20, 40}, {}},
      {"minimise and centre before start",
       [](Window& w) { w.Perform(system::ActionMinimize | system::ActionCenter); }, {}, {1600, 1200}, "Vetra",
       app::Minimized, {}, {"Perform 32"}},
      {"mode bits alone before start", [](Window& w) { w.Perform(system::ActionMaximize); }, {}, {1600, 1200},
       "Vetra", app::Maximized, {}, {}},
      {"mode bits alone after start", {}, [](Window& w) { w.Perform(system::ActionFullscreen); }, {1600, 1200},
       "Vetra", app::Fullscreen, {}, {}},
      {"the whole set after start", {}, [](Window& w) { w.Perform(system::ActionMaximize | system::ActionRaise); },
       {1600, 1200}, "Vetra", app::Maximized, {}, {"Perform 18"}},
      {"an option after start", {}, [](Window& w) { w.Option({app::Size(unit::Dp(50), unit::Dp(40))}); },
       {100, 80}, "Vetra", app::Windowed, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    app::apptest::Installed fake({2, 2});
    Window w;
    if (c.before) c.before(w);
    app::Config cfg = start(w);
    if (c.after) {
      c.after(w);
      app::Event e = w.Event();
      ASSERT_EQ(kind(e), "config");
      cfg = std::get<app::ConfigEvent>(e).Config;
    }
    EXPECT_EQ(cfg.Size, c.size);
    EXPECT_EQ(cfg.Title, c.title);
    EXPECT_EQ(cfg.Mode, c.mode);
    EXPECT_EQ(cfg.MinSize, c.minSize);
    EXPECT_EQ(fake->Calls("Perform"), c.performs);
  }
}

TEST(Window, PendingEventsInOrder) {
  struct Case {
    const char* name;
    std::function<void(app::apptest::FakeDriver&)> send;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"view before configuration before frame",
       [](auto& f) {
         f.RequestFrame();
         f.Configure({});
         f.Send(app::X11ViewEvent{.Window = 7});
       },
       {"view", "config", "frame 800x600"}},
      {"of two frame requests the later",
       [](auto& f) {
         f.RequestFrame();
         f.Configure({app::Size(unit::Dp(300), unit::Dp(200))});
         f.RequestFrame();
       },
       {"config", "frame 300x200"}},
      {"a close request before the configuration",
       [](auto& f) {
         f.Configure({});
         f.Close();
       },
       {"closing", "view invalid", "destroy", "destroy"}},
      {"a destroy discards the rest",
       [](auto& f) {
         f.Configure({});
         f.RequestFrame();
         f.Send(app::X11ViewEvent{.Window = 7});
         f.Send(app::DestroyEvent{});
       },
       {"view", "destroy", "destroy"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    app::apptest::Installed fake;
    Window w;
    start(w);
    c.send(*fake.fake);
    std::vector<std::string> got;
    for (size_t i = 0; i < c.want.size(); i++) got.push_back(kind(w.Event()));
    EXPECT_EQ(got, c.want);
    EXPECT_EQ(fake.constructed, 1);
  }
}

TEST(Window, UnsubmittedFrameIsSubmittedEmpty) {
  app::apptest::Installed fake;
  Window w;
  start(w);
  fake->RequestFrame();
  frame(w, [](const layout::Context& gtx) { actionArea(gtx, image::Rect(0, 0, 50, 50), system::ActionRaise); });
  EXPECT_EQ(fake->Callbacks().ActionAt({5, 5}), system::ActionRaise);

  fake->RequestFrame();
  EXPECT_EQ(kind(w.Event()), "frame 800x600");  // not submitted
  fake->RequestFrame();
  EXPECT_EQ(kind(w.Event()), "frame 800x600");
  // The empty frame went to the router on the way: the area of the first frame is gone.
  EXPECT_EQ(fake->Callbacks().ActionAt({5, 5}), std::nullopt);
  EXPECT_EQ(fake->Calls("Frame").size(), 1u);
}

TEST(Window, ConcurrentInvalidatesMakeOneWakeupAndOneFrame) {
  app::apptest::Installed fake;
  Window w;
  start(w);
  std::vector<std::jthread> threads;
  for (int i = 0; i < 8; i++) {
    threads.emplace_back([&] {
      fake->WaitBlocked();
      for (int j = 0; j < 10000; j++) w.Invalidate();
    });
  }
  // The loop blocks in poll until the first Invalidate wakes it; the others come while that
  // wake-up is outstanding.
  app::Event first = w.Event();
  threads.clear();
  app::FrameEvent f = std::holds_alternative<app::FrameEvent>(first) ? std::get<app::FrameEvent>(first)
                                                                    : nextFrame(w);
  op::Ops ops;
  f.Frame(ops);
  EXPECT_EQ(fake->Invalidates(), 1);
  EXPECT_EQ(fake->FramesRequested(), 1);
  EXPECT_FALSE(fake->Animating());
}

// How often the loop had asked the back end for a wake-up when it next blocked, while this
// thread takes the next frame; a loop that blocked without asking again is woken so that the
// frame comes.
int askedWhenNextBlocked(app::apptest::FakeDriver& fake, Window& w) {
  const int blocks = fake.Blocks(), asked = fake.Invalidates();
  int n = 0;
  std::jthread watchdog([&] {
    fake.WaitBlocked(blocks + 1);
    n = fake.Invalidates();
    if (n == asked) w.Invalidate();
  });
  op::Ops ops;
  nextFrame(w).Frame(ops);
  watchdog.join();
  return n - asked;
}

// A task stores new state and asks for a frame while the application lays out a frame handed
// out before the loop rested, whose layout may have read the state before: the loop asks for
// another frame before it rests. The loop's own calls during such a frame are not remembered:
// a layout that asks on every frame lets the loop rest.
TEST(Window, AnInvalidateFromATaskDuringAFrameMakesAnotherFrame) {
  app::apptest::Installed fake;
  Window w;
  start(w);
  op::Ops ops;
  for (const bool fromTask : {true, false}) {
    w.Invalidate();
    fake->RequestFrame();
    app::FrameEvent f = nextFrame(w);
    if (fromTask) {
      std::jthread([&] { w.Invalidate(); }).join();
    } else {
      w.Invalidate();
    }
    f.Frame(ops);
    EXPECT_EQ(askedWhenNextBlocked(*fake.fake, w), fromTask ? 1 : 0) << (fromTask ? "from a task" : "from the loop");
  }
}

// The threads of this process.
int threadCount() {
  int n = 0;
  DIR* d = opendir("/proc/self/task");
  while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
  closedir(d);
  return n;
}

TEST(Window, TimerFrameComesThroughTheTimerTask) {
  app::apptest::Installed fake;
  Window w;
  start(w);
  const int threads = threadCount();
  fake->RequestFrame();
  const auto asked = std::chrono::steady_clock::now();
  // A time already past when the frame runs is a plain redraw with no timer: far enough ahead
  // that a loaded machine still reaches the frame before it.
  frame(w, [&](const layout::Context& gtx) { gtx.Execute(op::InvalidateCmd{asked + 1s}); });
  EXPECT_EQ(threadCount(), threads + 1);
  const size_t before = fake->Calls().size();

  nextFrame(w);
  EXPECT_GE(std::chrono::steady_clock::now() - asked, 1s);
  std::vector<std::string> calls = fake->Calls();
  calls.erase(calls.begin(), calls.begin() + before);
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls[0], "Invalidate");  // the timer's wakeup, not an animation
  EXPECT_EQ(fake->Invalidates(), 1);

  fake->Send(app::DestroyEvent{});
  // The destroy joined the task; the kernel lets go of its entry soon after.
  for (auto until = std::chrono::steady_clock::now() + 10s;
       threadCount() != threads && std::chrono::steady_clock::now() < until;) {
    std::this_thread::yield();
  }
  EXPECT_EQ(threadCount(), threads);
  EXPECT_EQ(kind(w.Event()), "destroy");
}

TEST(Window, TabMovesFocus) {
  struct Case {
    const char* name;
    key::Event key;
    bool claimed;
    int focus;  // 0, 1 or 2; the focus starts at 1
    std::vector<std::string> got;
  };
  const Case cases[] = {
      {"Tab forward", {"Tab"}, false, 2, {}},
      {"Shift+Tab back", {"Tab", key::ModShift}, false, 0, {}},
      {"Ctrl+Tab is a key", {"Tab", key::ModCtrl}, false, 1, {"Tab Ctrl"}},
      {"a released Tab moves nothing", {"Tab", {}, key::Release}, false, 1, {"Tab release"}},
      {"a claimed Tab", {"Tab"}, true, 1, {"Tab"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    app::apptest::Installed fake;
    Window w;
    start(w);
    int tags[3];
    std::vector<std::string> got;
    int focus = -1;
    auto layoutTags = [&](const layout::Context& gtx) {
      for (int i = 0; i < 3; i++) {
        area(gtx, image::Rect(0, 10 * i, 100, 10 * i + 10), &tags[i]);
        key::Filter any{.Focus = &tags[i], .Optional = key::ModCtrl | key::ModShift};
        key::Filter tab{.Focus = &tags[i], .Name = c.claimed ? "Tab" : "none"};
        while (auto ev = gtx.Event(key::FocusFilter{&tags[i]}, any, tab)) {
          if (auto* k = std::get_if<key::Event>(&*ev)) {
            std::string s = k->Name;
            if (k->Modifiers) s += " " + k->Modifiers.String();
            if (k->State == key::Release) s += " release";
            got.push_back(s);
          }
        }
        if (gtx.Focused(&tags[i])) focus = i;
      }
    };
    focusFrames(*fake.fake, w, layoutTags, &tags[1]);
    ASSERT_EQ(focus, 1);
    got.clear();
    fake->Send(c.key);
    fake->RequestFrame();
    frame(w, layoutTags);
    EXPECT_EQ(focus, c.focus);
    EXPECT_EQ(got, c.got);
  }
}

TEST(Window, LostFocusCancelsThePointerFirst) {
  app::apptest::Installed fake;
  Window w;
  start(w);
  int tag;
  std::vector<std::string> got;
  auto layoutTag = [&](const layout::Context& gtx) {
    area(gtx, image::Rect(0, 0, 100, 100), &tag);
    while (auto ev = gtx.Event(key::FocusFilter{&tag}, pointer::Filter{&tag, pointer::Press | pointer::Cancel})) {
      if (auto* f = std::get_if<key::FocusEvent>(&*ev)) got.push_back(f->Focus ? "focus" : "unfocus");
      if (auto* p = std::get_if<pointer::Event>(&*ev)) got.push_back(p->Kind.String());
    }
  };
  focusFrames(*fake.fake, w, layoutTag, &tag);
  got.clear();

  fake->SetFocused(true);
  EXPECT_EQ(kind(w.Event()), "config");
  fake->RequestFrame();
  frame(w, layoutTag);
  EXPECT_EQ(got, (std::vector<std::string>{"focus"}));

  got.clear();
  fake->SetFocused(false);
  EXPECT_EQ(kind(w.Event()), "config");
  fake->RequestFrame();
  frame(w, layoutTag);
  EXPECT_EQ(got, (std::vector<std::string>{"Cancel", "unfocus"}));
}

TEST(Window, NoBackEnd) {
  struct Case {
    const char* name;
    std::vector<app::detail::windowConstructor> list;
    std::string want;
  };
  auto failing = [](std::string msg) {
    return [msg](app::detail::callbacks&, const std::vector<app::Option>&) -> base::Status {
      return base::Fail(msg);
    };
  };
  const Case cases[] = {
      {"no constructor", {}, "destroy app: no window driver available"},
      {"two failing: the first one's error",
       {failing("x11: XkbQueryExtension failed"), failing("wayland: no display")},
       "destroy x11: XkbQueryExtension failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto saved = app::detail::windowConstructors();
    app::detail::windowConstructors() = c.list;
    {
      Window w;
      EXPECT_EQ(kind(w.Event()), c.want);
      EXPECT_EQ(kind(w.Event()), c.want);
    }
    app::detail::windowConstructors() = saved;
  }
}

TEST(Window, DestroyedWindowNeverStartsAgain) {
  app::apptest::Installed fake;
  Window w;
  start(w);
  fake->Close();
  std::vector<std::string> got;
  for (int i = 0; i < 5; i++) got.push_back(kind(w.Event()));
  EXPECT_EQ(got, (std::vector<std::string>{"closing", "view invalid", "destroy", "destroy", "destroy"}));
  EXPECT_EQ(fake.constructed, 1);
}

TEST(Window, FrameOutcomeReachesTheBackEnd) {
  app::apptest::Installed fake;
  Window w;
  start(w);
  int editor;
  fake->RequestFrame();
  frame(w, [](const layout::Context& gtx) {
    gtx.Execute(io::clipboard::WriteCmd{"application/text", io::transfer::StringReader("密码"), true});
    gtx.Execute(key::SoftKeyboardCmd{true});
  });
  fake->RequestFrame();
  frame(w, [](const layout::Context&) {});
  EXPECT_EQ(fake->Calls("WriteClipboard"), (std::vector<std::string>{"WriteClipboard application/text 密码 sensitive"}));
  EXPECT_EQ(fake->Calls("ShowTextInput"), (std::vector<std::string>{"ShowTextInput true"}));
  EXPECT_TRUE(fake->Calls("EditorStateChanged").empty());

  // A focused editor publishes its selection: the focus, then the selection, each change the
  // state; the same state again changes nothing.
  auto layoutEditor = [&](const layout::Context& gtx) {
    area(gtx, image::Rect(0, 0, 100, 20), &editor);
    while (gtx.Event(key::FocusFilter{&editor})) {
    }
    gtx.Execute(key::SelectionCmd{.Tag = &editor, .Range = {2, 3}});
  };
  focusFrames(*fake.fake, w, layoutEditor, &editor);
  fake->RequestFrame();
  frame(w, layoutEditor);
  EXPECT_EQ(fake->Calls("EditorStateChanged").size(), 2u);
  EXPECT_EQ(fake->Editor.focus, io::event::Tag(&editor));
  EXPECT_EQ(fake->Editor.EditorState.Selection.Range, (key::Range{2, 3}));
  EXPECT_EQ(fake->Editor.compose, (key::Range{-1, -1}));
}

TEST(Window, InputMethodEditsReachTheEditor) {
  app::apptest::Installed fake;
  Window w;
  start(w);
  int editor;
  std::vector<std::string> got;
  auto layoutEditor = [&](const layout::Context& gtx) {
    area(gtx, image::Rect(0, 0, 100, 20), &editor);
    while (auto ev = gtx.Event(key::FocusFilter{&editor})) {
      if (auto* e = std::get_if<key::EditEvent>(&*ev))
        got.push_back(fmt::format("edit {}-{} {}", e->Range.Start, e->Range.End, e->Text));
      if (auto* s = std::get_if<key::SnippetEvent>(&*ev)) got.push_back(fmt::format("snippet {}-{}", s->Start, s->End));
      if (auto* s = std::get_if<key::SelectionEvent>(&*ev))
        got.push_back(fmt::format("selection {}-{}", s->Start, s->End));
    }
    gtx.Execute(key::SelectionCmd{.Tag = &editor, .Range = {1, 3}});
    gtx.Execute(key::SnippetCmd{.Tag = &editor, .Snippet = {.Range = {0, 4}, .Text = "abcd"}});
  };
  focusFrames(*fake.fake, w, layoutEditor, &editor);
  got.clear();

  app::detail::callbacks& cb = fake->Callbacks();
  cb.EditorInsert("你好");
  cb.SetEditorSnippet({0, 4});  // the snippet it has: nothing
  EXPECT_EQ(cb.EditorState().EditorState.Selection.Range, (key::Range{3, 3}));
  EXPECT_EQ(cb.EditorState().EditorState.Snippet.Text, "a你好d");
  fake->RequestFrame();
  frame(w, layoutEditor);
  EXPECT_EQ(got, (std::vector<std::string>{"edit 1-3 你好", "snippet 0-4", "selection 3-3"}));
}

TEST(Window, ToolkitTitleBar) {
  {
    SCOPED_TRACE("Decorated false");
    app::apptest::Installed fake;
    Window w;
    w.Option({app::Decorated(false)});
    start(w);
    fake->SetDecorated(false);
    EXPECT_EQ(kind(w.Event()), "config");
    fake->RequestFrame();
    EXPECT_EQ(kind(w.Event()), "frame 800x600");
  }
  app::apptest::Installed fake;
  Window w;
  start(w);
  fake->SetDecorated(false);  // the platform draws no bar: the toolkit does
  EXPECT_EQ(kind(w.Event()), "config");
  fake->RequestFrame();
  app::Event e = w.Event();
  ASSERT_EQ(kind(e), "config");  // the bar's height is new
  app::FrameEvent f = nextFrame(w);
  const int bar = 600 - f.Size.Y;
  EXPECT_GT(bar, 0);
  EXPECT_EQ(std::get<app::ConfigEvent>(e).Config.Size, f.Size);
  op::Ops ops;
  layout::Context gtx = app::NewContext(ops, f);
  actionArea(gtx, image::Rect(0, 0, 800, 100), system::ActionRaise);
  f.Frame(ops);
  // The content lies below the bar, whose title is the move area.
  EXPECT_EQ(fake->Callbacks().ActionAt({5, float(bar + 5)}), system::ActionRaise);
  EXPECT_EQ(fake->Callbacks().ActionAt({5, 2}), system::ActionMove);

  // A new scale: the back end's configuration, then one more for the bar's new height.
  fake->SetMetric({2, 2});
  EXPECT_EQ(kind(w.Event()), "config");
  fake->RequestFrame();
  EXPECT_EQ(kind(w.Event()), "config");
  EXPECT_EQ(kind(w.Event()), fmt::format("frame 800x{}", 600 - 2 * bar));
}

TEST(Window, BackEndFaultsStopTheProgram) {
  EXPECT_DEATH(
      {
        auto saved = app::detail::windowConstructors();
        app::detail::windowConstructors() = {[](app::detail::callbacks& cb, const std::vector<app::Option>&) {
          cb.SetDriver(nullptr);
          return base::Ok();
        }};
        Window w;
        w.Event();
      },
      "nil driver");
  EXPECT_DEATH(
      {
        app::apptest::Installed fake;
        Window w;
        start(w);
        fake->Send(app::detail::frameEvent{});
      },
      "internal error: zero-sized Draw");
}

TEST(NewContext, InsetsShrinkAndOffset) {
  op::Ops ops;
  system::ActionInputOp{system::ActionRaise}.Add(ops);  // stale: reset away
  app::FrameEvent e{.Metric = {2, 2}, .Size = {400, 300}, .Insets = {.Top = unit::Dp(10), .Left = unit::Dp(5)}};
  layout::Context gtx = app::NewContext(ops, e);
  EXPECT_EQ(gtx.Constraints, layout::Exact({390, 280}));
  EXPECT_EQ(gtx.Ops, &ops);
  internal::ops::Reader r;
  r.Reset(&ops.Internal);
  auto op = r.Decode();
  ASSERT_TRUE(op);
  ASSERT_EQ(op->Data[0], internal::ops::OpTransform);
  auto [t, push] = internal::ops::DecodeTransform(op->Data);
  EXPECT_FALSE(push);
  EXPECT_EQ(t.Transform({0, 0}), (f32::Point{10, 20}));
  EXPECT_FALSE(r.Decode());

  // Zero insets: no transform, the whole size.
  gtx = app::NewContext(ops, {.Size = {400, 300}});
  EXPECT_EQ(gtx.Constraints, layout::Exact({400, 300}));
  r.Reset(&ops.Internal);
  EXPECT_FALSE(r.Decode());
}

TEST(AppID, IsTheProgramName) { EXPECT_EQ(app::AppID, "vetra_app_test"); }

}  // namespace
