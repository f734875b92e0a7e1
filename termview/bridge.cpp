#include "termview/bridge.h"

#include <sys/socket.h>

#include <charconv>
#include <cstdio>
#include <future>
#include <utility>

#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <fmt/format.h>

#include "base/json.h"
#include "termview/assets.h"
#include "termview/bridge_state.h"
#include "termview/peer.h"
#include "termview/query.h"
#include "termview/wire.h"

namespace korvel::termview {

namespace detail {

namespace beast = boost::beast;

// --- tasks and connections ---------------------------------------------------------------

bool bridgeState::spawn(std::function<void()> fn) {
  {
    std::lock_guard lock(tasksMu);
    if (closing) return false;
    ++tasks;
  }
  auto done = [this] {
    std::lock_guard lock(tasksMu);
    if (--tasks == 0) tasksCv.notify_all();
  };
  // Detached, but counted: Close waits until the count is back at zero. The task keeps the
  // state alive through `fn`'s captures, so its last steps never touch freed memory.
  try {
    std::thread([fn = std::move(fn), done] {
      try {
        fn();
      } catch (const std::exception&) {
        // A request that failed this way has lost its connection; the bridge goes on.
      }
      done();
    }).detach();
  } catch (const std::system_error&) {
    done();  // no thread to be had (a process limit): the caller drops the work
    return false;
  }
  return true;
}

std::uint64_t bridgeState::trackConn(int fd) {
  std::lock_guard lock(tasksMu);
  if (closing) return 0;
  size_t live = 0;
  std::map<std::uint64_t, conn>::iterator oldest = conns.end();
  for (auto it = conns.begin(); it != conns.end(); ++it) {
    if (it->second.evicted) continue;
    ++live;
    if (it->second.awaitingHead && (oldest == conns.end() || it->second.since < oldest->second.since)) oldest = it;
  }
  // Evicted connections are on their way out; never let them pile up behind the cap either.
  if (conns.size() >= 2 * kMaxConns) return 0;
  if (live >= kMaxConns) {
    if (oldest == conns.end()) return 0;
    oldest->second.evicted = true;
    ::shutdown(oldest->second.fd, SHUT_RDWR);
  }
  conns[++nextConn] = conn{.fd = fd, .since = std::chrono::steady_clock::now()};
  return nextConn;
}

void bridgeState::untrackConn(std::uint64_t id) {
  std::lock_guard lock(tasksMu);
  conns.erase(id);
}

void bridgeState::awaitHead(std::uint64_t id, bool waiting) {
  std::uint64_t wait = 0;
  {
    std::lock_guard lock(tasksMu);
    auto it = conns.find(id);
    if (it == conns.end()) return;
    it->second.awaitingHead = waiting;
    if (!waiting) return;
    wait = ++it->second.wait;
    it->second.since = std::chrono::steady_clock::now();
  }
  // The timer lives on the I/O thread; when it fires on a connection still in the same wait,
  // the connection is shut down (its task then closes it). The descriptor stays open while the
  // connection is in the table, so the shutdown never reaches another socket.
  net::post(io, [w = weak_from_this(), id, wait] {
    auto b = w.lock();
    if (!b) return;
    auto timer = std::make_shared<net::steady_timer>(b->io, kHeadDeadline);
    timer->async_wait([timer, w, id, wait](boost::system::error_code ec) {
      auto b = w.lock();
      if (ec || !b) return;
      std::lock_guard lock(b->tasksMu);
      auto it = b->conns.find(id);
      if (it != b->conns.end() && it->second.awaitingHead && it->second.wait == wait) ::shutdown(it->second.fd, SHUT_RDWR);
    });
  });
}

// --- sessions ----------------------------------------------------------------------------

std::shared_ptr<session> bridgeState::lookup(const std::string& sid) {
  std::lock_guard lock(mu);
  auto it = sessions.find(sid);
  return it == sessions.end() ? nullptr : it->second;
}

Directory bridgeState::directory() {
  std::lock_guard lock(mu);
  return dir;
}

void bridgeState::release(const std::string& sid, const std::shared_ptr<Terminal>& term) {
  if (auto s = lookup(sid)) {
    s->endStream(term);
    s->clear(term);
  }
  closeTerminal(term);
}

void bridgeState::drop(const std::vector<std::string>& sids, bool onlyUnheld) {
  std::vector<std::shared_ptr<session>> removed;
  {
    std::lock_guard lock(mu);
    for (const auto& sid : sids) {
      auto it = sessions.find(sid);
      if (it == sessions.end() || (onlyUnheld && it->second->held)) continue;
      removed.push_back(std::move(it->second));
      sessions.erase(it);
    }
  }
  for (auto& s : removed) closeTerminal(s->take());
}

bool bridgeState::markHeld(const std::vector<std::string>& sids) {
  std::lock_guard lock(mu);
  for (const auto& sid : sids) {
    auto it = sessions.find(sid);
    if (it == sessions.end() || it->second->held) return false;
  }
  for (const auto& sid : sids) sessions[sid]->held = true;
  return true;
}

namespace {

bool blank(std::string_view s) {
  for (char c : s) {
    if (!isSpace(c)) return false;
  }
  return true;
}

}  // namespace

namespace {

// The hook and the pane's team and host, or no hook.
struct hookCall {
  CommandHook hook;
  std::uint64_t team = 0;
  std::uint64_t host = 0;
};

std::optional<hookCall> hookFor(bridgeState& b, const std::shared_ptr<session>& s) {
  hookCall call;
  {
    std::lock_guard lock(b.mu);
    call.hook = b.onCommand;
  }
  if (!call.hook) return std::nullopt;
  auto m = s->meta();
  call.team = m.team;
  call.host = m.host;
  return call;
}

}  // namespace

void bridgeState::emitCommands(const std::shared_ptr<session>& s, const std::vector<Command>& commands) {
  if (!s || commands.empty()) return;
  auto call = hookFor(*this, s);
  if (!call) return;
  for (const auto& c : commands) {
    if (blank(c.Text)) continue;
    pool.submit([call = *call, c] { call.hook(call.team, call.host, c); });
  }
}

void bridgeState::emitEchoes(const std::shared_ptr<session>& s, const std::vector<Echo>& echoes) {
  if (!s || echoes.empty()) return;
  auto call = hookFor(*this, s);
  if (!call) return;
  for (const auto& e : echoes) {
    Command c;
    c.Seq = e.Seq;
    c.Output = e.Text;
    c.Echo = true;
    pool.submit([call = *call, c = std::move(c)] { call.hook(call.team, call.host, c); });
  }
}

// --- replies -----------------------------------------------------------------------------

namespace {

response reply(const request& req, http::status status, std::string_view contentType, std::string body) {
  response res{status, req.version()};
  res.set(http::field::content_type, contentType);
  res.set(http::field::cache_control, "no-store");
  res.body() = std::move(body);
  res.keep_alive(req.keep_alive());
  res.prepare_payload();
  return res;
}

}  // namespace

bool fromOwnPage(const request& req, const std::string& addr) {
  std::string_view host = req[http::field::host];
  if (host != "127.0.0.1" && !host.starts_with("127.0.0.1:")) return false;
  auto origin = req.find(http::field::origin);
  return origin == req.end() || origin->value() == "http://" + addr;
}

response plainError(const request& req, http::status status, std::string_view message) {
  response res = reply(req, status, "text/plain; charset=utf-8", fmt::format("{}\n", message));
  res.set("X-Content-Type-Options", "nosniff");
  return res;
}

response writeJSON(const request& req, const nlohmann::ordered_json& value) {
  return reply(req, http::status::ok, "application/json; charset=utf-8", base::JsonText(value) + "\n");
}

response writeErr(const request& req, http::status status, std::string_view message) {
  return reply(req, status, "application/json; charset=utf-8",
               base::JsonText(nlohmann::ordered_json{{"error", message}}) + "\n");
}

// --- routes ------------------------------------------------------------------------------

target splitTarget(std::string_view t) {
  size_t q = t.find('?');
  target out;
  std::string_view path = t.substr(0, q);
  // The path is percent-decoded ("+" stays itself in a path).
  for (size_t i = 0; i < path.size(); ++i) {
    if (path[i] == '%' && i + 2 < path.size()) {
      auto v = queryUnescape(path.substr(i, 3));
      if (v) {
        out.path += *v;
        i += 2;
        continue;
      }
    }
    out.path += path[i];
  }
  if (q != std::string_view::npos) out.query = parseQuery(t.substr(q + 1));
  return out;
}

namespace {

std::string sidOf(const target& t) { return firstValue(t.query, "sid").value_or(""); }

response asset(const request& req, std::string_view name, std::string_view contentType) {
  auto data = embeddedFile(name);
  if (!data) return plainError(req, http::status::not_found, fmt::format("open {}: file does not exist", name));
  return reply(req, http::status::ok, contentType, std::string(*data));
}

response page(const request& req, const target& t) {
  if (t.path != "/") return plainError(req, http::status::not_found, "404 page not found");
  auto data = embeddedFile("page.html");
  if (!data) return plainError(req, http::status::internal_server_error, "open page.html: file does not exist");
  return reply(req, http::status::ok, "text/html; charset=utf-8", std::string(*data));
}

response hosts(bridgeState& b, const request& req, const target& t) {
  auto s = b.lookup(sidOf(t));
  if (!s) return writeErr(req, http::status::not_found, "会话不存在");
  auto m = s->meta();
  auto list = b.directory().List;
  if (!list) return writeErr(req, http::status::service_unavailable, "无法读取主机");
  auto got = list(m.team);
  if (!got) return writeErr(req, http::status::bad_gateway, got.error().Message());
  auto rows = nlohmann::ordered_json::array();
  for (const auto& h : *got) {
    rows.push_back(nlohmann::ordered_json{{"id", h.ID}, {"mark", h.Mark}, {"ip", h.IP}, {"user", h.User}});
  }
  return writeJSON(req, nlohmann::ordered_json{{"current", m.host}, {"hosts", std::move(rows)}});
}

response swap(bridgeState& b, const request& req, const target& t, std::uint64_t host) {
  auto s = b.lookup(sidOf(t));
  if (!s) return writeErr(req, http::status::not_found, "会话不存在");
  if (!s->begin()) return writeErr(req, http::status::conflict, "正在连接");
  struct ender {
    session& s;
    ~ender() { s.end(); }
  } end{*s};
  auto m = s->meta();
  std::uint64_t targetHost = host != 0 ? host : m.host;
  if (targetHost == 0) return writeErr(req, http::status::bad_request, "会话没有主机");
  auto open = b.directory().Open;
  if (!open) return writeErr(req, http::status::service_unavailable, "无法连接主机");
  Opened got = open(m.team, targetHost);
  if (got.Err) {
    closeTerminal(got.Term);
    return writeErr(req, http::status::bad_gateway, got.Err->Message());
  }
  if (!got.Term) return writeErr(req, http::status::bad_gateway, "无法连接主机");
  s->replace(got.Term, targetHost, got.Title);
  return writeJSON(req, nlohmann::ordered_json{{"host", targetHost}, {"title", got.Title}});
}

std::optional<std::uint64_t> parseHostID(const std::optional<std::string>& text) {
  if (!text || text->empty()) return std::nullopt;
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), v, 10);
  if (ec != std::errc() || end != text->data() + text->size() || v == 0) return std::nullopt;
  return v;
}

response switchHost(bridgeState& b, const request& req, const target& t) {
  auto host = parseHostID(firstValue(t.query, "host"));
  if (!host) return writeErr(req, http::status::bad_request, "请选择主机");
  return swap(b, req, t, *host);
}

response methodNotAllowed(const request& req, std::string_view allow) {
  response res = plainError(req, http::status::method_not_allowed, "Method Not Allowed");
  res.set(http::field::allow, allow);
  return res;
}

// The hold: answers a chunked reply that never sends a chunk and keeps the connection until
// the window process closes it (or dies); then the page's sessions go.
void hold(bridgeState& b, tcp::socket& sock, beast::flat_buffer& buf, const request& req, const target& t) {
  auto sids = splitSIDs(firstValue(t.query, "sid").value_or(""));
  if (sids.empty() || !b.markHeld(sids)) {
    boost::system::error_code ec;
    response res = writeErr(req, http::status::not_found, "会话不存在");
    res.keep_alive(false);
    http::write(sock, res, ec);
    return;
  }
  static constexpr std::string_view kHead =
      "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nTransfer-Encoding: chunked\r\n\r\n";
  boost::system::error_code ec;
  net::write(sock, net::buffer(kHead), ec);
  if (!ec && buf.size() == 0) {
    // Anything the peer sends, its close or a failure ends the hold; there is no deadline.
    char byte;
    sock.read_some(net::buffer(&byte, 1), ec);
  }
  b.drop(sids, false);
}

// One connection: requests in turn until the peer closes, a route takes the connection over,
// or the bridge closes.
void serveConn(const std::shared_ptr<bridgeState>& b, tcp::socket sock, std::uint64_t id) {
  // Leaves the table before the socket closes, on every way out.
  struct untrack {
    bridgeState& b;
    std::uint64_t id;
    ~untrack() { b.untrackConn(id); }
  } untracked{*b, id};
  // Keystrokes and their echoes are small frames; do not hold them back for coalescing.
  boost::system::error_code nodelayErr;
  sock.set_option(tcp::no_delay(true), nodelayErr);
  beast::flat_buffer buf;
  while (true) {
    boost::system::error_code ec;
    http::request_parser<http::string_body> parser;
    parser.body_limit(1 << 20);
    // The deadline covers the request's head and its (small) body.
    b->awaitHead(id, true);
    http::read(sock, buf, parser, ec);
    b->awaitHead(id, false);
    if (ec) break;
    request req = parser.release();
    target t = splitTarget(req.target());
    bool get = req.method() == http::verb::get || req.method() == http::verb::head;
    bool post = req.method() == http::verb::post;
    std::optional<response> res;
    if (!fromOwnPage(req, b->addr)) {
      // Refused before any route: a forged Host or a foreign Origin reaches no session.
      response refused = plainError(req, http::status::forbidden, "Forbidden");
      refused.keep_alive(false);
      http::write(sock, refused, ec);
      break;
    }
    if (get && t.path == "/hold") {
      hold(*b, sock, buf, req, t);
      break;
    }
    if (get && t.path == "/ws") {
      socket(b, sock, buf, req, sidOf(t));
      break;
    }
    if (get && t.path == "/xterm.js") {
      res = asset(req, "assets/xterm.js", "text/javascript; charset=utf-8");
    } else if (get && t.path == "/xterm.css") {
      res = asset(req, "assets/xterm.css", "text/css; charset=utf-8");
    } else if (get && t.path == "/addon-fit.js") {
      res = asset(req, "assets/addon-fit.js", "text/javascript; charset=utf-8");
    } else if (get && t.path == "/addon-webgl.js") {
      res = asset(req, "assets/addon-webgl.js", "text/javascript; charset=utf-8");
    } else if (get && t.path == "/viewport.js") {
      res = asset(req, "assets/viewport.js", "text/javascript; charset=utf-8");
    } else if (get && t.path == "/lines.js") {
      res = asset(req, "assets/lines.js", "text/javascript; charset=utf-8");
    } else if (get && t.path == "/mono.ttf") {
      res = asset(req, "assets/mono.ttf", "font/ttf");
    } else if (get && t.path == "/hosts") {
      res = hosts(*b, req, t);
    } else if (post && t.path == "/reconnect") {
      res = swap(*b, req, t, 0);
    } else if (post && t.path == "/switch") {
      res = switchHost(*b, req, t);
    } else if (get) {
      res = page(req, t);
    } else if (t.path == "/reconnect" || t.path == "/switch") {
      res = methodNotAllowed(req, "GET, HEAD, POST");
    } else {
      res = methodNotAllowed(req, "GET, HEAD");
    }
    if (req.method() == http::verb::head) {
      http::response<http::empty_body> head{res->result(), res->version()};
      head.base() = res->base();
      http::write(sock, head, ec);
    } else {
      http::write(sock, *res, ec);
    }
    if (ec || res->need_eof()) break;
  }
  boost::system::error_code ignored;
  sock.shutdown(tcp::socket::shutdown_both, ignored);
}

// Admits a connection and serves it on a task of its own; one that finds no room or no task is
// closed at once.
void serveNew(const std::shared_ptr<bridgeState>& b, tcp::socket sock) {
  std::uint64_t id = b->trackConn(sock.native_handle());
  if (id == 0) return;
  auto conn = std::make_shared<tcp::socket>(std::move(sock));
  if (!b->spawn([b, conn, id] { serveConn(b, std::move(*conn), id); })) b->untrackConn(id);
}

void acceptNext(const std::shared_ptr<bridgeState>& b) {
  b->acceptor.async_accept([w = std::weak_ptr<bridgeState>(b)](boost::system::error_code ec, tcp::socket sock) {
    auto b = w.lock();
    if (!b || ec == net::error::operation_aborted || !b->acceptor.is_open()) return;
    // Another local user's connection is closed before anything is read from it.
    if (!ec && peerIsOwnUser(sock.native_handle())) serveNew(b, std::move(sock));
    acceptNext(b);
  });
}

}  // namespace

}  // namespace detail

