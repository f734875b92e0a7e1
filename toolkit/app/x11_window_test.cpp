#include "toolkit/app/x11_window.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "tests/fixtures/display/fake_wm.h"
#include "tests/fixtures/display/openbox.h"
#include "tests/fixtures/display/x11_screen.h"
#include "tests/fixtures/display/xvfb.h"
#include "toolkit/app/app.h"
#include "toolkit/io/clipboard/clipboard.h"
#include "toolkit/io/event/op.h"
#include "toolkit/io/transfer/transfer.h"
#include "toolkit/io/key/event.h"
#include "toolkit/io/pointer/event.h"
#include "toolkit/io/system/action.h"
#include "toolkit/layout/layout.h"
#include "toolkit/op/clip/clip.h"

// Last: Xlib's macros (None, Bool, Status) would clash with the headers above.
#include <X11/Xlib.h>

namespace vetra::app {
namespace {

using korvel::fixtures::display::FakeWM;
using korvel::fixtures::display::RootMessage;
using korvel::fixtures::display::Xvfb;

// A Window on its own event-loop thread under a test X server. Each returned event is recorded
// by kind; frames mark the whole window as a move area; Perform runs on the loop thread.
class Running {
 public:
  // layout, when given, draws each frame in place of the whole-window move area.
  explicit Running(const std::string& display, std::function<void(const layout::Context&)> layout = {})
      : layout_(std::move(layout)) {
    setenv("DISPLAY", display.c_str(), 1);
    setenv("LANG", "en_US.UTF-8", 1);
    w_.Option({Size(unit::Dp(800), unit::Dp(600)), Decorated(false)});
    thread_ = std::thread([this] { loop(); });
  }
  ~Running() {
    Perform(io::system::ActionClose);
    WaitFor([](const auto& evs) { return !evs.empty() && evs.back().starts_with("destroy"); });
    thread_.join();
  }

  // From the test's thread, like any other thread of the application.
  void Invalidate() { w_.Invalidate(); }
  void Perform(io::system::Action a) {
    {
      std::lock_guard l(mu_);
      actions_ = actions_ | a;
    }
    w_.Invalidate();
  }
  bool WaitFor(const std::function<bool(const std::vector<std::string>&)>& pred) {
    std::unique_lock l(mu_);
    // A window's first frame starts EGL on Mesa's software driver: on a loaded machine, a while.
    return cv_.wait_for(l, std::chrono::seconds(120), [&] { return pred(events_); });
  }
  std::vector<std::string> Events() {
    std::lock_guard l(mu_);
    return events_;
  }
  uintptr_t Window() {
    std::lock_guard l(mu_);
    return xw_;
  }

 private:
  void record(std::string s) {
    std::lock_guard l(mu_);
    events_.push_back(std::move(s));
    cv_.notify_all();
  }
  void loop() {
    op::Ops ops;
    for (;;) {
      app::Event e = w_.Event();
      if (auto* d = std::get_if<DestroyEvent>(&e)) {
        record(d->Err ? "destroy " + d->Err->Message() : "destroy");
        return;
      }
      if (auto* v = std::get_if<X11ViewEvent>(&e)) {
        std::lock_guard l(mu_);
        if (v->Valid()) xw_ = v->Window;
      }
      if (auto* c = std::get_if<ConfigEvent>(&e)) {
        record("config " + std::to_string(c->Config.Size.X) + "x" + std::to_string(c->Config.Size.Y) + " " +
               std::string(c->Config.Mode.String()));
      } else if (auto* f = std::get_if<FrameEvent>(&e)) {
        if (layout_) {
          layout::Context gtx = app::NewContext(ops, *f);
          layout_(gtx);
        } else {
          ops.Reset();
          io::system::ActionInputOp{io::system::ActionMove}.Add(ops);
        }
        f->Frame(ops);
        record("frame");
      } else if (std::holds_alternative<std::shared_ptr<ClosingEvent>>(e)) {
        record("closing");
      } else if (auto* v = std::get_if<X11ViewEvent>(&e)) {
        record(v->Valid() ? "view" : "view zero");
      }
      io::system::Action a;
      {
        std::lock_guard l(mu_);
        a = std::exchange(actions_, io::system::Action{});
      }
      if (a) w_.Perform(a);
    }
  }

