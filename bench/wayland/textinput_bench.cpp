// Text input on Wayland, per keystroke:
// - Surrounding/<mix>: `textInputSurrounding` on a snippet of 2,000 code points on each side of
//   the caret, the 4,000-byte window cut from it. mix 0 is Latin only (the window holds 4,000
//   code points), 1 Latin and Chinese words mixed, 2 Chinese only (1,333 code points).
// - Copy/<mix>: a plain copy of the same 4,000 bytes into a new string, the floor the window's
//   cut is measured against; the run ends with the ratio of each pair.
// - Keystroke: a real Window with a real editor on the fake compositor, text input active on
//   the mixed text, typing through the input method: the compositor sends commit_string "a"
//   and done; the client puts the character into the editor and answers at once, the editor
//   draws it, and EditorStateChanged sends the new caret rectangle and commits. The time runs
//   from the compositor's events until it holds that last commit. frame_us is the share the
//   frame's Frame call took (the window's frame processing and EditorStateChanged with its
//   requests).
// - RoundTrip: a ping answered by the client, the floor of any request the compositor sees.
//
//   out/release/bench/wayland/wayland_textinput_bench
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "base/utf8.h"

#include "tests/fixtures/wayland/fake_compositor.h"
#include "toolkit/app/wayland_textinput.h"
#include "toolkit/app/wltest.h"

namespace {

using namespace vetra;
using app::detail::editorState;

// 2,000 code points of Latin, words of both mixed, or Chinese.
std::string side(int mix) {
  static const std::string latin = "the quick brown fox jumps over the lazy dog ";
  static const std::string chinese = "你好世界输入法候选词";
  std::string side;
  int n = 0;
  for (int word = 0; n < 2000; word++) {
    const bool han = mix == 2 || (mix == 1 && word % 2 == 1);
    const std::string& w = han ? chinese : latin;
    for (size_t i = 0; i < w.size() && n < 2000;) {
      const size_t len = han ? 3 : 1;
      side.append(w, i, len);
      i += len;
      n++;
    }
  }
  return side;
}

// The same text on each side of the caret.
editorState snippet(int mix) {
  const std::string half = side(mix);
  editorState s;
  s.EditorState.Snippet = {.Range = {10000, 14000}, .Text = half + half};
  s.EditorState.Selection.Range = {12000, 12000};
  return s;
}

void Surrounding(benchmark::State& state) {
  const editorState s = snippet(int(state.range(0)));
  for (auto _ : state) {
    app::detail::surroundingText t = app::detail::textInputSurrounding(s);
    benchmark::DoNotOptimize(t);
  }
  const std::string window = app::detail::textInputSurrounding(s).text;
  state.counters["bytes"] = double(window.size());
  state.counters["codepoints"] = double(base::utf8::RuneCount(window));
}
BENCHMARK(Surrounding)->DenseRange(0, 2);

void Copy(benchmark::State& state) {
  const std::string window = app::detail::textInputSurrounding(snippet(int(state.range(0)))).text;
  for (auto _ : state) {
    std::string c(window);
    benchmark::DoNotOptimize(c);
  }
}
BENCHMARK(Copy)->DenseRange(0, 2);

using korvel::fixtures::wayland::FakeCompositor;
namespace wltest = app::wltest;

void Keystroke(benchmark::State& state) {
  FakeCompositor fake;
  wltest::editorWindow win(fake, [](widget::Editor& e) {
    const std::string half = side(1);
    e.SetText(half + half);
    e.SetCaret(2000, 2000);
  });
  if (!win.Focused()) return state.SkipWithError("the editor never had the focus");
  fake.TextInputEnter();
  if (!wltest::commits(fake, 1)) return state.SkipWithError("no activation");
  int caret = 2000;
  double frames = 0;
  for (auto _ : state) {
    const uint32_t serial = fake.TextInputCommits();
    const auto before = win.Shown().frameTime;
    fake.CommitString("a");
    fake.TextInputDone(serial);
    caret++;
    // The answer to the done, then the frame's cursor rectangle.
    if (!wltest::commits(fake, serial + 2) ||
        !win.WaitFor([&](const wltest::shown& s) { return s.selection.first == caret; })) {
      return state.SkipWithError("the keystroke was not answered");
    }
    frames += std::chrono::duration<double>(win.Shown().frameTime - before).count();
  }
  state.counters["frame_us"] = benchmark::Counter(frames * 1e6 / double(state.iterations()));
}
BENCHMARK(Keystroke)->UseRealTime()->Unit(benchmark::kMicrosecond);

void RoundTrip(benchmark::State& state) {
  FakeCompositor fake;
  wltest::editorWindow win(fake);
  if (!win.Focused()) return state.SkipWithError("the editor never had the focus");
  for (auto _ : state) wltest::settle(fake);
}
BENCHMARK(RoundTrip)->UseRealTime()->Unit(benchmark::kMicrosecond);

// The console's lines, and each run's time kept for the ratios at the end.
class reporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) ns[r.benchmark_name()] = r.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> ns;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  reporter r;
  benchmark::RunSpecifiedBenchmarks(&r);
  for (int mix = 0; mix <= 2; mix++) {
    const std::string arg = "/" + std::to_string(mix);
    auto s = r.ns.find("Surrounding" + arg), c = r.ns.find("Copy" + arg);
    if (s != r.ns.end() && c != r.ns.end() && c->second > 0) {
      std::printf("surrounding text, mix %d: %.0f ns, %.1f times a plain copy of its bytes\n", mix, s->second,
                  s->second / c->second);
    }
  }
  benchmark::Shutdown();
}
