#include "toolkit/app/wayland_window.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "tests/fixtures/display/weston.h"
#include "tests/fixtures/wayland/fake_compositor.h"
#include "toolkit/app/app.h"
#include "toolkit/io/system/action.h"
#include "toolkit/layout/layout.h"

namespace vetra::app {
namespace {

using korvel::fixtures::display::Weston;
using korvel::fixtures::wayland::Count;
using korvel::fixtures::wayland::FakeCompositor;
using korvel::fixtures::wayland::Has;
using ::testing::ElementsAre;

// The number of lines starting with prefix.
size_t countPrefix(const std::vector<std::string>& evs, std::string_view prefix) {
  return size_t(std::ranges::count_if(evs, [&](const std::string& e) { return e.starts_with(prefix); }));
}

// Frames without pixels: no GPU context is made.
Option customRenderer() {
  return [](unit::Metric, Config& c) { c.CustomRenderer = true; };
}

// Only the Wayland back end is tried while it lives, so its error reaches the DestroyEvent.
class WaylandOnly {
 public:
  WaylandOnly() : saved_(detail::windowConstructors()) { detail::windowConstructors() = {detail::newWLWindow}; }
  ~WaylandOnly() { detail::windowConstructors() = saved_; }

 private:
  std::vector<detail::windowConstructor> saved_;
};

// A Window on its own event-loop thread. Each returned event is recorded as a line; options,
// actions and the animation switch are applied on the loop thread after the next event.
class Running {
 public:
  explicit Running(std::vector<app::Option> opts = {}) {
    opts.insert(opts.begin(), {customRenderer(), Size(unit::Dp(800), unit::Dp(600)), Decorated(false)});
    w_.Option(std::move(opts));
    thread_ = std::thread([this] { loop(); });
  }
  ~Running() {
    if (!ended()) {
      Perform(io::system::ActionClose);
      WaitFor([](const auto& evs) { return !evs.empty() && evs.back().starts_with("destroy"); });
    }
    thread_.join();
  }

  void Perform(io::system::Action a) {
    post([this, a] { w_.Perform(a); });
  }
  void Options(std::vector<app::Option> opts) {
    post([this, opts] { w_.Option(opts); });
  }
  void Animate(bool on) {
    animate_ = on;
    w_.Invalidate();
  }
  bool WaitFor(const std::function<bool(const std::vector<std::string>&)>& pred) {
    std::unique_lock l(mu_);
    // Up to 120 s: a window's first frame on a loaded machine takes a while.
    if (cv_.wait_for(l, std::chrono::seconds(120), [&] { return pred(events_); })) return true;
    ADD_FAILURE() << "events: " << ::testing::PrintToString(events_);
    return false;
  }
  bool WaitForLine(const std::string& s) {
    return WaitFor([&](const auto& evs) { return std::find(evs.begin(), evs.end(), s) != evs.end(); });
  }
  std::vector<std::string> Events() {
    std::lock_guard l(mu_);
    return events_;
  }
  std::vector<std::string> Events(std::string_view prefix) {
    std::vector<std::string> out;
    for (std::string& e : Events()) {
      if (e.starts_with(prefix)) out.push_back(std::move(e));
    }
    return out;
  }
  WaylandViewEvent View() {
    std::lock_guard l(mu_);
    return view_;
  }

 private:
  bool ended() {
    std::lock_guard l(mu_);
    return !events_.empty() && events_.back().starts_with("destroy");
  }
  void post(std::function<void()> f) {
    {
      std::lock_guard l(mu_);
      posted_.push_back(std::move(f));
    }
    w_.Invalidate();
  }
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
      if (auto* v = std::get_if<WaylandViewEvent>(&e)) {
        {
          std::lock_guard l(mu_);
          if (v->Valid()) view_ = *v;
        }
        record(v->Valid() ? "view" : "view zero");
      } else if (auto* c = std::get_if<ConfigEvent>(&e)) {
        record(fmt::format("config {}x{} {}{}", c->Config.Size.X, c->Config.Size.Y, c->Config.Mode.String(),
                           c->Config.Decorated ? " decorated" : ""));
      } else if (auto* f = std::get_if<FrameEvent>(&e)) {
        layout::Context gtx = app::NewContext(ops, *f);
        if (animate_) gtx.Execute(op::InvalidateCmd{});
        f->Frame(ops);
        record(fmt::format("frame {}x{} {}", f->Size.X, f->Size.Y, f->Metric.PxPerDp));
      } else if (std::holds_alternative<std::shared_ptr<ClosingEvent>>(e)) {
        record("closing");
      }
      std::vector<std::function<void()>> fs;
      {
        std::lock_guard l(mu_);
        fs.swap(posted_);
      }
      for (auto& f : fs) f();
    }
  }

