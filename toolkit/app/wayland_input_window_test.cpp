// The Wayland window's input and clipboard end to end: a Window on its own loop thread against
// the fake compositor, whose seat plays the user's devices and whose data device plays the
// other application.
#include "toolkit/app/wayland_window.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <xkbcommon/xkbcommon.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "tests/fixtures/wayland/fake_compositor.h"
#include "toolkit/app/app.h"
#include "toolkit/app/wltest.h"
#include "toolkit/app/wayland_clipboard.h"
#include "toolkit/io/clipboard/clipboard.h"
#include "toolkit/io/event/op.h"
#include "toolkit/io/key/event.h"
#include "toolkit/io/pointer/event.h"
#include "toolkit/io/system/action.h"
#include "toolkit/io/transfer/transfer.h"
#include "toolkit/layout/layout.h"
#include "toolkit/op/clip/clip.h"
#include "toolkit/op/op.h"

namespace vetra::app {
namespace {

using korvel::fixtures::wayland::Count;
using korvel::fixtures::wayland::FakeCompositor;
using korvel::fixtures::wayland::Has;
namespace key = io::key;
namespace pointer = io::pointer;
namespace transfer = io::transfer;
using namespace std::chrono_literals;

// evdev key codes.
constexpr uint32_t keyA = 30, keyB = 48;
// Masks of the us keymap.
constexpr uint32_t maskShift = 1, maskCtrl = 4;

using vetra::app::wltest::usKeymap;

// A compositor with a desktop, a seat with every device and a data device manager; frames are
// answered as soon as they are asked for.
struct desktop {
  FakeCompositor fake;
  explicit desktop(int scale = 1) {
    fake.Add({{.iface = "wl_compositor", .version = 4},
              {.iface = "wl_shm"},
              {.iface = "wl_output", .version = 2, .scale = scale},
              {.iface = "xdg_wm_base", .version = 1}});
    fake.Add({.iface = "wl_seat", .version = 5, .caps = 7});
    fake.Add({.iface = "wl_data_device_manager", .version = 3});
    fake.AnswerFrames(true);
  }
};

class WaylandOnly {
 public:
  WaylandOnly() : saved_(detail::windowConstructors()) { detail::windowConstructors() = {detail::newWLWindow}; }
  ~WaylandOnly() { detail::windowConstructors() = saved_; }

 private:
  std::vector<detail::windowConstructor> saved_;
};

// What the test's widget saw, as lines, and the commands it is to run at its next frame.
struct widget {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> seen;
  std::vector<std::function<void(const layout::Context&)>> todo;
  int tag = 0;
  // Paste receivers: the router asks the back end again only for a receiver not yet waiting.
  int pasters[3] = {};
  std::atomic<bool> hideCursor{false};
  // Ask for every next frame, so that a command posted at any moment runs at the next one
  // (an Invalidate from another thread while a frame is under way may not bring another).
  std::atomic<bool> animate{false};

  void add(std::string s) {
    seen.push_back(std::move(s));
    cv.notify_all();
  }
  // The lines seen so far, once pred holds (120 s at most: a loaded machine).
  std::vector<std::string> waitFor(const std::function<bool(const std::vector<std::string>&)>& pred) {
    std::unique_lock l(mu);
    cv.wait_for(l, 120s, [&] { return pred(seen); });
    return seen;
  }
  std::vector<std::string> take() {
    std::lock_guard l(mu);
    return std::exchange(seen, {});
  }

