// The renderer on both of its back ends in one run: the Vulkan back end on lavapipe (drawing
// into a target texture of its own, so no display is needed) and the OpenGL ES back end on
// llvmpipe (a surfaceless pbuffer), both 1200 x 782, with the same op lists:
//
//   BM_Quads/vulkan, /gles     10,000 quads of 8 x 8 pixels, every other one an image drawn
//                              from one of 4 images in turn, the rest colour rectangles.
//   BM_Desktop/vulkan, /gles   the desktop-like frame of bench/gpu: 500 lines of text, 200
//                              rectangles, 20 rounded clips, 5 opacity layers.
//
// Counters: us_per_draw (CPU time of the issuing thread for the whole frame, op collection
// included, divided by the draws the device was given), ms_per_frame (real time of a frame,
// waiting for the rasteriser: Vulkan's end of frame waits on its fence, OpenGL on glFinish),
// draws (per frame) and, on Vulkan, staging_growths (staging buffer growths after the warm-up
// frames: 0 when the buffer stopped growing). Run under the forwarding library, the Vulkan
// rows also report set_writes_per_textured_draw: vkUpdateDescriptorSets calls per draw through
// a pipeline with texture bindings.
//
//   out/release/bench/vulkan/renderer_bench
//   LD_LIBRARY_PATH=out/release/tests/fixtures/vulkan/libs/forward out/release/bench/vulkan/renderer_bench
#include <stdlib.h>
#include <time.h>

#include <chrono>
#include <cstdio>
#include <memory>

#include <benchmark/benchmark.h>

#include "bench/gpu/desktop.h"
#include "tests/fixtures/gl/egl.h"
#include "tests/fixtures/vulkan/forward.h"
#include "toolkit/gpu/gpu.h"
#include "toolkit/gpu/internal/opengl/backend.h"
#include "toolkit/gpu/internal/vulkan/backend.h"
#include "toolkit/internal/gl/gl.h"
#include "toolkit/internal/vk/vk.h"

namespace {

using namespace vetra;
namespace driver = gpu::driver;
namespace vk = internal::vk;

double threadCPU() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// Passes every operation on and counts the draws, and on Vulkan those through a pipeline that
// binds textures.
class countingDevice final : public driver::Device {
 public:
  explicit countingDevice(std::unique_ptr<driver::Device> d) : d_(std::move(d)) {
    vk_ = dynamic_cast<gpu::vulkan::Backend*>(d_.get());
  }
  long draws = 0, texturedDraws = 0;
  gpu::vulkan::Backend* vulkan() const { return vk_; }

  driver::Texture* BeginFrame(const driver::RenderTarget* t, bool c, image::Point v) override {
    return d_->BeginFrame(t, c, v);
  }
  void BeginRenderPass(driver::Texture* t, const driver::LoadDesc& l) override { d_->BeginRenderPass(t, l); }
  void BindIndexBuffer(driver::Buffer* b) override { d_->BindIndexBuffer(b); }
  void BindPipeline(driver::Pipeline* p) override { d_->BindPipeline(p); }
  void BindTexture(int u, driver::Texture* t) override { d_->BindTexture(u, t); }
  void BindUniforms(driver::Buffer* b) override { d_->BindUniforms(b); }
  void BindVertexBuffer(driver::Buffer* b, int o) override { d_->BindVertexBuffer(b, o); }
  driver::Caps Caps() const override { return d_->Caps(); }
  void DrawArrays(int off, int count) override {
    drew();
    d_->DrawArrays(off, count);
  }
  void DrawElements(int off, int count) override {
    drew();
    d_->DrawElements(off, count);
  }
  void EndFrame() override { d_->EndFrame(); }
  void EndRenderPass() override { d_->EndRenderPass(); }
  base::Result<std::unique_ptr<driver::Buffer>> NewBuffer(driver::BufferBinding b, int s) override {
    return d_->NewBuffer(b, s);
  }
  base::Result<std::unique_ptr<driver::FragmentShader>> NewFragmentShader(const driver::ShaderSource& s) override {
    return d_->NewFragmentShader(s);
  }
  base::Result<std::unique_ptr<driver::Buffer>> NewImmutableBuffer(driver::BufferBinding b,
                                                                   std::span<const uint8_t> d) override {
    return d_->NewImmutableBuffer(b, d);
  }
  base::Result<std::unique_ptr<driver::Pipeline>> NewPipeline(const driver::PipelineDesc& d) override {
    return d_->NewPipeline(d);
  }
  base::Result<std::unique_ptr<driver::Texture>> NewTexture(driver::TextureFormat f, int w, int h,
                                                            driver::TextureFilter mi, driver::TextureFilter ma,
                                                            driver::BufferBinding b) override {
    return d_->NewTexture(f, w, h, mi, ma, b);
  }
  base::Result<std::unique_ptr<driver::VertexShader>> NewVertexShader(const driver::ShaderSource& s) override {
    return d_->NewVertexShader(s);
  }
  void PrepareTexture(driver::Texture* t) override { d_->PrepareTexture(t); }
  void Release() override { d_->Release(); }
  void Viewport(int x, int y, int w, int h) override { d_->Viewport(x, y, w, h); }