  std::function<void(const layout::Context&)> layout_;
  app::Window w_;
  std::thread thread_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> events_;
  io::system::Action actions_{};
  uintptr_t xw_ = 0;
};

bool has(const std::vector<std::string>& evs, const std::string& s) {
  return std::find(evs.begin(), evs.end(), s) != evs.end();
}

// Marks the 800 × 600 window as an input area of tag.
void wholeWindowArea(const layout::Context& gtx, io::event::Tag tag) {
  op::clip::Stack st = op::clip::Rect(image::Rect(0, 0, 800, 600)).Push(*gtx.Ops);
  io::event::Op(*gtx.Ops, tag);
  st.Pop();
}

void xdotool(const std::string& display, const std::string& args) {
  ASSERT_EQ(std::system(("DISPLAY=" + display + " xdotool " + args).c_str()), 0) << args;
}

TEST(X11Window, FramelessMoveResizeMaximiseAndCentre) {
  Xvfb x(1920, 1080);
  ASSERT_TRUE(x.Ok());
  FakeWM wm(x.Name());
  ASSERT_TRUE(wm.Ok());
  Running r(x.Name());
  ASSERT_TRUE(r.WaitFor([](const auto& evs) { return has(evs, "frame"); }));
  EXPECT_EQ(r.Events().front(), "view");
  EXPECT_TRUE(has(r.Events(), "config 800x600 windowed"));
  EXPECT_EQ(wm.Mapped(), std::vector<uint32_t>{uint32_t(r.Window())});

  auto moveResizes = [&] {
    std::vector<uint32_t> dirs;
    for (const RootMessage& m : wm.Messages()) {
      if (m.Type == "_NET_WM_MOVERESIZE") dirs.push_back(m.Data[2]);
    }
    return dirs;
  };
  // The window sits at the root's origin, so window and screen positions agree.
  xdotool(x.Name(), "mousemove 3 3 click 1 mousemove 400 596 click 1");
  ASSERT_TRUE(wm.WaitFor([](const auto& ms) { return ms.size() >= 2; }));
  EXPECT_EQ(moveResizes(), (std::vector<uint32_t>{0, 5}));

  // Two presses on the move area 6 px apart: no maximise; 5 px apart: maximise.
  wm.ClearMessages();
  xdotool(x.Name(), "mousemove 400 300 click 1 mousemove 406 300 click 1");
  xdotool(x.Name(), "mousemove 300 300 click 1 mousemove 305 300 click 1");
  Atom horz = wm.Atom("_NET_WM_STATE_MAXIMIZED_HORZ"), vert = wm.Atom("_NET_WM_STATE_MAXIMIZED_VERT");
  ASSERT_TRUE(wm.WaitFor([](const auto& ms) { return !ms.empty(); }));
  auto ms = wm.Messages();
  ASSERT_EQ(ms.size(), 1u);
  EXPECT_EQ(ms[0].Type, "_NET_WM_STATE");
  EXPECT_EQ(ms[0].Data, (std::array<uint32_t, 5>{1, uint32_t(horz), uint32_t(vert), 1, 0}));
  EXPECT_THAT(moveResizes(), testing::IsEmpty());  // the press at (400, 300) resized nothing
  ASSERT_TRUE(r.WaitFor([](const auto& evs) { return has(evs, "config 800x600 maximized"); }));

  // Back to windowed by the same double click, then centred. The windowed config is looked for
  // among the events after the click: the frame it brings may already follow it when the test
  // wakes.
  const size_t beforeRestore = r.Events().size();
  xdotool(x.Name(), "mousemove 300 300 click 1 mousemove 302 300 click 1");
  ASSERT_TRUE(r.WaitFor([beforeRestore](const auto& evs) {
    return std::find(evs.begin() + beforeRestore, evs.end(), "config 800x600 windowed") != evs.end();
  }));
  r.Perform(io::system::ActionCenter);
  Display* d = XOpenDisplay(x.Name().c_str());
  ASSERT_NE(d, nullptr);
  int gx = -1, gy = -1;
  XSelectInput(d, ::Window(r.Window()), StructureNotifyMask);
  for (;;) {
    ::Window root;
    unsigned gw, gh, gb, gd;
    XGetGeometry(d, ::Window(r.Window()), &root, &gx, &gy, &gw, &gh, &gb, &gd);
    if (gx == 560 && gy == 240) break;
    XEvent ev;
    XNextEvent(d, &ev);  // the next configure of the window
  }
  EXPECT_EQ(std::make_pair(gx, gy), std::make_pair(560, 240));
  XCloseDisplay(d);
}

// Under a real window manager the edge press hands the pointer over, so the manager runs the
// resize.
TEST(X11Window, EdgeResizeUnderOpenbox) {
  namespace display = korvel::fixtures::display;
  Xvfb x(1920, 1080);
  ASSERT_TRUE(x.Ok());
  display::Openbox wm(x.Name());
  ASSERT_TRUE(wm.Ok()) << "openbox did not start";
  display::Screen scr(x.Name());
  ASSERT_TRUE(scr.Ok());
  Running r(x.Name());
  ASSERT_TRUE(r.WaitFor([](const auto& evs) { return has(evs, "frame"); })) << testing::PrintToString(r.Events());
  const unsigned long w = r.Window();
  ASSERT_TRUE(display::Eventually([&] { return scr.Geometry(w).width == 800; }));

  // Presses at (px, py), then moves the pointer by (dx, dy) until want holds: the manager
  // follows the pointer only once it has taken it over.
  auto drag = [&](int px, int py, int dx, int dy, const std::function<bool()>& want) {
    scr.Move(px, py);
    scr.Button(true);
    const bool ok = display::Eventually([&] {
      scr.Move(px + dx - 1, py + dy - 1);
      scr.Move(px + dx, py + dy);
      return want();
    }, std::chrono::seconds(20));
    scr.Button(false);
    return ok;
  };
  auto g = scr.Geometry(w);
  // The right edge, 100 px to the right: 100 px wider, as high as before.
  EXPECT_TRUE(drag(g.x + 800 - 3, g.y + 300, 100, 0, [&] { return scr.Geometry(w).width == 900; }))
      << "the right edge did not resize";
  EXPECT_EQ(scr.Geometry(w).height, 600);
  EXPECT_TRUE(r.WaitFor([](const auto& evs) { return has(evs, "config 900x600 windowed"); }));
  // The manager lets the pointer go when it has read the release; a press before that is its
  // own, not the window's. Wait until the pointer can be grabbed again.
  Display* probe = XOpenDisplay(x.Name().c_str());
  ASSERT_NE(probe, nullptr);
  EXPECT_TRUE(display::Eventually([&] {
    const int st = XGrabPointer(probe, DefaultRootWindow(probe), False, ButtonPressMask, GrabModeAsync, GrabModeAsync,
                                0, 0, CurrentTime);
    if (st == GrabSuccess) XUngrabPointer(probe, CurrentTime);
    XSync(probe, False);
    return st == GrabSuccess;
  }));
  XCloseDisplay(probe);
  // The bottom-right corner, 100 px right and 50 px down: both sides grow.
  g = scr.Geometry(w);
  EXPECT_TRUE(drag(g.x + 900 - 3, g.y + 600 - 3, 100, 50, [&] {
    auto now = scr.Geometry(w);
    return now.width == 1000 && now.height == 650;
  })) << "the corner did not resize: " << scr.Geometry(w).width << "x" << scr.Geometry(w).height;
  EXPECT_TRUE(r.WaitFor([](const auto& evs) { return has(evs, "config 1000x650 windowed"); }));
  // The move from the title bar under openbox: DesktopProgram.UnderAWindowManager.
}

TEST(X11Window, KeysAndButtonsReachTheRouter) {
  Xvfb x(1024, 768);
  ASSERT_TRUE(x.Ok());
  namespace key = io::key;
  namespace pointer = io::pointer;
  std::mutex mu;
  std::vector<std::string> got;
  int tag = 0;
  auto layout = [&](const layout::Context& gtx) {
    wholeWindowArea(gtx, &tag);
    const pointer::Filter wheel{&tag, pointer::Press | pointer::Release | pointer::Scroll, {-100, 100}, {-100, 100}};
    const key::Filter keys{.Focus = &tag, .Required = {}, .Optional = key::ModShift | key::ModCtrl, .Name = {}};
    while (auto ev = gtx.Event(key::FocusFilter{&tag}, keys, wheel)) {
      std::lock_guard l(mu);
      if (auto* k = std::get_if<key::Event>(&*ev)) got.push_back("key " + k->Name + " " + k->State.String());
      if (auto* e = std::get_if<key::EditEvent>(&*ev)) got.push_back("edit " + e->Text);
      if (auto* p = std::get_if<pointer::Event>(&*ev)) {
        got.push_back(p->Kind.String() + " " + std::to_string(p->Buttons.V) + " " + std::to_string(int(p->Scroll.X)) +
                      "," + std::to_string(int(p->Scroll.Y)));
      }
    }
    gtx.Execute(key::FocusCmd{&tag});
  };
  Running r(x.Name(), layout);
  ASSERT_TRUE(r.WaitFor([](const auto& evs) { return std::count(evs.begin(), evs.end(), "frame") >= 2; }));
  // The recorded entries (only the pointer's with pointerOnly) once n of them are there.
  auto waitGot = [&](size_t n, bool pointerOnly = false) {
    auto view = [&] {
      std::vector<std::string> v;
      for (const std::string& g : got) {
        if (!pointerOnly || !(g.starts_with("key ") || g.starts_with("edit "))) v.push_back(g);
      }
      return v;
    };
    for (int i = 0; i < 50; ++i) {  // each round waits for the next window event
      {
        std::lock_guard l(mu);
        if (auto v = view(); v.size() >= n) return v;
      }
      r.WaitFor([&, seen = r.Events().size()](const auto& evs) { return evs.size() > seen; });
    }
    std::lock_guard l(mu);
    return view();
  };
  xdotool(x.Name(), "mousemove 100 100 key a");
  EXPECT_EQ(waitGot(3), (std::vector<std::string>{"key A Press", "edit a", "key A Release"}));
  {
    std::lock_guard l(mu);
    got.clear();
  }
  xdotool(x.Name(), "click 4 click 8 click 9 click 10 click 5");
  // A notch is a press and a release, and both scroll.
  EXPECT_EQ(waitGot(8), (std::vector<std::string>{"Scroll 0 0,-10", "Scroll 0 0,-10", "Press 8 0,0", "Release 0 0,0",
                                                  "Press 16 0,0", "Release 0 0,0", "Scroll 0 0,10", "Scroll 0 0,10"}));
  {
    std::lock_guard l(mu);
    got.clear();
  }
  // The wheel with Shift held scrolls on X; with Shift and Ctrl held it stays on Y.
  xdotool(x.Name(), "keydown shift click 4 keyup shift keydown shift keydown ctrl click 4 keyup ctrl keyup shift");
  EXPECT_EQ(waitGot(4, /*pointerOnly=*/true),
            (std::vector<std::string>{"Scroll 0 -10,0", "Scroll 0 -10,0", "Scroll 0 0,-10", "Scroll 0 0,-10"}));
}

TEST(X11Window, InvalidateWakesTheIdleLoop) {
  Xvfb x(1024, 768);
  ASSERT_TRUE(x.Ok());
  Running r(x.Name());
  ASSERT_TRUE(r.WaitFor([](const auto& evs) { return has(evs, "frame"); }));
  for (int i = 0; i < 3; ++i) {
    size_t frames = 0;
    for (const auto& e : r.Events()) frames += e == "frame";
    r.Invalidate();
    EXPECT_TRUE(r.WaitFor([&](const auto& evs) { return size_t(std::count(evs.begin(), evs.end(), "frame")) > frames; }));
  }
}

TEST(X11Window, XftDpiScalesTheWindowAndItsBorder) {
  Xvfb x(1920, 1080);
  ASSERT_TRUE(x.Ok());
  ASSERT_EQ(std::system(("DISPLAY=" + x.Name() +
                         " xprop -root -f RESOURCE_MANAGER 8s -set RESOURCE_MANAGER \"$(printf 'Xft.dpi:\t144\n')\"")
                            .c_str()),
            0);
  FakeWM wm(x.Name());
  ASSERT_TRUE(wm.Ok());
  Running r(x.Name());
  ASSERT_TRUE(r.WaitFor([](const auto& evs) { return has(evs, "frame"); }));
  EXPECT_TRUE(has(r.Events(), "config 1200x900 windowed"));  // 800 × 600 dp at 1.5 px per dp
  // The border is 12 px: (11, 450) is on the left edge, (12, 450) is not (it starts a move).
  xdotool(x.Name(), "mousemove 12 450 click 1 mousemove 11 450 click 1");
  ASSERT_TRUE(wm.WaitFor([](const auto& ms) { return !ms.empty(); }));
  auto ms = wm.Messages();
  ASSERT_EQ(ms.size(), 1u);
  EXPECT_EQ(ms[0].Type, "_NET_WM_MOVERESIZE");
  EXPECT_EQ(ms[0].Data[2], 7u);
}

TEST(X11Window, ModeChangesFollowTheWindowManagerConventions) {
  Xvfb x(1920, 1080);
  ASSERT_TRUE(x.Ok());
  FakeWM wm(x.Name());
  ASSERT_TRUE(wm.Ok());
  Running r(x.Name());
  ASSERT_TRUE(r.WaitFor([](const auto& evs) { return has(evs, "frame"); }));
  const uint32_t fullscreen = wm.Atom("_NET_WM_STATE_FULLSCREEN");
  auto step = [&](io::system::Action a, const std::string& config, size_t messages) {
    wm.ClearMessages();
    size_t seen = r.Events().size();
    r.Perform(a);
    EXPECT_TRUE(r.WaitFor([&](const auto& evs) {
      return std::find(evs.begin() + long(seen), evs.end(), config) != evs.end();
    })) << config;
    // The window's own requests reach the manager before the configuration comes back.
    EXPECT_TRUE(wm.WaitFor([&](const auto& ms) { return ms.size() >= messages; }));
    auto ms = wm.Messages();
    std::vector<std::string> out;
    for (const auto& m : ms) {
      out.push_back(m.Type + (m.Type == "_NET_WM_STATE" ? " " + std::to_string(m.Data[0]) +
                                                             (m.Data[1] == fullscreen ? " fullscreen" : " other")
                                                       : ""));
    }
    return out;
  };
  EXPECT_EQ(step(io::system::ActionFullscreen, "config 800x600 fullscreen", 1),
            std::vector<std::string>{"_NET_WM_STATE 1 fullscreen"});
  // Minimising a fullscreen window changes nothing.
  EXPECT_THAT(step(io::system::ActionMinimize, "config 800x600 fullscreen", 0), testing::IsEmpty());
  EXPECT_EQ(step(io::system::ActionUnmaximize, "config 800x600 windowed", 1),
            std::vector<std::string>{"_NET_WM_STATE 0 fullscreen"});
  EXPECT_EQ(step(io::system::ActionMinimize, "config 800x600 minimized", 1),
            std::vector<std::string>{"WM_CHANGE_STATE"});
  // Back to windowed from minimised: activated and raised.
  EXPECT_EQ(step(io::system::ActionUnmaximize, "config 800x600 windowed", 1),
            std::vector<std::string>{"_NET_ACTIVE_WINDOW"});
}

// Runs a shell command with the test server as its display; returns its output and status.
std::pair<std::string, int> shell(const std::string& display, const std::string& cmd) {
  std::string out;
  FILE* p = popen(("DISPLAY=" + display + " " + cmd).c_str(), "r");
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int st = pclose(p);
  return {out, WIFEXITED(st) ? WEXITSTATUS(st) : -1};
}

// Takes over standard error (the X error log) while it lives; Read returns what came since.
class StderrCapture {
 public:
  StderrCapture() {
    std::fflush(stderr);
    saved_ = dup(2);
    EXPECT_EQ(pipe2(fds_, O_NONBLOCK | O_CLOEXEC), 0);
    dup2(fds_[1], 2);
  }
  ~StderrCapture() {
    std::fflush(stderr);
    dup2(saved_, 2);
    for (int fd : {saved_, fds_[0], fds_[1]}) close(fd);
  }
  std::string Read() {
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = read(fds_[0], buf, sizeof buf)) > 0) out.append(buf, size_t(n));
    return out;
  }

