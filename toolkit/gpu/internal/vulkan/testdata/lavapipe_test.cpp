// The Vulkan back end on lavapipe with the validation layer on (a "Validation Error" line fails
// the ctest entry). Frames draw into an offscreen image handed in as a window's image and are
// read back. The tests named Forwarded* run in a child process that loads the forwarding
// library, which counts, logs and fails chosen entry points.
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "tests/fixtures/vulkan/forward.h"
#include "toolkit/font/builtin/builtin.h"
#include "toolkit/gpu/gpu.h"
#include "toolkit/gpu/internal/vulkan/testdata/lavapipe.h"
#include "toolkit/gpu/shaders/shaders.h"
#include "toolkit/gpu/testdata/golden_scene.h"
#include "toolkit/text/shaper.h"

namespace vetra::gpu::vulkan {
namespace {

namespace fvk = korvel::fixtures::vulkan;
using testing::Lavapipe;

const char* const kForwardedEnv = "KORVEL_VK_FORWARDED";

bool forwarded() { return std::getenv(kForwardedEnv) != nullptr; }

// A textured quad: the blit program with the texture material.
struct Quad {
  std::unique_ptr<driver::VertexShader> vs;
  std::unique_ptr<driver::FragmentShader> fs;
  std::unique_ptr<driver::Pipeline> pipe;
  std::unique_ptr<driver::Buffer> vertices, uniforms;

