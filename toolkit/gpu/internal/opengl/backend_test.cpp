#include "toolkit/gpu/internal/opengl/backend.h"

#include <dlfcn.h>

#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "toolkit/gpu/shaders/shaders.h"
#include "toolkit/gpu/uniforms.h"
#include "toolkit/gpu/internal/opengl/testing.h"
#include "toolkit/internal/f32color/f32color.h"
#include "toolkit/internal/gl/counting.h"

namespace vetra::gpu::opengl {
namespace {

namespace shaders = vetra::gpu::shaders;

template <typename T>
std::span<const uint8_t> bytesOf(const T& v) {
  return {reinterpret_cast<const uint8_t*>(&v), sizeof v};
}

const driver::VertexLayout kQuadLayout{{{driver::DataFloat, 2, 0}, {driver::DataFloat, 2, 8}}, 16};

class BackendTest : public testing::ContextTest {
 protected:
  void SetUp() override {
    ContextTest::SetUp();
    MakeBackend(false);
  }
  void TearDown() override {
    ReleaseDraw();
    if (b_) b_->Release();
    ContextTest::TearDown();
  }

  void MakeBackend(bool shared) {
    if (b_) b_->Release();
    driver::OpenGL api;
    api.ES = true;
    api.Shared = shared;
    auto b = Backend::New(api);
    ASSERT_TRUE(b) << b.error().Message();
    b_ = std::move(*b);
  }

  // Compiles both stages (kept until TearDown) and links them with the layout.
  base::Result<std::unique_ptr<driver::Pipeline>> Link(const driver::ShaderSource& vs, const driver::ShaderSource& fs,
                                                       const driver::VertexLayout& layout,
                                                       driver::BlendDesc blend = {}) {
    TRY_ASSIGN(auto v, b_->NewVertexShader(vs));
    vertexShaders_.push_back(std::move(v));
    TRY_ASSIGN(auto f, b_->NewFragmentShader(fs));
    fragmentShaders_.push_back(std::move(f));
    driver::PipelineDesc desc;
    desc.VertexShader = vertexShaders_.back().get();
    desc.FragmentShader = fragmentShaders_.back().get();
    desc.VertexLayout = layout;
    desc.BlendDesc = blend;
    return b_->NewPipeline(desc);
  }

  // The renderer's blit program with the colour material, a full-screen quad and a uniform
  // buffer: the resources of the most common draw.
  void MakeDraw() {
    auto p = Link(shaders::shader_blit_vert, shaders::shader_blit_frag[0], kQuadLayout,
                  {driver::FactorOne, driver::FactorOneMinusSrcAlpha});
    ASSERT_TRUE(p) << p.error().Message();
    pipe_ = std::move(*p);
    const float quad[16] = {-1, -1, 0, 0, 1, -1, 1, 0, -1, 1, 0, 1, 1, 1, 1, 1};
    auto q = b_->NewImmutableBuffer(driver::BindingVertices, bytesOf(quad));
    ASSERT_TRUE(q) << q.error().Message();
    quad_ = std::move(*q);
    auto u = b_->NewBuffer(driver::BindingUniforms, sizeof(detail::blitColUniforms));
    ASSERT_TRUE(u) << u.error().Message();
    uniforms_ = std::move(*u);
    blit_.blitUniforms.transform = {1, 1, 0, 0};
    blit_.blitUniforms.uvTransformR1 = {1, 0, 0, 0};
    blit_.blitUniforms.uvTransformR2 = {0, 1, 0, 0};
    blit_.blitUniforms.opacity = 1;
    blit_.color = {0.5f, 0, 0, 0.5f};
  }

  // One draw as the renderer issues it.
  void Draw() {
    b_->BindPipeline(pipe_.get());
    b_->BindVertexBuffer(quad_.get(), 0);
    uniforms_->Upload(bytesOf(blit_));
    b_->BindUniforms(uniforms_.get());
    b_->DrawArrays(0, 4);
  }

