#include "sshsess/pipe.h"

#include <algorithm>

namespace korvel::sshsess::detail {

base::Status BoundedPipe::Write(std::string_view data) {
  std::unique_lock lk(mu_);
  writable_.wait(lk, [&] { return closed_ || unread() < limit_; });
  if (closed_) return base::Fail("io: read/write on closed pipe");
  if (data.empty()) return base::Ok();
  const bool wasEmpty = unread() == 0;
  buf_.append(data);
  if (wasEmpty) readable_.notify_all();
  return base::Ok();
}

base::Result<size_t> BoundedPipe::Read(std::span<char> buf) {
  if (buf.empty()) return size_t(0);
  std::unique_lock lk(mu_);
  readable_.wait(lk, [&] { return closed_ || unread() > 0; });
  if (unread() == 0) return size_t(0);  // closed and drained: the end of the stream
  const bool wasFull = unread() >= limit_;
  const size_t n = std::min(unread(), buf.size());
  std::copy_n(buf_.data() + off_, n, buf.data());
  off_ += n;
  // Taken bytes are dropped once all is read, or once they outweigh what is left: the buffer
  // does not grow with the stream, and each drop moves fewer bytes than were read since the last.
  if (off_ == buf_.size()) {
    buf_.clear();
    off_ = 0;
  } else if (off_ > unread()) {
    buf_.erase(0, off_);
    off_ = 0;
  }
  if (wasFull && unread() < limit_) writable_.notify_all();
  return n;
}

void BoundedPipe::CloseWrite() {
  {
    std::lock_guard lk(mu_);
    closed_ = true;
  }
  readable_.notify_all();
  writable_.notify_all();
}

}  // namespace korvel::sshsess::detail
