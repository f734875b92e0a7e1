#include "sshsess/conn.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>

#include "sshsess/session.h"
#include "sshsess/testing.h"

namespace korvel::sshsess {
namespace {

using testing::SshdTest;

TEST(JoinHostPort, PortAndBrackets) {
  struct Case {
    const char* host;
    int port;
    const char* want;
  } cases[] = {
      {"10.0.0.5", 2222, "10.0.0.5:2222"}, {"10.0.0.5", 0, "10.0.0.5:22"},  {"10.0.0.5", -7, "10.0.0.5:22"},
      {"::1", 2222, "[::1]:2222"},         {"fe80::1", 0, "[fe80::1]:22"}, {"host.example", 22, "host.example:22"},
  };
  for (const auto& c : cases) EXPECT_EQ(detail::JoinHostPort(c.host, c.port), c.want) << c.host << " " << c.port;
}

// A loopback port that nothing listens on: bound, never listened to, held for the test.
struct ClosedPort {
  ClosedPort(int family = AF_INET) {
    fd = socket(family, SOCK_STREAM, 0);
    sockaddr_storage ss{};
    socklen_t len;
    if (family == AF_INET) {
      auto* a = reinterpret_cast<sockaddr_in*>(&ss);
      a->sin_family = AF_INET;
      a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      len = sizeof *a;
    } else {
      auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
      a->sin6_family = AF_INET6;
      a->sin6_addr = in6addr_loopback;
      len = sizeof *a;
    }
    ok = bind(fd, reinterpret_cast<sockaddr*>(&ss), len) == 0 && getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len) == 0;
    port = family == AF_INET ? ntohs(reinterpret_cast<sockaddr_in*>(&ss)->sin_port)
                             : ntohs(reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port);
  }
  ~ClosedPort() { close(fd); }
  int fd;
  int port = 0;
  bool ok = false;
};

TEST(Dial, RefusedConnectionNamesTheAddress) {
  auto r = Dial("127.0.0.1", 1, "u", "p");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "连接 127.0.0.1:1 失败: 连接被拒绝");
  r = Dial("nosuch.invalid", 22, "u", "p");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "连接 nosuch.invalid:22 失败: 无法解析主机名");

  ClosedPort v6(AF_INET6);
  if (!v6.ok) GTEST_SKIP() << "no IPv6 loopback";
  r = Dial("::1", v6.port, "u", "p");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Message().starts_with(fmt::format("连接 [::1]:{} 失败: ", v6.port))) << r.error().Message();
}

TEST(Dial, PortZeroDialsTwentyTwo) {
  // Whatever answers on port 22 here, the address named in a failure (or a login refusal)
  // shows that port 22 was dialled.
  auto r = Dial("127.0.0.1", 0, "korvel-nobody", "x");
  ASSERT_FALSE(r);
  const std::string& m = r.error().Message();
  EXPECT_TRUE(m.starts_with("连接 127.0.0.1:22 失败: ") || m.starts_with("SSH 登录失败: ")) << m;
}

TEST(Dial, HandshakeThatNeverCompletesIsBounded) {
  // A server that accepts the connection and never says a word.
  int l = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ASSERT_EQ(bind(l, reinterpret_cast<sockaddr*>(&a), len), 0);
  ASSERT_EQ(listen(l, 4), 0);
  ASSERT_EQ(getsockname(l, reinterpret_cast<sockaddr*>(&a), &len), 0);
  std::string tmpl = (std::filesystem::temp_directory_path() / "korvel-sshtest-XXXXXX").string();
  ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
  setenv("XDG_CONFIG_HOME", tmpl.c_str(), 1);

  detail::LoginLimit() = std::chrono::seconds(1);
  const auto start = std::chrono::steady_clock::now();
  auto r = Dial("127.0.0.1", ntohs(a.sin_port), "u", "p");
  const auto took = std::chrono::steady_clock::now() - start;
  detail::LoginLimit() = std::chrono::seconds(20);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Message().starts_with("SSH 登录失败: ")) << r.error().Message();
  EXPECT_LT(took, std::chrono::seconds(15));
  close(l);
  std::filesystem::remove_all(tmpl);
}