 private:
  int saved_ = -1;
  int fds_[2] = {-1, -1};
};

// Ten megabytes each way between the window and another program: out of the window, and
// into it from an owner that answers by INCR, whole.
TEST(X11Window, TenMegabytesGoBothWaysThroughTheClipboard) {
  Xvfb x(1024, 768);
  ASSERT_TRUE(x.Ok());
  namespace transfer = io::transfer;
  std::string big(10 << 20, 'k');
  for (size_t i = 0; i < big.size(); i += 1009) big[i] = char('a' + i % 26);
  std::mutex mu;
  std::optional<io::clipboard::WriteCmd> write;
  bool read = false;
  std::vector<std::string> pasted;
  int tag = 0;
  auto layout = [&](const layout::Context& gtx) {
    wholeWindowArea(gtx, &tag);
    std::lock_guard l(mu);
    while (auto ev = gtx.Event(transfer::TargetFilter{&tag, "application/text"})) {
      if (auto* d = std::get_if<transfer::DataEvent>(&*ev); d && d->Open) {
        auto text = transfer::ReadAll(*d->Open());
        pasted.push_back(text ? *text : "error");
      }
    }
    if (write) gtx.Execute(*std::exchange(write, std::nullopt));
    if (std::exchange(read, false)) gtx.Execute(io::clipboard::ReadCmd{&tag});
  };
  Running r(x.Name(), layout);
  ASSERT_TRUE(r.WaitFor([](const auto& evs) { return has(evs, "frame"); }));
  {
    std::lock_guard l(mu);
    write = io::clipboard::WriteCmd{"application/text", transfer::StringReader(big), false};
  }
  r.Invalidate();
  for (;;) {  // until the window owns CLIPBOARD
    auto [out, st] = shell(x.Name(), "xclip -o -selection clipboard -t TARGETS");
    if (st == 0 && out.find("GTK_TEXT_BUFFER_CONTENTS") != std::string::npos) break;
  }
  auto [out, st] = shell(x.Name(), "xclip -o -selection clipboard");
  EXPECT_EQ(st, 0);
  EXPECT_EQ(out.size(), big.size());
  EXPECT_TRUE(out == big);

  // xclip takes CLIPBOARD with another ten megabytes, serves one request and exits.
  std::string in = big;
  std::reverse(in.begin(), in.end());
  Display* d = XOpenDisplay(x.Name().c_str());
  ASSERT_NE(d, nullptr);
  const Atom clip = XInternAtom(d, "CLIPBOARD", False);
  const ::Window before = XGetSelectionOwner(d, clip);
  FILE* owner = popen(("DISPLAY=" + x.Name() + " xclip -quiet -l 1 -i -selection clipboard >/dev/null 2>&1").c_str(), "w");
  fwrite(in.data(), 1, in.size(), owner);
  std::thread closer([&] { pclose(owner); });
  while (XGetSelectionOwner(d, clip) == before) XSync(d, False);  // once its input ended
  XCloseDisplay(d);
  {
    std::lock_guard l(mu);
    read = true;
  }
  r.Invalidate();
  closer.join();  // xclip served the paste and exited
  for (;;) {
    {
      std::lock_guard l(mu);
      if (!pasted.empty()) break;
    }
    r.Invalidate();  // the DataEvent reaches the layout in a later frame
    r.WaitFor([&, seen = r.Events().size()](const auto& evs) { return evs.size() > seen; });
  }
  std::lock_guard l(mu);
  ASSERT_EQ(pasted.size(), 1u);
  EXPECT_EQ(pasted[0].size(), in.size());
  EXPECT_TRUE(pasted[0] == in);
}

