#include "toolkit/gpu/gpu.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "toolkit/gpu/fake_device.h"
#include "toolkit/gpu/renderer.h"
#include "toolkit/gpu/shaders/shaders.h"

namespace vetra::gpu {
namespace {

using fake::FakeDevice;
using fake::FakeState;

struct Fixture {
  std::shared_ptr<FakeState> state = std::make_shared<FakeState>();
  std::unique_ptr<GPU> g;

  explicit Fixture(int maxTex = 16384) {
    state->caps.MaxTextureSize = maxTex;
    auto r = NewWithDevice(std::make_unique<FakeDevice>(state));
    EXPECT_TRUE(r.has_value());
    if (r) g = std::move(*r);
  }
  detail::gpu& impl() { return dynamic_cast<detail::gpu&>(*g); }
};

TEST(GPU, RefusesDeviceWithoutFloatTargetsOrSRGBTextures) {
  for (driver::Features f : {driver::FeatureSRGBTexture, driver::FeatureFloatTarget, driver::Features{4}}) {
    auto state = std::make_shared<FakeState>();
    state->caps.Features = f;
    auto r = NewWithDevice(std::make_unique<FakeDevice>(state));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().Message(), "no available GPU driver");
    EXPECT_EQ(state->Matching("BeginFrame"), std::vector<std::string>{"BeginFrame none clear=0 0x0"});
    EXPECT_EQ(state->Count("EndFrame"), 1);
    EXPECT_EQ(state->Made("pipeline"), 0);
  }
}

TEST(GPU, ConstructionMakesShadersAndBuffersInsideOneFrameAndNoPipeline) {
  Fixture f;
  const auto& calls = f.state->calls;
  ASSERT_GE(calls.size(), 2u);
  EXPECT_EQ(calls.front(), "BeginFrame none clear=0 0x0");
  EXPECT_EQ(calls.back(), "EndFrame");
  // The shaders of every pipeline, each once: blit, batch, stencil, intersect and cover, a
  // vertex stage each, and the fragment stages of the three materials, the batch (without and
  // through the coverage, and the coverage copy), the stencil and the intersection. The
  // pipelines come with the frames that draw with them; kept shaders are released with the
  // renderer.
  EXPECT_EQ(f.state->Made("vshader"), 5);
  EXPECT_EQ(f.state->Made("fshader"), 11);
  EXPECT_EQ(f.state->Made("pipeline"), 0);
  for (const auto& h : f.state->handles) {
    if (h->kind == "vshader" || h->kind == "fshader") {
      EXPECT_EQ(h->releases, 0) << h->kind << h->id;
    }
  }
}

TEST(GPU, EveryPipelineMadeAtOnceAsBefore) {
  Fixture f;
  f.state->calls.clear();
  detail::gpu& g = f.impl();
  g.ctx->BeginFrame(nullptr, false, {0, 0});
  ASSERT_TRUE(detail::makeEveryPipeline(*g.renderer));
  g.ctx->EndFrame();
  // Six blit, four batch, six cover, stencil, intersect (one drawing a strip, one lists of
  // quads) and coverage copy pipelines.
  EXPECT_EQ(f.state->Made("pipeline"), 20);
  // Blit and batch, then cover, then stencil, intersect and copy; each colour family makes
  // three output pipelines, then three offscreen sRGB ones; the batch makes an output and an
  // offscreen one without clip, then the same through the coverage.
  std::vector<int> formats;
  for (const auto& h : f.state->handles) {
    if (h->kind == "pipeline") formats.push_back(h->desc.PixelFormat);
  }
  std::vector<int> family{3, 3, 3, 0, 0, 0};
  EXPECT_EQ(std::vector<int>(formats.begin(), formats.begin() + 6), family);
  EXPECT_EQ(std::vector<int>(formats.begin() + 6, formats.begin() + 10), (std::vector<int>{3, 0, 3, 0}));
  EXPECT_EQ(std::vector<int>(formats.begin() + 10, formats.begin() + 16), family);
  for (int i = 16; i < 20; i++) EXPECT_EQ(formats[size_t(i)], driver::TexFormatFloat) << i;
  // Made again, nothing is made twice.
  ASSERT_TRUE(detail::makeEveryPipeline(*g.renderer));
  EXPECT_EQ(f.state->Made("pipeline"), 20);
  // The stencil and copy pipelines add coverage (32-byte vertices); the intersect pipelines
  // multiply it (16-byte vertices of the quad).
  int adding = 0, multiplying = 0;
  for (const auto& h : f.state->handles) {
    if (h->kind != "pipeline" || h->desc.PixelFormat != driver::TexFormatFloat) continue;
    const bool adds = h->desc.BlendDesc == driver::BlendDesc{driver::FactorOne, driver::FactorOne};
    if (!adds) {
      EXPECT_EQ(h->desc.BlendDesc, (driver::BlendDesc{driver::FactorDstColor, driver::FactorZero}));
    }
    EXPECT_EQ(h->desc.VertexLayout.Stride, adds ? 32 : 16);
    (adds ? adding : multiplying)++;
  }
  EXPECT_EQ(adding, 2);
  EXPECT_EQ(multiplying, 2);
}

TEST(GPU, QuadIndexBuffer) {
  Fixture f;
  // The quad index buffer: 60000 indices, segment 1 using 4, 5, 6, 6, 5, 7.
  bool sawIndices = false;
  for (const auto& h : f.state->handles) {
    if (h->kind != "buffer" || h->binding != driver::BindingIndices) continue;
    sawIndices = true;
    ASSERT_EQ(h->contents.size(), 120000u);
    const uint8_t* p = h->contents.data() + 12;
    std::vector<int> seg;
    for (int i = 0; i < 6; i++) seg.push_back(p[2 * i] | p[2 * i + 1] << 8);
    EXPECT_EQ(seg, (std::vector<int>{4, 5, 6, 6, 5, 7}));
  }
  EXPECT_TRUE(sawIndices);
}

TEST(GPU, PackersLimitedByMaxTextureSize) {
  struct Case {
    int maxTex, dims;
  };
  for (Case c : {Case{16384, 8192}, Case{8192, 8192}, Case{4096, 4096}}) {
    Fixture f(c.maxTex);
    auto& r = *f.impl().renderer;
    for (const detail::packer* p : {&r.packer, &r.intersections, &r.layers}) {
      EXPECT_EQ(p->maxDims, (image::Point{c.dims, c.dims})) << c.maxTex;
    }
  }
}

TEST(GPU, ReleaseFreesEverythingBeforeTheDevice) {
  Fixture f;
  op::Ops ops;
  ASSERT_TRUE(f.g->Frame(ops, nullptr, {64, 64}).has_value());
  f.g->Release();
  EXPECT_TRUE(f.state->deviceReleased);
  EXPECT_EQ(f.state->unreleasedAtDeviceRelease, 0);
  EXPECT_EQ(f.state->calls.back(), "Release device");
  for (const auto& h : f.state->handles) {
    if (h->kind != "output") {
      EXPECT_EQ(h->releases, 1) << h->kind << "#" << h->id << " " << h->what;
    }
  }
}

TEST(GPU, ClearIsOneShotAndPremultiplied) {
  Fixture f;
  op::Ops empty;
  f.g->Clear({255, 255, 255, 255});
  f.state->calls.clear();
  ASSERT_TRUE(f.g->Frame(empty, nullptr, {200, 100}).has_value());
  EXPECT_EQ(f.state->calls,
            (std::vector<std::string>{"BeginFrame none clear=1 200x100", "BeginRenderPass tex#0 clear 1,1,1,1",
                                      "Viewport 0 0 200 100", "EndRenderPass", "EndFrame"}));
  f.state->calls.clear();
  ASSERT_TRUE(f.g->Frame(empty, nullptr, {200, 100}).has_value());
  EXPECT_EQ(f.state->Matching("BeginFrame"), std::vector<std::string>{"BeginFrame none clear=0 200x100"});
  ASSERT_EQ(f.state->Count("BeginRenderPass"), 1);
  EXPECT_TRUE(f.state->Matching("BeginRenderPass")[0].starts_with("BeginRenderPass tex#0 keep"));
  EXPECT_EQ(f.state->Count("Draw"), 0);

  f.g->Clear({255, 0, 0, 128});
  detail::RGBA c = f.impl().drawOps.clearColor;
  EXPECT_NEAR(c.R, 128.0f / 255.0f, 1e-6);
  EXPECT_EQ(c.G, 0.0f);
  EXPECT_NEAR(c.A, 128.0f / 255.0f, 1e-6);
}

TEST(GPU, ColorProgramsReleasedOnError) {
  // Fail each shader and uniform buffer in turn: whatever was made before is released (the
  // shaders with the set that keeps them), and the error comes back.
  struct Case {
    std::string kind;
    int n;
  };
  std::vector<Case> cases{{"vshader", 0}};
  for (int n = 0; n < 3; n++) cases.push_back({"fshader", n});
  for (int n = 0; n < 6; n++) cases.push_back({"buffer", n});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind + " #" + std::to_string(c.n));
    auto state = std::make_shared<FakeState>();
    state->failKind = c.kind;
    state->failAt = c.n;
    FakeDevice dev(state);
    detail::shaderSet kept;
    base::Status err;
    detail::blitColUniforms col{};
    detail::blitLinearGradientUniforms grad{};
    detail::blitTexUniforms tex{};
    auto r = detail::createColorPrograms(&dev, kept, &err, shaders::shader_blit_vert, shaders::shader_blit_frag,
                                         {detail::recordBytes(col), detail::recordBytes(grad), detail::recordBytes(tex)});
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().Message().starts_with("fake: ")) << r.error().Message();
    kept.release();
    EXPECT_EQ(state->Unreleased(), 0);
    EXPECT_EQ(state->Made("pipeline"), 0);
  }
}

