// Wake-up latency of the window, on the fake back end (which blocks in poll on a pipe like the
// real ones) and on the X11 back end under an Xvfb of its own with its real EGL context:
// - floor: a bare pipe write on one thread waking poll on another;
// - invalidate: Invalidate on another thread until the loop thread holds the FrameEvent it
//   causes (wakeup token, pipe, the window's wakeup and frame request, the pending events);
//   each Invalidate waits until the loop sleeps in poll again, so every sample is a real wake-up;
// - timer: how late a frame asked 16 ms ahead arrives through the redraw timer (fake back end);
// - idle: the process's CPU time (getrusage) while the X11 window sits idle for 10 s.
// - Wayland: the same invalidate and idle figures on the Wayland back end under a headless
//   weston of its own with its real EGL context. Its frames are paced by the compositor's frame
//   callbacks, so each Invalidate waits until the previous frame's callback has surely come
//   back (50 ms) and the loop sleeps in poll: the figure is the wake-up, not the pacing.
// Each line gives p50 and p99; the goal is an invalidate p99 under 1 ms and an idle CPU of about 0.
//
//   out/release/bench/window/window_bench [wakeups] [timer frames] [idle seconds]
#include <poll.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/percentiles.h"
#include "tests/fixtures/display/weston.h"
#include "tests/fixtures/display/xvfb.h"
#include "toolkit/app/app.h"
#include "toolkit/app/apptest.h"
#include "toolkit/io/system/action.h"

namespace {

using namespace vetra;
using Clock = std::chrono::steady_clock;
using Micros = std::chrono::duration<double, std::micro>;

using bench::Percentiles;
using bench::percentiles;

// A writer thread wakes a reader thread blocked in poll, n times; each sample is the time from
// just before the write to just after poll returned.
std::vector<double> pipeFloor(int n) {
  int fds[2];
  if (pipe(fds) != 0) std::abort();
  std::atomic<int> ready{0};
  std::atomic<Clock::time_point> sent;
  std::vector<double> samples;
  samples.reserve(n);
  std::jthread reader([&] {
    for (int i = 0; i < n; i++) {
      ready.store(i + 1);
      pollfd p{.fd = fds[0], .events = POLLIN, .revents = 0};
      poll(&p, 1, -1);
      Clock::time_point now = Clock::now();
      char b;
      if (read(fds[0], &b, 1) != 1) std::abort();
      samples.push_back(Micros(now - sent.load()).count());
    }
  });
  for (int i = 0; i < n; i++) {
    while (ready.load() != i + 1) std::this_thread::yield();
    sent.store(Clock::now());
    const char b = 0;
    if (write(fds[1], &b, 1) != 1) std::abort();
  }
  reader.join();
  close(fds[0]);
  close(fds[1]);
  return samples;
}

// The FrameEvent that follows, skipping wakeups.
app::FrameEvent nextFrame(app::Window& w) {
  for (;;) {
    app::Event e = w.Event();
    if (auto* f = std::get_if<app::FrameEvent>(&e)) return std::move(*f);
  }
}

void startWindow(app::Window& w) {
  w.Event();  // the view event
  w.Event();  // the configuration
}

std::vector<double> invalidateToFrame(int n) {
  app::apptest::Installed fake;
  app::Window w;
  startWindow(w);
  std::atomic<Clock::time_point> sent;
  std::jthread invalidator([&] {
    for (int i = 0; i < n; i++) {
      fake->WaitBlocked(i + 1);  // the loop sleeps with its wakeup token armed
      sent.store(Clock::now());
      w.Invalidate();
    }
  });
  std::vector<double> samples;
  samples.reserve(n);
  op::Ops ops;
  for (int i = 0; i < n; i++) {
    app::FrameEvent f = nextFrame(w);
    samples.push_back(Micros(Clock::now() - sent.load()).count());
    app::NewContext(ops, f);
    f.Frame(ops);
  }
  return samples;
}

std::vector<double> timerLateness(int n) {
  app::apptest::Installed fake;
  app::Window w;
  startWindow(w);
  fake->RequestFrame();
  std::vector<double> samples;
  op::Ops ops;
  Clock::time_point due{};
  for (int i = 0; i <= n; i++) {
    app::FrameEvent f = nextFrame(w);
    if (i > 0) samples.push_back(Micros(Clock::now() - due).count());
    layout::Context gtx = app::NewContext(ops, f);
    due = Clock::now() + std::chrono::milliseconds(16);
    gtx.Execute(op::InvalidateCmd{due});
    f.Frame(ops);
  }
  return samples;
}

// Whether thread tid of this process is blocked in poll, by the system call /proc reports.
bool inPoll(pid_t tid) {
  std::ifstream f("/proc/self/task/" + std::to_string(tid) + "/syscall");
  long nr = -1;
  f >> nr;
  return nr == SYS_poll || nr == SYS_ppoll;
}

double cpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  auto sec = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
  return sec(u.ru_utime) + sec(u.ru_stime);
}

struct WindowFigures {
  std::vector<double> samples;
  double idleCPU = -1;  // seconds of CPU over the idle period
};