  // The whole window takes pointer, key and paste events; its top 100 pixels are a move area.
  void layout(const layout::Context& gtx) {
    {
      op::clip::Stack st = op::clip::Rect(image::Rect(0, 0, 1600, 1200)).Push(*gtx.Ops);
      io::event::Op(*gtx.Ops, &tag);
      for (int& p : pasters) io::event::Op(*gtx.Ops, &p);
      st.Pop();
    }
    {
      op::clip::Stack st = op::clip::Rect(image::Rect(0, 0, 1600, 100)).Push(*gtx.Ops);
      io::system::ActionInputOp{io::system::ActionMove}.Add(*gtx.Ops);
      st.Pop();
    }
    const pointer::Filter ptr{&tag,
                              pointer::Press | pointer::Release | pointer::Move | pointer::Drag | pointer::Scroll |
                                  pointer::Cancel,
                              {-100000, 100000},
                              {-100000, 100000}};
    const key::Filter keys{.Focus = &tag, .Required = {}, .Optional = key::ModShift | key::ModCtrl, .Name = {}};
    std::lock_guard l(mu);
    for (int i = 0; i < 3; i++) {
      while (auto ev = gtx.Event(transfer::TargetFilter{&pasters[i], "application/text"})) {
        if (auto* d = std::get_if<transfer::DataEvent>(&*ev)) {
          auto text = transfer::ReadAll(*d->Open());
          add(fmt::format("paste {} {} {}", i, d->Type, text ? *text : "error"));
        }
      }
    }
    while (auto ev = gtx.Event(key::FocusFilter{&tag}, keys, ptr)) {
      if (auto* k = std::get_if<key::Event>(&*ev)) add("key " + k->Name + " " + k->State.String());
      if (auto* e = std::get_if<key::EditEvent>(&*ev)) add("edit " + e->Text);
      if (auto* p = std::get_if<pointer::Event>(&*ev)) {
        if (p->Kind == pointer::Scroll) {
          add(fmt::format("Scroll {},{}", p->Scroll.X, p->Scroll.Y));
        } else if (p->Kind == pointer::Cancel) {
          add("Cancel");
        } else {
          add(fmt::format("{} {}{} {} {},{}", p->Kind.String(), p->Source == pointer::Touch ? "touch " : "",
                          p->PointerID, p->Buttons.V, p->Position.X, p->Position.Y));
        }
      }
    }
    gtx.Execute(key::FocusCmd{&tag});
    if (hideCursor) pointer::CursorNone.Add(*gtx.Ops);
    for (auto& f : std::exchange(todo, {})) f(gtx);
    if (animate) gtx.Execute(op::InvalidateCmd{});
  }
};

// A Window on its own loop thread; each window event is recorded as a line.
class Running {
 public:
  Running(widget& wd, std::vector<app::Option> opts = {}) : wd_(wd) {
    opts.insert(opts.begin(), {[](unit::Metric, Config& c) { c.CustomRenderer = true; },
                               Size(unit::Dp(800), unit::Dp(600)), Decorated(false)});
    w_.Option(std::move(opts));
    thread_ = std::thread([this] { loop(); });
  }
  ~Running() {
    post([this] { w_.Perform(io::system::ActionClose); });
    WaitFor([](const auto& evs) { return !evs.empty() && evs.back().starts_with("destroy"); });
    thread_.join();
  }
  // Runs f in the widget's next frame.
  void Do(std::function<void(const layout::Context&)> f) {
    {
      std::lock_guard l(wd_.mu);
      wd_.todo.push_back(std::move(f));
    }
    w_.Invalidate();
  }
  // The same, and waits until f has run.
  void DoAndWait(std::function<void(const layout::Context&)> f) {
    int done = 0;
    Do([&, f](const layout::Context& gtx) {
      f(gtx);
      done = 1;
      wd_.cv.notify_all();
    });
    std::unique_lock l(wd_.mu);
    wd_.cv.wait(l, [&] { return done == 1; });
  }
  void Option(app::Option o) {
    post([this, o] { w_.Option({o}); });
  }
  bool WaitFor(const std::function<bool(const std::vector<std::string>&)>& pred) {
    std::unique_lock l(mu_);
    return cv_.wait_for(l, 120s, [&] { return pred(events_); });
  }

