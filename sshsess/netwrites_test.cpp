// Writes over a network that breaks: saves and uploads through a proxy that cuts the connection
// (both sockets reset) or goes silent (nothing forwarded, sockets kept) part-way through, with
// the server's SFTP process stopped and resumed, and with this program killed between the write
// and its restore. Each case checks the server's bytes (SHA-256), mode and owner, what is left
// on either side, the text, and that the next operation dials again.
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include <gmock/gmock.h>

#include "sshsess/conn.h"
#include "sshsess/replace.h"
#include "sshsess/sftp_client.h"
#include "sshsess/testing.h"
#include "tests/fixtures/netproxy/netproxy.h"

namespace korvel::sshsess {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using testing::randomBytes;
using testing::readLocal;
using testing::tempsIn;
using testing::writeLocal;

std::string digest(const std::string& data) { return detail::Sha256Hex(data); }
tests::SshdOptions sftpServer(std::string command) {
  tests::SshdOptions o;
  o.sftp = std::move(command);
  return o;
}
std::string digestOf(const fs::path& p) { return digest(readLocal(p)); }

class NetWritesTest : public testing::SshdTest {
 protected:
  void SetUp() override {
    testing::SshdTest::SetUp();
    if (IsSkipped()) return;
    proxy_ = std::make_unique<tests::NetProxy>(sshd_->Port());
    // Servers that run as the user from the start (one process for every connection) have
    // that many processes at rest; those of a connection come and go above them.
    restingProcesses_ = testing::signalUser(sshd_->User(), 0);
    // Many small writes, one at a time, so that a write is still under way when a fault comes.
    detail::Tuning().writeChunk = 16 << 10;
    detail::Tuning().writeDepth = 1;
  }
  void TearDown() override {
    detail::Tuning() = saved_;
    detail::CallLimit() = limit_;
    for (pid_t p : stopped_) kill(p, SIGCONT);
    proxy_.reset();
    testing::SshdTest::TearDown();
  }
  Conn DialProxy() {
    auto c = sshsess::Dial("127.0.0.1", proxy_->Port(), sshd_->User(), sshd_->Password());
    EXPECT_TRUE(c.has_value()) << (c ? "" : c.error().Message());
    return c ? *c : Conn();
  }
  // Runs `fault` on a task of its own once `bytes` more went towards the server, the proxy
  // silent from that byte on (so the fault meets the write where it is planned, whatever the
  // speed of the tasks). Joined by the caller.
  std::jthread FaultAfter(uint64_t bytes, std::function<void()> fault) {
    const uint64_t at = proxy_->Forwarded() + bytes;
    proxy_->SilenceAfter(at);
    return std::jthread([this, at, fault = std::move(fault)] {
      EXPECT_TRUE(proxy_->WaitForwarded(at));
      fault();
    });
  }
  // The network is back: waits until the proxy carries nothing any more and the server has no
  // process of the user left but those at rest, so that whatever a dead link could still deliver has been
  // delivered and acted on before the file is looked at.
  void Settle(const std::string& why) {
    EXPECT_TRUE(proxy_->WaitSettled()) << why;
    const auto until = Clock::now() + std::chrono::seconds(30);
    while (Clock::now() < until && testing::signalUser(sshd_->User(), 0) > restingProcesses_) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(testing::signalUser(sshd_->User(), 0), restingProcesses_) << why << ": the server's processes of the user";
  }
  std::string ProxyOwner() const { return fmt::format("{}@127.0.0.1:{}", sshd_->User(), proxy_->Port()); }
  gid_t UserGroup() const { return getpwnam(sshd_->User().c_str())->pw_gid; }
  // A team's file: root's, in the user's group, 0664, so a save writes it in place.
  fs::path Shared(const std::string& rel, const std::string& data) {
    const fs::path p = sshd_->Home() / rel;
    writeLocal(p, data);
    sshd_->ChownHome();
    EXPECT_EQ(chown(p.c_str(), 0, UserGroup()), 0);
    EXPECT_EQ(chmod(p.c_str(), 0664), 0);
    return p;
  }
  void ExpectShared(const fs::path& p, const std::string& data, const std::string& why) {
    EXPECT_EQ(digestOf(p), digest(data)) << why << ": " << fs::file_size(p) << " bytes";
    struct stat st {};
    ASSERT_EQ(stat(p.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u) << why;
    EXPECT_EQ(st.st_gid, UserGroup()) << why;
    EXPECT_EQ(st.st_mode & 07777, 0664u) << why;
    EXPECT_TRUE(tempsIn(p.parent_path()).empty()) << why;
  }
  // The kept copies and entries in the state folder.
  size_t Kept() const {
    std::error_code ec;
    size_t n = 0;
    for (const auto& e : fs::directory_iterator(detail::WritesFolder(), ec)) n += e.path().filename().string().starts_with('.') ? 0 : 1;
    return n;
  }

  std::unique_ptr<tests::NetProxy> proxy_;
  const detail::TransferTuning saved_ = detail::Tuning();
  const std::chrono::milliseconds limit_ = detail::CallLimit();
  std::vector<pid_t> stopped_;
  int restingProcesses_ = 0;
};

// The servers of the save below: one that copies between files on the server (copy-data), so
// the file is untouched until the upload is whole, and one that does not, so the file itself
// is written and the old bytes are put back.
struct server {
  const char* name;
  std::string sftp;  // OpenSSH's SFTP server; empty where it is not installed
  tests::SshdOptions::Server kind = tests::SshdOptions::OpenSSH;
};
void PrintTo(const server& s, std::ostream* os) { *os << s.name; }

class NetSaveTest : public NetWritesTest, public ::testing::WithParamInterface<server> {
 protected:
  tests::SshdOptions ServerOptions() const override {
    tests::SshdOptions o = sftpServer(GetParam().sftp);
    o.server = GetParam().kind;
    return o;
  }
  void SetUp() override {
    if (GetParam().kind == tests::SshdOptions::OpenSSH && GetParam().sftp.empty()) GTEST_SKIP() << GetParam().name << " is not installed";
    if (!tests::SshdFixture::Available(GetParam().kind)) GTEST_SKIP() << tests::SshdFixture::Needs(GetParam().kind);
    NetWritesTest::SetUp();
  }
};

// A save of a team's file written in place, the network cut or silent half-way through: the
// file is checked over a new connection and is the whole old content, with its owner and
// mode, and the text says so; a silent network costs one deadline; nothing is left on either
// side; the next save dials again.
TEST_P(NetSaveTest, ACutOrSilentSaveInPlaceKeepsTheOldContent) {
  const std::string old = randomBytes(1500000, 1), next = randomBytes(1200000, 2);
  for (const bool silent : {false, true}) {
    const std::string why = silent ? "silent" : "cut";
    // A reset is noticed at once, never at a deadline; a silence costs one.
    detail::CallLimit() = silent ? std::chrono::seconds(3) : std::chrono::seconds(30);
    const fs::path f = Shared(why + ".txt", old);
    Conn conn = DialProxy();
    const auto start = Clock::now();
    base::Status st;
    {
      auto fault = FaultAfter(512 << 10, [&] {
        if (!silent) proxy_->Cut();
      });
      st = conn.ReplaceFile(f.string(), next);
    }
    // The network carries again after the restore: the writes the silent link held must not
    // reach the server then.
    proxy_->Resume();
    const auto took = Clock::now() - start;
    Settle(why);
    ASSERT_FALSE(st) << why;
    const std::string cause = silent ? "请求超时" : "连接被服务器断开";
    EXPECT_THAT(st.error().Message(), ::testing::AnyOf(cause + "；服务器上的文件仍是原内容", cause + "；已恢复原内容")) << why;
    EXPECT_LT(took, silent ? 2 * detail::CallLimit() : std::chrono::milliseconds(10000)) << why;
    ExpectShared(f, old, why);
    EXPECT_EQ(Kept(), 0u) << why;
    EXPECT_TRUE(conn.Closed()) << why;
    // The next save goes over a new connection and lands whole.
    conn = DialProxy();
    ASSERT_TRUE(conn.ReplaceFile(f.string(), next)) << why;
    ExpectShared(f, next, why);
  }
}

// The cut comes once the server's file is already the whole new content (the last replies
// still on their way): the save counts as done, never as a file left cut.
TEST_P(NetSaveTest, ACutAfterTheFileIsWholeCountsAsSaved) {
  const std::string old = randomBytes(1500000, 5), next = randomBytes(1200000, 6);
  const fs::path f = Shared("whole.txt", old);
  Conn conn = DialProxy();
  std::atomic<bool> over{false};
  base::Status st;
  {
    std::jthread cutter([&] {
      while (!over && !(fs::file_size(f) == next.size() && digestOf(f) == digest(next))) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      proxy_->Cut();
    });
    st = conn.ReplaceFile(f.string(), next);
    over = true;
  }
  EXPECT_TRUE(st) << st.error().Message();
  // A cut that also fell on the tidying after the write leaves its leftovers to the next
  // connection, which takes them away.
  Conn tidy = DialProxy();
  ExpectShared(f, next, "whole");
  EXPECT_EQ(Kept(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Servers, NetSaveTest,
                         ::testing::Values(server{"CopyData", "internal-sftp"},
                                           server{"Gesftpserver", tests::SshdFixture::GesftpServer()},
                                           server{"ProFTPD", "", tests::SshdOptions::ProFTPD},
                                           server{"AsyncSSH", "", tests::SshdOptions::AsyncSSH},
                                           server{"Paramiko", "", tests::SshdOptions::Paramiko}),
                         [](const auto& info) { return std::string(info.param.name); });

// With no network to dial through, the old bytes wait on local disk and the text says the
// restore comes with the next connection; that connection (or a later start) puts them back.
TEST_F(NetWritesTest, ARestoreWaitsForTheNetworkAndTheNextConnectionDoesIt) {
  const std::string old = randomBytes(1500000, 3), next = randomBytes(1500000, 4);
  const fs::path f = Shared("wait.txt", old);
  Conn conn = DialProxy();
  base::Status st;
  {
    auto fault = FaultAfter(512 << 10, [&] {
      proxy_->Down(true);
      proxy_->Cut();
    });
    st = conn.ReplaceFile(f.string(), next);
  }
  proxy_->Resume();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "连接被服务器断开；原内容已保存在本机，网络恢复后重新连接时将自动恢复");
  EXPECT_EQ(detail::PendingRestores(ProxyOwner()), std::vector<std::string>{f.string()});
  EXPECT_GE(Kept(), 2u);  // the copy and its entry, and the temporary's
  proxy_->Down(false);
  conn = DialProxy();
  ExpectShared(f, old, "after the next connection");
  EXPECT_TRUE(detail::PendingRestores(ProxyOwner()).empty());
  EXPECT_EQ(Kept(), 0u);
}

// This program killed between the write and its restore: a new process, on its first
// connection to that server, puts the old content back.
TEST_F(NetWritesTest, AProcessKilledMidWriteIsMadeGoodByTheNextStart) {
  const std::string old = randomBytes(1500000, 5), next = randomBytes(2000000, 6);
  const fs::path f = Shared("killed.txt", old);
  // Silent once a megabyte of the save went up, so that it is surely under way when killed.
  proxy_->SilenceAfter(1 << 20);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto c = sshsess::Dial("127.0.0.1", proxy_->Port(), sshd_->User(), sshd_->Password());
    if (!c) { fprintf(stderr, "dial: %s\n", c.error().Message().c_str()); _exit(2); }
    auto r = c->ReplaceFile(f.string(), next);
    fprintf(stderr, "replace: %s\n", r ? "ok" : r.error().Message().c_str());
    _exit(r ? 0 : 1);
  }
  ASSERT_TRUE(proxy_->WaitForwarded(1 << 20));
  kill(child, SIGKILL);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status)) << "the save ended first: " << WEXITSTATUS(status);
  EXPECT_GE(Kept(), 2u);
  // The network is back: nothing the dead process had sent reaches the server after the next
  // start's restore.
  proxy_->Resume();
  Conn conn = DialProxy();  // the next start's first connection
  (void)conn.Close();
  Settle("after a new start");
  ExpectShared(f, old, "after a new start");
  EXPECT_EQ(Kept(), 0u);
}

