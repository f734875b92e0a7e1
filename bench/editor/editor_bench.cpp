// Time from a key event to a laid-out frame in an editor holding a 2 MiB text of 50,000 lines:
// typing a character (an input-method commit), deleting one backward, moving the caret, and
// typing in the middle and at the end of the text.
// Each iteration queues the event, runs the editor's Update loop and Layout with the built-in
// faces in an 800x600 view, and hands the op list to the router. The goal is well inside one
// 16.7 ms frame; the run ends with each case's share of it.
//
//   out/release/bench/editor/editor_bench
#include <benchmark/benchmark.h>

#include <string>

#include "bench/peer.h"
#include "bench/editor/editor_frame.h"

namespace {

using namespace vetra;

struct Bench : bench::EditorFrame {
  Bench() {
    // 50,000 lines of 41 or 42 bytes (line break included) that add up to 2 MiB.
    constexpr size_t kSize = 2 << 20, kLines = 50000;
    std::string text;
    text.reserve(kSize);
    for (size_t i = 0; i < kLines; i++) {
      std::string line = "Line " + std::to_string(i) + ": the quick brown fox jumps over the lazy dog";
      line.resize(kSize * (i + 1) / kLines - kSize * i / kLines - 1, '.');
      text += line + "\n";
    }
    Open(text);
  }
};

Bench& shared() {
  static Bench b;
  return b;
}

// Types an "x" at the caret each iteration (an input-method commit, then the caret after it).
void typeAtTheCaret(benchmark::State& state, Bench& b) {
  int before = b.editor.Len();
  for (auto _ : state) {
    auto [caret, _a] = b.editor.Selection();
    b.router.Queue(io::key::EditEvent{.Range = {caret, caret}, .Text = "x"},
                   io::key::SelectionEvent{caret + 1, caret + 1});
    b.Frame();
  }
  if (b.editor.Len() != before + static_cast<int>(state.iterations())) state.SkipWithError("the typing was lost");
}

void BM_Type(benchmark::State& state) {
  Bench& b = shared();
  typeAtTheCaret(state, b);
}
BENCHMARK(BM_Type)->Unit(benchmark::kMillisecond);

void BM_DeleteBackward(benchmark::State& state) {
  Bench& b = shared();
  int before = b.editor.Len();
  for (auto _ : state) {
    b.router.Queue(io::key::Event{.Name = std::string(io::key::NameDeleteBackward)});
    b.Frame();
  }
  if (b.editor.Len() >= before) state.SkipWithError("nothing was deleted");
}
BENCHMARK(BM_DeleteBackward)->Unit(benchmark::kMillisecond);

void BM_MoveCaret(benchmark::State& state) {
  Bench& b = shared();
  int i = 0;
  for (auto _ : state) {
    b.router.Queue(io::key::Event{.Name = std::string(i++ % 2 ? io::key::NameDownArrow : io::key::NameRightArrow)});
    b.Frame();
  }
  if (b.editor.Selection().first == 0) state.SkipWithError("the caret did not move");
}
BENCHMARK(BM_MoveCaret)->Unit(benchmark::kMillisecond);

// Typing in the middle of the text, with the view scrolled there.
void BM_TypeInTheMiddle(benchmark::State& state) {
  Bench& b = shared();
  const int middle = b.editor.Len() / 2;
  b.editor.SetCaret(middle, middle);
  b.Frame();
  if (b.editor.Selection().first != middle) state.SkipWithError("the caret did not reach the middle");
  typeAtTheCaret(state, b);
}
BENCHMARK(BM_TypeInTheMiddle)->Unit(benchmark::kMillisecond);

// Typing at the end of the text, with the view scrolled to the last lines.
void BM_TypeAtTheEnd(benchmark::State& state) {
  Bench& b = shared();
  b.router.Queue(io::key::Event{.Name = std::string(io::key::NameEnd), .Modifiers = io::key::ModCtrl});
  b.Frame();
  if (b.editor.Selection().first != b.editor.Len()) state.SkipWithError("the caret did not reach the end");
  typeAtTheCaret(state, b);
}
BENCHMARK(BM_TypeAtTheEnd)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  using korvel::bench::kFrameBudgetNs;
  return korvel::bench::Main(argc, argv,
                             {{"BM_Type", "", kFrameBudgetNs},
                              {"BM_DeleteBackward", "", kFrameBudgetNs},
                              {"BM_MoveCaret", "", kFrameBudgetNs},
                              {"BM_TypeInTheMiddle", "", kFrameBudgetNs},
                              {"BM_TypeAtTheEnd", "", kFrameBudgetNs}});
}