  void ReleaseDraw() {
    if (pipe_) pipe_->Release();
    for (auto& v : vertexShaders_) v->Release();
    for (auto& f : fragmentShaders_) f->Release();
    if (quad_) quad_->Release();
    if (uniforms_) uniforms_->Release();
    pipe_.reset();
    vertexShaders_.clear();
    fragmentShaders_.clear();
    quad_.reset();
    uniforms_.reset();
  }

  // A whole frame into the default framebuffer whose final pass clears to c.
  void ClearFrame(driver::RGBA c) {
    driver::Texture* out = b_->BeginFrame(nullptr, true, {ctx_->Width(), ctx_->Height()});
    b_->BeginRenderPass(out, {driver::LoadClear, c});
    b_->EndRenderPass();
    b_->EndFrame();
  }

  void KeepFrame() {
    driver::Texture* out = b_->BeginFrame(nullptr, false, {ctx_->Width(), ctx_->Height()});
    b_->BeginRenderPass(out, {driver::LoadKeep, {}});
    b_->EndRenderPass();
    b_->EndFrame();
  }

  std::array<int, 4> OutputPixel(int x, int y) {
    b_->GLState().bindFramebuffer(b_->Funcs(), GL_FRAMEBUFFER, {});
    return Pixel(x, y);
  }

