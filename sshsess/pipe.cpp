#include "sshsess/pipe.h"

#include <algorithm>

namespace korvel::sshsess::detail {

base::Status SyncPipe::Write(std::string_view data) {
  std::unique_lock lk(mu_);
  cv_.wait(lk, [&] { return closed_ || !writing_; });
  if (closed_) return base::Fail("io: read/write on closed pipe");
  if (data.empty()) return base::Ok();
  writing_ = true;
  data_ = data.data();
  len_ = data.size();
  cv_.notify_all();
  cv_.wait(lk, [&] { return closed_ || len_ == 0; });
  const bool done = len_ == 0;
  writing_ = false;
  data_ = nullptr;
  len_ = 0;
  cv_.notify_all();
  if (!done) return base::Fail("io: read/write on closed pipe");
  return base::Ok();
}

base::Result<size_t> SyncPipe::Read(std::span<char> buf) {
  if (buf.empty()) return size_t(0);
  std::unique_lock lk(mu_);
  cv_.wait(lk, [&] { return closed_ || len_ > 0; });
  if (len_ == 0) return size_t(0);  // closed: the end of the stream
  const size_t n = std::min(len_, buf.size());
  std::copy_n(data_, n, buf.data());
  data_ += n;
  len_ -= n;
  if (len_ == 0) cv_.notify_all();
  return n;
}

void SyncPipe::CloseWrite() {
  {
    std::lock_guard lk(mu_);
    closed_ = true;
  }
  cv_.notify_all();
}

}  // namespace korvel::sshsess::detail
