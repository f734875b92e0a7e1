// The bridge's record of one pane (a session, named by a random sid), the making and reading of
// sids and page URLs, and the small pool that runs command-hook calls.
//
//   auto sid = detail::newSID();                       // 32 lowercase hex characters
//   detail::splitSIDs(" a, ,b ")                       // {"a", "b"}
//   detail::sidsFromPage("http://127.0.0.1:1/?sid=a%2Cb")  // {"a", "b"}
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/error.h"
#include "termview/terminal.h"

namespace korvel::termview::detail {

// One pane. `mu` guards everything but `held`, which the bridge guards with its own lock.
class session {
 public:
  session(std::shared_ptr<Terminal> term, std::uint64_t team, std::uint64_t host, std::string title)
      : term_(std::move(term)), team_(team), host_(host), title_(std::move(title)) {}

  struct metaInfo {
    std::uint64_t team = 0;
    std::uint64_t host = 0;
    std::string title;
  };

  std::shared_ptr<Terminal> current();
  // Forgets term only if it is still the current terminal.
  void clear(const std::shared_ptr<Terminal>& term);
  std::shared_ptr<Terminal> take();
  metaInfo meta();
  // False when a connect is already running; otherwise marks one running.
  bool begin();
  void end();
  // Installs a new terminal and host (and the title when non-empty); closes the previous
  // terminal after the lock is released.
  void replace(std::shared_ptr<Terminal> term, std::uint64_t host, const std::string& title);

  // A pane has at most one open stream. claimStream gives the current terminal for a new
  // stream and marks it streamed; `busy` when an open stream already uses it (no terminal is
  // given then). endStream(term) ends that mark; a later terminal needs no end of an older one.
  struct streamClaim {
    std::shared_ptr<Terminal> term;
    bool busy = false;
  };
  streamClaim claimStream();
  void endStream(const std::shared_ptr<Terminal>& term);

  bool held = false;  // guarded by the bridge's lock

 private:
  std::mutex mu_;
  std::shared_ptr<Terminal> term_;
  std::uint64_t team_;
  std::uint64_t host_;
  std::string title_;
  bool busy_ = false;
  std::weak_ptr<Terminal> streamed_;
};

// ASCII white space, as the bridge trims sids and command texts.
inline bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Closes a terminal, ignoring its error (it may already have ended).
void closeTerminal(const std::shared_ptr<Terminal>& term);

// A new sid from the system's cryptographic random source.
[[nodiscard]] base::Result<std::string> newSID();
std::vector<std::string> splitSIDs(std::string_view text);
// The sids of a page URL's "sid" value; nothing when the URL does not parse.
std::vector<std::string> sidsFromPage(std::string_view pageURL);

// Runs short jobs (command-hook calls) on a few worker threads in submission order. Jobs that
// have not started when `stop` runs are dropped; `stop` waits for the running ones.
class hookPool {
 public:
  explicit hookPool(size_t workers = 4);
  ~hookPool();
  hookPool(const hookPool&) = delete;
  hookPool& operator=(const hookPool&) = delete;

  // False after stop.
  bool submit(std::function<void()> job);
  void stop();

 private:
  void work();
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_;
  bool stopped_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace korvel::termview::detail