TEST(GPU, EveryCreationFailureIsReturnedWithAllReleased) {
  // How many of each kind a renderer makes, then each of them failing in turn: the device's
  // error comes back, the construction's frame has ended, and everything made before, the
  // device last, has been released.
  std::map<std::string, int> made;
  {
    Fixture f;
    for (const auto& h : f.state->handles) {
      if (h->kind != "output") made[h->kind]++;
    }
  }
  ASSERT_EQ(made["vshader"], 5);
  ASSERT_GT(made["buffer"], 2);
  for (const auto& [kind, n] : made) {
    for (int at = 0; at < n; at++) {
      SCOPED_TRACE(kind + " #" + std::to_string(at));
      auto state = std::make_shared<FakeState>();
      state->failKind = kind;
      state->failAt = at;
      auto r = NewWithDevice(std::make_unique<FakeDevice>(state));
      ASSERT_FALSE(r.has_value());
      EXPECT_TRUE(r.error().Message().starts_with("fake: ")) << r.error().Message();
      EXPECT_EQ(state->Count("EndFrame"), 1);
      EXPECT_TRUE(state->deviceReleased);
      EXPECT_EQ(state->unreleasedAtDeviceRelease, 0);
    }
  }
}

TEST(GPU, NewPassesOnTheDeviceError) {
  driver::SetVulkanConstructor(nullptr);
  auto r = New(driver::Vulkan{});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Message(), "driver: no driver available for the API driver::Vulkan");
  EXPECT_TRUE(ErrDeviceLost.Message() == "GPU device lost");
}

}  // namespace
}  // namespace vetra::gpu
