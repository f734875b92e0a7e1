// Test helpers of the terminal bridge: a shell in memory (`fakeTerm`), plain HTTP requests to
// the bridge's routes and a WebSocket client of its stream, all blocking. The tests of the bridge
// and of the terminal window use them, and so do the bridge's benchmarks.
//
//   auto term = std::make_shared<testing::fakeTerm>();
//   bridge->SetDirectory(nullptr, [term](uint64_t, uint64_t) { return Opened{term, "web"}; });
//   auto url = bridge->AttachPanes({{.Title = "web", .Team = 3, .Host = 5}});
//   std::string sid = testing::sidOf(*url);
//   EXPECT_EQ(testing::post(bridge->Addr(), "/reconnect?sid=" + sid).status, 200u);
//   testing::wsClient c;
//   EXPECT_FALSE(c.Open(bridge->Addr(), sid, bridge->Addr()));
//   c.Send(R"({"t":"D","d":"ls\r"})");
//   EXPECT_TRUE(term->WaitInput("ls\r"));
//   term->Emit("file\r\n$ ");
//
// An echoing shell: `term->onWrite = [t = term.get()](std::string_view d) { t->Emit(d); };`.
// An endless one: `term->Repeat("y\r\n")`; one that prints n bytes and ends: `Repeat(text, n)`.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "termview/bridge_state.h"
#include "termview/terminal.h"

namespace korvel::termview::testing {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;

// A shell in memory. Its output is what the test emits, or a pattern repeated (see Repeat); its
// input and the sizes it was given are recorded, and onWrite, when set, runs after every write
// (outside the lock, so it may Emit). Output ends with End or Close; every wait gives up after
// its timeout and says false.
class fakeTerm : public Terminal {
 public:
  static constexpr size_t kNoBudget = std::numeric_limits<size_t>::max();

  base::Status Close() override {
    std::lock_guard lock(mu_);
    closed_ = true;
    ++closes_;
    cv_.notify_all();
    return base::Ok();
  }
  base::Result<size_t> Read(std::span<char> buf) override {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return closed_ || ended_ || !out_.empty() || repeating_; });
    if (closed_) return size_t(0);
    if (out_.empty() && repeating_) {
      if (budget_ == 0) return size_t(0);
      // Whole copies of the pattern while the buffer holds one, else what fits.
      size_t n = buf.size() < pattern_.size() ? buf.size() : buf.size() - buf.size() % pattern_.size();
      n = std::min(n, budget_);
      for (size_t i = 0; i < n;) {
        size_t m = std::min(n - i, pattern_.size() - pos_);
        std::copy_n(pattern_.data() + pos_, m, buf.data() + i);
        pos_ = (pos_ + m) % pattern_.size();
        i += m;
      }
      if (budget_ != kNoBudget) budget_ -= n;
      produced_ += n;
      return n;
    }
    if (out_.empty()) return size_t(0);
    size_t n = std::min(buf.size(), out_.size());
    std::copy_n(out_.begin(), n, buf.begin());
    out_.erase(0, n);
    produced_ += n;
    return n;
  }
  base::Status Resize(int rows, int cols) override {
    std::lock_guard lock(mu_);
    sizes_.emplace_back(rows, cols);
    cv_.notify_all();
    return base::Ok();
  }
  base::Result<size_t> Write(std::string_view d) override {
    std::function<void(std::string_view)> reply;
    {
      std::lock_guard lock(mu_);
      in_ += d;
      reply = onWrite;
      cv_.notify_all();
    }
    if (reply) reply(d);
    return d.size();
  }

  // Queues output; it is read before any repeated pattern.
  void Emit(std::string_view s) {
    std::lock_guard lock(mu_);
    out_ += s;
    cv_.notify_all();
  }
  // Ends the output once the queue is read (while no pattern repeats).
  void End() {
    std::lock_guard lock(mu_);
    ended_ = true;
    cv_.notify_all();
  }
  // From now on, whenever the queue is empty the output is `pattern` over and over (not empty),
  // `budget` bytes of it in all; after those the output ends.
  void Repeat(std::string pattern = "y\r\n", size_t budget = kNoBudget) {
    std::lock_guard lock(mu_);
    pattern_ = std::move(pattern);
    pos_ = 0;
    budget_ = budget;
    repeating_ = true;
    cv_.notify_all();
  }
  // Stops the repeated pattern: the output is the queue again.
  void StopRepeat() {
    std::lock_guard lock(mu_);
    repeating_ = false;
  }

  // The bytes read so far, queued and repeated.
  size_t Produced() {
    std::lock_guard lock(mu_);
    return produced_;
  }
  int Closes() {
    std::lock_guard lock(mu_);
    return closes_;
  }
  std::string Input() {
    std::lock_guard lock(mu_);
    return in_;
  }
  // The last size given, {0, 0} before any.
  std::pair<int, int> LastSize() {
    std::lock_guard lock(mu_);
    return sizes_.empty() ? std::pair{0, 0} : sizes_.back();
  }

  // Waits until pred holds on all the typed input.
  bool WaitInput(const std::function<bool(const std::string&)>& pred, std::chrono::seconds t = kWait) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, t, [&] { return pred(in_); });
  }
  // Waits until the typed input contains part.
  bool WaitInput(const std::string& part, std::chrono::seconds t = kWait) {
    return WaitInput([&](const std::string& in) { return in.find(part) != std::string::npos; }, t);
  }
  // Waits until the shell was given want as its size (at any time), or any size at all.
  bool WaitSize(std::pair<int, int> want, std::chrono::seconds t = kWait) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, t, [&] { return std::find(sizes_.begin(), sizes_.end(), want) != sizes_.end(); });
  }
  bool WaitSized(std::chrono::seconds t = kWait) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, t, [&] { return !sizes_.empty(); });
  }
  bool WaitClosed(std::chrono::seconds t = kWait) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, t, [&] { return closed_; });
  }

  std::function<void(std::string_view)> onWrite;

 private:
  // Long enough for a page in a real window on a loaded machine; a wait ends as soon as it holds.
  static constexpr std::chrono::seconds kWait{180};

  std::mutex mu_;
  std::condition_variable cv_;
  std::string out_, in_;
  std::vector<std::pair<int, int>> sizes_;
  bool closed_ = false, ended_ = false, repeating_ = false;
  std::string pattern_;
  size_t pos_ = 0, budget_ = 0, produced_ = 0;
  int closes_ = 0;
};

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

// A request to the bridge at addr; Host is addr unless `hostField` names another, and Origin is
// sent when given.
inline reply request(const std::string& addr, http::verb method, const std::string& target,
                     const std::optional<std::string>& hostField = std::nullopt,
                     const std::optional<std::string>& origin = std::nullopt) {
  net::io_context io;
  tcp::socket sock(io);
  auto [host, port] = hostPort(addr);
  sock.connect(tcp::endpoint(net::ip::make_address(host), port));
  http::request<http::empty_body> req{method, target, 11};
  req.set(http::field::host, hostField.value_or(addr));
  if (origin) req.set(http::field::origin, *origin);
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
