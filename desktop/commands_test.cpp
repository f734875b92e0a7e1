// Command reports against the fake Trelmar over HTTP: records, their late output in either
// order of arrival, the retry, and what is never sent.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "desktop/app.h"
#include "desktop/testing.h"
#include "tests/fixtures/trelmar/server.h"
#include "tests/fixtures/trelmar/store.h"

namespace korvel::desktop {
namespace {

using namespace std::chrono_literals;
namespace trelmar = fixtures::trelmar;
using termview::Command;

constexpr const char* kData = R"({
  "users": [{"id": 1, "email": "owner@x", "password": "owner-pass-1", "name": "王敏", "default_team": 7}],
  "teams": [{"id": 7, "name": "运维组", "owner": "owner@x",
             "terms": [{"id": 3, "mark": "web", "ip": "10.0.0.5", "port": 22, "user": "root", "password": "pw"}]}]
})";

class CommandsTest : public ::testing::Test {
 protected:
  CommandsTest() {
    store->Mount(srv);
    app->enter(app->client->Login(app->deadline(kCallDeadline), "owner@x", "owner-pass-1").value());
    srv.ClearRequests();
  }
  // The calls of the command audit that arrived, as "METHOD path body".
  std::vector<std::string> audit() {
    std::vector<std::string> out;
    for (const auto& r : srv.Requests()) {
      if (r.path.find("/commands") == std::string::npos) continue;
      nlohmann::json b = r.Json();
      if (b.is_object()) b.erase("started_at");
      out.push_back(r.method + " " + r.path + " " + (b.is_discarded() ? "" : b.dump()));
    }
    return out;
  }
  bool waiting(uint64_t seq) {
    std::lock_guard lock(app->echoMu);
    return app->echoWait.contains(seq);
  }
  bool recorded(uint64_t seq) {
    std::lock_guard lock(app->echoMu);
    return app->echoID.contains(seq);
  }

  std::unique_ptr<trelmar::Store> store = trelmar::Store::Load(nlohmann::json::parse(kData)).value();
  trelmar::Server srv;
  testing::fakeWindow win;
  std::unique_ptr<App> app = testing::appFor(srv.URL(), &win);
};

Command fallback(uint64_t seq, std::string text) {
  return {.Text = std::move(text), .At = std::chrono::system_clock::now(), .Seq = seq, .EchoWait = true};
}
Command echo(uint64_t seq, std::string output) { return {.Seq = seq, .Output = std::move(output), .Echo = true}; }

TEST_F(CommandsTest, EchoPairsWithItsRecordInEitherOrder) {
  // The echo first: it waits for the record's ID, then goes with one PUT.
  app->reportCommand(7, 3, echo(9, "late"));
  EXPECT_TRUE(waiting(9));
  EXPECT_TRUE(audit().empty());
  app->reportCommand(7, 3, fallback(9, "sleep 1; echo late"));
  // The record first: its ID waits for the echo.
  app->reportCommand(7, 3, fallback(10, "uptime"));
  EXPECT_TRUE(recorded(10));
  app->reportCommand(7, 3, echo(10, ""));  // an echo with no output still completes its record
  for (uint64_t seq : {9, 10}) {
    EXPECT_FALSE(waiting(seq)) << seq;
    EXPECT_FALSE(recorded(seq)) << seq;
  }
  EXPECT_EQ(audit(), (std::vector<std::string>{
                         R"(POST /teams/7/terms/3/commands {"command":"sleep 1; echo late"})",
                         R"(PUT /teams/7/terms/3/commands/1 {"output":"late"})",
                         R"(POST /teams/7/terms/3/commands {"command":"uptime"})",
                         R"(PUT /teams/7/terms/3/commands/2 {"output":""})",
                     }));
}

TEST_F(CommandsTest, WhatIsRecordedAndWhatIsDropped) {
  // A command with its final output, no echo to wait for: never in echoID.
  app->reportCommand(7, 3, {.Text = "ls", .At = std::chrono::system_clock::now(), .Seq = 11, .Output = "a b",
                            .OutputSet = true});
  EXPECT_FALSE(recorded(11));
  app->reportCommand(7, 3, {.Text = "pwd", .At = std::chrono::system_clock::now(), .Seq = 12});
  EXPECT_FALSE(recorded(12));
  // Blank commands and events without a team or host are dropped.
  app->reportCommand(7, 3, fallback(13, " \t "));
  app->reportCommand(0, 3, fallback(14, "ls"));
  app->reportCommand(7, 0, fallback(15, "ls"));
  EXPECT_EQ(audit(), (std::vector<std::string>{
                         R"(POST /teams/7/terms/3/commands {"command":"ls","output":"a b","output_set":true})",
                         R"(POST /teams/7/terms/3/commands {"command":"pwd"})",
                     }));
  // Signed out: nothing at all, not even an echo of a recorded command.
  app->reportCommand(7, 3, fallback(16, "whoami"));
  ASSERT_TRUE(recorded(16));
  srv.ClearRequests();
  app->logout();
  app->reportCommand(7, 3, fallback(17, "id"));
  app->reportCommand(7, 3, echo(16, "root"));
  EXPECT_TRUE(audit().empty());
}

TEST_F(CommandsTest, OneRetryThenTheRecordIsLost) {
  int posts = 0;
  srv.Handle("POST", "/teams/{team}/terms/{term}/commands", [&posts](const trelmar::Request&) {
    return ++posts == 1 ? trelmar::Reply::Error(500, "boom") : trelmar::Reply::Json(200, {{"id", 40 + posts}});
  });
  // The first attempt fails, the retry at once succeeds, and the echo still pairs.
  app->reportCommand(7, 3, fallback(20, "make"));
  EXPECT_EQ(posts, 2);
  app->reportCommand(7, 3, echo(20, "done"));
  EXPECT_EQ(audit().back(), R"(PUT /teams/7/terms/3/commands/42 {"output":"done"})");

  // Both attempts fail: no third, and the echo that came first is dropped after its time.
  srv.Handle("POST", "/teams/{team}/terms/{term}/commands",
             [&posts](const trelmar::Request&) { return ++posts, trelmar::Reply::Error(500, "boom"); });
  app->echoWaitLife = 50ms;
  posts = 0;
  app->reportCommand(7, 3, echo(21, "lost"));
  app->reportCommand(7, 3, fallback(21, "make install"));
  EXPECT_EQ(posts, 2);
  EXPECT_FALSE(recorded(21));
  auto deadline = std::chrono::steady_clock::now() + 30s;
  while (waiting(21) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(waiting(21));
}

}  // namespace
}  // namespace korvel::desktop
