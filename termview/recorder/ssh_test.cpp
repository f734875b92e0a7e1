// The recorder on a real pane: bash on a pseudo-terminal over SSH (the sshd fixture), typed
// into and read the way the terminal WebSocket does it, once with a plain prompt (fallback mode)
// and once with a prompt that sends OSC 133 markers (marker mode).
#include "termview/recorder/recorder.h"

#include <gtest/gtest.h>

#include <charconv>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <random>
#include <thread>

#include <unistd.h>

#include "sshsess/testing.h"
#include "termview/recorder/shell.h"
#include "termview/recorder/testing.h"

namespace korvel::termview::detail {
namespace {

using namespace std::chrono_literals;

// What happened to a pane's recorder, kept to replay it.
struct Event {
  enum Kind { Typed, Printed, Size } kind;
  std::string bytes;
  int cols;
};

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
        std::lock_guard g(mu_);
        Observed o = output(std::string_view(buf.data(), *n));
        events_.push_back({Event::Printed, std::string(buf.data(), *n), 0});
        out_.append(o.Chunk);
        plain_ = stripANSI(out_);
        keep(std::move(o.Commands));
        cv_.notify_all();
      }
      std::lock_guard g(mu_);
      ended_ = true;
      cv_.notify_all();
    });
  }
  ~Pane() { (void)shell_.Close(); }

  // Writes what the recorder is handed from now on, in its order, to `file` (a session kept for
  // the replay test: see replay_test.cpp).
  void keepSession(const std::filesystem::path& file, const std::string& title) {
    std::lock_guard g(keptMu_);
    kept_.open(file, std::ios::binary | std::ios::trunc);
    kept_ << "# " << title << "\nsize 24 120\n";
  }
  // Notes in the kept session a secret that no record may hold.
  void keepSecret(std::string_view secret) {
    std::lock_guard g(keptMu_);
    if (kept_.is_open()) kept_ << "secret " << hex(secret) << "\n";
  }
  // Notes in the kept session the text of the next command the shell ran (its history).
  void keepWanted(std::string_view text) {
    std::lock_guard g(keptMu_);
    if (kept_.is_open()) kept_ << "want " << hex(text) << "\n";
  }
  void type(std::string_view bytes) {
    std::vector<Command> cs;
    {
      // (Under the lock, so that the order of typed and printed bytes is the recorder's.)
      std::lock_guard g(mu_);
      cs = input(bytes);
      events_.push_back({Event::Typed, std::string(bytes), 0});
      keep(std::move(cs));
    }
    ASSERT_TRUE(shell_.Write(bytes).has_value());
  }
  // The page's window changed size: the recorder and the pseudo-terminal learn it together.
  void resize(int rows, int cols) {
    {
      std::lock_guard g(mu_);
      setSize(rows, cols);
      events_.push_back({Event::Size, {}, cols});
    }
    ASSERT_TRUE(shell_.Resize(rows, cols).has_value());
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
  // The same on the output without escape sequences, which split what a shell highlights.
  size_t waitPlain(const std::string& text, size_t from) {
    std::unique_lock lk(mu_);
    size_t at = std::string::npos;
    cv_.wait_for(lk, 30s, [&] { return (at = plain_.find(text, from)) != std::string::npos || ended_; });
    if (at == std::string::npos) {
      ADD_FAILURE() << "no " << text << " in the output after " << from << ":\n" << plain_.substr(std::min(from, plain_.size()));
      return plain_.size();
    }
    return at + text.size();
  }
  // Waits until the output without escapes has grown beyond `from`; returns its length.
  size_t waitGrown(size_t from, std::chrono::milliseconds limit = 30s) {
    std::unique_lock lk(mu_);
    cv_.wait_for(lk, limit, [&] { return plain_.size() > from || ended_; });
    return plain_.size();
  }
  // Waits until fish has drawn the next row of a multi-line command after `from`: its output
  // there ends by moving the cursor right to the row's indent.
  void waitRedrawn(size_t from) {
    std::unique_lock lk(mu_);
    cv_.wait_for(lk, 30s, [&] {
      if (ended_) return true;
      if (out_.size() <= from || out_.find("\r\n", from) == std::string::npos) return false;
      std::string_view v = out_;
      while (!v.empty() && (v.back() == 'm' || v.back() == ';' || (v.back() >= '0' && v.back() <= '9') || v.back() == '[' || v.back() == '\x1b' || v.back() == '(' || v.back() == 'B')) {
        if (v.back() == 'C') break;
        v.remove_suffix(1);
      }
      return v.ends_with("C");
    });
  }
  // Waits until the output has grown beyond `from` bytes.
  void waitRaw(size_t from) {
    std::unique_lock lk(mu_);
    cv_.wait_for(lk, 30s, [&] { return out_.size() > from || ended_; });
  }
  size_t plainSize() {
    std::lock_guard g(mu_);
    return plain_.size();
  }
  std::string plain() {
    std::lock_guard g(mu_);
    return plain_;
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
  // What the pane typed and printed and its size changes, in the order the recorder saw them.
  std::vector<Event> events() {
    std::lock_guard g(mu_);
    return events_;
  }

 private:
  void keep(std::vector<Command> cs) {
    for (Command& c : cs) commands_.push_back(std::move(c));
    for (Echo& e : rec_.TakeEchoes()) echoes_.push_back(std::move(e));
  }
  static std::string hex(std::string_view s) {
    std::string h;
    for (unsigned char c : s) {
      h.push_back("0123456789abcdef"[c >> 4]);
      h.push_back("0123456789abcdef"[c & 15]);
    }
    return h;
  }
  // The recorder's calls, written to the kept session (if any) in the order the recorder took them.
  std::vector<Command> input(std::string_view bytes) {
    std::lock_guard g(keptMu_);
    if (kept_.is_open()) kept_ << "in " << hex(bytes) << "\n";
    return rec_.Input(bytes);
  }
  void setSize(int rows, int cols) {
    std::lock_guard g(keptMu_);
    if (kept_.is_open()) kept_ << "size " << rows << " " << cols << "\n";
    rec_.SetSize(rows, cols);
  }
  Observed output(std::string_view chunk) {
    std::lock_guard g(keptMu_);
    if (kept_.is_open()) kept_ << "out " << hex(chunk) << "\n";
    return rec_.Output(chunk);
  }

  sshsess::Shell shell_;
  recorder rec_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::string out_;
  std::string plain_;
  bool ended_ = false;
  std::vector<Command> commands_;
  std::vector<Echo> echoes_;
  std::vector<Event> events_;
  std::mutex keptMu_;
  std::ofstream kept_;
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
  // The first command shows the shell's markers in their places: it is recorded in fallback
  // mode, the others by the markers.
  ASSERT_EQ(cs.size(), 4u);
  EXPECT_TRUE(cs[0].EchoWait);
  std::vector<Echo> es = pane->echoes();
  ASSERT_EQ(es.size(), 1u);
  EXPECT_EQ(es[0].Seq, cs[0].Seq);
  EXPECT_EQ(es[0].Text, "hello");
  for (size_t i = 1; i < cs.size(); i++) {
    EXPECT_TRUE(cs[i].OutputSet) << cs[i].Text;
    EXPECT_FALSE(cs[i].EchoWait) << cs[i].Text;
  }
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
  at = pane->run("true", "true", at);  // marker mode begins after it
  at = pane->run("tput bold; echo X; tput sgr0; echo Y", "echo Y", at);
  at = pane->run(R"(printf 'a\033(Bb\033[1mc\033[0m\n')", "[0m", at);
  at = pane->run("top -n 1", "top -n 1", at);
  pane->close();
  std::vector<Command> cs = pane->commands();
  ASSERT_EQ(cs.size(), 4u);
  EXPECT_EQ(cs[1].Output, "X\nY");
  EXPECT_EQ(cs[2].Output, "abc");
  const std::string& top = cs[3].Output;
  EXPECT_NE(top.find("top - "), std::string::npos) << top;
  EXPECT_NE(top.find("Tasks:"), std::string::npos) << top;
  for (const char* stray : {"Btop", "BB", "Tasks:B", "\x1b"}) EXPECT_EQ(top.find(stray), std::string::npos) << stray << " in\n" << top;
}


// --- the records against the shell's own history ---------------------------------------------

enum class Sh { Bash, Zsh, Fish };
enum class Mode { Fallback, Markers };

const char* name(Sh s) { return s == Sh::Bash ? "bash" : s == Sh::Zsh ? "zsh" : "fish"; }

// Test parts that failed since the test had `from` parts.
bool failedSince(int from) {
  const ::testing::TestResult* r = ::testing::UnitTest::GetInstance()->current_test_info()->result();
  for (int i = from; i < r->total_part_count(); i++) {
    if (r->GetTestPartResult(i).failed()) return true;
  }
  return false;
}

int partsSoFar() { return ::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count(); }

// The login profile that starts the shell with its default prompt and writes every command it
// runs, as the shell itself has it, to ~/cmdlog (NUL after each); with markers the shell also
// sends OSC 133 "R" before its prompt, "C" when a command starts and "D" when it ends (no "E":
// the recorder takes the text from the screen).
void writeProfile(const tests::SshdFixture& sshd, Sh sh, Mode mode) {
  namespace fs = std::filesystem;
  const fs::path home = sshd.Home();
  bool marks = mode == Mode::Markers;
  std::string profile = "export LANG=C.UTF-8\n";
  if (sh == Sh::Bash) {
    // bash's own default prompt ("bash-5.2$ ", as under --norc), which names no user or host.
    profile += R"sh(PS1='\s-\v\$ '
shopt -s lithist cmdhist
__korvel_log() { printf '%s\0' "$(HISTTIMEFORMAT= builtin history 1)" >> ~/cmdlog; }
PS0='$(__korvel_log)'
)sh";
    if (marks) {
      profile += R"sh(PS0='$(__korvel_log)\e]133;C\a'
PS1='\[\e]133;R\a\]'"$PS1"
PROMPT_COMMAND='printf "\e]133;D;%s\a" "$?"'
)sh";
    }
  } else if (sh == Sh::Zsh) {
    profile += "export ZDOTDIR=$HOME\nexec zsh\n";
    std::string rc = "preexec() { print -rn -- \"$1\"$'\\0' >> ~/cmdlog";
    rc += marks ? "; print -n '\\e]133;C\\a' }\nprecmd() { print -n '\\e]133;D;0\\a' }\nPS1=$'%{\\e]133;R\\a%}'\"$PS1\"\n"
                : " }\n";
    sshsess::testing::writeLocal(home / ".zshrc", rc);
  } else {
    profile += "exec fish\n";
    std::string rc = R"sh(set -g fish_greeting ''
function __korvel_log --on-event fish_preexec
    printf '%s\0' $argv >> ~/cmdlog
end
)sh";
    if (marks) {
      rc += R"sh(function __korvel_c --on-event fish_preexec
    printf '\e]133;C\a'
end
function __korvel_d --on-event fish_postexec
    printf '\e]133;D;%s\a' $status
end
functions -q fish_prompt
functions -c fish_prompt __korvel_prompt
function fish_prompt
    printf '\e]133;R\a'
    __korvel_prompt
end
)sh";
    }
    sshsess::testing::writeLocal(home / ".config/fish/config.fish", rc);
  }
  sshsess::testing::writeLocal(home / ".bash_profile", profile);
  sshd.ChownHome();
}