// --- Bridge --------------------------------------------------------------------------------

Bridge::Bridge(std::shared_ptr<detail::bridgeState> s) : s_(std::move(s)) {}

Bridge::~Bridge() {
  // A destructor must not throw. Should closing fail half-way (a terminal's Close that threw, no
  // memory for the closing work), the failure is told and the server stopped all the same.
  try {
    Close();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "terminal bridge: closing: %s\n", e.what());
    auto& b = *s_;
    b.pool.stop();
    b.io.stop();
    try {
      if (b.ioThread.joinable()) b.ioThread.join();
    } catch (const std::exception&) {
      b.ioThread.detach();
    }
  }
}

const std::string& Bridge::Addr() const { return s_->addr; }

base::Result<std::unique_ptr<Bridge>> Start() {
  using namespace detail;
  auto b = std::make_shared<bridgeState>();
  boost::system::error_code ec;
  tcp::endpoint ep(net::ip::make_address_v4("127.0.0.1"), 0);
  b->acceptor.open(ep.protocol(), ec);
  if (!ec) b->acceptor.bind(ep, ec);
  if (!ec) b->acceptor.listen(net::socket_base::max_listen_connections, ec);
  if (ec) return base::Fail(fmt::format("listen tcp 127.0.0.1:0: {}", ec.message()));
  b->addr = fmt::format("127.0.0.1:{}", b->acceptor.local_endpoint().port());
  acceptNext(b);
  b->ioThread = std::thread([io = &b->io] {
    auto guard = net::make_work_guard(*io);
    io->run();
  });
  return std::unique_ptr<Bridge>(new Bridge(std::move(b)));
}

