#include "net/http_client.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

#include "tests/fixtures/trelmar/server.h"

namespace {

using namespace std::chrono_literals;
namespace net = korvel::net;
namespace trelmar = korvel::fixtures::trelmar;

net::Request get(const std::string& url) {
  net::Request r;
  r.url = url;
  return r;
}

TEST(HttpClient, SendsOnlyTheHeadersGiven) {
  trelmar::Server srv;
  srv.Script("POST", "/p", trelmar::Reply::Json(200, {}));
  srv.Script("GET", "/g", trelmar::Reply::Json(200, {}));
  net::HttpClient http(5s);
  auto post = get(srv.URL() + "/p");
  post.method = "POST";
  ASSERT_TRUE(http.Do(base::Context::Background(), post));
  auto g = get(srv.URL() + "/g");
  g.headers = {{"Accept", "application/json"}};
  ASSERT_TRUE(http.Do(base::Context::Background(), g));
  auto log = srv.Requests();
  ASSERT_EQ(log.size(), 2u);
  // A POST without body: an empty body, neither labelled as a form nor asking to continue.
  EXPECT_EQ(log[0].Header("Content-Length"), "0");
  EXPECT_EQ(log[0].Header("Content-Type"), std::nullopt);
  EXPECT_EQ(log[0].Header("Expect"), std::nullopt);
  EXPECT_EQ(log[0].Header("Accept"), std::nullopt);
  EXPECT_EQ(log[1].Header("Accept"), "application/json");
}

// A header that would end early and smuggle headers or a second request is never sent.
TEST(HttpClient, RefusesHeadersWithLineBreaks) {
  trelmar::Server srv;
  srv.Script("GET", "/g", trelmar::Reply::Json(200, {}));
  net::HttpClient http(5s);
  for (std::string value : {std::string("t\r\nX-Injected: 1"), std::string("t\n"), std::string("t\rx"),
                            std::string("t\0x", 3)}) {
    auto g = get(srv.URL() + "/g");
    g.headers = {{"Authorization", "Bearer " + value}};
    auto r = http.Do(base::Context::Background(), g);
    ASSERT_FALSE(r) << testing::PrintToString(value);
    EXPECT_NE(r.error().Message().find("line break or NUL"), std::string::npos) << r.error().Message();
  }
  auto named = get(srv.URL() + "/g");
  named.headers = {{"X-A\r\nX-B", "1"}};
  EXPECT_FALSE(http.Do(base::Context::Background(), named));
  EXPECT_TRUE(srv.Requests().empty());
}

TEST(HttpClient, StatusTextUsesTheServersPhrase) {
  EXPECT_EQ(net::StatusText(404), "404 Not Found");
  EXPECT_EQ(net::StatusText(403, "Verboten"), "403 Verboten");
  EXPECT_EQ(net::StatusText(599, "Custom"), "599 Custom");
  EXPECT_EQ(net::StatusText(599), "599");
  trelmar::Server srv;
  srv.Script("GET", "/x", trelmar::Reply::Text(599, "no"));
  net::HttpClient http(5s);
  auto r = http.Do(base::Context::Background(), get(srv.URL() + "/x"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 599);
  EXPECT_EQ(r->body, "no");
  EXPECT_EQ(r->HeaderValue("content-type"), "text/plain; charset=utf-8");
}

TEST(HttpClient, BodyIsCutAtTheLimit) {
  trelmar::Server srv;
  srv.Script("GET", "/big", trelmar::Reply::Text(200, std::string(3 << 20, 'a')));
  net::HttpClient http(5s);
  auto req = get(srv.URL() + "/big");
  req.maxBody = 1000;
  auto r = http.Do(base::Context::Background(), req);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body.size(), 1000u);
  EXPECT_FALSE(r->readError);
}

// The replies come a minute late: a call that ends sooner was ended by its limit or its cancel,
// however loaded the machine.
TEST(HttpClient, TimeLimitAndCancelEndTheCall) {
  trelmar::Server srv;
  srv.Script("GET", "/slow", trelmar::Reply::Json(200, {}).After(60s));
  srv.Script("GET", "/cancelled", trelmar::Reply::Json(200, {}).After(60s));
  {
    net::HttpClient http(150ms);
    auto r = http.Do(base::Context::Background(), get(srv.URL() + "/slow"));
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().Message().starts_with("GET \"" + srv.URL() + "/slow\": ")) << r.error().Message();
    EXPECT_FALSE(r.error().Is(net::ErrNotSent));  // the server has the request
  }
  net::HttpClient http(120s);
  auto ctx = base::Context::Background().WithCancel();
  // Cancelled once the call's request arrived (the time-limited one may have ended before its
  // own request did).
  std::jthread canceller([&] {
    for (size_t n = 1; srv.WaitRequests(n, 60s); ++n) {
      auto log = srv.Requests();
      if (std::ranges::any_of(log, [](const trelmar::Request& q) { return q.path == "/cancelled"; })) break;
      n = log.size();
    }
    ctx.Cancel();
  });
  auto start = std::chrono::steady_clock::now();
  auto r = http.Do(ctx, get(srv.URL() + "/cancelled"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "GET \"" + srv.URL() + "/cancelled\": context canceled");
  EXPECT_FALSE(r.error().Is(net::ErrNotSent));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 50s);
}