// The commands the shell logged, in order; bash's "history 1" lines lose their number, and a
// number seen twice (a prompt without a new command) counts once.
std::vector<std::string> readLog(const std::filesystem::path& file, Sh sh) {
  std::string all = sshsess::testing::readLocal(file);
  std::vector<std::string> out;
  std::string lastNumber;
  size_t start = 0;
  for (size_t nul; (nul = all.find('\0', start)) != std::string::npos; start = nul + 1) {
    std::string e = all.substr(start, nul - start);
    if (sh == Sh::Bash) {
      size_t i = e.find_first_not_of(' ');
      size_t j = i == std::string::npos ? i : e.find_first_not_of("0123456789", i);
      if (j == std::string::npos) continue;
      std::string number = e.substr(i, j - i);
      if (number == lastNumber) continue;
      lastNumber = number;
      if (e.compare(j, 1, "*") == 0) j++;
      e = e.substr(std::min(e.size(), j + 2));
    }
    out.push_back(e);
  }
  return out;
}

// Drives one shell through a seeded random session of the ways people type commands, waiting
// for what the shell shows (or logs) after each step.
class HistorySession {
 public:
  HistorySession(Pane& pane, const tests::SshdFixture& sshd, Sh sh, std::uint32_t seed)
      : p_(pane), sshd_(sshd), sh_(sh), rng_(seed) {
    char host[256] = {};
    gethostname(host, sizeof host - 1);
    std::string h = host;
    // The tail of each shell's default prompt, escape sequences aside.
    prompt_ = sh == Sh::Bash ? "$ " : sh == Sh::Zsh ? h.substr(0, h.find('.')) + "% " : "> ";
    at_ = p_.waitPlain(prompt_, 0);
  }