 private:
  // Runs f on the loop thread after its next event.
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
      if (auto* c = std::get_if<ConfigEvent>(&e)) {
        record(fmt::format("config {} {}", c->Config.Mode.String(), c->Config.Focused ? "focused" : "unfocused"));
      } else if (auto* f = std::get_if<FrameEvent>(&e)) {
        layout::Context gtx = app::NewContext(ops, *f);
        wd_.layout(gtx);
        f->Frame(ops);
        record("frame");
      }
      std::vector<std::function<void()>> fs;
      {
        std::lock_guard l(mu_);
        fs.swap(posted_);
      }
      for (auto& f : fs) f();
    }
  }

  widget& wd_;
  app::Window w_;
  std::thread thread_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> events_;
  std::vector<std::function<void()>> posted_;
};

bool has(const std::vector<std::string>& v, std::string_view s) { return std::find(v.begin(), v.end(), s) != v.end(); }
size_t count(const std::vector<std::string>& v, std::string_view s) { return size_t(std::count(v.begin(), v.end(), s)); }

// A started window with its first frame drawn and the devices bound.
struct session {
  WaylandOnly only;
  desktop d;
  widget wd;
  std::unique_ptr<Running> r;
  explicit session(int scale = 1) : d(scale) {
    r = std::make_unique<Running>(wd);
    EXPECT_TRUE(d.fake.WaitFor([](auto& q) {
      return Has(q, "xdg_surface.get_toplevel") && Has(q, "wl_seat.get_pointer") && Has(q, "wl_seat.get_keyboard") &&
             Has(q, "wl_seat.get_touch") && Has(q, "wl_data_device_manager.get_data_device");
    }));
    d.fake.Configure(800, 600);
    EXPECT_TRUE(r->WaitFor([](auto& evs) { return has(evs, "frame"); }));
    wd.take();  // the router's greeting of a new handler
  }
  ~session() { r.reset(); }
  // Waits until the widget has seen n lines; returns them and forgets them.
  std::vector<std::string> seen(size_t n) {
    wd.waitFor([&](auto& s) { return s.size() >= n; });
    return wd.take();
  }
};

TEST(WaylandInputWindow, PointerButtonsAndWheel) {
  session s;
  FakeCompositor& f = s.d.fake;
  f.PointerEnter(200, 300);
  f.PointerMotion(10, 201, 301);
  f.PointerFrame();
  for (uint32_t code = 273; code <= 277; code++) {
    f.PointerButton(20, code, true);
    f.PointerButton(30, code, false);
    f.PointerFrame();
  }
  f.PointerButton(40, 272, true);
  f.PointerButton(50, 272, false);
  f.PointerFrame();
  EXPECT_THAT(s.seen(11), ::testing::ElementsAre("Move 0 0 201,301", "Press 0 2 201,301", "Release 0 0 201,301",
                                                 "Press 0 4 201,301", "Release 0 0 201,301", "Press 0 8 201,301",
                                                 "Release 0 0 201,301", "Press 0 16 201,301", "Release 0 0 201,301",
                                                 "Press 0 1 201,301", "Release 0 0 201,301"));

  const struct {
    const char* name;
    uint32_t mods;
    int32_t steps;
    double value;
    const char* want;
  } rows[] = {
      {"wheel", 0, 1, 10, "Scroll 0,100"},
      {"touchpad", 0, 0, 3.5, "Scroll 0,3.5"},
      {"shift wheel", maskShift, 1, 10, "Scroll 100,0"},
      {"shift ctrl wheel", maskShift | maskCtrl, 1, 10, "Scroll 0,100"},
  };
  f.Keymap(usKeymap(), uint32_t(usKeymap().size()));
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    f.Modifiers(r.mods, 0, 0, 0);
    if (r.steps != 0) f.PointerAxisDiscrete(0, r.steps);
    f.PointerAxis(60, 0, r.value);
    f.PointerFrame();
    EXPECT_THAT(s.seen(1), ::testing::ElementsAre(r.want));
  }
}

