// What the input method costs a key press, on a private bus with the fake IBus service:
// - processkey: ProcessKey round trips (the service does not take the key) against a plain
//   GDBus call of a no-op method of the same service over the same bus, in the same run;
//   the ratio of their p50 says what the client adds to the bus's own round trip;
// - x11 key: an X key press sent to a real window under an Xvfb of its own until its EditEvent
//   reaches the layout, with IBus connected (keys offered, not taken) and with IBus off.
// Each line gives p50 and p99 in microseconds.
//
//   out/release/bench/ibus/ibus_bench [keys] [x11 keys]
#include <gio/gio.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/percentiles.h"
#include "tests/fixtures/dbus/dbus.h"
#include "tests/fixtures/display/xvfb.h"
#include "toolkit/app/app.h"
#include "toolkit/app/internal/ibus/ibus.h"
#include "toolkit/io/event/op.h"
#include "toolkit/io/key/event.h"
#include "toolkit/io/system/action.h"
#include "toolkit/layout/layout.h"
#include "toolkit/op/clip/clip.h"

// Last: Xlib's macros would clash with the headers above.
#include <X11/Xlib.h>

namespace {

using namespace vetra;
using Clock = std::chrono::steady_clock;
using Micros = std::chrono::duration<double, std::micro>;

using bench::Percentiles;
using bench::percentiles;

struct nothing : app::ibus::EventHandler {
  void Event(std::string, io::key::Range, bool, bool) override {}
};

void processKey(const std::string& addr, korvel::fixtures::dbus::FakeIBus& ime, int n) {
  nothing h;
  auto c = app::ibus::startWithAddr(addr, &h);
  if (!c || !*c) {
    std::fprintf(stderr, "ibus: %s\n", c ? "no client" : c.error().Message().c_str());
    std::exit(1);
  }
  GDBusConnection* plain = g_dbus_connection_new_for_address_sync(
      addr.c_str(),
      GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                           G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
  const std::string path = ime.ContextPath();
  std::vector<double> keys, noop;
  keys.reserve(size_t(n));
  noop.reserve(size_t(n));
  for (int i = 0; i < n; ++i) {
    // Interleaved, so that both see the same machine.
    auto t0 = Clock::now();
    (*c)->ProcessKey(97, 38, 0);
    auto t1 = Clock::now();
    GVariant* r = g_dbus_connection_call_sync(plain, "org.freedesktop.IBus", path.c_str(),
                                              "org.freedesktop.IBus.InputContext", "FocusOut", nullptr, nullptr,
                                              G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    auto t2 = Clock::now();
    if (r) g_variant_unref(r);
    keys.push_back(Micros(t1 - t0).count());
    noop.push_back(Micros(t2 - t1).count());
  }
  g_dbus_connection_close_sync(plain, nullptr, nullptr);
  g_object_unref(plain);
  (*c)->Stop();
  Percentiles k = percentiles(keys), b = percentiles(noop);
  std::printf("processkey  n=%d  ProcessKey p50 %.1f us p99 %.1f us | no-op call p50 %.1f us p99 %.1f us | ratio p50 %.2f p99 %.2f\n",
              n, k.p50, k.p99, b.p50, b.p99, k.p50 / b.p50, k.p99 / b.p99);
}

// A window whose layout reports each EditEvent.
class editorWindow {
 public:
  editorWindow() {
    w_.Option({app::Size(unit::Dp(400), unit::Dp(300))});
    thread_ = std::thread([this] { loop(); });
  }
  ~editorWindow() {
    closing_ = true;
    w_.Invalidate();
    thread_.join();
  }
  ::Window XWindow() {
    std::unique_lock l(mu_);
    cv_.wait(l, [&] { return xw_ != 0 && frames_ >= 2; });
    return xw_;
  }
  // Waits for the next EditEvent after seen ones; the count.
  int WaitEdit(int seen) {
    std::unique_lock l(mu_);
    cv_.wait(l, [&] { return edits_ > seen; });
    return edits_;
  }

 private:
  void loop() {
    op::Ops ops;
    for (;;) {
      app::Event e = w_.Event();
      if (std::holds_alternative<app::DestroyEvent>(e)) return;
      if (auto* v = std::get_if<app::X11ViewEvent>(&e); v && v->Valid()) {
        std::lock_guard l(mu_);
        xw_ = ::Window(v->Window);
      }
      if (auto* f = std::get_if<app::FrameEvent>(&e)) {
        layout::Context gtx = app::NewContext(ops, *f);
        op::clip::Stack st = op::clip::Rect(image::Rect(0, 0, 400, 300)).Push(*gtx.Ops);
        io::event::Op(*gtx.Ops, &tag_);
        st.Pop();
        // An editor of ASCII text that publishes its state as a real one does, so that the
        // window sees no outside edit (which would reset IBus) after each key.
        int n = 0;
        while (auto ev = gtx.Event(io::key::FocusFilter{&tag_})) {
          if (auto* ed = std::get_if<io::key::EditEvent>(&*ev)) {
            const int lo = std::min(ed->Range.Start, ed->Range.End), hi = std::max(ed->Range.Start, ed->Range.End);
            text_.replace(size_t(lo), size_t(hi - lo), ed->Text);
            n++;
          }
          if (auto* sel = std::get_if<io::key::SelectionEvent>(&*ev)) sel_ = {sel->Start, sel->End};
        }
        gtx.Execute(io::key::FocusCmd{&tag_});
        gtx.Execute(io::key::SelectionCmd{.Tag = &tag_, .Range = sel_});
        gtx.Execute(io::key::SnippetCmd{.Tag = &tag_, .Snippet = {.Range = {0, int(text_.size())}, .Text = text_}});
        f->Frame(ops);
        std::lock_guard l(mu_);
        edits_ += n;
        frames_++;
        cv_.notify_all();
      }
      if (closing_.exchange(false)) w_.Perform(io::system::ActionClose);
    }
  }

  app::Window w_;
  std::thread thread_;
  std::atomic<bool> closing_{false};
  std::mutex mu_;
  std::condition_variable cv_;
  int tag_ = 0;
  std::string text_;
  io::key::Range sel_{0, 0};
  ::Window xw_ = 0;
  int edits_ = 0, frames_ = 0;
};

std::vector<double> x11Keys(const std::string& display, int n) {
  editorWindow ed;
  const ::Window w = ed.XWindow();
  Display* d = XOpenDisplay(display.c_str());
  std::vector<double> out;
  out.reserve(size_t(n));
  int seen = 0;
  for (int i = 0; i < n; ++i) {
    XEvent ev{};
    ev.xkey.display = d;
    ev.xkey.window = w;
    ev.xkey.root = DefaultRootWindow(d);
    ev.xkey.keycode = 38;  // a
    ev.xkey.same_screen = True;
    ev.xkey.type = KeyPress;
    auto t0 = Clock::now();
    XSendEvent(d, w, False, KeyPressMask, &ev);
    ev.xkey.type = KeyRelease;
    XSendEvent(d, w, False, KeyReleaseMask, &ev);
    XFlush(d);
    seen = ed.WaitEdit(seen);
    out.push_back(Micros(Clock::now() - t0).count());
  }
  XCloseDisplay(d);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const int keys = argc > 1 ? std::atoi(argv[1]) : 10000;
  const int x11 = argc > 2 ? std::atoi(argv[2]) : 2000;
  korvel::fixtures::dbus::Daemon bus;
  if (!bus.Ok()) {
    std::fprintf(stderr, "dbus-daemon did not start\n");
    return 1;
  }
  korvel::fixtures::dbus::FakeIBus ime(bus.Address());
  if (!ime.Ok()) {
    std::fprintf(stderr, "the fake IBus service did not start\n");
    return 1;
  }
  processKey(bus.Address(), ime, keys);

  korvel::fixtures::display::Xvfb x(1024, 768);
  if (!x.Ok()) {
    std::fprintf(stderr, "Xvfb did not start\n");
    return 1;
  }
  setenv("DISPLAY", x.Name().c_str(), 1);
  setenv("LANG", "en_US.UTF-8", 1);
  // Each case twice, alternating, so that neither gets the warmer machine.
  std::vector<double> off, on;
  for (int round = 0; round < 2; ++round) {
    unsetenv("XMODIFIERS");
    auto o = x11Keys(x.Name(), x11 / 2);
    off.insert(off.end(), o.begin(), o.end());
    setenv("XMODIFIERS", "@im=ibus", 1);
    setenv("IBUS_ADDRESS", bus.Address().c_str(), 1);
    auto i = x11Keys(x.Name(), x11 / 2);
    on.insert(on.end(), i.begin(), i.end());
  }
  Percentiles offP = percentiles(off), onP = percentiles(on);
  std::printf("x11 key     n=%d  IBus off p50 %.1f us p99 %.1f us | IBus on (not taken) p50 %.1f us p99 %.1f us\n", x11,
              offP.p50, offP.p99, onP.p50, onP.p99);
  return 0;
}
