// The OpenGL back end on Mesa's llvmpipe, on a surfaceless pbuffer (no display server):
//
//   BM_DeviceBlitDraws   10,000 blit draws per frame through the device as the renderer
//                        issues them; counters: CPU µs per draw of the issuing thread, GL
//                        calls per draw (counting shims in the table), C++ allocations per
//                        frame on the issuing thread (the driver's own included: compare
//                        with the raw sequence).
//   BM_RawBlitDraws      the least raw GL sequence for the same draws: program, buffer and
//                        attributes set once, then per draw the six uniforms and the draw.
//   BM_Frame/0, /1       one 1200 x 782 frame (clear and 100 draws) through the sRGB
//                        emulation (plain pbuffer) and into a native sRGB pbuffer.
//   BM_UploadImage       16 new 256 x 256 images per frame through UploadImage into spare
//                        textures, beside BM_Memcpy of the same bytes.
//
// Each frame ends with glFinish, so the figures include llvmpipe's rasterisation.
//   out/release/bench/gles/gles_bench
#include <stdlib.h>
#include <time.h>

#include <atomic>
#include <optional>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include <benchmark/benchmark.h>

#include "tests/fixtures/gl/egl.h"
#include "toolkit/gpu/internal/opengl/backend.h"
#include "toolkit/gpu/shaders/shaders.h"
#include "toolkit/gpu/uniforms.h"
#include "toolkit/internal/f32color/f32color.h"
#include "toolkit/internal/gl/counting.h"

namespace {

// C++ allocations made on the benchmark's own thread; the rasteriser's threads (LLVM compiling
// shader variants) are not counted.
std::atomic<long> allocations{0};
thread_local bool onBenchThread = false;

}  // namespace

