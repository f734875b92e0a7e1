// The report queue on its own, against the fake Trelmar over HTTP with its faults switched on:
// connections closed unanswered with and without the record stored, a service that keeps
// "started_at" coarser than the desktop, a kept file that is refused, a disk that refuses the
// journal; for a member (who cannot look a record up) and for the owner. Each attempt is
// counted on the wire.
#include "desktop/reports.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "desktop/app_testing.h"
#include "desktop/reports_testing.h"
#include "tests/fixtures/trelmar/server.h"
#include "tests/fixtures/trelmar/store.h"

namespace korvel::desktop {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace trelmar = fixtures::trelmar;
using termview::Command;

constexpr const char* kData = testing::kReportsData;

const std::chrono::system_clock::time_point t0 =
    std::chrono::sys_seconds(std::chrono::seconds(1741312800)) + std::chrono::nanoseconds(123456789);

Command typed(uint64_t seq, std::string text, std::chrono::nanoseconds at = {}) {
  return {.Text = std::move(text), .At = t0 + (at.count() ? at : std::chrono::milliseconds(seq)), .Seq = seq};
}

bool isPost(const trelmar::Request& r) { return r.method == "POST" && r.path == "/teams/7/terms/3/commands"; }

class ReportsTest : public ::testing::Test {
 protected:
  ReportsTest() : store(trelmar::Store::Load(nlohmann::json::parse(kData)).value()) {
    store->Mount(srv);
    c = std::make_shared<const client::Client>(client::New(srv.URL()).value());
    for (const char* who : {"owner@x", "dev@x"}) {
      tokens[who] = c->Login(ctx(), who, std::string(who) == "owner@x" ? "owner-pass-1" : "dev-pass-2").value().Token;
    }
    fs::create_directories(home.dir());
    srv.ClearRequests();
  }
  ~ReportsTest() override { q.reset(); }

  static base::Context ctx() { return base::Context::Background().WithTimeout(20s); }

  // A queue as the App makes it, for `account` signed in; its pauses pass at once.
  void start(const std::string& account) {
    q.reset();
    signedIn = account;
    q = std::make_unique<reportQueue>(reportDeps{
        .Client = c,
        .ServiceURL = srv.URL(),
        .Folder = home.dir(),
        .Account =
            [this](const std::string& who, uint64_t) {
              if (who != signedIn) return reportAccount{};
              return reportAccount{.Token = tokens.at(who),
                                   .UserID = who == "owner@x" ? 1u : 2u,
                                   .Name = who == "owner@x" ? "王敏" : "开发",
                                   .ReadsAudit = who == "owner@x"};
            },
        .Now = [this] { return std::chrono::steady_clock::time_point(clock.load()); },
        .Notice =
            [this](const std::string& text) {
              std::lock_guard lock(noticeMu);
              notices.push_back(text);
            },
    });
    q->SetDeadline(2s);
    q->SetWait([this](std::chrono::steady_clock::duration d) {
      clock = clock.load() + d;
      return true;
    });
    q->Watch([this](const std::string&) {
      std::lock_guard lock(seenMu);
      seen++;
      seenCv.notify_all();
    });
    q->SignedIn(account);
  }
  bool waitFor(const std::function<bool(const reportState&)>& pred) {
    auto end = std::chrono::steady_clock::now() + 60s;
    for (;;) {
      int before;
      {
        std::lock_guard lock(seenMu);
        before = seen;
      }
      if (pred(q->State())) return true;
      std::unique_lock lock(seenMu);
      if (!seenCv.wait_until(lock, end, [&] { return seen > before; })) return false;
    }
  }
  bool idle() {
    return waitFor([](const reportState& s) { return s.idle(); });
  }
  // The stored commands, oldest first, and their starts.
  std::vector<service::CommandRecord> stored() {
    auto list = c->Commands(ctx(), tokens.at("owner@x"), 7, {}).value();
    return {list.rbegin(), list.rend()};
  }
  std::vector<std::string> texts() {
    std::vector<std::string> out;
    for (const auto& r : stored()) out.push_back(r.Command);
    return out;
  }
  size_t postsOf(const std::string& text) {
    size_t n = 0;
    for (const auto& r : srv.Requests()) {
      if (!isPost(r)) continue;
      const nlohmann::json b = r.Json();
      n += b.is_object() && b.value("command", "") == text;
    }
    return n;
  }
  std::vector<std::string> noticesSeen() {
    std::lock_guard lock(noticeMu);
    return notices;
  }
  std::string journalPath(const std::string& account, int side = 0) {
    return recordsPathIn(home.dir(), srv.URL(), account, side);
  }