// A touchpad scroll that ends with an axis stop goes on by itself, one scroll per frame, until
// the next input.
TEST(WaylandInputWindow, AxisStopFlingsUntilAMotion) {
  session s;
  FakeCompositor& f = s.d.fake;
  f.PointerEnter(400, 300);
  for (uint32_t i = 0; i < 10; i++) {
    f.PointerAxis(100 + 10 * i, 0, 12);
    f.PointerFrame();
  }
  f.PointerAxisStop(200, 0);
  f.PointerFrame();
  auto seen = s.wd.waitFor([](auto& l) { return l.size() >= 13; });
  ASSERT_GE(seen.size(), 13u) << "the fling's frames scroll";
  for (size_t i = 0; i < 10; i++) EXPECT_EQ(seen[i], "Scroll 0,12");
  for (size_t i = 10; i < seen.size(); i++) EXPECT_TRUE(seen[i].starts_with("Scroll 0,")) << seen[i];
  f.PointerMotion(300, 410, 300);
  f.PointerButton(310, 273, true);
  seen = s.wd.waitFor([](auto& l) { return has(l, "Press 0 2 410,300"); });
  auto moved = std::find(seen.begin(), seen.end(), "Move 0 0 410,300");
  ASSERT_NE(moved, seen.end());
  EXPECT_EQ(std::count_if(moved, seen.end(), [](const std::string& l) { return l.starts_with("Scroll"); }), 0)
      << "the motion stopped the fling";
  f.PointerButton(320, 273, false);
}

TEST(WaylandInputWindow, MoveAreaPressesMoveMaximiseAndRestore) {
  session s;
  FakeCompositor& f = s.d.fake;
  f.PointerEnter(100, 50);
  auto click = [&](uint32_t t, double x, double y) {
    f.PointerMotion(t, x, y);
    f.PointerButton(t, 272, true);
    f.PointerButton(t + 1, 272, false);
    f.PointerFrame();
  };
  auto requests = [&](std::string_view what, size_t n) {
    EXPECT_TRUE(f.WaitFor([&](auto& q) { return Count(q, what) >= n; })) << what << " " << n;
  };
  click(1000, 100, 50);
  requests("xdg_toplevel.move", 1);
  click(1300, 103, 54);  // 300 ms and 5 px: a double press
  requests("xdg_toplevel.set_maximized", 1);
  f.Configure(1024, 768, {XDG_TOPLEVEL_STATE_MAXIMIZED});  // the compositor maximises it
  ASSERT_TRUE(s.r->WaitFor([](auto& evs) { return has(evs, "config maximized unfocused"); }));
  click(1600, 103, 54);  // the first press of the next pair: a maximised window does not move
  click(1900, 103, 54);
  requests("xdg_toplevel.unset_maximized", 1);
  size_t windowed = 0;
  s.r->WaitFor([&](auto& evs) { windowed = count(evs, "config windowed unfocused"); return true; });
  f.Configure(0, 0);
  ASSERT_TRUE(s.r->WaitFor([&](auto& evs) { return count(evs, "config windowed unfocused") > windowed; }));
  click(5000, 100, 50);
  click(5500, 100, 50);  // 500 ms apart: another move
  click(7000, 100, 50);
  click(7300, 107, 50);  // 7 px apart: another move
  requests("xdg_toplevel.move", 5);
  auto q = f.Requests();
  EXPECT_EQ(Count(q, "xdg_toplevel.set_maximized"), 1u);
  EXPECT_EQ(Count(q, "xdg_toplevel.unset_maximized"), 1u);
  // No press reached the widget; the releases did.
  for (const auto& l : s.wd.take()) EXPECT_FALSE(l.starts_with("Press")) << l;

  // In full screen the move area takes ordinary presses.
  s.r->Option(Fullscreen.Option());
  requests("xdg_toplevel.set_fullscreen", 1);
  f.Configure(1024, 768, {XDG_TOPLEVEL_STATE_FULLSCREEN});
  ASSERT_TRUE(s.r->WaitFor([](auto& evs) { return has(evs, "config fullscreen unfocused"); }));
  s.wd.take();
  click(9000, 100, 50);
  auto seen = s.wd.waitFor([](auto& l) { return has(l, "Press 0 1 100,50"); });
  EXPECT_TRUE(has(seen, "Press 0 1 100,50"));
  EXPECT_EQ(Count(f.Requests(), "xdg_toplevel.move"), 5u);
}

