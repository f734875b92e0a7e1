// Test helpers of the terminal bridge: plain HTTP requests to its routes and a WebSocket client
// of its stream, both blocking.
//
//   auto url = bridge->AttachPanes({{.Title = "web", .Team = 3, .Host = 5}});
//   std::string sid = testing::sidOf(*url);
//   EXPECT_EQ(testing::post(bridge->Addr(), "/reconnect?sid=" + sid).status, 200u);
//   testing::wsClient c;
//   EXPECT_FALSE(c.Open(bridge->Addr(), sid, bridge->Addr()));
//   c.Send(R"({"t":"D","d":"ls\r"})");
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "termview/bridge_state.h"

namespace korvel::termview::testing {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;

struct reply {
  unsigned status = 0;
  std::string contentType;
  std::string body;
  http::response<http::string_body> raw;
};

inline std::pair<std::string, unsigned short> hostPort(const std::string& addr) {
  auto colon = addr.rfind(':');
  return {addr.substr(0, colon), static_cast<unsigned short>(std::stoi(addr.substr(colon + 1)))};
}

inline reply request(const std::string& addr, http::verb method, const std::string& target) {
  net::io_context io;
  tcp::socket sock(io);
  auto [host, port] = hostPort(addr);
  sock.connect(tcp::endpoint(net::ip::make_address(host), port));
  http::request<http::empty_body> req{method, target, 11};
  req.set(http::field::host, addr);
  http::write(sock, req);
  beast::flat_buffer buf;
  reply r;
  http::read(sock, buf, r.raw);
  r.status = r.raw.result_int();
  r.contentType = std::string(r.raw[http::field::content_type]);
  r.body = r.raw.body();
  return r;
}

inline reply get(const std::string& addr, const std::string& target) { return request(addr, http::verb::get, target); }
inline reply post(const std::string& addr, const std::string& target) { return request(addr, http::verb::post, target); }

inline std::string sidOf(const std::string& url) {
  auto sids = detail::sidsFromPage(url);
  return sids.empty() ? "" : sids[0];
}

// A WebSocket client of the bridge.
struct wsClient {
  net::io_context io;
  websocket::stream<tcp::socket> ws{io};

  // Connects and upgrades; the error of a refused upgrade.
  boost::system::error_code Open(const std::string& addr, const std::string& sid, const std::string& host,
                                 std::optional<std::string> origin = std::nullopt) {
    auto [h, port] = hostPort(addr);
    ws.next_layer().connect(tcp::endpoint(net::ip::make_address(h), port));
    ws.set_option(websocket::stream_base::decorator([origin](websocket::request_type& req) {
      if (origin) req.set(http::field::origin, *origin);
    }));
    boost::system::error_code ec;
    ws.handshake(host, "/ws?sid=" + sid, ec);
    return ec;
  }
  void Send(const std::string& json) {
    ws.text(true);
    ws.write(net::buffer(json));
  }
  // Reads frames until pred holds on everything received; false when the stream ends first.
  bool ReadUntil(std::string& got, const std::function<bool(const std::string&)>& pred) {
    while (!pred(got)) {
      beast::flat_buffer buf;
      boost::system::error_code ec;
      ws.read(buf, ec);
      if (ec) return false;
      got += beast::buffers_to_string(buf.data());
    }
    return true;
  }
};

}  // namespace korvel::termview::testing
