// The terminal link: terminal windows for the team's hosts, and the bridge's two callbacks.
//
// Opening a window (`App::connect` for one host card, `App::openTermWindow` for any panes):
// the bridge attaches the panes and names them in a page URL, `launchTerm` starts the program's
// own executable in its terminal-window role on that URL, and the bridge drops the panes again
// unless the new window holds the page within 30 seconds. The window's page then connects each
// pane, and the bridge calls `App::openShellIn` (the host's login from the service, an SSH dial
// and a shell) and, for the page's host menu, `App::listTermHosts`. `wireBridge` installs both,
// and the command hook of commands.cpp, before any window exists.
//
//   wireBridge(*app);                               // in Run, right after newApp
//   app->go([app = app.get(), id] { app->connect(id); });
//
// The page URL names sessions that drive live shells, and the arguments of a process are
// readable by every local user, so the URL never appears on a command line: the child is
// started with exactly "--term" and "-" and reads the URL from a pipe on its standard input
// (see launchTerm). The child inherits no descriptor above standard error, so neither SSH
// sockets nor the bridge's listener leak into it.
//
// Signing out drops every page this App attached (`App::termPages`), which closes their
// shells: a shell of one account never goes on running, or reporting commands with the next
// account's token, after a logout.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "base/error.h"

namespace korvel::desktop {

struct App;

// Where the terminal windows' reasons for ending go while the App lives: the windows' reaper
// tasks hold it, and ~App detaches it first, so that no reason reaches an App that is gone.
class termEndSink {
 public:
  explicit termEndSink(std::function<void(const std::string&)> show) : show_(std::move(show)) {}
  // Hands the text to the App; nothing once detached.
  void Report(const std::string& text) {
    std::lock_guard lock(mu_);
    if (show_) show_(text);
  }
  // Waits for a report under way, then lets none through.
  void Detach() {
    std::lock_guard lock(mu_);
    show_ = nullptr;
  }

 private:
  std::mutex mu_;
  std::function<void(const std::string&)> show_;
};

// Starts the terminal-window process for a page URL: the program's own executable (see
// detail::termProgram) with the arguments "--term" and "-", through posix_spawn without a
// shell and with this process's environment; its standard input a pipe that holds the URL and
// a line feed and is closed, its standard output a pipe read by the desktop, its standard error
// on /dev/null, every descriptor above 2 closed. A task of its own reads the window's standard
// output (at most 4 KiB: the window writes there only the one line that says why it failed or
// closed on its own) and waits for the child, so a closed window leaves no zombie; a line that
// came goes to `ended`. Fails with the reason when the executable cannot be found or started.
[[nodiscard]] base::Status launchTerm(std::string_view pageURL, std::shared_ptr<termEndSink> ended = nullptr);

// Sets the bridge's directory (listTermHosts, openShellIn) and command hook (reportCommand)
// to the App's. The App must outlive the bridge's use of them: ~App closes the bridge first.
void wireBridge(App& app);

// How long a new window has to take up its page before its panes are dropped.
inline constexpr std::chrono::seconds kHoldWait{30};

namespace detail {
// The executable launchTerm starts: empty (the default) means this program itself, as
// /proc/self/exe resolves. Tests name a built program here, since a test process is not it.
std::string& termProgram();
// The wait a new window is given to take up its page: kHoldWait. A test whose real window
// process starts on a loaded machine, where that may take longer, lengthens it.
std::chrono::steady_clock::duration& holdWait();
}  // namespace detail

}  // namespace korvel::desktop
