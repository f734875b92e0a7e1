// Keys typed into the real window: the desktop's toolkit window on its X11 back end, under an
// Xvfb of its own, with the window's own GPU context on Mesa's llvmpipe, its own event loop and
// frame (the App's whole layout, the file page with the editor open, as the desktop role runs
// it). Another X client types "x" into it with XTest, one key at a time, and watches the
// window with the DAMAGE extension. Each sample is one key: from the flush of its press and
// release to the damage of the window's present, which on this software path is the picture
// put into the window (the damage is reported when the server has drawn it, as the frame
// benchmark's present waits for the server). Keys go at a typist's pace, each after the
// window has drawn every frame that the last one caused.
//
// The cases are the frame benchmark's: the first line of a 2 KB file of 40 lines, and of 2 MiB
// on one line; and the start of 200 KB on one line of digits (one word that wraps anywhere),
// prose, minified script and minified JSON, the long-text benchmark's kinds, which this
// window's wider view lays out more of per line. Each line gives p50, p95 and the slowest key
// in ms, the frames the window drew per key, and the p50 of the key's first frame split into
// the App's layout (the edit's relayout included) and the frame's drawing and present; the goal is a key within 1.5x key_frame_bench's at the same load, read against
// its rows at a typist's pace, which type as this does (a key after the frames the last one
// caused and a pause). The memory case opens the 2 KB text in a window that has drawn the file
// page without it, and gives the process's memory before the window, before the text and after
// (its resident set, the private part of it, and the heap's blocks in use, from mallinfo2).
//
//   out/release/bench/desktop/key_window_bench [keys per case, default 60] [only the cases whose name holds this]
#include <X11/Xlib.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
// Xlib's macros clash with the toolkit's names.
#undef Status
#undef Bool
#undef None

#include <malloc.h>
#include <poll.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bench/code_text.h"
#include "bench/desktop/signed_in.h"
#include "bench/count_args.h"
#include "bench/percentiles.h"
#include "bench/proc_status.h"
#include "desktop/app.h"
#include "desktop/kit/theme.h"
#include "desktop/window.h"
#include "tests/fixtures/display/xvfb.h"
#include "toolkit/app/app.h"

namespace {

using namespace korvel;
namespace app = vetra::app;
using ::bench::loadAverage;
// A quantile of the samples, NaN (printed "nan") for a row that took none.
double quantile(const std::vector<double>& v, double q) { return ::bench::quantile(v, q).value_or(std::nan("")); }
using Clock = std::chrono::steady_clock;

// The desktop's window and its UI task, as the desktop role runs them, on a thread of its own:
// the App signed in, on the file page with the editor open on the text.
class realWindow {
 public:
  // Without a text, the file page shows its (empty) listing until Open.
  explicit realWindow(std::optional<std::string> text) {
    {
      std::lock_guard lock(app_->mu);
      korvel::bench::signIn(*app_);
      app_->page = desktop::pageFiles;
      if (text) {
        korvel::bench::openEditor(*app_, std::move(*text));
      } else {
        app_->fileOn = true;
        app_->filePath = "/srv/app";
      }
    }
    ui_ = std::thread([this] { loop(); });
  }
  // Opens the editor on the text, as a file page's click does, and waits until it is laid out.
  ::Window Open(std::string text) {
    {
      std::lock_guard lock(app_->mu);
      korvel::bench::openEditor(*app_, std::move(text));
    }
    {
      std::lock_guard l(mu_);
      ready_ = false;
    }
    win_.W.Invalidate();
    return WaitReady();
  }
  // Once the window has drawn its first frame (a page without a caret then rests).
  void WaitDrawn() {
    std::unique_lock l(mu_);
    cv_.wait(l, [&] { return (xw_ != 0 && frames_ > 0) || ended_; });
  }
  // Until the window has drawn no frame for 80 ms (the caret's blink waits 500 ms).
  void Settle() {
    for (long f0 = -1; f0 != Frames();) {
      f0 = Frames();
      std::this_thread::sleep_for(std::chrono::milliseconds(80));
    }
  }
  ~realWindow() {
    win_.W.Perform(vetra::io::system::ActionClose);
    ui_.join();
  }

  // The X11 window, once the window is up and the editor's text is laid out and focused.
  ::Window WaitReady() {
    std::unique_lock l(mu_);
    cv_.wait(l, [&] { return ready_ || ended_; });
    return xw_;
  }
  long Frames() const { return frames_.load(); }
  // The layout and the drawing time of frame i (counting from 0), in ms.
  std::pair<double, double> FrameTimes(long i) {
    std::lock_guard l(mu_);
    return i < long(times_.size()) ? times_[size_t(i)] : std::pair{std::nan(""), std::nan("")};
  }
  int Len() {
    std::lock_guard lock(app_->mu);
    return app_->fileEditEd.Len();
  }

