#include "service/client/client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <utility>

#include <gtest/gtest.h>

#include "base/json.h"
#include "config/version.h"
#include "service/client/local_info.h"
#include "tests/fixtures/trelmar/server.h"

namespace {

using namespace std::chrono_literals;
namespace client = korvel::client;
namespace trelmar = korvel::fixtures::trelmar;

base::Context deadline(std::chrono::milliseconds d = 10s) { return base::Context::Background().WithTimeout(d); }

client::Client mustNew(const std::string& address) {
  auto c = client::New(address);
  EXPECT_TRUE(c.has_value()) << address;
  return std::move(c).value();
}

TEST(New, TrimsAndRejects) {
  EXPECT_EQ(mustNew("  http://127.0.0.1:7070//  ").Base(), "http://127.0.0.1:7070");
  EXPECT_EQ(mustNew("\thttps://trelmar.example/api/\n").Base(), "https://trelmar.example/api");
  for (const char* bad : {"example", "127.0.0.1:7070", "", "   ", "//host/only", "http://", "localhost:7070"}) {
    auto c = client::New(bad);
    ASSERT_FALSE(c.has_value()) << bad;
    EXPECT_EQ(c.error().Message(), "Trelmar 地址无效") << bad;
  }
}

TEST(Do, HeadersFollowTokenAndBody) {
  trelmar::Server srv;
  srv.Script("POST", "/login", trelmar::Reply::Json(200, {{"token", "t"}}));
  srv.Script("GET", "/teams", trelmar::Reply::Json(200, {{"teams", nlohmann::json::array()}}));
  auto c = mustNew(srv.URL());

  ASSERT_TRUE(c.do_(deadline(), "POST", "/login", "", nlohmann::ordered_json{{"a", "<&>"}, {"b", 1}}));
  ASSERT_TRUE(c.do_(deadline(), "GET", "/teams", "tok-1"));
  auto log = srv.Requests();
  ASSERT_EQ(log.size(), 2u);

  EXPECT_EQ(log[0].Header("Content-Type"), "application/json");
  EXPECT_EQ(log[0].Header("Authorization"), std::nullopt);
  EXPECT_EQ(log[0].body, R"({"a":"\u003c\u0026\u003e","b":1})");

  EXPECT_EQ(log[1].Header("Content-Type"), std::nullopt);
  EXPECT_EQ(log[1].Header("Authorization"), "Bearer tok-1");
  EXPECT_EQ(log[1].body, "");
}

TEST(Do, MapsKeepKeysAscending) {
  trelmar::Server srv;
  srv.Script("PUT", "/m", trelmar::Reply::Json(200, {}));
  auto c = mustNew(srv.URL());
  nlohmann::json map;
  map["zeta"] = 1;
  map["alpha"] = 2;
  ASSERT_TRUE(c.do_(deadline(), "PUT", "/m", "", map));
  EXPECT_EQ(srv.Requests().at(0).body, R"({"alpha":2,"zeta":1})");
}

TEST(Do, BaseWithPathKeepsIt) {
  trelmar::Server srv;
  srv.Script("POST", "/api/login", trelmar::Reply::Json(200, {}));
  auto c = mustNew(srv.URL() + "/api/");
  ASSERT_TRUE(c.do_(deadline(), "POST", "/login", "", nlohmann::ordered_json{{"email", "a@b"}}));
  EXPECT_EQ(srv.Requests().at(0).target, "/api/login");
}

TEST(Do, PathKeepsItsQuery) {
  trelmar::Server srv;
  srv.Script("GET", "/teams/7/commands", trelmar::Reply::Json(200, {}));
  auto c = mustNew(srv.URL());
  ASSERT_TRUE(c.do_(deadline(), "GET", "/teams/7/commands?server=a+b&user=x", "t"));
  auto req = srv.Requests().at(0);
  EXPECT_EQ(req.target, "/teams/7/commands?server=a+b&user=x");
  EXPECT_EQ(req.QueryValues().at("server"), "a b");
}

// Replies and the error each one gives.
TEST(Do, StatusRules) {
  struct Case {
    const char* name;
    trelmar::Reply reply;
    std::string want;  // "" = success
  };
  const std::vector<Case> cases = {
      {"error text", trelmar::Reply::Error(403, "X"), "X"},
      {"empty body", trelmar::Reply::Text(403, ""), "Trelmar 返回 403 Forbidden"},
      {"empty error", trelmar::Reply::Error(403, ""), "Trelmar 返回 403 Forbidden"},
      {"error not text", trelmar::Reply::Json(502, {{"error", 5}}), "Trelmar 返回 502 Bad Gateway"},
      {"html failure", trelmar::Reply::Text(500, "<html>oops</html>", "text/html"), "Trelmar 返回 500 Internal Server Error"},
      {"not modified", trelmar::Reply::Text(304, ""), "Trelmar 返回 304 Not Modified"},
      {"own phrase", trelmar::Reply::Text(500, "").Reason("Boom Box"), "Trelmar 返回 500 Boom Box"},
      {"redirect elsewhere", trelmar::Reply{.status = 307, .headers = {{"Location", "http://localhost:1/r"}}, .body = ""},
       "Trelmar 返回 307 Temporary Redirect"},
      {"html success", trelmar::Reply::Text(200, "<html>hi</html>", "text/html"), "Trelmar 返回无法解析"},
      {"blank success", trelmar::Reply::Text(200, " \r\n\t "), "Trelmar 返回无法解析"},
      {"json success", trelmar::Reply::Json(201, {{"id", 3}}), ""},
  };
  trelmar::Server srv;
  auto c = mustNew(srv.URL());
  for (const auto& tc : cases) {
    srv.Script("GET", "/r", tc.reply);
    nlohmann::json out = "untouched";
    auto st = c.do_(deadline(), "GET", "/r", "t", {}, client::DecodeInto(out));
    if (tc.want.empty()) {
      EXPECT_TRUE(st) << tc.name << ": " << st.error().Message();
    } else {
      ASSERT_FALSE(st) << tc.name;
      EXPECT_EQ(st.error().Message(), tc.want) << tc.name;
    }
    if (!tc.want.empty()) {
      EXPECT_EQ(out, "untouched") << tc.name;
    }
    if (std::string(tc.name) == "json success") {
      EXPECT_EQ(out, nlohmann::json({{"id", 3}}));
    }
  }
}

// Which failures a repeat of the request cannot mend: a 4xx other than 408 and 429.
TEST(Do, RefusalsAreMarked) {
  trelmar::Server srv;
  auto c = mustNew(srv.URL());
  const std::pair<int, bool> rows[] = {{400, true},  {401, true},  {403, true},  {404, true}, {408, false},
                                       {429, false}, {500, false}, {502, false}, {503, false}};
  for (auto [status, refused] : rows) {
    srv.Script("GET", "/r", trelmar::Reply::Error(status, "x"));
    auto st = c.do_(deadline(), "GET", "/r", "t");
    ASSERT_FALSE(st) << status;
    EXPECT_EQ(st.error().Message(), "x") << status;
    EXPECT_EQ(st.error().Is(client::ErrRefused), refused) << status;
    EXPECT_EQ(st.error().Is(client::ErrUnauthorized), status == 401) << status;
    EXPECT_FALSE(st.error().Is(client::ErrNotSent) || st.error().Is(client::ErrNoReply)) << status;
  }
  // No answer: a request that never left, and one the service had but did not answer in time.
  auto gone = mustNew("http://127.0.0.1:1");
  auto st = gone.do_(deadline(), "GET", "/r", "t");
  ASSERT_FALSE(st);
  EXPECT_FALSE(st.error().Is(client::ErrRefused));
  EXPECT_TRUE(st.error().Is(client::ErrNotSent));
  EXPECT_EQ(st.error().Message(), "无法连接服务器");
  srv.Script("GET", "/slow", trelmar::Reply::Json(200, {}).After(std::chrono::seconds(30)));
  st = c.do_(base::Context::Background().WithTimeout(std::chrono::milliseconds(200)), "GET", "/slow", "t");
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().Is(client::ErrNoReply));
  EXPECT_FALSE(st.error().Is(client::ErrNotSent));
  EXPECT_EQ(st.error().Message(), "无法连接服务器");
}

