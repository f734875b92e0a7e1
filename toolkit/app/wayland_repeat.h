// Key repeat of the Wayland keyboard. The compositor only reports presses and releases and
// leaves repeating a held key to the client, with the rate and delay of its repeat-info event.
//
// A task counts the time a key has been held (`now`) on a timer and wakes the event loop; the
// loop delivers the repeats that have fallen due at the end of each display pass (`Repeat`).
// Because the task only counts and the loop delivers, a key event that stops the repeat at its
// own time keeps exactly the repeats due before it, however late the loop runs.
//
//   repeatState rs([&] { display.wakeup(); });      // the task's way to wake the loop
//   rs.rate = 25; rs.delay = 600ms;                  // from the repeat-info event (after Stop(0))
//   rs.Start(win, code, t);                          // a repeating key went down at t
//   rs.Repeat([&](window* w, uint32_t code) { ... }); // end of every display pass
//   rs.Stop(t);                                      // any later key event at time t; 0 cancels
//
// The timer runs on a `repeatClock`; tests substitute a manual one and never sleep. Only this
// header's own code runs on the task, so the repeat test also builds with ThreadSanitizer
// (vetra_app_repeat_tsan_test).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <stop_token>
#include <thread>

namespace vetra::app::detail {

class window;

// The repeat task's timer.
class repeatClock {
 public:
  virtual ~repeatClock() = default;
  // Blocks for d, or until st is stopped; false when stopped.
  virtual bool sleepFor(std::chrono::nanoseconds d, std::stop_token st) = 0;
};

// The steady clock of the machine.
repeatClock& steadyRepeatClock();

class repeatState {
 public:
  using Duration = std::chrono::nanoseconds;

  // wake is called on the task after each interval; it must not block.
  explicit repeatState(std::function<void()> wake, repeatClock& clock = steadyRepeatClock());
  ~repeatState() { Stop(Duration{0}); }
  repeatState(const repeatState&) = delete;
  repeatState& operator=(const repeatState&) = delete;

  // Starts repeating key for w, pressed at t; nothing when rate is 0 or less. A running repeat
  // must have been stopped first.
  void Start(window* w, uint32_t key, Duration t);
  // Ends the task and waits for its end; then drops the repeats counted past t (relative to the
  // press). Nothing when no task runs.
  void Stop(Duration t);
  // The task's count: d more of the key has been held.
  void Advance(Duration d);
  // Delivers every repeat that has fallen due since the last call, in order, through fire.
  void Repeat(const std::function<void(window*, uint32_t)>& fire);

  // Repeats per second (0 or less: none) and the wait before the first, as the compositor gave
  // them; 0 until its repeat info arrives. Change them only after Stop(0).
  int rate = 0;
  Duration delay{};

 private:
  void run(std::stop_token st, Duration delay, Duration interval);

  std::function<void()> wake_;
  repeatClock& clock_;
  uint32_t key_ = 0;
  window* win_ = nullptr;
  Duration start_{};
  Duration last_{};  // since start_, of the latest repeat delivered
  std::jthread task_;
  std::mutex mu_;
  Duration now_{};  // since start_, as counted by the task; guarded by mu_
};

}  // namespace vetra::app::detail