  std::vector<std::string> secrets;

  void run(size_t steps) {
    using Step = void (HistorySession::*)();
    std::vector<Step> kinds = {&HistorySession::plain,    &HistorySession::fast,     &HistorySession::home,
                               &HistorySession::middle,   &HistorySession::wide,     &HistorySession::tab,
                               &HistorySession::quote,    &HistorySession::block,    &HistorySession::list,
                               &HistorySession::ahead,    &HistorySession::readSlow, &HistorySession::readFast,
                               &HistorySession::sudoSlow, &HistorySession::sudoFast, &HistorySession::backslash};
    // (bash answers a Ctrl-C at its prompt late at times: its prompt stays away a while.)
    if (sh_ != Sh::Bash) kinds.push_back(&HistorySession::ctrlC);
    if (sh_ != Sh::Fish) kinds.push_back(&HistorySession::heredoc);
    if (sh_ == Sh::Zsh) kinds.push_back(&HistorySession::wideBackspace);
    // Output that looks like control, and the ways a line reaches the shell besides typing.
    for (Step k : {&HistorySession::printedMarker, &HistorySession::forgedE, &HistorySession::clearScreen, &HistorySession::margin,
                   &HistorySession::altScreen, &HistorySession::paste2, &HistorySession::paste3, &HistorySession::flood}) {
      kinds.push_back(k);
    }
    if (sh_ == Sh::Zsh) kinds.push_back(&HistorySession::zeroWidth);
    if (sh_ == Sh::Fish) kinds.push_back(&HistorySession::fishBlock);
    if (sh_ == Sh::Zsh) kinds.push_back(&HistorySession::ctrlR);
    if (sh_ == Sh::Fish) kinds.push_back(&HistorySession::suggested);
    kinds.push_back(&HistorySession::background);
    kinds.push_back(&HistorySession::resized);
    kinds.push_back(&HistorySession::noLineFeed);
    kinds.push_back(&HistorySession::wideOutput);
    std::vector<Step> order = kinds;
    while (order.size() < steps) order.push_back(kinds[rng_() % kinds.size()]);
    std::shuffle(order.begin(), order.end(), rng_);
    // A Ctrl-C typed in fish's first moments, while it still runs the work of its first prompt,
    // goes unanswered until something else wakes it (for many seconds, or for good): the session
    // begins once the shell has run a command and shown its prompt again.
    plain();
    for (Step s : order) {
      (this->*s)();
      if (failedSince(parts_)) return;  // (the session failed: later sessions go on)
      // A multi-line command just ran: sometimes it is recalled and run again.
      bool multi = s == &HistorySession::quote || s == &HistorySession::block || s == &HistorySession::heredoc ||
                   s == &HistorySession::backslash;
      if (multi && rng_() % 2 == 0) {
        recall();
      } else if (multi && rng_() % 2 == 0) {
        upEnter();
      }
    }
    if (hooksOff_) switchHooksOff();
  }