  std::unique_ptr<Backend> b_;
  std::vector<std::unique_ptr<driver::VertexShader>> vertexShaders_;
  std::vector<std::unique_ptr<driver::FragmentShader>> fragmentShaders_;
  std::unique_ptr<driver::Pipeline> pipe_;
  std::unique_ptr<driver::Buffer> quad_, uniforms_;
  detail::blitColUniforms blit_{};
};

TEST_F(BackendTest, CapsOnLlvmpipe) {
  driver::Caps c = b_->Caps();
  EXPECT_TRUE(c.Features.Has(driver::FeatureFloatTarget | driver::FeatureSRGBTexture)) << c.Features.Bits;
  EXPECT_EQ(c.MaxTextureSize, 16384);
  EXPECT_TRUE(c.BottomLeftOrigin);
  EXPECT_TRUE(c.Software);

  auto dev = driver::NewDevice(driver::OpenGL{});
  ASSERT_TRUE(dev) << dev.error().Message();
  EXPECT_NE(dynamic_cast<Backend*>(dev->get()), nullptr);
  (*dev)->Release();
}

TEST_F(BackendTest, AllEightProgramsLink) {
  struct Program {
    const driver::ShaderSource& vs;
    const driver::ShaderSource& fs;
  };
  const Program programs[] = {
      {shaders::shader_blit_vert, shaders::shader_blit_frag[0]},
      {shaders::shader_blit_vert, shaders::shader_blit_frag[1]},
      {shaders::shader_blit_vert, shaders::shader_blit_frag[2]},
      {shaders::shader_cover_vert, shaders::shader_cover_frag[0]},
      {shaders::shader_cover_vert, shaders::shader_cover_frag[1]},
      {shaders::shader_cover_vert, shaders::shader_cover_frag[2]},
      {shaders::shader_stencil_vert, shaders::shader_stencil_frag},
      {shaders::shader_intersect_vert, shaders::shader_intersect_frag},
  };
  for (const Program& p : programs) {
    driver::VertexLayout layout;
    for (const driver::InputLocation& in : p.vs.Inputs) {
      layout.Inputs.push_back({in.Type, in.Size, layout.Stride});
      layout.Stride += 4 * in.Size;
    }
    auto pipe = Link(p.vs, p.fs, layout);
    ASSERT_TRUE(pipe) << p.vs.Name << " + " << p.fs.Name << ": " << pipe.error().Message();
    (*pipe)->Release();
  }
  EXPECT_EQ(b_->Funcs().GetError(), unsigned(GL_NO_ERROR));
}

TEST_F(BackendTest, PipelineLayoutMustMatchTheVertexShader) {
  struct Case {
    driver::VertexLayout layout;
    const char* message;
  };
  const Case cases[] = {
      {{{{driver::DataFloat, 2, 0}}, 8}, "opengl: got 1 inputs, expected 2"},
      {{{{driver::DataFloat, 2, 0}, {driver::DataFloat, 3, 8}}, 20},
       "opengl: data size mismatch for \"uv\": got 3 expected 2"},
  };
  for (const Case& c : cases) {
    auto p = Link(shaders::shader_blit_vert, shaders::shader_blit_frag[0], c.layout);
    ASSERT_FALSE(p);
    EXPECT_EQ(p.error().Message(), c.message);
  }
}

TEST_F(BackendTest, UniformBuffersAreHostOnly) {
  auto bad = b_->NewBuffer(driver::BindingUniforms | driver::BindingVertices, 64);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Message(), "uniforms buffers cannot be bound as anything else");
}

TEST_F(BackendTest, SecondIdenticalDrawBindsNothingAgain) {
  MakeDraw();
  driver::Texture* out = b_->BeginFrame(nullptr, false, {ctx_->Width(), ctx_->Height()});
  b_->BeginRenderPass(out, {driver::LoadKeep, {}});
  b_->Viewport(0, 0, ctx_->Width(), ctx_->Height());
  Draw();
  {
    gl::CallCounter calls(b_->Funcs());
    Draw();
    for (const char* name : {"glUseProgram", "glBindBuffer", "glBindTexture", "glActiveTexture", "glEnable",
                             "glDisable", "glBlendFuncSeparate", "glEnableVertexAttribArray",
                             "glDisableVertexAttribArray", "glBufferData", "glBufferSubData", "glBindFramebuffer"}) {
      EXPECT_EQ(calls.Of(name), 0) << name;
    }
    // The uniforms of both stages, the two attribute pointers and the draw.
    EXPECT_EQ(calls.Of("glVertexAttribPointer"), 2);
    EXPECT_EQ(calls.Of("glDrawArrays"), 1);
    EXPECT_EQ(calls.Total(), calls.Of("glUniform1f") + calls.Of("glUniform4f") + 3);
    EXPECT_LE(calls.Total(), 10);
  }
  b_->EndRenderPass();
  b_->EndFrame();
  EXPECT_EQ(b_->Funcs().GetError(), unsigned(GL_NO_ERROR));
}

TEST_F(BackendTest, UniformWithoutLocationIsSkipped) {
  // The vertex stage's records plus one that the linked program does not have.
  std::vector<driver::UniformLocation> locs(shaders::shader_blit_vert.Uniforms.Locations.begin(),
                                            shaders::shader_blit_vert.Uniforms.Locations.end());
  locs.push_back({"_block.removed", driver::DataFloat, 3, 0});
  driver::ShaderSource src = shaders::shader_blit_vert;
  src.Uniforms.Locations = locs;
  auto p = Link(src, shaders::shader_blit_frag[0], kQuadLayout);
  ASSERT_TRUE(p) << p.error().Message();
  auto u = b_->NewBuffer(driver::BindingUniforms, sizeof(detail::blitColUniforms));
  ASSERT_TRUE(u);
  b_->BindPipeline(p->get());
  {
    gl::CallCounter calls(b_->Funcs());
    b_->BindUniforms(u->get());
    EXPECT_EQ(calls.Of("glUniform3f"), 0);
    EXPECT_EQ(calls.Total(), 6);  // five of the vertex block, one colour
  }
  (*u)->Release();
  (*p)->Release();
}

TEST_F(BackendTest, MipmappedTextureHasAFullChain) {
  auto t = b_->NewTexture(driver::TexFormatSRGBA8, 300, 200, driver::TexFilterLinearMipmap, driver::TexFilterLinear,
                          driver::BindingSampled);
  ASSERT_TRUE(t) << t.error().Message();
  auto getTexParameteriv = reinterpret_cast<PFNGLGETTEXPARAMETERIVPROC>(
      dlsym(dlopen("libGLESv2.so.2", RTLD_NOW), "glGetTexParameteriv"));
  GLint levels = 0;
  getTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_IMMUTABLE_LEVELS, &levels);
  EXPECT_EQ(levels, 9);
  std::vector<uint8_t> pix(300 * 200 * 4, 0x80);
  (*t)->Upload({0, 0}, {300, 200}, pix, 300 * 4);
  EXPECT_EQ(b_->Funcs().GetError(), unsigned(GL_NO_ERROR));
  (*t)->Release();

