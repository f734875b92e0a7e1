#include "sshsess/session.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include <fmt/format.h>

namespace korvel::sshsess::detail {
namespace {

// The waiter re-checks at least this often: a guard against input that libssh buffered
// without the socket turning readable again.
constexpr int kPollSafetyMs = 200;

}  // namespace

Session::Session(ssh_session s, int sock) : ssh_(s), sock_(sock), wake_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  ssh_set_counters(ssh_, &counter_, nullptr);
  const char* banner = ssh_get_serverbanner(ssh_);
  serialChannels_ = banner != nullptr && std::string_view(banner).find("dropbear") != std::string_view::npos;
}

Session::~Session() {
  Close();
  {
    std::lock_guard lk(mu_);
    FreeSession(ssh_);
  }
  // Closed only here, when no task can be polling it any more.
  if (sock_ >= 0) close(sock_);
  if (wake_ >= 0) close(wake_);
}

Session::Lock::Lock(Session* s, std::unique_lock<std::mutex> lk)
    : s_(s), lk_(std::move(lk)), inBytes_(s->counter_.in_bytes) {}

bool Session::Lock::MovedInput() const { return s_->counter_.in_bytes != inBytes_; }

uint64_t Session::Lock::InputBytes() const { return s_->counter_.in_bytes; }

Session::Lock::~Lock() {
  if (s_ == nullptr) return;
  const bool moved = MovedInput();
  lk_.unlock();
  if (moved) s_->bump();
}

uint64_t Session::Lock::Ticket() const {
  const bool moved = MovedInput();
  std::lock_guard g(s_->wmu_);
  return s_->gen_ + (moved ? 1 : 0);
}

std::optional<Session::Lock> Session::Acquire() {
  if (closed_.load()) return std::nullopt;
  std::unique_lock lk(mu_);
  if (closed_.load()) return std::nullopt;
  Lock l(this, std::move(lk));
  if (retired_ > 0) reap();
  return l;
}

Session::Lock Session::AcquireForCleanup() { return Lock(this, std::unique_lock(mu_)); }

void Session::bump() {
  {
    std::lock_guard g(wmu_);
    ++gen_;
    if (polling_) {
      uint64_t one = 1;
      (void)!write(wake_, &one, sizeof one);
    }
  }
  wcv_.notify_all();
}

bool Session::WaitInput(uint64_t ticket) { return WaitInput(ticket, std::chrono::steady_clock::time_point::max()); }

bool Session::WaitInput(uint64_t ticket, std::chrono::steady_clock::time_point until) {
  using namespace std::chrono;
  std::unique_lock lk(wmu_);
  if (closed_.load()) return false;
  if (gen_ != ticket) return true;
  const auto now = steady_clock::now();
  if (now >= until) return true;
  const auto left = duration_cast<milliseconds>(until - now) + milliseconds(1);
  if (polling_) {
    wcv_.wait_until(lk, until, [&] { return closed_.load() || gen_ != ticket; });
    return !closed_.load();
  }
  polling_ = true;
  lk.unlock();
  pollfd fds[2] = {{sock_, POLLIN, 0}, {wake_, POLLIN, 0}};
  poll(fds, 2, int(std::min<int64_t>(kPollSafetyMs, left.count())));
  if (fds[1].revents & POLLIN) {
    uint64_t v;
    (void)!read(wake_, &v, sizeof v);
  }
  lk.lock();
  polling_ = false;
  ++gen_;
  lk.unlock();
  wcv_.notify_all();
  return !closed_.load();
}

bool Session::WaitWritable() {
  // Close shuts the socket down, which ends this poll too.
  pollfd p{sock_, POLLOUT, 0};
  poll(&p, 1, kPollSafetyMs);
  return !closed_.load();
}

void Session::Close() {
  if (closed_.exchange(true)) return;
  {
    std::lock_guard g(wmu_);
    uint64_t one = 1;
    (void)!write(wake_, &one, sizeof one);
  }
  wcv_.notify_all();
  // Ending the TCP connection under libssh makes every call in progress or to come fail at
  // once, without taking the lock from a task that may be blocked in one. The session itself
  // is disconnected and freed by the destructor: ssh_disconnect frees every channel, so it
  // must wait until no SFTP client or shell holds one.
  shutdown(sock_, SHUT_RDWR);
  // A shutdown still sends what is queued once the peer takes it again: over a silent network
  // that is the writes of an operation already given up, landing after its restore. A
  // disconnect of the socket resets the connection and drops the queue; the descriptor stays
  // this session's until the destructor closes it.
  sockaddr unspec{};
  unspec.sa_family = AF_UNSPEC;
  (void)connect(sock_, &unspec, sizeof unspec);
}