 private:
  void drew() {
    draws++;
    if (vk_ != nullptr && vk_->pipe != nullptr && vk_->pipe->desc.descLayout != VK_NULL_HANDLE) texturedDraws++;
  }
  std::unique_ptr<driver::Device> d_;
  gpu::vulkan::Backend* vk_ = nullptr;
};

// One back end with a renderer on it and the target its frames draw into.
struct backend {
  virtual ~backend() = default;
  std::unique_ptr<gpu::GPU> g;
  countingDevice* dev = nullptr;
  const driver::RenderTarget* target = nullptr;
  std::string err;
  // Waits until the frame's pixels are done.
  virtual void finish() {}

  bool open(std::unique_ptr<driver::Device> d) {
    auto c = std::make_unique<countingDevice>(std::move(d));
    dev = c.get();
    auto r = gpu::NewWithDevice(std::move(c));
    if (!r) {
      err = r.error().Message();
      return false;
    }
    g = std::move(*r);
    return true;
  }
};

struct glBackend final : backend {
  std::unique_ptr<korvel::fixtures::gl::Pbuffer> ctx;
  std::unique_ptr<internal::gl::Functions> f;
  glBackend() {
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    auto c = korvel::fixtures::gl::Pbuffer::Make(bench::kViewport.X, bench::kViewport.Y);
    if (!c) {
      err = c.error().Message();
      return;
    }
    ctx = std::move(*c);
    auto fs = internal::gl::NewFunctions(nullptr, true);
    if (!fs) {
      err = fs.error().Message();
      return;
    }
    f = std::move(*fs);
    driver::OpenGL api;
    api.ES = true;
    auto b = gpu::opengl::Backend::New(api);
    if (!b) {
      err = b.error().Message();
      return;
    }
    open(std::move(*b));
  }
  ~glBackend() override {
    if (g) g->Release();
  }
  void finish() override { f->glFinish(); }
};

struct vulkanBackend final : backend {
  VkInstance inst = VK_NULL_HANDLE;
  VkDevice device = VK_NULL_HANDLE;
  std::unique_ptr<driver::Texture> out;
  vulkanBackend() {
    auto i = vk::CreateInstance({});
    if (!i) {
      err = i.error().Message();
      return;
    }
    inst = *i;
    auto chosen = vk::ChoosePhysicalDevice(inst, VK_NULL_HANDLE);
    if (!chosen) {
      err = chosen.error().Message();
      return;
    }
    auto d = vk::CreateDeviceAndQueue(chosen->Device, chosen->Family, {});
    if (!d) {
      err = d.error().Message();
      return;
    }
    device = *d;
    driver::Vulkan api;
    api.PhysDevice = chosen->Device;
    api.Device = device;
    api.QueueFamily = int(chosen->Family);
    api.Format = VK_FORMAT_R8G8B8A8_SRGB;
    auto b = gpu::vulkan::Backend::New(api);
    if (!b) {
      err = b.error().Message();
      return;
    }
    if (!open(std::move(*b))) return;
    // The output: a target texture of the back end, in the presentation format.
    auto t = dev->NewTexture(driver::TexFormatSRGBA8, bench::kViewport.X, bench::kViewport.Y,
                             driver::TexFilterNearest, driver::TexFilterNearest, driver::BindingTarget);
    if (!t) {
      err = t.error().Message();
      return;
    }
    out = std::move(*t);
    target = out.get();
  }
  ~vulkanBackend() override {
    if (g) {
      if (out) {
        dev->BeginFrame(nullptr, false, {0, 0});
        out->Release();
        dev->EndFrame();
      }
      g->Release();
    }
    if (device != VK_NULL_HANDLE) vk::DestroyDevice(device);
    if (inst != VK_NULL_HANDLE) vk::DestroyInstance(inst);
  }
};

std::shared_ptr<image::RGBA> checker(uint8_t r, uint8_t g, uint8_t b) {
  auto img = std::make_shared<image::RGBA>(image::Rect(0, 0, 32, 32));
  for (int y = 0; y < 32; y++) {
    for (int x = 0; x < 32; x++) {
      const bool on = ((x / 4) + (y / 4)) % 2 == 0;
      img->Set(x, y, on ? image::color::RGBA{r, g, b, 255} : image::color::RGBA{255, 255, 255, 255});
    }
  }
  return img;
}

// 10,000 quads of 8 x 8 in a grid; odd ones show one of four images, in turn.
void recordQuads(op::Ops& o) {
  static const op::paint::ImageOp images[4] = {
      op::paint::NewImageOp(checker(200, 0, 0)), op::paint::NewImageOp(checker(0, 160, 0)),
      op::paint::NewImageOp(checker(0, 0, 200)), op::paint::NewImageOp(checker(120, 0, 120))};
  o.Reset();
  for (int i = 0; i < 10000; i++) {
    const int x = (i % 125) * 9 + 4, y = (i / 125) * 9 + 4;
    op::TransformStack t = op::Offset({x, y}).Push(o);
    op::clip::Stack c = op::clip::Rect(image::Rect(0, 0, 8, 8)).Push(o);
    if (i % 2 == 1) {
      images[(i / 2) % 4].Add(o);
    } else {
      op::paint::ColorOp{image::color::NRGBA{uint8_t(i % 256), 80, 160, 255}}.Add(o);
    }
    op::paint::PaintOp{}.Add(o);
    c.Pop();
    t.Pop();
  }
}

void frames(benchmark::State& state, backend& b, const op::Ops& o) {
  if (!b.g) return state.SkipWithError(b.err.c_str());
  auto frame = [&] {
    b.g->Clear({255, 255, 255, 255});
    (void)b.g->Frame(o, b.target, bench::kViewport);
    b.finish();
  };
  for (int i = 0; i < 3; i++) frame();
  gpu::vulkan::Backend* vkb = b.dev->vulkan();
  const int stagingCap = vkb != nullptr ? vkb->staging.cap : 0;
  const auto fw = korvel::fixtures::vulkan::Forward::Open();
  const bool counting = vkb != nullptr && fw.Ok();
  const int writes0 = counting ? fw.Calls("vkUpdateDescriptorSets") : 0;
  const long draws0 = b.dev->draws, textured0 = b.dev->texturedDraws;
  double cpu = 0, real = 0;
  long n = 0, growths = 0;
  for (auto _ : state) {
    const int cap = vkb != nullptr ? vkb->staging.cap : 0;
    const auto t0 = std::chrono::steady_clock::now();
    const double c0 = threadCPU();
    b.g->Clear({255, 255, 255, 255});
    (void)b.g->Frame(o, b.target, bench::kViewport);
    cpu += threadCPU() - c0;
    b.finish();
    real += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (vkb != nullptr && vkb->staging.cap != cap) growths++;
    n++;
  }
  const double draws = double(b.dev->draws - draws0) / double(n);
  state.counters["draws"] = draws;
  state.counters["us_per_draw"] = cpu * 1e6 / (double(n) * draws);
  state.counters["ms_per_frame"] = real * 1e3 / double(n);
  if (vkb != nullptr) {
    state.counters["staging_growths"] = double(growths);
    state.counters["staging_kib"] = double(stagingCap) / 1024;
  }
  if (counting && b.dev->texturedDraws > textured0) {
    state.counters["set_writes_per_textured_draw"] =
        double(fw.Calls("vkUpdateDescriptorSets") - writes0) / double(b.dev->texturedDraws - textured0);
  }
}

// Both back ends live for the whole run, made on first use.
backend& vulkan() {
  static vulkanBackend* b = new vulkanBackend();
  return *b;
}
backend& gles() {
  static glBackend* b = new glBackend();
  return *b;
}

void BM_Quads(benchmark::State& state, backend& (*which)()) {
  op::Ops o;
  recordQuads(o);
  frames(state, which(), o);
}

void BM_Desktop(benchmark::State& state, backend& (*which)()) {
  static bench::Desktop* desk = new bench::Desktop();
  op::Ops o;
  desk->record(o);
  frames(state, which(), o);
}

BENCHMARK_CAPTURE(BM_Quads, vulkan, vulkan)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Quads, gles, gles)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Desktop, vulkan, vulkan)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Desktop, gles, gles)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