  testing::configHome home;
  std::unique_ptr<trelmar::Store> store;
  trelmar::Server srv;
  std::shared_ptr<const client::Client> c;
  std::map<std::string, std::string> tokens;
  std::string signedIn;
  std::atomic<std::chrono::steady_clock::duration> clock{std::chrono::hours(1)};
  std::mutex seenMu, noticeMu;
  std::condition_variable seenCv;
  int seen = 0;
  std::vector<std::string> notices;
  std::unique_ptr<reportQueue> q;
};

// Every connection closed unanswered for a while, nothing stored: no role gives a record up;
// each is stored once, in order, once answers come. One attempt is one POST on the wire.
TEST_F(ReportsTest, ConnectionsClosedUnansweredLoseNothing) {
  for (const std::string who : {"dev@x", "owner@x"}) {
    SCOPED_TRACE(who);
    const size_t before = stored().size();
    std::atomic<int> closing = 12;  // the next requests to the audit are closed without an answer
    std::atomic<size_t> closedPosts = 0;
    srv.SetFault([&](const trelmar::Request& r) {
      const bool audit = r.path.find("/commands") != std::string::npos;
      if (!audit || closing-- <= 0) return trelmar::Server::Fault{};
      if (isPost(r)) closedPosts++;
      return trelmar::Server::Fault{.answer = trelmar::Reply::Error(500, "不会发出"), .hangUp = true};
    });
    start(who);
    std::vector<std::string> want;
    for (uint64_t seq = 1; seq <= 20; seq++) {
      want.push_back(who + " cmd " + std::to_string(seq));
      q->Command(who, 7, 3, typed(seq, want.back()));
    }
    ASSERT_TRUE(idle());
    auto all = texts();
    EXPECT_EQ(std::vector(all.begin() + ptrdiff_t(before), all.end()), want);
    size_t posts = 0;
    for (const auto& r : srv.Requests()) posts += isPost(r);
    // Each attempt is one POST on the wire: the 20 answered ones and one per closed attempt.
    EXPECT_GT(closedPosts, 0u);
    EXPECT_EQ(posts, 20u + closedPosts);
    srv.ClearRequests();
    srv.SetFault({});
  }
}

// The service stores, then closes the connection without an answer, on a connection that was
// used before. The transport never sends that POST again by itself; the owner finds the record
// and posts nothing more, the member posts it once more.
TEST_F(ReportsTest, AStoreWithoutAnAnswerIsNeverLostAndNeverReplayed) {
  for (const std::string who : {"owner@x", "dev@x"}) {
    SCOPED_TRACE(who);
    start(who);
    q->Command(who, 7, 3, typed(1, who + " warm"));  // leaves an idle connection to reuse
    ASSERT_TRUE(idle());
    std::atomic<int> hang = 1;
    srv.SetFault([&](const trelmar::Request& r) {
      return trelmar::Server::Fault{.hangUp = isPost(r) && hang-- > 0};
    });
    const std::string text = who + " stored then cut";
    q->Command(who, 7, 3, typed(2, text));
    ASSERT_TRUE(idle());
    srv.SetFault({});
    const auto all = texts();
    EXPECT_EQ(postsOf(text), who == "owner@x" ? 1u : 2u);
    EXPECT_EQ(std::ranges::count(all, text), who == "owner@x" ? 1 : 2);
  }
}

// A service that keeps "started_at" to the microsecond, the millisecond or the second: the
// owner's look-up finds the record it stored without an answer, and two commands alike to that
// precision are two records, neither taken for the other.
TEST_F(ReportsTest, TheLookUpMatchesAtTheServicesPrecision) {
  start("owner@x");
  int round = 0;
  for (auto unit : {1000ns, 1000000ns, 1000000000ns}) {
    SCOPED_TRACE(unit.count());
    store->KeepTimesTo(unit);
    std::atomic<int> hang = 2;
    srv.SetFault([&](const trelmar::Request& r) {
      return trelmar::Server::Fault{.hangUp = isPost(r) && hang-- > 0};
    });
    const std::string text = "uptime " + std::to_string(++round);
    // The same text at nearly the same instant: alike at the service's precision.
    q->Command("owner@x", 7, 3, typed(2 * round, text, std::chrono::nanoseconds(round) * 1000000000 + 1ns));
    q->Command("owner@x", 7, 3, typed(2 * round + 1, text, std::chrono::nanoseconds(round) * 1000000000 + 2ns));
    ASSERT_TRUE(idle());
    srv.SetFault({});
    EXPECT_EQ(std::ranges::count(texts(), text), 2);
    EXPECT_EQ(postsOf(text), 2u);
  }
  EXPECT_TRUE(detail::sameStart(service::Time::FromUnix(5, 123456789), service::Time::FromUnix(5, 123456000)));
  EXPECT_TRUE(detail::sameStart(service::Time::FromUnix(5, 123456789), service::Time::FromUnix(5)));
  EXPECT_FALSE(detail::sameStart(service::Time::FromUnix(5, 123456789), service::Time::FromUnix(5, 123457000)));
  EXPECT_FALSE(detail::sameStart(service::Time::FromUnix(5, 123456789), service::Time::FromUnix(5, 123456788)));
  EXPECT_FALSE(detail::sameStart(service::Time::FromUnix(5), service::Time::FromUnix(6)));
}

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A kept file that is refused is left as it was; the journal goes beside it, the refusal is
// said once, and the next start sends what was written beside.
TEST_F(ReportsTest, ARefusedFileIsNeverOverwritten) {
  const std::string bad = journalPath("owner@x");
  struct planted {
    const char* what;
    std::string text;
    mode_t mode;
    const char* cause;
  };
  const std::string header = nlohmann::json({{"url", srv.URL()}, {"email", "owner@x"}, {"claimed", nlohmann::json::array()}}).dump() + "\n";
  const std::string good = R"({"key":1,"team":7,"host":3,"command":"kept","started_at":"2025-03-07T08:00:00Z"})" "\n";
  const std::vector<planted> cases{
      {"one bad entry among good ones", header + good + R"({"key":2,"team":7,"host":1e300,"command":"x"})" "\n" + good,
       0600, "命令记录文件无法解析"},
      {"a number of the wrong kind", header + R"({"key":1,"team":-7,"host":3,"command":"x","started_at":"2025-03-07T08:00:00Z"})" "\n",
       0600, "命令记录文件无法解析"},
      {"a line past the longest", header + std::string(kMaxJournalLine + 1, ' ') + "\n", 0600, "命令记录文件过大"},
      {"writable by others", header + good, 0622, "命令记录文件不归当前用户独有"},
  };
  for (const planted& p : cases) {
    SCOPED_TRACE(p.what);
    q.reset();
    for (int side = 0; side <= 2; side++) fs::remove(journalPath("owner@x", side));
    notices.clear();
    { std::ofstream(bad, std::ios::binary) << p.text; }
    chmod(bad.c_str(), p.mode);
    srv.Down();
    start("owner@x");
    q->SetPauses({std::chrono::hours(1)});
    q->SetWait(nullptr);  // the first failure waits for the end
    q->Command("owner@x", 7, 3, typed(1, "typed beside"));
    q->SignedIn("owner@x");  // said once per run, however often it is met
    q->End();
    EXPECT_EQ(noticesSeen(), std::vector<std::string>{std::string("未能读取保存的命令记录：") + p.cause});
    EXPECT_EQ(slurp(bad), p.text);
    struct stat st {};
    ASSERT_EQ(stat(bad.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, p.mode);
    auto beside = readRecordJournal(journalPath("owner@x", 1), srv.URL(), "owner@x");
    ASSERT_TRUE(beside) << beside.error().Message();
    ASSERT_EQ(beside->size(), 1u);
    EXPECT_EQ((*beside)[0].In.Command, "typed beside");
    srv.Up();
    // The next start sends what waits beside the refused file.
    start("owner@x");
    ASSERT_TRUE(idle());
    EXPECT_EQ(texts().back(), "typed beside");
    q->End();
    EXPECT_FALSE(fs::exists(journalPath("owner@x", 1)));
    EXPECT_EQ(slurp(bad), p.text);
    fs::remove(bad);
  }
  // Over the cap: refused before a byte is read.
  {
    std::ofstream(bad, std::ios::binary) << header;
  }
  chmod(bad.c_str(), 0600);
  fs::resize_file(bad, kMaxRecordsFile + 1);
  notices.clear();
  start("owner@x");
  EXPECT_EQ(noticesSeen(), std::vector<std::string>{"未能读取保存的命令记录：命令记录文件过大"});
  q->End();
  EXPECT_EQ(fs::file_size(bad), kMaxRecordsFile + 1);
}

// The disk refuses the journal (the file size limit of the process stands in for a full disk):
// the window is told once, the last good file stays as it was, the records still go, and the
// journal is written whole again once the disk takes it.
TEST_F(ReportsTest, AFullDiskIsSaidAndTheLastGoodFileStays) {
  srv.Down();
  start("owner@x");
  q->SetPauses({std::chrono::hours(1)});
  q->SetWait(nullptr);
  q->Command("owner@x", 7, 3, typed(1, "before the disk filled"));
  ASSERT_TRUE(waitFor([](const reportState& s) { return s.Waiting == 1 && !s.Sending; }));
  const std::string path = journalPath("owner@x");
  const std::string good = slurp(path);
  struct sigaction ignore {}, old {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGXFSZ, &ignore, &old);
  rlimit was {};
  getrlimit(RLIMIT_FSIZE, &was);
  rlimit full = was;
  full.rlim_cur = good.size();
  setrlimit(RLIMIT_FSIZE, &full);
  for (uint64_t seq = 2; seq <= 4; seq++) q->Command("owner@x", 7, 3, typed(seq, "typed on a full disk " + std::to_string(seq)));
  setrlimit(RLIMIT_FSIZE, &was);
  sigaction(SIGXFSZ, &old, nullptr);
  ASSERT_EQ(noticesSeen().size(), 1u);
  EXPECT_TRUE(noticesSeen()[0].starts_with("命令记录无法保存到磁盘：")) << noticesSeen()[0];
  EXPECT_EQ(slurp(path), good);
  // The disk takes it again: the next step, a second later, writes the journal whole.
  clock = clock.load() + 2s;
  q->Command("owner@x", 7, 3, typed(5, "typed once there was room"));
  auto kept = readRecordJournal(path, srv.URL(), "owner@x");
  ASSERT_TRUE(kept) << kept.error().Message();
  EXPECT_EQ(kept->size(), 5u);
  srv.Up();
  q->SignedIn("owner@x");  // ends the pause
  ASSERT_TRUE(idle());
  EXPECT_EQ(texts().size(), 5u);
}


size_t threads() {
  size_t n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/task")) n++;
  return n;
}

// Echoes that come before their commands wait in the queue's state: 300 of them start no
// thread, each goes with its command's record, and one whose command never comes is let go
// after the echo life.
TEST_F(ReportsTest, EchoesWaitWithoutAThread) {
  start("dev@x");
  const size_t before = threads();
  for (uint64_t seq = 1; seq <= 300; seq++) {
    q->Command("dev@x", 7, 3, {.Seq = seq, .Output = "out-" + std::to_string(seq), .Echo = true});
  }
  EXPECT_EQ(q->State().EchoesWaiting.size(), 300u);
  EXPECT_LE(threads(), before);
  for (uint64_t seq = 1; seq <= 300; seq++) {
    Command cmd = typed(seq, "echo " + std::to_string(seq));
    cmd.EchoWait = true;
    q->Command("dev@x", 7, 3, cmd);
  }
  ASSERT_TRUE(idle());
  const auto all = stored();
  ASSERT_EQ(all.size(), 300u);
  EXPECT_EQ(all[299].Output, "out-300");
  EXPECT_TRUE(q->State().EchoesWaiting.empty());
  // A blank command's echo: its command never comes.
  q->SetEchoLife(1min);
  q->Command("dev@x", 7, 3, {.Seq = 999, .Output = "nobody's", .Echo = true});
  clock = clock.load() + 2min;
  q->Command("dev@x", 7, 3, typed(1000, "later"));
  ASSERT_TRUE(idle());
  EXPECT_TRUE(q->State().EchoesWaiting.empty());
}

extern "C" char** environ;

// The stand-in desktop of testdata/report_burst.cpp for `account`, typing `count` commands.
class burst {
 public:
  burst(const std::string& url, const std::string& folder, const std::string& account, const std::string& token,
        int count) {
    std::vector<std::string> args = {KORVEL_REPORT_BURST, url, folder, account, std::to_string(count)};
    std::vector<std::string> env = {"KORVEL_TEST_TOKEN=" + token, std::string("KORVEL_TEST_USER=") + (account == "owner@x" ? "1" : "2"),
                                    std::string("KORVEL_TEST_READS=") + (account == "owner@x" ? "1" : "0"),
                                    "ASAN_OPTIONS=detect_leaks=0"};
    for (char** e = environ; *e; e++) {
      if (!std::string(*e).starts_with("KORVEL_TEST_")) env.emplace_back(*e);
    }
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    if (posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
  }
  ~burst() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      (void)Wait();
    }
  }
  // The exit status; -1 when a signal ended it.
  int Wait() {
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  void Signal(int sig) { kill(pid_, sig); }
  bool Running() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
};

// Polls until `done` holds: what a process of its own does is seen only on the wire or on disk.
bool eventually(const std::function<bool()>& done) {
  for (auto until = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < until;) {
    if (done()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return false;
}

// The desktop ended by SIGKILL or SIGTERM at several points of a burst of 200 commands (every
// record in the journal and none sent; a record stored and its answer held back; half of them
// answered), then started again: for the owner each command is stored exactly once, for a
// member at least once, and in the order typed.
TEST_F(ReportsTest, EndedAnywhereInABurstNothingIsLost) {
  constexpr int kCount = 200;
  enum point { afterJournal, afterPost, afterAnswer };
  for (const std::string who : {"owner@x", "dev@x"}) {
    for (point at : {afterJournal, afterPost, afterAnswer}) {
      for (int sig : {SIGKILL, SIGTERM}) {
        SCOPED_TRACE(who + (at == afterJournal ? " after the journal" : at == afterPost ? " after a post" : " after answers") +
                     " " + strsignal(sig));
        store = trelmar::Store::Load(nlohmann::json::parse(kData)).value();
        trelmar::Server fresh;
        store->Mount(fresh);
        const std::string url = fresh.URL();
        auto client = client::New(url).value();
        std::string tok = client.Login(ctx(), who, who == "owner@x" ? "owner-pass-1" : "dev-pass-2").value().Token;
        const std::string owner = who == "owner@x" ? tok : client.Login(ctx(), "owner@x", "owner-pass-1").value().Token;
        const auto storedTexts = [&] {
          std::vector<std::string> out;
          if (auto list = client.Commands(ctx(), owner, 7, {})) {
            for (auto it = list->rbegin(); it != list->rend(); ++it) out.push_back(it->Command);
          }
          return out;
        };
        const std::string journal = recordsPathIn(home.dir(), url, who);
        std::atomic<int> posts = 0;
        if (at == afterJournal) fresh.Down();
        if (at == afterPost) {
          fresh.SetFault([&](const trelmar::Request& r) {
            // The 50th post is stored and its answer never comes.
            return trelmar::Server::Fault{.delay = isPost(r) && ++posts == 50 ? std::chrono::hours(1) : 0ms};
          });
        }
        {
          burst b(url, home.dir(), who, tok, kCount);
          ASSERT_TRUE(b.Running());
          switch (at) {
            case afterJournal:
              ASSERT_TRUE(eventually([&] {
                auto kept = readRecordJournal(journal, url, who);
                return kept && kept->size() == size_t(kCount);
              }));
              break;
            case afterPost:
              ASSERT_TRUE(eventually([&] { return storedTexts().size() >= 50; }));
              break;
            case afterAnswer:
              ASSERT_TRUE(eventually([&] { return storedTexts().size() >= kCount / 2; }));
              break;
          }
          b.Signal(sig);
          EXPECT_EQ(b.Wait(), sig == SIGKILL ? -1 : 0);
        }
        fresh.SetFault({});
        if (at == afterJournal) fresh.Up();
        {
          burst again(url, home.dir(), who, tok, 0);
          EXPECT_EQ(again.Wait(), 0);
        }
        std::vector<std::string> got = storedTexts(), want;
        for (int i = 1; i <= kCount; i++) want.push_back("burst-" + std::to_string(i));
        if (who == "owner@x") {
          EXPECT_EQ(got, want);
        } else {
          // Copies of a record posted again sit next to each other.
          const size_t copies = got.size();
          got.erase(std::unique(got.begin(), got.end()), got.end());
          EXPECT_EQ(got, want);
          EXPECT_LE(copies, want.size() + 1);
        }
        EXPECT_FALSE(fs::exists(journal));
      }
    }
  }
}

}  // namespace
}  // namespace korvel::desktop
