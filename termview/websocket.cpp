// The /ws route: one pane's terminal over a WebSocket.
//
// Three tasks per socket: this request's task runs the read loop (input, sizes, Ctrl-C), the
// pump task runs the relay's writer, and the terminal reader feeds the relay. The WebSocket
// itself is driven asynchronously on the bridge's I/O thread, which is the only thread that
// touches it after the upgrade: the read loop and the writer each post one operation at a time
// (one read and one write may be in flight together) and wait for its completion. Every
// completion handler holds the connection alive through its shared pointer.
#include <algorithm>
#include <future>
#include <limits>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/websocket.hpp>
#include <nlohmann/json.hpp>

#include "termview/bridge_state.h"
#include "termview/relay.h"
#include "termview/stream_recorder.h"
#include "termview/wire.h"

namespace korvel::termview::detail {

namespace {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
using error_code = boost::system::error_code;

constexpr std::chrono::seconds kWriteDeadline{10};
// After the last frame the bridge half-closes and gives the page this long to close its side.
constexpr std::chrono::seconds kLinger{5};

class wsConn : public std::enable_shared_from_this<wsConn> {
 public:
  explicit wsConn(tcp::socket sock)
      : ws_(std::move(sock)), writeTimer_(ws_.get_executor()), lingerTimer_(ws_.get_executor()) {}

  websocket::stream<tcp::socket>& ws() { return ws_; }

  // The next data message; an error when the socket fails or closes.
  base::Result<std::string> read() {
    std::promise<base::Result<std::string>> done;
    net::post(ws_.get_executor(), [self = shared_from_this(), &done] {
      self->ws_.async_read(self->rbuf_, [self, &done](error_code ec, size_t) {
        if (ec) {
          done.set_value(base::Fail(ec.message()));
          return;
        }
        done.set_value(beast::buffers_to_string(self->rbuf_.data()));
        self->rbuf_.clear();
      });
    });
    return done.get_future().get();
  }

  // One binary frame; the connection is closed when the write takes longer than the deadline.
  base::Status write(std::string_view frame) {
    std::promise<base::Status> done;
    net::post(ws_.get_executor(), [self = shared_from_this(), frame, &done] {
      self->writing_ = true;
      self->writeTimer_.expires_after(kWriteDeadline);
      self->writeTimer_.async_wait([self](error_code ec) {
        if (!ec && self->writing_) self->closeNow();
      });
      self->ws_.binary(true);
      self->ws_.async_write(net::buffer(frame.data(), frame.size()), [self, &done](error_code ec, size_t) {
        self->writing_ = false;
        self->writeTimer_.cancel();
        done.set_value(ec ? base::Status(base::Fail(ec.message())) : base::Ok());
      });
    });
    return done.get_future().get();
  }

  // The output has ended: everything written reaches the page before its end of stream.
  void finish() {
    net::post(ws_.get_executor(), [self = shared_from_this()] {
      error_code ignored;
      beast::get_lowest_layer(self->ws_).shutdown(tcp::socket::shutdown_send, ignored);
      self->lingerTimer_.expires_after(kLinger);
      self->lingerTimer_.async_wait([self](error_code ec) {
        if (!ec) self->closeNow();
      });
    });
  }

  void close() {
    net::post(ws_.get_executor(), [self = shared_from_this()] { self->closeNow(); });
  }

 private:
  // On the I/O thread: pending operations complete with an error.
  void closeNow() {
    error_code ignored;
    writeTimer_.cancel();
    lingerTimer_.cancel();
    beast::get_lowest_layer(ws_).close(ignored);
  }

