// detail::BoundedPipe: an in-memory pipe that holds a bounded amount of unread bytes.
//
// A write appends its bytes whole and returns at once while the pipe holds fewer unread bytes
// than its limit; otherwise it first waits until reads have taken them below the limit. So the
// writer runs ahead of the reader by at most the limit and one write, and a reader that stops
// holds the writer back. A read returns what is there, across writes and in their order, at
// most the buffer's size. Closing the write end fails pending and later writes; reads return
// what is left, then the end of the stream (0).
//
//   BoundedPipe p(64 << 10);
//   std::jthread w([&] { (void)p.Write("hi"); p.CloseWrite(); });
//   char buf[8]; auto n = p.Read(buf);   // 2, then 0 at the end
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"

namespace korvel::sshsess::detail {

class BoundedPipe {
 public:
  explicit BoundedPipe(size_t limit) : limit_(limit) {}

  // Appends the bytes once fewer than the limit are unread; fails when the pipe is closed first.
  [[nodiscard]] base::Status Write(std::string_view data);
  // Blocks until bytes are there (returns their count, at most the buffer's size) or the write
  // end is closed and all was read (returns 0). A read into an empty buffer returns 0 at once.
  [[nodiscard]] base::Result<size_t> Read(std::span<char> buf);
  void CloseWrite();

 private:
  size_t unread() const { return buf_.size() - off_; }

  const size_t limit_;
  std::mutex mu_;
  std::condition_variable readable_;
  std::condition_variable writable_;
  std::string buf_;  // unread bytes from off_ on
  size_t off_ = 0;
  bool closed_ = false;
};

}  // namespace korvel::sshsess::detail
