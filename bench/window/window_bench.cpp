// Wake-up latency of the window on the fake back end, which blocks in poll on a pipe like the
// real ones:
// - floor: a bare pipe write on one thread waking poll on another;
// - invalidate: Invalidate on another thread until the loop thread holds the FrameEvent it
//   causes (wakeup token, pipe, the window's wakeup and frame request, the pending events);
// - timer: how late a frame asked 16 ms ahead arrives through the redraw timer.
// Each line gives p50 and p99; the goal is an invalidate p99 under 1 ms.
//
//   out/release/bench/window/window_bench [wakeups] [timer frames]
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "toolkit/app/app.h"
#include "toolkit/app/apptest.h"

namespace {

using namespace vetra;
using Clock = std::chrono::steady_clock;
using Micros = std::chrono::duration<double, std::micro>;

struct Percentiles {
  double p50, p99;
};

Percentiles percentiles(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  auto at = [&](double q) { return v[std::min(v.size() - 1, size_t(q * double(v.size())))]; };
  return {at(0.50), at(0.99)};
}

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

}  // namespace

int main(int argc, char** argv) {
  const int wakeups = argc > 1 ? std::atoi(argv[1]) : 10000;
  const int timed = argc > 2 ? std::atoi(argv[2]) : 300;
  Percentiles floor = percentiles(pipeFloor(wakeups));
  Percentiles inv = percentiles(invalidateToFrame(wakeups));
  Percentiles late = percentiles(timerLateness(timed));
  std::printf("%-34s p50 %8.1f us   p99 %8.1f us\n", "floor: pipe write to poll return", floor.p50, floor.p99);
  std::printf("%-34s p50 %8.1f us   p99 %8.1f us\n", "Invalidate to FrameEvent", inv.p50, inv.p99);
  std::printf("%-34s p50 %8.1fx     p99 %8.1fx\n", "ratio to the floor", inv.p50 / floor.p50, inv.p99 / floor.p99);
  std::printf("%-34s p50 %8.1f us   p99 %8.1f us   (%d frames)\n", "timer frame 16 ms ahead, lateness", late.p50,
              late.p99, timed);
  return inv.p99 < 1000 ? 0 : 1;
}
