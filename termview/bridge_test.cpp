#include "termview/bridge.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <grp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <condition_variable>
#include <future>
#include <latch>
#include <mutex>
#include <string>
#include <thread>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "termview/bridge_state.h"
#include "termview/window/hold.h"
#include "termview/relay.h"
#include "termview/session.h"
#include "termview/testing.h"

namespace korvel::termview {
namespace {

using namespace std::chrono_literals;
using namespace testing;

class BridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto b = Start();
    ASSERT_TRUE(b) << b.error().Message();
    bridge = std::move(*b);
    addr = bridge->Addr();
  }
  void TearDown() override { bridge->Close(); }

  // A one-pane page on host 5 of team 3 whose opener hands out `term`.
  std::string AttachOne(std::shared_ptr<fakeTerm> term, std::string title = "web") {
    bridge->SetDirectory(nullptr, [term, title](std::uint64_t, std::uint64_t) { return Opened{term, title}; });
    auto url = bridge->AttachPanes({{.Title = title, .Team = 3, .Host = 5}});
    EXPECT_TRUE(url);
    return *url;
  }

  // Attaches term as a pane, connects the pane and opens its stream.
  std::string Connect(std::shared_ptr<fakeTerm> term, wsClient& c) {
    std::string sid = sidOf(AttachOne(term));
    EXPECT_EQ(post(addr, "/reconnect?sid=" + sid).status, 200u);
    EXPECT_FALSE(c.Open(addr, sid, addr));
    return sid;
  }

  std::unique_ptr<Bridge> bridge;
  std::string addr;
};

TEST_F(BridgeTest, ServesTheRouteTable) {
  EXPECT_THAT(addr, ::testing::MatchesRegex(R"(127\.0\.0\.1:[0-9]+)"));
  struct row {
    http::verb method;
    std::string target;
    unsigned status;
    std::string contentType;
    std::optional<std::string> body;
  };
  const row rows[] = {
      {http::verb::get, "/xterm.css", 200, "text/css; charset=utf-8", std::nullopt},
      {http::verb::get, "/xterm.js", 200, "text/javascript; charset=utf-8", std::nullopt},
      {http::verb::get, "/mono.ttf", 200, "font/ttf", std::nullopt},
      {http::verb::get, "/addon-fit.js", 200, "text/javascript; charset=utf-8", std::nullopt},
      {http::verb::get, "/addon-webgl.js", 200, "text/javascript; charset=utf-8", std::nullopt},
      {http::verb::get, "/viewport.js", 200, "text/javascript; charset=utf-8", std::nullopt},
      {http::verb::get, "/lines.js", 200, "text/javascript; charset=utf-8", std::nullopt},
      {http::verb::get, "/", 200, "text/html; charset=utf-8", std::nullopt},
      {http::verb::get, "/?sid=abc", 200, "text/html; charset=utf-8", std::nullopt},
      {http::verb::get, "/index.html", 404, "text/plain; charset=utf-8", "404 page not found\n"},
      {http::verb::get, "/reconnect", 404, "text/plain; charset=utf-8", "404 page not found\n"},
      {http::verb::post, "/", 405, "text/plain; charset=utf-8", "Method Not Allowed\n"},
      {http::verb::put, "/hosts", 405, "text/plain; charset=utf-8", "Method Not Allowed\n"},
      {http::verb::get, "/hosts?sid=nope", 404, "application/json; charset=utf-8", "{\"error\":\"会话不存在\"}\n"},
      {http::verb::get, "/ws?sid=nope", 404, "text/plain; charset=utf-8", "会话不存在\n"},
  };
  for (const auto& r : rows) {
    auto got = request(addr, r.method, r.target);
    EXPECT_EQ(got.status, r.status) << r.target;
    EXPECT_EQ(got.contentType, r.contentType) << r.target;
    if (r.body) {
      EXPECT_EQ(got.body, *r.body) << r.target;
    }
    if (got.contentType.starts_with("text/plain")) {
      EXPECT_EQ(got.raw["X-Content-Type-Options"], "nosniff");
    }
    // The page's URL names live sessions: no reply may be kept by a cache.
    EXPECT_EQ(got.raw[http::field::cache_control], "no-store") << r.target;
  }
  EXPECT_THAT(get(addr, "/xterm.css").body, ::testing::HasSubstr(".xterm"));
  EXPECT_TRUE(get(addr, "/mono.ttf").body.starts_with(std::string("\0\1\0\0", 4)));  // a TrueType file
}

