// A recording `driver::Device` for the renderer's tests (header only; not part of the library).
//
// Every call is logged in order as one line of text ("BeginRenderPass tex#3 clear 1,1,1,1",
// with " scissor 0,0-8,8" after it when a scissor is on);
// every handle it makes has an id and a record that outlives the handle object and counts its
// releases, so a test can check after the renderer is gone that everything it made was freed
// exactly once, and before the device itself.
//
//   auto state = std::make_shared<FakeState>();
//   state->caps.MaxTextureSize = 4096;
//   auto g = gpu::NewWithDevice(std::make_unique<FakeDevice>(state));
//   ...
//   EXPECT_EQ(state->Count("DrawArrays"), 1);
#pragma once

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "toolkit/gpu/internal/driver/driver.h"

namespace vetra::gpu::fake {

// One handle the device made.
struct Handle {
  int id = 0;
  std::string kind;  // "texture", "buffer", "pipeline", "vshader", "fshader"
  std::string what;  // creation arguments
  int releases = 0;
  int width = 0, height = 0;              // textures
  int binding = 0, size = 0;              // buffers
  std::vector<uint8_t> contents;          // buffers: the last upload
  int uploads = 0;                        // buffers and textures
  driver::PipelineDesc desc;              // pipelines (shader pointers are stale after release)
};

struct FakeState {
  driver::Caps caps{false, driver::FeatureFloatTarget | driver::FeatureSRGBTexture, 16384};
  std::vector<std::string> calls;
  image::Rectangle scissor;  // with FeatureScissor: the device's scissor (empty: none)
  std::vector<std::shared_ptr<Handle>> handles;
  // Make the n-th creation call (counting from 0) of the named kind fail; -1 never.
  std::string failKind;
  int failAt = -1;
  // Handles not yet released at the moment the device's own Release ran (-1 before it).
  int unreleasedAtDeviceRelease = -1;
  bool deviceReleased = false;

  int Count(std::string_view prefix) const {
    return int(std::count_if(calls.begin(), calls.end(), [&](const std::string& c) { return c.starts_with(prefix); }));
  }
  std::vector<std::string> Matching(std::string_view prefix) const {
    std::vector<std::string> out;
    for (const auto& c : calls) {
      if (c.starts_with(prefix)) out.push_back(c);
    }
    return out;
  }
  int Unreleased() const {
    return int(std::count_if(handles.begin(), handles.end(),
                              [](const auto& h) { return h->kind != "output" && h->releases == 0; }));
  }
  int Made(std::string_view kind) const {
    return int(std::count_if(handles.begin(), handles.end(), [&](const auto& h) { return h->kind == kind; }));
  }
  const Handle* Find(int id) const {
    for (const auto& h : handles) {
      if (h->id == id) return h.get();
    }
    return nullptr;
  }
  void Log(std::string s) { calls.push_back(std::move(s)); }
};

class FakeTexture final : public driver::Texture {
 public:
  FakeTexture(std::shared_ptr<FakeState> s, std::shared_ptr<Handle> h) : s_(std::move(s)), h_(std::move(h)) {}
  void Upload(image::Point off, image::Point size, std::span<const uint8_t> pixels, int stride) override {
    h_->uploads++;
    s_->Log(fmt::format("TextureUpload tex#{} {},{} {}x{} bytes={} stride={}", h_->id, off.X, off.Y, size.X, size.Y,
                        pixels.size(), stride));
  }
  void Release() override {
    h_->releases++;
    s_->Log(fmt::format("Release tex#{}", h_->id));
  }
  int id() const { return h_->id; }

 private:
  std::shared_ptr<FakeState> s_;
  std::shared_ptr<Handle> h_;
};

class FakeBuffer final : public driver::Buffer {
 public:
  FakeBuffer(std::shared_ptr<FakeState> s, std::shared_ptr<Handle> h) : s_(std::move(s)), h_(std::move(h)) {}
  void Upload(std::span<const uint8_t> data) override {
    h_->uploads++;
    h_->contents.assign(data.begin(), data.end());
    s_->Log(fmt::format("BufferUpload buf#{} bytes={}", h_->id, data.size()));
  }
  void Release() override {
    h_->releases++;
    s_->Log(fmt::format("Release buf#{}", h_->id));
  }
  int id() const { return h_->id; }
  const Handle& handle() const { return *h_; }

 private:
  std::shared_ptr<FakeState> s_;
  std::shared_ptr<Handle> h_;
};

template <typename Base>
class FakeSimple final : public Base {
 public:
  FakeSimple(std::shared_ptr<FakeState> s, std::shared_ptr<Handle> h) : s_(std::move(s)), h_(std::move(h)) {}
  void Release() override {
    h_->releases++;
    s_->Log(fmt::format("Release {}#{}", h_->kind, h_->id));
  }
  int id() const { return h_->id; }