  app::Window w_;
  std::thread thread_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> events_;
  std::vector<std::function<void()>> posted_;
  std::atomic<bool> animate_{false};
  WaylandViewEvent view_;
};

// The client has handled everything the compositor sent before this call.
void settle(FakeCompositor& fake) {
  static uint32_t serial = 1000;
  const uint32_t s = serial++;
  fake.Ping(s);
  ASSERT_TRUE(fake.WaitFor([&](const auto& r) { return Has(r, "xdg_wm_base.pong " + std::to_string(s)); }));
}

bool started(FakeCompositor& fake) {
  return fake.WaitFor([](const auto& r) { return Has(r, "wl_surface.commit"); });
}

// The window has asked for its first configure, got one of width × height and drawn it.
void configured(FakeCompositor& fake, Running& r, int width, int height) {
  ASSERT_TRUE(started(fake));
  fake.Configure(width, height);
  ASSERT_TRUE(r.WaitForLine(fmt::format("frame {}x{} 1", width, height)));
}

// weston's environment for this process, with no X display to fall back on.
void useWeston(const Weston& w) {
  unsetenv("DISPLAY");
  setenv("XDG_RUNTIME_DIR", w.RuntimeDir().c_str(), 1);
  setenv("WAYLAND_DISPLAY", w.Name().c_str(), 1);
}

TEST(WaylandWeston, RunsWithoutX11AndDrawsOnceAtItsOwnSize) {
  Weston weston({.width = 1024, .height = 768});
  ASSERT_TRUE(weston.Ok()) << weston.Log();
  useWeston(weston);
  Running r;
  // 800 × 600 dp: no toolkit bar is added, since the window shows none.
  ASSERT_TRUE(r.WaitForLine("frame 800x600 1"));
  const WaylandViewEvent v = r.View();
  EXPECT_NE(v.Display, nullptr);
  EXPECT_NE(v.Surface, nullptr);
  EXPECT_NE(v.Toplevel, nullptr);
  const auto evs = r.Events();
  EXPECT_EQ(evs.front(), "view");
  EXPECT_EQ(r.Events("frame").size(), 1u);
}

TEST(WaylandWeston, NoOutputs) {
  Weston weston({.outputs = false});
  ASSERT_TRUE(weston.Ok()) << weston.Log();
  useWeston(weston);
  WaylandOnly only;
  Window w;
  w.Option({customRenderer()});
  app::Event e = w.Event();
  auto* d = std::get_if<DestroyEvent>(&e);
  ASSERT_NE(d, nullptr);
  ASSERT_TRUE(d->Err);
  EXPECT_EQ(d->Err->Message(), "wayland: no outputs available");
}

// In a process of its own (GLib keeps the settings sources it found): the window's PxPerDp on
// a weston of scale 2 under the given settings environment, printed for the parent to match.
[[noreturn]] void scaleChild(const std::function<void(const std::string& dir)>& setup) {
  char tmpl[] = "/tmp/korvel-gsettings-XXXXXX";
  const std::string dir = mkdtemp(tmpl);
  setup(dir);
  int code = 1;
  {
    Weston weston({.scale = 2});
    if (weston.Ok()) {
      useWeston(weston);
      Running r;
      if (r.WaitFor([](const auto& evs) { return std::ranges::any_of(evs, [](auto& e) { return e.starts_with("frame"); }); })) {
        std::fprintf(stderr, "%s\n", r.Events("frame").front().c_str());
        code = 0;
      }
    }
  }
  std::filesystem::remove_all(dir);
  std::exit(code);
}

