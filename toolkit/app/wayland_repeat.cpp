#include "toolkit/app/wayland_repeat.h"

#include <utility>

namespace vetra::app::detail {

namespace {

class steadyClock final : public repeatClock {
 public:
  bool sleepFor(std::chrono::nanoseconds d, std::stop_token st) override {
    std::unique_lock lk(mu_);
    // The predicate is the stop request itself: a timed-out wait returns false too, so ask again.
    cv_.wait_for(lk, st, d, [] { return false; });
    return !st.stop_requested();
  }

 private:
  std::mutex mu_;
  std::condition_variable_any cv_;
};

}  // namespace

repeatClock& steadyRepeatClock() {
  static steadyClock c;
  return c;
}

repeatState::repeatState(std::function<void()> wake, repeatClock& clock) : wake_(std::move(wake)), clock_(clock) {}

void repeatState::Start(window* w, uint32_t key, Duration t) {
  if (rate <= 0) return;
  start_ = t;
  last_ = Duration{0};
  {
    std::lock_guard lk(mu_);
    now_ = Duration{0};
  }
  key_ = key;
  win_ = w;
  Duration interval{1'000'000'000 / rate};
  task_ = std::jthread([this, d = delay, interval](std::stop_token st) { run(st, d, interval); });
}

void repeatState::run(std::stop_token st, Duration delay, Duration interval) {
  Duration next = delay;
  while (clock_.sleepFor(next, st)) {
    Advance(next);
    wake_();
    next = interval;
  }
}

void repeatState::Stop(Duration t) {
  if (!task_.joinable()) return;
  task_.request_stop();
  task_.join();
  task_ = {};
  std::lock_guard lk(mu_);
  Duration since = t - start_;
  if (now_ > since) now_ = since;
}

void repeatState::Advance(Duration d) {
  std::lock_guard lk(mu_);
  now_ += d;
}

void repeatState::Repeat(const std::function<void(window*, uint32_t)>& fire) {
  if (rate <= 0) return;
  Duration now;
  {
    std::lock_guard lk(mu_);
    now = now_;
  }
  Duration interval{1'000'000'000 / rate};
  for (;;) {
    Duration step = last_ < delay ? delay : interval;
    if (last_ + step > now) break;
    fire(win_, key_);
    last_ += step;
  }
}

}  // namespace vetra::app::detail
