// Pasting into a single-line field as the desktop's search field is one (single line, at most
// 4096 characters: kMaxFieldRunes of desktop/app.h): 4 KB and 4 MB of text from the clipboard,
// from the paste key to the frame that shows the text, then a key typed after it. Each
// iteration starts with a fresh, focused editor in a 300 x 36 view with the built-in faces; the paste takes the two frames a window gives it (the key asks for the
// clipboard, the next frame receives it). Counters: rss_growth_MB, how far the process's
// resident memory grew over the paste (the first iteration, in a process of its own per case
// when run with --benchmark_filter), and key_ms, the frame of one typed character after it.
// The goals: 4 MB shown within 0.5 s with under 100 MB of growth, and the key within a frame.
//
//   out/release/bench/editor/paste_bench --benchmark_filter=BM_Paste/4194304
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>

#include "bench/peer.h"
#include "bench/proc_status.h"
#include "toolkit/font/builtin/builtin.h"
#include "toolkit/io/input/inputtest.h"
#include "toolkit/io/key/event.h"
#include "toolkit/widget/editor.h"

namespace {

using namespace vetra;

text::Shaper& shaper() {
  static text::Shaper s = text::NewShaper({text::NoSystemFonts(), text::WithCollection(font::builtin::Collection())});
  return s;
}

struct Field {
  io::input::inputtest::FakeWindow w;
  widget::Editor e;
  layout::Time now = layout::Time{} + std::chrono::hours(1000);

  Field() {
    e.SingleLine = true;
    e.MaxLen = 4096;
    Frame();
    w.Pointer({.Kind = io::pointer::Press, .Buttons = io::pointer::ButtonPrimary, .Position = {5, 5}});
    w.Pointer({.Kind = io::pointer::Release, .Position = {5, 5}});
    Frame();
  }
  void Frame() {
    now += std::chrono::milliseconds(16);
    w.Frame([&](op::Ops& ops, io::input::Source src) {
      layout::Context gtx;
      gtx.Ops = &ops;
      gtx.Source = src;
      gtx.Now = now;
      gtx.Metric = {.PxPerDp = 1, .PxPerSp = 1};
      gtx.Constraints = layout::Exact({300, 36});
      while (e.Update(gtx)) {
      }
      op::CallOp material = op::Record(ops).Stop();
      e.Layout(gtx, &shaper(), font::Font{}, unit::Sp(14), material, material);
    });
  }
};

// Words of Latin and Chinese text, as addresses and notes are pasted.
std::string pasteText(size_t bytes) {
  const std::string words = "web-01 10.0.0.1 部署 backup 数据库 ";
  std::string s;
  s.reserve(bytes + words.size());
  while (s.size() < bytes) s += words;
  while (s.size() > bytes) s.pop_back();
  while (!s.empty() && (static_cast<unsigned char>(s.back()) & 0xC0) == 0x80) s.pop_back();
  if (!s.empty() && static_cast<unsigned char>(s.back()) >= 0xC0) s.pop_back();
  return s;
}

void BM_Paste(benchmark::State& state) {
  const std::string text = pasteText(size_t(state.range(0)));
  double growthMB = -1, keyMs = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto f = std::make_unique<Field>();
    f->w.Clipboard = text;
    const size_t before = bench::statusBytes("self", "VmRSS:");
    state.ResumeTiming();
    f->w.Key("V", io::key::ModCtrl);
    f->Frame();  // the key asks for the clipboard
    f->Frame();  // the text arrives and is laid out
    state.PauseTiming();
    if (growthMB < 0) growthMB = double(bench::statusBytes("self", "VmRSS:") - before) / (1 << 20);
    if (f->e.Len() == 0) state.SkipWithError("nothing was pasted");
    const auto t0 = std::chrono::steady_clock::now();
    f->w.Commit("x");
    f->Frame();
    keyMs += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    f.reset();
    state.ResumeTiming();
  }
  state.counters["rss_growth_MB"] = growthMB;
  state.counters["key_ms"] = keyMs / double(state.iterations());
}
BENCHMARK(BM_Paste)->Arg(4 << 10)->Arg(4 << 20)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  return korvel::bench::Main(argc, argv, {{"BM_Paste/4194304/real_time", "", 0.5e9}});
}