  websocket::stream<tcp::socket> ws_;
  beast::flat_buffer rbuf_;
  net::steady_timer writeTimer_;
  net::steady_timer lingerTimer_;
  bool writing_ = false;
};

}  // namespace

std::optional<clientMsg> decodeClientMsg(const std::string& text) {
  auto j = nlohmann::json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  clientMsg m;
  auto str = [&](const char* key, std::string& out) {
    auto it = j.find(key);
    if (it == j.end() || it->is_null()) return true;
    if (!it->is_string()) return false;
    out = it->get<std::string>();
    return true;
  };
  auto num = [&](const char* key, std::int64_t& out) {
    auto it = j.find(key);
    if (it == j.end() || it->is_null()) return true;
    if (it->is_number_integer()) {
      if (it->is_number_unsigned() && it->get<std::uint64_t>() > std::uint64_t(std::numeric_limits<std::int64_t>::max())) {
        return false;
      }
      out = it->get<std::int64_t>();
      return true;
    }
    return false;
  };
  if (!str("t", m.T) || !str("d", m.D) || !num("c", m.C) || !num("r", m.R) || !num("n", m.N)) return std::nullopt;
  return m;
}

namespace {

int clampInt(std::int64_t v) {
  return static_cast<int>(std::clamp<std::int64_t>(v, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

// Answers the upgrade. Bytes the client sent right behind its request belong to the stream: the
// handshake fields and those bytes go through the stream's own accept, which keeps what follows
// the request for its first reads. (Its read buffer holds one TCP frame's worth; a client that
// sends more before the reply is refused.)
void acceptUpgrade(websocket::stream<tcp::socket>& ws, const request& req, const beast::flat_buffer& buffered,
                   error_code& ec) {
  if (buffered.size() == 0) {
    ws.accept(req, ec);
    return;
  }
  http::request<http::empty_body> head{req.method(), req.target(), req.version()};
  for (auto f : {http::field::host, http::field::connection, http::field::upgrade, http::field::sec_websocket_key,
                 http::field::sec_websocket_version}) {
    if (auto it = req.find(f); it != req.end()) head.set(f, it->value());
  }
  std::ostringstream text;
  text << head;
  std::string bytes = std::move(text).str() + beast::buffers_to_string(buffered.data());
  ws.accept(net::buffer(bytes), ec);
}

}  // namespace

void socket(const std::shared_ptr<bridgeState>& b, tcp::socket& sock, const beast::flat_buffer& buffered,
            const request& req, const std::string& sid) {
  error_code ec;
  auto s = b->lookup(sid);
  auto claim = s ? s->claimStream() : session::streamClaim{};
  std::shared_ptr<Terminal> term = claim.term;
  // Ends the claim on the ways out before the teardown (which ends it through release).
  struct unclaim {
    session* s;
    const std::shared_ptr<Terminal>& term;
    ~unclaim() {
      if (s && term) s->endStream(term);
    }
  } unclaimed{s.get(), term};
  if (!term) {
    auto res = claim.busy ? plainError(req, http::status::conflict, "Conflict")
                          : plainError(req, http::status::not_found, "会话不存在");
    res.keep_alive(false);
    http::write(sock, res, ec);
    return;
  }
  if (!websocket::is_upgrade(req)) {
    auto res = plainError(req, http::status::bad_request, "Bad Request");
    res.keep_alive(false);
    http::write(sock, res, ec);
    return;
  }
  // Checked again here: a route that answers before the check of serveConn must not upgrade.
  if (!fromOwnPage(req, b->addr)) {
    auto res = plainError(req, http::status::forbidden, "Forbidden");
    res.keep_alive(false);
    http::write(sock, res, ec);
    return;
  }

  auto conn = std::make_shared<wsConn>(std::move(sock));
  auto& ws = conn->ws();
  // Frames go out as soon as they are written: with flow control the page asks for output in
  // small steps, and a frame held back until the previous one is acknowledged stalls each step.
  beast::get_lowest_layer(ws).set_option(tcp::no_delay(true), ec);
  ws.auto_fragment(false);
  ws.read_message_max(1 << 20);
  // Before any asynchronous operation, so this thread may still use the stream directly.
  acceptUpgrade(ws, req, buffered, ec);
  if (ec) return;

  std::unique_ptr<streamRecorder> rec = newStreamRecorder();
  relay r([conn](std::string_view frame) { return conn->write(frame); });
  r.observe = [&](std::string_view chunk) {
    b->emitCommands(s, rec->Output(chunk));
    b->emitEchoes(s, rec->TakeEchoes());
  };

  std::thread reader, pump;
  try {
    reader = std::thread([&] { r.readStdout(*term); });
    pump = std::thread([&] {
      // When the shell ended by itself, half-close so the page reads every frame before the
      // end of the stream; otherwise the socket is going away anyway.
      if (r.writeSocket() && !r.isDone()) {
        conn->finish();
      } else {
        conn->close();
      }
    });
  } catch (const std::system_error&) {
    conn->close();  // no thread to be had (a process limit): the stream ends through the teardown
  }

  while (true) {
    auto msg = conn->read();
    if (!msg) break;
    auto m = decodeClientMsg(*msg);
    if (!m || m->T.size() != 1) continue;
    if (m->T == "D") {
      b->emitCommands(s, rec->Input(m->D));
      b->emitEchoes(s, rec->TakeEchoes());
      if (m->D.find('\x03') != std::string::npos) {
        r.beginDiscard();
      } else {
        r.endDiscard();
      }
      if (!term->Write(m->D)) break;
    } else if (m->T == "S") {
      rec->SetSize(clampInt(m->R), clampInt(m->C));
      (void)term->Resize(clampInt(m->R), clampInt(m->C));
    } else if (m->T == "A") {
      r.acknowledge(m->N);
    }
  }

  // Teardown.
  r.stop();
  b->release(sid, term);
  if (reader.joinable()) reader.join();
  b->emitCommands(s, rec->Close());
  b->emitEchoes(s, rec->TakeEchoes());
  conn->close();
  if (pump.joinable()) pump.join();
}

}  // namespace korvel::termview::detail