 private:
  void loop() {
    app::AppID = "korvel";
    win_.Option({.Title = "Korvel", .Size = desktop::kWindowSize, .MinSize = desktop::kWindowSize, .Decorated = false});
    app_->win = &win_;
    vetra::op::Ops ops;
    const std::unique_ptr<vetra::widget::material::Theme> th = desktop::NewTheme();
    for (;;) {
      app::Event e = win_.W.Event();
      if (std::holds_alternative<app::DestroyEvent>(e)) break;
      if (auto* v = std::get_if<app::X11ViewEvent>(&e); v && v->Valid()) {
        std::lock_guard l(mu_);
        xw_ = ::Window(v->Window);
      }
      if (auto* f = std::get_if<app::FrameEvent>(&e)) {
        const auto t0 = Clock::now();
        app_->Layout(*th, app::NewContext(ops, *f));
        const auto t1 = Clock::now();
        f->Frame(ops);
        const auto t2 = Clock::now();
        {
          std::lock_guard l(mu_);
          times_.emplace_back(std::chrono::duration<double, std::milli>(t1 - t0).count(),
                              std::chrono::duration<double, std::milli>(t2 - t1).count());
        }
        frames_++;
        bool laidOut;
        {
          std::lock_guard lock(app_->mu);
          laidOut = !app_->fileEditEd.LayingOut() && app_->fileEditEd.Len() > 0;
        }
        std::lock_guard l(mu_);
        if (laidOut && xw_ != 0 && frames_ > 3) ready_ = true;
        cv_.notify_all();
      }
    }
    app_->win = nullptr;
    std::lock_guard l(mu_);
    ended_ = true;
    cv_.notify_all();
  }

  std::unique_ptr<desktop::App> app_ = desktop::newApp(nullptr, nullptr, "http://127.0.0.1:7070");
  desktop::desktopWindow win_;
  std::thread ui_;
  std::mutex mu_;
  std::condition_variable cv_;
  ::Window xw_ = 0;
  bool ready_ = false, ended_ = false;
  std::atomic<long> frames_{0};
  std::vector<std::pair<double, double>> times_;
};

// The typist: its own connection to the server, a damage object on the window.
struct typist {
  Display* d = nullptr;
  Damage damage = 0;
  int damageEvent = 0;
  KeyCode x = 0;

  typist(const std::string& display, ::Window w) {
    d = XOpenDisplay(display.c_str());
    if (d == nullptr) return;
    int err = 0;
    if (!XDamageQueryExtension(d, &damageEvent, &err)) {
      XCloseDisplay(d);
      d = nullptr;
      return;
    }
    damage = XDamageCreate(d, w, XDamageReportNonEmpty);
    x = XKeysymToKeycode(d, XK_x);
    XRaiseWindow(d, w);
    XSetInputFocus(d, w, RevertToParent, CurrentTime);
    XSync(d, False);
  }
  ~typist() {
    if (d == nullptr) return;
    XDamageDestroy(d, damage);
    XCloseDisplay(d);
  }

  // Drops the damage reported so far.
  void clear() {
    XDamageSubtract(d, damage, 0, 0);
    XSync(d, False);
    while (XPending(d) > 0) {
      XEvent e;
      XNextEvent(d, &e);
    }
  }
  // Types one "x" and returns the time to the window's next damage, in ms.
  double key() {
    const auto t0 = Clock::now();
    XTestFakeKeyEvent(d, x, True, 0);
    XTestFakeKeyEvent(d, x, False, 0);
    XFlush(d);
    for (;;) {
      while (XPending(d) > 0) {
        XEvent e;
        XNextEvent(d, &e);
        if (e.type == damageEvent + XDamageNotify) {
          return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        }
      }
      pollfd p{.fd = ConnectionNumber(d), .events = POLLIN, .revents = 0};
      poll(&p, 1, -1);
    }
  }
};

struct figures {
  std::vector<double> ms;
  std::vector<double> layoutMs, drawMs;  // of each key's first frame
  double framesPerKey = 0;
};

// n keys at the start of the text, two untimed first (the first edit also makes the page's
// unsaved state).
// Nothing when the keys cannot be typed or the editor does not take them all.
std::optional<figures> typeKeys(const std::string& display, const std::string& text, int n) {
  realWindow w(text);
  const ::Window xw = w.WaitReady();
  typist t(display, xw);
  if (t.d == nullptr) {
    std::fprintf(stderr, "no second connection to the server, or no DAMAGE extension\n");
    return std::nullopt;
  }
  const int len = w.Len();
  figures f;
  // A typist's pause, until the window has drawn no frame for 80 ms (the caret's blink waits
  // 500 ms): every frame the last key caused is drawn, and their damage is dropped.
  auto settle = [&] {
    for (long f0 = -1; f0 != w.Frames();) {
      f0 = w.Frames();
      std::this_thread::sleep_for(std::chrono::milliseconds(80));
    }
    t.clear();
  };
  settle();
  for (int i = 0; i < 2; i++) {
    t.key();
    settle();
  }
  const long frames = w.Frames();
  for (int i = 0; i < n; i++) {
    const long first = w.Frames();
    f.ms.push_back(t.key());
    settle();
    const auto [layout, draw] = w.FrameTimes(first);
    f.layoutMs.push_back(layout);
    f.drawMs.push_back(draw);
  }
  f.framesPerKey = double(w.Frames() - frames) / n;
  if (w.Len() != len + n + 2) {
    std::fprintf(stderr, "the editor took %d of %d keys\n", w.Len() - len, n + 2);
    return std::nullopt;
  }
  return f;
}

}  // namespace