// The save's SFTP process stopped once the first new bytes landed: the save gives up at its
// deadline, the connection goes, and the old content is put back over a new one. When the
// process goes on, nothing of the abandoned write lands: the file stays as the error said.
TEST_F(NetWritesTest, AStoppedAndResumedServerChangesNothingAfterTheError) {
  sshd_.reset();
  sshd_ = std::make_unique<tests::SshdFixture>(sftpServer("/usr/lib/openssh/sftp-server"));
  detail::CallLimit() = std::chrono::seconds(3);
  const std::string old = randomBytes(1500000, 7), next = randomBytes(1800000, 8);
  const fs::path f = Shared("stopped.txt", old);
  proxy_ = std::make_unique<tests::NetProxy>(sshd_->Port());
  Conn conn = DialProxy();
  base::Status st;
  {
    // Held at the proxy while the process is stopped, then let through to it.
    auto fault = FaultAfter(512 << 10, [&] {
      for (pid_t p : testing::sftpServers(sshd_->User())) {
        if (kill(p, SIGSTOP) == 0) stopped_.push_back(p);
      }
      proxy_->Resume();
    });
    st = conn.ReplaceFile(f.string(), next);
  }
  ASSERT_FALSE(stopped_.empty());
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "请求超时；服务器上的文件仍是原内容");
  ExpectShared(f, old, "while stopped");
  // Resumed: the process finds its connection gone and ends, having done nothing more.
  for (pid_t p : std::exchange(stopped_, {})) kill(p, SIGCONT);
  const auto until = Clock::now() + std::chrono::seconds(30);
  while (Clock::now() < until && !testing::sftpServers(sshd_->User()).empty()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(testing::sftpServers(sshd_->User()).empty());
  ExpectShared(f, old, "after the resume");
  EXPECT_TRUE(conn.Closed());
  conn = DialProxy();
  ASSERT_TRUE(conn.ReplaceFile(f.string(), next));
  ExpectShared(f, next, "saved again");
}