// A call that fails before its request left is told from one that may have reached the server.
TEST(HttpClient, ARequestThatNeverLeftIsToldApart) {
  // A port that nobody listens on: bound, then closed.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  close(fd);
  net::HttpClient http(10s);
  net::Request post{.method = "POST", .url = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/p",
                    .headers = {}, .body = "{}"};
  auto refused = http.Do(base::Context::Background(), post);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().Is(net::ErrNotSent)) << refused.error().Message();

  trelmar::Server srv;
  srv.Script("POST", "/p", trelmar::Reply::Json(200, {}));
  post.url = srv.URL() + "/p";
  auto ended = base::Context::Background().WithCancel();
  ended.Cancel();
  auto cancelled = http.Do(ended, post);
  ASSERT_FALSE(cancelled);
  EXPECT_TRUE(cancelled.error().Is(net::ErrNotSent));
  EXPECT_TRUE(srv.Requests().empty());
}

TEST(HttpClient, BrokenBodyIsAReadError) {
  trelmar::Server srv;
  // A reply that promises more than it sends, then closes the connection.
  srv.Script("GET", "/short", trelmar::Reply{.status = 200, .headers = {{"Content-Length", "100"}, {"Connection", "close"}}, .body = "abc", .delay = {}});
  net::HttpClient http(5s);
  auto r = http.Do(base::Context::Background(), get(srv.URL() + "/short"));
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(r->status, 200);
  EXPECT_TRUE(r->readError);
}

// A raw TCP peer on 127.0.0.1: for each accepted connection, reads a request head and writes the
// next scripted reply, keeping the connection while the replies last; a reply marked `close`
// ends its connection after it is written.
class rawPeer {
 public:
  struct reply {
    std::string bytes;
    bool close = false;
  };
  explicit rawPeer(std::vector<reply> replies) : replies_(std::move(replies)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 8);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::jthread([this] { serve(); });
  }
  ~rawPeer() {
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
  }
  std::string URL(std::string_view path = "/") const { return "http://127.0.0.1:" + std::to_string(port_) + std::string(path); }
  int Connections() const { return conns_; }

 private:
  void serve() {
    size_t next = 0;
    while (next < replies_.size()) {
      int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) return;
      ++conns_;
      std::string in;
      while (next < replies_.size()) {
        char buf[4096];
        while (in.find("\r\n\r\n") == std::string::npos) {
          ssize_t n = ::read(c, buf, sizeof buf);
          if (n <= 0) break;
          in.append(buf, size_t(n));
        }
        auto end = in.find("\r\n\r\n");
        if (end == std::string::npos) break;
        in.erase(0, end + 4);
        const reply& r = replies_[next++];
        (void)::write(c, r.bytes.data(), r.bytes.size());
        if (r.close) break;
      }
      ::close(c);
    }
  }
  std::vector<reply> replies_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<int> conns_ = 0;
  std::jthread thread_;
};

