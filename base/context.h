// base::Context: the deadline and cancel flag that a caller hands to blocking work.
//
// A Context is a cheap shared handle: copies observe the same cancellation. A child made with
// WithDeadline / WithTimeout / WithCancel ends when its own deadline passes, when it is cancelled,
// or when its parent ends. Blocking calls poll `Done()` or wait with `WaitFor`.
//
//   auto ctx = base::Context::Background().WithTimeout(std::chrono::seconds(20));
//   auto r = client.Login(ctx, ...);
//   ctx.Cancel();   // from any thread: every wait on ctx or its children returns
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "base/error.h"

namespace base {

class Context {
 public:
  using Clock = std::chrono::steady_clock;

  // The root context: no deadline, never cancelled by itself.
  static Context Background();

  Context WithDeadline(Clock::time_point deadline) const;
  Context WithTimeout(Clock::duration timeout) const { return WithDeadline(Clock::now() + timeout); }
  Context WithCancel() const;

  // Ends this context and its children. Safe from any thread, any number of times.
  void Cancel() const;

  // The earliest deadline of this context and its ancestors, if any.
  std::optional<Clock::time_point> Deadline() const;

  // True once cancelled (here or above) or past the deadline.
  bool Done() const;

  // The reason the context ended: "context canceled" or "context deadline exceeded";
  // nullopt while it has not ended.
  std::optional<Error> Err() const;

  // The time left before the deadline (zero when ended), or nullopt without deadline.
  std::optional<Clock::duration> Remaining() const;

  // Blocks until the context ends or `d` passes; returns true when the context ended.
  bool WaitFor(Clock::duration d) const;

  // Blocks until the context ends. Returns at once for an ended context; a context that can
  // never end (Background) blocks for ever.
  void Wait() const;

  static const Error& Canceled();
  static const Error& DeadlineExceeded();

 private:
  struct State;
  explicit Context(std::shared_ptr<State> s) : s_(std::move(s)) {}
  std::shared_ptr<State> s_;
};

}  // namespace base