void Bridge::SetDirectory(ListFunc list, OpenFunc open) {
  std::lock_guard lock(s_->mu);
  s_->dir = Directory{std::move(list), std::move(open)};
}

void Bridge::SetCommandHook(CommandHook hook) {
  std::lock_guard lock(s_->mu);
  s_->onCommand = std::move(hook);
}

base::Result<std::string> Bridge::AttachPanes(const std::vector<Pane>& panes) {
  if (panes.empty()) return base::Fail("没有可连接的主机");
  std::vector<std::string> sids, titles, hostTexts;
  for (const auto& p : panes) {
    TRY_ASSIGN(std::string sid, detail::newSID());
    sids.push_back(std::move(sid));
    std::string title = p.Title;
    for (char& c : title) {
      if (c == '\n') c = ' ';
    }
    titles.push_back(std::move(title));
    hostTexts.push_back(fmt::format("{}", p.Host));
  }
  {
    std::lock_guard lock(s_->mu);
    for (size_t i = 0; i < panes.size(); ++i) {
      s_->sessions[sids[i]] = std::make_shared<detail::session>(panes[i].Term, panes[i].Team, panes[i].Host, titles[i]);
    }
  }
  std::map<std::string, std::string> values{
      {"sid", fmt::format("{}", fmt::join(sids, ","))},
      {"title", fmt::format("{}", fmt::join(titles, "\n"))},
      {"host", fmt::format("{}", fmt::join(hostTexts, ","))},
  };
  if (panes.size() >= 2) {
    values["label"] = fmt::format("分屏 ×{}", panes.size());
  } else if (!titles[0].empty()) {
    values["label"] = titles[0];
  }
  return fmt::format("http://{}/?{}", s_->addr, detail::encodeQuery(values));
}

