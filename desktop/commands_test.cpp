// Command reports against the fake Trelmar over HTTP: records, their late output in either
// order of arrival, the retry, and what is never sent.
#include <atomic>
#include <thread>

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

TEST_F(CommandsTest, PassingFailuresAreRetriedUntilTheRecordIsMade) {
  app->recordRetryPauses = {20ms, 20ms, 20ms};
  std::atomic<int> posts = 0, failures = 2;
  srv.Handle("POST", "/teams/{team}/terms/{term}/commands", [&](const trelmar::Request&) {
    int n = ++posts;
    return n <= failures ? trelmar::Reply::Error(500, "boom") : trelmar::Reply::Json(200, {{"id", 40 + n}});
  });
  // The retries' task ends once its record is made or given up.
  auto settled = [&] {
    auto end = std::chrono::steady_clock::now() + 30s;
    for (;;) {
      {
        std::lock_guard lock(app->echoMu);
        if (app->recordRetries.empty()) return true;
      }
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(5ms);
    }
  };
  // Two failures, then the record is made on the first later attempt; the echo that came first
  // waits for it and goes with it.
  app->reportCommand(7, 3, echo(20, "audit-fail"));
  app->reportCommand(7, 3, fallback(20, "echo audit-fail"));
  ASSERT_TRUE(settled());
  EXPECT_EQ(audit(), (std::vector<std::string>{
                         R"(POST /teams/7/terms/3/commands {"command":"echo audit-fail"})",
                         R"(POST /teams/7/terms/3/commands {"command":"echo audit-fail"})",
                         R"(POST /teams/7/terms/3/commands {"command":"echo audit-fail"})",
                         R"(PUT /teams/7/terms/3/commands/43 {"output":"audit-fail"})",
                     }));
  EXPECT_FALSE(waiting(20));
  EXPECT_FALSE(recorded(20));

  // Failing every time: the immediate retry and three later attempts, no more.
  posts = 0;
  failures = 100;
  app->reportCommand(7, 3, fallback(21, "make install"));
  ASSERT_TRUE(settled());
  EXPECT_EQ(posts, 5);

  // A refusal is final at once.
  posts = 0;
  srv.Handle("POST", "/teams/{team}/terms/{term}/commands",
             [&](const trelmar::Request&) { return ++posts, trelmar::Reply::Error(403, "no"); });
  app->reportCommand(7, 3, fallback(22, "ls"));
  EXPECT_EQ(posts, 1);
  EXPECT_TRUE(settled());

  // The account signs out while the immediate retry runs: no later attempt.
  posts = 0;
  srv.Handle("POST", "/teams/{team}/terms/{term}/commands", [&](const trelmar::Request&) {
    if (++posts == 2) {
      std::lock_guard lock(app->mu);
      app->token.clear();
      app->email.clear();
    }
    return trelmar::Reply::Error(503, "later");
  });
  app->reportCommand(7, 3, fallback(23, "pwd"));
  ASSERT_TRUE(settled());
  EXPECT_EQ(posts, 2);
}

TEST_F(CommandsTest, AtMostSoManyRecordsWait) {
  app->recordRetryPauses = {std::chrono::hours(1)};  // they wait until the App goes
  srv.Handle("POST", "/teams/{team}/terms/{term}/commands",
             [](const trelmar::Request&) { return trelmar::Reply::Error(500, "boom"); });
  for (uint64_t seq = 1; seq <= 257; seq++) app->reportCommand(7, 3, fallback(seq, "true"));
  std::lock_guard lock(app->echoMu);
  ASSERT_EQ(app->recordRetries.size(), 256u);
  EXPECT_EQ(app->recordRetries.front(), 2u);  // the first one was pushed out
}

}  // namespace
}  // namespace korvel::desktop