  // Switches the shell's "C" off for the rest of the session (its log goes on).
  bool hooksOff_ = false;
  // The texts of pastes that the shell keeps as one history entry of several lines (zsh, fish)
  // and the recorder in fallback mode as one record per line.
  std::vector<std::string> pasted;

 private:
  std::string n() { return std::to_string(++n_); }
  std::filesystem::path log() const { return sshd_.Home() / "cmdlog"; }
  size_t logged() const { return readLog(log(), sh_).size(); }

  // Types bytes and waits until the shell shows `shown`.
  void show(const std::string& bytes, const std::string& shown) {
    p_.type(bytes);
    at_ = p_.waitPlain(shown, at_);
  }
  // Types bytes and waits for any answer of the shell.
  void poke(const std::string& bytes) {
    size_t before = p_.size();
    p_.type(bytes);
    p_.waitRaw(before);
  }
  // Waits until the shell logged `count` commands in all and shows its prompt again, `prompts`
  // times since the step began (the shell's log can be ahead of the output read so far).
  void ran(size_t count, size_t prompts = 1) {
    auto end = std::chrono::steady_clock::now() + 30s;
    std::string mark = sh_ == Sh::Zsh ? prompt_ : sh_ == Sh::Bash ? "bash-" : sshd_.User() + "@";
    auto shown = [&] {
      std::string all = p_.plain();
      size_t k = 0;
      for (size_t at = all.find(mark, std::min(at_, all.size())); at != std::string::npos; at = all.find(mark, at + 1)) k++;
      return k;
    };
    while (logged() < count || shown() < prompts || !atPrompt()) {
      if (std::chrono::steady_clock::now() > end) {
        ADD_FAILURE() << name(sh_) << ": the shell logged " << logged() << " commands, not " << count << ", output:\n"
                      << p_.plain().substr(std::min(at_, p_.plainSize()));
        return;
      }
      p_.waitGrown(p_.plainSize(), 5ms);
    }
    at_ = p_.plainSize();
  }
  // The output ends with the shell's prompt (fish's shows the user, and its last status when
  // that was not 0: "u@h ~ [1]> ").
  bool atPrompt() {
    std::string all = p_.plain();
    std::string_view last = all;
    last = last.substr(last.rfind('\n') == std::string_view::npos ? 0 : last.rfind('\n') + 1);
    while (!last.empty() && last.back() == '\r') last.remove_suffix(1);
    if (sh_ == Sh::Fish) return last.find(sshd_.User() + "@") != std::string_view::npos && last.ends_with("> ");
    return last.ends_with(prompt_);
  }
  // Enter on a line that makes one command; waits for its prompt.
  void enter() {
    size_t want = logged() + 1;
    p_.type("\r");
    ran(want);
  }

