#include "toolkit/gpu/internal/opengl/srgb.h"

#include <gtest/gtest.h>

#include "toolkit/gpu/internal/opengl/testing.h"
#include "toolkit/internal/gl/counting.h"

namespace vetra::gpu::opengl {
namespace {

class SRGBFBOTest : public testing::ContextTest {
 protected:
  void SetUp() override {
    ContextTest::SetUp();
    state_ = queryState(*f_, {3, 2, true});
    auto s = SRGBFBO::New(*f_, state_);
    ASSERT_TRUE(s) << s.error().Message();
    s_ = std::move(*s);
  }
  void TearDown() override {
    if (s_) s_->Release();
    ContextTest::TearDown();
  }

  glState state_;
  std::unique_ptr<SRGBFBO> s_;
};

TEST_F(SRGBFBOTest, RefreshOnlyOnANewSize) {
  EXPECT_EQ(s_->Format(), (textureTriple{GL_SRGB8_ALPHA8, GL_RGBA, GL_UNSIGNED_BYTE}));
  ASSERT_TRUE(s_->Refresh({32, 16}));
  gl::CallCounter calls(*f_);
  ASSERT_TRUE(s_->Refresh({32, 16}));
  EXPECT_EQ(calls.Total(), 0);

  auto zero = s_->Refresh({0, 16});
  ASSERT_FALSE(zero);
  EXPECT_EQ(zero.error().Message(), "srgb: zero-sized framebuffer");
  EXPECT_EQ(s_->Size(), (image::Point{32, 16}));
  EXPECT_EQ(calls.Total(), 0);
}

TEST_F(SRGBFBOTest, ReleaseBeforeAnyBlitDeletesFramebufferAndTexture) {
  ASSERT_TRUE(s_->Refresh({8, 8}));
  gl::CallCounter calls(*f_);
  s_->Release();
  EXPECT_EQ(calls.Of("glDeleteFramebuffers"), 1);
  EXPECT_EQ(calls.Of("glDeleteTextures"), 1);
  EXPECT_EQ(calls.Total(), 2);
  s_.reset();
}

TEST_F(SRGBFBOTest, BlitEncodesLinearLight) {
  // A linear RGBA8 target to blit into, so that the result is the shader's encoding alone.
  gl::Texture t = f_->CreateTexture();
  state_.bindTexture(*f_, 0, t);
  f_->TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 4, 4, GL_RGBA, GL_UNSIGNED_BYTE);
  gl::Framebuffer out = f_->CreateFramebuffer();
  state_.bindFramebuffer(*f_, GL_FRAMEBUFFER, out);
  f_->FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, t, 0);
  ASSERT_EQ(f_->CheckFramebufferStatus(GL_FRAMEBUFFER), unsigned(GL_FRAMEBUFFER_COMPLETE));
  ASSERT_TRUE(s_->Refresh({4, 4}));
  state_.setViewport(*f_, 0, 0, 4, 4);
  state_.setEnable(*f_, GL_BLEND, false);

  struct Case {
    float linear;
    int encoded;
  };
  // 12.92 * 0.002 = 0.02584 below the knee; 1.055 * 0.5^0.41666 - 0.055 = 0.735 above it.
  for (Case c : {Case{0.002f, 7}, Case{0.5f, 187}, Case{1, 255}}) {
    state_.bindFramebuffer(*f_, GL_FRAMEBUFFER, s_->Framebuffer());
    state_.setClearColor(*f_, c.linear, c.linear, c.linear, 1);
    f_->Clear(GL_COLOR_BUFFER_BIT);
    state_.bindFramebuffer(*f_, GL_FRAMEBUFFER, out);
    s_->Blit();
    state_.bindFramebuffer(*f_, GL_FRAMEBUFFER, out);
    auto p = Pixel(1, 2);
    EXPECT_NEAR(p[0], c.encoded, 1) << c.linear;
    EXPECT_NEAR(p[2], c.encoded, 1) << c.linear;
    EXPECT_EQ(p[3], 255);
  }
  EXPECT_EQ(f_->GetError(), unsigned(GL_NO_ERROR));
  state_.deleteFramebuffer(*f_, out);
  state_.deleteTexture(*f_, t);
}

}  // namespace
}  // namespace vetra::gpu::opengl
