#include "sshsess/conn.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <stop_token>
#include <thread>

#include <fmt/format.h>

#include "sshsess/ciphers.h"
#include "sshsess/known_hosts.h"
#include "sshsess/replace.h"
#include "sshsess/session.h"

namespace korvel::sshsess {
namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kConnectLimit = std::chrono::seconds(10);
// Bounds each later blocking wait for the server (channel opens, requests).
constexpr long kRequestTimeoutSeconds = 30;

const char* const kCiphers = detail::PreferredCiphers();

// Owns a descriptor until released.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// Owns an ssh_session until released; freeing it also closes the socket it was handed.
struct SshFree {
  void operator()(ssh_session s) const { detail::FreeSession(s); }
};
using SessionPtr = std::unique_ptr<std::remove_pointer_t<ssh_session>, SshFree>;

// Connects to one resolved address before `deadline`; returns the socket or an errno value.
std::expected<int, int> connectOne(const addrinfo* ai, Clock::time_point deadline) {
  Fd s(socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai->ai_protocol));
  if (s.get() < 0) return std::unexpected(errno);
  if (connect(s.get(), ai->ai_addr, ai->ai_addrlen) != 0) {
    if (errno != EINPROGRESS) return std::unexpected(errno);
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return std::unexpected(ETIMEDOUT);
      pollfd p{s.get(), POLLOUT, 0};
      int r = poll(&p, 1, int(left));
      if (r < 0 && errno == EINTR) continue;
      if (r == 0) return std::unexpected(ETIMEDOUT);
      break;
    }
    int err = 0;
    socklen_t len = sizeof err;
    getsockopt(s.get(), SOL_SOCKET, SO_ERROR, &err, &len);
    if (err != 0) return std::unexpected(err);
  }
  int flags = fcntl(s.get(), F_GETFL);
  fcntl(s.get(), F_SETFL, flags & ~O_NONBLOCK);
  int one = 1;
  setsockopt(s.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  // Closed with a reset, its unsent bytes thrown away: a connection this process leaves (given
  // up at a deadline, or the process killed) must never deliver writes once the network comes
  // back, after a restore over another connection has put the file back. The session's own
  // close resets it the same way; this covers the close the kernel makes at a kill.
  const linger abort{1, 0};
  setsockopt(s.get(), SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
  return s.release();
}

base::Result<int> connectTcp(const std::string& host, int port) {
  const auto deadline = Clock::now() + kConnectLimit;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* res = nullptr;
  const std::string service = std::to_string(port);
  if (int rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &res); rc != 0) {
    if (rc == EAI_NONAME || rc == EAI_NODATA || rc == EAI_AGAIN || rc == EAI_FAIL) return base::Fail("无法解析主机名");
    return base::Fail(fmt::format("无法解析主机名: {}", gai_strerror(rc)));
  }
  int lastErr = ECONNREFUSED;
  for (const addrinfo* ai = res; ai != nullptr; ai = ai->ai_next) {
    auto s = connectOne(ai, deadline);
    if (s) {
      freeaddrinfo(res);
      return *s;
    }
    lastErr = s.error();
    if (lastErr == ETIMEDOUT) break;
  }
  freeaddrinfo(res);
  return base::Fail(detail::ConnectError(lastErr));
}

// Shuts the socket down when the login is not over by its deadline, so that a server that
// accepts TCP but never finishes the handshake cannot hold the dial for ever.
class LoginWatchdog {
 public:
  LoginWatchdog(int sock, Clock::time_point deadline)
      : thread_([this, sock, deadline](std::stop_token st) {
          std::unique_lock lk(mu_);
          if (!cv_.wait_until(lk, st, deadline, [] { return false; }) && !st.stop_requested()) {
            fired_ = true;
            shutdown(sock, SHUT_RDWR);
          }
        }) {}
  // Ends the watch; true when the deadline had already struck.
  bool Finish() {
    {
      std::lock_guard lk(mu_);
      thread_.request_stop();
    }
    thread_.join();
    return fired_;
  }

 private:
  std::mutex mu_;
  std::condition_variable_any cv_;
  bool fired_ = false;
  std::jthread thread_;
};

