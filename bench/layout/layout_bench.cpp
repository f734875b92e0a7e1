// Layout cost per frame: Lists of 10 to 1,000,000 items in the same 600 px viewport, and a page
// of 1,000 widgets in nested flex rows. Ten 24 px items do not fill the viewport; from 100 items
// on the list lays out the 26 that show (25 and one hidden), so the time must stay flat whatever
// the count.
#include <benchmark/benchmark.h>

#include "toolkit/app/app.h"
#include "toolkit/io/input/router.h"
#include "toolkit/layout/list.h"

namespace {

using namespace vetra;

layout::Context context(op::Ops& ops, io::input::Router& r, image::Point size) {
  return app::NewContext(ops, {.Metric = {1, 1}, .Size = size, .Source = io::input::Source(&r)});
}

void BM_List(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  op::Ops ops;
  io::input::Router router;
  layout::List list;
  list.Axis = layout::Vertical;
  for (auto _ : state) {
    layout::Context gtx = context(ops, router, {800, 600});
    list.Layout(gtx, n, [](layout::Context gtx, int) {
      return layout::Dimensions{{gtx.Constraints.Max.X, 24}, 0};
    });
    router.Frame(ops);
    benchmark::DoNotOptimize(list.Position);
  }
}
BENCHMARK(BM_List)->Arg(10)->Arg(100)->Arg(10000)->Arg(1000000);

void BM_Page1000(benchmark::State& state) {
  op::Ops ops;
  io::input::Router router;
  auto leaf = [](layout::Context gtx) { return layout::Dimensions{{20, 10}, 0}; };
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

BENCHMARK_MAIN();
