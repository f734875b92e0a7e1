// Packing text-line rectangles (heights 12 to 40 px, widths 8 to 1200 px, fixed seed) into
// 8192 x 8192 pages: the renderer's packer (`add`) beside stb_rect_pack's skyline packer on the
// same rectangles. Reported per run: ns per rectangle (the "rects" rate, inverted), pages used,
// the fill ratio (placed area over the area of the pages used) and the fill of the pages' used
// extent.
//
//   out/release/bench/gpu/gpu_bench --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <vector>

#include "toolkit/gpu/renderer.h"

extern "C" {
#include <stb_rect_pack.h>
}

namespace {

constexpr int kPage = 8192;

std::vector<vetra::image::Point> textLines(int n) {
  std::mt19937 rng(18);
  std::uniform_int_distribution<int> w(8, 1200), h(12, 40);
  std::vector<vetra::image::Point> out(n);
  for (auto& p : out) p = {w(rng), h(rng)};
  return out;
}

double area(const std::vector<vetra::image::Point>& rs) {
  double a = 0;
  for (auto r : rs) a += double(r.X) * r.Y;
  return a;
}

void report(benchmark::State& state, int n, double placed, int pages, double extent) {
  state.counters["ns_per_rect"] = benchmark::Counter(
      double(state.iterations()) * n, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["pages"] = pages;
  state.counters["fill"] = placed / (double(pages) * kPage * kPage);
  state.counters["fill_used"] = placed / extent;
}

void BM_Packer(benchmark::State& state) {
  int n = int(state.range(0));
  auto rects = textLines(n);
  vetra::gpu::detail::packer p;
  p.maxDims = {kPage, kPage};
  for (auto _ : state) {
    p.clear();
    for (auto r : rects) {
      auto pl = p.add(r);
      benchmark::DoNotOptimize(pl);
    }
  }
  double extent = 0;
  for (auto s : p.sizes) extent += double(s.X) * s.Y;
  report(state, n, area(rects), int(p.sizes.size()), extent);
}

void BM_StbSkyline(benchmark::State& state) {
  int n = int(state.range(0));
  auto lines = textLines(n);
  std::vector<stbrp_rect> rects(n), rest;
  std::vector<stbrp_node> nodes(kPage);
  int pages = 0;
  double extent = 0;
  for (auto _ : state) {
    for (int i = 0; i < n; i++) rects[i] = stbrp_rect{i, lines[i].X, lines[i].Y, 0, 0, 0};
    pages = 0;
    extent = 0;
    std::vector<stbrp_rect>* todo = &rects;
    // Pack what is left into a new page until everything is placed.
    while (!todo->empty()) {
      stbrp_context ctx;
      stbrp_init_target(&ctx, kPage, kPage, nodes.data(), int(nodes.size()));
      stbrp_pack_rects(&ctx, todo->data(), int(todo->size()));
      pages++;
      int mx = 0, my = 0;
      std::vector<stbrp_rect> left;
      for (const auto& r : *todo) {
        if (r.was_packed) {
          mx = std::max(mx, r.x + r.w), my = std::max(my, r.y + r.h);
        } else {
          left.push_back(r);
        }
      }
      extent += double(mx) * my;
      rest = std::move(left);
      todo = &rest;
      if (pages > n) break;
    }
    benchmark::ClobberMemory();
  }
  report(state, n, area(lines), pages, extent);
}

BENCHMARK(BM_Packer)->Arg(100)->Arg(1000)->Arg(5000);
BENCHMARK(BM_StbSkyline)->Arg(100)->Arg(1000)->Arg(5000);

}  // namespace

BENCHMARK_MAIN();