TEST_F(BridgeTest, PageURLNamesThePanesInOrder) {
  auto url = bridge->AttachPanes({{.Title = "a\nb", .Team = 1, .Host = 5}, {.Title = "c", .Team = 1, .Host = 9}});
  ASSERT_TRUE(url);
  EXPECT_THAT(*url, ::testing::MatchesRegex(R"(http://127\.0\.0\.1:[0-9]+/\?host=5%2C9&label=%E5%88%86%E5%B1%8F\+%C3%972)"
                                            R"(&sid=[0-9a-f]{32}%2C[0-9a-f]{32}&title=a\+b%0Ac)"));
  EXPECT_TRUE(url->starts_with("http://" + addr + "/?"));
  auto sids = detail::sidsFromPage(*url);
  ASSERT_EQ(sids.size(), 2u);
  EXPECT_NE(sids[0], sids[1]);
  EXPECT_NE(url->find(sids[0] + "%2C" + sids[1]), std::string::npos);

  auto untitled = bridge->AttachPanes({{.Team = 1, .Host = 5}});
  ASSERT_TRUE(untitled);
  EXPECT_THAT(*untitled, ::testing::MatchesRegex(R"(.*/\?host=5&sid=[0-9a-f]{32}&title=)"));
  auto titled = bridge->AttachPanes({{.Title = "web 1", .Team = 1, .Host = 5}});
  ASSERT_TRUE(titled);
  EXPECT_THAT(*titled, ::testing::MatchesRegex(R"(.*/\?host=5&label=web\+1&sid=[0-9a-f]{32}&title=web\+1)"));

  auto none = bridge->AttachPanes({});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().Message(), "没有可连接的主机");
  EXPECT_EQ(detail::splitSIDs("a, ,b"), (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(detail::sidsFromPage("::not a url").empty());
}

TEST_F(BridgeTest, HostsListsTheTeamsHosts) {
  auto url = bridge->AttachPanes({{.Team = 3, .Host = 5}});
  ASSERT_TRUE(url);
  std::string sid = sidOf(*url);
  EXPECT_EQ(get(addr, "/hosts?sid=" + sid).body, "{\"error\":\"无法读取主机\"}\n");
  std::atomic<std::uint64_t> askedTeam = 0;
  bridge->SetDirectory(
      [&](std::uint64_t team) -> base::Result<std::vector<Host>> {
        askedTeam = team;
        if (team != 3) return base::Fail("boom");
        return std::vector<Host>{{7, "<db>", "10.0.0.7", "root"}};
      },
      nullptr);
  auto r = get(addr, "/hosts?sid=" + sid);
  EXPECT_EQ(r.status, 200u);
  EXPECT_EQ(r.body, "{\"current\":5,\"hosts\":[{\"id\":7,\"mark\":\"\\u003cdb\\u003e\",\"ip\":\"10.0.0.7\",\"user\":\"root\"}]}\n");
  EXPECT_EQ(askedTeam, 3u);
}

TEST_F(BridgeTest, SwitchAndReconnectErrors) {
  auto url = bridge->AttachPanes({{.Team = 3, .Host = 0}});
  ASSERT_TRUE(url);
  std::string sid = sidOf(*url);
  for (std::string host : {"0", "-1", "abc", "", "18446744073709551616"}) {
    auto r = post(addr, "/switch?sid=" + sid + "&host=" + host);
    EXPECT_EQ(r.status, 400u) << host;
    EXPECT_EQ(r.body, "{\"error\":\"请选择主机\"}\n");
  }
  auto unknown = post(addr, "/switch?sid=nope&host=5");
  EXPECT_EQ(unknown.status, 404u);
  EXPECT_EQ(unknown.body, "{\"error\":\"会话不存在\"}\n");
  EXPECT_EQ(post(addr, "/reconnect?sid=" + sid).body, "{\"error\":\"会话没有主机\"}\n");
  EXPECT_EQ(post(addr, "/switch?sid=" + sid + "&host=4").body, "{\"error\":\"无法连接主机\"}\n");

  bridge->SetDirectory(nullptr, [](std::uint64_t, std::uint64_t host) {
    if (host == 4) return Opened{std::make_shared<fakeTerm>(), "", base::Error("拨号失败")};
    return Opened{};
  });
  auto failed = post(addr, "/switch?sid=" + sid + "&host=4");
  EXPECT_EQ(failed.status, 502u);
  EXPECT_EQ(failed.body, "{\"error\":\"拨号失败\"}\n");
  EXPECT_EQ(post(addr, "/switch?sid=" + sid + "&host=6").body, "{\"error\":\"无法连接主机\"}\n");
}

TEST_F(BridgeTest, OneConnectPerPaneAtATime) {
  std::latch entered(1);
  std::promise<void> release;
  auto released = release.get_future().share();
  auto first = std::make_shared<fakeTerm>();
  bridge->SetDirectory(nullptr, [&, first](std::uint64_t team, std::uint64_t host) {
    EXPECT_EQ(team, 3u);
    EXPECT_EQ(host, 5u);
    entered.count_down();
    released.wait();
    return Opened{first, ""};
  });
  auto url = bridge->AttachPanes({{.Title = "old", .Team = 3, .Host = 5}});
  ASSERT_TRUE(url);
  std::string sid = sidOf(*url);
  auto slow = std::async(std::launch::async, [&] { return post(addr, "/reconnect?sid=" + sid); });
  entered.wait();
  auto second = post(addr, "/reconnect?sid=" + sid);
  EXPECT_EQ(second.status, 409u);
  EXPECT_EQ(second.body, "{\"error\":\"正在连接\"}\n");
  release.set_value();
  auto done = slow.get();
  EXPECT_EQ(done.status, 200u);
  EXPECT_EQ(done.body, "{\"host\":5,\"title\":\"\"}\n");

  // A switch replaces the terminal and closes the old one.
  auto next = std::make_shared<fakeTerm>();
  bridge->SetDirectory(nullptr, [next](std::uint64_t, std::uint64_t) { return Opened{next, "db"}; });
  auto sw = post(addr, "/switch?sid=" + sid + "&host=8");
  EXPECT_EQ(sw.body, "{\"host\":8,\"title\":\"db\"}\n");
  EXPECT_EQ(first->Closes(), 1);
  EXPECT_EQ(get(addr, "/hosts?sid=" + sid).status, 503u);  // still registered
}

TEST_F(BridgeTest, WebSocketUpgradeChecksHostAndOrigin) {
  std::string sid = sidOf(AttachOne(nullptr));
  // Each socket that ends releases its terminal, so every attempt connects the pane afresh.
  bridge->SetDirectory(nullptr, [](std::uint64_t, std::uint64_t) { return Opened{std::make_shared<fakeTerm>(), "web"}; });
  auto port = std::to_string(hostPort(addr).second);
  struct row {
    std::string host;
    std::optional<std::string> origin;
    bool accepted;
  };
  const row rows[] = {
      {"localhost:" + port, std::nullopt, false},
      {"localhost", std::nullopt, false},
      {"[::1]:" + port, std::nullopt, false},
      {"127.0.0.2:" + port, std::nullopt, false},
      {"127.0.0.1:" + port, "http://example.com", false},
      {"127.0.0.1:" + port, "http://localhost:" + port, false},
      {"127.0.0.1:" + port, "http://127.0.0.1:" + port, true},
      {"127.0.0.1:" + port, std::nullopt, true},
  };
  for (const auto& r : rows) {
    ASSERT_EQ(post(addr, "/reconnect?sid=" + sid).status, 200u);
    wsClient c;
    auto ec = c.Open(addr, sid, r.host, r.origin);
    EXPECT_EQ(!ec, r.accepted) << r.host << " " << r.origin.value_or("-") << ": " << ec.message();
  }
}

// The plain routes check Host and Origin as the upgrade does: a page of another site whose name
// resolves to 127.0.0.1 (DNS rebinding) reaches the port but none of the routes, and so cannot
// end the running shell or read the team's hosts.
TEST_F(BridgeTest, RoutesRefuseAForgedHostOrAForeignOrigin) {
  auto term = std::make_shared<fakeTerm>();
  std::string sid = sidOf(AttachOne(term));
  ASSERT_EQ(post(addr, "/reconnect?sid=" + sid).status, 200u);
  auto port = std::to_string(hostPort(addr).second);
  struct row {
    std::string host;
    std::optional<std::string> origin;
  };
  const row refused[] = {
      {"evil.example:" + port, "http://evil.example:" + port},
      {"evil.example", std::nullopt},
      {"localhost:" + port, std::nullopt},
      {"127.0.0.1:" + port, "http://evil.example"},
      {"127.0.0.1:" + port, "null"},
  };
  const std::pair<http::verb, std::string> routes[] = {
      {http::verb::post, "/reconnect?sid=" + sid}, {http::verb::post, "/switch?sid=" + sid + "&host=8"},
      {http::verb::get, "/hosts?sid=" + sid},      {http::verb::get, "/"},
      {http::verb::get, "/?sid=" + sid},           {http::verb::get, "/xterm.js"},
      {http::verb::get, "/hold?sid=" + sid},
  };
  for (const auto& r : refused) {
    for (const auto& [method, target] : routes) {
      auto got = request(addr, method, target, r.host, r.origin);
      EXPECT_EQ(got.status, 403u) << target << " Host " << r.host << " Origin " << r.origin.value_or("-");
    }
  }
  // The shell was never replaced, and the page itself still gets every route.
  EXPECT_EQ(term->Closes(), 0);
  EXPECT_EQ(request(addr, http::verb::get, "/", std::nullopt, std::nullopt).status, 200u);
  EXPECT_EQ(request(addr, http::verb::post, "/reconnect?sid=" + sid, "127.0.0.1:" + port, "http://" + addr).status,
            200u);
}

// Runs a bash script, as the user nobody when asked, and returns what it printed.
std::string runScript(const std::string& script, bool asNobody) {
  std::string cmd = (asNobody ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : "") +
                    std::string("bash -c '") + script + "' 2>/dev/null";
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return "popen failed";
  std::string out;
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  ::pclose(p);
  return out;
}

TEST_F(BridgeTest, AnotherUserGetsNoAnswerFromAnyRoute) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a process as another user";
  auto term = std::make_shared<fakeTerm>();
  std::string sid = sidOf(AttachOne(term));
  ASSERT_EQ(post(addr, "/reconnect?sid=" + sid).status, 200u);
  auto port = std::to_string(hostPort(addr).second);
  const std::string heads[] = {
      "GET / HTTP/1.1",
      "GET /xterm.js HTTP/1.1",
      "GET /hosts?sid=" + sid + " HTTP/1.1",
      "POST /reconnect?sid=" + sid + " HTTP/1.1\r\nContent-Length: 0",
      "GET /ws?sid=" + sid + " HTTP/1.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13",
      "GET /hold?sid=" + sid + " HTTP/1.1",
  };
  for (const auto& head : heads) {
    // The peer sends its request with the bridge's own host and no origin, then reads what
    // comes back (the hold and the stream would keep the connection open: cut the read off).
    std::string script = "exec 3<>/dev/tcp/127.0.0.1/" + port + " && printf \"" + head + "\\r\\nHost: 127.0.0.1:" +
                         port + "\\r\\n\\r\\n\" >&3 && timeout 10 head -c 12 <&3";
    EXPECT_EQ(runScript(script, true), "") << head;
    // The same request from the desktop's user is answered, so the refusal is the uid's.
    bool ws = head.starts_with("GET /ws");
    EXPECT_EQ(runScript(script, false), ws ? "HTTP/1.1 101" : head.starts_with("GET /hosts") ? "HTTP/1.1 503" : "HTTP/1.1 200")
        << head;
    if (ws) {
      ASSERT_TRUE(term->WaitClosed());  // that stream ended with its peer
      ASSERT_EQ(post(addr, "/reconnect?sid=" + sid).status, 200u);
    }
  }
  EXPECT_EQ(term->Input(), "");
}