TEST(WaylandInputWindow, BorderPressesResizeUntilTheRelease) {
  session s;
  FakeCompositor& f = s.d.fake;
  f.PointerEnter(400, 300);
  size_t cursors = 0;
  ASSERT_TRUE(f.WaitFor([&](auto& q) { return (cursors = Count(q, "wl_pointer.set_cursor")) >= 1; }));
  f.PointerMotion(10, 2, 2);  // the top-left corner
  f.PointerFrame();
  EXPECT_TRUE(f.WaitFor([&](auto& q) { return Count(q, "wl_pointer.set_cursor") > cursors; }))
      << "the resize cursor shows";
  const uint32_t first = f.PointerButton(20, 272, true);
  EXPECT_TRUE(f.WaitFor([](auto& q) { return Has(q, "xdg_toplevel.resize"); }));
  f.PointerButton(30, 272, true);  // the compositor still has the pointer
  f.PointerButton(40, 272, false);
  f.PointerMotion(50, 2, 300);  // the left edge
  const uint32_t second = f.PointerButton(60, 272, true);
  f.PointerFrame();
  EXPECT_TRUE(f.WaitFor([](auto& q) { return Count(q, "xdg_toplevel.resize") >= 2; }));
  auto q = f.Requests();
  EXPECT_EQ(Count(q, "xdg_toplevel.resize"), 2u);
  std::vector<std::string> resizes;
  for (const auto& l : q) {
    if (l.starts_with("xdg_toplevel.resize")) resizes.push_back(l);
  }
  // Each request quotes its own press, so the compositor can take the pointer for it: there is
  // no grab of the client's to give up first.
  EXPECT_THAT(resizes, ::testing::ElementsAre(fmt::format("xdg_toplevel.resize wl_seat {} 5", first),  // top left
                                              fmt::format("xdg_toplevel.resize wl_seat {} 4", second)));  // left
  for (const auto& l : s.wd.take()) EXPECT_FALSE(l.starts_with("Press")) << l;
}

// The cursor requests of the pointer: "serial surface hotspot-x hotspot-y" after set_cursor.
std::vector<std::string> setCursors(const std::vector<std::string>& q) {
  std::vector<std::string> out;
  for (const std::string& l : q) {
    if (l.starts_with("wl_pointer.set_cursor ")) out.push_back(l.substr(l.find(' ', 22) + 1));
  }
  return out;
}

TEST(WaylandInputWindow, CursorsOnEnterOverBordersAndHidden) {
  // Unset size at scale 2: the theme is loaded at 2 × 32 pixels.
  setenv("XCURSOR_SIZE", "", 1);
  session s(2);
  FakeCompositor& f = s.d.fake;
  f.PointerEnter(400, 300);
  ASSERT_TRUE(f.WaitFor([](auto& q) { return Has(q, "wl_pointer.set_cursor"); }));
  EXPECT_TRUE(f.WaitFor([](auto& q) { return Has(q, "wl_surface.damage 0 0 64 64"); }))
      << ::testing::PrintToString(f.Requests());
  auto arrow = setCursors(f.Requests()).back();
  EXPECT_TRUE(arrow.starts_with("wl_surface ")) << arrow;
  f.PointerMotion(10, 2, 2);  // the top-left corner of the border
  f.PointerFrame();
  ASSERT_TRUE(f.WaitFor([](auto& q) { return setCursors(q).size() >= 2; }));
  auto corner = setCursors(f.Requests()).back();
  EXPECT_TRUE(corner.starts_with("wl_surface ")) << corner;
  EXPECT_NE(corner, arrow) << "the corner's resize cursor has a hotspot of its own";
  f.PointerMotion(20, 400, 300);
  f.PointerFrame();
  ASSERT_TRUE(f.WaitFor([](auto& q) { return setCursors(q).size() >= 3; }));
  EXPECT_EQ(setCursors(f.Requests()).back(), arrow);

  s.wd.hideCursor = true;
  f.PointerMotion(30, 401, 300);  // the router shows the cursor of the area under the pointer
  f.PointerFrame();
  ASSERT_TRUE(f.WaitFor([](auto& q) { return setCursors(q).size() >= 4; }));
  EXPECT_EQ(setCursors(f.Requests()).back(), "nil 0 0");
  unsetenv("XCURSOR_SIZE");
}