TEST(Do, DecoderFailureIsUnreadable) {
  trelmar::Server srv;
  srv.Script("GET", "/teams", trelmar::Reply::Json(200, {{"teams", "not a list"}}));
  auto c = mustNew(srv.URL());
  auto st = c.do_(deadline(), "GET", "/teams", "t", {}, [](const nlohmann::json& j) -> base::Status {
    (void)j.at("teams").get<std::vector<int>>();  // throws: a text is no list
    return base::Ok();
  });
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "Trelmar 返回无法解析");
  st = c.do_(deadline(), "GET", "/teams", "t", {}, [](const nlohmann::json&) { return base::Status(base::Fail("bad")); });
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "Trelmar 返回无法解析");
}

TEST(Do, ReplyIsCutAtFourMiB) {
  trelmar::Server srv;
  // A valid JSON text just over the limit: cut, it no longer parses.
  std::string big = "[\"" + std::string(client::kMaxReplyBody, 'x') + "\"]";
  srv.Script("GET", "/big", trelmar::Reply::Text(200, big, "application/json"));
  srv.Script("GET", "/fits", trelmar::Reply::Text(200, big.substr(0, client::kMaxReplyBody - 2) + "\"]", "application/json"));
  auto c = mustNew(srv.URL());
  nlohmann::json out;
  auto st = c.do_(deadline(), "GET", "/big", "t", {}, client::DecodeInto(out));
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "服务返回的数据过大");
  EXPECT_TRUE(c.do_(deadline(), "GET", "/fits", "t", {}, client::DecodeInto(out)));
}