  auto bad = b_->NewTexture(driver::TexFormatOutput, 4, 4, driver::TexFilterNearest, driver::TexFilterNearest,
                            driver::BindingSampled);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Message(), "unsupported texture format");
}

TEST_F(BackendTest, UploadRowLength) {
  auto t = b_->NewTexture(driver::TexFormatRGBA8, 4, 4, driver::TexFilterNearest, driver::TexFilterNearest,
                          driver::BindingSampled | driver::BindingTarget);
  ASSERT_TRUE(t) << t.error().Message();
  // A 2 x 2 rectangle out of rows of 3 pixels: pixel (x, y) holds x + 10 * y in red.
  std::vector<uint8_t> wide(3 * 4 * 2);
  for (int y = 0; y < 2; y++) {
    for (int x = 0; x < 3; x++) {
      uint8_t* p = &wide[size_t(y * 12 + x * 4)];
      p[0] = uint8_t(x + 10 * y);
      p[3] = 255;
    }
  }
  (*t)->Upload({1, 1}, {2, 2}, wide, 12);
  EXPECT_EQ(b_->GLState().unpack_row_length, 3);
  EXPECT_EQ(b_->Funcs().GetInteger(GL_UNPACK_ROW_LENGTH), 3);
  std::vector<uint8_t> tight(2 * 4 * 1, 7);
  (*t)->Upload({0, 0}, {2, 1}, tight, 8);
  EXPECT_EQ(b_->GLState().unpack_row_length, 0);
  EXPECT_EQ(b_->Funcs().GetInteger(GL_UNPACK_ROW_LENGTH), 0);

  b_->BeginRenderPass(t->get(), {driver::LoadKeep, {}});
  EXPECT_EQ(Pixel(1, 1)[0], 0);
  EXPECT_EQ(Pixel(2, 1)[0], 1);
  EXPECT_EQ(Pixel(1, 2)[0], 10);
  EXPECT_EQ(Pixel(2, 2)[0], 11);
  EXPECT_EQ(Pixel(1, 0)[0], 7);
  b_->EndRenderPass();
  (*t)->Release();
}

class FrameTest : public BackendTest, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    ContextTest::SetUp();
    MakeContext(64, 48, GetParam());
    MakeBackend(false);
  }
};

TEST_P(FrameTest, ClearReadsBackThroughEitherOutput) {
  ClearFrame({1, 1, 1, 1});
  EXPECT_EQ(b_->Emulation() != nullptr, !GetParam()) << "the emulation runs exactly on the linear pbuffer";
  EXPECT_EQ(OutputPixel(5, 5), (std::array<int, 4>{255, 255, 255, 255}));
  EXPECT_EQ(OutputPixel(63, 47), (std::array<int, 4>{255, 255, 255, 255}));

  float l = internal::f32color::linearOfSRGB8[188];
  ClearFrame({l, l, l, 1});
  for (int c : OutputPixel(10, 20)) {
    if (c == 255) continue;  // alpha
    EXPECT_NEAR(c, 188, 1);
  }
  // A frame that keeps the output leaves the pixels as they were.
  KeepFrame();
  auto p = OutputPixel(10, 20);
  EXPECT_NEAR(p[0], 188, 1);
  EXPECT_EQ(p[3], 255);
  EXPECT_EQ(b_->Funcs().GetError(), unsigned(GL_NO_ERROR));
}