// A server without posix-rename replaces a file by two renames; this program killed right
// after the first (the old file aside, the name empty) leaves its ledger entry on disk, and a
// new start puts the old file back, or, where the second rename was through already, keeps
// the new one: the name is never left empty, and nothing is left beside it.
class RenameLedgerTest : public testing::SshdTest {
 protected:
  tests::SshdOptions ServerOptions() const override { return sftpServer("/usr/lib/openssh/sftp-server -P posix-rename"); }
};

TEST_F(RenameLedgerTest, AProcessKilledBetweenTheRenamesLeavesTheNameFilled) {
  const fs::path home = sshd_->Home();
  const fs::path f = home / "plain.txt";
  const std::string owner = fmt::format("{}@127.0.0.1:{}", sshd_->User(), sshd_->Port());
  // One run: true when the writer was killed with the name empty. A writer quick enough to
  // finish first has nothing to prove and the run is made again.
  const auto run = [&](int round) -> bool {
    const std::string old = randomBytes(200000, 10 + 2 * round), next = randomBytes(300000, 11 + 2 * round);
    writeLocal(f, old);
    sshd_->ChownHome();
    const int fd = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    EXPECT_GE(inotify_add_watch(fd, home.c_str(), IN_OPEN | IN_CREATE | IN_DELETE | IN_MOVED_FROM), 0);
    const pid_t child = fork();
    if (child == 0) {
      auto c = sshsess::Dial("127.0.0.1", sshd_->Port(), sshd_->User(), sshd_->Password());
      _exit(c && c->ReplaceFile(f.string(), next) ? 0 : 1);
    }
    // The server's plain rename is a link and an unlink (or a rename): a second temporary
    // appearing, or the old name leaving, is the first rename under way. The server is held at
    // once (its pids looked up at the first open of the file, well before), the writer killed,
    // and the server let go to finish what it holds and see the writer gone.
    std::vector<pid_t> servers;
    std::string temp;
    bool aside = false, ended = false;
    int status = 0;
    while (!aside && !ended) {
      pollfd p{.fd = fd, .events = POLLIN, .revents = 0};
      if (poll(&p, 1, 100) == 0) {
        ended = waitpid(child, &status, WNOHANG) == child;
        continue;
      }
      alignas(inotify_event) char buf[4096];
      const ssize_t n = read(fd, buf, sizeof buf);
      for (ssize_t at = 0; at < n && !aside;) {
        const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
        const std::string name = e->len > 0 ? e->name : "";
        if ((e->mask & IN_OPEN) && name == "plain.txt" && servers.empty()) servers = testing::sftpServers(sshd_->User());
        if ((e->mask & IN_CREATE) && detail::IsReplaceTemp(name)) {
          if (!temp.empty() && name != temp) aside = true;
          temp = name;
        }
        if ((e->mask & (IN_DELETE | IN_MOVED_FROM)) && name == "plain.txt") aside = true;
        at += ssize_t(sizeof(inotify_event) + e->len);
      }
    }
    for (pid_t p : servers) kill(p, SIGSTOP);
    if (!ended) kill(child, SIGKILL);
    close(fd);
    if (!ended) {
      EXPECT_EQ(waitpid(child, &status, 0), child);
    }
    for (pid_t p : servers) kill(p, SIGCONT);
    for (pid_t p : servers) {
      // Gone, or a zombie its sshd has not reaped yet.
      while (kill(p, 0) == 0 && readLocal(fmt::format("/proc/{}/stat", p)).find(") Z ") == std::string::npos) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    }
    const bool emptied = WIFSIGNALED(status) && !fs::exists(f);
    Conn conn = Dial();  // the next start's first connection
    EXPECT_TRUE(fs::exists(f)) << "round " << round;
    if (!fs::exists(f)) return true;
    const std::string now = digestOf(f);
    EXPECT_TRUE(now == digest(old) || now == digest(next)) << "round " << round;
    EXPECT_THAT(tempsIn(home), ::testing::IsEmpty()) << "round " << round;
    EXPECT_TRUE(detail::LeftoversOf(owner).empty()) << "round " << round;
    return emptied;
  };
  bool hit = false;
  for (int round = 0; round < 10 && !hit && !HasFailure(); round++) hit = run(round);
  EXPECT_TRUE(hit) << "the writer was never caught between the renames";
}