TEST(WaylandWeston, ScaleTimesTextScalingFactor) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct row {
    const char* name;
    std::function<void(const std::string&)> setup;
    const char* frame;
  } rows[] = {
      {"keyfile factor 1.25",
       [](const std::string& dir) {
         std::filesystem::create_directories(dir + "/glib-2.0/settings");
         std::ofstream(dir + "/glib-2.0/settings/keyfile") << "[org/gnome/desktop/interface]\ntext-scaling-factor=1.25\n";
         setenv("GSETTINGS_BACKEND", "keyfile", 1);
         setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
       },
       "frame [0-9]+x[0-9]+ 2.5"},
      {"no schema",
       [](const std::string& dir) {
         setenv("XDG_DATA_DIRS", dir.c_str(), 1);
         setenv("GSETTINGS_SCHEMA_DIR", dir.c_str(), 1);
       },
       "frame [0-9]+x[0-9]+ 2\n"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EXIT(scaleChild(r.setup), ::testing::ExitedWithCode(0), r.frame);
  }
}

// Globals of the fake compositor, at the versions of each row.
struct globalsRow {
  const char* name;
  std::vector<FakeCompositor::Global> globals;
  const char* err;
};

TEST(WaylandFake, MissingGlobals) {
  using G = FakeCompositor::Global;
  const G compositor{"wl_compositor", 4}, shm{"wl_shm"}, output{"wl_output", 2}, wm{"xdg_wm_base", 1};
  const globalsRow rows[] = {
      {"nothing", {}, "wayland: no compositor available"},
      {"no compositor", {shm, output, wm}, "wayland: no compositor available"},
      {"compositor 2", {{"wl_compositor", 2}, shm, output, wm}, "wayland: no compositor available"},
      {"no xdg_wm_base", {compositor, shm, output}, "wayland: no xdg_wm_base available"},
      {"no wl_shm", {compositor, output, wm}, "wayland: no wl_shm available"},
      {"output 1", {compositor, shm, {"wl_output", 1}, wm}, "wayland: no outputs available"},
      {"no output", {compositor, shm, wm}, "wayland: no outputs available"},
  };
  for (const globalsRow& row : rows) {
    SCOPED_TRACE(row.name);
    FakeCompositor fake;
    if (!row.globals.empty()) fake.Add(row.globals);
    WaylandOnly only;
    Window w;
    w.Option({customRenderer()});
    app::Event e = w.Event();
    auto* d = std::get_if<DestroyEvent>(&e);
    ASSERT_NE(d, nullptr);
    ASSERT_TRUE(d->Err);
    EXPECT_EQ(d->Err->Message(), row.err);
    // The client went away by itself, not over a protocol error.
    EXPECT_TRUE(fake.WaitFor([](const auto& r) { return Has(r, "disconnect"); }));
    EXPECT_FALSE(Has(fake.Requests(), "bind wl_compositor 2"));
    EXPECT_FALSE(Has(fake.Requests(), "bind wl_output 1"));
  }
}

TEST(WaylandFake, BindsAtItsOwnVersionsAndOnlyTheFirstSeat) {
  FakeCompositor fake;
  fake.Add({{"wl_compositor", 6},
            {"wl_shm"},
            {"wl_output", 3},
            {"xdg_wm_base", 3},
            {"wl_seat", 7, 1, 3},
            {"wl_seat", 5},
            {"wl_data_device_manager", 3},
            {"zxdg_decoration_manager_v1", 1},
            {"zwp_text_input_manager_v3", 1}});
  Running r;
  ASSERT_NO_FATAL_FAILURE(configured(fake, r, 640, 480));
  const auto reqs = fake.Requests();
  for (const char* b : {"bind wl_compositor 3", "bind wl_output 2", "bind xdg_wm_base 1", "bind wl_seat 5",
                        "bind wl_data_device_manager 3", "bind zxdg_decoration_manager_v1 1",
                        "bind zwp_text_input_manager_v3 1"}) {
    EXPECT_TRUE(Has(reqs, b)) << b;
  }
  EXPECT_EQ(Count(reqs, "bind wl_seat"), 1u);
  // Capabilities pointer and keyboard.
  EXPECT_TRUE(Has(reqs, "wl_seat.get_pointer new wl_pointer"));
  EXPECT_TRUE(Has(reqs, "wl_seat.get_keyboard new wl_keyboard"));
  EXPECT_FALSE(Has(reqs, "wl_seat.get_touch"));
}

