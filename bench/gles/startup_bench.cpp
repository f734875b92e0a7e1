// Start-up of the OpenGL ES path on a raw Xlib window under Xvfb, on Mesa's llvmpipe: from the
// first frame request to the end of the first Present, each iteration on a new window.
//
//   BM_StartUp     EGL display, context and window surface made current; the renderer's `New`
//                  (device, programs and pipelines); the first frame (clear to white, a red
//                  64 x 64 rectangle) with its Present. Counters: the three parts in ms.
//   BM_Floor       an EGL context and surface that clear and swap once: the least any window
//                  can do before its first frame shows.
//
// Each iteration ends with a round trip to the X server, so the swapped image has reached it.
//   out/release/bench/gles/gles_startup_bench
#include <time.h>

#include <benchmark/benchmark.h>

#include "tests/fixtures/display/xvfb.h"
#include "toolkit/gpu/gpu.h"
#include "toolkit/gpu/internal/opengl/backend.h"
#include "toolkit/internal/egl/egl.h"
#include "toolkit/internal/gl/gl.h"
#include "toolkit/op/clip/clip.h"
#include "toolkit/op/paint/paint.h"

// Last: Xlib's macros would break the headers above.
#include <X11/Xlib.h>

namespace {

namespace egl = vetra::internal::egl;
namespace gl = vetra::internal::gl;
namespace gpu = vetra::gpu;
namespace op = vetra::op;
namespace image = vetra::image;

double now() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

struct server {
  korvel::fixtures::display::Xvfb x{1280, 800};
  Display* d = nullptr;
  server() {
    if (x.Ok()) d = XOpenDisplay(x.Name().c_str());
  }
  ~server() {
    if (d != nullptr) XCloseDisplay(d);
  }
  ::Window window() {
    ::Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 800, 600, 0, 0, 0);
    XMapWindow(d, w);
    XSync(d, False);
    return w;
  }
};

server& xserver() {
  static server s;
  return s;
}

// The EGL part of a window's first frame: display, context, surface, current.
egl::Context makeContext(benchmark::State& st, ::Window w) {
  auto c = egl::NewContext(xserver().d);
  if (!c) {
    st.SkipWithError(c.error().Message().c_str());
    return {};
  }
  if (auto s = c->CreateSurface(w); !s) st.SkipWithError(s.error().Message().c_str());
  if (auto s = c->MakeCurrent(); !s) st.SkipWithError(s.error().Message().c_str());
  c->EnableVSync(true);
  return std::move(*c);
}

void BM_StartUp(benchmark::State& st) {
  if (xserver().d == nullptr) return st.SkipWithError("Xvfb did not start");
  vetra::gpu::opengl::Register();
  op::Ops ops;
  {
    op::clip::Stack box = op::clip::Rect(image::Rect(100, 100, 164, 164)).Push(ops);
    op::paint::ColorOp{image::color::NRGBA{255, 0, 0, 255}}.Add(ops);
    op::paint::PaintOp{}.Add(ops);
    box.Pop();
  }
  double eglTime = 0, newTime = 0, frameTime = 0;
  for (auto _ : st) {
    st.PauseTiming();
    ::Window w = xserver().window();
    st.ResumeTiming();

    double t0 = now();
    egl::Context c = makeContext(st, w);
    double t1 = now();
    auto g = gpu::New(c.API());
    if (!g) return st.SkipWithError(g.error().Message().c_str());
    double t2 = now();
    (*g)->Clear(image::color::NRGBA{255, 255, 255, 255});
    auto target = c.RenderTarget();
    if (auto r = (*g)->Frame(ops, &target, {800, 600}); !r) return st.SkipWithError(r.error().Message().c_str());
    if (auto p = c.Present(); !p) return st.SkipWithError(p.error().Message().c_str());
    XSync(xserver().d, False);
    double t3 = now();
    eglTime += t1 - t0;
    newTime += t2 - t1;
    frameTime += t3 - t2;

    st.PauseTiming();
    (*g)->Release();
    c.Release();
    XDestroyWindow(xserver().d, w);
    st.ResumeTiming();
  }
  double n = double(st.iterations()) / 1000;
  st.counters["egl_ms"] = eglTime / n;
  st.counters["new_ms"] = newTime / n;
  st.counters["frame_ms"] = frameTime / n;
}
BENCHMARK(BM_StartUp)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

void BM_Floor(benchmark::State& st) {
  if (xserver().d == nullptr) return st.SkipWithError("Xvfb did not start");
  for (auto _ : st) {
    st.PauseTiming();
    ::Window w = xserver().window();
    st.ResumeTiming();

    egl::Context c = makeContext(st, w);
    auto f = gl::NewFunctions(nullptr, true);
    if (!f) return st.SkipWithError(f.error().Message().c_str());
    (*f)->ClearColor(1, 1, 1, 1);
    (*f)->Clear(GL_COLOR_BUFFER_BIT);
    if (auto p = c.Present(); !p) return st.SkipWithError(p.error().Message().c_str());
    XSync(xserver().d, False);

    st.PauseTiming();
    c.Release();
    XDestroyWindow(xserver().d, w);
    st.ResumeTiming();
  }
}
BENCHMARK(BM_Floor)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

}  // namespace

BENCHMARK_MAIN();
