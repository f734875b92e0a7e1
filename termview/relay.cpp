#include "termview/relay.h"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

namespace korvel::termview::detail {

namespace {

std::int64_t nowNanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

relay::relay(frameWriter write, size_t queueLimit, size_t ackWindow)
    : write_(std::move(write)),
      queueLimit_(queueLimit),
      ackWindow_(ackWindow),
      reopenAt_(std::min(kBatchLimit, ackWindow / 2)) {}

void relay::readStdout(Terminal& term) {
  std::vector<char> buf(kReadSize);
  while (true) {
    auto n = term.Read(buf);
    if (!n || *n == 0) break;
    std::string_view chunk(buf.data(), *n);
    if (observe) observe(chunk);
    screen_.feed(chunk);
    altScreen_.store(screen_.active());
    filtered f = filterOutput(chunk);
    if (f.ok && !f.pass.empty() && !enqueue(f.gen, f.pass)) break;
    if (done_.load()) break;
  }
  finish();
}

bool relay::enqueue(std::int64_t gen, std::string_view chunk) {
  if (chunk.empty()) return false;
  std::unique_lock lock(mu_);
  space_.wait(lock, [&] { return closed_ || stale(gen) || qBytes_ == 0 || qBytes_ + chunk.size() <= queueLimit_; });
  if (closed_) return false;
  if (stale(gen)) return true;
  q_.emplace_back(chunk);
  qBytes_ += chunk.size();
  cond_.notify_one();
  return true;
}

relay::batch relay::takeBatch() {
  std::unique_lock lock(mu_);
  // Once stopped the page is going away: what is left goes out without waiting for room.
  // Each frame costs the page about as much as one of the batch limit, whatever its size, and a
  // page that is behind acknowledges in steps as small as the messages it has worked through:
  // sent as each step came free, or as the shell's reads came in, a flood would cross in small
  // frames. So a frame goes once it can carry a batch's worth (half the window) or once the
  // page is running out of output to work through, as when it has caught up (the echo of a
  // key, the prompt after a Ctrl-C).
  auto room = [&] {
    if (!acking_ || done_.load()) return true;
    if (unacked_ >= ackWindow_) return false;
    return std::min(ackWindow_ - unacked_, qBytes_) >= reopenAt_ || unacked_ < reopenAt_ / 2;
  };
  cond_.wait(lock, [&] { return pendingBreak_.load() || (q_.empty() ? closed_ : room()); });
  batch b;
  // The line break of a Ctrl-C goes out even when the window is full.
  b.brk = pendingBreak_.exchange(false);
  if (!q_.empty() && room()) {
    // A batch joins no more than what is left of an acknowledging page's window, so the page
    // holds at most its window and one chunk unprocessed (what a Ctrl-C must still work through).
    size_t most = acking_ && unacked_ < ackWindow_ ? std::min(kBatchLimit, ackWindow_ - unacked_) : kBatchLimit;
    b.bytes = std::move(q_.front());
    q_.pop_front();
    if (!q_.empty() && b.bytes.size() + q_.front().size() <= most) {
      b.bytes.reserve(std::min(most, qBytes_));
      while (!q_.empty() && b.bytes.size() + q_.front().size() <= most) {
        b.bytes += q_.front();
        q_.pop_front();
      }
    }
    qBytes_ -= b.bytes.size();
    space_.notify_all();
  }
  unacked_ += b.bytes.size() + (b.brk ? 2 : 0);
  if (q_.empty()) std::deque<std::string>().swap(q_);
  b.finished = closed_ && q_.empty() && !pendingBreak_.load();
  return b;
}

void relay::acknowledge(std::int64_t n) {
  std::lock_guard lock(mu_);
  acking_ = true;
  if (n > 0) unacked_ -= std::min(unacked_, static_cast<size_t>(n));
  cond_.notify_all();
}

bool relay::writeSocket() {
  while (true) {
    batch b = takeBatch();
    if (b.brk && !writeTerm("\r\n")) break;
    if (!b.bytes.empty() && !writeTerm(b.bytes)) break;
    if (b.finished) return true;
  }
  // A failed write: the page is gone, so stop taking output.
  finish();
  return false;
}

base::Status relay::writeTerm(std::string_view bytes) {
  TRY(write_(bytes));
  if (!bytes.empty()) atLineStart_.store(bytes.back() == '\n');
  return base::Ok();
}

void relay::stop() {
  std::call_once(stopOnce_, [&] {
    done_.store(true);
    finish();
  });
}

void relay::finish() {
  std::lock_guard lock(mu_);
  closed_ = true;
  cond_.notify_all();
  space_.notify_all();
}

void relay::beginDiscard() {
  // A full-screen program redraws the whole screen itself; dropping its output would only
  // leave the pane half drawn.
  if (altScreen_.load()) return;
  outputGen_.fetch_add(1);
  discardSince_.store(nowNanos());
  discardedBytes_.store(0);
  discarding_.store(true);
  std::lock_guard lock(mu_);
  std::optional<std::string> tail = promptTail(q_);
  std::deque<std::string>().swap(q_);
  qBytes_ = 0;
  if (tail) {
    qBytes_ = tail->size();
    q_.push_back(std::move(*tail));
    discarding_.store(false);
  }
  if (!atLineStart_.load()) pendingBreak_.store(true);
  cond_.notify_all();
  space_.notify_all();
}

relay::filtered relay::filterOutput(std::string_view chunk) {
  filtered f;
  f.gen = outputGen_.load();
  if (!discarding_.load() || isCtrlCEcho(chunk)) {
    f.pass = chunk;
    f.ok = true;
    return f;
  }
  std::int64_t elapsed = nowNanos() - discardSince_.load();
  if (elapsed > std::chrono::nanoseconds(kDiscardTimeLimit).count() ||
      discardedBytes_.fetch_add(chunk.size()) + chunk.size() > kDiscardByteLimit) {
    discarding_.store(false);
    f.pass = chunk;
    f.ok = true;
    return f;
  }
  auto [idx, found] = promptStart(chunk);
  if (!found) return f;
  discarding_.store(false);
  f.pass = chunk.substr(idx);
  f.ok = true;
  return f;
}

}  // namespace korvel::termview::detail
