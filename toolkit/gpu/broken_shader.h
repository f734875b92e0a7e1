// A `driver::Device` for tests (header only; not part of the library) that passes every call to a
// real device but hands it a broken text for one shader, so that the driver's own compiler
// refuses it as it would a shader it cannot build.
//
//   driver::SetOpenGLConstructor([](const driver::OpenGL& api) -> base::Result<std::unique_ptr<driver::Device>> {
//     TRY_ASSIGN(auto dev, opengl::Backend::New(api));
//     return std::make_unique<gpu::testing::BrokenShaderDevice>(std::move(dev), "cover.frag");
//   });
//   auto g = gpu::New(driver::OpenGL{});  // the compiler's error
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "toolkit/gpu/internal/driver/driver.h"

namespace vetra::gpu::testing {

class BrokenShaderDevice final : public driver::Device {
 public:
  // Every stage of the shaders named name (all variants of a family share the name) gets text
  // that no GLSL compiler takes.
  BrokenShaderDevice(std::unique_ptr<driver::Device> dev, std::string name) : d_(std::move(dev)), name_(std::move(name)) {}

  int Broken() const { return broken_; }  // how many shaders were handed the broken text

  driver::Texture* BeginFrame(const driver::RenderTarget* t, bool clear, image::Point vp) override {
    return d_->BeginFrame(t, clear, vp);
  }
  void BeginRenderPass(driver::Texture* tex, const driver::LoadDesc& load) override { d_->BeginRenderPass(tex, load); }
  void BindIndexBuffer(driver::Buffer* b) override { d_->BindIndexBuffer(b); }
  void BindPipeline(driver::Pipeline* p) override { d_->BindPipeline(p); }
  void BindTexture(int unit, driver::Texture* tex) override { d_->BindTexture(unit, tex); }
  void BindUniforms(driver::Buffer* b) override { d_->BindUniforms(b); }
  void BindVertexBuffer(driver::Buffer* b, int off) override { d_->BindVertexBuffer(b, off); }
  driver::Caps Caps() const override { return d_->Caps(); }
  void DrawArrays(int off, int count) override { d_->DrawArrays(off, count); }
  void DrawElements(int off, int count) override { d_->DrawElements(off, count); }
  void EndFrame() override { d_->EndFrame(); }
  void EndRenderPass() override { d_->EndRenderPass(); }
  base::Result<std::unique_ptr<driver::Buffer>> NewBuffer(driver::BufferBinding b, int size) override {
    return d_->NewBuffer(b, size);
  }
  base::Result<std::unique_ptr<driver::FragmentShader>> NewFragmentShader(const driver::ShaderSource& src) override {
    return d_->NewFragmentShader(pass(src));
  }
  base::Result<std::unique_ptr<driver::Buffer>> NewImmutableBuffer(driver::BufferBinding b,
                                                                   std::span<const uint8_t> data) override {
    return d_->NewImmutableBuffer(b, data);
  }
  base::Result<std::unique_ptr<driver::Pipeline>> NewPipeline(const driver::PipelineDesc& desc) override {
    return d_->NewPipeline(desc);
  }
  base::Result<std::unique_ptr<driver::Texture>> NewTexture(driver::TextureFormat f, int w, int h,
                                                            driver::TextureFilter minF, driver::TextureFilter magF,
                                                            driver::BufferBinding b) override {
    return d_->NewTexture(f, w, h, minF, magF, b);
  }
  base::Result<std::unique_ptr<driver::VertexShader>> NewVertexShader(const driver::ShaderSource& src) override {
    return d_->NewVertexShader(pass(src));
  }
  void PrepareTexture(driver::Texture* tex) override { d_->PrepareTexture(tex); }
  void Release() override { d_->Release(); }
  void Viewport(int x, int y, int w, int h) override { d_->Viewport(x, y, w, h); }
  void Scissor(image::Rectangle r) override { d_->Scissor(r); }
  void Changed(image::Rectangle r) override { d_->Changed(r); }
  bool ReadOutput(image::Point size, std::vector<uint8_t>& out) override { return d_->ReadOutput(size, out); }
  int KeptAge(const driver::RenderTarget* t, image::Point vp) const override { return d_->KeptAge(t, vp); }
  base::Status FrameError() const override { return d_->FrameError(); }

 private:
  // The source as given, or for the named shader a copy with broken texts; the copy must live
  // as long as the shader made from it, which keeps a reference to its source.
  const driver::ShaderSource& pass(const driver::ShaderSource& src) {
    if (src.Name != name_) return src;
    broken_++;
    auto copy = std::make_unique<driver::ShaderSource>(src);
    copy->GLSL100ES = kBroken;
    copy->GLSL150 = kBroken;
    copies_.push_back(std::move(copy));
    return *copies_.back();
  }

  static constexpr std::string_view kBroken = "#version 100\nvoid main() { this is not a shader }\n";
  std::unique_ptr<driver::Device> d_;
  std::string name_;
  int broken_ = 0;
  std::vector<std::unique_ptr<driver::ShaderSource>> copies_;
};

}  // namespace vetra::gpu::testing
