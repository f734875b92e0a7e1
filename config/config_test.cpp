#include "config/endpoints.h"

#include <gtest/gtest.h>

#include "config/version.h"
#include "tests/fixtures/trelmar/server.h"

namespace {

using namespace std::chrono_literals;
namespace config = korvel::config;
namespace trelmar = korvel::fixtures::trelmar;

// Each test starts from the built-in address.
class Endpoints : public ::testing::Test {
 protected:
  void SetUp() override { config::DefaultServiceURL = "http://127.0.0.1:7070"; }
  base::Status load(const std::string& path) {
    return config::detail::loadRemoteEndpoints(base::Context::Background(), http, srv.URL() + path);
  }
  trelmar::Server srv;
  korvel::net::HttpClient http{5s};
};

TEST_F(Endpoints, DocumentNamesTheService) {
  srv.Script("GET", "/endpoints.json", trelmar::Reply::Json(200, {{"serviceURL", "  https://t.example/api \n"}, {"other", 1}}));
  ASSERT_TRUE(load("/endpoints.json"));
  EXPECT_EQ(config::DefaultServiceURL, "https://t.example/api");
  EXPECT_EQ(srv.Requests().at(0).Header("Accept"), "application/json");
  EXPECT_EQ(srv.Requests().at(0).method, "GET");
}

TEST_F(Endpoints, BlankOrMissingAddressKeepsTheDefault) {
  for (nlohmann::json doc : {nlohmann::json{{"serviceURL", "   "}}, nlohmann::json::object(),
                             nlohmann::json{{"serviceURL", nullptr}}, nlohmann::json()}) {
    srv.Script("GET", "/endpoints.json", trelmar::Reply::Json(200, doc));
    auto st = load("/endpoints.json");
    EXPECT_TRUE(st) << doc.dump() << ": " << st.error().Message();
    EXPECT_EQ(config::DefaultServiceURL, "http://127.0.0.1:7070") << doc.dump();
  }
}

TEST_F(Endpoints, Failures) {
  srv.Script("GET", "/gone.json", trelmar::Reply::Error(404, "no"));
  auto st = load("/gone.json");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), srv.URL() + "/gone.json: 404 Not Found");
  srv.Script("GET", "/fishing.json", trelmar::Reply::Error(404, "no").Reason("Gone Fishing"));
  st = load("/fishing.json");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), srv.URL() + "/fishing.json: 404 Gone Fishing");

  srv.Script("GET", "/html.json", trelmar::Reply::Text(200, "<html></html>", "text/html"));
  st = load("/html.json");
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().Message().starts_with("decode endpoints: ")) << st.error().Message();
  ASSERT_NE(st.error().Cause(), nullptr);

  srv.Script("GET", "/typed.json", trelmar::Reply::Json(200, {{"serviceURL", 7}}));
  st = load("/typed.json");
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().Message().starts_with("decode endpoints: ")) << st.error().Message();

  // A valid document just over 1 MiB: only the first MiB is read, which does not decode.
  std::string big = R"({"serviceURL":"http://x","pad":")" + std::string(config::detail::kMaxEndpointsBody, ' ') + "\"}";
  srv.Script("GET", "/big.json", trelmar::Reply::Text(200, big, "application/json"));
  st = load("/big.json");
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().Message().starts_with("decode endpoints: ")) << st.error().Message();
  EXPECT_EQ(config::DefaultServiceURL, "http://127.0.0.1:7070");
}

TEST_F(Endpoints, TransportFailureIsTheClientsError) {
  std::string url;
  {
    trelmar::Server gone;
    url = gone.URL() + "/endpoints.json";
  }
  auto st = config::detail::loadRemoteEndpoints(base::Context::Background(), http, url);
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().Message().starts_with("GET \"" + url + "\": ")) << st.error().Message();
}

TEST(EndpointsURL, FromTheBaseAddress) {
  EXPECT_EQ(config::detail::endpointsURLFor(" https://site.example// "), "https://site.example/endpoints.json");
  EXPECT_EQ(config::detail::endpointsURLFor("  "), "");
  EXPECT_EQ(config::detail::endpointsURLFor("/"), "");
}

TEST(EndpointsURL, EmptyBuildSettingSendsNothing) {
  if (!config::EndpointsURL().empty()) GTEST_SKIP() << "built with an official site";
  auto st = config::LoadRemoteEndpoints();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "official site is empty");
}

TEST(Version, Less) {
  struct Case {
    const char* a;
    const char* b;
    bool less;
  };
  const Case cases[] = {
      {"1.3.1", "1.10.0", true},   // numeric, not text order
      {"1.10.0", "1.3.1", false},
      {"v1.3.1", "1.3.1", false},  // equal
      {"1.3.1", "1.3.1", false},
      {"1.3", "1.3.1", true},      // missing parts are 0
      {"2", "2.0.0", false},
      {"1.3.1", "2.0.0-beta.1+build.5", true},
      {"2.0.0-rc1", "2.0.0", false},  // suffixes are ignored: equal
      {" V1.2.3 ", "1.2.4", true},
      {"vV1.2.3", "1.2.4", true},     // "v" then "V" both go
      {"Vv1.2.3", "1.2.4", false},    // not in that order: does not parse
      {"1.3.x", "2.0.0", false},      // letters
      {"1.2.3.4", "2.0.0", false},    // four parts
      {"1..3", "2.0.0", false},       // empty part
      {"", "1.0.0", false},
      {"v", "1.0.0", false},
      {"1.0.0", "abc", false},
      {"1.0.0", "9223372036854775808", false},  // does not fit in 64 bits
      {"1.0.0", "9223372036854775807", true},
      {"01.002.0003", "1.2.4", true},           // leading zeros
      {"1. 2", "2.0.0", false},                 // no blanks inside
      {"-1.0.0", "1.0.0", false},               // cut at "-": empty
  };
  for (const auto& c : cases) EXPECT_EQ(config::VersionLess(c.a, c.b), c.less) << c.a << " < " << c.b;
  EXPECT_EQ(config::detail::parseVersion("v2.1-x"), (config::detail::Version{2, 1, 0}));
}

}  // namespace