  void plain() {
    std::string line = "echo tok" + n();
    show(line, line);
    enter();
  }
  void fast() {
    size_t want = logged() + 1;
    p_.type("echo fast" + n() + "\r");
    ran(want);
  }
  // Text typed in front of the line (Ctrl-A) goes in, not over it.
  void home() {
    std::string line = "echo a" + n();
    show(line, line);
    poke("\x01");
    poke("true;");
    enter();
  }
  void middle() {
    std::string line = "echo abcdef" + n();
    show(line, line);
    poke("\x1b[D\x1b[D\x1b[D");
    poke("ZZ");
    enter();
  }
  void wide() {
    std::string digits = n();
    std::string line = "echo 中文" + digits;
    show(line, line);
    std::string left;
    for (size_t k = 0, m = 1 + rng_() % (digits.size() + 2); k < m; k++) left += "\x1b[D";
    poke(left);
    poke("X");
    enter();
  }
  void wideBackspace() {
    std::string digits = n();
    show("echo 中文字" + digits, "字" + digits);
    std::string left;
    for (size_t k = 0; k < digits.size(); k++) left += "\x1b[D";
    poke(left);
    poke("\x7f\x7f");
    poke("符");
    enter();
  }
  void tab() {
    show("ls -d /tm\t", "/tmp/");
    std::string rest = " && echo tab" + n();
    show(rest, rest);
    enter();
  }
  // A completion list under the line (fish's pager with its descriptions, zsh's list, bash's
  // list and the prompt it prints again below it).
  void list() {
    std::string k = n();
    if (sh_ == Sh::Fish) {
      show("echo x" + k + "; host", "host");
      size_t before = p_.plainSize();
      p_.type("\t");
      at_ = p_.waitPlain("host name", before);
      show("name", "name");
    } else {
      show("ls -d /usr/s", "/usr/s");
      size_t before = p_.plainSize();
      p_.type(sh_ == Sh::Bash ? "\t\t" : "\t");
      at_ = p_.waitPlain("src", before);
      std::string tail = "hare && echo ls" + k;
      show(tail, tail);
    }
    enter();
  }
  // A multi-line command, line by line, each shown before its Enter.
  void lines(const std::vector<std::string>& ls) {
    // fish paints a line's words apart as it highlights them: its echo shows by its end.
    auto shown = [&](const std::string& l) { return sh_ == Sh::Fish ? l.substr(l.size() - std::min<size_t>(3, l.size())) : l; };
    for (size_t i = 0; i + 1 < ls.size(); i++) {
      show(ls[i], shown(ls[i]));
      // The continuation prompt of bash and zsh ("> ", "dquote> ", ...); fish redraws the line.
      size_t before = p_.plainSize();
      size_t before_raw = p_.size();
      p_.type("\r");
      if (sh_ == Sh::Fish) {
        p_.waitRedrawn(before_raw);
      } else {
        at_ = p_.waitPlain("> ", before);
      }
    }
    show(ls.back(), shown(ls.back()));
    enter();
  }
  void quote() {
    std::string k = n();
    lines({"echo \"q" + k, "z" + k + "\""});
  }
  void backslash() {
    std::string k = n();
    lines({"echo b" + k + " \\", "c" + k});
  }
  void heredoc() {
    std::string k = n();
    lines({"cat <<EOF", "h" + k, "EOF"});
  }
  void block() {
    std::string k = n();
    if (sh_ == Sh::Fish) {
      if (rng_() % 2 == 0) {
        lines({"for i in 1 2", "echo f" + k, "end"});
      } else {
        lines({"if true", "echo i" + k, "end"});
      }
    } else {
      lines({"for i in 1 2; do", "echo f" + k, "done"});
    }
  }
  // Up brings back the last command, with its line breaks.
  void recall() {
    std::vector<std::string> l = readLog(log(), sh_);
    if (l.empty()) return;
    // Shown once its last line stands at the start of a row ("EOF" is in "cat <<EOF" too).
    std::string last = l.back().substr(l.back().rfind('\n') + 1);
    bool multi = l.back().find('\n') != std::string::npos;
    p_.type("\x1b[A");
    auto shown = [&] {
      std::string all = p_.plain();
      for (size_t at = all.find(last, at_); at != std::string::npos; at = all.find(last, at + 1)) {
        size_t k = at;
        while (k > at_ && (all[k - 1] == '\r' || all[k - 1] == ' ')) k--;
        if (!multi || (k > at_ && all[k - 1] == '\n')) return true;
      }
      return false;
    };
    for (auto end = std::chrono::steady_clock::now() + 30s; !shown();) {
      if (std::chrono::steady_clock::now() > end) {
        ADD_FAILURE() << name(sh_) << ": the recalled " << l.back() << " does not show";
        return;
      }
      p_.waitGrown(p_.plainSize(), 5ms);
    }
    enter();
  }
  // Typed while the last command runs, in one message with it.
  void ahead() {
    size_t want = logged() + 2;
    p_.type("sleep 0.5\recho ahead" + n() + "\r");
    ran(want, 2);
  }
  std::string secret() {
    std::string s = "RSsecret" + std::to_string(rng_() % 100000) + "Keys";
    secrets.push_back(s);
    return s;
  }
  std::string readCommand(bool withPrompt) const {
    if (sh_ == Sh::Bash) return withPrompt ? "read -rs -p 'Secret: ' v" : "read -rs v";
    if (sh_ == Sh::Zsh) return withPrompt ? "read -rs 'v?Secret: '" : "read -rs v";
    return withPrompt ? "read -s -P 'Secret: ' v" : "read -s v";
  }
  // A secret typed at read -s's prompt once it shows, and typed ahead with the command.
  void readSlow() {
    size_t want = logged() + 1;
    std::string c = readCommand(true);
    show(c, c);
    p_.type("\r");
    at_ = p_.waitPlain("Secret: ", at_);
    p_.type(secret() + "\r");
    ran(want);
  }
  void readFast() {
    size_t want = logged() + 1;
    // (bash's read takes only LF as the end of a line typed before the terminal left the line
    // editor's raw mode.)
    p_.type(readCommand(false) + "\r" + secret() + (sh_ == Sh::Bash ? "\n" : "\r"));
    ran(want);
  }
  // sudo's password once its prompt shows, and sent in one message with the command.
  void sudoSlow() {
    size_t want = logged() + 1;
    show("sudo -k; sudo true", "sudo true");
    p_.type("\r");
    at_ = p_.waitPlain("password for", at_);
    p_.type(sshd_.Password() + "\r");
    at_ = p_.waitPlain("sudoers", at_);
    ran(want);
  }
  void sudoFast() {
    size_t want = logged() + 1;
    p_.type("sudo -k; sudo true\r" + sshd_.Password() + "\r");
    at_ = p_.waitPlain("sudoers", at_);
    ran(want);
  }
  // A line abandoned with Ctrl-C is no command.
  void ctrlC() {
    std::string line = "echo abandoned" + n();
    show(line, line);
    at_ = p_.plainSize();
    p_.type("\x03");
    ran(logged());
  }