TEST_F(BridgeTest, ASecondStreamOfAPaneIsRefused) {
  auto term = std::make_shared<fakeTerm>();
  wsClient first;
  std::string sid = Connect(term, first);
  wsClient second;
  auto ec = second.Open(addr, sid, addr);
  EXPECT_TRUE(ec);
  EXPECT_EQ(get(addr, "/ws?sid=" + sid).status, 409u);
  // The first stream goes on.
  first.Send(R"({"t":"D","d":"ls\r"})");
  EXPECT_TRUE(term->WaitInput("ls\r"));
  term->Emit("$ ");
  std::string got;
  EXPECT_TRUE(first.ReadUntil(got, [](const std::string& g) { return g == "$ "; }));
  EXPECT_EQ(term->Input(), "ls\r");
  // Once it ends, the pane streams again.
  first.ws.close(websocket::close_code::normal);
  ASSERT_TRUE(term->WaitClosed());
  auto next = std::make_shared<fakeTerm>();
  bridge->SetDirectory(nullptr, [next](std::uint64_t, std::uint64_t) { return Opened{next, "web"}; });
  ASSERT_EQ(post(addr, "/reconnect?sid=" + sid).status, 200u);
  wsClient again;
  EXPECT_FALSE(again.Open(addr, sid, addr));
}

