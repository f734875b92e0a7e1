// The Wayland clipboard's pieces that work on plain descriptors: which announced type to read,
// which types a copy offers and what each is served, and the background reads and writes over
// the pipes the compositor hands between the two applications.
//
//   if (auto mime = wlChooseMime(offerTypes)) clipboard = offer;      // at a selection event
//   wlClipReader reader([&] { display.wakeup(); });
//   reader.start(readEnd);                    // after receive(); the text comes via take()
//   if (auto r = reader.take()) if (*r) deliver(**r);                 // in the loop
//   wlClipWriters writers;
//   writers.serve(fd, content, wlServeBytes(*content, mime));        // at a send event
//
// Decisions that keep a paste and a copy from hurting the application:
// - A read polls the pipe together with a cancel signal, gives up after a time-out (5 s) and
//   past a size cap (16 MiB); an abandoned read delivers nothing, closes its descriptor and
//   leaves the reader free for the next paste. A read error keeps the bytes read so far.
// - A write makes its descriptor non-blocking and writes until every byte is out, polling on
//   EAGAIN for at most 5 s in all; a reader that goes away early ends the write quietly, which
//   needs SIGPIPE ignored (ignoreSIGPIPE, done when the Wayland back end starts).
// - "text/plain;charset=utf-8" is what most applications announce; it comes first, before the
//   older spellings, both for choosing what to read and in what a copy offers.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/error.h"
#include "toolkit/app/driver.h"

namespace vetra::app::detail {

// The text types, most preferred first.
inline constexpr std::array<std::string_view, 6> clipboardMimes{
    "text/plain;charset=utf-8", "text/plain;charset=utf8", "UTF8_STRING", "text/plain", "TEXT", "STRING"};
// Offered first for sensitive content: clipboard managers then do not keep the entry.
inline constexpr std::string_view passwordHintMime = "x-kde-passwordManagerHint";

// The type to ask an offer for: the first of clipboardMimes that it announced exactly.
std::optional<std::string_view> wlChooseMime(std::span<const std::string> announced);
// The types a copy offers, in order.
std::vector<std::string_view> wlOfferTypes(bool sensitive);
// What a request for mime is sent: the data, except that the hint type gets "secret" for
// sensitive content and nothing otherwise.
std::string_view wlServeBytes(const clipboardContent& c, std::string_view mime);

// Ignores SIGPIPE for the process, so that a write to a pipe whose reader has gone fails with
// EPIPE instead of ending the program.
void ignoreSIGPIPE();

// A signal given by closing: the read end of a pipe that becomes readable (hang-up) once
// close() has run. Tasks poll fd() beside their own descriptor.
class closeSignal {
 public:
  [[nodiscard]] static base::Result<std::shared_ptr<closeSignal>> New();
  ~closeSignal();
  closeSignal(const closeSignal&) = delete;
  closeSignal& operator=(const closeSignal&) = delete;
  int fd() const { return r_; }
  // Idempotent; the loop thread only.
  void close();

 private:
  closeSignal(int r, int w) : r_(r), w_(w) {}
  int r_, w_;
};

struct readLimits {
  std::chrono::milliseconds timeout{5000};  // for the whole read
  size_t maxSize = size_t(16) << 20;
};

// Reads fd to its end and closes it: the bytes, or nothing when the read ran past the limits or
// cancelFd (-1: none) became readable first. A read error ends the data where it occurred.
std::optional<std::string> wlReadPipe(int fd, int cancelFd, readLimits lim);

// Writes all of bytes to fd and closes it; gives up quietly when the reader goes away, on any
// other error, when timeout passes or when cancelFd (-1: none) becomes readable.
void wlWritePipe(int fd, std::string_view bytes, int cancelFd, std::chrono::milliseconds timeout);

// The one clipboard read in flight: its task reads the pipe, hands the result to the loop and
// wakes it. The loop thread calls every method.
class wlClipReader {
 public:
  // wake is called on the task once a result waits; it must not block.
  explicit wlClipReader(std::function<void()> wake, readLimits lim = {});
  ~wlClipReader() { close(); }
  wlClipReader(const wlClipReader&) = delete;
  wlClipReader& operator=(const wlClipReader&) = delete;

  // Whether a read is in flight; a paste asked for meanwhile is ignored.
  bool busy() const { return readClipClose_ != nullptr; }
  // Reads fd (the read end of the pipe given to the owner) on a task; false (fd closed) when a
  // read is in flight or the cancel signal cannot be made.
  bool start(int fd);
  // The finished read, taken once: the text, or an empty optional when it was abandoned.
  // Nothing while none finished. Taking it frees the reader for the next paste.
  std::optional<std::optional<std::string>> take();
  // Cancels a read in flight (nothing is delivered) and waits for its task.
  void close();

 private:
  std::function<void()> wake_;
  readLimits lim_;
  std::shared_ptr<closeSignal> readClipClose_;  // set while a read is in flight
  std::mutex mu_;
  std::optional<std::optional<std::string>> clipReads_;  // guarded by mu_
  std::jthread task_;
};

// The writers serving this client's copy, one task per request. Each task holds the bytes it
// sends, so a later copy never changes what an earlier request receives.
class wlClipWriters {
 public:
  explicit wlClipWriters(std::chrono::milliseconds timeout = std::chrono::milliseconds(5000));
  ~wlClipWriters() { close(); }
  wlClipWriters(const wlClipWriters&) = delete;
  wlClipWriters& operator=(const wlClipWriters&) = delete;

  // Sends bytes (which data keeps alive) to fd on a task and closes fd.
  void serve(int fd, std::shared_ptr<const clipboardContent> data, std::string_view bytes);
  // Abandons the writes in flight and waits for their tasks; serve closes fd afterwards.
  void close();

 private:
  struct task {
    std::shared_ptr<std::atomic<bool>> done;
    std::jthread thread;
  };
  void reap();

  std::chrono::milliseconds timeout_;
  std::shared_ptr<closeSignal> closing_;
  bool closed_ = false;
  std::list<task> tasks_;
};

}  // namespace vetra::app::detail