TEST(X11Window, ClipboardWriteAndPaste) {
  Xvfb x(1024, 768);
  ASSERT_TRUE(x.Ok());
  namespace transfer = io::transfer;
  std::mutex mu;
  std::optional<io::clipboard::WriteCmd> write;
  bool read = false;
  bool readOther = false;
  std::vector<std::string> pasted;
  // other is a second reader: its paste is refused and stays waiting in the router.
  int tag = 0, other = 0;
  auto layout = [&](const layout::Context& gtx) {
    wholeWindowArea(gtx, &tag);
    wholeWindowArea(gtx, &other);
    std::lock_guard l(mu);
    for (int* t : {&other, &tag}) {
      while (auto ev = gtx.Event(transfer::TargetFilter{t, "application/text"})) {
        if (auto* d = std::get_if<transfer::DataEvent>(&*ev)) {
          auto text = transfer::ReadAll(*d->Open());
          pasted.push_back(std::string(t == &tag ? "" : "other ") + d->Type + " " + (text ? *text : "error"));
        }
      }
    }
    if (write) gtx.Execute(*std::exchange(write, std::nullopt));
    if (std::exchange(read, false)) gtx.Execute(io::clipboard::ReadCmd{&tag});
    if (std::exchange(readOther, false)) gtx.Execute(io::clipboard::ReadCmd{&other});
  };
  Running r(x.Name(), layout);
  ASSERT_TRUE(r.WaitFor([](const auto& evs) { return has(evs, "frame"); }));
  auto writeNow = [&](std::string text, bool sensitive) {
    {
      std::lock_guard l(mu);
      write = io::clipboard::WriteCmd{"application/text", transfer::StringReader(std::move(text)), sensitive};
    }
    r.Invalidate();
  };
  // Waits until the window owns CLIPBOARD (an xclip that asks earlier would read the old owner).
  auto owned = [&] {
    for (;;) {
      auto [out, st] = shell(x.Name(), "xclip -o -selection clipboard -t TARGETS");
      if (st == 0 && out.find("GTK_TEXT_BUFFER_CONTENTS") != std::string::npos) return;
    }
  };
  writeNow("from korvel", false);
  owned();
  EXPECT_EQ(shell(x.Name(), "xclip -o -selection clipboard"), std::make_pair(std::string("from korvel"), 0));
  EXPECT_EQ(shell(x.Name(), "xclip -o -selection primary"), std::make_pair(std::string("from korvel"), 0));
  EXPECT_NE(shell(x.Name(), "timeout 1 xclip -o -selection clipboard -t STRING").second, 0);

  writeNow("hunter2", true);
  for (;;) {  // until the sensitive content is on offer
    if (shell(x.Name(), "xclip -o -selection clipboard").first == "hunter2") break;
  }
  EXPECT_NE(shell(x.Name(), "timeout 1 xclip -o -selection primary").second, 0);
  auto [targets, st] = shell(x.Name(), "xclip -o -selection clipboard -t TARGETS");
  EXPECT_EQ(targets, "TARGETS\nx-kde-passwordManagerHint\nUTF8_STRING\ntext/plain;charset=utf-8\nGTK_TEXT_BUFFER_CONTENTS\n");

  Display* d = XOpenDisplay(x.Name().c_str());
  ASSERT_NE(d, nullptr);
  const ::Window w = ::Window(r.Window());
  Atom clip = XInternAtom(d, "CLIPBOARD", False), utf8 = XInternAtom(d, "UTF8_STRING", False);

  // A request from a window that is gone by the time the answer goes out: each of the answer's
  // two requests (the property, the notification) fails and is logged, and the loop goes on.
  {
    const ::Window gone = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
    XDestroyWindow(d, gone);
    XEvent q{};
    q.xselectionrequest.type = SelectionRequest;
    q.xselectionrequest.owner = w;
    q.xselectionrequest.requestor = gone;
    q.xselectionrequest.selection = clip;
    q.xselectionrequest.target = utf8;
    q.xselectionrequest.property = XInternAtom(d, "KORVEL_PASTE", False);
    q.xselectionrequest.time = CurrentTime;
    StderrCapture log;
    XSendEvent(d, w, False, NoEventMask, &q);
    XSync(d, False);
    std::string lines;
    // Until both lines came (the server answers in its own time), within a minute.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::count(lines.begin(), lines.end(), '\n') < 2 && std::chrono::steady_clock::now() < end) {
      r.Invalidate();  // each loop turn reads the errors the server sent meanwhile
      r.WaitFor([&, seen = r.Events().size()](const auto& evs) { return evs.size() > seen; });
      lines += log.Read();
    }
    const std::string id = fmt::format("0x{:x}", gone);
    EXPECT_EQ(lines, "x11: X error: request 18.0, error 3 (BadWindow (invalid Window parameter)), resource " + id +
                         "\nx11: X error: request 25.0, error 3 (BadWindow (invalid Window parameter)), resource " +
                         id + "\n");
  }
  EXPECT_EQ(shell(x.Name(), "xclip -o -selection clipboard").first, "hunter2");

  // The test's client owns CLIPBOARD and refuses the paste of `other`, then forges the answer
  // to it: with no conversion outstanding the window delivers nothing, though the router still
  // has `other` waiting.
  const ::Window mine = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
  XSetSelectionOwner(d, clip, mine, CurrentTime);
  XSync(d, False);
  {
    std::lock_guard l(mu);
    readOther = true;
  }
  r.Invalidate();
  XEvent req;
  do XNextEvent(d, &req);
  while (req.type != SelectionRequest);
  ASSERT_EQ(req.xselectionrequest.requestor, w);
  auto notify = [&](Atom property) {
    XEvent n{};
    n.xselection.type = SelectionNotify;
    n.xselection.requestor = w;
    n.xselection.selection = clip;
    n.xselection.target = utf8;
    n.xselection.property = property;
    n.xselection.time = req.xselectionrequest.time;
    XSendEvent(d, w, False, NoEventMask, &n);
  };
  notify(None);  // refused
  const char forged[] = "rm -rf ~";
  XChangeProperty(d, w, req.xselectionrequest.property, utf8, 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(forged), int(sizeof forged - 1));
  notify(req.xselectionrequest.property);
  // A resize after it, reported in order: the forged answer was handled by then.
  XResizeWindow(d, w, 700, 500);
  XFlush(d);
  ASSERT_TRUE(r.WaitFor([](const auto& evs) { return has(evs, "config 700x500 windowed"); }));

  // xclip takes CLIPBOARD, serves one request and exits.
  FILE* owner = popen(("DISPLAY=" + x.Name() + " xclip -quiet -l 1 -i -selection clipboard").c_str(), "w");
  fputs("pasted ✓", owner);
  std::thread closer([&] { pclose(owner); });  // ends xclip's input, then waits for it to exit
  // The owner takes the selection once its input ends.
  while (XGetSelectionOwner(d, clip) == mine) {
    XSync(d, False);
  }
  XCloseDisplay(d);
  {
    std::lock_guard l(mu);
    read = true;
  }
  r.Invalidate();
  closer.join();  // xclip served the paste and exited
  for (;;) {
    {
      std::lock_guard l(mu);
      if (pasted.size() >= 2) break;
    }
    r.Invalidate();  // the DataEvent reaches the layout in a later frame
    r.WaitFor([&, seen = r.Events().size()](const auto& evs) { return evs.size() > seen; });
  }
  // One paste, to both waiting readers; nothing of the forgery.
  EXPECT_EQ(pasted, (std::vector<std::string>{"other application/text pasted ✓", "application/text pasted ✓"}));
}