// The process's memory (VmRSS and its private part, RssAnon, in MB) before the window opens,
// once the file page has drawn its first frames with no text open, and once the editor has
// opened a 2 KB text of 40 lines and drawn it: what the window's start costs and what opening
// a text adds.
void openCost() {
  struct point {
    double rss, anon, heap;
  };
  auto now = [] {
    const struct mallinfo2 m = mallinfo2();
    return point{double(::bench::statusBytes("self", "VmRSS:")) / (1 << 20),
                 double(::bench::statusBytes("self", "RssAnon:")) / (1 << 20), double(m.uordblks + m.hblkhd) / (1 << 20)};
  };
  const point p0 = now();
  realWindow w(std::nullopt);
  w.WaitDrawn();
  w.Settle();
  const point p1 = now();
  w.Open(::bench::codeText(2048, 40));
  w.Settle();
  const point p2 = now();
  std::printf("%-40s %9s %9s %9s\n", "memory (MB)", "VmRSS", "RssAnon", "heap use");
  std::printf("%-40s %9.1f %9.1f %9.1f\n", "before the window", p0.rss, p0.anon, p0.heap);
  std::printf("%-40s %9.1f %9.1f %9.1f\n", "file page drawn, no text", p1.rss, p1.anon, p1.heap);
  std::printf("%-40s %9.1f %9.1f %9.1f\n", "2 KB text open and drawn", p2.rss, p2.anon, p2.heap);
  std::printf("%-40s %+9.1f %+9.1f %+9.1f\n", "opening the text", p2.rss - p1.rss, p2.anon - p1.anon, p2.heap - p1.heap);
}

int main(int argc, char** argv) {
  const ::bench::countArgs args(argc, argv);
  const int n = args.count(0, 60, "count");
  const char* only = args.text(1);
  auto wanted = [&](const std::string& name) { return only == nullptr || name.contains(only); };
  // On the heap, so that it can be stopped before the process ends without its destructors.
  auto x = std::make_unique<fixtures::display::Xvfb>(1920, 1080);
  if (!x->Ok()) {
    std::fprintf(stderr, "Xvfb did not start\n");
    return 2;
  }
  setenv("DISPLAY", x->Name().c_str(), 1);
  // No input method: the keys' text comes from the window's own keyboard map.
  unsetenv("XMODIFIERS");
  std::printf("load %s, %d keys per case, window %dx%d dp\n", loadAverage().c_str(), n, int(desktop::kWindowSize.W),
              int(desktop::kWindowSize.H));
  struct textCase {
    const char* name;
    size_t bytes, lines;
    ::bench::lineKind kind = ::bench::kCode;
  };
  std::printf("%-40s %7s %7s %7s %11s %10s %10s\n", "key", "p50 ms", "p95 ms", "max ms", "frames/key", "layout p50",
              "draw p50");
  for (textCase c : {textCase{"key, 2 KB, first line", 2048, 40}, textCase{"key, 2 MiB on one line", 2 << 20, 1},
                     textCase{"key, 200 KB of digits on one line", 200 * 1000, 1, ::bench::kDigits},
                     textCase{"key, 200 KB of prose on one line", 200 * 1000, 1, ::bench::kProse},
                     textCase{"key, 200 KB of script on one line", 200 * 1000, 1, ::bench::kScript},
                     textCase{"key, 200 KB of JSON on one line", 200 * 1000, 1, ::bench::kJSON}}) {
    if (!wanted(c.name)) continue;
    const std::string text =
        c.kind == ::bench::kCode ? ::bench::codeText(c.bytes, c.lines) : ::bench::oneLine(c.kind, c.bytes);
    const std::optional<figures> f = typeKeys(x->Name(), text, n);
    if (!f) {
      x.reset();
      std::_Exit(1);
    }
    std::printf("%-40s %7.2f %7.2f %7.2f %11.2f %10.2f %10.2f\n", c.name, quantile(f->ms, 0.5), quantile(f->ms, 0.95),
                quantile(f->ms, 1), f->framesPerKey, quantile(f->layoutMs, 0.5), quantile(f->drawMs, 0.5));
  }
  if (wanted("memory")) openCost();
  std::printf("load at the end %s, LP_NUM_THREADS=%s\n", loadAverage().c_str(),
              std::getenv("LP_NUM_THREADS") ? std::getenv("LP_NUM_THREADS") : "");
  std::fflush(nullptr);
  // The App's tasks may still run; the process ends here, as the desktop role's does, once
  // its server is stopped.
  x.reset();
  std::_Exit(0);
}
