#include "toolkit/app/timer.h"

#include <utility>

namespace vetra::app::detail {

redrawTimer::redrawTimer(std::function<void()> fire) : fire_(std::move(fire)), task_([this] { run(); }) {}

redrawTimer::~redrawTimer() { Quit(); }

void redrawTimer::Update(Time t) {
  std::unique_lock l(mu_);
  if (ended_) return;
  fromTask_.wait(l, [&] { return !update_ || ended_; });
  update_ = t;
  toTask_.notify_one();
  fromTask_.wait(l, [&] { return !update_ || ended_; });
}

void redrawTimer::Quit() {
  {
    std::unique_lock l(mu_);
    quit_ = true;
    toTask_.notify_one();
    fromTask_.wait(l, [&] { return ended_; });
  }
  if (task_.joinable()) task_.join();
}

void redrawTimer::run() {
  std::unique_lock l(mu_);
  std::optional<Time> deadline;
  for (;;) {
    if (quit_) {
      ended_ = true;
      fromTask_.notify_all();
      return;
    }
    if (update_) {
      deadline = *update_;
      update_.reset();
      fromTask_.notify_all();
      continue;
    }
    if (!deadline) {
      toTask_.wait(l);
      continue;
    }
    if (toTask_.wait_until(l, *deadline) == std::cv_status::timeout && !quit_ && !update_) {
      deadline.reset();
      // The callback takes the window's lock; never call it under ours.
      l.unlock();
      fire_();
      l.lock();
    }
  }
}

}  // namespace vetra::app::detail