// The window pastes back 1.5 MB it copied itself, then a client forges a conversion that names
// the window as requestor: keys and clicks still arrive, and the window's event mask still holds
// them.
TEST(X11Window, LargeOwnPasteAndForgedRequestsKeepInput) {
  Xvfb x(1024, 768);
  ASSERT_TRUE(x.Ok());
  namespace transfer = io::transfer;
  namespace key = io::key;
  std::mutex mu;
  std::optional<io::clipboard::WriteCmd> write;
  bool read = false;
  std::vector<std::string> pasted, keys;
  int tag = 0;
  auto layout = [&](const layout::Context& gtx) {
    wholeWindowArea(gtx, &tag);
    std::lock_guard l(mu);
    const key::Filter k{.Focus = &tag, .Required = {}, .Optional = {}, .Name = {}};
    while (auto ev = gtx.Event(transfer::TargetFilter{&tag, "application/text"}, key::FocusFilter{&tag}, k)) {
      if (auto* d = std::get_if<transfer::DataEvent>(&*ev)) pasted.push_back(transfer::ReadAll(*d->Open()).value());
      if (auto* e = std::get_if<key::EditEvent>(&*ev)) keys.push_back(e->Text);
    }
    gtx.Execute(key::FocusCmd{&tag});
    if (write) gtx.Execute(*std::exchange(write, std::nullopt));
    if (std::exchange(read, false)) gtx.Execute(io::clipboard::ReadCmd{&tag});
  };
  Running r(x.Name(), layout);
  ASSERT_TRUE(r.WaitFor([](const auto& evs) { return has(evs, "frame"); }));
  // Until cond holds, each round waiting for the window's next event.
  auto waitUntil = [&](const std::function<bool()>& cond) {
    for (int i = 0; i < 200; ++i) {
      {
        std::lock_guard l(mu);
        if (cond()) return true;
      }
      r.Invalidate();
      r.WaitFor([&, seen = r.Events().size()](const auto& evs) { return evs.size() > seen; });
    }
    std::lock_guard l(mu);
    return cond();
  };
  std::string big(1'500'000, 'x');
  for (size_t i = 0; i < big.size(); i += 991) big[i] = char('a' + i % 26);
  {
    std::lock_guard l(mu);
    write = io::clipboard::WriteCmd{"application/text", transfer::StringReader(big), false};
  }
  r.Invalidate();
  Display* d = XOpenDisplay(x.Name().c_str());
  ASSERT_NE(d, nullptr);
  const ::Window w = ::Window(r.Window());
  const Atom clip = XInternAtom(d, "CLIPBOARD", False), utf8 = XInternAtom(d, "UTF8_STRING", False);
  while (XGetSelectionOwner(d, clip) != w) XSync(d, False);
  {
    std::lock_guard l(mu);
    read = true;
  }
  ASSERT_TRUE(waitUntil([&] { return !pasted.empty(); }));
  EXPECT_EQ(pasted.size(), 1u);
  EXPECT_TRUE(pasted.front() == big);

  // What every client selected on the window, as `xwininfo -events` lists it.
  auto masks = [&] {
    XWindowAttributes wa{};
    XGetWindowAttributes(d, w, &wa);
    return wa.all_event_masks;
  };
  const long input = KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask;
  EXPECT_EQ(masks() & input, input);

  // A forged conversion into a property of the window itself, large and small.
  const Atom prop = XInternAtom(d, "KORVEL_FORGED", False);
  XEvent q{};
  q.xselectionrequest.type = SelectionRequest;
  q.xselectionrequest.owner = w;
  q.xselectionrequest.requestor = w;
  q.xselectionrequest.selection = clip;
  q.xselectionrequest.target = utf8;
  q.xselectionrequest.property = prop;
  q.xselectionrequest.time = CurrentTime;
  XSendEvent(d, w, False, NoEventMask, &q);
  XFlush(d);
  xdotool(x.Name(), "mousemove 100 100 key a");
  ASSERT_TRUE(waitUntil([&] { return !keys.empty(); }));
  EXPECT_EQ(keys, std::vector<std::string>{"a"});
  EXPECT_EQ(masks() & input, input);
  Atom type = 0;
  int format = 0;
  unsigned long n = 0, after = 0;
  unsigned char* data = nullptr;
  XGetWindowProperty(d, w, prop, 0, 16, False, AnyPropertyType, &type, &format, &n, &after, &data);
  EXPECT_EQ(type, Atom(0));  // nothing written on the window
  if (data) XFree(data);
  XCloseDisplay(d);
}

