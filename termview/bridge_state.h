// The bridge's shared state, seen by the server (bridge.cpp) and the WebSocket stream
// (stream.cpp). Not part of the public interface.
//
// Locks: `mu` guards the session map, the directory and the hook, and is held only for those
// accesses; `tasksMu` guards the task count and the open connections. A session's own lock is
// never taken while `mu` is held, and no lock is held while a callback runs or a terminal closes.
#pragma once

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

struct bridgeState {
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
  std::map<std::uint64_t, int> conns;  // connection id -> socket descriptor

  // Runs fn on a task of its own that Close waits for; false once closing.
  bool spawn(std::function<void()> fn);
  // Registers an open connection's descriptor so Close can shut it down; 0 once closing.
  std::uint64_t trackConn(int fd);
  void untrackConn(std::uint64_t id);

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

// Reply builders shared by the routes.
response plainError(const request& req, http::status status, std::string_view message);
response writeJSON(const request& req, const nlohmann::ordered_json& value);
response writeErr(const request& req, http::status status, std::string_view message);

// The /ws route: upgrades the connection and runs the pane's stream until it ends. The socket
// stays open until the stream ends; the caller closes it.
void socket(const std::shared_ptr<bridgeState>& b, tcp::socket& sock, const request& req,
            const std::string& sid);

}  // namespace korvel::termview::detail
