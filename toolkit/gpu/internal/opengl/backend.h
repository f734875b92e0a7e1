// The OpenGL back end of the GPU renderer's device interface, on OpenGL ES 2.0, OpenGL ES 3.x
// and desktop OpenGL with GLSL 1.50.
//
// `Backend` is made on the thread where a GL context is current and runs every operation
// there. Its GL calls go through the loaded entry-point table and every binding through a
// cache of the GL state (`glState`), so that a GL call is issued only when a value changes.
// On a context that other code shares, the back end reads the context's state at the start
// of each frame and puts it back at the end. On an OpenGL ES context whose output does not
// encode to sRGB, a frame draws into an sRGB texture that is converted at `EndFrame`
// (`SRGBFBO`).
//
// The back end registers itself as the OpenGL constructor of `driver::NewDevice` when the
// program starts; `Register` does it again for a program that links this library without
// referring to it (a static library's unused object is not linked).
//
//   auto dev = driver::NewDevice(driver::OpenGL{});          // on the GL thread
//   driver::Texture* out = (*dev)->BeginFrame(nullptr, false, {w, h});
//   (*dev)->BeginRenderPass(out, {driver::LoadClear, clearColour});
//   ...
//   (*dev)->EndFrame();
//
// Textures, buffers, shaders and pipelines belong to the back end that made them and are
// freed by their `Release` on its thread. A uniform buffer lives in host memory only: its
// values reach the program as individual uniform calls at `BindUniforms`.
//
// Choices of this back end: a frame whose viewport has a zero side goes without the sRGB
// emulation, like a zero viewport (the emulation cannot be sized for it); a handle made by
// another back end stops the program with "opengl: <what> not made by this back end"; a
// pipeline whose layout does not fit its vertex shader deletes the program it linked; the
// restore of a shared OpenGL ES 2 context leaves the read framebuffer alone, since ES 2 has
// none of its own.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "toolkit/gpu/internal/driver/driver.h"
#include "toolkit/gpu/internal/opengl/formats.h"
#include "toolkit/gpu/internal/opengl/glstate.h"
#include "toolkit/gpu/internal/opengl/srgb.h"
#include "toolkit/internal/gl/gl.h"

namespace vetra::gpu::opengl {

class Backend;

class texture final : public driver::Texture {
 public:
  void Upload(image::Point offset, image::Point size, std::span<const uint8_t> pixels, int stride) override;
  void Release() override;

  Backend* backend = nullptr;
  gl::Texture obj;
  gl::Framebuffer fbo;
  bool hasFBO = false;
  textureTriple triple;
  int width = 0, height = 0;
  bool mipmap = false;
  driver::BufferBinding bindings{};
  bool foreign = false;
};

class buffer final : public driver::Buffer {
 public:
  void Upload(std::span<const uint8_t> data) override;
  void Release() override;

  Backend* backend = nullptr;
  bool hasBuffer = false;
  gl::Buffer obj;
  driver::BufferBinding typ{};
  int size = 0;
  bool immutable = false;
  std::vector<uint8_t> data;  // the host copy of a uniform buffer
};

struct uniformLocation {
  gl::Uniform uniform;
  int offset = 0;
  driver::DataType typ = driver::DataFloat;
  int size = 0;
};

struct uniforms {
  std::vector<uniformLocation> locs;
  int size = 0;
};

struct program {
  Backend* backend = nullptr;
  gl::Program obj;
  uniforms vertUniforms, fragUniforms;
};

class glshader final : public driver::VertexShader, public driver::FragmentShader {
 public:
  void Release() override;

  Backend* backend = nullptr;
  gl::Shader obj;
  driver::ShaderSource src;
};

class pipeline final : public driver::Pipeline {
 public:
  void Release() override;

  program prog;
  std::vector<driver::InputLocation> inputs;
  driver::VertexLayout layout;
  driver::BlendDesc blend;
  driver::Topology topology = driver::TopologyStrip;
};

class Backend final : public driver::Device {
 public:
  [[nodiscard]] static base::Result<std::unique_ptr<Backend>> New(const driver::OpenGL& api);

  driver::Texture* BeginFrame(const driver::RenderTarget* target, bool clear, image::Point viewport) override;
  void BeginRenderPass(driver::Texture* tex, const driver::LoadDesc& load) override;
  void BindIndexBuffer(driver::Buffer* buf) override;
  void BindPipeline(driver::Pipeline* p) override;
  void BindTexture(int unit, driver::Texture* tex) override;
  void BindUniforms(driver::Buffer* buf) override;
  void BindVertexBuffer(driver::Buffer* buf, int offset) override;
  driver::Caps Caps() const override { return feats; }
  void DrawArrays(int off, int count) override;
  void DrawElements(int off, int count) override;
  void EndFrame() override;
  void EndRenderPass() override {}
  base::Result<std::unique_ptr<driver::Buffer>> NewBuffer(driver::BufferBinding binding, int size) override;
  base::Result<std::unique_ptr<driver::FragmentShader>> NewFragmentShader(const driver::ShaderSource& src) override;
  base::Result<std::unique_ptr<driver::Buffer>> NewImmutableBuffer(driver::BufferBinding binding,
                                                                   std::span<const uint8_t> data) override;
  base::Result<std::unique_ptr<driver::Pipeline>> NewPipeline(const driver::PipelineDesc& desc) override;
  base::Result<std::unique_ptr<driver::Texture>> NewTexture(driver::TextureFormat format, int width, int height,
                                                            driver::TextureFilter minFilter,
                                                            driver::TextureFilter magFilter,
                                                            driver::BufferBinding bindings) override;
  base::Result<std::unique_ptr<driver::VertexShader>> NewVertexShader(const driver::ShaderSource& src) override;
  void PrepareTexture(driver::Texture*) override {}
  void Release() override;
  void Viewport(int x, int y, int width, int height) override;
  void Scissor(image::Rectangle r) override;
  void Changed(image::Rectangle r) override { changed = r; }
  bool ReadOutput(image::Point size, std::vector<uint8_t>& out) override;

  // For tests and benchmarks: the table, the cache and the emulation (none when not in use).
  gl::Functions& Funcs() { return *funcs; }
  glState& GLState() { return glstate; }
  const SRGBFBO* Emulation() const { return sRGBFBO.get(); }

 private:
  friend class texture;
  friend class buffer;
  friend class glshader;
  friend class pipeline;

  Backend() = default;
  base::Result<std::unique_ptr<glshader>> newShader(gl::Enum type, const driver::ShaderSource& src);
  base::Result<program> linkProgram(const glshader& vs, const glshader& fs);
  void makeFBO(texture& t);
  void setupVertexArrays();
  void clearErrors();
  void drawCheck(const char* op) const;

  std::unique_ptr<gl::Functions> funcs;
  bool clear = false;
  glState glstate;
  struct {
    pipeline* pipe = nullptr;
    struct {
      gl::Buffer obj;
      int offset = 0;
    } buffer;
  } state;
  glState savedState;
  bool sharedCtx = false;
  gl::Version glver;
  driver::Caps feats;
  textureTriple floatTriple, srgbaTriple;
  gl::Framebuffer outputFBO;
  std::unique_ptr<SRGBFBO> sRGBFBO;
  std::optional<image::Rectangle> changed;  // what the frame told it changed; unset: all
  gl::VertexArray vertArray;
  texture output;  // the foreign texture that BeginFrame returns
};

// Registers Backend::New as the OpenGL constructor of driver::NewDevice.
void Register();

}  // namespace vetra::gpu::opengl
