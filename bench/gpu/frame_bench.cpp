// Whole frames on the OpenGL ES back end on Mesa's software rasteriser, in a surfaceless
// 1200 x 782 pbuffer: the desktop-like frame beside a frame with Clear only. Each frame ends
// with glFinish, so the time (real time, ms per frame) includes the rasterising.
// BM_GLFrameDesktopRecorded records the frame afresh each time, as a window does, so its paths
// come from a new op list every frame; vertex_bytes is what it uploads per frame.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include "bench/gpu/desktop.h"
#include "tests/fixtures/gl/egl.h"
#include "toolkit/gpu/gpu.h"
#include "toolkit/gpu/internal/opengl/backend.h"
#include "toolkit/internal/gl/gl.h"

namespace {

using namespace vetra;

enum class scene { clearOnly, desktop, recorded };

void frames(benchmark::State& state, scene kind) {
  const bool desktop = kind != scene::clearOnly;
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  auto ctx = korvel::fixtures::gl::Pbuffer::Make(bench::kViewport.X, bench::kViewport.Y);
  if (!ctx) return state.SkipWithError(ctx.error().Message().c_str());
  auto f = internal::gl::NewFunctions(nullptr, true);
  if (!f) return state.SkipWithError(f.error().Message().c_str());
  gpu::opengl::Register();
  auto g = gpu::New(gpu::driver::OpenGL{});
  if (!g) return state.SkipWithError(g.error().Message().c_str());
  bench::Desktop desk;
  op::Ops o;
  if (desktop) desk.record(o);
  for (int i = 0; i < 3; i++) {
    (*g)->Clear({255, 255, 255, 255});
    (void)(*g)->Frame(o, nullptr, bench::kViewport);
  }
  for (auto _ : state) {
    if (kind == scene::recorded) desk.record(o);
    (*g)->Clear({255, 255, 255, 255});
    (void)(*g)->Frame(o, nullptr, bench::kViewport);
    (*f)->glFinish();
  }
  (*g)->Release();
}

void BM_GLFrameDesktop(benchmark::State& state) { frames(state, scene::desktop); }
void BM_GLFrameDesktopRecorded(benchmark::State& state) { frames(state, scene::recorded); }
void BM_GLFrameClearOnly(benchmark::State& state) { frames(state, scene::clearOnly); }

BENCHMARK(BM_GLFrameDesktop)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GLFrameDesktopRecorded)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GLFrameClearOnly)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
