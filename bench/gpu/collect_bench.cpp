// Op collection over the desktop-like frame on a device that does nothing, beside the input
// router's Frame over the same list; vertex bytes uploaded per frame while a list scrolls by
// whole pixels and on a static screen.
//
// Counters: ns_per_op, allocs_per_frame (heap allocations of a warm frame), ops (per frame);
// vertex_bytes_per_frame.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "bench/alloc_count.h"
#include "bench/gpu/desktop.h"
#include "toolkit/gpu/renderer.h"
#include "toolkit/io/input/router.h"

namespace {

using namespace vetra;

int countOps(const op::Ops& o) {
  internal::ops::Reader r;
  r.Reset(&o.Internal);
  int n = 0;
  while (r.Decode()) n++;
  return n;
}

void perFrame(benchmark::State& state, int ops, long allocs) {
  state.counters["ops"] = ops;
  state.counters["ns_per_op"] = benchmark::Counter(double(state.iterations()) * ops,
                                                   benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["allocs_per_frame"] = double(allocs) / double(state.iterations());
}

void BM_CollectOps(benchmark::State& state) {
  bench::Desktop desk;
  op::Ops o;
  desk.record(o);
  auto g = gpu::NewWithDevice(std::make_unique<bench::CountingDevice>());
  auto& impl = dynamic_cast<gpu::detail::gpu&>(**g);
  for (int i = 0; i < 3; i++) (void)impl.Frame(o, nullptr, bench::kViewport);  // warm
  long before = bench::Allocations();
  for (auto _ : state) {
    impl.collect(bench::kViewport, &o.Internal);
    benchmark::DoNotOptimize(impl.drawOps.imageOps.data());
  }
  perFrame(state, countOps(o), bench::Allocations() - before);
  state.counters["image_ops"] = double(impl.drawOps.imageOps.size());
  state.counters["vert_bytes"] = double(impl.drawOps.vertCache.size());
  impl.Release();
}

void BM_RouterFrame(benchmark::State& state) {
  bench::Desktop desk;
  op::Ops o;
  desk.record(o);
  io::input::Router router;
  for (int i = 0; i < 3; i++) router.Frame(o);
  long before = bench::Allocations();
  for (auto _ : state) router.Frame(o);
  perFrame(state, countOps(o), bench::Allocations() - before);
}

// Frames of the whole renderer while a 200-row list scrolls one pixel per frame
// (state.range(0) 1) or stands still (0), or the desktop-like frame with its cards recorded
// afresh (2); reports the stencil vertex bytes handed to the device per frame after the first.
void BM_VertexUpload(benchmark::State& state) {
  bench::Desktop desk;
  op::Ops o;
  auto dev = std::make_unique<bench::CountingDevice>();
  bench::CountingDevice* counting = dev.get();
  auto g = gpu::NewWithDevice(std::move(dev));
  int step = int(state.range(0)) == 1 ? 1 : 0;
  bool cards = state.range(0) == 2;
  int scroll = 0;
  auto record = [&] { cards ? desk.record(o) : desk.recordList(o, scroll); };
  record();
  (void)(*g)->Frame(o, nullptr, bench::kViewport);  // the first frame uploads everything
  long first = counting->vertexBytes;
  counting->vertexBytes = 0;
  long frames = 0;
  for (auto _ : state) {
    scroll += step;
    record();
    (void)(*g)->Frame(o, nullptr, bench::kViewport);
    frames++;
  }
  state.counters["first_frame_bytes"] = double(first);
  state.counters["vertex_bytes_per_frame"] = double(counting->vertexBytes) / double(frames);
  (*g)->Release();
}

BENCHMARK(BM_CollectOps);
BENCHMARK(BM_RouterFrame);
BENCHMARK(BM_VertexUpload)->Arg(0)->Arg(1)->Arg(2)->Iterations(200);

}  // namespace