base::Error loginError(ssh_session s, bool timedOut, std::string_view fallback) {
  if (timedOut) {
    return base::Error(fmt::format("握手或登录超过 {} 秒未完成",
                                   std::chrono::duration_cast<std::chrono::seconds>(detail::LoginLimit()).count()));
  }
  return detail::LastError(s, fallback);
}

}  // namespace

namespace detail {

std::string AuthMethodNames(int methods) {
  // The protocol's own names, in the order servers usually list them.
  static constexpr std::pair<int, const char*> kNames[] = {
      {SSH_AUTH_METHOD_PUBLICKEY, "publickey"},
      {SSH_AUTH_METHOD_INTERACTIVE, "keyboard-interactive"},
      {SSH_AUTH_METHOD_PASSWORD, "password"},
      {SSH_AUTH_METHOD_HOSTBASED, "hostbased"},
      {SSH_AUTH_METHOD_GSSAPI_MIC, "gssapi-with-mic"},
  };
  std::string out;
  for (const auto& [bit, name] : kNames) {
    if ((methods & bit) == 0) continue;
    if (!out.empty()) out += ", ";
    out += name;
  }
  return out;
}

// What a server that wants another way of login is told about this program.
constexpr const char* kPasswordOnly = "；Korvel 只支持密码登录";

base::Error passwordRefused(int auth, int methods) {
  const std::string names = AuthMethodNames(methods);
  const std::string others = names.empty() ? "" : fmt::format("（可用方式：{}）", names);
  // The password was right, yet the server asks for a second way as well.
  if (auth == SSH_AUTH_PARTIAL) return base::Error("密码正确，但服务器还要求其他登录方式" + others + kPasswordOnly);
  // A server that still offers passwords after refusing one refused this one.
  if ((methods & SSH_AUTH_METHOD_PASSWORD) != 0 || methods == 0) return base::Error("密码错误");
  return base::Error("服务器不接受密码登录" + others + kPasswordOnly);
}

std::chrono::milliseconds& LoginLimit() {
  static std::chrono::milliseconds limit = std::chrono::seconds(20);
  return limit;
}

base::Error ConnectError(int err) {
  switch (err) {
    case ETIMEDOUT: return base::Error("10 秒内未能连上");
    case ECONNREFUSED: return base::Error("连接被拒绝");
    case EHOSTUNREACH: return base::Error("无法到达主机");
    case ENETUNREACH: return base::Error("网络不可达");
    case ECONNRESET: return base::Error("连接被重置");
    default: return base::Error(fmt::format("网络错误（{}）", std::strerror(err)));
  }
}

std::shared_ptr<Session> SessionOf(const Conn& c) { return c.client_; }

std::string JoinHostPort(std::string_view host, int port) {
  if (port <= 0) port = 22;
  if (host.find(':') != std::string_view::npos) return fmt::format("[{}]:{}", host, port);
  return fmt::format("{}:{}", host, port);
}

}  // namespace detail