void Bridge::DropPage(std::string_view pageURL) { s_->drop(detail::sidsFromPage(pageURL), false); }

size_t Bridge::SessionCount() const {
  std::lock_guard lock(s_->mu);
  return s_->sessions.size();
}

void Bridge::ExpireUnlessHeld(std::string_view pageURL, std::chrono::steady_clock::duration delay) {
  auto sids = detail::sidsFromPage(pageURL);
  auto timer = std::make_shared<detail::net::steady_timer>(s_->io, delay);
  timer->async_wait([timer, w = std::weak_ptr<detail::bridgeState>(s_), sids](boost::system::error_code ec) {
    auto b = w.lock();
    if (ec || !b) return;
    if (!b->spawn([b, sids] { b->drop(sids, true); })) b->drop(sids, true);
  });
}

void Bridge::Close() {
  auto& b = *s_;
  {
    std::lock_guard lock(b.tasksMu);
    if (b.closing) return;
    b.closing = true;
  }
  std::map<std::string, std::shared_ptr<detail::session>> old;
  {
    std::lock_guard lock(b.mu);
    old.swap(b.sessions);
  }
  for (auto& [sid, s] : old) detail::closeTerminal(s->current());

  std::promise<void> closed;
  detail::net::post(b.io, [&] {
    boost::system::error_code ignored;
    b.acceptor.close(ignored);
    closed.set_value();
  });
  closed.get_future().wait();
  {
    std::unique_lock lock(b.tasksMu);
    // Shutting a descriptor down (unlike closing it) is safe while another thread blocks on it:
    // its read or write returns, and the connection's own task closes it.
    for (auto& [id, c] : b.conns) ::shutdown(c.fd, SHUT_RDWR);
    b.tasksCv.wait(lock, [&] { return b.tasks == 0; });
  }
  b.pool.stop();
  b.io.stop();
  if (b.ioThread.joinable()) b.ioThread.join();
}

}  // namespace korvel::termview