TEST(WaylandInputWindow, TouchTracksItsFingers) {
  session s;
  FakeCompositor& f = s.d.fake;
  f.TouchDown(10, 1, 100, 200);
  f.TouchDown(11, 2, 300, 400);
  f.TouchMotion(12, 2, 310, 410);
  f.TouchUp(13, 7);  // an unknown finger
  f.TouchMotion(14, 9, 1, 1);
  f.TouchUp(15, 1);
  f.TouchDown(16, 3, 500, 500);
  f.TouchCancel();
  auto seen = s.seen(6);
  // A release is placed at the window's latest touch, whichever finger made it; the cancel
  // ends both fingers still down.
  EXPECT_THAT(seen, ::testing::ElementsAre("Press touch 1 0 100,200", "Press touch 2 0 300,400",
                                           "Drag touch 2 0 310,410", "Release touch 1 0 310,410",
                                           "Press touch 3 0 500,500", "Cancel", "Cancel"));
}

TEST(WaylandInputWindow, KeysFocusAndRepeat) {
  session s;
  FakeCompositor& f = s.d.fake;
  const std::string km = usKeymap();
  f.Keymap(km, uint32_t(km.size()));
  f.KeyboardEnter();
  ASSERT_TRUE(s.r->WaitFor([](auto& evs) { return has(evs, "config windowed focused"); }));
  f.Key(100, keyA, true);
  f.Key(110, keyA, false);
  EXPECT_THAT(s.seen(3), ::testing::ElementsAre("key A Press", "edit a", "key A Release"));

  // The compositor's rate and delay: repeats follow while the key is held.
  f.RepeatInfo(100, 50);
  f.Key(200, keyA, true);
  auto seen = s.wd.waitFor([](auto& l) { return count(l, "edit a") >= 3; });
  EXPECT_GE(count(seen, "edit a"), 3u);
  // A release at the press's own time: no repeat had fallen due by then.
  f.Key(200, keyA, false);
  f.Key(300, keyB, true);
  f.Key(310, keyB, false);
  seen = s.wd.waitFor([](auto& l) { return has(l, "key B Release"); });
  auto afterRelease = std::find(seen.begin(), seen.end(), "key A Release");
  ASSERT_NE(afterRelease, seen.end());
  EXPECT_EQ(std::count(afterRelease, seen.end(), "edit a"), 0);
  s.wd.take();

  // A modifier change stops the repeat of a held key.
  f.Key(400, keyA, true);
  s.wd.waitFor([](auto& l) { return count(l, "edit a") >= 2; });
  f.Modifiers(0, 0, 0, 0);
  f.Key(500, keyB, true);
  f.Key(510, keyB, false);
  f.Key(520, keyB, true);
  f.Key(530, keyB, false);
  seen = s.wd.waitFor([](auto& l) { return count(l, "key B Release") >= 2; });
  auto firstB = std::find(seen.begin(), seen.end(), "key B Press");
  EXPECT_EQ(std::count(firstB, seen.end(), "edit a"), 0);
  f.Key(540, keyA, false);

  f.KeyboardLeave();
  ASSERT_TRUE(s.r->WaitFor([](auto& evs) { return has(evs, "config windowed unfocused"); }));
}

