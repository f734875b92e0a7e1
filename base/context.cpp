#include "base/context.h"

#include <algorithm>

namespace base {

struct Context::State {
  std::shared_ptr<State> parent;
  std::optional<Clock::time_point> deadline;  // own deadline, already min'ed with the parent's
  std::mutex mu;
  std::condition_variable cv;
  bool canceled = false;
  std::vector<std::weak_ptr<State>> children;

  void cancel() {
    std::vector<std::weak_ptr<State>> kids;
    {
      std::lock_guard lock(mu);
      if (canceled) return;
      canceled = true;
      kids.swap(children);
    }
    cv.notify_all();
    for (auto& w : kids) {
      if (auto k = w.lock()) k->cancel();
    }
  }
};

Context Context::Background() { return Context(std::make_shared<State>()); }

Context Context::WithDeadline(Clock::time_point deadline) const {
  auto child = std::make_shared<State>();
  child->parent = s_;
  child->deadline = s_->deadline ? std::min(*s_->deadline, deadline) : deadline;
  bool parentCanceled;
  {
    std::lock_guard lock(s_->mu);
    parentCanceled = s_->canceled;
    if (!parentCanceled) {
      std::erase_if(s_->children, [](const std::weak_ptr<State>& w) { return w.expired(); });
      s_->children.push_back(child);
    }
  }
  if (parentCanceled) child->canceled = true;
  return Context(child);
}

Context Context::WithCancel() const {
  auto c = WithDeadline(Clock::time_point::max());
  c.s_->deadline = s_->deadline;
  return c;
}

void Context::Cancel() const { s_->cancel(); }

std::optional<Context::Clock::time_point> Context::Deadline() const { return s_->deadline; }

bool Context::Done() const { return Err().has_value(); }

std::optional<Error> Context::Err() const {
  {
    std::lock_guard lock(s_->mu);
    if (s_->canceled) return Canceled();
  }
  if (s_->deadline && Clock::now() >= *s_->deadline) return DeadlineExceeded();
  return std::nullopt;
}

std::optional<Context::Clock::duration> Context::Remaining() const {
  if (!s_->deadline) return std::nullopt;
  if (Done()) return Clock::duration::zero();
  return std::max(Clock::duration::zero(), *s_->deadline - Clock::now());
}

bool Context::WaitFor(Clock::duration d) const {
  auto until = Clock::now() + d;
  if (s_->deadline) until = std::min(until, *s_->deadline);
  std::unique_lock lock(s_->mu);
  s_->cv.wait_until(lock, until, [&] { return s_->canceled; });
  lock.unlock();
  return Done();
}

void Context::Wait() const {
  std::unique_lock lock(s_->mu);
  if (s_->deadline) {
    s_->cv.wait_until(lock, *s_->deadline, [&] { return s_->canceled; });
  } else {
    s_->cv.wait(lock, [&] { return s_->canceled; });
  }
}

const Error& Context::Canceled() {
  static const Error e = Error::Sentinel("context canceled");
  return e;
}

const Error& Context::DeadlineExceeded() {
  static const Error e = Error::Sentinel("context deadline exceeded");
  return e;
}

}  // namespace base
