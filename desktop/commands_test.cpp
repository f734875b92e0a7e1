// Command reports against the fake Trelmar over HTTP: records and their late output in either
// order of arrival, and, with the service failing as a whole, nothing lost and nothing recorded
// twice: an outage of minutes (on the sender's own clock), replies slower than the deadline, an
// expired token, the program stopped with records waiting.
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "desktop/app.h"
#include "desktop/app_testing.h"
#include "desktop/reports_testing.h"
#include "desktop/session.h"
#include "desktop/testing.h"
#include "tests/fixtures/trelmar/server.h"
#include "tests/fixtures/trelmar/store.h"

namespace korvel::desktop {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace trelmar = fixtures::trelmar;
using termview::Command;

constexpr const char* kData = testing::kReportsData;

class CommandsTest : public testing::appFixture {
 protected:
  CommandsTest() : appFixture(nlohmann::json::parse(kData)) {
    watch();
    signIn("owner@x", "owner-pass-1");
    owner = app->client->Login(app->deadline(kCallDeadline), "owner@x", "owner-pass-1").value().Token;
    srv.ClearRequests();
  }
  // The App ends while what its hooks reach is still here.
  ~CommandsTest() override {
    openGate();
    app.reset();
  }

  // The App's reports are watched: every state the sender reports wakes waitFor.
  void watch() {
    app->reports->Watch([this](const std::string&) {
      std::lock_guard lock(seenMu);
      seen++;
      seenCv.notify_all();
    });
  }
  // Waits, by what the queue reports, until pred holds of its state.
  template <typename P>
  bool waitFor(P pred) {
    auto end = std::chrono::steady_clock::now() + 60s;
    for (;;) {
      int before;
      {
        std::lock_guard lock(seenMu);
        before = seen;
      }
      if (pred(app->reports->State())) return true;
      std::unique_lock lock(seenMu);
      if (!seenCv.wait_until(lock, end, [&] { return seen > before; })) return false;
    }
  }
  bool idle() {
    return waitFor([](const reportState& st) { return st.idle(); });
  }
  // A pause clock of the test's own: pauses are counted and pass at once, but only once the
  // gate is open; `then` runs after each.
  void testClock(std::function<void()> then = {}) {
    app->reports->SetWait([this, then = std::move(then)](std::chrono::steady_clock::duration d) {
      {
        std::unique_lock lock(gateMu);
        gateCv.wait(lock, [&] { return gateOpen; });
        pauses.push_back(d);
        clock += d;
      }
      if (then) then();
      return true;
    });
  }
  void openGate() {
    std::lock_guard lock(gateMu);
    gateOpen = true;
    gateCv.notify_all();
  }

  // The calls of the command audit that arrived, as "METHOD path body" without "started_at".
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
  // The team's records as the audit lists them, oldest first: "command|output".
  std::vector<std::string> records() {
    auto list = app->client->Commands(app->deadline(kCallDeadline), owner, 7, {}).value();
    std::vector<std::string> out;
    for (auto it = list.rbegin(); it != list.rend(); ++it) out.push_back(it->Command + "|" + it->Output);
    return out;
  }
  size_t posts() {
    size_t n = 0;
    for (const auto& r : srv.Requests()) n += r.method == "POST" && r.path == "/teams/7/terms/3/commands";
    return n;
  }
  bool waiting(uint64_t seq) { return std::ranges::count(app->reports->State().EchoesWaiting, seq) > 0; }
  bool recorded(uint64_t seq) { return std::ranges::count(app->reports->State().IDsWaiting, seq) > 0; }
  fs::path keptFile(const std::string& email) { return recordsPath(srv.URL(), email).value(); }
  // The entries a journal holds, as the next sign-in reads it.
  size_t keptCount(const std::string& email) {
    auto kept = readRecordJournal(keptFile(email), srv.URL(), email);
    return kept ? kept->size() : 0;
  }

