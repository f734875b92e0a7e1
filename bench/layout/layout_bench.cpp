// Layout cost per frame: Lists of 10 to 1,000,000 items in the same 600 px viewport, and a page
// of 1,000 widgets in nested flex rows. Each row is 60 px and paints its own rectangle, so ten
// items just fill the viewport; from there on the list lays out the rows that show, and the time
// must stay flat whatever the count, at the start of the list and scrolled to its middle. The run
// ends with each list's ratio to the list of ten.
//
//   out/release/bench/layout/layout_bench
#include <benchmark/benchmark.h>

#include "bench/peer.h"
#include "toolkit/app/app.h"
#include "toolkit/io/input/router.h"
#include "toolkit/layout/list.h"
#include "toolkit/op/clip/clip.h"
#include "toolkit/op/paint/paint.h"

namespace {

using namespace vetra;

layout::Context context(op::Ops& ops, io::input::Router& r, image::Point size) {
  return app::NewContext(ops, {.Metric = {1, 1}, .Size = size, .Source = io::input::Source(&r)});
}

// A row as list items are: a clipped rectangle of its own colour, painted.
layout::Dimensions paintedRow(layout::Context gtx, int i) {
  const image::Point size{gtx.Constraints.Max.X, 60};
  op::clip::Stack c = op::clip::Rect(image::Rectangle{{0, 0}, size}).Push(*gtx.Ops);
  op::paint::ColorOp{{uint8_t(i), uint8_t(i >> 8), 0x80, 0xff}}.Add(*gtx.Ops);
  op::paint::PaintOp{}.Add(*gtx.Ops);
  c.Pop();
  return layout::Dimensions{size, 0};
}

// One frame of a list of n rows; from the middle when middle is set.
void listFrames(benchmark::State& state, bool middle) {
  const int n = static_cast<int>(state.range(0));
  op::Ops ops;
  io::input::Router router;
  layout::List list;
  list.Axis = layout::Vertical;
  int shown = 0;
  for (auto _ : state) {
    if (middle) list.Position = layout::Position{.BeforeEnd = true, .First = n / 2};
    layout::Context gtx = context(ops, router, {800, 600});
    list.Layout(gtx, n, [](layout::Context gtx, int i) { return paintedRow(gtx, i); });
    router.Frame(ops);
    shown = list.Position.Count;
    benchmark::DoNotOptimize(list.Position);
  }
  state.counters["rows_shown"] = shown;
}

void BM_List(benchmark::State& state) { listFrames(state, false); }
BENCHMARK(BM_List)->Arg(10)->Arg(100)->Arg(10000)->Arg(1000000);

void BM_ListMiddle(benchmark::State& state) { listFrames(state, true); }
BENCHMARK(BM_ListMiddle)->Arg(10000)->Arg(1000000);

void BM_Page1000(benchmark::State& state) {
  op::Ops ops;
  io::input::Router router;
  auto leaf = [](layout::Context) { return layout::Dimensions{{20, 10}, 0}; };
  for (auto _ : state) {
    layout::Context gtx = context(ops, router, {1200, 800});
    // 50 rows of 20 leaves, each leaf inset: 1,000 widgets plus their containers.
    std::array<layout::FlexChild, 50> rows;
    for (auto& r : rows) {
      r = layout::Rigid([&](layout::Context gtx) {
        std::array<layout::FlexChild, 20> cells;
        for (auto& c : cells) {
          c = layout::Flexed(1, [&](layout::Context gtx) {
            return layout::UniformInset(unit::Dp(2)).Layout(gtx, leaf);
          });
        }
        return layout::Flex{}.Layout(gtx, std::span<const layout::FlexChild>(cells));
      });
    }
    auto d = layout::Flex{.Axis = layout::Vertical}.Layout(gtx, std::span<const layout::FlexChild>(rows));
    router.Frame(ops);
    benchmark::DoNotOptimize(d);
  }
}
BENCHMARK(BM_Page1000);

}  // namespace

int main(int argc, char** argv) {
  return korvel::bench::Main(argc, argv,
                             {{"BM_List/1000000", "BM_List/10"},
                              {"BM_ListMiddle/1000000", "BM_List/10"},
                              {"BM_List/10", "", korvel::bench::kFrameBudgetNs},
                              {"BM_ListMiddle/1000000", "", korvel::bench::kFrameBudgetNs}});
}
