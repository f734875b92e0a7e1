#include "toolkit/gpu/internal/opengl/glstate.h"

#include <gtest/gtest.h>

#include "toolkit/gpu/internal/opengl/formats.h"
#include "toolkit/gpu/internal/opengl/testing.h"
#include "toolkit/internal/gl/counting.h"

namespace vetra::gpu::opengl {
namespace {

using GLStateTest = testing::ContextTest;

TEST_F(GLStateTest, FramebufferTargets) {
  gl::Framebuffer a = f_->CreateFramebuffer(), b = f_->CreateFramebuffer();
  glState s;
  s.drawFBO = a;
  s.readFBO = b;
  gl::CallCounter calls(*f_);
  s.bindFramebuffer(*f_, GL_FRAMEBUFFER, a);  // draw already a, read not: issued
  EXPECT_EQ(calls.Of("glBindFramebuffer"), 1);
  EXPECT_EQ(s.drawFBO, a);
  EXPECT_EQ(s.readFBO, a);
  s.bindFramebuffer(*f_, GL_FRAMEBUFFER, a);
  s.bindFramebuffer(*f_, GL_DRAW_FRAMEBUFFER, a);
  s.bindFramebuffer(*f_, GL_READ_FRAMEBUFFER, a);
  EXPECT_EQ(calls.Of("glBindFramebuffer"), 1);
  s.bindFramebuffer(*f_, GL_READ_FRAMEBUFFER, b);
  EXPECT_EQ(calls.Of("glBindFramebuffer"), 2);
  EXPECT_EQ(s.drawFBO, a);
  EXPECT_EQ(f_->GetBinding(GL_READ_FRAMEBUFFER_BINDING), b.V);
  EXPECT_EQ(f_->GetBinding(GL_DRAW_FRAMEBUFFER_BINDING), a.V);
}

TEST_F(GLStateTest, RepeatedSettersIssueOneCall) {
  glState s = queryState(*f_, {3, 2, true});
  gl::Texture t = f_->CreateTexture();
  gl::Buffer buf = f_->CreateBuffer();
  gl::CallCounter calls(*f_);
  for (int i = 0; i < 3; i++) {
    s.bindTexture(*f_, 1, t);
    s.setEnable(*f_, GL_BLEND, true);
    s.setBlendFuncSeparate(*f_, GL_ONE, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    s.pixelStorei(*f_, GL_UNPACK_ROW_LENGTH, 7);
    s.setClearColor(*f_, 0.5f, 0, 0, 1);
    s.setViewport(*f_, 0, 0, 10, 10);
    s.setVertexAttribArray(*f_, 2, true);
    s.bindBufferBase(*f_, GL_UNIFORM_BUFFER, 1, buf);
  }
  EXPECT_EQ(calls.Of("glActiveTexture"), 1);
  EXPECT_EQ(calls.Of("glBindTexture"), 1);
  EXPECT_EQ(calls.Of("glEnable"), 1);
  EXPECT_EQ(calls.Of("glBlendFuncSeparate"), 1);
  EXPECT_EQ(calls.Of("glPixelStorei"), 1);
  EXPECT_EQ(calls.Of("glClearColor"), 1);
  EXPECT_EQ(calls.Of("glViewport"), 1);
  EXPECT_EQ(calls.Of("glEnableVertexAttribArray"), 1);
  EXPECT_EQ(calls.Of("glBindBufferBase"), 1);
  EXPECT_EQ(calls.Total(), 9);
  // Attribute pointers are the exception: always issued.
  s.vertexAttribPointer(*f_, buf, 0, 2, GL_FLOAT, false, 16, 0);
  s.vertexAttribPointer(*f_, buf, 0, 2, GL_FLOAT, false, 16, 0);
  EXPECT_EQ(calls.Of("glVertexAttribPointer"), 2);
  EXPECT_EQ(calls.Of("glBindBuffer"), 1);
  EXPECT_EQ(f_->GetError(), unsigned(GL_NO_ERROR));
}

TEST_F(GLStateTest, DeletingForgetsEveryBinding) {
  glState s = queryState(*f_, {3, 2, true});
  gl::Buffer buf = f_->CreateBuffer();
  s.bindBuffer(*f_, GL_ARRAY_BUFFER, buf);
  s.bindBuffer(*f_, GL_ELEMENT_ARRAY_BUFFER, buf);
  s.bindBufferBase(*f_, GL_UNIFORM_BUFFER, 0, buf);
  s.bindBufferBase(*f_, GL_SHADER_STORAGE_BUFFER, 3, buf);
  s.deleteBuffer(*f_, buf);
  EXPECT_EQ(s, queryState(*f_, {3, 2, true}));
  EXPECT_EQ(s.storeBuf, gl::Buffer{});
  EXPECT_EQ(s.storeBufs[3], gl::Buffer{});

  gl::Texture t = f_->CreateTexture();
  s.bindTexture(*f_, 0, t);
  s.bindTexture(*f_, 1, t);
  s.deleteTexture(*f_, t);
  EXPECT_EQ(s.texUnits.binds[0], gl::Texture{});
  EXPECT_EQ(s.texUnits.binds[1], gl::Texture{});
  EXPECT_EQ(s, queryState(*f_, {3, 2, true}));
}

TEST(GLStateDeathTest, UnknownTargets) {
  gl::Functions f;  // no entry points: every case stops before calling GL
  glState s;
  EXPECT_DEATH(s.bindFramebuffer(f, GL_TEXTURE_2D, {}), "unknown target");
  EXPECT_DEATH(s.bindBuffer(f, GL_TEXTURE_2D, {}), "unknown buffer target");
  EXPECT_DEATH(s.bindBufferBase(f, GL_ARRAY_BUFFER, 0, {}), "unknown buffer target");
  EXPECT_DEATH(s.bindBufferBase(f, GL_UNIFORM_BUFFER, 2, {}), "unknown buffer target");
  EXPECT_DEATH(s.setEnable(f, GL_DEPTH_TEST, true), "unknown enable");
  EXPECT_DEATH(s.pixelStorei(f, GL_UNPACK_ALIGNMENT, 1), "unsupported PixelStorei pname");
}

TEST(Formats, SRGBTriple) {
  using V = std::vector<std::string>;
  EXPECT_EQ(srgbTripleFor(3, {}), (textureTriple{GL_SRGB8_ALPHA8, GL_RGBA, GL_UNSIGNED_BYTE}));
  EXPECT_EQ(srgbTripleFor(2, V{"GL_OES_x", "GL_EXT_sRGB"}),
            (textureTriple{GL_SRGB_ALPHA_EXT, GL_SRGB_ALPHA_EXT, GL_UNSIGNED_BYTE}));
  EXPECT_EQ(srgbTripleFor(2, V{"GL_EXT_sRGB_write_control"}), std::nullopt);
  EXPECT_EQ(srgbTripleFor(2, {}), std::nullopt);
}

TEST(Formats, FloatCandidates) {
  using V = std::vector<std::string>;
  const textureTriple r16f{GL_R16F, GL_RED, GL_HALF_FLOAT};
  const textureTriple lum{GL_LUMINANCE, GL_LUMINANCE, GL_HALF_FLOAT_OES};
  const textureTriple half{GL_RGBA, GL_RGBA, GL_HALF_FLOAT_OES};
  const textureTriple full{GL_RGBA, GL_RGBA, GL_FLOAT};
  EXPECT_EQ(floatCandidates(2, {}), std::vector<textureTriple>{});
  EXPECT_EQ(floatCandidates(2, V{"GL_EXT_color_buffer_half_float"}), (std::vector{lum, half}));
  EXPECT_EQ(floatCandidates(2, V{"GL_OES_texture_float"}), (std::vector{full}));
  EXPECT_EQ(floatCandidates(3, V{"GL_OES_texture_half_float", "GL_EXT_color_buffer_float"}),
            (std::vector{r16f, lum, half, full}));
}

using FloatProbeTest = testing::ContextTest;

TEST_F(FloatProbeTest, FindsHalfFloatAndLeavesBindingsAsFound) {
  gl::Texture t = f_->CreateTexture();
  gl::Framebuffer fb = f_->CreateFramebuffer();
  f_->BindTexture(GL_TEXTURE_2D, t);
  f_->BindFramebuffer(GL_FRAMEBUFFER, fb);
  auto tt = floatTripleFor(*f_, 3, splitExtensions(f_->GetString(GL_EXTENSIONS)));
  ASSERT_TRUE(tt) << tt.error().Message();
  EXPECT_EQ(*tt, (textureTriple{GL_R16F, GL_RED, GL_HALF_FLOAT}));
  EXPECT_EQ(f_->GetBinding(GL_TEXTURE_BINDING_2D), t.V);
  EXPECT_EQ(f_->GetBinding(GL_FRAMEBUFFER_BINDING), fb.V);
}

TEST_F(FloatProbeTest, NoCandidates) {
  auto tt = floatTripleFor(*f_, 2, {});
  ASSERT_FALSE(tt);
  EXPECT_EQ(tt.error().Message(), "floating point fbos not supported (attempted [])");
}

TEST_F(FloatProbeTest, FailedCandidatesAreListed) {
  // Unsized RGBA with FLOAT is no colour-renderable format on OpenGL ES 3.
  auto tt = floatTripleFor(*f_, 2, {"GL_OES_texture_float"});
  ASSERT_FALSE(tt);
  EXPECT_EQ(tt.error().Message().rfind("floating point fbos not supported (attempted [(0x1908, 0x1908, 0x1406): 0x", 0),
            0u)
      << tt.error().Message();
}

}  // namespace
}  // namespace vetra::gpu::opengl
