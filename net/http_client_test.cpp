#include "net/http_client.h"

#include <thread>

#include <gtest/gtest.h>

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

TEST(HttpClient, StatusTextUsesTheStandardPhrase) {
  EXPECT_EQ(net::StatusText(404), "404 Not Found");
  EXPECT_EQ(net::StatusText(403, "Verboten"), "403 Forbidden");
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

TEST(HttpClient, TimeLimitAndCancelEndTheCall) {
  trelmar::Server srv;
  srv.Script("GET", "/slow", trelmar::Reply::Json(200, {}).After(3s));
  {
    net::HttpClient http(150ms);
    auto r = http.Do(base::Context::Background(), get(srv.URL() + "/slow"));
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().Message().starts_with("GET \"" + srv.URL() + "/slow\": ")) << r.error().Message();
  }
  net::HttpClient http(30s);
  auto ctx = base::Context::Background().WithCancel();
  std::jthread canceller([&] {
    srv.WaitRequests(2, 10s);
    ctx.Cancel();
  });
  auto start = std::chrono::steady_clock::now();
  auto r = http.Do(ctx, get(srv.URL() + "/slow"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "GET \"" + srv.URL() + "/slow\": context canceled");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2500ms);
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

}  // namespace