// A reset that comes once the server has made a folder, renamed or removed an entry: the call
// ends at once (done, or "连接被服务器断开"), never at a request's deadline, and the next dial
// through the same network is as quick.
TEST_F(NetWritesTest, AResetAfterTheServerActedIsNoticedAtOnce) {
  detail::CallLimit() = std::chrono::seconds(30);
  const fs::path home = sshd_->Home();
  writeLocal(home / "from.txt", "x");
  writeLocal(home / "gone.txt", "x");
  sshd_->ChownHome();
  struct step {
    const char* name;
    std::function<base::Status(Conn&)> run;
    std::function<bool()> done;  // the server's work is on disk
  };
  const step steps[] = {
      {"mkdir", [&](Conn& c) { return c.Mkdir((home / "made").string()); }, [&] { return fs::exists(home / "made"); }},
      {"rename", [&](Conn& c) { return c.Rename((home / "from.txt").string(), (home / "to.txt").string()); },
       [&] { return fs::exists(home / "to.txt"); }},
      {"remove", [&](Conn& c) { return c.Remove((home / "gone.txt").string()); }, [&] { return !fs::exists(home / "gone.txt"); }},
  };
  for (const step& s : steps) {
    Conn conn = DialProxy();
    std::optional<base::Status> st;
    Clock::time_point ended;
    std::atomic<bool> over{false};
    std::jthread op([&] {
      st = s.run(conn);
      ended = Clock::now();
      over = true;
    });
    while (!s.done() && !over) std::this_thread::sleep_for(std::chrono::microseconds(200));
    const auto cut = Clock::now();
    proxy_->Cut();
    op.join();
    EXPECT_LT(ended - std::min(cut, ended), std::chrono::seconds(10)) << s.name;
    ASSERT_TRUE(s.done()) << s.name << ": " << (*st ? "" : st->error().Message());
    if (!*st) {
      EXPECT_EQ(st->error().Message(), "连接被服务器断开") << s.name;
    }
    const auto dial = Clock::now();
    Conn next = DialProxy();
    EXPECT_TRUE(next.ReadDir(home.string())) << s.name;
    EXPECT_LT(Clock::now() - dial, std::chrono::seconds(10)) << s.name;
  }
}