// The window's loop on a thread of its own draws each frame through its GPU context; this
// thread invalidates it n times, each once the loop has handled the last frame, sleeps in poll
// again and a further gap has passed, then leaves it idle for idleSeconds.
WindowFigures measureWindow(int n, int idleSeconds, std::chrono::milliseconds gap) {
  WindowFigures out;
  app::Window w;
  w.Option({app::Size(unit::Dp(64), unit::Dp(64))});
  std::atomic<pid_t> loopTid{0};
  std::atomic<int> frames{0};
  std::atomic<bool> stop{false};
  std::atomic<Clock::time_point> sent{};
  out.samples.reserve(n);
  std::jthread loop([&] {
    loopTid.store(pid_t(syscall(SYS_gettid)));
    op::Ops ops;
    for (;;) {
      app::Event e = w.Event();
      if (auto* f = std::get_if<app::FrameEvent>(&e)) {
        if (frames.load() > 0) out.samples.push_back(Micros(Clock::now() - sent.load()).count());
        app::NewContext(ops, *f);
        f->Frame(ops);
        if (stop.load()) w.Perform(io::system::ActionClose);
        frames.fetch_add(1);
      } else if (auto* d = std::get_if<app::DestroyEvent>(&e)) {
        if (d->Err) std::fprintf(stderr, "window: %s\n", d->Err->Message().c_str());
        return;
      }
    }
  });
  // Until the loop has handled `want` frames and sleeps again.
  auto settle = [&](int want) {
    while (frames.load() < want || !inPoll(loopTid.load())) std::this_thread::yield();
    if (gap.count() == 0) return;
    std::this_thread::sleep_for(gap);
    while (!inPoll(loopTid.load())) std::this_thread::yield();
  };
  settle(1);  // the first frame, on the window's first exposure or configure
  for (int i = 0; i < n; i++) {
    settle(i + 1);
    sent.store(Clock::now());
    w.Invalidate();
  }
  settle(n + 1);
  const double before = cpuSeconds();
  std::this_thread::sleep_for(std::chrono::seconds(idleSeconds));
  out.idleCPU = cpuSeconds() - before;
  stop.store(true);
  w.Invalidate();
  loop.join();
  return out;
}

// The X11 case: under an Xvfb of its own, through the EGL context.
WindowFigures x11Window(int n, int idleSeconds) {
  korvel::fixtures::display::Xvfb x(640, 480);
  if (!x.Ok()) {
    std::fprintf(stderr, "Xvfb did not start\n");
    std::exit(2);
  }
  setenv("DISPLAY", x.Name().c_str(), 1);
  return measureWindow(n, idleSeconds, std::chrono::milliseconds(0));
}

// The Wayland case: as the X11 one, on weston's headless back end with X11 out of the way.
WindowFigures waylandWindow(int n, int idleSeconds) {
  korvel::fixtures::display::Weston weston({.width = 640, .height = 480});
  if (!weston.Ok()) {
    std::fprintf(stderr, "weston did not start: %s\n", weston.Log().c_str());
    std::exit(2);
  }
  const char* savedDisplay = std::getenv("DISPLAY");
  const std::string display = savedDisplay != nullptr ? savedDisplay : "";
  unsetenv("DISPLAY");
  setenv("XDG_RUNTIME_DIR", weston.RuntimeDir().c_str(), 1);
  setenv("WAYLAND_DISPLAY", weston.Name().c_str(), 1);
  WindowFigures out = measureWindow(n, idleSeconds, std::chrono::milliseconds(50));
  if (!display.empty()) setenv("DISPLAY", display.c_str(), 1);
  return out;
}

// The figures of a sample, NaN (printed "nan") for one that took none.
Percentiles orNone(std::optional<Percentiles> p) { return p.value_or(Percentiles{std::nan(""), std::nan("")}); }

}  // namespace

int main(int argc, char** argv) {
  const int wakeups = argc > 1 ? std::atoi(argv[1]) : 10000;
  const int timed = argc > 2 ? std::atoi(argv[2]) : 300;
  const int idle = argc > 3 ? std::atoi(argv[3]) : 10;
  Percentiles floor = orNone(percentiles(pipeFloor(wakeups)));
  Percentiles inv = orNone(percentiles(invalidateToFrame(wakeups)));
  WindowFigures x11 = x11Window(wakeups, idle);
  Percentiles x11inv = orNone(percentiles(x11.samples));
  Percentiles late = orNone(percentiles(timerLateness(timed)));
  const int wlWakeups = std::min(wakeups, 300);
  WindowFigures wl = waylandWindow(wlWakeups, idle);
  Percentiles wlinv = orNone(percentiles(wl.samples));
  auto line = [](const char* what, Percentiles p) {
    std::printf("%-42s p50 %8.1f us   p99 %8.1f us\n", what, p.p50, p.p99);
  };
  auto ratio = [&](const char* what, Percentiles p) {
    std::printf("%-42s p50 %8.1fx     p99 %8.1fx\n", what, p.p50 / floor.p50, p.p99 / floor.p99);
  };
  std::printf("%d wake-ups each\n", wakeups);
  line("floor: pipe write to poll return", floor);
  line("fake back end: Invalidate to FrameEvent", inv);
  ratio("  ratio to the floor", inv);
  line("X11 (Xvfb, EGL): Invalidate to FrameEvent", x11inv);
  ratio("  ratio to the floor", x11inv);
  std::printf("%-42s %8.3f s CPU over %d s (%.3f%%)\n", "X11 window idle", x11.idleCPU, idle,
              100 * x11.idleCPU / idle);
  std::printf("%-42s p50 %8.1f us   p99 %8.1f us   (%d frames)\n", "timer frame 16 ms ahead, lateness", late.p50,
              late.p99, timed);
  line("Wayland (weston, EGL): Invalidate to Frame", wlinv);
  ratio("  ratio to the floor", wlinv);
  std::printf("%-42s %8.3f s CPU over %d s (%.3f%%)   (%d wake-ups)\n", "Wayland window idle", wl.idleCPU, idle,
              100 * wl.idleCPU / idle, wlWakeups);
  return inv.p99 < 1000 && x11inv.p99 < 1000 ? 0 : 1;
}
