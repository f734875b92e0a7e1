// The bridge's shared state, seen by the server (bridge.cpp) and the WebSocket stream
// (websocket.cpp). Not part of the public interface.
//
// Locks: `mu` guards the session map, the directory and the hook, and is held only for those
// accesses; `tasksMu` guards the task count and the open connections. A session's own lock is
// never taken while `mu` is held, and no lock is held while a callback runs or a terminal closes.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <nlohmann/json.hpp>

#include "termview/session.h"
#include "termview/terminal.h"

namespace korvel::termview::detail {

namespace net = boost::asio;
namespace http = boost::beast::http;
using tcp = net::ip::tcp;
using request = http::request<http::string_body>;
using response = http::response<http::string_body>;

// Open connections at most; a request head must arrive within the deadline.
inline constexpr size_t kMaxConns = 256;
inline constexpr std::chrono::seconds kHeadDeadline{5};

struct bridgeState : std::enable_shared_from_this<bridgeState> {
  std::string addr;
  net::io_context io;
  tcp::acceptor acceptor{io};
  std::thread ioThread;

  std::mutex mu;
  std::map<std::string, std::shared_ptr<session>> sessions;
  Directory dir;
  CommandHook onCommand;

  hookPool pool;

  // Request tasks, expiry drops and open connections, so that Close can end and wait for them.
  std::mutex tasksMu;
  std::condition_variable tasksCv;
  size_t tasks = 0;
  bool closing = false;
  std::uint64_t nextConn = 0;
  struct conn {
    int fd = -1;
    // Waiting for a request head (the first, or the next on a kept-alive connection) since
    // `since`; `wait` counts the waits, so a deadline ends only the wait it was set for.
    bool awaitingHead = true;
    std::uint64_t wait = 0;
    std::chrono::steady_clock::time_point since;
    bool evicted = false;  // shut down to make room; its task is ending
  };
  std::map<std::uint64_t, conn> conns;  // by connection id

  // Runs fn on a task of its own that Close waits for; false once closing or when no task can
  // be started.
  bool spawn(std::function<void()> fn);
  // Admits a new connection, so that Close can shut it down: its id, or 0 once closing or when
  // the table is full of connections that are not waiting for a head. At the cap the
  // connection that has waited longest for a head makes room.
  std::uint64_t trackConn(int fd);
  void untrackConn(std::uint64_t id);
  // The connection starts or stops waiting for a request head; a start arms the head deadline.
  void awaitHead(std::uint64_t id, bool waiting);

  std::shared_ptr<session> lookup(const std::string& sid);
  Directory directory();
  // A stream ended: the session forgets the terminal if it is still its current one, and the
  // terminal is closed in any case.
  void release(const std::string& sid, const std::shared_ptr<Terminal>& term);
  void drop(const std::vector<std::string>& sids, bool onlyUnheld);
  bool markHeld(const std::vector<std::string>& sids);
  void emitCommands(const std::shared_ptr<session>& s, const std::vector<Command>& commands);
  void emitEchoes(const std::shared_ptr<session>& s, const std::vector<Echo>& echoes);
};

// Whether a request may come from the bridge's own page: its Host is the loopback address the
// bridge listens on, and its Origin, when it has one, is the bridge's own. A page of another site
// that the user visits reaches the bridge's port too (its name bound to 127.0.0.1: DNS
// rebinding), but with its own name in Host and its own Origin; every route refuses it.
bool fromOwnPage(const request& req, const std::string& addr);

// Reply builders shared by the routes. Every reply is marked no-store: the page's URL and the
// routes' replies name live sessions, and no cache may keep them.
response plainError(const request& req, http::status status, std::string_view message);
response writeJSON(const request& req, const nlohmann::ordered_json& value);
response writeErr(const request& req, http::status status, std::string_view message);

// The /ws route: upgrades the connection and runs the pane's stream until it ends. The socket
// stays open until the stream ends; the caller closes it.
// `buffered` holds what the client sent after its request (a first frame in the same write).
void socket(const std::shared_ptr<bridgeState>& b, tcp::socket& sock, const boost::beast::flat_buffer& buffered,
            const request& req, const std::string& sid);

}  // namespace korvel::termview::detail