// A peer of raw bytes on 127.0.0.1: it reads one request head, then runs `answer` on the
// connection; it counts what it managed to write.
class rawPeer {
 public:
  explicit rawPeer(std::function<void(int fd, std::atomic<size_t>& written)> answer) {
    listen_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(::listen(listen_, 1), 0);
    socklen_t len = sizeof a;
    ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
    url_ = "http://127.0.0.1:" + std::to_string(ntohs(a.sin_port));
    thread_ = std::thread([this, answer = std::move(answer)] {
      const int fd = ::accept(listen_, nullptr, nullptr);
      if (fd < 0) return;
      std::string head;
      char c;
      while (!head.ends_with("\r\n\r\n") && ::read(fd, &c, 1) == 1) head += c;
      answer(fd, written_);
      ::close(fd);
    });
  }
  ~rawPeer() {
    ::shutdown(listen_, SHUT_RDWR);
    thread_.join();
    ::close(listen_);
  }
  const std::string& URL() const { return url_; }
  size_t Written() const { return written_.load(); }

 private:
  int listen_ = -1;
  std::string url_;
  std::atomic<size_t> written_{0};
  std::thread thread_;
};

// A reply that never ends (a chunked body of blanks, forever): the call reads up to the cap,
// stops there and says the reply is too large; the peer sees its connection go.
TEST(Do, AnEndlessBodyStopsAtTheCap) {
  rawPeer peer([](int fd, std::atomic<size_t>& written) {
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n";
    if (::send(fd, head.data(), head.size(), MSG_NOSIGNAL) < 0) return;
    const std::string chunk = "10000\r\n" + std::string(0x10000, ' ') + "\r\n";
    // A bound far above the cap, so a client that reads on is caught rather than fed forever.
    while (written < (size_t(256) << 20)) {
      const ssize_t n = ::send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL);
      if (n <= 0) return;
      written += size_t(n);
    }
  });
  auto c = mustNew(peer.URL());
  nlohmann::json out;
  auto st = c.do_(deadline(60s), "GET", "/teams", "t", {}, client::DecodeInto(out));
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "服务返回的数据过大");
  // What the socket buffers held besides; nothing near the peer's bound.
  EXPECT_LT(peer.Written(), client::kMaxReplyBody + (size_t(16) << 20));
}

// A service that sends its reply's head a byte at a time, past the deadline: a time-out, since
// it did answer; one that sends nothing stays "无法连接服务器".
TEST(Do, AHeadTrickledPastTheDeadlineIsATimeOut) {
  rawPeer peer([](int fd, std::atomic<size_t>&) {
    const std::string status = "HTTP/1.1 200 OK\r\n";
    if (::send(fd, status.data(), status.size(), MSG_NOSIGNAL) <= 0) return;
    const std::string rest = "Content-Type: application/json\r\nContent-Length: 2\r\n\r\n{}";
    for (char ch : rest) {
      if (::send(fd, &ch, 1, MSG_NOSIGNAL) <= 0) return;
      std::this_thread::sleep_for(50ms);
    }
  });
  auto c = mustNew(peer.URL());
  nlohmann::json out;
  auto st = c.do_(deadline(400ms), "GET", "/teams", "t", {}, client::DecodeInto(out));
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "请求超时");
  EXPECT_TRUE(st.error().Is(client::ErrNoReply));
}

TEST(Do, DeadlineBeforeReplyIsNoConnection) {
  trelmar::Server srv;
  srv.Script("GET", "/slow", trelmar::Reply::Json(200, {}).After(2s));
  auto c = mustNew(srv.URL());
  auto start = std::chrono::steady_clock::now();
  auto st = c.do_(deadline(100ms), "GET", "/slow", "t");
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "无法连接服务器");
  EXPECT_LT(took, 1500ms);
}