 private:
  std::shared_ptr<FakeState> s_;
  std::shared_ptr<Handle> h_;
};

// The id of a handle made by a FakeDevice, for log lines; "none" for nullptr.
inline std::string IdOf(const driver::Texture* t) {
  if (auto* f = dynamic_cast<const FakeTexture*>(t)) return fmt::format("tex#{}", f->id());
  return t ? "other" : "none";
}
inline std::string IdOf(const driver::Buffer* b) {
  if (auto* f = dynamic_cast<const FakeBuffer*>(b)) return fmt::format("buf#{}", f->id());
  return b ? "other" : "none";
}
inline std::string IdOf(const driver::Pipeline* p) {
  if (auto* f = dynamic_cast<const FakeSimple<driver::Pipeline>*>(p)) return fmt::format("pipeline#{}", f->id());
  return p ? "other" : "none";
}

class FakeDevice : public driver::Device {
 public:
  explicit FakeDevice(std::shared_ptr<FakeState> s) : s_(std::move(s)) {
    output_ = std::make_unique<FakeTexture>(s_, newHandle("output", "output"));
  }
  ~FakeDevice() override = default;

  driver::Texture* BeginFrame(const driver::RenderTarget* target, bool clear, image::Point vp) override {
    s_->Log(fmt::format("BeginFrame {} clear={} {}x{}", target ? std::string(target->KindName()) : "none", int(clear),
                        vp.X, vp.Y));
    return output_.get();
  }
  void BeginRenderPass(driver::Texture* tex, const driver::LoadDesc& d) override {
    const char* act[] = {"keep", "clear", "invalidate"};
    const image::Rectangle& r = s_->scissor;
    s_->Log(fmt::format("BeginRenderPass {} {} {},{},{},{}{}", IdOf(tex), act[d.Action], d.ClearColor.R,
                        d.ClearColor.G, d.ClearColor.B, d.ClearColor.A,
                        r.Empty() ? "" : fmt::format(" scissor {},{}-{},{}", r.Min.X, r.Min.Y, r.Max.X, r.Max.Y)));
  }
  void BindIndexBuffer(driver::Buffer* b) override { s_->Log("BindIndexBuffer " + IdOf(b)); }
  void BindPipeline(driver::Pipeline* p) override { s_->Log("BindPipeline " + IdOf(p)); }
  void BindTexture(int unit, driver::Texture* t) override { s_->Log(fmt::format("BindTexture {} {}", unit, IdOf(t))); }
  void BindUniforms(driver::Buffer* b) override { s_->Log("BindUniforms " + IdOf(b)); }
  void BindVertexBuffer(driver::Buffer* b, int off) override {
    s_->Log(fmt::format("BindVertexBuffer {} {}", IdOf(b), off));
  }
  driver::Caps Caps() const override { return s_->caps; }
  void DrawArrays(int off, int count) override { s_->Log(fmt::format("DrawArrays {} {}", off, count)); }
  void DrawElements(int off, int count) override { s_->Log(fmt::format("DrawElements {} {}", off, count)); }
  void EndFrame() override { s_->Log("EndFrame"); }
  void EndRenderPass() override { s_->Log("EndRenderPass"); }
  base::Result<std::unique_ptr<driver::Buffer>> NewBuffer(driver::BufferBinding b, int size) override {
    if (shouldFail("buffer")) return std::unexpected(base::Error("fake: buffer failed"));
    auto h = newHandle("buffer", fmt::format("binding={} size={}", int(b), size));
    h->binding = b, h->size = size;
    s_->Log(fmt::format("NewBuffer buf#{} {}", h->id, h->what));
    return std::make_unique<FakeBuffer>(s_, h);
  }
  base::Result<std::unique_ptr<driver::FragmentShader>> NewFragmentShader(const driver::ShaderSource& src) override {
    if (shouldFail("fshader")) return std::unexpected(base::Error("fake: fragment shader failed"));
    auto h = newHandle("fshader", std::string(src.Name));
    s_->Log(fmt::format("NewFragmentShader fshader#{} {}", h->id, src.Name));
    return std::make_unique<FakeSimple<driver::FragmentShader>>(s_, h);
  }
  base::Result<std::unique_ptr<driver::Buffer>> NewImmutableBuffer(driver::BufferBinding b,
                                                                  std::span<const uint8_t> data) override {
    if (shouldFail("buffer")) return std::unexpected(base::Error("fake: buffer failed"));
    auto h = newHandle("buffer", fmt::format("immutable binding={} size={}", int(b), data.size()));
    h->binding = b, h->size = int(data.size());
    h->contents.assign(data.begin(), data.end());
    s_->Log(fmt::format("NewImmutableBuffer buf#{} {}", h->id, h->what));
    return std::make_unique<FakeBuffer>(s_, h);
  }
  base::Result<std::unique_ptr<driver::Pipeline>> NewPipeline(const driver::PipelineDesc& d) override {
    if (shouldFail("pipeline")) return std::unexpected(base::Error("fake: pipeline failed"));
    auto h = newHandle("pipeline", fmt::format("format={} topology={}", int(d.PixelFormat), int(d.Topology)));
    h->desc = d;
    s_->Log(fmt::format("NewPipeline pipeline#{} {}", h->id, h->what));
    return std::make_unique<FakeSimple<driver::Pipeline>>(s_, h);
  }
  base::Result<std::unique_ptr<driver::Texture>> NewTexture(driver::TextureFormat f, int w, int h,
                                                           driver::TextureFilter minF, driver::TextureFilter magF,
                                                           driver::BufferBinding b) override {
    if (shouldFail("texture")) return std::unexpected(base::Error("fake: texture failed"));
    auto hd = newHandle("texture", fmt::format("format={} {}x{} filters={},{} binding={}", int(f), w, h, int(minF),
                                               int(magF), int(b)));
    hd->width = w, hd->height = h;
    s_->Log(fmt::format("NewTexture tex#{} {}", hd->id, hd->what));
    return std::make_unique<FakeTexture>(s_, hd);
  }
  base::Result<std::unique_ptr<driver::VertexShader>> NewVertexShader(const driver::ShaderSource& src) override {
    if (shouldFail("vshader")) return std::unexpected(base::Error("fake: vertex shader failed"));
    auto h = newHandle("vshader", std::string(src.Name));
    s_->Log(fmt::format("NewVertexShader vshader#{} {}", h->id, src.Name));
    return std::make_unique<FakeSimple<driver::VertexShader>>(s_, h);
  }
  void PrepareTexture(driver::Texture* t) override { s_->Log("PrepareTexture " + IdOf(t)); }
  void Release() override {
    int n = 0;
    for (const auto& h : s_->handles) {
      if (h->kind != "output" && h->releases == 0) n++;
    }
    s_->unreleasedAtDeviceRelease = n;
    s_->deviceReleased = true;
    s_->Log("Release device");
  }
  void Viewport(int x, int y, int w, int h) override { s_->Log(fmt::format("Viewport {} {} {} {}", x, y, w, h)); }
  // Kept, not logged: a pass begun under a scissor says so.
  void Scissor(image::Rectangle r) override {
    if (s_->caps.Features.Has(driver::FeatureScissor)) s_->scissor = r;
  }