TEST(WaylandFake, SeatBelowVersion5IsNotBound) {
  FakeCompositor fake;
  fake.Add(FakeCompositor::Desktop());
  fake.Add({"wl_seat", 4, 1, 7});
  Running r;
  ASSERT_NO_FATAL_FAILURE(configured(fake, r, 320, 240));
  EXPECT_FALSE(Has(fake.Requests(), "bind wl_seat"));
}

TEST(WaylandFake, SeatDevicesFollowCapabilitiesAndGoWithTheGlobal) {
  FakeCompositor fake;
  fake.Add(FakeCompositor::Desktop());
  const uint32_t seat = fake.Add({"wl_seat", 5, 1, 7});
  Running r;
  ASSERT_NO_FATAL_FAILURE(configured(fake, r, 320, 240));
  auto has = [&](const char* s) { return fake.WaitFor([&](const auto& q) { return Has(q, s); }); };
  EXPECT_TRUE(has("wl_seat.get_touch new wl_touch"));
  fake.SeatCapabilities(1);  // pointer only
  EXPECT_TRUE(has("wl_keyboard.release"));
  EXPECT_TRUE(has("wl_touch.release"));
  fake.Remove(seat);
  EXPECT_TRUE(has("wl_pointer.release"));
  EXPECT_TRUE(has("wl_seat.release"));
  // The window goes on without input.
  fake.Configure(200, 100);
  EXPECT_TRUE(r.WaitForLine("frame 200x100 1"));
}

TEST(WaylandFake, NothingDrawnBeforeTheFirstConfigure) {
  FakeCompositor fake;
  fake.Add(FakeCompositor::Desktop());
  Running r;
  ASSERT_TRUE(started(fake));
  settle(fake);
  EXPECT_TRUE(r.Events("frame").empty());
  EXPECT_TRUE(Has(fake.Requests(), "xdg_toplevel.set_app_id"));
  fake.Configure(640, 480);
  ASSERT_TRUE(r.WaitForLine("frame 640x480 1"));
  EXPECT_TRUE(fake.WaitFor([](const auto& q) { return Has(q, "xdg_surface.ack_configure 1"); }));
  settle(fake);
  EXPECT_EQ(r.Events("frame").size(), 1u);
}

TEST(WaylandFake, ScaleFollowsTheOutputsTheSurfaceIsOn) {
  FakeCompositor fake;
  fake.Add({{"wl_compositor", 4}, {"wl_shm"}, {"xdg_wm_base", 1}});
  const uint32_t one = fake.Add({"wl_output", 2, 1});
  Running r;
  ASSERT_NO_FATAL_FAILURE(configured(fake, r, 400, 300));
  const uint32_t two = fake.Add({"wl_output", 2, 2});
  ASSERT_TRUE(fake.WaitFor([](const auto& q) { return Count(q, "bind wl_output") == 2; }));
  settle(fake);

  fake.Enter(one);
  ASSERT_TRUE(r.WaitFor([](const auto& evs) { return std::ranges::count(evs, "frame 400x300 1") == 2; }));
  fake.Enter(two);
  ASSERT_TRUE(r.WaitForLine("frame 800x600 2"));
  EXPECT_TRUE(fake.WaitFor([](const auto& q) { return Has(q, "wl_surface.set_buffer_scale 2"); }));
  fake.Leave(two);
  ASSERT_TRUE(r.WaitFor([](const auto& evs) { return std::ranges::count(evs, "frame 400x300 1") == 3; }));
  // Window and cursor surface at the start, then back to 1.
  EXPECT_TRUE(fake.WaitFor([](const auto& q) { return Count(q, "wl_surface.set_buffer_scale 1") == 3; }));
}

