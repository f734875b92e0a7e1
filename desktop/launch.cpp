#include "desktop/launch.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "desktop/app.h"
#include "sshsess/conn.h"
#include "sshsess/terminal.h"

extern char** environ;

namespace korvel::desktop {

namespace {

// The title a pane falls back to when nothing better is known.
constexpr const char* kPlainHostTitle = "主机";

// What is kept of a window's words on its standard output.
constexpr size_t kMaxEndText = 4096;

// Closes a descriptor on every way out.
struct fdOwner {
  int fd = -1;
  ~fdOwner() {
    if (fd >= 0) ::close(fd);
  }
};

// A failed SSH connection under the demo service (scripts/run names its hosts' login in
// KORVEL_DEMO_HINT): the hint follows the error, where a newcomer without that login meets it.
base::Error withDemoHint(base::Error e) {
  const char* hint = std::getenv("KORVEL_DEMO_HINT");
  if (hint == nullptr || *hint == '\0') return e;
  return base::Error(fmt::format("{}（{}）", e.Message(), hint));
}

base::Error sysError(std::string_view what, int err) {
  return base::Error(fmt::format("{}: {}", what, std::strerror(err)));
}

base::Result<std::string> ownExecutable() {
  if (const std::string& set = detail::termProgram(); !set.empty()) return set;
  std::error_code ec;
  std::filesystem::path p = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return base::Fail(fmt::format("找不到程序自身的路径: {}", ec.message()));
  return p.string();
}

// Reads what the window writes on its standard output (its one line of why it ended, if any),
// then waits for it, on a task of its own that ends with the child. The line, when one came,
// goes to `ended`.
void reap(pid_t pid, int out, std::shared_ptr<termEndSink> ended) {
  auto work = [pid, out, ended = std::move(ended)] {
    std::string said;
    char buf[512];
    for (;;) {
      const ssize_t n = ::read(out, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      if (said.size() < kMaxEndText) said.append(buf, std::min(size_t(n), kMaxEndText - said.size()));
    }
    ::close(out);
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    std::string line = said.substr(0, said.find('\n'));
    if (ended && !line.empty()) ended->Report(line);
  };
  try {
    std::thread(std::move(work)).detach();
  } catch (const std::system_error&) {
    // No thread to spare: the child stays a zombie until this process ends, unheard.
    ::close(out);
  }
}

}  // namespace

std::string& detail::termProgram() {
  static std::string program;
  return program;
}

std::chrono::steady_clock::duration& detail::holdWait() {
  static std::chrono::steady_clock::duration wait = kHoldWait;
  return wait;
}

base::Status launchTerm(std::string_view pageURL, std::shared_ptr<termEndSink> ended) {
  TRY_ASSIGN(std::string exe, ownExecutable());

  // The URL goes into the pipe before the child exists: the write never blocks (the pipe is
  // non-blocking and a URL is far below its capacity) and never meets a reader that is gone.
  int p[2];
  if (::pipe2(p, O_CLOEXEC) != 0) return base::Fail(sysError("无法打开终端窗口", errno));
  fdOwner in{p[0]}, out{p[1]};
  if (::fcntl(out.fd, F_SETFL, O_NONBLOCK) != 0) return base::Fail(sysError("无法打开终端窗口", errno));
  std::string line = std::string(pageURL) + "\n";
  ssize_t n = ::write(out.fd, line.data(), line.size());
  if (n < 0) return base::Fail(sysError("无法打开终端窗口", errno));
  if (size_t(n) != line.size()) return base::Fail("无法打开终端窗口: 页面地址过长");
  ::close(std::exchange(out.fd, -1));

  // The window's standard output: a pipe whose reading end stays here.
  int o[2];
  if (::pipe2(o, O_CLOEXEC) != 0) return base::Fail(sysError("无法打开终端窗口", errno));
  fdOwner said{o[0]}, says{o[1]};

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in.fd, 0);
  posix_spawn_file_actions_adddup2(&fa, says.fd, 1);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclosefrom_np(&fa, 3);
  // The child starts with no signal blocked and SIGPIPE at its default, whatever this process
  // set for its own threads.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::string term = "--term", dash = "-";
  char* argv[] = {exe.data(), term.data(), dash.data(), nullptr};
  pid_t pid = -1;
  int err = ::posix_spawn(&pid, exe.c_str(), &fa, &attr, argv, environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&fa);
  if (err != 0) return base::Fail(sysError("无法打开终端窗口", err));
  ::close(std::exchange(says.fd, -1));  // the child's end: its close is the reader's end of input
  reap(pid, std::exchange(said.fd, -1), std::move(ended));
  return base::Ok();
}

void wireBridge(App& app) {
  app.bridge->SetDirectory([&app](uint64_t team) { return app.listTermHosts(team); },
                           [&app](uint64_t team, uint64_t host) { return app.openShellIn(team, host); });
  app.bridge->SetCommandHook(
      [&app](uint64_t team, uint64_t host, termview::Command c) { app.reportCommand(team, host, std::move(c)); });
}

std::string App::termTitle(uint64_t host) {
  std::lock_guard lock(mu);
  auto it = std::ranges::find(*terms, host, &service::Term::ID);
  if (it == terms->end()) return kPlainHostTitle;
  if (!it->Mark.empty()) return it->Mark;
  if (!it->IP.empty()) return it->IP;
  return kPlainHostTitle;
}

void App::connect(uint64_t host) {
  uint64_t team;
  {
    std::lock_guard lock(mu);
    team = teamID;
  }
  termview::Pane pane{.Title = termTitle(host), .Team = team, .Host = host};
  base::Status st = openTermWindow({std::move(pane)});
  bannerMsg(st ? std::nullopt : std::optional<base::Error>(st.error()), "");
}

base::Status App::openTermWindow(const std::vector<termview::Pane>& panes) {
  uint64_t account;
  {
    std::lock_guard lock(mu);
    account = accountGen;
  }
  TRY_ASSIGN(std::string url, bridge->AttachPanes(panes));
  // A window that closes on its own (its page's web process ended twice, it could not show)
  // says why in the main window, naming its hosts.
  std::string names;
  for (const termview::Pane& p : panes) names += (names.empty() ? "" : "、") + p.Title;
  auto ended = std::make_shared<termEndSink>([this, names](const std::string& why) {
    bannerMsg(base::Error(fmt::format("终端窗口「{}」已关闭：{}", names, why)), "");
  });
  {
    std::lock_guard lock(mu);
    // Those held by nothing else belong to windows that have ended.
    std::erase_if(termEnds, [](const std::shared_ptr<termEndSink>& s) { return s.use_count() == 1; });
    termEnds.push_back(ended);
  }
  if (base::Status st = launchTerm(url, ended); !st) {
    bridge->DropPage(url);
    return st;
  }
  bridge->ExpireUnlessHeld(url, detail::holdWait());
  bool kept = false;
  {
    std::lock_guard lock(mu);
    // A sign-out while the window was being started: its panes go with the account.
    if (accountGen == account) {
      termPages.push_back(url);
      kept = true;
    }
  }
  if (!kept) bridge->DropPage(url);
  return base::Ok();
}

base::Result<std::vector<termview::Host>> App::listTermHosts(uint64_t team) {
  std::string tok;
  {
    std::lock_guard lock(mu);
    tok = token;
  }
  TRY_ASSIGN(std::vector<service::Term> list, client->Terms(deadline(kCallDeadline), tok, team));
  std::vector<termview::Host> hosts;
  hosts.reserve(list.size());
  for (service::Term& t : list) {
    hosts.push_back({.ID = t.ID, .Mark = std::move(t.Mark), .IP = std::move(t.IP), .User = std::move(t.User)});
  }
  return hosts;
}

termview::Opened App::openShellIn(uint64_t team, uint64_t host) {
  std::string tok, mark;
  {
    std::lock_guard lock(mu);
    tok = token;
    if (team == teamID) {
      if (auto it = std::ranges::find(*terms, host, &service::Term::ID); it != terms->end()) mark = it->Mark;
    }
  }
  auto cred = client->Credential(deadline(kCallDeadline), tok, team, host);
  if (!cred) return {.Title = mark.empty() ? kPlainHostTitle : mark, .Err = cred.error()};
  std::string title = mark.empty() ? cred->IP : mark;
  // A port beyond the range fails the dial rather than wrap around to another one.
  const int port = int(std::clamp<int64_t>(cred->Port, 0, 65536));
  auto conn = sshsess::Dial(cred->IP, port, cred->User, cred->Password);
  if (!conn) return {.Title = title, .Err = withDemoHint(conn.error())};
  auto shell = conn->Shell();
  if (!shell) {
    (void)conn->Close();
    return {.Title = title, .Err = shell.error()};
  }
  return {.Term = std::make_shared<sshsess::ShellTerminal>(std::move(*shell)), .Title = title};
}

}  // namespace korvel::desktop
