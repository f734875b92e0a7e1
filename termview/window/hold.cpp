#include "termview/window/hold.h"

#include <netdb.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include <curl/curl.h>
#include <fmt/format.h>

#include "termview/query.h"

namespace korvel::termview {

namespace {

constexpr std::string_view kHoldFailed = "无法保持终端窗口";

// Owns a socket descriptor.
class fdOwner {
 public:
  explicit fdOwner(int fd = -1) : fd_(fd) {}
  ~fdOwner() { reset(); }
  fdOwner(const fdOwner&) = delete;
  fdOwner& operator=(const fdOwner&) = delete;
  int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

std::string errnoText(std::string_view op) { return fmt::format("{}: {}", op, std::strerror(errno)); }

struct parsedURL {
  std::string host;
  std::string port;
  std::string sid;
};

std::optional<parsedURL> parsePageURL(std::string_view pageURL) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> u(curl_url(), curl_url_cleanup);
  if (!u) return std::nullopt;
  std::string text(pageURL);
  if (curl_url_set(u.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return std::nullopt;
  auto part = [&](CURLUPart which, unsigned flags) -> std::optional<std::string> {
    char* v = nullptr;
    if (curl_url_get(u.get(), which, &v, flags) != CURLUE_OK) return std::nullopt;
    std::string s(v);
    curl_free(v);
    return s;
  };
  parsedURL p;
  auto host = part(CURLUPART_HOST, 0);
  auto port = part(CURLUPART_PORT, CURLU_DEFAULT_PORT);
  auto query = part(CURLUPART_QUERY, 0);
  if (!host || host->empty() || !port || !query) return std::nullopt;
  auto sid = detail::firstValue(detail::parseQuery(*query), "sid");
  if (!sid || sid->empty()) return std::nullopt;
  p.host = *host;
  p.port = *port;
  p.sid = *sid;
  return p;
}

base::Result<int> dial(const parsedURL& u) {
  std::string host = u.host;
  if (host.size() > 2 && host.front() == '[') host = host.substr(1, host.size() - 2);
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  int rc = ::getaddrinfo(host.c_str(), u.port.c_str(), &hints, &res);
  if (rc != 0) return base::Fail(fmt::format("dial tcp {}:{}: {}", u.host, u.port, gai_strerror(rc)));
  std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> owned(res, freeaddrinfo);
  std::string last = "no address";
  for (addrinfo* ai = res; ai; ai = ai->ai_next) {
    int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
    if (fd < 0) {
      last = std::strerror(errno);
      continue;
    }
    if (::connect(fd, ai->ai_addr, ai->ai_addrlen) == 0) return fd;
    last = std::strerror(errno);
    ::close(fd);
  }
  return base::Fail(fmt::format("dial tcp {}:{}: connect: {}", u.host, u.port, last));
}

base::Status setReadTimeout(int fd, long seconds) {
  timeval tv{seconds, 0};
  if (::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0) return base::Fail(errnoText("set read deadline"));
  return base::Ok();
}

}  // namespace

base::Result<std::string> detail::bufferedReader::ReadLine() {
  std::string line;
  while (true) {
    if (line.size() >= kMaxLine) return base::Fail(std::string(kHoldFailed));
    for (size_t i = start_; i < end_; ++i) {
      if (buf_[i] == '\n') {
        line.append(buf_ + start_, i + 1 - start_);
        start_ = i + 1;
        return line;
      }
    }
    line.append(buf_ + start_, end_ - start_);
    start_ = end_ = 0;
    ssize_t n = ::read(fd_, buf_, sizeof buf_);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return base::Fail("read: i/o timeout");
    if (n < 0) return base::Fail(errnoText("read"));
    if (n == 0) return base::Fail(line.empty() ? "EOF" : "unexpected EOF");
    end_ = static_cast<size_t>(n);
  }
}

base::Status readHoldStatus(detail::bufferedReader& r) {
  TRY_ASSIGN(std::string status, r.ReadLine());
  if (status.find(" 200 ") == std::string::npos) return base::Fail(std::string(kHoldFailed));
  for (int i = 0; i < 32; ++i) {
    TRY_ASSIGN(std::string line, r.ReadLine());
    if (line == "\r\n" || line == "\n") return base::Ok();
  }
  return base::Fail(std::string(kHoldFailed));
}

base::Result<std::function<void()>> holdWindow(std::string_view pageURL) {
  TRY_ASSIGN(heldPage held, holdPage(pageURL));
  return std::move(held.release);
}

base::Result<heldPage> holdPage(std::string_view pageURL) {
  auto u = parsePageURL(pageURL);
  if (!u) return base::Fail(std::string(kHoldFailed));
  TRY_ASSIGN(int raw, dial(*u));
  auto conn = std::make_shared<fdOwner>(raw);
  std::string req = fmt::format("GET /hold?sid={} HTTP/1.1\r\nHost: {}:{}\r\n\r\n", detail::queryEscape(u->sid), u->host, u->port);
  size_t sent = 0;
  while (sent < req.size()) {
    ssize_t n = ::send(conn->get(), req.data() + sent, req.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return base::Fail(errnoText("write"));
    sent += static_cast<size_t>(n);
  }
  TRY(setReadTimeout(conn->get(), 5));
  detail::bufferedReader reader(conn->get());
  TRY(readHoldStatus(reader));
  TRY(setReadTimeout(conn->get(), 0));
  return heldPage{.fd = conn->get(), .release = [conn] { conn->reset(); }};
}

}  // namespace korvel::termview