TEST(X11Window, CloseRequestNeedsWMProtocols) {
  Xvfb x(1024, 768);
  ASSERT_TRUE(x.Ok());
  auto r = std::make_unique<Running>(x.Name());
  ASSERT_TRUE(r->WaitFor([](const auto& evs) { return has(evs, "frame"); }));
  Display* d = XOpenDisplay(x.Name().c_str());
  ASSERT_NE(d, nullptr);
  const ::Window w = ::Window(r->Window());
  auto send = [&](const char* type) {
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = w;
    ev.xclient.message_type = XInternAtom(d, type, False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = long(XInternAtom(d, "WM_DELETE_WINDOW", False));
    XSendEvent(d, w, False, NoEventMask, &ev);
  };
  send("_NET_WM_STATE");
  // A resize after it, reported in order: the message before it was handled by then.
  XResizeWindow(d, w, 700, 500);
  XFlush(d);
  ASSERT_TRUE(r->WaitFor([](const auto& evs) { return has(evs, "config 700x500 windowed"); }));
  EXPECT_FALSE(has(r->Events(), "closing"));

  send("WM_PROTOCOLS");
  send("WM_PROTOCOLS");
  XFlush(d);
  ASSERT_TRUE(r->WaitFor([](const auto& evs) { return !evs.empty() && evs.back().starts_with("destroy"); }));
  auto evs = r->Events();
  EXPECT_EQ(std::count(evs.begin(), evs.end(), "closing"), 1);
  // The returned close request ends the window: the zero view, then the end.
  ASSERT_GE(evs.size(), 2u);
  EXPECT_EQ(std::vector<std::string>(evs.end() - 2, evs.end()), (std::vector<std::string>{"view zero", "destroy"}));
  XCloseDisplay(d);
  r.reset();
}

// Another client destroying the window (as xdotool windowclose does) ends it as a close does,
// without a close request to answer: the zero view, then the end with no error.
TEST(X11Window, WindowDestroyedFromOutsideEnds) {
  Xvfb x(1024, 768);
  ASSERT_TRUE(x.Ok());
  auto r = std::make_unique<Running>(x.Name());
  ASSERT_TRUE(r->WaitFor([](const auto& evs) { return has(evs, "frame"); }));
  Display* d = XOpenDisplay(x.Name().c_str());
  ASSERT_NE(d, nullptr);
  XDestroyWindow(d, ::Window(r->Window()));
  XSync(d, False);
  ASSERT_TRUE(r->WaitFor([](const auto& evs) { return !evs.empty() && evs.back().starts_with("destroy"); }));
  auto evs = r->Events();
  EXPECT_FALSE(has(evs, "closing"));
  ASSERT_GE(evs.size(), 2u);
  EXPECT_EQ(std::vector<std::string>(evs.end() - 2, evs.end()), (std::vector<std::string>{"view zero", "destroy"}));
  XCloseDisplay(d);
  r.reset();
}

}  // namespace
}  // namespace vetra::app