  driver::Texture* output() const { return output_.get(); }

 protected:
  std::shared_ptr<Handle> newHandle(std::string kind, std::string what) {
    auto h = std::make_shared<Handle>();
    h->id = int(s_->handles.size());
    h->kind = std::move(kind);
    h->what = std::move(what);
    s_->handles.push_back(h);
    return h;
  }
  bool shouldFail(const std::string& kind) {
    if (kind != s_->failKind) return false;
    return made_[kind]++ == s_->failAt;
  }

  std::shared_ptr<FakeState> s_;

 private:
  std::unique_ptr<FakeTexture> output_;
  std::map<std::string, int> made_;
};

// A shared texture: it can change its filters and must be locked while a frame samples it.
// AcquireShared fails while the state's failAcquire is set.
class FakeSharedTexture final : public driver::Texture, public driver::FilterSettable, public driver::SharedLockable {
 public:
  FakeSharedTexture(std::shared_ptr<FakeState> s, std::shared_ptr<Handle> h, bool* failAcquire)
      : s_(std::move(s)), h_(std::move(h)), failAcquire_(failAcquire) {}
  void Upload(image::Point, image::Point, std::span<const uint8_t>, int) override {}
  void Release() override {
    h_->releases++;
    s_->Log(fmt::format("Release tex#{}", h_->id));
  }
  base::Result<void> SetFilter(driver::TextureFilter min, driver::TextureFilter mag) override {
    s_->Log(fmt::format("SetFilter tex#{} {},{}", h_->id, int(min), int(mag)));
    return {};
  }
  base::Result<void> AcquireShared() override {
    s_->Log(fmt::format("AcquireShared tex#{}", h_->id));
    if (*failAcquire_) return std::unexpected(base::Error("fake: locked elsewhere"));
    return {};
  }
  void ReleaseShared() override { s_->Log(fmt::format("ReleaseShared tex#{}", h_->id)); }

 private:
  std::shared_ptr<FakeState> s_;
  std::shared_ptr<Handle> h_;
  bool* failAcquire_;
};

// A FakeDevice that also offers textures shared from outside.
class FakeSharedDevice final : public FakeDevice, public driver::SharedTextureDevice {
 public:
  using FakeDevice::FakeDevice;
  bool failAcquire = false;

  base::Result<std::unique_ptr<driver::Texture>> NewSharedTexture(uint64_t handle, int w, int h,
                                                                 driver::TextureFilter minF,
                                                                 driver::TextureFilter magF) override {
    auto hd = newHandle("texture", fmt::format("shared {} {}x{} filters={},{}", handle, w, h, int(minF), int(magF)));
    hd->width = w, hd->height = h;
    s_->Log(fmt::format("NewSharedTexture tex#{} {}", hd->id, hd->what));
    return std::make_unique<FakeSharedTexture>(s_, hd, &failAcquire);
  }
};

}  // namespace vetra::gpu::fake