class DialTest : public SshdTest {};

TEST_F(DialTest, WrongPasswordIsALoginFailure) {
  auto r = sshsess::Dial("127.0.0.1", sshd_->Port(), sshd_->User(), sshd_->Password() + "x");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "SSH 登录失败: 密码错误");
}

// A server that takes no passwords says so, with the ways it does take; password login stays
// the only one tried.
class KeyboardInteractiveOnlyTest : public SshdTest {
 protected:
  tests::SshdOptions ServerOptions() const override { return {.keyboardInteractiveOnly = true}; }
};

TEST_F(KeyboardInteractiveOnlyTest, PasswordLoginIsRefusedWithTheWaysOffered) {
  auto r = sshsess::Dial("127.0.0.1", sshd_->Port(), sshd_->User(), sshd_->Password());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(),
            "SSH 登录失败: 服务器不接受密码登录（可用方式：publickey, keyboard-interactive）；Korvel 只支持密码登录");
}

// libssh's words for a dropped or refused connection become ours; others follow our own text.
TEST(ExplainSshError, ServerDropsAndRefusalsInOurWords) {
  struct Case {
    const char* libssh;
    const char* want;
  } cases[] = {
      {"Socket error: Connection reset by peer", "连接被服务器断开"},
      {"Socket error: disconnected", "连接被服务器断开"},
      {"Socket error: Success", "连接被服务器断开"},
      {"Received SSH_MSG_DISCONNECT: 2:Too many authentication failures", "连接被服务器断开: Too many authentication failures"},
      {"Channel opening failure: channel 7 error (4) open failed", "无法打开 SFTP 通道: 服务器拒绝打开通道（服务器资源不足）"},
      {"Channel opening failure: channel 0 error (1) open failed", "无法打开 SFTP 通道: 服务器拒绝打开通道（服务器不允许再打开会话）"},
      {"Channel opening failure: channel 0 error (9) x", "无法打开 SFTP 通道: 服务器拒绝打开通道"},
      {"kex error : no match for method kex algos: server [a], client [b]", "与服务器没有共同支持的加密算法"},
      {"Channel request pty-req failed", "服务器拒绝分配终端"},
      {"Unexpected thing", "无法打开 SFTP 通道: Unexpected thing"},
  };
  for (const auto& c : cases) EXPECT_EQ(detail::ExplainSshError(c.libssh, "无法打开 SFTP 通道"), c.want) << c.libssh;
}

TEST(PasswordRefused, TheServersMethodsDecide) {
  EXPECT_EQ(detail::passwordRefused(SSH_AUTH_DENIED, SSH_AUTH_METHOD_PASSWORD | SSH_AUTH_METHOD_PUBLICKEY).Message(), "密码错误");
  EXPECT_EQ(detail::passwordRefused(SSH_AUTH_DENIED, SSH_AUTH_METHOD_PUBLICKEY).Message(),
            "服务器不接受密码登录（可用方式：publickey）；Korvel 只支持密码登录");
  EXPECT_EQ(detail::passwordRefused(SSH_AUTH_PARTIAL, SSH_AUTH_METHOD_PUBLICKEY).Message(),
            "密码正确，但服务器还要求其他登录方式（可用方式：publickey）；Korvel 只支持密码登录");
}