  // Markers printed as output: in fallback mode they must not blind the pane, in marker mode they
  // are output.
  void printedMarker() {
    std::string k = n();
    std::string line = rng_() % 2 == 0 ? "printf '\\e]133;R\\a'; echo pm" + k : "printf '\\e]133;C\\a\\e]133;D\\a'; echo pm" + k;
    show(line, "pm" + k);
    enter();
  }
  // An "E" the command prints names another command.
  void forgedE() {
    std::string k = n();
    std::string line = "printf '\\e]133;E;bHM=\\a'; echo fe" + k;
    show(line, "fe" + k);
    enter();
  }
  // A bracketed paste of two or three lines, then Enter.
  void pasteLines(size_t count) {
    std::string k = n();
    std::vector<std::string> ls;
    for (size_t i = 0; i < count; i++) ls.push_back("echo p" + k + "_" + std::to_string(i));
    std::string body;
    for (size_t i = 0; i < ls.size(); i++) body += (i > 0 ? "\r" : "") + ls[i];
    size_t want = logged() + (sh_ == Sh::Bash ? count : 1);
    p_.type("\x1b[200~" + body + "\x1b[201~");
    at_ = p_.waitPlain(ls.back(), at_);
    p_.type("\r");
    ran(want);
    if (sh_ != Sh::Bash) {
      std::string joined;
      for (size_t i = 0; i < ls.size(); i++) joined += (i > 0 ? "\n" : "") + ls[i];
      pasted.push_back(joined);
    }
  }
  void paste2() { pasteLines(2); }
  void paste3() { pasteLines(3); }
  // The screen cleared by a command and by Ctrl-L (under fish's default prompt, which no rule
  // knows), then a command.
  void clearScreen() {
    if (rng_() % 2 == 0) {
      show("clear", "clear");
      enter();
    } else {
      poke("\x0c");
      ran(logged());
    }
    plain();
  }
  // A command typed past the right margin, a piece at a time.
  void margin() {
    std::string k = n();
    std::string word = "m" + k + "_" + std::string(130, 'w');
    show("echo ", "echo ");
    for (size_t at = 0; at < word.size(); at += 40) {
      std::string piece = word.substr(at, 40);
      p_.type(piece);
      at_ = p_.waitPlain(piece.substr(piece.size() - std::min<size_t>(piece.size(), 6)), at_);
    }
    enter();
  }
  // Up and Enter in one message, on the multi-line command that ran last.
  void upEnter() {
    size_t want = logged() + 1;
    p_.type("\x1b[A\r");
    ran(want);
  }
  // A command switches to the alternate screen; the prompt comes back there and the user goes on.
  void altScreen() {
    std::string k = n();
    show("printf '\\e[?1049h'; echo as" + k, "as" + k);
    enter();
    plain();
    show("printf '\\e[?1049l'; echo al" + k, "al" + k);
    enter();
  }
  // zsh shows a zero-width or combining character as <XXXX>.
  void zeroWidth() {
    std::string k = n();
    const char* kinds[] = {"echo zw\u200b" , "echo cafe\u0301", "echo nl\u0085"};
    std::string line = std::string(kinds[rng_() % 3]) + k + " # x\u200by";
    show(line, k + " # x");
    enter();
  }
  // zsh's Ctrl-R: the search finds an earlier command, Enter runs it.
  void ctrlR() {
    std::string k = n();
    std::string line = "echo rsearch" + k;
    show(line, line);
    enter();
    size_t before = p_.plainSize();
    p_.type("\x12");
    p_.waitGrown(before);
    show("rsearch" + k, "rsearch" + k);
    enter();
  }
  // fish suggests the rest of an earlier command while a shorter one is typed key by key.
  void suggested() {
    std::string k = n();
    std::string longer = "echo sug" + k + "_long";
    show(longer, longer);
    enter();
    std::string line = "echo sug" + k;
    for (char c : line) show(std::string(1, c), std::string(1, c));
    enter();
  }
  // A job in the background prints while the next line is typed.
  void background() {
    std::string k = n();
    // (fish runs no subshell in the background: a fish of its own does.)
    show(sh_ == Sh::Fish ? "fish -c 'sleep 1; echo bg" + k + "' & disown" : "(sleep 1 && echo bg" + k + ") & disown", "disown");
    enter();
    size_t mark = at_;
    std::string line = "echo fg" + k;
    show(line, line);
    p_.waitPlain("bg" + k, mark);
    enter();
  }
  // The window changes size while a line is typed; the shell draws the line again.
  void resized() {
    std::string k = n();
    std::string line = "echo rs" + k;
    show(line, line);
    width_ = width_ == 120 ? 90 : 120;
    size_t before = p_.size();
    p_.resize(24, width_);
    p_.waitRaw(before);
    enter();
  }
  // Output without a final line feed puts the prompt after it; then Up Up Down brings back the
  // line that printed it, and Enter runs it again.
  void noLineFeed() {
    std::string k = n();
    std::string line = "printf nolf" + k;
    show(line, line);
    enter();
    poke("\x1b[A");
    poke("\x1b[A");
    size_t want = logged() + 1;
    // (bash draws only what differs from the line shown before: maybe one digit.)
    poke("\x1b[B");
    p_.type("\r");
    ran(want);
  }
  // Wide characters in a command and in its output row.
  void wideOutput() {
    std::string k = n();
    std::string line = "grep -c 中文 /dev/null; echo 文件" + k;
    show(line, "文件" + k);
    enter();
  }
  // Output in floods (the pane then reads it in 32 KiB chunks).
  void flood() {
    std::string k = n();
    show("seq 1 30000 && echo fl" + k, "fl" + k);
    enter();
  }
  // fish: a whole block sent in one message.
  void fishBlock() {
    size_t want = logged() + 1;
    p_.type("for i in 1 2\recho fb" + n() + "\rend\r");
    ran(want);
  }
  void switchHooksOff() {
    size_t want = logged() + 1;
    if (sh_ == Sh::Bash) {
      p_.type("PS0='$(__korvel_log)'\r");
    } else if (sh_ == Sh::Zsh) {
      p_.type("preexec() { print -rn -- \"$1\"$'\\0' >> ~/cmdlog }\r");
    } else {
      p_.type("functions -e __korvel_c\r");
    }
    ran(want);
    for (int i = 0; i < 3; i++) plain();
    pasteLines(2);
  }