// A folder upload whose network is cut or goes silent part-way: the whole upload ends within
// one deadline (the later jobs fail at once on the dead connection), every file is its whole
// old or whole new content, a new one is there whole or not at all, and what the dead
// connection left is tidied by the next one.
TEST_F(NetWritesTest, ACutOrSilentFolderUploadEndsWithinOneDeadline) {
  const fs::path home = sshd_->Home();
  for (const bool silent : {false, true}) {
    const std::string why = silent ? "silent" : "cut";
    detail::CallLimit() = silent ? std::chrono::seconds(3) : std::chrono::seconds(30);
    const fs::path dir = home / why;
    std::vector<UploadJob> jobs{{"", dir.string(), true}};
    std::vector<std::string> olds, news;
    for (int i = 0; i < 6; i++) {
      const std::string name = fmt::format("f{}", i);
      news.push_back(randomBytes(700000, 40 + i));
      olds.push_back(i % 2 == 0 ? randomBytes(500000, 60 + i) : "");
      if (!olds.back().empty()) writeLocal(dir / name, olds.back());
      writeLocal(tmp_ / why / name, news.back());
      jobs.push_back({(tmp_ / why / name).string(), (dir / name).string(), false});
    }
    sshd_->ChownHome();
    Conn conn = DialProxy();
    const auto start = Clock::now();
    UploadResult r;
    {
      auto fault = FaultAfter(1500000, [&] {
        if (!silent) proxy_->Cut();
      });
      r = conn.UploadAll(jobs, nullptr);
    }
    proxy_->Resume();
    const auto took = Clock::now() - start;
    EXPECT_LT(took, silent ? 2 * detail::CallLimit() : std::chrono::milliseconds(10000)) << why;
    EXPECT_EQ(r.Handled, int(jobs.size())) << why;
    EXPECT_FALSE(r.Errors.back()) << why;
    EXPECT_TRUE(conn.Closed()) << why;
    Conn next = DialProxy();  // tidies what the dead one left
    for (size_t i = 0; i < olds.size(); i++) {
      const fs::path f = dir / fmt::format("f{}", i);
      const std::string now = fs::exists(f) ? digestOf(f) : "";
      if (olds[i].empty()) {
        EXPECT_THAT(now, ::testing::AnyOf("", digest(news[i]))) << why << " " << f;
      } else {
        EXPECT_THAT(now, ::testing::AnyOf(digest(olds[i]), digest(news[i]))) << why << " " << f;
      }
    }
    EXPECT_THAT(tempsIn(dir), ::testing::IsEmpty()) << why;
    EXPECT_TRUE(next.ReadDir(dir.string())) << why;
  }
}