size_t threadCount() {
  size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

// Waits until the peer ends the connection; false when it is still open at `until`.
bool endsBy(tcp::socket& sock, std::chrono::steady_clock::time_point until) {
  while (std::chrono::steady_clock::now() < until) {
    pollfd p{sock.native_handle(), POLLIN, 0};
    if (::poll(&p, 1, 1000) > 0) {
      char c;
      if (::recv(sock.native_handle(), &c, 1, 0) <= 0) return true;
    }
  }
  return false;
}

TEST_F(BridgeTest, IdleConnectionsAreBoundedAndThePageStillStreams) {
  size_t before = threadCount();
  net::io_context io;
  auto [h, port] = hostPort(addr);
  std::vector<tcp::socket> idle;
  for (int i = 0; i < 500; ++i) {
    idle.emplace_back(io).connect(tcp::endpoint(net::ip::make_address(h), port));
    if (i % 2) net::write(idle.back(), net::buffer(std::string_view("GET / HTTP/1.1\r\n")));  // a head never finished
  }
  auto term = std::make_shared<fakeTerm>();
  wsClient c;
  Connect(term, c);
  c.Send(R"({"t":"D","d":"ls\r"})");
  EXPECT_TRUE(term->WaitInput("ls\r"));
  // The connections pushed out are shut down at once, but their tasks end when they are next
  // scheduled: on a loaded machine that is a while. Their threads go; at most the cap stays.
  auto bounded = [&] { return threadCount() < before + detail::kMaxConns + 16; };
  for (auto end = std::chrono::steady_clock::now() + 60s; !bounded() && std::chrono::steady_clock::now() < end;) {
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_TRUE(bounded()) << threadCount() << " threads, " << before << " before";
  // Every idle connection is closed by the bridge, made room for or past its head deadline.
  size_t ended = 0;
  auto until = std::chrono::steady_clock::now() + 60s;
  for (auto& sock : idle) ended += endsBy(sock, until);
  EXPECT_EQ(ended, idle.size());
  term->Emit("$ ");
  std::string got;
  EXPECT_TRUE(c.ReadUntil(got, [](const std::string& g) { return g == "$ "; }));
}

// A masked text frame of a client.
std::string clientTextFrame(std::string_view payload) {
  std::string f;
  f += '\x81';
  f += static_cast<char>(0x80 | payload.size());  // short payloads only
  const char mask[4] = {0x11, 0x22, 0x33, 0x44};
  f.append(mask, 4);
  for (size_t i = 0; i < payload.size(); ++i) f += static_cast<char>(payload[i] ^ mask[i % 4]);
  return f;
}

TEST_F(BridgeTest, AFrameInTheUpgradesWriteReachesTheShell) {
  auto term = std::make_shared<fakeTerm>();
  std::string sid = sidOf(AttachOne(term));
  ASSERT_EQ(post(addr, "/reconnect?sid=" + sid).status, 200u);
  net::io_context io;
  tcp::socket sock(io);
  auto [h, port] = hostPort(addr);
  sock.connect(tcp::endpoint(net::ip::make_address(h), port));
  std::string upgrade = "GET /ws?sid=" + sid + " HTTP/1.1\r\nHost: " + addr +
                        "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
  net::write(sock, net::buffer(upgrade + clientTextFrame(R"({"t":"D","d":"first"})") +
                               clientTextFrame(R"({"t":"D","d":" second"})")));
  std::string head;
  char c;
  while (!head.ends_with("\r\n\r\n")) {
    net::read(sock, net::buffer(&c, 1));
    head += c;
  }
  EXPECT_TRUE(head.starts_with("HTTP/1.1 101")) << head;
  EXPECT_THAT(head, ::testing::HasSubstr("Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo="));
  EXPECT_TRUE(term->WaitInput("first second"));
}

TEST_F(BridgeTest, StreamCarriesInputSizesAndOutput) {
  auto term = std::make_shared<fakeTerm>();
  wsClient c;
  std::string sid = Connect(term, c);
  c.Send(R"({"t":"DD","d":"ignored"})");
  c.Send(R"({"t":"","d":"ignored"})");
  c.Send(R"(not json)");
  c.Send(R"({"t":"D","d":1})");
  c.Send(R"({"t":"S","r":0,"c":0})");
  c.Send(R"({"t":"S","r":24,"c":80,"x":true})");
  c.Send(R"({"t":"D","d":"ls\r"})");
  EXPECT_TRUE(term->WaitInput([](const std::string& in) { return in == "ls\r"; }));
  EXPECT_TRUE(term->WaitSize({0, 0}));
  EXPECT_TRUE(term->WaitSize({24, 80}));
  term->Emit("file\r\n$ ");
  std::string got;
  EXPECT_TRUE(c.ReadUntil(got, [](const std::string& g) { return g == "file\r\n$ "; }));
  EXPECT_TRUE(c.ws.got_binary());
}

TEST_F(BridgeTest, EverythingQueuedArrivesBeforeTheCloseWhenTheShellEnds) {
  auto term = std::make_shared<fakeTerm>();
  wsClient c;
  std::string sid = Connect(term, c);
  std::string want;
  for (int i = 0; i < 4000; ++i) want += "line " + std::to_string(i) + "\r\n";
  term->Emit(want);
  term->End();
  std::string got;
  EXPECT_FALSE(c.ReadUntil(got, [](const std::string&) { return false; }));  // reads to the end
  EXPECT_EQ(got.size(), want.size());
  EXPECT_TRUE(got == want);
  EXPECT_TRUE(term->WaitClosed());
  // The stream forgot its terminal: a new socket finds none.
  EXPECT_EQ(get(addr, "/ws?sid=" + sid).body, "会话不存在\n");
}

TEST_F(BridgeTest, ASlowPageHoldsTheShellBack) {
  auto term = std::make_shared<fakeTerm>();
  wsClient c;
  std::string sid = Connect(term, c);
  // Far more output than the queue's bound and what the loopback socket buffers hold.
  constexpr size_t kSlack = 48u << 20;  // the socket buffers and the frames in flight
  const size_t total = detail::kQueueLimit + kSlack + (16u << 20);
  term->Repeat("y\r\n", total);
  // The page reads nothing until the queue is past its bound, then reads it all, frame by frame:
  // at every frame the shell has been read at most the bound and the buffers ahead of the page,
  // where without the bound it would run to the end of its output at once.
  for (int i = 0; i < 3000 && term->Produced() <= detail::kQueueLimit; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_GT(term->Produced(), detail::kQueueLimit);
  size_t received = 0, ahead = 0;
  while (received < total) {
    beast::flat_buffer buf;
    boost::system::error_code ec;
    c.ws.read(buf, ec);
    ASSERT_FALSE(ec) << ec.message() << " after " << received;
    received += buf.size();
    ahead = std::max(ahead, term->Produced() - std::min(received, term->Produced()));
    ASSERT_LT(ahead, detail::kQueueLimit + kSlack) << "after " << received;
  }
  EXPECT_EQ(received, total);
}

// A page that acknowledges is sent at most the window beyond its acknowledgements, however
// eagerly it reads; each acknowledgement lets more through.
TEST_F(BridgeTest, AnAcknowledgingPageIsSentOnlyItsWindow) {
  auto term = std::make_shared<fakeTerm>();
  wsClient c;
  Connect(term, c);
  c.Send(R"({"t":"A","n":0})");
  term->Repeat("y\r\n");
  size_t got = 0;
  // Waits for the next frame, then reads every frame that reaches the socket until nothing
  // more comes for a while.
  auto readFrame = [&] {
    beast::flat_buffer buf;
    c.ws.read(buf);
    got += buf.size();
  };
  auto readAll = [&] {
    readFrame();
    for (int still = 0; still < 5;) {
      size_t before = got;
      while (c.ws.next_layer().available() > 0) readFrame();
      std::this_thread::sleep_for(100ms);
      still = got == before ? still + 1 : 0;
    }
  };
  readAll();
  EXPECT_GT(got, 0u);
  EXPECT_LE(got, detail::kAckWindow + 2 * detail::kBatchLimit);
  for (size_t acked = 0; acked < 3 * detail::kAckWindow;) {
    c.Send(R"({"t":"A","n":)" + std::to_string(got - acked) + "}");
    acked = got;
    readAll();
    EXPECT_LE(got - acked, detail::kAckWindow + 2 * detail::kBatchLimit);
  }
}

TEST_F(BridgeTest, CtrlCJumpsToThePrompt) {
  auto term = std::make_shared<fakeTerm>();
  term->onWrite = [t = term.get()](std::string_view d) {
    if (d.find('\x03') != std::string_view::npos) {
      t->StopRepeat();
      t->Emit("^C\r\nuser@h:~$ ");
    }
  };
  wsClient c;
  std::string sid = Connect(term, c);
  term->Repeat("y\r\n");
  std::string got;
  ASSERT_TRUE(c.ReadUntil(got, [](const std::string& g) { return g.size() > 100000; }));
  c.Send(R"({"t":"D","d":"\u0003"})");
  ASSERT_TRUE(c.ReadUntil(got, [](const std::string& g) { return g.ends_with("user@h:~$ "); }));
}

TEST_F(BridgeTest, ASwitchEndsTheOldStreamButKeepsTheNewTerminal) {
  auto first = std::make_shared<fakeTerm>();
  wsClient old;
  std::string sid = Connect(first, old);
  auto second = std::make_shared<fakeTerm>();
  bridge->SetDirectory(nullptr, [second](std::uint64_t, std::uint64_t) { return Opened{second, "db"}; });
  ASSERT_EQ(post(addr, "/switch?sid=" + sid + "&host=8").status, 200u);
  std::string got;
  EXPECT_FALSE(old.ReadUntil(got, [](const std::string&) { return false; }));
  wsClient now;
  ASSERT_FALSE(now.Open(addr, sid, addr));
  second->Emit("db$ ");
  EXPECT_TRUE(now.ReadUntil(got, [](const std::string& g) { return g == "db$ "; }));
}

// --- hold and expiry -----------------------------------------------------------------------

std::string readHead(tcp::socket& sock) {
  std::string head;
  char c;
  while (!head.ends_with("\r\n\r\n")) {
    net::read(sock, net::buffer(&c, 1));
    head += c;
  }
  return head;
}

bool registered(const std::string& addr, const std::string& sid) { return get(addr, "/hosts?sid=" + sid).status != 404; }

TEST_F(BridgeTest, HoldKeepsThePageUntilItsConnectionEnds) {
  auto url = bridge->AttachPanes({{.Team = 3, .Host = 5}, {.Team = 3, .Host = 6}});
  ASSERT_TRUE(url);
  auto sids = detail::sidsFromPage(*url);
  net::io_context io;
  tcp::socket sock(io);
  auto [h, port] = hostPort(addr);
  sock.connect(tcp::endpoint(net::ip::make_address(h), port));
  std::string req = "GET /hold?sid=" + sids[0] + "%2C" + sids[1] + " HTTP/1.1\r\nHost: " + addr + "\r\n\r\n";
  net::write(sock, net::buffer(req));
  EXPECT_EQ(readHead(sock), "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nTransfer-Encoding: chunked\r\n\r\n");
  // A second hold of the same page is refused; the expiry leaves a held page alone.
  auto again = get(addr, "/hold?sid=" + sids[1]);
  EXPECT_EQ(again.status, 404u);
  EXPECT_EQ(again.body, "{\"error\":\"会话不存在\"}\n");
  // One expiry for the held page and an unheld one: once it took the unheld page, it has passed
  // over the held one.
  auto other = bridge->AttachPanes({{.Team = 3, .Host = 7}});
  ASSERT_TRUE(other);
  const std::string unheld = sidOf(*other);
  bridge->ExpireUnlessHeld("http://" + addr + "/?sid=" + sids[0] + "," + sids[1] + "," + unheld, 10ms);
  for (int i = 0; i < 2000 && registered(addr, unheld); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(registered(addr, unheld));
  EXPECT_TRUE(registered(addr, sids[0]));
  EXPECT_TRUE(registered(addr, sids[1]));
  sock.close();
  for (int i = 0; i < 2000 && registered(addr, sids[1]); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(registered(addr, sids[0]));
  EXPECT_FALSE(registered(addr, sids[1]));
}

TEST_F(BridgeTest, AnUnheldPageExpires) {
  auto url = bridge->AttachPanes({{.Team = 3, .Host = 5}, {.Team = 3, .Host = 6}});
  ASSERT_TRUE(url);
  auto sids = detail::sidsFromPage(*url);
  bridge->DropPage("http://" + addr + "/?sid=" + sids[0]);
  // A hold naming a dropped session fails and marks nothing, so the expiry still takes the other.
  EXPECT_EQ(get(addr, "/hold?sid=" + sids[0] + "," + sids[1]).status, 404u);
  bridge->ExpireUnlessHeld(*url, 50ms);
  for (int i = 0; i < 2000 && registered(addr, sids[1]); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(registered(addr, sids[1]));
  auto late = holdWindow(*url);
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().Message(), "无法保持终端窗口");
}

TEST_F(BridgeTest, HoldWindowHoldsAndReleases) {
  auto term = std::make_shared<fakeTerm>();
  auto url = bridge->AttachPanes({{.Term = term, .Team = 3, .Host = 5}});
  ASSERT_TRUE(url);
  auto release = holdWindow(*url);
  ASSERT_TRUE(release) << release.error().Message();
  // The expiry also names an unheld page; once that is gone it has passed over the held one.
  auto other = bridge->AttachPanes({{.Team = 3, .Host = 7}});
  ASSERT_TRUE(other);
  bridge->ExpireUnlessHeld("http://" + addr + "/?sid=" + sidOf(*url) + "," + sidOf(*other), 1ms);
  for (int i = 0; i < 2000 && registered(addr, sidOf(*other)); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(registered(addr, sidOf(*other)));
  EXPECT_TRUE(registered(addr, sidOf(*url)));
  (*release)();
  EXPECT_TRUE(term->WaitClosed());
  EXPECT_FALSE(registered(addr, sidOf(*url)));
  EXPECT_EQ(holdWindow("http://" + addr + "/?title=x").error().Message(), "无法保持终端窗口");
  EXPECT_EQ(holdWindow("no url").error().Message(), "无法保持终端窗口");
}

// A terminal whose Close throws: the bridge's destructor, which closes it, still ends the
// server and returns, saying what failed.
TEST_F(BridgeTest, TheDestructorDoesNotThrow) {
  struct throwingTerm : fakeTerm {
    base::Status Close() override { throw std::runtime_error("the shell would not close"); }
  };
  auto term = std::make_shared<throwingTerm>();
  ASSERT_TRUE(bridge->AttachPanes({{.Term = term, .Team = 3, .Host = 5}}));
  ::testing::internal::CaptureStderr();
  bridge.reset();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "terminal bridge: closing: the shell would not close\n");
  // The server is gone: nothing listens at its address any more.
  net::io_context io;
  tcp::socket sock(io);
  auto [h, port] = hostPort(addr);
  boost::system::error_code ec;
  sock.connect(tcp::endpoint(net::ip::make_address(h), port), ec);
  EXPECT_TRUE(ec);
  auto b = Start();  // for TearDown
  ASSERT_TRUE(b);
  bridge = std::move(*b);
}

TEST(HoldWindow, FailsWhenThePeerNeverAnswers) {
  net::io_context io;
  tcp::acceptor quiet(io, tcp::endpoint(net::ip::make_address("127.0.0.1"), 0));
  std::string url = "http://127.0.0.1:" + std::to_string(quiet.local_endpoint().port()) + "/?sid=abc";
  auto start = std::chrono::steady_clock::now();
  auto r = holdWindow(url);
  EXPECT_FALSE(r);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 4s);
}

TEST(HoldWindow, ReadsTheReplyHead) {
  struct row {
    std::string reply;
    bool ok;
  };
  std::string many = "HTTP/1.1 200 OK\r\n";
  for (int i = 0; i < 33; ++i) many += "X: y\r\n";
  const row rows[] = {
      {"HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\n", true},
      {"HTTP/1.1 200 OK\n\n", true},
      {"HTTP/1.1 404 Not Found\r\n\r\n", false},
      {many + "\r\n", false},
      {"HTTP/1.1 200 OK\r\n", false},
  };
  for (const auto& r : rows) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ASSERT_EQ(::write(fds[1], r.reply.data(), r.reply.size()), ssize_t(r.reply.size()));
    ::close(fds[1]);
    detail::bufferedReader reader(fds[0]);
    auto st = readHoldStatus(reader);
    EXPECT_EQ(bool(st), r.ok) << r.reply.substr(0, 30);
    ::close(fds[0]);
  }
}

TEST(HoldWindow, AnEndlessHeadLineIsRefused) {
  for (bool statusLine : {true, false}) {
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    std::jthread peer([fd = fds[1], statusLine] {
      std::string first = statusLine ? "HTTP/1.1 200 " : "HTTP/1.1 200 OK\r\nX: ";
      (void)::send(fd, first.data(), first.size(), MSG_NOSIGNAL);
      std::string more(65536, 'a');
      while (::send(fd, more.data(), more.size(), MSG_NOSIGNAL) > 0) {
      }
    });
    detail::bufferedReader reader(fds[0]);
    auto st = readHoldStatus(reader);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().Message(), "无法保持终端窗口");
    ::shutdown(fds[0], SHUT_RDWR);
    peer.join();
    ::close(fds[0]);
    ::close(fds[1]);
  }
}

// In a child process of the user nobody limited to a few threads: connections beyond what the
// limit lets start, and a stream that finds no thread, end alone; the bridge serves on once
// threads are free again.
TEST(BridgeLimits, NoThreadToBeHadEndsOnlyThatConnection) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a process as another user";
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto check = [](bool ok, int code) {
      if (!ok) ::_exit(code);
    };
    check(::setgroups(0, nullptr) == 0 && ::setgid(65534) == 0 && ::setuid(65534) == 0, 10);
    auto b = Start();
    check(bool(b), 11);
    size_t base = threadCount();
    std::string addr = (*b)->Addr();
    auto term = std::make_shared<fakeTerm>();
    (*b)->SetDirectory(nullptr, [term](std::uint64_t, std::uint64_t) { return Opened{term, "web"}; });
    auto url = (*b)->AttachPanes({{.Title = "web", .Team = 3, .Host = 5}});
    check(bool(url), 12);
    std::string sid = sidOf(*url);
    check(post(addr, "/reconnect?sid=" + sid).status == 200, 13);
    // Once the reconnect's task is gone, room for two more threads: a request's and a stream's
    // terminal reader, but not its writer.
    for (int i = 0; i < 3000 && threadCount() > base; ++i) std::this_thread::sleep_for(10ms);
    check(threadCount() == base, 17);
    rlimit lim{base + 2, base + 2};
    check(::setrlimit(RLIMIT_NPROC, &lim) == 0, 14);
    {
      wsClient c;
      boost::system::error_code ec = c.Open(addr, sid, addr);
      std::string got;
      check(ec || !c.ReadUntil(got, [](const std::string&) { return false; }), 15);
    }
    // More connections than threads: those without one are closed.
    net::io_context io;
    auto [h, port] = hostPort(addr);
    std::vector<tcp::socket> idle;
    for (int i = 0; i < 20; ++i) idle.emplace_back(io).connect(tcp::endpoint(net::ip::make_address(h), port));
    idle.clear();
    // Once the idle connections are gone, the bridge answers again.
    bool answered = false;
    for (int i = 0; i < 3000 && !answered; ++i) {
      try {
        answered = get(addr, "/").status == 200;
      } catch (const std::exception&) {
      }
      if (!answered) std::this_thread::sleep_for(10ms);
    }
    check(answered, 16);
    (*b)->Close();
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// --- hand-over of commands and closing -----------------------------------------------------

TEST(EmitCommands, HandsEveryRealCommandAndEveryEchoToTheHook) {
  detail::bridgeState b;
  auto s = std::make_shared<detail::session>(nullptr, 3, 5, "t");
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::tuple<std::uint64_t, std::uint64_t, Command>> calls;
  b.onCommand = [&](std::uint64_t team, std::uint64_t host, Command c) {
    std::lock_guard lock(mu);
    calls.emplace_back(team, host, std::move(c));
    cv.notify_all();
  };
  Command ls;
  ls.Text = "ls";
  ls.Seq = 1;
  Command blank;
  blank.Text = " \t\n";
  Command pwd;
  pwd.Text = "pwd";
  b.emitCommands(s, {ls, blank, pwd});
  b.emitEchoes(s, {Echo{1, ""}});
  std::unique_lock lock(mu);
  ASSERT_TRUE(cv.wait_for(lock, 20s, [&] { return calls.size() >= 3; }));
  lock.unlock();
  b.pool.stop();
  ASSERT_EQ(calls.size(), 3u);
  int echoes = 0;
  for (const auto& [team, host, c] : calls) {
    EXPECT_EQ(team, 3u);
    EXPECT_EQ(host, 5u);
    if (c.Echo) {
      ++echoes;
      EXPECT_EQ(c.Seq, 1u);
      EXPECT_EQ(c.Output, "");
      EXPECT_EQ(c.Text, "");
    } else {
      EXPECT_TRUE(c.Text == "ls" || c.Text == "pwd");
    }
  }
  EXPECT_EQ(echoes, 1);
}

TEST_F(BridgeTest, CloseEndsSessionsAndTheServer) {
  auto a = std::make_shared<fakeTerm>();
  auto c = std::make_shared<fakeTerm>();
  ASSERT_TRUE(bridge->AttachPanes({{.Term = a, .Team = 1, .Host = 1}}));
  ASSERT_TRUE(bridge->AttachPanes({{.Team = 1, .Host = 2}}));
  auto url = bridge->AttachPanes({{.Term = c, .Team = 1, .Host = 3}});
  ASSERT_TRUE(url);
  // An open hold and an idle keep-alive connection do not keep Close waiting.
  auto release = holdWindow(*url);
  ASSERT_TRUE(release);
  net::io_context io;
  tcp::socket idle(io);
  auto [h, port] = hostPort(addr);
  idle.connect(tcp::endpoint(net::ip::make_address(h), port));
  bridge->Close();
  EXPECT_EQ(a->Closes(), 1);
  EXPECT_GE(c->Closes(), 1);
  tcp::socket later(io);
  boost::system::error_code ec;
  later.connect(tcp::endpoint(net::ip::make_address(h), port), ec);
  EXPECT_TRUE(ec);
  (*release)();
}

}  // namespace
}  // namespace korvel::termview
