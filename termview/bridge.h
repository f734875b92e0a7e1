// The terminal bridge: a small HTTP and WebSocket server on the loopback interface that joins
// the terminal windows (separate processes showing a web page) to the SSH shells the desktop
// keeps.
//
// The desktop starts one bridge, hands it its host lister, shell opener and command hook, and
// attaches the panes of each terminal window; the window process loads the returned page URL,
// holds the page with a connection to /hold for as long as it lives, and each pane connects its
// shell with /reconnect and streams it over /ws.
//
//   auto bridge = termview::Start();                    // listens on 127.0.0.1:<free port>
//   if (!bridge) return fail(bridge.error());
//   (*bridge)->SetDirectory(listTermHosts, openShellIn);
//   (*bridge)->SetCommandHook(reportCommand);
//   auto url = (*bridge)->AttachPanes({{.Title = "web-1", .Team = 3, .Host = 5}});
//   // start the window process with the URL, then:
//   (*bridge)->ExpireUnlessHeld(*url, std::chrono::seconds(30));
//   ...
//   (*bridge)->Close();                                 // ends every session and the server
//
// Routes: GET /xterm.js, /xterm.css, /addon-fit.js, /addon-webgl.js (the embedded terminal
// emulator and its add-ons), GET /viewport.js and /lines.js (the page's own scripts), GET
// /mono.ttf (its monospaced font), GET /hosts, GET /hold, POST /reconnect, POST /switch, GET /ws,
// and GET / for the page; GET takes HEAD too. Every other GET path answers "404 page not
// found"; a method no route takes for its path answers 405.
//
// Every local user can reach 127.0.0.1, so the bridge serves only connections whose socket
// belongs to the user running it (looked up in the kernel's socket diagnostics) and closes
// any other before reading from it; and a pane has at most one open stream (a second /ws for
// it answers 409 while the first goes on). A request must arrive within a few seconds of its
// connection's start (or of the previous reply); at most a fixed number of connections are open,
// and at the cap the one that has waited longest for a request makes room.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "termview/terminal.h"

namespace korvel::termview {

namespace detail {
struct bridgeState;
}

class Bridge {
 public:
  ~Bridge();
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

  // "127.0.0.1:" and the listening port.
  const std::string& Addr() const;

  // Stores the host lister and the shell opener; either may be empty.
  void SetDirectory(ListFunc list, OpenFunc open);
  // Stores the receiver of captured commands.
  void SetCommandHook(CommandHook hook);

  // Registers one session per pane and returns the page URL naming them, or
  // "没有可连接的主机" for no panes, or the random source's error.
  [[nodiscard]] base::Result<std::string> AttachPanes(const std::vector<Pane>& panes);
  // Drops every session of a page URL, held or not (the window process could not start).
  void DropPage(std::string_view pageURL);
  // After delay, drops the page's sessions that no window holds by then.
  void ExpireUnlessHeld(std::string_view pageURL, std::chrono::steady_clock::duration delay);
  // The sessions attached and not dropped yet.
  size_t SessionCount() const;

  // Ends all sessions (closing their terminals) and the server; waits for every request task
  // and hook call to end. Safe to call more than once; the destructor calls it.
  void Close();

 private:
  friend base::Result<std::unique_ptr<Bridge>> Start();
  explicit Bridge(std::shared_ptr<detail::bridgeState> s);
  std::shared_ptr<detail::bridgeState> s_;
};

// Listens on 127.0.0.1 with a port the system picks and starts serving.
[[nodiscard]] base::Result<std::unique_ptr<Bridge>> Start();

}  // namespace korvel::termview