// A reply whose body stops coming: the caller's deadline or the client's own limit ends it, and
// either reads as a time-out in words, not as the English reason underneath.
TEST(Do, ReplyThatStallsIsATimeOut) {
  trelmar::Server srv;
  srv.Script("GET", "/stall", trelmar::Reply{.status = 200, .headers = {{"Content-Length", "100"}}, .body = "{\"a\":", .delay = {}});
  auto c = mustNew(srv.URL());
  nlohmann::json out;
  auto st = c.do_(deadline(300ms), "GET", "/stall", "t", {}, client::DecodeInto(out));
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "请求超时");

  const auto limit = std::exchange(client::detail::requestTimeout(), 300ms);
  auto limited = mustNew(srv.URL());
  client::detail::requestTimeout() = limit;
  st = limited.do_(deadline(), "GET", "/stall", "t");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "请求超时");
}

TEST(Do, NoServerIsNoConnection) {
  std::string url;
  {
    trelmar::Server gone;
    url = gone.URL();
  }
  auto c = mustNew(url);
  auto st = c.do_(deadline(), "GET", "/teams", "t");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "无法连接服务器");
}

TEST(Do, SharedAcrossThreadsReusesConnections) {
  trelmar::Server srv;
  srv.Handle("GET", "/echo/{n}", [](const trelmar::Request& r) { return trelmar::Reply::Json(200, {{"n", r.params.at("n")}}); });
  auto c = mustNew(srv.URL());
  constexpr int kThreads = 4, kCalls = 10;
  std::vector<std::jthread> threads;
  std::atomic<int> ok{0};
  for (int t = 0; t < kThreads; t++) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kCalls; i++) {
        std::string n = std::to_string(t * 100 + i);
        nlohmann::json out;
        if (c.do_(deadline(), "GET", "/echo/" + n, "t", {}, client::DecodeInto(out)) && out["n"] == n) ok++;
      }
    });
  }
  threads.clear();
  EXPECT_EQ(ok, kThreads * kCalls);
  uint64_t maxConn = 0;
  for (const auto& r : srv.Requests()) maxConn = std::max(maxConn, r.connection);
  // Each thread may need a connection of its own, but not one per call.
  EXPECT_LE(maxConn, static_cast<uint64_t>(kThreads));
}

TEST(LocalInfo, EncodesInFieldOrder) {
  auto info = client::detail::localClientInfo();
  EXPECT_EQ(info.System, "linux");
  EXPECT_EQ(info.Version, korvel::config::AppVersion);
  EXPECT_FALSE(info.Arch.empty());
  info.Timezone = "Asia/Shanghai";
  info.Model = "<X>";
  EXPECT_EQ(base::JsonText(korvel::service::Encode(info)),
            R"({"system":"linux","arch":")" + info.Arch +
                R"(","version":"1.3.1","timezone":"Asia/Shanghai","model":"\u003cX\u003e"})");
}

TEST(LocalInfo, TZFilesAreReadOnlyWhenRegularAndSmall) {
  auto dir = std::filesystem::temp_directory_path() / ("tz-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::string fifo = (dir / "fifo").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::string zone = (dir / "zone").string();
  std::filesystem::copy_file("/usr/share/zoneinfo/Asia/Shanghai", zone);
  struct row {
    std::string tz;
    std::string want;
  };
  const row rows[] = {
      {"/dev/zero", "UTC"},   // endless
      {fifo, "UTC"},          // nobody writes: a read would block
      {":" + fifo, "UTC"},
      {dir.string(), "UTC"},  // a folder
      {zone, zone},
  };
  for (const auto& r : rows) {
    ::setenv("TZ", r.tz.c_str(), 1);
    EXPECT_EQ(client::detail::localZoneName(), r.want) << r.tz;
  }
  ::unsetenv("TZ");
  std::filesystem::remove_all(dir);
}

TEST(LocalInfo, TimezoneFollowsTZ) {
  ::setenv("TZ", "Asia/Shanghai", 1);
  EXPECT_EQ(client::detail::localTimezone(), "Asia/Shanghai");
  ::setenv("TZ", "No/Such_Zone", 1);
  EXPECT_EQ(client::detail::localTimezone(), "UTC");
  ::unsetenv("TZ");
  EXPECT_EQ(client::detail::localZoneName(), "Local");
  // Unset, the zone has no name of its own: its abbreviation at this instant is sent.
  tzset();
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  EXPECT_EQ(client::detail::localTimezone(), tm.tm_zone);
}

}  // namespace
