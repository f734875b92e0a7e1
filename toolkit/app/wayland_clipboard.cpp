#include "toolkit/app/wayland_clipboard.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace vetra::app::detail {

namespace {

using Clock = std::chrono::steady_clock;

// Milliseconds left until deadline for poll, at least 0.
int msLeft(Clock::time_point deadline) {
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return int(std::clamp<long long>(left, 0, 1 << 30));
}

// Waits until fd is ready for events, cancelFd is readable or deadline passes; true only for fd.
bool waitFor(int fd, short events, int cancelFd, Clock::time_point deadline) {
  for (;;) {
    pollfd p[2] = {{fd, events, 0}, {cancelFd, POLLIN, 0}};
    int n = poll(p, cancelFd >= 0 ? 2 : 1, msLeft(deadline));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    if (cancelFd >= 0 && p[1].revents != 0) return false;
    return p[0].revents != 0;
  }
}

}  // namespace

std::optional<std::string_view> wlChooseMime(std::span<const std::string> announced) {
  for (auto m : clipboardMimes) {
    if (std::find(announced.begin(), announced.end(), m) != announced.end()) return m;
  }
  return std::nullopt;
}

std::vector<std::string_view> wlOfferTypes(bool sensitive) {
  std::vector<std::string_view> types;
  if (sensitive) types.push_back(passwordHintMime);
  types.insert(types.end(), clipboardMimes.begin(), clipboardMimes.end());
  return types;
}

std::string_view wlServeBytes(const clipboardContent& c, std::string_view mime) {
  if (mime == passwordHintMime) return c.sensitive ? "secret" : "";
  return c.data;
}

void ignoreSIGPIPE() {
  struct sigaction sa{};
  sa.sa_handler = SIG_IGN;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGPIPE, &sa, nullptr);
}

base::Result<std::shared_ptr<closeSignal>> closeSignal::New() {
  int p[2];
  if (pipe2(p, O_CLOEXEC) != 0) {
    return std::unexpected(base::Error(fmt::format("wayland: failed to create pipe: {}", std::strerror(errno))));
  }
  return std::shared_ptr<closeSignal>(new closeSignal(p[0], p[1]));
}

closeSignal::~closeSignal() {
  close();
  ::close(r_);
}

void closeSignal::close() {
  if (w_ < 0) return;
  ::close(w_);
  w_ = -1;
}

std::optional<std::string> wlReadPipe(int fd, int cancelFd, readLimits lim) {
  auto deadline = Clock::now() + lim.timeout;
  std::string data;
  std::optional<std::string> result;
  char buf[64 * 1024];
  for (;;) {
    if (!waitFor(fd, POLLIN, cancelFd, deadline)) break;  // time-out or cancel: abandoned
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) {  // the end, or an error that ends the data here
      result = std::move(data);
      break;
    }
    if (data.size() + size_t(n) > lim.maxSize) break;
    data.append(buf, size_t(n));
  }
  ::close(fd);
  return result;
}

void wlWritePipe(int fd, std::string_view bytes, int cancelFd, std::chrono::milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  int fl = fcntl(fd, F_GETFL);
  if (fl >= 0) fcntl(fd, F_SETFL, fl | O_NONBLOCK);
  while (!bytes.empty()) {
    ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(size_t(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      if (!waitFor(fd, POLLOUT, cancelFd, deadline)) break;
      continue;
    }
    break;  // EPIPE (the reader went away) or another error: nothing more to do
  }
  ::close(fd);
}

wlClipReader::wlClipReader(std::function<void()> wake, readLimits lim) : wake_(std::move(wake)), lim_(lim) {}

bool wlClipReader::start(int fd) {
  if (busy()) {
    ::close(fd);
    return false;
  }
  auto sig = closeSignal::New();
  if (!sig) {
    ::close(fd);
    return false;
  }
  // The previous task has handed over its result; it ends right after.
  if (task_.joinable()) task_.join();
  readClipClose_ = *sig;
  task_ = std::jthread([this, fd, sig = *sig, lim = lim_] {
    auto text = wlReadPipe(fd, sig->fd(), lim);
    std::lock_guard lk(mu_);
    // Closed meanwhile: the window is going away and nobody takes the result.
    pollfd p{sig->fd(), POLLIN, 0};
    if (poll(&p, 1, 0) > 0) return;
    clipReads_ = std::move(text);
    wake_();
  });
  return true;
}

std::optional<std::optional<std::string>> wlClipReader::take() {
  std::optional<std::optional<std::string>> r;
  {
    std::lock_guard lk(mu_);
    r.swap(clipReads_);
  }
  if (r) readClipClose_.reset();
  return r;
}

void wlClipReader::close() {
  if (readClipClose_) readClipClose_->close();
  if (task_.joinable()) task_.join();
  readClipClose_.reset();
  std::lock_guard lk(mu_);
  clipReads_.reset();
}

wlClipWriters::wlClipWriters(std::chrono::milliseconds timeout) : timeout_(timeout) {
  if (auto s = closeSignal::New()) closing_ = *s;
}

void wlClipWriters::serve(int fd, std::shared_ptr<const clipboardContent> data, std::string_view bytes) {
  reap();
  if (closed_) {
    ::close(fd);
    return;
  }
  auto done = std::make_shared<std::atomic<bool>>(false);
  int cancelFd = closing_ ? closing_->fd() : -1;
  // The task keeps the signal and the content alive; bytes points into the content (or at a
  // constant).
  tasks_.push_back({done, std::jthread([fd, data = std::move(data), bytes, sig = closing_, cancelFd, done,
                                        timeout = timeout_] {
                      wlWritePipe(fd, bytes, cancelFd, timeout);
                      done->store(true);
                    })});
}

void wlClipWriters::reap() {
  tasks_.remove_if([](const task& t) { return t.done->load(); });
}

void wlClipWriters::close() {
  closed_ = true;
  if (closing_) closing_->close();
  tasks_.clear();  // joins
}

}  // namespace vetra::app::detail