  Pane& p_;
  const tests::SshdFixture& sshd_;
  Sh sh_;
  int parts_ = partsSoFar();
  std::mt19937 rng_;
  std::string prompt_;
  int width_ = 120;
  size_t at_ = 0;
  int n_ = 0;
};

// The records as text, in order, with each echo after the record it belongs to.
std::vector<std::string> recordLog(const std::vector<Command>& cs, const std::vector<Echo>& es) {
  std::map<std::uint64_t, std::string> echoes;
  for (const Echo& e : es) echoes[e.Seq] = e.Text;
  std::vector<std::string> out;
  for (const Command& c : cs) {
    out.push_back(c.Text + (c.OutputSet ? " [out] " + c.Output : "") + (c.EchoWait ? " [wait] " + echoes[c.Seq] : ""));
  }
  return out;
}

// The same session through a fresh recorder, its output cut into chunks of `chunk` bytes between
// the typed messages.
std::vector<std::string> replay(const std::vector<Event>& events, size_t chunk) {
  recorder rec;
  rec.SetSize(24, 120);
  std::vector<Command> cs;
  std::vector<Echo> es;
  auto keep = [&](std::vector<Command> got) {
    for (Command& c : got) cs.push_back(std::move(c));
    for (Echo& e : rec.TakeEchoes()) es.push_back(std::move(e));
  };
  std::string pending;
  auto flush = [&] {
    for (size_t at = 0; at < pending.size(); at += chunk) keep(rec.Output(std::string_view(pending).substr(at, chunk)).Commands);
    pending.clear();
  };
  for (const Event& e : events) {
    if (e.kind == Event::Printed) {
      pending += e.bytes;
      continue;
    }
    flush();
    if (e.kind == Event::Size) {
      rec.SetSize(24, e.cols);
    } else {
      keep(rec.Input(e.bytes));
    }
  }
  flush();
  keep(rec.Close());
  return recordLog(cs, es);
}

bool haveShell(Sh sh) {
  return sh == Sh::Bash || std::filesystem::exists(sh == Sh::Zsh ? "/usr/bin/zsh" : "/usr/bin/fish");
}

// The seeds of the history sessions: KORVEL_RECORDER_SEEDS lists them ("9301,9400-9420"), for
// every shell and mode; without it each shell and mode has a seed of its own.
std::vector<std::uint32_t> historySeeds(Sh sh, Mode mode) {
  const char* env = std::getenv("KORVEL_RECORDER_SEEDS");
  if (env == nullptr || *env == '\0') return {9300 + static_cast<std::uint32_t>(sh) * 10 + static_cast<std::uint32_t>(mode)};
  std::vector<std::uint32_t> seeds;
  std::string_view list = env;
  while (!list.empty()) {
    std::string_view item = list.substr(0, list.find(','));
    list.remove_prefix(std::min(list.size(), item.size() + 1));
    unsigned long from = 0, to = 0;
    auto [end, ec] = std::from_chars(item.data(), item.data() + item.size(), from);
    to = from;
    if (ec == std::errc{} && end != item.data() + item.size() && *end == '-') {
      auto [end2, ec2] = std::from_chars(end + 1, item.data() + item.size(), to);
      ec = ec2;
      end = end2;
    }
    if (ec != std::errc{} || end != item.data() + item.size() || to < from || to - from > 100000) {
      ADD_FAILURE() << "KORVEL_RECORDER_SEEDS: not a seed or a range of seeds: " << item;
      return {};
    }
    for (unsigned long v = from; v <= to; v++) seeds.push_back(static_cast<std::uint32_t>(v));
  }
  return seeds;
}

class RecorderHistory : public RecorderOverSSH, public ::testing::WithParamInterface<std::tuple<Sh, Mode>> {
 protected:
  void historySession(Sh sh, Mode mode, std::uint32_t seed, bool named);
};