// An upload over a team's file in a root-owned folder (no temporary can stand beside it, so it
// is written in place), the network cut or silent part-way: the file is the whole old content
// again, root's, 0664, and no copy is left on either side.
TEST_F(NetWritesTest, ACutOrSilentUploadInPlaceKeepsTheOldContent) {
  const fs::path dir = sshd_->Home() / "shared";
  const std::string old = randomBytes(3 << 20, 70), next = randomBytes(4 << 20, 71);
  writeLocal(tmp_ / "next", next);
  for (const bool silent : {false, true}) {
    const std::string why = silent ? "silent" : "cut";
    detail::CallLimit() = silent ? std::chrono::seconds(3) : std::chrono::seconds(30);
    const fs::path f = Shared("shared/" + why, old);
    ASSERT_EQ(chown(dir.c_str(), 0, 0), 0);
    ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
    Conn conn = DialProxy();
    UploadResult r;
    {
      auto fault = FaultAfter(1 << 20, [&] {
        if (!silent) proxy_->Cut();
      });
      r = conn.UploadAll({{(tmp_ / "next").string(), f.string(), false}}, nullptr);
    }
    proxy_->Resume();
    Settle(why);
    ASSERT_EQ(r.Errors.size(), 1u);
    ASSERT_FALSE(r.Errors[0]) << why;
    const std::string cause = silent ? "请求超时" : "连接被服务器断开";
    EXPECT_THAT(r.Errors[0].error().Message(), ::testing::AnyOf(cause + "；服务器上的文件仍是原内容", cause + "；已恢复原内容")) << why;
    ExpectShared(f, old, why);
    EXPECT_EQ(Kept(), 0u) << why;
  }
}