TEST(WaylandFake, PingIsAnsweredWithItsSerial) {
  FakeCompositor fake;
  fake.Add(FakeCompositor::Desktop());
  Running r;
  ASSERT_TRUE(started(fake));
  fake.Ping(4242);
  EXPECT_TRUE(fake.WaitFor([](const auto& q) { return Has(q, "xdg_wm_base.pong 4242"); }));
}

TEST(WaylandFake, AnimationDrawsOneFramePerCallback) {
  FakeCompositor fake;
  fake.Add(FakeCompositor::Desktop());
  Running r;
  ASSERT_NO_FATAL_FAILURE(configured(fake, r, 200, 100));
  r.Animate(true);
  ASSERT_TRUE(fake.WaitFor([](const auto& q) { return Count(q, "wl_surface.frame") == 1; }));
  settle(fake);
  const size_t frames = r.Events("frame").size();
  // At most one outstanding: nothing more until its done.
  EXPECT_EQ(fake.FrameCallbacks(), 1u);
  fake.FrameDone(0);
  ASSERT_TRUE(fake.WaitFor([](const auto& q) { return Count(q, "wl_surface.frame") == 2; }));
  settle(fake);
  EXPECT_EQ(r.Events("frame").size(), frames + 1);

  // A configure draws at once and asks for a newer callback; the done of the older one draws
  // nothing.
  fake.Configure(300, 100);
  ASSERT_TRUE(r.WaitForLine("frame 300x100 1"));
  ASSERT_TRUE(fake.WaitFor([](const auto& q) { return Count(q, "wl_surface.frame") == 3; }));
  settle(fake);
  const size_t after = r.Events("frame").size();
  fake.FrameDone(1);
  settle(fake);
  EXPECT_EQ(r.Events("frame").size(), after);
  EXPECT_EQ(fake.FrameCallbacks(), 3u);
  fake.FrameDone(2);
  ASSERT_TRUE(fake.WaitFor([](const auto& q) { return Count(q, "wl_surface.frame") == 4; }));
  r.Animate(false);
  // A redraw waits for the outstanding callback, and the close posted at the end goes out after
  // the window's next event: answer the callback so that the event comes.
  fake.FrameDone(3);
}