// A keymap the client must not use leaves the keyboard without one, and the next good one
// works.
TEST(WaylandInputWindow, BadKeymapsLeaveNoKeymap) {
  session s;
  FakeCompositor& f = s.d.fake;
  const std::string km = usKeymap();
  f.KeyboardEnter();
  std::string big = km.substr(0, km.size() - 1) + std::string((1 << 20) - km.size() + 2, ' ') + '\0';
  const struct {
    const char* name;
    std::string text;
    uint32_t size;
  } rows[] = {
      {"size beyond the file", km, uint32_t(km.size() + 4096)},
      {"size 0", km, 0},
      {"above the cap", big, uint32_t(big.size())},
      {"no trailing NUL", km.substr(0, km.size() - 1), uint32_t(km.size() - 1)},
  };
  uint32_t t = 1000;
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    f.Keymap(km, uint32_t(km.size()));  // a good one first: the bad one must drop it
    f.Keymap(r.text, r.size);
    f.Key(t++, keyB, true);
    f.Key(t++, keyB, false);
    // The good keymap makes keys work again.
    f.Keymap(km, uint32_t(km.size()));
    f.Key(t++, keyA, true);
    f.Key(t++, keyA, false);
    EXPECT_THAT(s.seen(3), ::testing::ElementsAre("key A Press", "edit a", "key A Release"));
  }
}

