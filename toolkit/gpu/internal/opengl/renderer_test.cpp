// The renderer on this back end: what a window sees of a frame, read back from the pbuffer.
#include <vector>

#include <gtest/gtest.h>

#include "toolkit/gpu/gpu.h"
#include "toolkit/gpu/broken_shader.h"
#include "toolkit/gpu/internal/opengl/backend.h"
#include "toolkit/gpu/internal/opengl/testing.h"
#include "toolkit/op/op.h"

namespace vetra::gpu::opengl {
namespace {

// On the linear pbuffer (the sRGB emulation runs) and on the sRGB pbuffer (native encoding).
class RendererTest : public testing::ContextTest, public ::testing::WithParamInterface<bool> {
 protected:
  static constexpr int kW = 40, kH = 30;

  void SetUp() override {
    ContextTest::SetUp();
    MakeContext(kW, kH, GetParam());
    Register();
    auto g = New(driver::OpenGL{});
    ASSERT_TRUE(g) << g.error().Message();
    g_ = std::move(*g);
  }
  void TearDown() override {
    if (g_) g_->Release();
    ContextTest::TearDown();
  }

  void Frame() { ASSERT_TRUE(g_->Frame(ops_, nullptr, {kW, kH})); }

  // Every pixel of the surface, RGBA.
  std::vector<uint8_t> Surface() {
    std::vector<uint8_t> px(size_t(kW) * kH * 4);
    f_->BindFramebuffer(GL_FRAMEBUFFER, {});
    f_->PixelStorei(GL_PACK_ROW_LENGTH, 0);
    f_->glReadPixels(0, 0, kW, kH, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
    return px;
  }

  // The channels of the surface that are not `want` within `tolerance`.
  int Off(const std::vector<uint8_t>& px, std::array<int, 4> want, int tolerance) {
    int n = 0;
    for (size_t i = 0; i < px.size(); i++) n += std::abs(int(px[i]) - want[i % 4]) > tolerance;
    return n;
  }

  std::unique_ptr<GPU> g_;
  op::Ops ops_;
};

TEST_P(RendererTest, ClearAndKeep) {
  g_->Clear({255, 255, 255, 255});
  Frame();
  EXPECT_EQ(Off(Surface(), {255, 255, 255, 255}, 0), 0);

  // A frame without Clear keeps what the surface holds.
  Frame();
  EXPECT_EQ(Off(Surface(), {255, 255, 255, 255}, 0), 0);

  g_->Clear({188, 188, 188, 255});
  Frame();
  auto px = Surface();
  EXPECT_EQ(Off(px, {188, 188, 188, 255}, 1), 0) << int(px[0]) << "," << int(px[1]) << "," << int(px[2]);
  Frame();
  EXPECT_EQ(Off(Surface(), {188, 188, 188, 255}, 1), 0);
}

// A shader the driver does not compile: New returns the compiler's error, on a fragment and on
// a vertex stage, of the first program made and of the last.
using BrokenShaderTest = testing::ContextTest;

TEST_F(BrokenShaderTest, NewReturnsTheErrorOfAShaderThatDoesNotCompile) {
  for (const char* name : {"blit.vert", "cover.frag", "intersect.frag"}) {
    SCOPED_TRACE(name);
    driver::SetOpenGLConstructor([name](const driver::OpenGL& api) -> base::Result<std::unique_ptr<driver::Device>> {
      TRY_ASSIGN(auto dev, Backend::New(api));
      return std::make_unique<gpu::testing::BrokenShaderDevice>(std::move(dev), name);
    });
    auto g = New(driver::OpenGL{});
    Register();
    ASSERT_FALSE(g.has_value());
    EXPECT_TRUE(g.error().Message().starts_with("shader compilation failed: ")) << g.error().Message();
  }
}

INSTANTIATE_TEST_SUITE_P(Pbuffer, RendererTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "SRGB" : "Linear"; });

}  // namespace
}  // namespace vetra::gpu::opengl
