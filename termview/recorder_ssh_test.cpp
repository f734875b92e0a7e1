// The recorder on a real pane: bash on a pseudo-terminal over SSH (the sshd fixture), typed
// into and read the way the terminal WebSocket does it, once with a plain prompt (fallback mode)
// and once with a prompt that sends OSC 133 markers (marker mode).
#include "termview/recorder.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include "sshsess/testing.h"

namespace korvel::termview::detail {
namespace {

using namespace std::chrono_literals;

// One pane: typed bytes pass the recorder and then go to the shell; every chunk the shell
// prints passes the recorder on the reader task. The records are kept in arrival order.
class Pane {
 public:
  explicit Pane(sshsess::Shell shell) : shell_(shell) {
    rec_.SetSize(24, 120);
    (void)shell_.Resize(24, 120);
    reader_ = std::jthread([this] {
      std::string buf(32768, '\0');
      for (;;) {
        auto n = shell_.Read(std::span(buf.data(), buf.size()));
        if (!n || *n == 0) break;
        Observed o = rec_.Output(std::string_view(buf.data(), *n));
        std::lock_guard g(mu_);
        out_.append(o.Chunk);
        keep(std::move(o.Commands));
        cv_.notify_all();
      }
      std::lock_guard g(mu_);
      ended_ = true;
      cv_.notify_all();
    });
  }
  ~Pane() { (void)shell_.Close(); }

  void type(std::string_view bytes) {
    std::vector<Command> cs = rec_.Input(bytes);
    {
      std::lock_guard g(mu_);
      keep(std::move(cs));
    }
    ASSERT_TRUE(shell_.Write(bytes).has_value());
  }
  // Waits until the output after `from` holds `text`; returns the position after it.
  size_t waitFor(const std::string& text, size_t from) {
    std::unique_lock lk(mu_);
    size_t at = std::string::npos;
    cv_.wait_for(lk, 30s, [&] { return (at = out_.find(text, from)) != std::string::npos || ended_; });
    if (at == std::string::npos) {
      ADD_FAILURE() << "no " << text << " in the output:\n" << out_;
      return out_.size();
    }
    return at + text.size();
  }
  size_t size() {
    std::lock_guard g(mu_);
    return out_.size();
  }
  // Types `line` and, once the shell shows it, Enter; then waits for the next prompt.
  size_t run(const std::string& line, const std::string& shown, size_t from) {
    type(line);
    from = waitFor(shown, from);
    type("\r");
    return waitFor("$ ", from);
  }
  // Ends the shell, then the recorder, as the socket's teardown does.
  void close() {
    (void)shell_.Close();
    reader_.join();
    std::lock_guard g(mu_);
    keep(rec_.Close());
  }
  std::vector<Command> commands() {
    std::lock_guard g(mu_);
    return commands_;
  }
  std::vector<Echo> echoes() {
    std::lock_guard g(mu_);
    return echoes_;
  }

 private:
  void keep(std::vector<Command> cs) {
    for (Command& c : cs) commands_.push_back(std::move(c));
    for (Echo& e : rec_.TakeEchoes()) echoes_.push_back(std::move(e));
  }

  sshsess::Shell shell_;
  recorder rec_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::string out_;
  bool ended_ = false;
  std::vector<Command> commands_;
  std::vector<Echo> echoes_;
  std::jthread reader_;
};

class RecorderOverSSH : public sshsess::testing::SshdTest {
 protected:
  // Writes the login shell's profile, then opens a pane on a fresh connection.
  std::unique_ptr<Pane> open(const std::string& profile) {
    std::ofstream(sshd_->Home() / ".bash_profile") << profile;
    sshd_->ChownHome();
    auto conn = Dial();
    auto shell = conn.Shell();
    if (!shell) {
      ADD_FAILURE() << shell.error().Message();
      return nullptr;
    }
    return std::make_unique<Pane>(*shell);
  }

  // The session of both modes: two commands (one completed with Tab), a password typed at
  // sudo's prompt, one more command. Returns the texts of the commands recorded.
  std::vector<Command> session(Pane& pane) {
    size_t at = pane.waitFor("$ ", 0);
    at = pane.run("echo hello", "echo hello", at);
    at = pane.run("ls -d /tm\t", "/tmp/", at);
    pane.type("sudo -k; sudo true");
    at = pane.waitFor("sudo true", at);
    pane.type("\r");
    at = pane.waitFor("password for", at);
    pane.type(sshd_->Password() + "\r");
    at = pane.waitFor("$ ", at);
    at = pane.run("echo done", "echo done", at);
    pane.close();
    std::vector<Command> cs = pane.commands();
    for (const Command& c : cs) {
      EXPECT_EQ(c.Text.find(sshd_->Password()), std::string::npos) << c.Text;
      EXPECT_EQ(c.Output.find(sshd_->Password()), std::string::npos) << c.Output;
    }
    for (const Echo& e : pane.echoes()) EXPECT_EQ(e.Text.find(sshd_->Password()), std::string::npos) << e.Text;
    return cs;
  }