TEST(WaylandInputWindow, PasteFromAnotherApplication) {
  detail::clipReadLimits.timeout = 300ms;  // the owner that never closes is given up sooner
  session s;
  s.wd.animate = true;
  FakeCompositor& f = s.d.fake;
  auto paste = [&](int i) {
    s.r->DoAndWait([&, i](const layout::Context& gtx) { gtx.Execute(io::clipboard::ReadCmd{&s.wd.pasters[i]}); });
  };
  auto offer = [&](std::vector<std::string> mimes, std::string data, bool keepOpen = false) {
    f.Offer(mimes, std::move(data), keepOpen);
    f.Roundtrip();  // the client has seen the selection
  };
  const struct {
    const char* name;
    std::vector<std::string> mimes;
    const char* want;
  } rows[] = {
      {"UTF8_STRING before text/plain", {"text/plain", "UTF8_STRING"}, "UTF8_STRING"},
      {"hyphenated charset", {"text/plain;charset=utf-8"}, "text/plain;charset=utf-8"},
      {"the older spellings", {"STRING", "TEXT", "text/plain;charset=utf8"}, "text/plain;charset=utf8"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    offer(r.mimes, std::string("from ") + r.name);
    paste(0);
    EXPECT_THAT(s.seen(1), ::testing::ElementsAre(std::string("paste 0 application/text from ") + r.name));
    EXPECT_TRUE(has(f.Requests(), fmt::format("wl_data_offer.receive \"{}\" fd", r.want)));
  }
  // An offer without a text type, then no selection: no read starts and nothing is delivered
  // (both receivers keep waiting); the next paste reads and reaches all three.
  offer({"image/png", "text/html"}, "<b>");
  paste(0);
  f.ClearSelection();
  f.Roundtrip();
  paste(1);
  EXPECT_EQ(Count(f.Requests(), "wl_data_offer.receive"), 3u);
  offer({"UTF8_STRING"}, "next");
  paste(2);
  EXPECT_THAT(s.seen(3), ::testing::UnorderedElementsAre("paste 0 application/text next", "paste 1 application/text next",
                                                         "paste 2 application/text next"));

  // An owner that never closes its end: the read is given up after the time-out, its
  // descriptor closed, nothing delivered, and the next paste works. The time-out is what is
  // tested here; it is long enough for the second paste's frame on a loaded machine.
  detail::clipReadLimits.timeout = 2s;
  offer({"UTF8_STRING"}, "stuck", /*keepOpen=*/true);
  paste(0);
  ASSERT_TRUE(f.WaitFor([](auto& q) { return Count(q, "wl_data_offer.receive") == 5; }));  // in flight
  paste(1);  // while the first is in flight: ignored
  f.Roundtrip();
  EXPECT_EQ(Count(f.Requests(), "wl_data_offer.receive"), 5u);
  ASSERT_TRUE(f.WaitReceiverGone());
  offer({"UTF8_STRING"}, "after");
  // The window frees its reader once it has taken the abandoned read's end: until then a paste
  // is ignored as the one above, so it is asked again until the read of "after" starts.
  for (size_t n = Count(f.Requests(), "wl_data_offer.receive"); Count(f.Requests(), "wl_data_offer.receive") == n;) {
    paste(2);
    f.Roundtrip();
  }
  EXPECT_THAT(s.seen(3), ::testing::UnorderedElementsAre("paste 0 application/text after",
                                                         "paste 1 application/text after",
                                                         "paste 2 application/text after"));
  detail::clipReadLimits = {};
}

// The types of the latest data source, in the order offered.
std::vector<std::string> offeredTypes(const std::vector<std::string>& q) {
  std::vector<std::string> types;
  for (const std::string& l : q) {
    if (l.starts_with("wl_data_device_manager.create_data_source")) types.clear();
    if (l.starts_with("wl_data_source.offer ")) types.push_back(l.substr(l.find('"')));
  }
  return types;
}

TEST(WaylandInputWindow, CopyToAnotherApplication) {
  session s;
  s.wd.animate = true;
  FakeCompositor& f = s.d.fake;
  auto copy = [&](std::string text, bool sensitive) {
    size_t n = Count(f.Requests(), "wl_data_device.set_selection");
    s.r->Do([text, sensitive](const layout::Context& gtx) {
      gtx.Execute(io::clipboard::WriteCmd{"application/text", transfer::StringReader(text), sensitive});
    });
    ASSERT_TRUE(f.WaitFor([&](auto& q) { return Count(q, "wl_data_device.set_selection") > n; }));
  };
  copy("plain", false);
  EXPECT_THAT(offeredTypes(f.Requests()),
              ::testing::ElementsAre("\"text/plain;charset=utf-8\"", "\"text/plain;charset=utf8\"", "\"UTF8_STRING\"",
                                     "\"text/plain\"", "\"TEXT\"", "\"STRING\""));
  EXPECT_EQ(f.Receive("UTF8_STRING"), "plain");
  EXPECT_EQ(f.Receive("x-kde-passwordManagerHint"), "") << "not offered: an empty stream";

  copy("hunter2", true);
  auto q = f.Requests();
  EXPECT_THAT(offeredTypes(q),
              ::testing::ElementsAre("\"x-kde-passwordManagerHint\"", "\"text/plain;charset=utf-8\"",
                                     "\"text/plain;charset=utf8\"", "\"UTF8_STRING\"", "\"text/plain\"", "\"TEXT\"",
                                     "\"STRING\""));
  // The first source went before the second was made.
  auto destroyed = std::find(q.begin(), q.end(), "wl_data_source.destroy");
  auto second = std::find_if(q.begin(), q.end(), [n = 0](const std::string& l) mutable {
    return l.starts_with("wl_data_device_manager.create_data_source") && ++n == 2;
  });
  ASSERT_NE(destroyed, q.end());
  EXPECT_LT(destroyed, second);
  EXPECT_EQ(f.Receive("x-kde-passwordManagerHint"), "secret");
  EXPECT_EQ(f.Receive("text/plain;charset=utf-8"), "hunter2");

  std::string mib(1 << 20, '\0');
  for (size_t i = 0; i < mib.size(); i++) mib[i] = char('a' + i % 26);
  copy(mib, false);
  EXPECT_TRUE(f.Receive("UTF8_STRING") == mib);
  // A peer that hangs up after one byte ends that write only.
  EXPECT_EQ(f.Receive("UTF8_STRING", 1), "a");
  EXPECT_TRUE(f.Receive("UTF8_STRING") == mib);

  // Cancelled by the compositor: the source goes, and nothing is served any more.
  f.CancelSource();
  EXPECT_TRUE(f.WaitFor([](auto& q) { return Count(q, "wl_data_source.destroy") >= 2; }));
}

}  // namespace
}  // namespace vetra::app