TEST_P(FrameTest, DrawComposesOverTheOutput) {
  ClearFrame({0, 0, 1, 1});
  MakeDraw();
  driver::Texture* out = b_->BeginFrame(nullptr, false, {ctx_->Width(), ctx_->Height()});
  b_->BeginRenderPass(out, {driver::LoadKeep, {}});
  b_->Viewport(0, 0, ctx_->Width(), ctx_->Height());
  Draw();  // linear red 0.5 at half coverage over blue
  b_->EndRenderPass();
  b_->EndFrame();
  auto p = OutputPixel(30, 30);
  // 0.5 linear red encodes to 188. A native sRGB output blends in linear light, so the blue
  // left is 0.5 linear, 188 encoded; the emulation composes its encoded frame over the output,
  // which halves the encoded blue.
  EXPECT_NEAR(p[0], 188, 2);
  EXPECT_EQ(p[1], 0);
  EXPECT_NEAR(p[2], GetParam() ? 188 : 128, 2);
}

INSTANTIATE_TEST_SUITE_P(Pbuffer, FrameTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "SRGB" : "Linear"; });

TEST_F(BackendTest, ZeroViewportGoesWithoutEmulation) {
  for (image::Point vp : {image::Point{0, 0}, image::Point{0, 10}, image::Point{10, 0}}) {
    driver::Texture* out = b_->BeginFrame(nullptr, false, vp);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(b_->Emulation(), nullptr) << vp.String();
    b_->EndFrame();
  }
  KeepFrame();
  EXPECT_NE(b_->Emulation(), nullptr);
  driver::Texture* out = b_->BeginFrame(nullptr, true, {});
  EXPECT_EQ(b_->Emulation(), nullptr) << "a zero viewport drops the emulation";
  b_->BeginRenderPass(out, {driver::LoadClear, {}});
  b_->EndFrame();
  EXPECT_EQ(b_->Funcs().GetError(), unsigned(GL_NO_ERROR));
}

TEST_F(BackendTest, SharedContextStateIsRestored) {
  MakeBackend(true);
  gl::Functions& f = *f_;
  // Somebody else's state on the context.
  auto prog = gl::CreateProgram(f, "#version 100\nattribute vec4 p;\nvoid main() { gl_Position = p; }\n",
                                "#version 100\nvoid main() { gl_FragColor = vec4(1.0); }\n", {"p"});
  ASSERT_TRUE(prog) << prog.error().Message();
  f.UseProgram(*prog);
  gl::Texture t0 = f.CreateTexture(), t1 = f.CreateTexture();
  f.ActiveTexture(GL_TEXTURE0);
  f.BindTexture(GL_TEXTURE_2D, t0);
  f.ActiveTexture(GL_TEXTURE1);
  f.BindTexture(GL_TEXTURE_2D, t1);
  gl::Framebuffer draw = f.CreateFramebuffer(), read = f.CreateFramebuffer();
  f.BindFramebuffer(GL_DRAW_FRAMEBUFFER, draw);
  f.BindFramebuffer(GL_READ_FRAMEBUFFER, read);
  f.Enable(GL_BLEND);
  f.BlendFuncSeparate(GL_SRC_ALPHA, GL_ONE, GL_ZERO, GL_DST_ALPHA);
  f.Viewport(1, 2, 30, 40);
  f.ClearColor(0.25f, 0.5f, 0.75f, 1);
  gl::Buffer vb = f.CreateBuffer(), eb = f.CreateBuffer();
  f.BindBuffer(GL_ARRAY_BUFFER, vb);
  f.BufferData(GL_ARRAY_BUFFER, 64, GL_STATIC_DRAW);
  f.VertexAttribPointer(3, 3, GL_FLOAT, true, 12, 8);
  f.EnableVertexAttribArray(3);
  f.BindBuffer(GL_ELEMENT_ARRAY_BUFFER, eb);
  f.PixelStorei(GL_UNPACK_ROW_LENGTH, 5);
  gl::Version ver{3, 2, true};
  glState before = queryState(f, ver);

  // Resources are made inside the frame bracket, as the renderer does on a shared context.
  driver::Texture* out = b_->BeginFrame(nullptr, false, {ctx_->Width(), ctx_->Height()});
  MakeDraw();
  b_->BeginRenderPass(out, {driver::LoadClear, {0, 0, 0, 1}});
  b_->Viewport(0, 0, ctx_->Width(), ctx_->Height());
  Draw();
  std::vector<uint8_t> pix(16 * 16 * 4);
  auto tex = b_->NewTexture(driver::TexFormatSRGBA8, 16, 16, driver::TexFilterLinear, driver::TexFilterLinear,
                            driver::BindingSampled);
  ASSERT_TRUE(tex);
  (*tex)->Upload({0, 0}, {8, 8}, pix, 64);
  b_->BindTexture(1, tex->get());
  b_->EndRenderPass();
  b_->EndFrame();

  glState after = queryState(f, ver);
  EXPECT_EQ(after.prog, before.prog);
  EXPECT_EQ(after.texUnits, before.texUnits);
  EXPECT_EQ(after.drawFBO, before.drawFBO);
  EXPECT_EQ(after.readFBO, before.readFBO);
  EXPECT_EQ(after.blend, before.blend);
  EXPECT_EQ(after.viewport, before.viewport);
  EXPECT_EQ(after.clearColor, before.clearColor);
  EXPECT_EQ(after.vertAttribs, before.vertAttribs);
  EXPECT_EQ(after.arrayBuf, before.arrayBuf);
  EXPECT_EQ(after.elemBuf, before.elemBuf);
  EXPECT_EQ(after.unpack_row_length, 5);
  EXPECT_EQ(after, before);
  (*tex)->Release();
}