// Every command the shell ran is recorded once, exactly as the shell has it, and nothing else;
// no secret typed where the terminal does not echo is in any record.
TEST_P(RecorderHistory, RecordsAreTheShellsHistory) {
  auto [sh, mode] = GetParam();
  if (!haveSudo() || !haveShell(sh)) GTEST_SKIP() << "needs sudo, zsh and fish (scripts/packages.txt)";
  bool listed = std::getenv("KORVEL_RECORDER_SEEDS") != nullptr;
  std::vector<std::uint32_t> seeds = historySeeds(sh, mode);
  for (size_t i = 0; i < seeds.size(); i++) {
    if (i > 0) {
      // Each session on a server and user of its own: nothing of the last one's shells remains.
      TearDown();
      SetUp();
    }
    historySession(sh, mode, seeds[i], listed);
  }
}

void RecorderHistory::historySession(Sh sh, Mode mode, std::uint32_t seed, bool named) {
  SCOPED_TRACE("seed " + std::to_string(seed));
  writeProfile(*sshd_, sh, mode);
  auto conn = Dial();
  auto shell = conn.Shell();
  ASSERT_TRUE(shell) << shell.error().Message();
  Pane pane(*shell);
  // KORVEL_KEEP_SESSIONS=DIR keeps the session for the replay test (testdata/sessions); with
  // listed seeds each file is named by its seed too.
  const char* keepDir = std::getenv("KORVEL_KEEP_SESSIONS");
  std::string sessionName = std::string(name(sh)) + (mode == Mode::Markers ? "_markers" : "_fallback");
  if (named) sessionName += "_" + std::to_string(seed);
  if (keepDir) pane.keepSession(std::filesystem::path(keepDir) / (sessionName + ".session"), sessionName + ", seed " + std::to_string(seed));
  HistorySession s(pane, *sshd_, sh, seed);
  s.hooksOff_ = mode == Mode::Markers;
  s.run(36);
  pane.close();
  std::vector<std::string> history;
  // zsh and fish keep a paste as one entry; in fallback mode each of its lines is a record, and
  // in marker mode too once the shell's "C" is off.
  // (The first command of a pane is recorded in fallback mode in either mode.)
  bool off = false;
  for (std::string& e : readLog(sshd_->Home() / "cmdlog", sh)) {
    if (e.starts_with("PS0=") || e.starts_with("preexec()") || e.starts_with("functions -e")) off = true;
    bool split = mode == Mode::Fallback || off || history.empty();
    if (split && std::find(s.pasted.begin(), s.pasted.end(), e) != s.pasted.end()) {
      for (size_t start = 0, end; start <= e.size(); start = end + 1) {
        end = std::min(e.find('\n', start), e.size());
        history.push_back(e.substr(start, end - start));
      }
    } else {
      history.push_back(std::move(e));
    }
  }
  std::vector<Command> cs = pane.commands();
  std::vector<std::string> got = texts(cs);
  for (auto* list : {&got, &history}) {
    for (std::string& t : *list) t = testing::historyText(std::move(t));
  }
  if (keepDir) {
    for (const std::string& secret : s.secrets) pane.keepSecret(secret);
    pane.keepSecret(sshd_->Password());
    for (const std::string& h : history) pane.keepWanted(h);
  }
  size_t differ = 0;
  while (differ < got.size() && differ < history.size() && got[differ] == history[differ]) differ++;
  std::string around;
  for (size_t i = differ; i < differ + 3; i++) {
    around += "\n  record  " + (i < got.size() ? got[i] : std::string("(none)"));
    around += "\n  history " + (i < history.size() ? history[i] : std::string("(none)"));
  }
  EXPECT_EQ(got, history) << "first difference at " << differ << ":" << around << "\n" << name(sh) << (mode == Mode::Markers ? " with markers" : " in fallback mode")
                                << ", seed " << seed << "\noutput:\n" << pane.plain();
  // Each record carries its own command's output: "echo WORD" printed WORD.
  for (const std::string& w : testing::foreignOutputs(cs, pane.echoes())) {
    ADD_FAILURE() << name(sh) << (mode == Mode::Markers ? " with markers" : " in fallback mode") << ": the output of " << w;
  }
  // The records do not depend on how the output was cut.
  std::vector<std::string> live = recordLog(cs, pane.echoes());
  for (size_t chunk : {size_t{1}, size_t{64}, size_t{4096}, size_t{32768}}) {
    EXPECT_EQ(replay(pane.events(), chunk), live) << name(sh) << (mode == Mode::Markers ? " with markers" : " in fallback mode")
                                                   << ", output in chunks of " << chunk;
  }
  std::vector<std::string> secrets = s.secrets;
  secrets.push_back(sshd_->Password());
  for (const std::string& secret : secrets) {
    for (const Command& c : cs) {
      EXPECT_EQ(c.Text.find(secret), std::string::npos) << c.Text;
      EXPECT_EQ(c.Output.find(secret), std::string::npos) << c.Output;
    }
    for (const Echo& e : pane.echoes()) EXPECT_EQ(e.Text.find(secret), std::string::npos) << e.Text;
  }
}

INSTANTIATE_TEST_SUITE_P(Shells, RecorderHistory,
                         ::testing::Combine(::testing::Values(Sh::Bash, Sh::Zsh, Sh::Fish),
                                            ::testing::Values(Mode::Fallback, Mode::Markers)),
                         [](const auto& info) {
                           return std::string(name(std::get<0>(info.param))) +
                                  (std::get<1>(info.param) == Mode::Markers ? "Markers" : "Fallback");
                         });

}  // namespace
}  // namespace korvel::termview::detail
