// How fast the command recorder takes terminal output: 256 MiB of a colourised long listing
// (`ls -lR --color=always`, captured by the benchmark itself, line feeds turned into CR LF as a
// terminal sends them) pushed through `Output` in 32 KiB chunks, the terminal read size of a
// pane. The recorder sits on every pane's output path, so it must stay far faster than the SSH
// stream that feeds it.
//
//   cmake --preset release && cmake --build --preset release --target recorder_bench
//   out/release/bench/recorder/recorder_bench
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "termview/recorder/recorder.h"

namespace {

constexpr size_t kStream = 256u << 20;  // bytes pushed per iteration
constexpr size_t kChunk = 32768;

// The listing, made once: of /usr, or of the directory in KORVEL_BENCH_LS_DIR.
const std::string& capture() {
  static const std::string text = [] {
    const char* dir = std::getenv("KORVEL_BENCH_LS_DIR");
    std::string cmd = std::string("ls -lR --color=always ") + (dir ? dir : "/usr") + " 2>/dev/null";
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (p == nullptr) return out;
    char buf[65536];
    for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) {
      for (size_t i = 0; i < n; i++) {
        if (buf[i] == '\n') out.push_back('\r');
        out.push_back(buf[i]);
      }
      if (out.size() >= kStream) break;
    }
    pclose(p);
    return out;
  }();
  return text;
}

// Pushes kStream bytes of the capture, over and over, through the recorder.
void pushStream(korvel::termview::detail::recorder& rec, benchmark::State& state) {
  const std::string& text = capture();
  size_t pos = 0;
  for (size_t sent = 0; sent < kStream; sent += kChunk) {
    if (pos + kChunk > text.size()) pos = 0;
    auto o = rec.Output(std::string_view(text).substr(pos, kChunk));
    benchmark::DoNotOptimize(o);
    benchmark::DoNotOptimize(rec.TakeEchoes());
    pos += kChunk;
  }
  state.SetBytesProcessed(state.bytes_processed() + static_cast<int64_t>(kStream));
}

// Each iteration: a fresh recorder of 200 columns, `start` run on it, then the stream.
template <typename Start>
void run(benchmark::State& state, Start start) {
  if (capture().size() < kChunk) {
    state.SkipWithError("no ls output to replay");
    return;
  }
  for (auto _ : state) {
    korvel::termview::detail::recorder rec;
    rec.SetSize(50, 200);
    start(rec);
    pushStream(rec, state);
    benchmark::DoNotOptimize(rec.Close());
  }
}

// Fallback mode: a typed command whose output follows.
void BM_RecorderFallback(benchmark::State& state) {
  run(state, [](korvel::termview::detail::recorder& rec) {
    (void)rec.Output("user@host:~$ ");
    (void)rec.Input("ls -lR --color=always /usr");
    (void)rec.Output("ls -lR --color=always /usr");
    (void)rec.Input("\r");
  });
}
BENCHMARK(BM_RecorderFallback)->Unit(benchmark::kMillisecond)->Iterations(3);

// Marker mode: after one whole marked command, the typed command is announced with OSC 133 "E"
// and started with "C".
void BM_RecorderMarker(benchmark::State& state) {
  run(state, [](korvel::termview::detail::recorder& rec) {
    (void)rec.Output("\x1b]133;R\auser@host:~$ ");
    (void)rec.Input("true\r");
    (void)rec.Output("true\r\n\x1b]133;C\a\x1b]133;D;0\a\x1b]133;R\auser@host:~$ ");
    (void)rec.Input("ls -lR --color=always /usr\r");
    (void)rec.Output("ls -lR --color=always /usr\r\n\x1b]133;E;bHMgLWxSIC0tY29sb3I9YWx3YXlzIC91c3I=\a\x1b]133;C\a");
  });
}
BENCHMARK(BM_RecorderMarker)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