void Session::CloseTimedOut() {
  if (!closed_.load()) timedOut_ = true;
  Close();
}

base::Error Session::InFlightError() const {
  if (timedOut_.load()) return base::Error("请求超时");
  if (lost_.load()) {
    std::lock_guard g(lostMu_);
    return base::Error(lostWhy_);
  }
  return ErrClosed();
}

bool Session::NoteLost(Lock& lock) {
  if (closed_.load()) return true;
  ssh_session s = lock.get();
  if (ssh_is_connected(s) && (ssh_get_status(s) & (SSH_CLOSED | SSH_CLOSED_ERROR)) == 0) return false;
  // Operations in flight on other tasks learn of the loss only as a closed connection: they
  // say what the network or the server did, not what a user's close says.
  {
    std::lock_guard g(lostMu_);
    lostWhy_ = LastError(s, kServerDropped).Message();
  }
  lost_ = true;
  Close();
  return true;
}

namespace {

void noteRemoteClose(ssh_session, ssh_channel, void* userdata) {
  static_cast<Session::Channel*>(userdata)->remoteClosed = true;
}

}  // namespace

Session::Channel* Session::NewChannel(Lock& lock) {
  ssh_channel ch = ssh_channel_new(lock.get());
  if (ch == nullptr) return nullptr;
  Channel& c = channels_.emplace_back();
  c.ch = ch;
  c.serial = ++serials_;
  settingUp_++;
  ssh_callbacks_init(&c.cb);
  c.cb.userdata = &c;
  c.cb.channel_close_function = noteRemoteClose;
  ssh_set_channel_callbacks(ch, &c.cb);
  return &c;
}

bool Session::ChannelTurn(Lock&) const { return !serialChannels_ || retired_ == 0; }

void Session::SetUpDone(Lock&, Channel* c) {
  if (c == nullptr || !c->settingUp) return;
  c->settingUp = false;
  settingUp_--;
  // Closes held back for it may go now.
  if (settingUp_ == 0 && retired_ > 0) {
    reap();
    bump();
  }
}

void Session::Retire(Lock& lock, Channel* c) {
  if (c == nullptr || c->retired) return;
  SetUpDone(lock, c);
  c->retired = true;
  retired_++;
  reap();
}

bool Session::Retiring(Lock&, uint64_t serial) {
  return std::any_of(channels_.begin(), channels_.end(), [&](const Channel& k) { return k.serial == serial; });
}

size_t Session::Channels(Lock&) const { return channels_.size(); }

uint64_t Session::Freed(Lock&) const { return freed_; }

std::chrono::steady_clock::time_point Session::LastFreed(Lock&) const { return lastFreed_; }

void Session::reap() {
  const bool gone = closed_.load();
  for (auto it = channels_.begin(); it != channels_.end();) {
    Channel& c = *it;
    if (!c.retired) {
      ++it;
      continue;
    }
    if (!gone && c.state == Channel::Opening) {
      // The open is still unanswered: its answer is awaited (without sending anything).
      const int rc = Nonblocking(ssh_, [&] { return ssh_channel_open_session(c.ch); });
      if (rc == SSH_AGAIN) {
        ++it;
        continue;
      }
      c.state = rc == SSH_OK ? Channel::Open : Channel::Refused;
    }
    if (!gone && c.state == Channel::Open && !c.remoteClosed) {
      if (!c.closeSent && !(serialChannels_ && settingUp_ > 0)) {
        (void)Nonblocking(ssh_, [&] { return ssh_channel_close(c.ch); });
        c.closeSent = true;
      }
      ++it;
      continue;
    }
    // Refused, never sent, closed by the server, or the connection is gone. libssh sends the
    // close still due for a channel the server closed, and nothing for any other.
    ssh_remove_channel_callbacks(c.ch, &c.cb);
    Nonblocking(ssh_, [&] {
      ssh_channel_free(c.ch);
      return 0;
    });
    if (c.state == Channel::Open) {
      freed_++;
      lastFreed_ = std::chrono::steady_clock::now();
    }
    it = channels_.erase(it);
    retired_--;
  }
}

}  // namespace korvel::sshsess::detail