TEST_F(DialTest, HostKeyIsPinnedOnFirstUse) {
  Conn c = Dial();
  ASSERT_TRUE(c.Close());
  struct stat st {};
  ASSERT_EQ(stat(KnownHosts().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::ifstream f(KnownHosts());
  std::stringstream text;
  text << f.rdbuf();
  EXPECT_NE(text.str().find(fmt::format("[127.0.0.1]:{} ssh-ed25519 ", sshd_->Port())), std::string::npos) << text.str();

  // The same key again is accepted and not recorded twice.
  Conn again = Dial();
  ASSERT_TRUE(again.Close());
  std::ifstream f2(KnownHosts());
  std::stringstream text2;
  text2 << f2.rdbuf();
  EXPECT_EQ(text2.str(), text.str());

  // A new key on the same address fails, naming the file; the pin survives (it is on disk).
  sshd_->RegenerateHostKey();
  for (int round = 0; round < 2; ++round) {
    auto r = sshsess::Dial("127.0.0.1", sshd_->Port(), sshd_->User(), sshd_->Password());
    ASSERT_FALSE(r);
    const std::string& m = r.error().Message();
    EXPECT_TRUE(m.starts_with("SSH 登录失败: ")) << m;
    EXPECT_NE(m.find(KnownHosts().string() + "（第 1 行）"), std::string::npos) << m;
    EXPECT_NE(m.find("SHA256:"), std::string::npos) << m;
  }
}

TEST_F(DialTest, AKnownHostsFolderOthersMayWriteFailsTheDial) {
  std::filesystem::create_directories(KnownHosts().parent_path());
  chmod(KnownHosts().parent_path().c_str(), 0777);
  auto r = sshsess::Dial("127.0.0.1", sshd_->Port(), sshd_->User(), sshd_->Password());
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Message().starts_with("SSH 登录失败: " + KnownHosts().parent_path().string() + " 不是当前用户独有的文件夹"))
      << r.error().Message();
  EXPECT_FALSE(std::filesystem::exists(KnownHosts()));
}

TEST_F(DialTest, OperationsOnAMissingOrClosedConnection) {
  Conn none;
  EXPECT_TRUE(none.Close());
  EXPECT_EQ(none.ReadDir("").error().Message(), "连接已关闭");
  EXPECT_EQ(none.Mkdir("x").error().Message(), "连接已关闭");
  EXPECT_EQ(none.Shell().error().Message(), "连接已关闭");

  Conn c = Dial();
  Conn copy = c;
  ASSERT_TRUE(c.ReadDir(""));
  ASSERT_TRUE(copy.Close());
  auto r = c.ReadDir("");
  ASSERT_FALSE(r);
  EXPECT_FALSE(r.error().Message().empty());
  EXPECT_FALSE(c.Shell());
}

// The descriptors this process has open.
int openDescriptors() {
  int n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n - 1;  // the iterator's own
}

// A listener that accepts and never says a word, for handshakes that never complete.
struct SilentServer {
  SilentServer() {
    fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ok = bind(fd, reinterpret_cast<sockaddr*>(&a), len) == 0 && listen(fd, 16) == 0 &&
         getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0;
    port = ntohs(a.sin_port);
  }
  ~SilentServer() { close(fd); }
  int fd;
  int port = 0;
  bool ok = false;
};

// Every way a dial or a connection can end, then every connection closed: the process holds
// exactly the descriptors it held before.
TEST_F(DialTest, NoDescriptorOutlivesFailedDialsAndClosedConnections) {
  SilentServer silent;
  ASSERT_TRUE(silent.ok);
  {
    Conn warm = Dial();  // the first dial records the host key
    ASSERT_TRUE(warm.ReadDir(""));
    ASSERT_TRUE(warm.Close());
  }
  const int before = openDescriptors();

  for (int round = 0; round < 3; ++round) {
    // Refused before any SSH: nothing listens.
    EXPECT_FALSE(sshsess::Dial("127.0.0.1", 1, "u", "p"));
    // A wrong password.
    EXPECT_FALSE(sshsess::Dial("127.0.0.1", sshd_->Port(), sshd_->User(), "wrong"));
    // A handshake cut off by the login limit.
    detail::LoginLimit() = std::chrono::milliseconds(300);
    EXPECT_FALSE(sshsess::Dial("127.0.0.1", silent.port, "u", "p"));
    detail::LoginLimit() = std::chrono::seconds(20);
    // A connection closed under a running listing, and one whose session the server killed.
    Conn busy = Dial();
    std::jthread lister([&] {
      for (int i = 0; i < 50; ++i) {
        if (!busy.ReadDir("/etc")) break;
      }
    });
    Conn shellConn = Dial();
    auto sh = shellConn.Shell();
    ASSERT_TRUE(sh);
    (void)sh->Write("kill -9 $PPID\n");  // the server side of this session
    char buf[256];
    while (auto n = sh->Read(buf)) {
      if (*n == 0) break;
    }
    ASSERT_TRUE(busy.Close());
    lister.join();
    (void)sh->Close();
  }
  // A changed host key is refused.
  sshd_->RegenerateHostKey();
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(sshsess::Dial("127.0.0.1", sshd_->Port(), sshd_->User(), sshd_->Password()));

  EXPECT_EQ(openDescriptors(), before);
}

// Causes that servers give in their own ways, each read in Chinese.
struct serverCause {
  const char* name;
  tests::SshdOptions options;
  // Made to the account before the dial (as root): a shell, an expired password, a .bashrc.
  std::function<void(const tests::SshdFixture&)> prepare;
  bool dialFails;  // the cause shows at the dial, else at the first listing (or shell)
  bool shell;      // the cause shows when a shell is asked for
  const char* want;
};

class ServerCauseTest : public SshdTest, public ::testing::WithParamInterface<serverCause> {
 protected:
  tests::SshdOptions ServerOptions() const override { return GetParam().options; }
};

void runAs(std::vector<std::string> argv) {
  std::string cmd;
  for (const auto& a : argv) cmd += "'" + a + "' ";
  ASSERT_EQ(std::system((cmd + ">/dev/null 2>&1").c_str()), 0) << cmd;
}

TEST_P(ServerCauseTest, TheCauseReadsInChinese) {
  const serverCause& c = GetParam();
  if (c.prepare) c.prepare(*sshd_);
  auto conn = sshsess::Dial("127.0.0.1", sshd_->Port(), sshd_->User(), sshd_->Password());
  if (c.dialFails) {
    ASSERT_FALSE(conn);
    EXPECT_EQ(conn.error().Message(), c.want);
    return;
  }
  ASSERT_TRUE(conn) << conn.error().Message();
  if (c.shell) {
    auto sh = conn->Shell();
    ASSERT_FALSE(sh);
    EXPECT_EQ(sh.error().Message(), c.want);
  } else {
    auto listed = conn->ReadDir("");
    ASSERT_FALSE(listed);
    EXPECT_EQ(listed.error().Message(), c.want) << testing::readLocal(sshd_->Log());
  }
  (void)conn->Close();
}

constexpr const char* kSftpServer = "/usr/lib/openssh/sftp-server";

INSTANTIATE_TEST_SUITE_P(
    Servers, ServerCauseTest,
    ::testing::Values(
        serverCause{"NoCommonCipher", {.extraConfig = "Ciphers aes128-cbc\n"}, nullptr, true, false,
                    "SSH 登录失败: 与服务器没有共同支持的加密算法"},
        serverCause{"NoTerminal", {.extraConfig = "PermitTTY no\n"}, nullptr, false, true, "服务器拒绝分配终端"},
        serverCause{"ExpiredPassword", {}, [](const tests::SshdFixture& f) { runAs({"/usr/bin/chage", "-d", "0", f.User()}); },
                    false, false, "密码已过期，请先在服务器上修改密码"},
        serverCause{"ShellRefusesLogins", {.sftp = kSftpServer},
                    [](const tests::SshdFixture& f) { runAs({"/usr/sbin/usermod", "-s", "/usr/sbin/nologin", f.User()}); },
                    false, false, "该账号的登录 shell 不允许登录"},
        serverCause{"ShellTalks", {.sftp = kSftpServer},
                    [](const tests::SshdFixture& f) {
                      testing::writeLocal(f.Home() / ".bashrc", "echo welcome to the build host\n");
                      f.ChownHome();
                    },
                    false, false, "登录 shell 输出了多余内容，SFTP 无法启动"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace korvel::sshsess