TEST(WaylandFake, ModesTitleAndLimits) {
  FakeCompositor fake;
  fake.Add(FakeCompositor::Desktop());
  Running r({Title("first")});
  ASSERT_NO_FATAL_FAILURE(configured(fake, r, 640, 480));
  auto mark = [&] { return fake.Requests().size(); };
  auto since = [&](size_t from) {
    auto q = fake.Requests();
    return std::vector<std::string>(q.begin() + long(from), q.end());
  };

  // The mode follows the states the compositor reports: a maximise request changes nothing
  // until the compositor confirms it, and the way back restores the windowed size.
  size_t m = mark();
  r.Options({Maximized.Option()});
  ASSERT_TRUE(fake.WaitFor([](const auto& q) { return Has(q, "xdg_toplevel.set_maximized"); }));
  settle(fake);
  EXPECT_EQ(r.Events("config").back(), "config 640x480 windowed");
  fake.Configure(1920, 1080, {XDG_TOPLEVEL_STATE_MAXIMIZED, XDG_TOPLEVEL_STATE_ACTIVATED});
  ASSERT_TRUE(r.WaitForLine("frame 1920x1080 1"));
  EXPECT_EQ(r.Events("config").back(), "config 1920x1080 maximized");
  r.Options({Windowed.Option()});
  ASSERT_TRUE(fake.WaitFor([](const auto& q) { return Has(q, "xdg_toplevel.unset_maximized"); }));
  fake.Configure(0, 0);
  ASSERT_TRUE(r.WaitFor([](const auto& evs) { return evs.back() == "frame 640x480 1"; }));
  EXPECT_EQ(r.Events("config").back(), "config 640x480 windowed");
  auto q = since(m);
  EXPECT_LT(std::ranges::find(q, "xdg_toplevel.set_maximized"), std::ranges::find(q, "xdg_toplevel.unset_maximized"));

  // An equal title and a zero minimum size send nothing.
  settle(fake);
  m = mark();
  size_t configs = r.Events("config").size();
  r.Options({Title("first"), MinSize(unit::Dp(0), unit::Dp(0))});
  ASSERT_TRUE(r.WaitFor([&](const auto& evs) { return countPrefix(evs, "config") > configs; }));
  settle(fake);
  for (const std::string& s : since(m)) EXPECT_FALSE(s.starts_with("xdg_toplevel.")) << s;
  EXPECT_EQ(Count(fake.Requests(), "xdg_toplevel.set_title"), 1u);

  // A minimise that no state confirms (a compositor that ignores it) leaves the window windowed,
  // and a maximise after it is sent; the compositor's maximised state then makes it maximised.
  const auto sent = [&](const char* what, size_t n) {
    return fake.WaitFor([&](const auto& q) { return Count(q, what) >= n; });
  };
  size_t maximises = Count(fake.Requests(), "xdg_toplevel.set_maximized");
  for (size_t round = 1; round <= 2; ++round) {
    r.Options({Minimized.Option()});
    ASSERT_TRUE(sent("xdg_toplevel.set_minimized", round));
    settle(fake);
    EXPECT_EQ(r.Events("config").back(), "config 640x480 windowed");
    r.Options({Maximized.Option()});
    ASSERT_TRUE(sent("xdg_toplevel.set_maximized", ++maximises));
  }
  fake.Configure(1920, 1080, {XDG_TOPLEVEL_STATE_MAXIMIZED});
  ASSERT_TRUE(r.WaitFor([](const auto& evs) { return evs.back() == "frame 1920x1080 1"; }));
  EXPECT_EQ(r.Events("config").back(), "config 1920x1080 maximized");
  // A maximise while maximised is still sent (the compositor decides).
  r.Options({Maximized.Option()});
  ASSERT_TRUE(sent("xdg_toplevel.set_maximized", ++maximises));
}