  std::string owner;
  std::mutex seenMu;
  std::condition_variable seenCv;
  int seen = 0;
  std::mutex gateMu;
  std::condition_variable gateCv;
  bool gateOpen = false;
  std::vector<std::chrono::steady_clock::duration> pauses;
  std::chrono::steady_clock::duration clock{};
};

std::chrono::system_clock::time_point t0 = std::chrono::system_clock::now();
// A command recorded at Enter, whose output follows as an echo; `n` orders their starts.
Command fallback(uint64_t seq, std::string text) {
  return {.Text = std::move(text), .At = t0 + std::chrono::milliseconds(seq), .Seq = seq, .EchoWait = true};
}
Command echo(uint64_t seq, std::string output) { return {.Seq = seq, .Output = std::move(output), .Echo = true}; }

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST_F(CommandsTest, EchoPairsWithItsRecordInEitherOrder) {
  // The echo first: it waits for its command, then goes with one PUT once the record exists.
  app->reportCommand(7, 3, echo(9, "late"));
  EXPECT_TRUE(waiting(9));
  EXPECT_TRUE(audit().empty());
  app->reportCommand(7, 3, fallback(9, "sleep 1; echo late"));
  ASSERT_TRUE(idle());
  // The record first: its ID waits for the echo.
  app->reportCommand(7, 3, fallback(10, "uptime"));
  ASSERT_TRUE(idle());
  EXPECT_TRUE(recorded(10));
  app->reportCommand(7, 3, echo(10, ""));  // an echo with no output still completes its record
  ASSERT_TRUE(idle());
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
  app->reportCommand(7, 3, {.Text = "ls", .At = t0, .Seq = 11, .Output = "a b", .OutputSet = true});
  app->reportCommand(7, 3, {.Text = "pwd", .At = t0, .Seq = 12});
  // Blank commands and events without a team or host are dropped.
  app->reportCommand(7, 3, fallback(13, " \t "));
  app->reportCommand(0, 3, fallback(14, "ls"));
  app->reportCommand(7, 0, fallback(15, "ls"));
  ASSERT_TRUE(idle());
  EXPECT_FALSE(recorded(11));
  EXPECT_FALSE(recorded(12));
  EXPECT_EQ(audit(), (std::vector<std::string>{
                         R"(POST /teams/7/terms/3/commands {"command":"ls","output":"a b","output_set":true})",
                         R"(POST /teams/7/terms/3/commands {"command":"pwd"})",
                     }));
  // A refusal (other than a 401) is final for that record; the next one goes.
  // A request without a JSON body (a GET) is no command.
  srv.SetFault([](const trelmar::Request& r) {
    const nlohmann::json b = r.Json();
    return trelmar::Server::Fault{.answer = b.is_object() && b.value("command", "") == "rm -rf /"
                                                ? std::optional(trelmar::Reply::Error(403, "不行"))
                                                : std::nullopt};
  });
  srv.ClearRequests();
  app->reportCommand(7, 3, fallback(16, "rm -rf /"));
  app->reportCommand(7, 3, fallback(17, "whoami"));
  ASSERT_TRUE(idle());
  EXPECT_EQ(posts(), 2u);
  EXPECT_TRUE(recorded(17));
  // Signed out: nothing at all, not even an echo of a recorded command.
  srv.ClearRequests();
  app->logout();
  app->reportCommand(7, 3, fallback(18, "id"));
  app->reportCommand(7, 3, echo(17, "root"));
  ASSERT_TRUE(idle());
  EXPECT_TRUE(audit().empty());
  EXPECT_FALSE(fs::exists(keptFile("owner@x")));  // nothing waited
}

// Down for three minutes of the sender's clock while ten commands are typed: each is recorded
// once, in the order they started, with its output, once the service is back.
TEST_F(CommandsTest, AnOutageLosesNothing) {
  srv.Down();
  bool up = false;
  testClock([&] {
    if (clock >= 180s && !up) {
      up = true;
      srv.Up();
    }
  });
  std::vector<std::string> want;
  for (uint64_t seq = 1; seq <= 10; seq++) {
    // The sixth overtakes the fifth on the hook tasks; it still goes after it.
    const uint64_t s = seq == 5 ? 6 : seq == 6 ? 5 : seq;
    const std::string text = "echo typed-while-down-" + std::to_string(s);
    if (s % 3 == 0) {
      app->reportCommand(7, 3, {.Text = text, .At = t0 + std::chrono::seconds(s), .Seq = s,
                                .Output = "final-" + std::to_string(s), .OutputSet = true});
    } else {
      app->reportCommand(7, 3, fallback(s, text));
      app->reportCommand(7, 3, echo(s, "late-" + std::to_string(s)));
    }
  }
  for (uint64_t s = 1; s <= 10; s++) {
    want.push_back("echo typed-while-down-" + std::to_string(s) + "|" + (s % 3 == 0 ? "final-" : "late-") +
                   std::to_string(s));
  }
  ASSERT_TRUE(waitFor([](const reportState& st) { return st.Waiting == 10; }));
  openGate();
  ASSERT_TRUE(idle());
  EXPECT_EQ(records(), want);
  EXPECT_EQ(posts(), 10u);
  // The pauses grow to a minute and stay there, in the production schedule.
  ASSERT_GE(pauses.size(), 7u);
  EXPECT_EQ(std::vector(pauses.begin(), pauses.begin() + 7),
            (std::vector<std::chrono::steady_clock::duration>{1s, 2s, 4s, 8s, 15s, 30s, 60s}));
  EXPECT_TRUE(std::ranges::all_of(pauses, [](auto d) { return d <= 60s; }));
  EXPECT_GE(clock, 180s);
}

// Replies slower than the deadline: each POST that timed out was stored. The owner finds the
// record in the audit instead of posting it again; a member who may not read the audit posts it
// once more at most.
TEST_F(CommandsTest, RepliesSlowerThanTheDeadlineRecordOnce) {
  testClock();
  openGate();
  app->reports->SetDeadline(300ms);
  std::atomic<int> slow = 3;  // the next POSTs are answered after the deadline (and stored)
  srv.SetFault([&](const trelmar::Request& r) {
    const bool post = r.method == "POST" && r.path.ends_with("/commands");
    return trelmar::Server::Fault{.delay = post && slow-- > 0 ? 3000ms : 0ms};
  });
  for (uint64_t seq = 1; seq <= 3; seq++) {
    app->reportCommand(7, 3, fallback(seq, "echo typed-while-slow-" + std::to_string(seq)));
    app->reportCommand(7, 3, echo(seq, "out-" + std::to_string(seq)));
  }
  ASSERT_TRUE(idle());
  EXPECT_EQ(records(), (std::vector<std::string>{"echo typed-while-slow-1|out-1", "echo typed-while-slow-2|out-2",
                                                 "echo typed-while-slow-3|out-3"}));
  EXPECT_EQ(posts(), 3u);
  std::vector<std::string> all;

  // Two commands alike to the nanosecond, the second's first post lost after it was sent: the
  // second does not take the first one's record for its own.
  std::atomic<int> lost = 0;
  srv.SetFault([&](const trelmar::Request& r) {
    const bool post = r.method == "POST" && r.path.ends_with("/commands");
    trelmar::Server::Fault f{.delay = post && (slow-- > 0 || lost > 0) ? 3000ms : 0ms};
    if (post && slow < 0 && lost-- > 0) f.answer = trelmar::Reply::Json(200, {{"id", 999}});
    return f;
  });
  slow = 1;
  lost = 1;
  Command twin = fallback(6, "uptime");
  app->reportCommand(7, 3, twin);
  app->reportCommand(7, 3, echo(6, "first"));
  twin.Seq = 7;
  app->reportCommand(7, 3, twin);
  app->reportCommand(7, 3, echo(7, "second"));
  ASSERT_TRUE(idle());
  all = records();
  EXPECT_EQ(std::vector(all.end() - 2, all.end()), (std::vector<std::string>{"uptime|first", "uptime|second"}));

  // The member, who cannot look: it is posted again until an answer comes. Every copy was
  // stored, each with the same start to the nanosecond, which the audit shows once.
  app->logout();
  signIn("dev@x", "dev-pass-2");
  slow = 3;
  lost = 0;
  srv.ClearRequests();
  app->reportCommand(7, 3, fallback(4, "make install"));
  ASSERT_TRUE(idle());
  EXPECT_EQ(posts(), 4u);
  auto list = app->client->Commands(app->deadline(kCallDeadline), owner, 7, {}).value();
  std::vector<service::Time> starts;
  for (const auto& r : list) {
    if (r.Command == "make install") starts.push_back(r.StartedAt);
  }
  ASSERT_EQ(starts.size(), 4u);
  for (const auto& t : starts) EXPECT_TRUE(t.Equal(starts.front()));
  // Answered again: the next command is recorded once.
  slow = 0;
  app->reports->SetDeadline(kCallDeadline);  // a loaded machine answers in time
  app->reportCommand(7, 3, fallback(5, "make check"));
  ASSERT_TRUE(idle());
  EXPECT_EQ(posts(), 5u);
}

// A token that expired (401) keeps the queue, also what is typed after it, for the account's
// next sign-in; the sign-out keeps it on disk.
TEST_F(CommandsTest, AnExpiredTokenKeepsTheRecordsForTheNextSignIn) {
  srv.SetFault([](const trelmar::Request& r) {
    return trelmar::Server::Fault{.answer = r.path.find("/commands") != std::string::npos
                                                ? std::optional(trelmar::Reply::Error(401, "登录已过期"))
                                                : std::nullopt};
  });
  app->reportCommand(7, 3, fallback(1, "sudo systemctl restart web"));
  ASSERT_TRUE(waitFor([](const reportState& st) { return st.Held && !st.Sending; }));
  app->reportCommand(7, 3, fallback(2, "journalctl -u web"));
  app->reportCommand(7, 3, echo(2, "-- No entries --"));
  {
    const reportState st = app->reports->State();
    EXPECT_EQ(st.Waiting, 2u);
    EXPECT_FALSE(st.Sending);  // nothing more is tried with that token
  }
  EXPECT_EQ(posts(), 1u);
  srv.SetFault({});
  app->logout();
  const std::string kept = slurp(keptFile("owner@x"));
  EXPECT_NE(kept.find("journalctl -u web"), std::string::npos);
  EXPECT_EQ(kept.find(owner), std::string::npos);  // no token in it
  struct stat st {};
  ASSERT_EQ(stat(keptFile("owner@x").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  // Another account's sign-in leaves them alone.
  signIn("dev@x", "dev-pass-2");
  ASSERT_TRUE(idle());
  EXPECT_EQ(posts(), 0u);
  EXPECT_EQ(slurp(keptFile("owner@x")), kept);
  app->logout();
  signIn("owner@x", "owner-pass-1");
  ASSERT_TRUE(idle());
  EXPECT_EQ(records(), (std::vector<std::string>{"sudo systemctl restart web|", "journalctl -u web|-- No entries --"}));
  EXPECT_EQ(keptCount("owner@x"), 0u);
}

// The program stopped with records waiting and started again: they are sent after the same
// account's sign-in, before what is typed then; another account's sign-in sends none of them.
TEST_F(CommandsTest, RecordsWaitingAtTheEndAreSentAfterTheNextStart) {
  srv.Down();
  app->reports->SetPauses({std::chrono::hours(1)});  // waits until the App goes
  for (uint64_t seq = 1; seq <= 3; seq++) app->reportCommand(7, 3, fallback(seq, "ls /srv/" + std::to_string(seq)));
  app->reportCommand(7, 3, echo(2, "a b"));
  ASSERT_TRUE(waitFor([](const reportState& st) { return st.Waiting == 3 && st.Sending == false; }));
  app.reset();  // the desktop ends
  const std::string kept = slurp(keptFile("owner@x"));
  EXPECT_NE(kept.find("ls /srv/3"), std::string::npos);
  for (const char* secret : {"owner-pass-1", owner.c_str()}) EXPECT_EQ(kept.find(secret), std::string::npos);
  srv.Up();

  app = testing::appFor(srv.URL(), &win);
  watch();
  signIn("dev@x", "dev-pass-2");
  ASSERT_TRUE(idle());
  EXPECT_EQ(posts(), 0u);
  EXPECT_EQ(slurp(keptFile("owner@x")), kept);
  app->logout();

  app->reports->SetPauses({std::chrono::hours(1)});
  signIn("owner@x", "owner-pass-1");
  app->reportCommand(7, 3, fallback(1, "ls /srv/new"));  // the sequence numbers start again
  ASSERT_TRUE(idle());
  EXPECT_EQ(records(), (std::vector<std::string>{"ls /srv/1|", "ls /srv/2|a b", "ls /srv/3|", "ls /srv/new|"}));
  EXPECT_EQ(keptCount("owner@x"), 0u);
}

TEST_F(CommandsTest, AtMostSoManyRecordsWait) {
  srv.Down();
  app->reports->SetPauses({std::chrono::hours(1)});
  for (uint64_t seq = 1; seq <= kMaxWaitingRecords + 1; seq++) app->reportCommand(7, 3, fallback(seq, "true"));
  const reportState st = app->reports->State();
  ASSERT_EQ(st.Waiting, kMaxWaitingRecords);
  EXPECT_EQ(st.HeadSeq, 2u);  // the first one was pushed out
}

}  // namespace
}  // namespace korvel::desktop
