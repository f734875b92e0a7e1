// SFTP channels and the connection under a server's limits and faults, against real OpenSSH:
// its limit of channels per connection (MaxSessions), its SFTP process stopped or killed by
// process id, and the connection cut. Each case checks the operations' texts, that sshd never
// saw a message for a channel it does not know, and whether the connection still lists.
#include <pwd.h>
#include <signal.h>
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "sshsess/conn.h"
#include "sshsess/sftp_client.h"
#include "sshsess/testing.h"

namespace korvel::sshsess {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::connectionProcs;
using testing::eventually;
using testing::readLocal;

// A listing's outcome without its entries.
base::Status listing(Conn& c, const std::string& path) {
  auto r = c.ReadDir(path);
  if (!r) return base::Fail(r.error());
  return base::Ok();
}

// CallLimit() shortened for one test.
class callLimit {
 public:
  explicit callLimit(std::chrono::milliseconds l) : saved_(detail::CallLimit()) { detail::CallLimit() = l; }
  ~callLimit() { detail::CallLimit() = saved_; }

 private:
  std::chrono::milliseconds saved_;
};

// A 64 MiB write on a task of its own, long enough to be caught by a fault under way.
class bigWrite : public testing::BigWrite {
 public:
  using BigWrite::BigWrite;
  // The server's SFTP processes once the write has one; nothing when it ended before.
  std::vector<pid_t> SftpProcs(const std::string& user) {
    std::vector<pid_t> sftp;
    if (!WaitUntil([&] { return !(sftp = connectionProcs(user, true)).empty(); })) return {};
    return sftp;
  }
};

class ChannelTest : public testing::ConnTest {
 protected:
  void Put(const std::string& name, const std::string& data) {
    testing::writeLocal(sshd_->Home() / name, data);
    sshd_->ChownHome();
  }
  // sshd drops a connection that names a channel it does not know ("referred to nonexistent
  // channel") and logs it.
  void ExpectNoUnknownChannel() {
    EXPECT_EQ(readLocal(sshd_->Log()).find("nonexistent channel"), std::string::npos) << readLocal(sshd_->Log());
  }
  void ExpectLists() {
    auto listed = conn_.ReadDir("");
    EXPECT_TRUE(listed) << listed.error().Message();
    EXPECT_FALSE(conn_.Closed());
  }
};

class ChannelLimitTest : public ChannelTest, public ::testing::WithParamInterface<int> {
 protected:
  tests::SshdOptions ServerOptions() const override { return {.maxSessions = GetParam()}; }
};

// Twenty operations at once, then two hundred one after the other: every one succeeds, each
// waiting for a channel while the server's limit is reached, and the connection stays up.
TEST_P(ChannelLimitTest, EveryOperationGetsItsTurn) {
  const std::string seed = testing::randomBytes(300000, 7);
  Put("seed.bin", seed);
  const std::string big = testing::randomBytes(3 << 20, 8);
  std::vector<std::string> errors(20);
  {
    std::vector<std::jthread> tasks;
    for (int i = 0; i < 20; i++) {
      tasks.emplace_back([&, i] {
        base::Status st = base::Ok();
        switch (i % 4) {
          case 0: st = listing(conn_, ""); break;
          case 1: st = conn_.WriteFile("w" + std::to_string(i), std::string_view(big)); break;
          case 2: {
            auto r = conn_.ReadFileLimited("seed.bin", 1 << 20);
            st = r ? (*r == seed ? base::Ok() : base::Fail("wrong bytes")) : base::Fail(r.error());
            break;
          }
          default: st = conn_.Mkdir("d" + std::to_string(i)); break;
        }
        if (!st) errors[size_t(i)] = st.error().Message();
      });
    }
  }
  for (int i = 0; i < 20; i++) EXPECT_EQ(errors[size_t(i)], "") << "operation " << i;
  for (int i = 1; i < 20; i += 4) EXPECT_EQ(readLocal(sshd_->Home() / ("w" + std::to_string(i))), big);

  for (int i = 0; i < 200; i++) {
    if (i % 2 == 0) {
      auto listed = conn_.ReadDir("");
      ASSERT_TRUE(listed) << i << ": " << listed.error().Message();
    } else {
      auto read = conn_.ReadFileLimited("seed.bin", 1 << 20);
      ASSERT_TRUE(read) << i << ": " << read.error().Message();
    }
  }
  ExpectLists();
  ExpectNoUnknownChannel();
}

INSTANTIATE_TEST_SUITE_P(MaxSessions, ChannelLimitTest, ::testing::Values(1, 2, 10));

class NoSessionsTest : public ChannelTest {
 protected:
  tests::SshdOptions ServerOptions() const override { return {.maxSessions = 0}; }
};

// A server that refuses every channel: each operation fails at once with the refusal (nothing
// of ours stands in its way, so there is nothing to wait for), no EOF or close goes out for the
// refused channel, and the connection stays up for the next one.
TEST_F(NoSessionsTest, ARefusedChannelFailsOnlyItsOperation) {
  for (int i = 0; i < 3; i++) {
    const auto start = Clock::now();
    auto listed = conn_.ReadDir("");
    ASSERT_FALSE(listed);
    EXPECT_TRUE(listed.error().Message().starts_with("无法打开 SFTP 通道: 服务器拒绝打开通道")) << listed.error().Message();
    EXPECT_LT(Clock::now() - start, detail::CallLimit() / 2);
    EXPECT_FALSE(conn_.Closed());
  }
  ExpectNoUnknownChannel();
}

// The whole of the server's side stopped (SIGSTOP to the connection's process): each request
// fails with the time-out within its own deadline, however many run at once; the first
// time-out ends the connection, and a new one serves once the server goes on.
TEST_F(ChannelTest, AStoppedServerTimesEachRequestOutOnItsOwnDeadline) {
  Put("a.txt", "abc");
  ExpectLists();
  const callLimit limit(4s);
  // The connection's own process, once no other of the user's is still on its way out (a
  // connection that closed a moment ago can leave its process for a while).
  std::vector<pid_t> procs;
  ASSERT_TRUE(eventually([&] { return (procs = connectionProcs(sshd_->User(), false)).size() == 1; }))
      << procs.size() << " processes of the user";
  ASSERT_EQ(kill(procs[0], SIGSTOP), 0);
  const std::string body = testing::randomBytes(8 << 20, 3);
  std::vector<std::string> texts(4);
  std::vector<Clock::duration> took(4);
  {
    std::vector<std::jthread> tasks;
    for (int i = 0; i < 4; i++) {
      tasks.emplace_back([&, i] {
        const auto start = Clock::now();
        base::Status st = i == 0 ? conn_.WriteFile("big.bin", std::string_view(body)) : listing(conn_, "");
        took[size_t(i)] = Clock::now() - start;
        texts[size_t(i)] = st ? "" : st.error().Message();
      });
    }
  }
  ASSERT_EQ(kill(procs[0], SIGCONT), 0);
  for (int i = 0; i < 4; i++) {
    EXPECT_EQ(texts[size_t(i)], "请求超时") << i;
    // Each within its own deadline, and well before a second one would have passed.
    EXPECT_LT(took[size_t(i)], 4s + 3s) << i;
  }
  EXPECT_TRUE(conn_.Closed());
  EXPECT_EQ(conn_.ReadDir("").error().Message(), "连接已关闭");
  conn_ = Dial();
  ExpectLists();
  ExpectNoUnknownChannel();
}

// The SFTP process of one channel stopped: only that operation waits; others open channels of
// their own beside it and are served. Its time-out ends the connection, so that nothing more
// of it reaches the server; the next connection serves.
TEST_F(ChannelTest, AStoppedSftpProcessHoldsOnlyItsOwnOperation) {
  const callLimit limit(5s);
  bigWrite write(conn_, 4);
  const std::vector<pid_t> sftp = write.SftpProcs(sshd_->User());
  ASSERT_FALSE(sftp.empty());
  for (pid_t p : sftp) ASSERT_EQ(kill(p, SIGSTOP), 0);
  auto listed = conn_.ReadDir("");
  EXPECT_TRUE(listed) << listed.error().Message();
  EXPECT_EQ(write.Text(), "请求超时");
  EXPECT_TRUE(conn_.Closed());
  for (pid_t p : sftp) kill(p, SIGCONT);
  conn_ = Dial();
  ExpectLists();
  ExpectNoUnknownChannel();
}

// The SFTP process killed under a write: that write says so, and the connection goes on.
TEST_F(ChannelTest, AKilledSftpProcessFailsItsOperationInChinese) {
  bigWrite write(conn_, 5);
  const std::vector<pid_t> sftp = write.SftpProcs(sshd_->User());
  ASSERT_FALSE(sftp.empty());
  for (pid_t p : sftp) ASSERT_EQ(kill(p, SIGKILL), 0);
  EXPECT_EQ(write.Text(), "服务器的 SFTP 进程已退出");
  ExpectLists();
  ExpectNoUnknownChannel();
}

// The connection cut while idle: the next operation finds it gone and says "连接已关闭", as
// does every later one at once, never libssh's words for a dead socket; Closed() tells the
// owner to dial again. Cut under a write, the write says the server dropped it.
TEST_F(ChannelTest, ACutConnectionIsNoticedAndStaysClosed) {
  ExpectLists();
  std::vector<pid_t> procs;
  ASSERT_TRUE(eventually([&] { return (procs = connectionProcs(sshd_->User(), false)).size() == 1; }))
      << procs.size() << " processes of the user";
  ASSERT_EQ(kill(procs[0], SIGKILL), 0);
  ASSERT_TRUE(eventually([&] { return connectionProcs(sshd_->User(), false).empty(); }));
  auto listed = conn_.ReadDir("");
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error().Message(), "连接已关闭");
  EXPECT_TRUE(conn_.Closed());
  const auto start = Clock::now();
  EXPECT_EQ(conn_.Mkdir("x").error().Message(), "连接已关闭");
  EXPECT_EQ(conn_.ReadFileLimited("x", 10).error().Message(), "连接已关闭");
  EXPECT_LT(Clock::now() - start, 1s);

  Conn second = Dial();
  bigWrite write(second, 6);
  ASSERT_FALSE(write.SftpProcs(sshd_->User()).empty());
  for (pid_t p : connectionProcs(sshd_->User(), false)) kill(p, SIGKILL);
  EXPECT_EQ(write.Text(), "连接被服务器断开");
  EXPECT_TRUE(second.Closed());
  EXPECT_EQ(second.ReadDir("").error().Message(), "连接已关闭");
  (void)second.Close();
}

}  // namespace
}  // namespace korvel::sshsess
