#include "toolkit/app/wayland_repeat.h"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

// Uses nothing but the repeat code and the standard library: this file is also built with
// ThreadSanitizer as vetra_app_repeat_tsan_test, which checks the task against the loop.

namespace vetra::app::detail {
namespace {

using namespace std::chrono_literals;
using ms = std::chrono::milliseconds;

// A timer that moves only when the test moves it. Sleepers wake once the clock reaches their
// deadline; the test waits until the task sleeps again past the clock before it looks. Like a
// real timer rearmed after it fired, the next deadline counts from the clock's time then.
class manualClock final : public repeatClock {
 public:
  bool sleepFor(std::chrono::nanoseconds d, std::stop_token st) override {
    std::unique_lock lk(mu_);
    auto deadline = now_ + d;
    deadline_ = deadline;
    sleeping_ = true;
    cv_.notify_all();
    bool reached = cv_.wait(lk, st, [&] { return now_ >= deadline; });
    sleeping_ = false;
    cv_.notify_all();
    return reached;
  }

  // Moves the clock to t and waits until the task has caught up and sleeps again.
  void advanceTo(std::chrono::nanoseconds t) {
    std::unique_lock lk(mu_);
    now_ = t;
    cv_.notify_all();
    cv_.wait(lk, [&] { return sleeping_ && deadline_ > now_; });
  }

  bool sleeping() {
    std::lock_guard lk(mu_);
    return sleeping_;
  }

  // Waits until the task sleeps for the first time.
  void waitSleeping() {
    std::unique_lock lk(mu_);
    cv_.wait(lk, [&] { return sleeping_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable_any cv_;
  std::chrono::nanoseconds now_{};
  std::chrono::nanoseconds deadline_{};
  bool sleeping_ = false;
};

window* const theWindow = reinterpret_cast<window*>(0x1000);
constexpr uint32_t keyA = 38;
// The press time as a compositor reports it: far from zero, so relative times matter.
constexpr auto pressAt = std::chrono::nanoseconds(5s);

struct fixture {
  manualClock clock;
  std::atomic<int> wakes{0};
  repeatState rs{[this] { ++wakes; }, clock};
  std::vector<uint32_t> fired;

  fixture() {
    rs.rate = 25;
    rs.delay = 600ms;
  }
  int deliver() {
    size_t before = fired.size();
    rs.Repeat([&](window* w, uint32_t key) {
      EXPECT_EQ(w, theWindow);
      fired.push_back(key);
    });
    return int(fired.size() - before);
  }
};

// Rate 25 and delay 600 ms: repeats fall due at 600, 640 and 680 ms. At each step the clock
// moves to `at` and, when `pass`, the loop runs a display pass; then the release arrives at
// `stopAt` and its pass delivers what fell due before it.
TEST(WaylandRepeat, RepeatsFallDueAfterTheDelayThenEveryInterval) {
  struct step {
    ms at;
    bool pass;
    int repeats;  // delivered by that pass
  };
  struct row {
    const char* name;
    std::vector<step> steps;
    ms stopAt;
    int afterStop;
  };
  const row rows[] = {
      {"pass per interval",
       {{599ms, true, 0}, {600ms, true, 1}, {639ms, true, 0}, {640ms, true, 1}, {680ms, true, 1}},
       700ms,
       0},
      {"late loop catches up in one pass",
       {{600ms, false, 0}, {640ms, false, 0}, {680ms, false, 0}, {690ms, true, 3}},
       700ms,
       0},
      {"release before the loop ran keeps what fell due",
       {{600ms, false, 0}, {640ms, false, 0}, {680ms, false, 0}, {700ms, false, 0}},
       700ms,
       3},
      {"release before the delay", {{500ms, true, 0}}, 550ms, 0},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    fixture f;
    f.rs.Start(theWindow, keyA, pressAt);
    f.clock.waitSleeping();
    for (const auto& s : r.steps) {
      f.clock.advanceTo(s.at);
      if (s.pass) {
        EXPECT_EQ(f.deliver(), s.repeats) << "at " << s.at.count() << " ms";
      }
    }
    f.rs.Stop(pressAt + r.stopAt);
    EXPECT_FALSE(f.clock.sleeping()) << "Stop returns after the task ended";
    EXPECT_EQ(f.deliver(), r.afterStop);
    EXPECT_EQ(f.deliver(), 0) << "nothing after the release";
    for (uint32_t k : f.fired) EXPECT_EQ(k, keyA);
  }
}

TEST(WaylandRepeat, StopAtZeroCancelsWhatIsNotDelivered) {
  fixture f;
  f.rs.Start(theWindow, keyA, pressAt);
  f.clock.waitSleeping();
  f.clock.advanceTo(650ms);  // two repeats counted, none delivered
  EXPECT_GE(f.wakes.load(), 1) << "the task wakes the loop";
  f.rs.Stop(std::chrono::nanoseconds(0));  // a modifier change, focus or keymap
  EXPECT_FALSE(f.clock.sleeping());
  EXPECT_EQ(f.deliver(), 0);

  // A new press starts afresh on the same clock.
  f.rs.Start(theWindow, keyA, pressAt + 2s);
  f.clock.waitSleeping();
  f.clock.advanceTo(650ms + 600ms);
  EXPECT_EQ(f.deliver(), 1);
  f.rs.Stop(std::chrono::nanoseconds(0));
}

TEST(WaylandRepeat, ZeroOrNegativeRateStartsNoTask) {
  for (int rate : {0, -3}) {
    fixture f;
    f.rs.rate = rate;
    f.rs.Start(theWindow, keyA, pressAt);
    f.rs.Stop(pressAt + 10s);  // nothing to stop
    EXPECT_EQ(f.deliver(), 0);
    EXPECT_EQ(f.wakes.load(), 0);
  }
}

// The real timer: the loop blocks until the task wakes it, as the display's poll does.
TEST(WaylandRepeat, SteadyClockWakesTheLoop) {
  std::mutex mu;
  std::condition_variable cv;
  int wakes = 0;
  repeatState rs([&] {
    std::lock_guard lk(mu);
    ++wakes;
    cv.notify_all();
  });
  rs.rate = 1000;
  rs.delay = 1ms;
  rs.Start(theWindow, keyA, pressAt);
  {
    std::unique_lock lk(mu);
    cv.wait(lk, [&] { return wakes >= 3; });
  }
  int n = 0;
  rs.Repeat([&](window*, uint32_t) { ++n; });
  EXPECT_GE(n, 1);
  rs.Stop(std::chrono::nanoseconds(0));
}

// The loop delivers while the task counts, with nothing else ordering the two threads: under
// ThreadSanitizer this shows that the held time is the only shared state and that it is locked.
TEST(WaylandRepeat, LoopDeliversWhileTheTaskCounts) {
  std::atomic<int> wakes{0};
  repeatState rs([&] { wakes.fetch_add(1, std::memory_order_relaxed); });
  rs.rate = 1000;
  rs.delay = 1ms;
  rs.Start(theWindow, keyA, pressAt);
  int n = 0;
  while (n < 20) {
    rs.Repeat([&](window*, uint32_t) { ++n; });
    std::this_thread::yield();
  }
  rs.Stop(std::chrono::nanoseconds(0));
  EXPECT_GE(wakes.load(std::memory_order_relaxed), 20);
}

}  // namespace
}  // namespace vetra::app::detail
