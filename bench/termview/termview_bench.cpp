// Terminal bridge benchmarks: output throughput from a fake shell through the bridge to a
// WebSocket client, the desktop process's peak memory while the page reads slowly, and the
// keystroke round trip (input frame in, echo frame out).
//
//   cmake --preset release && cmake --build --preset release --target termview_bench
//   out/release/bench/termview/termview_bench
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "termview/bridge.h"

namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;
using korvel::termview::Terminal;

// Prints `budget` bytes of ordinary shell output (numbered lines), then ends.
class producer : public Terminal {
 public:
  explicit producer(size_t budget) : left_(budget) {
    for (int i = 0; text_.size() < 64 * 1024; ++i) text_ += "drwxr-xr-x 2 root root 4096 Dec 15 07:00 dir" + std::to_string(i) + "\r\n";
  }
  base::Status Close() override {
    std::lock_guard lock(mu_);
    closed_ = true;
    return base::Ok();
  }
  base::Result<size_t> Read(std::span<char> buf) override {
    std::lock_guard lock(mu_);
    if (closed_ || left_ == 0) return size_t(0);
    size_t n = std::min({buf.size(), left_, text_.size() - pos_});
    std::copy_n(text_.data() + pos_, n, buf.data());
    pos_ = (pos_ + n) % (text_.size() / 2);
    left_ -= n;
    return n;
  }
  base::Status Resize(int, int) override { return base::Ok(); }
  base::Result<size_t> Write(std::string_view d) override { return d.size(); }

 private:
  std::mutex mu_;
  std::string text_;
  size_t pos_ = 0;
  size_t left_;
  bool closed_ = false;
};

// Echoes every typed byte back as output, as a shell's line discipline does.
class echoer : public Terminal {
 public:
  base::Status Close() override {
    std::lock_guard lock(mu_);
    closed_ = true;
    cv_.notify_all();
    return base::Ok();
  }
  base::Result<size_t> Read(std::span<char> buf) override {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return closed_ || !pending_.empty(); });
    if (closed_) return size_t(0);
    size_t n = std::min(buf.size(), pending_.size());
    std::copy_n(pending_.data(), n, buf.data());
    pending_.erase(0, n);
    return n;
  }
  base::Status Resize(int, int) override { return base::Ok(); }
  base::Result<size_t> Write(std::string_view d) override {
    std::lock_guard lock(mu_);
    pending_ += d;
    cv_.notify_all();
    return d.size();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::string pending_;
  bool closed_ = false;
};

struct page {
  std::unique_ptr<korvel::termview::Bridge> bridge;
  net::io_context io;
  websocket::stream<tcp::socket> ws{io};

  explicit page(std::shared_ptr<Terminal> term) {
    bridge = std::move(*korvel::termview::Start());
    bridge->SetDirectory(nullptr, [term](std::uint64_t, std::uint64_t) { return korvel::termview::Opened{term, "bench"}; });
    auto url = *bridge->AttachPanes({{.Title = "bench", .Team = 1, .Host = 1}});
    std::string sid = url.substr(url.find("sid=") + 4, 32);
    std::string addr = bridge->Addr();
    auto port = static_cast<unsigned short>(std::stoi(addr.substr(addr.rfind(':') + 1)));
    tcp::endpoint ep(net::ip::make_address("127.0.0.1"), port);
    {
      tcp::socket s(io);
      s.connect(ep);
      http::request<http::empty_body> req{http::verb::post, "/reconnect?sid=" + sid, 11};
      req.set(http::field::host, addr);
      http::write(s, req);
      beast::flat_buffer b;
      http::response<http::string_body> res;
      http::read(s, b, res);
    }
    ws.next_layer().connect(ep);
    ws.next_layer().set_option(tcp::no_delay(true));
    ws.handshake(addr, "/ws?sid=" + sid);
  }
};

// Peak resident memory of this process in bytes; clearPeak starts a new measurement.
size_t peakRSS() {
  std::ifstream f("/proc/self/status");
  for (std::string line; std::getline(f, line);) {
    if (line.starts_with("VmHWM:")) return std::stoul(line.substr(6)) * 1024;
  }
  return 0;
}
void clearPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

void BM_OutputThroughput(benchmark::State& state) {
  const size_t total = size_t(state.range(0)) << 20;
  for (auto _ : state) {
    page p(std::make_shared<producer>(total));
    size_t got = 0;
    beast::flat_buffer buf;
    boost::system::error_code ec;
    while (!ec) {
      p.ws.read(buf, ec);
      got += buf.size();
      buf.clear();
    }
    if (got != total) state.SkipWithError("short output");
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(total));
}
BENCHMARK(BM_OutputThroughput)->Arg(256)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The page reads one frame per millisecond while the shell prints 256 MiB as fast as it can.
void BM_SlowReaderPeakMemory(benchmark::State& state) {
  const size_t total = size_t(256) << 20;
  for (auto _ : state) {
    state.PauseTiming();
    clearPeak();
    size_t before = peakRSS();
    state.ResumeTiming();
    page p(std::make_shared<producer>(total));
    beast::flat_buffer buf;
    boost::system::error_code ec;
    size_t got = 0;
    for (int i = 0; !ec && got < (size_t(32) << 20); ++i) {
      p.ws.read(buf, ec);
      got += buf.size();
      buf.clear();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    state.counters["peak_MiB"] = double(peakRSS()) / (1 << 20);
    state.counters["growth_MiB"] = double(peakRSS() - before) / (1 << 20);
    state.counters["read_MiB"] = double(got) / (1 << 20);
  }
}
BENCHMARK(BM_SlowReaderPeakMemory)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_KeystrokeRoundTrip(benchmark::State& state) {
  page p(std::make_shared<echoer>());
  p.ws.text(true);
  const std::string msg = R"({"t":"D","d":"x"})";
  beast::flat_buffer buf;
  for (auto _ : state) {
    p.ws.write(net::buffer(msg));
    p.ws.read(buf);
    buf.clear();
  }
}
BENCHMARK(BM_KeystrokeRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