  // In a frame of its own, as the renderer makes its resources.
  void Make(Backend& b, const driver::ShaderSource& frag, driver::TextureFormat format) {
    b.BeginFrame(nullptr, false, {0, 0});
    make(b, frag, format);
    b.EndFrame();
  }
  void make(Backend& b, const driver::ShaderSource& frag, driver::TextureFormat format) {
    auto v = b.NewVertexShader(shaders::shader_blit_vert);
    auto f = b.NewFragmentShader(frag);
    ASSERT_TRUE(v && f);
    vs = std::move(*v);
    fs = std::move(*f);
    driver::PipelineDesc d;
    d.VertexShader = vs.get();
    d.FragmentShader = fs.get();
    d.VertexLayout = {{{driver::DataFloat, 2, 0}, {driver::DataFloat, 2, 8}}, 16};
    d.BlendDesc = {driver::FactorOne, driver::FactorOneMinusSrcAlpha};
    d.PixelFormat = format;
    d.Topology = driver::TopologyStrip;
    auto p = b.NewPipeline(d);
    ASSERT_TRUE(p) << p.error().Message();
    pipe = std::move(*p);
    const float quad[] = {-1, -1, 0, 0, 1, -1, 1, 0, -1, 1, 0, 1, 1, 1, 1, 1};
    auto vb = b.NewImmutableBuffer(driver::BindingVertices, std::span(reinterpret_cast<const uint8_t*>(quad), sizeof quad));
    ASSERT_TRUE(vb);
    vertices = std::move(*vb);
    auto ub = b.NewBuffer(driver::BindingUniforms, 128);
    ASSERT_TRUE(ub);
    uniforms = std::move(*ub);
    // transform (1, 1, 0, 0), identity uv rows, opacity 1, fbo 1.
    const float u[32] = {1, 1, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                         0, 0, 0, 0, 0.25f, 0.5f, 0, 1};
    uniforms->Upload(std::span(reinterpret_cast<const uint8_t*>(u), sizeof u));
  }
  void Bind(Backend& b) {
    b.BindPipeline(pipe.get());
    b.BindUniforms(uniforms.get());
    b.BindVertexBuffer(vertices.get(), 0);
  }
  void Release() {
    for (auto* r : {static_cast<driver::Buffer*>(vertices.get()), uniforms.get()}) {
      if (r != nullptr) r->Release();
    }
    if (pipe) pipe->Release();
    if (vs) vs->Release();
    if (fs) fs->Release();
  }
};

TEST(Features, FromFormatFeatureWords) {
  constexpr uint32_t sampled = 0x1, attach = 0x80, blend = 0x100, linear = 0x1000;
  struct Case {
    uint32_t r16f, srgb;
    uint64_t want;
  };
  for (const Case& c : {
           Case{sampled | attach | blend, sampled | blend | linear, 2 | 4 | 8},
           Case{sampled | attach, sampled | blend | linear, 4 | 8},  // no blending into the atlas
           Case{sampled | blend, sampled | blend | linear, 4 | 8},
           Case{sampled | attach | blend, sampled | blend, 2 | 4},
           Case{0, 0, 4},
       }) {
    EXPECT_EQ(featuresFor(c.r16f, c.srgb).Bits, c.want) << std::hex << c.r16f << " " << c.srgb;
  }
}

TEST_F(Lavapipe, CapsAndRendererRefusal) {
  MakeBackend();
  const driver::Caps caps = b_->Caps();
  EXPECT_FALSE(caps.BottomLeftOrigin);
  EXPECT_EQ(caps.Features.Bits, 2u | 4u | 8u | 16u);
  EXPECT_EQ(caps.MaxTextureSize, 4096);
  EXPECT_NE(b_->queue, VK_NULL_HANDLE);

  // Without blending on R16_SFLOAT the renderer has no coverage atlas.
  b_->caps = featuresFor(0x1 | 0x80, 0x1 | 0x100 | 0x1000);
  auto g = NewWithDevice(std::move(b_));
  ASSERT_FALSE(g);
  EXPECT_EQ(g.error().Message(), "no available GPU driver");
}

// The golden scene through the renderer, read back from the window-like target; then 99 more
// frames of it, which the validation layer watches.
TEST_F(Lavapipe, GoldenSceneMatchesTheReference) {
  MakeBackend();
  Backend* b = b_.get();
  auto g = NewWithDevice(std::move(b_));
  ASSERT_TRUE(g) << g.error().Message();
  constexpr int kSize = gpu::testing::kGoldenSize;
  MakeTarget(kSize, kSize);
  text::Shaper shaper = text::NewShaper({text::NoSystemFonts(), text::WithCollection(font::builtin::Collection())});
  op::Ops o;
  gpu::testing::recordGolden(o, shaper);
  const driver::VulkanRenderTarget target = Target();
  (*g)->Clear({255, 255, 255, 255});
  ASSERT_TRUE((*g)->Frame(o, &target, {kSize, kSize}));
  const std::vector<uint8_t> got = Read();

  // KORVEL_DUMP_PNG=file.png writes what lavapipe drew, for a look when the comparison fails.
  if (const char* dump = std::getenv("KORVEL_DUMP_PNG")) gpu::testing::writePNG(dump, got);
  gpu::testing::Pixels want;
  ASSERT_TRUE(gpu::testing::readPNG(KORVEL_GPU_TESTDATA "/golden.png", want));
  EXPECT_EQ(gpu::testing::countOff(got, want), 0);

  for (int i = 1; i < 100; i++) {
    (*g)->Clear({255, 255, 255, 255});
    ASSERT_TRUE((*g)->Frame(o, &target, {kSize, kSize}));
  }
  EXPECT_EQ(b->cmdPool.buffers.size(), 1u);
  (*g)->Release();
}

TEST_F(Lavapipe, StagingGrowsToTwiceWhatTheFrameNeeds) {
  MakeBackend();
  EXPECT_EQ(b_->BeginFrame(nullptr, false, {0, 0}), nullptr);
  Backend::staged a = b_->stagingBuffer(100);
  EXPECT_EQ(b_->staging.cap, 200);
  EXPECT_EQ(a.offset, 0);
  EXPECT_EQ(a.view.size(), 100u);
  Backend::staged c = b_->stagingBuffer(150);
  EXPECT_EQ(b_->staging.cap, 500);
  EXPECT_EQ(c.offset, 0);
  EXPECT_EQ(b_->defers.size(), 1u);  // the 200-byte buffer, destroyed next frame
  Backend::staged d = b_->stagingBuffer(40);
  EXPECT_EQ(d.offset, 152);  // copies into images start on a texel
  EXPECT_EQ(b_->staging.cap, 500);
  b_->EndFrame();
  // The next frame starts from the beginning of the same buffer.
  b_->BeginFrame(nullptr, false, {0, 0});
  EXPECT_TRUE(b_->defers.empty());
  EXPECT_EQ(b_->stagingBuffer(400).offset, 0);
  EXPECT_EQ(b_->staging.cap, 500);
  b_->EndFrame();
}

// With clear the first pass moves the output from UNDEFINED, after nothing (TOP_OF_PIPE);
// two passes wait on the acquire semaphore once; the frame signals the target's semaphore.
TEST_F(Lavapipe, OutputTransitionsAndWaitsOnce) {
  MakeBackend();
  MakeTarget(8, 8);
  for (bool clear : {true, false}) {
    SCOPED_TRACE(clear);
    const driver::VulkanRenderTarget t = Target(true);
    auto* out = static_cast<Texture*>(b_->BeginFrame(&t, clear, {8, 8}));
    ASSERT_NE(out, nullptr);
    EXPECT_TRUE(out->foreign);
    EXPECT_EQ(out->layout, clear ? VK_IMAGE_LAYOUT_UNDEFINED : VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
    EXPECT_EQ(out->scope.stage, 0u);
    b_->BeginRenderPass(out, {driver::LoadClear, {0, 0, 1, 1}});
    EXPECT_EQ(out->layout, VK_IMAGE_LAYOUT_PRESENT_SRC_KHR);
    EXPECT_EQ(out->scope.stage, VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT | VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT);
    b_->EndRenderPass();
    b_->BeginRenderPass(out, {driver::LoadKeep, {}});
    b_->EndRenderPass();
    EXPECT_EQ(b_->waitSems, std::vector{reinterpret_cast<VkSemaphore>(t.WaitSem)});
    EXPECT_EQ(b_->waitStages, std::vector<VkPipelineStageFlags>{VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT});
    b_->EndFrame();
    EXPECT_TRUE(b_->waitSems.empty() && b_->sigSems.empty());
    EXPECT_EQ(b_->frameSig, VK_NULL_HANDLE);
    const std::vector<uint8_t> px = Read();
    EXPECT_EQ((std::array<int, 4>{px[0], px[1], px[2], px[3]}), (std::array<int, 4>{0, 0, 255, 255}));
  }
  // One render pass per (format, load, initial layout, final layout): clear and keep.
  EXPECT_EQ(b_->passes.size(), 2u);
}

// The first textured draw makes a 100-set pool; the 101st set in a frame moves to a pool of
// 200 and uses its set 0; the old pool goes at the next frame. Draws without a change of
// textures or pipeline reuse the set.
TEST_F(Lavapipe, DescriptorPoolsGrowWithinAFrame) {
  MakeBackend();
  MakeTarget(4, 4);
  Quad q;
  q.Make(*b_, shaders::shader_blit_frag[2], driver::TexFormatOutput);
  // Two red textures, bound in turn, so that every draw needs a set of its own.
  std::unique_ptr<driver::Texture> tex[2];
  for (auto& t : tex) {
    auto r = b_->NewTexture(driver::TexFormatSRGBA8, 2, 2, driver::TexFilterNearest, driver::TexFilterNearest,
                            driver::BindingSampled);
    ASSERT_TRUE(r);
    t = std::move(*r);
  }
  const uint8_t px[16] = {255, 0, 0, 255, 255, 0, 0, 255, 255, 0, 0, 255, 255, 0, 0, 255};
  const descPool& pool = static_cast<Pipeline*>(q.pipe.get())->state->desc;
  for (int frame = 0; frame < 2; frame++) {
    const driver::VulkanRenderTarget t = Target();
    driver::Texture* out = b_->BeginFrame(&t, true, {4, 4});
    if (frame == 1) {
      EXPECT_TRUE(b_->defers.empty());  // the 100-set pool is gone
    }
    for (auto& x : tex) {
      if (frame == 0) x->Upload({0, 0}, {2, 2}, px, 0);
      b_->PrepareTexture(x.get());
    }
    b_->BeginRenderPass(out, {driver::LoadClear, {0, 0, 0, 0}});
    b_->Viewport(0, 0, 4, 4);
    q.Bind(*b_);
    const int draws = frame == 0 ? 101 : 3;
    for (int i = 0; i < draws; i++) {
      b_->BindTexture(0, tex[i % 2].get());
      b_->DrawArrays(0, 4);
      if (i == 0) {
        EXPECT_EQ(pool.sets.size(), frame == 0 ? 100u : 200u);
        b_->DrawArrays(0, 4);  // no change: the same set
        q.Bind(*b_);           // nor when the same pipeline and texture are bound again
        b_->BindTexture(0, tex[0].get());
        b_->DrawArrays(0, 4);
        EXPECT_EQ(pool.size, 1);
      }
    }
    if (frame == 0) {
      EXPECT_EQ(pool.sets.size(), 200u);
      EXPECT_EQ(pool.size, 1);
      EXPECT_EQ(b_->defers.size(), 1u);  // the 100-set pool
    } else {
      EXPECT_EQ(pool.size, 3);
    }
    b_->EndRenderPass();
    b_->EndFrame();
    EXPECT_EQ(Read()[0], 255);
  }
  for (auto& x : tex) x->Release();
  q.Release();
}

TEST_F(Lavapipe, MipmappedTextureHasEveryLevel) {
  MakeBackend();
  auto tex = b_->NewTexture(driver::TexFormatSRGBA8, 300, 200, driver::TexFilterLinearMipmap,
                            driver::TexFilterLinear, driver::BindingSampled);
  ASSERT_TRUE(tex);
  auto* t = static_cast<Texture*>(tex->get());
  EXPECT_EQ(t->mipmaps, 9);
  image::RGBA img(image::Rect(0, 0, 300, 200));
  std::fill(img.Pix.begin(), img.Pix.end(), 128);
  b_->BeginFrame(nullptr, false, {0, 0});
  driver::UploadImage(t, {0, 0}, img);
  EXPECT_EQ(t->layout, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
  b_->PrepareTexture(t);
  EXPECT_EQ(t->layout, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
  b_->EndFrame();
  t->Release();
  b_->BeginFrame(nullptr, false, {0, 0});
  b_->EndFrame();
}

// A pipeline released in frame n stays until frame n + 1 starts.
TEST_F(Lavapipe, ReleasedPipelineGoesAtTheNextFrame) {
  MakeBackend();
  Quad q;
  q.Make(*b_, shaders::shader_blit_frag[0], driver::TexFormatRGBA8);
  ASSERT_EQ(b_->allPipes.size(), 1u);
  std::shared_ptr<pipelineState> st = b_->allPipes[0];
  b_->BeginFrame(nullptr, false, {0, 0});
  q.pipe->Release();
  EXPECT_EQ(st->pipe, VK_NULL_HANDLE);
  EXPECT_EQ(b_->allPipes.size(), 1u);
  EXPECT_EQ(b_->defers.size(), 1u);
  b_->EndFrame();
  b_->BeginFrame(nullptr, false, {0, 0});
  EXPECT_TRUE(b_->allPipes.empty());
  EXPECT_TRUE(b_->defers.empty());
  b_->EndFrame();
  q.pipe.reset();
  q.Release();
}

TEST_F(Lavapipe, PushRangesFromTheShaderTables) {
  MakeBackend();
  Quad q;
  q.Make(*b_, shaders::shader_blit_frag[0], driver::TexFormatRGBA8);
  const auto& ranges = static_cast<Pipeline*>(q.pipe.get())->state->pushRanges;
  ASSERT_EQ(ranges.size(), 2u);
  EXPECT_EQ((std::array{ranges[0].stageFlags, ranges[0].offset, ranges[0].size}),
            (std::array<uint32_t, 3>{VK_SHADER_STAGE_VERTEX_BIT, 0, 56}));
  EXPECT_EQ((std::array{ranges[1].stageFlags, ranges[1].offset, ranges[1].size}),
            (std::array<uint32_t, 3>{VK_SHADER_STAGE_FRAGMENT_BIT, 112, 16}));
  q.Release();
}

using LavapipeDeathTest = Lavapipe;

TEST_F(LavapipeDeathTest, StopMessages) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  MakeBackend();
  EXPECT_DEATH(b_->Viewport(0, 0, 1, 1), "vulkan: invalid operation outside a render or compute pass");
  const driver::OpenGLRenderTarget gl;
  EXPECT_DEATH(b_->BeginFrame(&gl, true, {1, 1}), "vulkan: unsupported render target type: driver::OpenGLRenderTarget");
  MakeTarget(4, 4);
  const driver::VulkanRenderTarget t = Target();
  driver::Texture* out = b_->BeginFrame(&t, true, {4, 4});
  EXPECT_DEATH(out->Release(), "external textures cannot be released");
  EXPECT_DEATH(b_->NewTexture(driver::TextureFormat(9), 1, 1, driver::TexFilterNearest, driver::TexFilterNearest,
                              driver::BindingSampled),
               "unsupported texture format");
  EXPECT_DEATH(b_->NewTexture(driver::TexFormatRGBA8, 1, 1, driver::TextureFilter(3), driver::TexFilterNearest,
                              driver::BindingSampled),
               "unknown filter");
  EXPECT_DEATH(b_->BindTexture(4, nullptr), "texture unit 4");
  Quad q;
  q.Make(*b_, shaders::shader_blit_frag[0], driver::TexFormatOutput);
  auto tex = b_->NewTexture(driver::TexFormatSRGBA8, 1, 1, driver::TexFilterNearest, driver::TexFilterNearest,
                            driver::BindingSampled);
  ASSERT_TRUE(tex);
  b_->BeginRenderPass(out, {driver::LoadClear, {}});
  q.Bind(*b_);
  b_->BindTexture(0, tex->get());
  EXPECT_DEATH(b_->DrawArrays(0, 4), "vulkan: descriptor set is dirty, but pipeline has empty layout");
  b_->EndRenderPass();
  b_->EndFrame();
  (*tex)->Release();
  q.Release();
}

// ---- Through the forwarding library ----

TEST(Forwarding, ChildProcess) {
  if (forwarded()) GTEST_SKIP() << "the child itself";
  const std::string out =
      fvk::RunChild("/proc/self/exe", {"--gtest_filter=Forwarded*"},
                    {"LD_LIBRARY_PATH=" + fvk::LibraryFolder("forward"), std::string(kForwardedEnv) + "=1"});
  EXPECT_NE(out.find("[  PASSED  ]"), std::string::npos) << out;
  EXPECT_EQ(out.find("[  FAILED  ]"), std::string::npos) << out;
  EXPECT_EQ(out.find("Validation Error"), std::string::npos) << out;
  EXPECT_NE(out.find("\nexit 0"), std::string::npos) << out;
}

class Forwarded : public Lavapipe {
 protected:
  void SetUp() override {
    if (!forwarded()) GTEST_SKIP() << "runs in the child of Forwarding.ChildProcess";
    Lavapipe::SetUp();
    fw_ = fvk::Forward::Open();
    ASSERT_TRUE(fw_.Ok());
  }
  fvk::Forward fw_;
};

// Uploading level 0 of a 300 x 200 texture blits the eight levels below it.
TEST_F(Forwarded, MipmapUploadBlitsEveryLevel) {
  MakeBackend();
  auto tex = b_->NewTexture(driver::TexFormatSRGBA8, 300, 200, driver::TexFilterLinearMipmap,
                            driver::TexFilterLinear, driver::BindingSampled);
  ASSERT_TRUE(tex);
  image::RGBA img(image::Rect(0, 0, 300, 200));
  std::fill(img.Pix.begin(), img.Pix.end(), 200);
  const int before = fw_.Calls("vkCmdBlitImage");
  b_->BeginFrame(nullptr, false, {0, 0});
  driver::UploadImage(tex->get(), {0, 0}, img);
  b_->EndFrame();
  EXPECT_EQ(fw_.Calls("vkCmdBlitImage") - before, 8);
  (*tex)->Release();
}

TEST_F(Forwarded, UniformsPushEachStagesRange) {
  MakeBackend();
  MakeTarget(4, 4);
  // A vertex table whose block is declared 64 bytes long.
  driver::ShaderSource vert = shaders::shader_blit_vert;
  vert.Uniforms.Size = 64;
  auto vs = b_->NewVertexShader(vert);
  auto fs = b_->NewFragmentShader(shaders::shader_blit_frag[0]);
  ASSERT_TRUE(vs && fs);
  driver::PipelineDesc d;
  d.VertexShader = vs->get();
  d.FragmentShader = fs->get();
  d.VertexLayout = {{{driver::DataFloat, 2, 0}, {driver::DataFloat, 2, 8}}, 16};
  d.PixelFormat = driver::TexFormatOutput;
  auto p = b_->NewPipeline(d);
  ASSERT_TRUE(p) << p.error().Message();
  auto ub = b_->NewBuffer(driver::BindingUniforms, 128);
  ASSERT_TRUE(ub);
  const driver::VulkanRenderTarget t = Target();
  driver::Texture* out = b_->BeginFrame(&t, true, {4, 4});
  b_->BeginRenderPass(out, {driver::LoadClear, {}});
  b_->BindPipeline(p->get());
  fw_.Log("vkCmdPushConstants");
  b_->BindUniforms(ub->get());
  const std::string log = fw_.TakeLog();
  b_->EndRenderPass();
  b_->EndFrame();
  // (command buffer, layout, stages, offset, size, bytes)
  EXPECT_NE(log.find(", 1, 0, 64, "), std::string::npos) << log;
  EXPECT_NE(log.find(", 16, 112, 16, "), std::string::npos) << log;
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 2) << log;
  (*ub)->Release();
  (*p)->Release();
  (*vs)->Release();
  (*fs)->Release();
}

TEST_F(Forwarded, ReleasedPipelineIsDestroyedWhenTheNextFrameStarts) {
  MakeBackend();
  Quad q;
  q.Make(*b_, shaders::shader_blit_frag[0], driver::TexFormatRGBA8);
  fw_.Log("vkDestroyPipeline");
  b_->BeginFrame(nullptr, false, {0, 0});
  q.pipe->Release();
  b_->EndFrame();
  EXPECT_EQ(fw_.TakeLog(), "");
  b_->BeginFrame(nullptr, false, {0, 0});
  EXPECT_NE(fw_.TakeLog().find("vkDestroyPipeline("), std::string::npos);
  b_->EndFrame();
  q.pipe.reset();
  q.Release();
}

// The first pass into a cleared output records one barrier from TOP_OF_PIPE to the colour
// output stage; without clear the output is already where the pass wants it and none is made.
TEST_F(Forwarded, OutputBarrierOnlyAfterClear) {
  MakeBackend();
  MakeTarget(4, 4);
  fw_.Log("vkCmdPipelineBarrier");
  for (bool clear : {true, false}) {
    SCOPED_TRACE(clear);
    const driver::VulkanRenderTarget t = Target();
    driver::Texture* out = b_->BeginFrame(&t, clear, {4, 4});
    b_->BeginRenderPass(out, {driver::LoadClear, {}});
    b_->EndRenderPass();
    b_->EndFrame();
    const std::string log = fw_.TakeLog();
    // (command buffer, source stages, destination stages, dependency flags, …)
    if (clear) {
      EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
      EXPECT_NE(log.find(", 1, 1024, 1, "), std::string::npos) << log;
    } else {
      EXPECT_EQ(log, "");
    }
    Read();  // leaves the image where a frame without clear expects it
    fw_.TakeLog();
  }
}

// The frame without a target still submits (an empty command buffer) with the back end's own
// fence and waits for it.
TEST_F(Forwarded, FrameWithoutTargetSubmitsAndWaits) {
  MakeBackend();
  const int submits = fw_.Calls("vkQueueSubmit"), waits = fw_.Calls("vkWaitForFences"),
            resets = fw_.Calls("vkResetFences");
  b_->BeginFrame(nullptr, false, {0, 0});
  b_->EndFrame();
  EXPECT_EQ(fw_.Calls("vkQueueSubmit") - submits, 1);
  EXPECT_EQ(fw_.Calls("vkWaitForFences") - waits, 1);
  EXPECT_EQ(fw_.Calls("vkResetFences") - resets, 1);
}

// A lost device at any step of a command buffer's life marks the device lost; the frame and
// the ones after it record and submit nothing more.
TEST_F(Forwarded, LostDeviceStopsRecording) {
  for (const char* entry : {"vkAllocateCommandBuffers", "vkBeginCommandBuffer", "vkEndCommandBuffer",
                            "vkQueueSubmit"}) {
    SCOPED_TRACE(entry);
    MakeBackend();
    MakeTarget(4, 4);
    fw_.Replace(entry, fw_.Calls(entry) + 1, VK_ERROR_DEVICE_LOST);
    for (int frame = 0; frame < 2; frame++) {
      const driver::VulkanRenderTarget t = Target();
      driver::Texture* out = b_->BeginFrame(&t, true, {4, 4});
      b_->BeginRenderPass(out, {driver::LoadClear, {}});
      b_->Viewport(0, 0, 4, 4);
      b_->EndRenderPass();
      b_->EndFrame();
    }
    EXPECT_TRUE(b_->lost);
    EXPECT_TRUE(DeviceLost(dev_));
    const int begun = fw_.Calls("vkBeginCommandBuffer");
    b_->BeginFrame(nullptr, false, {0, 0});
    b_->EndFrame();
    EXPECT_EQ(fw_.Calls("vkBeginCommandBuffer"), begun);
    b_->Release();
    b_.reset();
    ForgetDevice(dev_);
    EXPECT_FALSE(DeviceLost(dev_));
  }
}

// Any other failure of an entry point while the renderer is made (its shaders, buffers,
// staging space, the command buffer of its start-up bracket) is returned by NewWithDevice,
// which releases the device. Its pipelines, and their render passes, are made by the frames.
TEST_F(Forwarded, CreationFailuresAreReturned) {
  for (const char* entry : {"vkCreateShaderModule", "vkCreateBuffer",
                            "vkAllocateMemory", "vkMapMemory", "vkAllocateCommandBuffers", "vkBeginCommandBuffer",
                            "vkEndCommandBuffer", "vkQueueSubmit"}) {
    SCOPED_TRACE(entry);
    MakeBackend();
    fw_.Replace(entry, fw_.Calls(entry) + 1, VK_ERROR_OUT_OF_HOST_MEMORY);
    auto g = NewWithDevice(std::move(b_));
    fw_.Replace(entry, fw_.Calls(entry) + 1, VK_SUCCESS);
    ASSERT_FALSE(g);
    EXPECT_NE(g.error().Message().find(entry), std::string::npos) << g.error().Message();
    EXPECT_FALSE(DeviceLost(dev_));
  }
}

// In a frame, such a failure ends the recording, nothing is submitted, and Frame returns it; a
// pipeline the frame first draws with that cannot be made leaves out its draws, and Frame
// returns that.
TEST_F(Forwarded, FrameFailuresAreReturned) {
  constexpr int kSize = gpu::testing::kGoldenSize;
  text::Shaper shaper = text::NewShaper({text::NoSystemFonts(), text::WithCollection(font::builtin::Collection())});
  op::Ops o;
  gpu::testing::recordGolden(o, shaper);
  for (const char* entry :
       {"vkCreateDescriptorPool", "vkBeginCommandBuffer", "vkQueueSubmit", "vkCreateGraphicsPipelines"}) {
    SCOPED_TRACE(entry);
    MakeBackend();
    MakeTarget(kSize, kSize);
    auto g = NewWithDevice(std::move(b_));
    ASSERT_TRUE(g) << g.error().Message();
    fw_.Replace(entry, fw_.Calls(entry) + 1, VK_ERROR_OUT_OF_DEVICE_MEMORY);
    const int submits = fw_.Calls("vkQueueSubmit");
    const driver::VulkanRenderTarget target = Target();
    (*g)->Clear({255, 255, 255, 255});
    auto r = (*g)->Frame(o, &target, {kSize, kSize});
    fw_.Replace(entry, fw_.Calls(entry) + 1, VK_SUCCESS);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().Message().find(entry), std::string::npos) << r.error().Message();
    if (std::string_view(entry) == "vkBeginCommandBuffer" || std::string_view(entry) == "vkCreateDescriptorPool") {
      EXPECT_EQ(fw_.Calls("vkQueueSubmit"), submits);
    }
    (*g)->Release();
  }
}

}  // namespace
}  // namespace vetra::gpu::vulkan