// Uploads keep what they replace: the user's own 0664 file under a server umask of 077 keeps
// 0664, large and small; a team's root:group file stays root's, written in place.
class UploadKeepsTest : public testing::ConnTest {
 protected:
  tests::SshdOptions ServerOptions() const override { return sftpServer("internal-sftp -u 077"); }
};

TEST_F(UploadKeepsTest, ModeOwnerAndGroupOfTheReplacedFile) {
  const fs::path home = sshd_->Home();
  const gid_t group = getpwnam(sshd_->User().c_str())->pw_gid;
  const std::string small = "small new", large = randomBytes(3 << 20, 9);
  std::vector<UploadJob> jobs;
  for (const char* name : {"own-small", "own-large", "team-small", "team-large"}) {
    writeLocal(home / "up" / name, "old");
    const bool isLarge = std::string_view(name).ends_with("large");
    writeLocal(tmp_ / name, isLarge ? large : small);
    jobs.push_back({(tmp_ / name).string(), (home / "up" / name).string(), false});
  }
  sshd_->ChownHome();
  for (const char* name : {"own-small", "own-large", "team-small", "team-large"}) {
    ASSERT_EQ(chmod((home / "up" / name).c_str(), 0664), 0);
    if (std::string_view(name).starts_with("team")) {
      ASSERT_EQ(chown((home / "up" / name).c_str(), 0, group), 0);
    }
  }
  // Listed first, as the file page's folder upload does, so the small ones go in the window.
  jobs.insert(jobs.begin(), UploadJob{"", (home / "up").string(), true});
  auto r = conn_.UploadAll(jobs, nullptr);
  for (size_t i = 1; i < jobs.size(); i++) {
    const fs::path p = jobs[i].Remote;
    EXPECT_TRUE(r.Errors[i]) << p << ": " << r.Errors[i].error().Message();
    EXPECT_EQ(readLocal(p), p.filename().string().ends_with("large") ? large : small) << p;
    struct stat st {};
    ASSERT_EQ(stat(p.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0664u) << p;
    EXPECT_EQ(st.st_uid, p.filename().string().starts_with("team") ? 0u : getpwnam(sshd_->User().c_str())->pw_uid) << p;
    EXPECT_EQ(st.st_gid, group) << p;
  }
  EXPECT_TRUE(tempsIn(home / "up").empty());
}

}  // namespace
}  // namespace korvel::sshsess