TEST_F(BackendTest, MisuseStopsTheProgram) {
  MakeDraw();
  auto vertices = b_->NewBuffer(driver::BindingVertices, 64);
  ASSERT_TRUE(vertices);
  auto tex = b_->NewTexture(driver::TexFormatRGBA8, 4, 4, driver::TexFilterNearest, driver::TexFilterNearest,
                            driver::BindingSampled);
  ASSERT_TRUE(tex);
  auto small = b_->NewBuffer(driver::BindingUniforms, 16);
  ASSERT_TRUE(small);
  driver::Texture* out = b_->BeginFrame(nullptr, true, {});
  std::vector<uint8_t> big(128);
  driver::OpenGLRenderTarget* noTarget = nullptr;
  driver::VulkanRenderTarget vk;
  struct Case {
    std::function<void()> misuse;
    const char* message;
  };
  const Case cases[] = {
      {[&] { b_->BindUniforms(vertices->get()); }, "not a uniform buffer"},
      {[&] { b_->BindVertexBuffer(uniforms_.get(), 0); }, "not a vertex buffer"},
      {[&] { b_->BindIndexBuffer(vertices->get()); }, "not an index buffer"},
      {[&] { quad_->Upload(big); }, "immutable buffer"},
      {[&] { (*vertices)->Upload(big); }, "buffer size overflow"},
      {[&] { (*tex)->Upload({0, 0}, {4, 4}, std::span(big).first(60), 16); }, "size 64 larger than data 60"},
      {[&] { out->Release(); }, "texture not created by NewTexture"},
      {[&] {
         b_->BindPipeline(pipe_.get());
         b_->BindUniforms(small->get());
       },
       "uniform buffer too small, got 16 need 56"},
      {[&] { b_->BeginFrame(&vk, false, {}); }, "opengl: invalid render target type: driver::VulkanRenderTarget"},
  };
  (void)noTarget;
  for (const Case& c : cases) EXPECT_DEATH(c.misuse(), c.message) << c.message;
  b_->EndFrame();
  (*vertices)->Release();
  (*tex)->Release();
  (*small)->Release();
}

}  // namespace
}  // namespace vetra::gpu::opengl