base::Result<Conn> Dial(std::string_view hostView, int port, std::string_view user, std::string_view password) {
  if (port <= 0) port = 22;
  const std::string host(hostView);
  const std::string address = detail::JoinHostPort(host, port);

  auto tcp = connectTcp(host, port);
  if (!tcp) return base::Fail(base::Wrap(fmt::format("连接 {} 失败", address), tcp.error()));
  Fd sock(*tcp);
  auto loginFailed = [](base::Error cause) { return base::Fail(base::Wrap("SSH 登录失败", std::move(cause))); };

  auto known = detail::PrepareKnownHosts();
  if (!known) return loginFailed(known.error());

  SessionPtr s(ssh_new());
  if (!s) return loginFailed(base::Error("无法创建 SSH 会话"));
  // Our own duplicate lets us wait on and shut down the socket whatever libssh does with its
  // descriptor, which may close it on a failure.
  Fd mine(fcntl(sock.get(), F_DUPFD_CLOEXEC, 0));
  if (mine.get() < 0) return loginFailed(base::Error(std::strerror(errno)));
  const int fd = sock.get();
  const std::string userText(user);
  const auto loginLimit = detail::LoginLimit();
  const long timeout = std::max<long>(1, long(std::chrono::duration_cast<std::chrono::seconds>(loginLimit).count()));
  const int no = 0, yes = 1;
  const bool optionsOk =
      ssh_options_set(s.get(), SSH_OPTIONS_FD, &fd) == SSH_OK &&
      ssh_options_set(s.get(), SSH_OPTIONS_PROCESS_CONFIG, &no) == SSH_OK &&
      ssh_options_set(s.get(), SSH_OPTIONS_HOST, host.c_str()) == SSH_OK &&
      ssh_options_set(s.get(), SSH_OPTIONS_PORT, &port) == SSH_OK &&
      ssh_options_set(s.get(), SSH_OPTIONS_USER, userText.c_str()) == SSH_OK &&
      ssh_options_set(s.get(), SSH_OPTIONS_KNOWNHOSTS, known->c_str()) == SSH_OK &&
      ssh_options_set(s.get(), SSH_OPTIONS_GLOBAL_KNOWNHOSTS, "/dev/null") == SSH_OK &&
      ssh_options_set(s.get(), SSH_OPTIONS_CIPHERS_C_S, kCiphers) == SSH_OK &&
      ssh_options_set(s.get(), SSH_OPTIONS_CIPHERS_S_C, kCiphers) == SSH_OK &&
      ssh_options_set(s.get(), SSH_OPTIONS_NODELAY, &yes) == SSH_OK &&
      ssh_options_set(s.get(), SSH_OPTIONS_TIMEOUT, &timeout) == SSH_OK &&
      ssh_options_set(s.get(), SSH_OPTIONS_PUBKEY_AUTH, &no) == SSH_OK &&
      ssh_options_set(s.get(), SSH_OPTIONS_KBDINT_AUTH, &no) == SSH_OK &&
      ssh_options_set(s.get(), SSH_OPTIONS_GSSAPI_AUTH, &no) == SSH_OK;
  if (!optionsOk) return loginFailed(detail::LastError(s.get(), "SSH 选项无效"));  // `sock` closes it
  // From the connect on, the session holds the socket and closes it when it is freed.
  (void)sock.release();

  LoginWatchdog watchdog(mine.get(), Clock::now() + loginLimit);
  if (ssh_connect(s.get()) != SSH_OK) {
    const bool late = watchdog.Finish();
    return loginFailed(loginError(s.get(), late, "握手失败"));
  }
  const std::string recorded = port == 22 ? host : fmt::format("[{}]:{}", host, port);
  if (auto st = detail::CheckHostKey(s.get(), *known, recorded); !st) {
    (void)watchdog.Finish();
    return loginFailed(st.error());
  }
  const std::string pw(password);
  const int auth = ssh_userauth_password(s.get(), nullptr, pw.c_str());
  const bool late = watchdog.Finish();
  if (auth != SSH_AUTH_SUCCESS) {
    if (late || auth == SSH_AUTH_ERROR) return loginFailed(loginError(s.get(), late, "密码被拒绝"));
    return loginFailed(detail::passwordRefused(auth, ssh_userauth_list(s.get(), nullptr)));
  }
  const long requestTimeout = kRequestTimeoutSeconds;
  ssh_options_set(s.get(), SSH_OPTIONS_TIMEOUT, &requestTimeout);
  auto session = std::make_shared<detail::Session>(s.release(), mine.release());
  // Kept for a restore that has to go over a new connection once this one is gone; the login
  // is held in memory only, as long as the connection is.
  session->Redial = [host, port, userText, pw]() -> base::Result<std::shared_ptr<detail::Session>> {
    TRY_ASSIGN(Conn again, Dial(host, port, userText, pw));
    return again.client_;
  };
  Conn conn(std::move(session), fmt::format("{}@{}", userText, address));
  // What an earlier connection of this user to this server left when it died.
  detail::TidyLeftovers(conn.client_, conn.owner_);
  return conn;
}

bool Conn::Closed() const { return !client_ || client_->Closed(); }

base::Status Conn::Close() {
  if (client_) client_->Close();
  return base::Ok();
}

}  // namespace korvel::sshsess