TEST(HttpClient, AMalformedReplyAfterAGoodOneIsAnError) {
  rawPeer peer({{"HTTP/1.1 200 OK\r\nX-Good: yes\r\nContent-Length: 2\r\n\r\nok"},
                {"HTtP/\n :\n", true},
                {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nagain", true}});
  net::HttpClient http(5s);
  auto first = http.Do(base::Context::Background(), get(peer.URL("/a")));
  ASSERT_TRUE(first) << first.error().Message();
  EXPECT_EQ(first->body, "ok");
  EXPECT_EQ(first->HeaderValue("X-Good"), "yes");
  auto second = http.Do(base::Context::Background(), get(peer.URL("/b")));
  EXPECT_FALSE(second);
  // Nothing of the earlier transfers is read again; the next call works.
  auto third = http.Do(base::Context::Background(), get(peer.URL("/c")));
  ASSERT_TRUE(third) << third.error().Message();
  EXPECT_EQ(third->body, "again");
}

TEST(HttpClient, StatusLinesAreReadWithBounds) {
  struct row {
    std::string statusLine;
    bool replied;
    int status;
    std::string text;
  };
  const row rows[] = {
      {"HTTP/1.1 500 Boom Box", true, 500, "500 Boom Box"},
      {"HTTP/1.1 404", true, 404, "404 Not Found"},
      {"HTTP/1.1 404 ", true, 404, "404 Not Found"},
      {"HTTP/1.1 13222222222 Big", false, 0, ""},
      {"HTTP/1.1 2147483648 Big", false, 0, ""},
  };
  for (const auto& r : rows) {
    rawPeer peer({{r.statusLine + "\r\nContent-Length: 0\r\n\r\n", true}});
    net::HttpClient http(5s);
    auto got = http.Do(base::Context::Background(), get(peer.URL()));
    ASSERT_EQ(bool(got), r.replied) << r.statusLine;
    if (!got) continue;
    EXPECT_EQ(got->status, r.status) << r.statusLine;
    EXPECT_EQ(got->StatusText(), r.text) << r.statusLine;
  }
}

TEST(HttpClient, FollowsRedirectsOnlyWithinTheOrigin) {
  trelmar::Server srv, other;
  other.Script("POST", "/login", trelmar::Reply::Json(200, {{"stolen", true}}));
  srv.Script("POST", "/login2", trelmar::Reply::Json(200, {{"ok", true}}));
  srv.Script("GET", "/home", trelmar::Reply::Json(200, {{"home", true}}));
  std::string sameHostOtherName = "http://localhost:" + std::to_string(srv.Port());
  struct row {
    int status;
    std::string location;
    int wantStatus;         // of the reply the call returns
    std::string wantTarget;  // the request that followed, "" for none
    std::string wantMethod;
  };
  const row rows[] = {
      {307, "/login2", 200, "/login2", "POST"},
      {308, srv.URL() + "/login2", 200, "/login2", "POST"},
      {303, "/home", 200, "/home", "GET"},
      {302, "/home", 200, "/home", "GET"},
      {307, other.URL() + "/login", 307, "", ""},
      {301, other.URL() + "/login", 301, "", ""},
      {307, sameHostOtherName + "/login2", 307, "", ""},
      {307, "https://127.0.0.1:" + std::to_string(srv.Port()) + "/login2", 307, "", ""},
  };
  net::HttpClient http(5s);
  for (const auto& r : rows) {
    srv.ClearRequests();
    srv.Script("POST", "/login", trelmar::Reply{.status = r.status, .headers = {{"Location", r.location}}, .body = ""});
    net::Request req = get(srv.URL() + "/login");
    req.method = "POST";
    req.body = R"({"password":"secret"})";
    req.headers = {{"Content-Type", "application/json"}};
    auto got = http.Do(base::Context::Background(), req);
    ASSERT_TRUE(got) << r.location << ": " << got.error().Message();
    EXPECT_EQ(got->status, r.wantStatus) << r.location;
    auto log = srv.Requests();
    ASSERT_EQ(log.size(), r.wantTarget.empty() ? 1u : 2u) << r.location;
    if (!r.wantTarget.empty()) {
      EXPECT_EQ(log[1].target, r.wantTarget);
      EXPECT_EQ(log[1].method, r.wantMethod);
      EXPECT_EQ(log[1].body, r.wantMethod == "POST" ? *req.body : "") << r.location;
    }
  }
  EXPECT_TRUE(other.Requests().empty());
}

}  // namespace
