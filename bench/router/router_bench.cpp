// The input router's frame cost: a window of 2,000 input handlers in a grid, each cell one
// clip with a handler and three nested clips inside it (10,001 hit-tree nodes with the root),
// rows under their own offset transform. Every frame the widgets pull their pointer events,
// write their ops, and the router takes the op list; between frames the mouse sweeps across
// the cells, so each move hit-tests the whole tree and produces enter and leave events.
//
// Counters: us_per_frame and us_per_event (the frame's time over its pointer events), and
// allocs_per_frame, the heap allocations a warm frame makes.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <new>
#include <vector>

#include "bench/alloc_count.h"
#include "toolkit/io/event/op.h"
#include "toolkit/io/input/router.h"
#include "toolkit/op/clip/clip.h"
#include "toolkit/op/op.h"

namespace {

using namespace vetra;
using namespace vetra::io;

constexpr int kCols = 50, kRows = 40, kCell = 20;
constexpr int kHandlers = kCols * kRows;

struct Cell {
  int hits = 0;
};

struct Window {
  input::Router router;
  op::Ops ops;
  std::vector<Cell> cells = std::vector<Cell>(kHandlers);
  std::vector<input::Filter> filters;
  int step = 0;

  Window() {
    filters.reserve(kHandlers);
    for (auto& c : cells) {
      filters.push_back(pointer::Filter{&c, pointer::Press | pointer::Release | pointer::Move | pointer::Drag |
                                                pointer::Enter | pointer::Leave | pointer::Cancel});
    }
  }

  void layout(bool route = true) {
    ops.Reset();
    input::Source src(&router);
    for (int row = 0; row < kRows; row++) {
      op::TransformStack t = op::Offset({0, row * kCell}).Push(ops);
      for (int col = 0; col < kCols; col++) {
        size_t i = size_t(row * kCols + col);
        Cell& c = cells[i];
        while (auto e = src.Event(std::span<const input::Filter>(&filters[i], 1))) c.hits++;
        int x = col * kCell;
        op::clip::Stack outer = op::clip::Rect(image::Rect(x, 0, x + kCell, kCell)).Push(ops);
        event::Op(ops, &c);
        op::clip::Stack a = op::clip::Rect(image::Rect(x + 1, 1, x + kCell - 1, kCell - 1)).Push(ops);
        op::clip::Stack b = op::clip::Rect(image::Rect(x + 2, 2, x + kCell - 2, kCell - 2)).Push(ops);
        op::clip::Stack d = op::clip::Rect(image::Rect(x + 3, 3, x + kCell - 3, kCell - 3)).Push(ops);
        d.Pop();
        b.Pop();
        a.Pop();
        outer.Pop();
      }
      t.Pop();
    }
    if (route) router.Frame(ops);
  }

  // The mouse sweeps diagonally across the grid, a cell per move; every eighth move is a click.
  void input(int events) {
    for (int k = 0; k < events; k++, step++) {
      float x = float((step * 7) % (kCols * kCell)) + 0.5f;
      float y = float((step * 3) % (kRows * kCell)) + 0.5f;
      pointer::Kind kind = step % 8 == 6 ? pointer::Press : step % 8 == 7 ? pointer::Release : pointer::Move;
      router.Queue(pointer::Event{.Kind = kind, .Buttons = pointer::ButtonPrimary, .Position = {x, y}});
    }
  }
};

void BM_RouterFrame(benchmark::State& state) {
  const int events = int(state.range(0));
  Window w;
  for (int i = 0; i < 20; i++) {  // warm: storage grows to its steady size
    w.input(events);
    w.layout();
  }
  long allocs = 0;
  std::chrono::nanoseconds spent{};
  for (auto _ : state) {
    long before = bench::Allocations();
    auto start = std::chrono::steady_clock::now();
    w.input(events);
    w.layout();
    spent += std::chrono::steady_clock::now() - start;
    allocs += bench::Allocations() - before;
  }
  double frames = double(state.iterations());
  double us = double(spent.count()) / 1e3;
  state.counters["us_per_frame"] = us / frames;
  if (events > 0) state.counters["us_per_event"] = us / frames / events;
  state.counters["allocs_per_frame"] = double(allocs) / frames;
}
BENCHMARK(BM_RouterFrame)->Arg(0)->Arg(16)->Arg(64)->Unit(benchmark::kMicrosecond);

// The widgets' part of a frame alone (their Event calls and op writing), without the router
// reading the list: what the router adds to a frame is the difference.
void BM_WidgetsOnly(benchmark::State& state) {
  Window w;
  for (int i = 0; i < 20; i++) w.layout();
  for (auto _ : state) w.layout(false);
}
BENCHMARK(BM_WidgetsOnly)->Unit(benchmark::kMicrosecond);

// One pointer move against the full tree, without the frame around it.
void BM_RouterPointerMove(benchmark::State& state) {
  Window w;
  for (int i = 0; i < 5; i++) w.layout();
  int n = 0;
  for (auto _ : state) {
    w.input(1);
    if (++n % 64 == 0) {
      state.PauseTiming();
      w.layout();
      state.ResumeTiming();
    }
  }
}
BENCHMARK(BM_RouterPointerMove)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
