// The output pump of one terminal WebSocket: the terminal reader fills a queue, the writer
// drains it into binary frames, and a Ctrl-C throws stale output away until the next prompt.
//
// The relay knows nothing of sockets: the writer sends frames through the `frameWriter` it was
// made with, so the queue, batching and discard can be driven directly. Three tasks use it: the
// terminal reader (`readStdout`: `observe`, `filterOutput`, `enqueue`), the writer
// (`writeSocket`: `takeBatch`, `writeTerm`) and the socket's read loop (`beginDiscard`, `stop`).
//
//   detail::relay r([&](std::string_view frame) { return sendBinaryFrame(frame); });
//   std::jthread reader([&] { r.readStdout(term); });
//   r.writeSocket();          // returns when the terminal has ended and the queue is drained
//
// The queue is bounded: above `kQueueLimit` queued bytes the terminal reader waits for the
// writer, so a page that stops reading holds back the shell instead of growing memory.
//
// Flow control with the page: a browser reads its socket eagerly and buffers what its emulator
// has not processed yet, so the socket alone never pushes back. A page that acknowledges the
// output its emulator has processed (`acknowledge`, from the first acknowledgement on) is sent
// at most `kAckWindow` bytes beyond what it acknowledged; the queue then fills and holds the
// shell back. A frame goes once it can carry a batch's worth (half the window, at most
// `kBatchLimit`: what is free of the window and what is queued both reach it), or once the page
// has less than half of that unacknowledged; so a page that is behind is sent large frames,
// however small its acknowledgements and the shell's reads. A page that never acknowledges is
// sent output as fast as its socket takes it.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "base/error.h"
#include "termview/discard.h"
#include "termview/terminal.h"

namespace korvel::termview::detail {

inline constexpr size_t kReadSize = 32768;
// Queued chunks are joined into frames of up to this many bytes. A flood then crosses to the
// page in few large messages: in the browser each message is an IPC message of its own, mapped
// and unmapped, and an emulator write with its callbacks, which cost far more than the bytes.
inline constexpr size_t kBatchLimit = 512 << 10;
inline constexpr size_t kQueueLimit = 4 << 20;
// Output sent to an acknowledging page and not yet acknowledged: enough to keep a fast
// emulator busy between acknowledgements, small enough that a Ctrl-C is on screen at once.
// A 4 MiB window was tried against the flood on a loaded machine: no gain beyond the runs'
// spread, and a Ctrl-C then waited for up to 4 MiB of output to be drawn.
inline constexpr size_t kAckWindow = 1 << 20;
// A discard that finds no prompt ends by itself after this time or this much dropped output, so
// a program with an unusual prompt never leaves its pane looking hung.
inline constexpr std::chrono::milliseconds kDiscardTimeLimit{2000};
inline constexpr size_t kDiscardByteLimit = 16 << 20;

class relay {
 public:
  using frameWriter = std::function<base::Status(std::string_view frame)>;

  struct batch {
    std::string bytes;
    bool brk = false;       // send "\r\n" before the bytes
    bool finished = false;  // nothing more will come
  };
  struct filtered {
    std::string_view pass;
    std::int64_t gen = 0;
    bool ok = false;
  };

  explicit relay(frameWriter write, size_t queueLimit = kQueueLimit, size_t ackWindow = kAckWindow);
  relay(const relay&) = delete;
  relay& operator=(const relay&) = delete;

  // Applied to every chunk read from the terminal before the discard filters it (the recorder).
  std::function<void(std::string_view chunk)> observe;

  // The terminal reader; finishes the relay on every way out.
  void readStdout(Terminal& term);
  // Appends a copy of chunk; waits while the queue is over its bound. False once closed.
  bool enqueue(std::int64_t gen, std::string_view chunk);
  // Waits while the queue is empty, or while an acknowledging page has a full window.
  batch takeBatch();
  // The page's emulator has processed n more bytes of output (0 only announces that the page
  // acknowledges). Turns flow control on.
  void acknowledge(std::int64_t n);
  // The writer loop: frames until the relay is finished and drained (true), or a write fails
  // (false; the relay is finished then, so the reader stops too).
  bool writeSocket();
  [[nodiscard]] base::Status writeTerm(std::string_view bytes);
  // Once only: marks `done`, then `finish`.
  void stop();
  // No more output is accepted; wakes every waiter.
  void finish();
  bool isDone() const { return done_.load(); }

  // Ctrl-C discard.
  void beginDiscard();
  // Input after the Ctrl-C ends the discard: the echo of what is typed, and its command's
  // output, must show, whether or not the prompt came in a chunk of its own.
  void endDiscard() { discarding_.store(false); }
  filtered filterOutput(std::string_view chunk);
  bool stale(std::int64_t gen) const { return gen < outputGen_.load(); }
  bool discarding() const { return discarding_.load(); }

 private:
  frameWriter write_;
  size_t queueLimit_;
  size_t ackWindow_;
  size_t reopenAt_;  // a batch's worth: a smaller frame waits until the page is running out
  std::atomic<bool> done_{false};
  std::once_flag stopOnce_;
  std::mutex mu_;
  std::condition_variable cond_;   // wakes the writer
  std::condition_variable space_;  // wakes a reader waiting for room in the queue
  std::deque<std::string> q_;
  size_t qBytes_ = 0;
  bool closed_ = false;
  bool acking_ = false;  // the page acknowledges its output
  size_t unacked_ = 0;   // bytes taken for the page and not yet acknowledged
  std::atomic<bool> discarding_{false};
  std::atomic<std::int64_t> outputGen_{0};
  std::atomic<bool> atLineStart_{true};
  std::atomic<bool> pendingBreak_{false};
  // The full-screen state as the terminal reader last saw it.
  altScreenTracker screen_;
  std::atomic<bool> altScreen_{false};
  std::atomic<std::int64_t> discardSince_{0};  // steady clock, nanoseconds
  std::atomic<size_t> discardedBytes_{0};
};

}  // namespace korvel::termview::detail
