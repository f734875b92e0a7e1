// Terminal bridge benchmarks: output throughput from a fake shell through the bridge to a
// WebSocket client, the desktop process's peak memory while the page reads slowly, and the
// keystroke round trip (input frame in, echo frame out).
//
//   cmake --preset release && cmake --build --preset release --target termview_bench
//   out/release/bench/termview/termview_bench
#include <benchmark/benchmark.h>

#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "bench/proc_status.h"
#include "termview/bridge.h"
#include "termview/testing.h"

namespace {

using korvel::termview::Terminal;
using korvel::termview::testing::fakeTerm;
namespace net = korvel::termview::testing::net;
namespace beast = korvel::termview::testing::beast;
namespace websocket = korvel::termview::testing::websocket;
using tcp = net::ip::tcp;

// A shell that prints `budget` bytes of ordinary shell output (numbered lines), then ends.
std::shared_ptr<fakeTerm> producer(size_t budget) {
  std::string text;
  for (int i = 0; text.size() < 64 * 1024; ++i) text += "drwxr-xr-x 2 root root 4096 Dec 15 07:00 dir" + std::to_string(i) + "\r\n";
  auto term = std::make_shared<fakeTerm>();
  term->Repeat(std::move(text), budget);
  return term;
}

// A shell that echoes every typed byte back as output, as a shell's line discipline does.
std::shared_ptr<fakeTerm> echoer() {
  auto term = std::make_shared<fakeTerm>();
  term->onWrite = [t = term.get()](std::string_view d) { t->Emit(d); };
  return term;
}

// A page of one pane on `term`, connected, with its stream open.
struct page {
  std::unique_ptr<korvel::termview::Bridge> bridge;
  net::io_context io;
  websocket::stream<tcp::socket> ws{io};

  explicit page(std::shared_ptr<Terminal> term) {
    namespace testing = korvel::termview::testing;
    bridge = std::move(*korvel::termview::Start());
    bridge->SetDirectory(nullptr, [term](std::uint64_t, std::uint64_t) { return korvel::termview::Opened{term, "bench"}; });
    std::string sid = testing::sidOf(*bridge->AttachPanes({{.Title = "bench", .Team = 1, .Host = 1}}));
    std::string addr = bridge->Addr();
    testing::post(addr, "/reconnect?sid=" + sid);
    auto [host, port] = testing::hostPort(addr);
    ws.next_layer().connect(tcp::endpoint(net::ip::make_address(host), port));
    ws.next_layer().set_option(tcp::no_delay(true));
    ws.handshake(addr, "/ws?sid=" + sid);
  }
};

// Peak resident memory of this process in bytes; clearPeak starts a new measurement.
size_t peakRSS() { return bench::statusBytes("self", "VmHWM:"); }
void clearPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

void BM_OutputThroughput(benchmark::State& state) {
  const size_t total = size_t(state.range(0)) << 20;
  for (auto _ : state) {
    page p(producer(total));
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
    page p(producer(total));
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
  page p(echoer());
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