// Whatever size the compositor configures, a windowed window keeps at least its minimum size:
// a configure below it (a corner dragged too far) is answered with the minimum, each side on its
// own. A maximised or full-screen window takes the size it is given, as the protocol asks.
TEST(WaylandFake, ConfigureBelowTheMinimumSizeGetsTheMinimum) {
  FakeCompositor fake;
  fake.Add(FakeCompositor::Desktop());
  Running r({MinSize(unit::Dp(600), unit::Dp(400))});
  ASSERT_NO_FATAL_FAILURE(configured(fake, r, 800, 700));
  // The minimum the compositor was told, the window's own title bar included.
  int minY = 0;
  for (const std::string& q : fake.Requests()) {
    if (q.starts_with("xdg_toplevel.set_min_size 600 ")) minY = std::stoi(q.substr(q.rfind(' ') + 1));
  }
  ASSERT_GE(minY, 400);
  struct {
    int w, h;
    std::vector<uint32_t> states;
    std::string frame;
  } cases[] = {
      {500, 300, {XDG_TOPLEVEL_STATE_RESIZING}, fmt::format("600x{}", minY)},
      {700, 300, {XDG_TOPLEVEL_STATE_RESIZING}, fmt::format("700x{}", minY)},
      {100, minY + 10, {}, fmt::format("600x{}", minY + 10)},
      {640, 480, {XDG_TOPLEVEL_STATE_MAXIMIZED}, "640x480"},
      {500, 300, {XDG_TOPLEVEL_STATE_FULLSCREEN}, "500x300"},
      {1, 1, {}, fmt::format("600x{}", minY)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{}x{}", c.w, c.h));
    const size_t frames = r.Events("frame").size();
    fake.Configure(c.w, c.h, c.states);
    ASSERT_TRUE(r.WaitFor([&](const auto& evs) { return countPrefix(evs, "frame") > frames; }));
    EXPECT_EQ(r.Events("frame").back(), "frame " + c.frame + " 1");
    EXPECT_THAT(r.Events("config").back(), ::testing::StartsWith("config " + c.frame + " "));
  }
}

TEST(WaylandFake, ServerSideDecorations) {
  FakeCompositor fake;
  fake.Add(FakeCompositor::Desktop());
  fake.Add({"zxdg_decoration_manager_v1", 1});
  Running r;
  ASSERT_NO_FATAL_FAILURE(configured(fake, r, 640, 480));
  EXPECT_TRUE(Has(fake.Requests(), "zxdg_decoration_manager_v1.get_toplevel_decoration"));
  const size_t frames = r.Events("frame").size(), configs = r.Events("config").size();
  fake.DecorationMode(2);
  settle(fake);
  ASSERT_TRUE(r.WaitFor([&](const auto& evs) { return countPrefix(evs, "frame") == frames + 1; }));
  EXPECT_EQ(r.Events("config").size(), configs + 1);
  EXPECT_THAT(r.Events("config").back(), ::testing::EndsWith(" decorated"));
  fake.DecorationMode(2);
  settle(fake);
  EXPECT_EQ(r.Events("frame").size(), frames + 1);
  EXPECT_EQ(r.Events("config").size(), configs + 1);
}

// Every object the window made is destroyed by the window itself before it disconnects.
void expectAllDestroyed(const std::vector<std::string>& q) {
  EXPECT_EQ(Count(q, "wl_compositor.create_surface"), Count(q, "wl_surface.destroy"));
  EXPECT_EQ(Count(q, "xdg_wm_base.get_xdg_surface"), Count(q, "xdg_surface.destroy"));
  EXPECT_EQ(Count(q, "xdg_surface.get_toplevel"), Count(q, "xdg_toplevel.destroy"));
  EXPECT_EQ(Count(q, "xdg_wm_base.destroy"), 1u);
  EXPECT_EQ(Count(q, "wl_region.destroy"), Count(q, "wl_compositor.create_region"));
  EXPECT_EQ(q.back(), "disconnect");
}

TEST(WaylandFake, CloseRequests) {
  struct row {
    const char* name;
    std::function<void(FakeCompositor&, Running&)> ask;
  } rows[] = {
      {"toplevel close", [](FakeCompositor& f, Running&) { f.Close(); }},
      {"ActionClose twice",
       [](FakeCompositor&, Running& r) {
         r.Perform(io::system::ActionClose);
         r.Perform(io::system::ActionClose);
       }},
  };
  for (const row& rw : rows) {
    SCOPED_TRACE(rw.name);
    FakeCompositor fake;
    fake.Add(FakeCompositor::Desktop());
    fake.Add({"zxdg_decoration_manager_v1", 1});
    {
      Running r;
      ASSERT_NO_FATAL_FAILURE(configured(fake, r, 640, 480));
      rw.ask(fake, r);
      ASSERT_TRUE(r.WaitForLine("destroy"));
      const auto evs = r.Events();
      EXPECT_EQ(std::ranges::count(evs, "closing"), 1);
      ASSERT_GE(evs.size(), 2u);
      EXPECT_THAT(std::vector<std::string>(evs.end() - 2, evs.end()), ElementsAre("view zero", "destroy"));
    }
    ASSERT_TRUE(fake.WaitFor([](const auto& q) { return Has(q, "disconnect"); }));
    const auto q = fake.Requests();
    expectAllDestroyed(q);
    EXPECT_EQ(Count(q, "zxdg_toplevel_decoration_v1.destroy"), 1u);
  }
}

TEST(WaylandFake, CompositorThatDies) {
  FakeCompositor fake;
  fake.Add(FakeCompositor::Desktop());
  Running r;
  ASSERT_NO_FATAL_FAILURE(configured(fake, r, 640, 480));
  fake.Die();
  ASSERT_TRUE(r.WaitFor([](const auto& evs) { return evs.back().starts_with("destroy"); }));
  EXPECT_THAT(r.Events().back(), ::testing::StartsWith("destroy wayland: "));
  EXPECT_THAT(r.Events(), ::testing::Contains("view zero"));
}

}  // namespace
}  // namespace vetra::app
