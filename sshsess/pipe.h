// detail::SyncPipe: an in-memory synchronous pipe.
//
// A write returns only when readers have taken all of its bytes; a read returns bytes of one
// write only, at most the buffer's size. Closing the write end makes pending and later reads
// report the end of the stream (0) and pending and later writes fail.
//
//   SyncPipe p;
//   std::jthread w([&] { (void)p.Write("hi"); p.CloseWrite(); });
//   char buf[8]; auto n = p.Read(buf);   // 2, then 0 at the end
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <span>
#include <string_view>

#include "base/error.h"

namespace korvel::sshsess::detail {

class SyncPipe {
 public:
  // Blocks until the bytes are all read; fails when the pipe is closed first.
  [[nodiscard]] base::Status Write(std::string_view data);
  // Blocks until bytes of a write are there (returns their count) or the write end is closed
  // (returns 0). A read into an empty buffer returns 0 at once.
  [[nodiscard]] base::Result<size_t> Read(std::span<char> buf);
  void CloseWrite();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool writing_ = false;       // one write at a time
  const char* data_ = nullptr; // the pending write's remaining bytes
  size_t len_ = 0;
  bool closed_ = false;
};

}  // namespace korvel::sshsess::detail
