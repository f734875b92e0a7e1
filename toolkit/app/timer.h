// The window's redraw timer: one task that calls a function when the time it was last given has
// come. The event-loop thread hands it a time with `Update`, which returns only once the task
// took it, so a later `Quit` never overtakes an earlier time; `Quit` ends the task with a
// hand-shake and joins it.
//
//   detail::redrawTimer t([&] { window.Invalidate(); });
//   t.Update(now + 50ms);    // replaces any running timer
//   t.Quit();                // the task has ended when this returns
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

namespace vetra::app::detail {

class redrawTimer {
 public:
  using Time = std::chrono::steady_clock::time_point;

  explicit redrawTimer(std::function<void()> fire);
  ~redrawTimer();
  redrawTimer(const redrawTimer&) = delete;
  redrawTimer& operator=(const redrawTimer&) = delete;

  // Stops the running timer and starts one for t; returns once the task took t.
  void Update(Time t);
  // Ends the task and waits for it; later calls do nothing.
  void Quit();

 private:
  void run();

  std::function<void()> fire_;
  std::mutex mu_;
  std::condition_variable toTask_;
  std::condition_variable fromTask_;
  std::optional<Time> update_;
  bool quit_ = false;
  bool ended_ = false;
  std::jthread task_;
};

}  // namespace vetra::app::detail