  static std::vector<std::string> texts(const std::vector<Command>& cs) {
    std::vector<std::string> t;
    for (const Command& c : cs) t.push_back(c.Text);
    return t;
  }

  const std::vector<std::string> want_ = {"echo hello", "ls -d /tmp/", "sudo -k; sudo true", "echo done"};
};

bool haveSudo() { return std::filesystem::exists("/usr/bin/sudo"); }

TEST_F(RecorderOverSSH, FallbackMode) {
  if (!haveSudo()) GTEST_SKIP() << "needs sudo (scripts/packages.txt)";
  auto pane = open("PS1='\\u@\\h:\\w\\$ '\nunset PROMPT_COMMAND\n");
  ASSERT_TRUE(pane);
  std::vector<Command> cs = session(*pane);
  EXPECT_EQ(texts(cs), want_);
  for (const Command& c : cs) {
    EXPECT_TRUE(c.EchoWait) << c.Text;
    EXPECT_FALSE(c.OutputSet) << c.Text;
  }
  // Each command's output follows as an echo with its sequence number.
  std::vector<Echo> es = pane->echoes();
  ASSERT_EQ(es.size(), cs.size());
  for (size_t i = 0; i < es.size(); i++) EXPECT_EQ(es[i].Seq, cs[i].Seq);
  EXPECT_EQ(es[0].Text, "hello");
  EXPECT_EQ(es[1].Text, "/tmp/");
  EXPECT_NE(es[2].Text.find("password for"), std::string::npos) << es[2].Text;
  EXPECT_EQ(es[3].Text, "done");
}

// The shell reports each command line ("E", base64), its start ("C") and its end ("D").
constexpr const char* kMarkerProfile = R"sh(PS1='\[\e]133;R\a\]\u@\h:\w\$ '
__korvel_end() { printf '\e]133;D;%s\a' "$?"; }
__korvel_start() {
  local c
  c=$(HISTTIMEFORMAT= builtin history 1)
  c=${c#*[0-9]  }
  printf '\e]133;E;%s\a\e]133;C\a' "$(printf %s "$c" | base64 -w0)"
}
PROMPT_COMMAND=__korvel_end
PS0='$(__korvel_start)'
)sh";

TEST_F(RecorderOverSSH, MarkerMode) {
  if (!haveSudo()) GTEST_SKIP() << "needs sudo (scripts/packages.txt)";
  auto pane = open(kMarkerProfile);
  ASSERT_TRUE(pane);
  std::vector<Command> cs = session(*pane);
  EXPECT_EQ(texts(cs), want_);
  for (const Command& c : cs) {
    EXPECT_TRUE(c.OutputSet) << c.Text;
    EXPECT_FALSE(c.EchoWait) << c.Text;
  }
  EXPECT_TRUE(pane->echoes().empty());
  ASSERT_EQ(cs.size(), 4u);
  EXPECT_EQ(cs[0].Output, "hello");
  EXPECT_EQ(cs[1].Output, "/tmp/");
  EXPECT_NE(cs[2].Output.find("password for"), std::string::npos) << cs[2].Output;
  EXPECT_EQ(cs[3].Output, "done");
}

// Escape sequences with intermediate bytes (ESC ( B of tput sgr0 and top) leave nothing of
// themselves in the recorded output.
TEST_F(RecorderOverSSH, EscapeSequencesLeaveNoStrayBytes) {
  auto pane = open(kMarkerProfile);
  ASSERT_TRUE(pane);
  size_t at = pane->waitFor("$ ", 0);
  at = pane->run("tput bold; echo X; tput sgr0; echo Y", "echo Y", at);
  at = pane->run(R"(printf 'a\033(Bb\033[1mc\033[0m\n')", "[0m", at);
  at = pane->run("top -n 1", "top -n 1", at);
  pane->close();
  std::vector<Command> cs = pane->commands();
  ASSERT_EQ(cs.size(), 3u);
  EXPECT_EQ(cs[0].Output, "X\nY");
  EXPECT_EQ(cs[1].Output, "abc");
  const std::string& top = cs[2].Output;
  EXPECT_NE(top.find("top - "), std::string::npos) << top;
  EXPECT_NE(top.find("Tasks:"), std::string::npos) << top;
  for (const char* stray : {"Btop", "BB", "Tasks:B", "\x1b"}) EXPECT_EQ(top.find(stray), std::string::npos) << stray << " in\n" << top;
}

}  // namespace
}  // namespace korvel::termview::detail