namespace korvel::sshsess::detail {

void FreeSession(ssh_session s) {
  if (s == nullptr) return;
  // libssh closes the socket it was handed on most paths (the disconnect, or the free), but not
  // on all of them. A blind close afterwards closed it twice, and the second close could take
  // the descriptor another thread had just opened under the same number (a dial, a local file
  // of a transfer). So the socket is known by its inode, and closed here only while that number
  // still names that same socket: no one else can hold it.
  const socket_t fd = ssh_get_fd(s);
  struct stat was {};
  const bool known = fd != SSH_INVALID_SOCKET && fstat(fd, &was) == 0;
  ssh_disconnect(s);
  ssh_free(s);
  struct stat now {};
  if (known && fstat(fd, &now) == 0 && now.st_dev == was.st_dev && now.st_ino == was.st_ino) close(fd);
}

base::Error LastError(ssh_session s, std::string_view fallback) {
  const char* raw = s != nullptr ? ssh_get_error(s) : nullptr;
  if (raw == nullptr || *raw == '\0') return base::Error(std::string(fallback));
  return base::Error(ExplainSshError(raw, fallback));
}

std::string ExplainSshError(std::string_view text, std::string_view fallback) {
  // The server ended the TCP connection, or said it was leaving; libssh words a socket that
  // failed with the errno of whatever ran last ("Socket error: Success").
  if (text.find("Connection reset by peer") != std::string_view::npos || text.starts_with("Socket error: ") ||
      text.find("Broken pipe") != std::string_view::npos) {
    return kServerDropped;
  }
  // "kex error : no match for method encryption client->server: server [aes128-cbc], client [...]"
  if (text.find("no match for method") != std::string_view::npos) return "与服务器没有共同支持的加密算法";
  if (text.find("pty-req failed") != std::string_view::npos) return "服务器拒绝分配终端";
  constexpr std::string_view kDisconnect = "Received SSH_MSG_DISCONNECT: ";
  if (text.starts_with(kDisconnect)) {
    std::string_view why = text.substr(kDisconnect.size());
    // "<code>:<reason>"
    if (const size_t colon = why.find(':'); colon != std::string_view::npos) why.remove_prefix(colon + 1);
    return why.empty() ? std::string(kServerDropped) : fmt::format("{}: {}", kServerDropped, why);
  }
  // "Channel opening failure: channel 7 error (1) <reason>": the reason code in our words
  // (the server's own words are English, and OpenSSH's say no more than the code).
  constexpr std::string_view kOpenFailure = "Channel opening failure: ";
  if (text.starts_with(kOpenFailure)) {
    std::string_view why = text.substr(kOpenFailure.size());
    int code = 0;
    if (const size_t open = why.find("error ("); open != std::string_view::npos) {
      code = std::atoi(std::string(why.substr(open + 7, 4)).c_str());
    }
    static constexpr const char* kReasons[] = {"", "服务器不允许再打开会话", "服务器连接目标失败", "服务器不支持此类通道",
                                               "服务器资源不足"};
    if (code >= 1 && code <= 4) return fmt::format("{}: 服务器拒绝打开通道（{}）", fallback, kReasons[code]);
    return fmt::format("{}: 服务器拒绝打开通道", fallback);
  }
  // Anything else keeps libssh's words after our own.
  return fmt::format("{}: {}", fallback, text);
}

void Pump(ssh_session s) {
  ssh_event ev = ssh_event_new();
  if (ev == nullptr) return;
  if (ssh_event_add_session(ev, s) == SSH_OK) {
    (void)ssh_event_dopoll(ev, 0);
    (void)ssh_event_remove_session(ev, s);
  }
  ssh_event_free(ev);
}

base::Error ErrClosed() { return base::Error("连接已关闭"); }

int WriteStep(ssh_session s, ssh_channel ch, std::string_view data, bool& flushing) {
  if (flushing) {
    const int rc = ssh_blocking_flush(s, 0);
    if (rc == SSH_ERROR) return SSH_ERROR;
    flushing = rc == SSH_AGAIN;
    if (flushing) return 0;
  }
  if (data.empty()) return 0;
  ssh_set_blocking(s, 0);
  const int n = ssh_channel_write(ch, data.data(), uint32_t(data.size()));
  ssh_set_blocking(s, 1);
  if (n > 0) flushing = true;
  return n;
}

}  // namespace korvel::sshsess::detail