// The replacements below allocate with malloc, so free is the matching release; GCC cannot see
// that through the replaced operators and warns about a mismatch.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(size_t n) {
  if (onBenchThread) allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](size_t n) { return operator new(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace {

namespace driver = vetra::gpu::driver;
namespace opengl = vetra::gpu::opengl;
namespace shaders = vetra::gpu::shaders;
namespace gl = vetra::internal::gl;
using Pbuffer = korvel::fixtures::gl::Pbuffer;

constexpr int kWidth = 1200, kHeight = 782;

// CPU seconds of the calling thread: the cost of issuing, without the rasteriser's threads and
// without time lost to other processes on a loaded machine.
double threadCPU() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

template <typename T>
std::span<const uint8_t> bytesOf(const T& v) {
  return {reinterpret_cast<const uint8_t*>(&v), sizeof v};
}

template <typename T>
T must(base::Result<T> r) {
  if (!r) {
    std::fprintf(stderr, "%s\n", r.error().Message().c_str());
    std::abort();
  }
  return std::move(*r);
}

// A context, a device and the resources of the renderer's colour blit.
struct Scene {
  std::unique_ptr<Pbuffer> ctx;
  std::unique_ptr<opengl::Backend> dev;
  std::unique_ptr<driver::VertexShader> vs;
  std::unique_ptr<driver::FragmentShader> fs;
  std::unique_ptr<driver::Pipeline> pipe;
  std::unique_ptr<driver::Buffer> quad, uniforms;
  vetra::gpu::detail::blitColUniforms blit{};

  explicit Scene(bool srgb) {
    onBenchThread = true;
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    ctx = must(Pbuffer::Make(kWidth, kHeight, srgb));
    driver::OpenGL api;
    api.ES = true;
    dev = must(opengl::Backend::New(api));
    vs = must(dev->NewVertexShader(shaders::shader_blit_vert));
    fs = must(dev->NewFragmentShader(shaders::shader_blit_frag[0]));
    driver::PipelineDesc desc;
    desc.VertexShader = vs.get();
    desc.FragmentShader = fs.get();
    desc.VertexLayout = {{{driver::DataFloat, 2, 0}, {driver::DataFloat, 2, 8}}, 16};
    desc.BlendDesc = {driver::FactorOne, driver::FactorOneMinusSrcAlpha};
    pipe = must(dev->NewPipeline(desc));
    const float q[16] = {-1, -1, 0, 0, 1, -1, 1, 0, -1, 1, 0, 1, 1, 1, 1, 1};
    quad = must(dev->NewImmutableBuffer(driver::BindingVertices, bytesOf(q)));
    uniforms = must(dev->NewBuffer(driver::BindingUniforms, sizeof blit));
    blit.blitUniforms.uvTransformR1 = {1, 0, 0, 0};
    blit.blitUniforms.uvTransformR2 = {0, 1, 0, 0};
    blit.blitUniforms.opacity = 1;
    blit.color = {0.25f, 0.5f, 0, 0.75f};
  }

  ~Scene() {
    pipe->Release();
    vs->Release();
    fs->Release();
    quad->Release();
    uniforms->Release();
    dev->Release();
  }

  // A small quad at a position that moves with i, as text and icons move over a page.
  void placeQuad(int i) {
    float x = float(i % 100) / 50 - 1, y = float(i / 100 % 100) / 50 - 1;
    blit.blitUniforms.transform = {8.0f / kWidth, 8.0f / kHeight, x, y};
  }

  void draws(int n) {
    for (int i = 0; i < n; i++) {
      placeQuad(i);
      dev->BindPipeline(pipe.get());
      dev->BindVertexBuffer(quad.get(), 0);
      uniforms->Upload(bytesOf(blit));
      dev->BindUniforms(uniforms.get());
      dev->DrawArrays(0, 4);
    }
  }

  // Returns the CPU seconds spent issuing the frame, before glFinish waits for the rasteriser.
  double frame(int n, bool clear) {
    double t0 = threadCPU();
    driver::Texture* out = dev->BeginFrame(nullptr, clear, {kWidth, kHeight});
    driver::LoadDesc load;
    if (clear) load = {driver::LoadClear, {1, 1, 1, 1}};
    dev->BeginRenderPass(out, load);
    dev->Viewport(0, 0, kWidth, kHeight);
    draws(n);
    dev->EndRenderPass();
    dev->EndFrame();
    double issue = threadCPU() - t0;
    dev->Funcs().glFinish();
    return issue;
  }
};

constexpr int kDraws = 10000;

void BM_DeviceBlitDraws(benchmark::State& st) {
  Scene s(false);
  s.frame(kDraws, true);  // warm: programs compiled, emulation made
  long calls = 0, allocs = 0, frames = 0;
  double issue = 0;
  for (auto _ : st) {
    long a0 = allocations.load();
    issue += s.frame(kDraws, true);
    allocs += allocations.load() - a0;
    frames++;
  }
  {
    gl::CallCounter count(s.dev->Funcs());
    driver::Texture* out = s.dev->BeginFrame(nullptr, true, {kWidth, kHeight});
    s.dev->BeginRenderPass(out, {driver::LoadClear, {1, 1, 1, 1}});
    s.draws(1);  // the first draw of a frame binds the pipeline
    count.Reset();
    s.draws(kDraws);
    calls = count.Total();
    s.dev->EndRenderPass();
    s.dev->EndFrame();
    s.dev->Funcs().glFinish();
  }
  st.counters["us_per_draw"] = issue * 1e6 / (double(frames) * kDraws);
  st.counters["gl_calls_per_draw"] = double(calls) / kDraws;
  st.counters["allocs_per_frame"] = double(allocs) / double(frames);
}
BENCHMARK(BM_DeviceBlitDraws)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RawBlitDraws(benchmark::State& st) {
  Scene s(false);
  s.frame(1, true);
  gl::Functions& f = s.dev->Funcs();
  // The device's program and quad; bindings set once per frame by hand.
  auto* p = static_cast<opengl::pipeline*>(s.pipe.get());
  auto* q = static_cast<opengl::buffer*>(s.quad.get());
  gl::Program prog = p->prog.obj;
  gl::Uniform loc[6];
  const char* names[6] = {"_block.transform", "_block.uvTransformR1", "_block.uvTransformR2",
                          "_block.opacity",   "_block.fbo",           "_color.color"};
  for (int i = 0; i < 6; i++) loc[i] = f.GetUniformLocation(prog, names[i]);
  long calls = 0;
  auto frame = [&](bool count) {
    double t0 = threadCPU();
    driver::Texture* out = s.dev->BeginFrame(nullptr, true, {kWidth, kHeight});
    s.dev->BeginRenderPass(out, {driver::LoadClear, {1, 1, 1, 1}});
    f.Viewport(0, 0, kWidth, kHeight);
    f.UseProgram(prog);
    f.Enable(GL_BLEND);
    f.BlendFuncSeparate(GL_ONE, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    f.BindBuffer(GL_ARRAY_BUFFER, q->obj);
    f.VertexAttribPointer(0, 2, GL_FLOAT, false, 16, 0);
    f.VertexAttribPointer(1, 2, GL_FLOAT, false, 16, 8);
    f.EnableVertexAttribArray(0);
    f.EnableVertexAttribArray(1);
    std::optional<gl::CallCounter> counter;
    if (count) counter.emplace(f);
    auto& u = s.blit;
    for (int i = 0; i < kDraws; i++) {
      s.placeQuad(i);
      const auto& b = u.blitUniforms;
      f.Uniform4f(loc[0], b.transform[0], b.transform[1], b.transform[2], b.transform[3]);
      f.Uniform4f(loc[1], b.uvTransformR1[0], b.uvTransformR1[1], b.uvTransformR1[2], b.uvTransformR1[3]);
      f.Uniform4f(loc[2], b.uvTransformR2[0], b.uvTransformR2[1], b.uvTransformR2[2], b.uvTransformR2[3]);
      f.Uniform1f(loc[3], b.opacity);
      f.Uniform1f(loc[4], b.fbo);
      f.Uniform4f(loc[5], u.color[0], u.color[1], u.color[2], u.color[3]);
      f.DrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    }
    if (counter) calls = counter->Total();
    counter.reset();
    // The device's cache no longer holds; let it read the state again.
    s.dev->GLState() = opengl::queryState(f, {3, 2, true});
    s.dev->EndRenderPass();
    s.dev->EndFrame();
    double issue = threadCPU() - t0;
    f.glFinish();
    return issue;
  };
  double issue = 0;
  long frames = 0, allocs = 0;
  for (auto _ : st) {
    long a0 = allocations.load();
    issue += frame(false);
    allocs += allocations.load() - a0;
    frames++;
  }
  frame(true);
  st.counters["us_per_draw"] = issue * 1e6 / (double(frames) * kDraws);
  st.counters["allocs_per_frame"] = double(allocs) / double(frames);
  st.counters["gl_calls_per_draw"] = double(calls) / kDraws;
}
BENCHMARK(BM_RawBlitDraws)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Frame(benchmark::State& st) {
  bool native = st.range(0) != 0;
  Scene s(native);
  s.frame(100, true);
  if ((s.dev->Emulation() != nullptr) == native) st.SkipWithError("unexpected sRGB path");
  for (auto _ : st) s.frame(100, true);
  st.SetLabel(native ? "native sRGB pbuffer" : "emulation on a linear pbuffer");
}
BENCHMARK(BM_Frame)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

constexpr int kImages = 16, kSide = 256;

void BM_UploadImage(benchmark::State& st) {
  Scene s(false);
  std::vector<std::unique_ptr<driver::Texture>> spare;
  std::vector<vetra::image::RGBA> images;
  for (int i = 0; i < kImages; i++) {
    spare.push_back(must(s.dev->NewTexture(driver::TexFormatSRGBA8, kSide, kSide, driver::TexFilterLinear,
                                            driver::TexFilterLinear, driver::BindingSampled)));
    images.emplace_back(vetra::image::Rect(0, 0, kSide, kSide));
    std::memset(images.back().Pix.data(), 17 * i, images.back().Pix.size());
  }
  for (auto _ : st) {
    s.dev->BeginFrame(nullptr, true, {});
    for (int i = 0; i < kImages; i++) driver::UploadImage(spare[size_t(i)].get(), {0, 0}, images[size_t(i)]);
    s.dev->EndFrame();
    s.dev->Funcs().glFinish();
  }
  st.SetBytesProcessed(int64_t(st.iterations()) * kImages * kSide * kSide * 4);
  for (auto& t : spare) t->Release();
}
BENCHMARK(BM_UploadImage)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Memcpy(benchmark::State& st) {
  std::vector<std::vector<uint8_t>> src(kImages, std::vector<uint8_t>(size_t(kSide) * kSide * 4, 3));
  std::vector<std::vector<uint8_t>> dst(kImages, std::vector<uint8_t>(size_t(kSide) * kSide * 4));
  for (auto _ : st) {
    for (int i = 0; i < kImages; i++) std::memcpy(dst[size_t(i)].data(), src[size_t(i)].data(), src[size_t(i)].size());
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  st.SetBytesProcessed(int64_t(st.iterations()) * kImages * kSide * kSide * 4);
}
BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
