// Test support: op lists drawn by two renderers on the OpenGL ES back end in a surfaceless
// pbuffer of its own, one drawing every frame whole, the other into a framebuffer that keeps
// its pixels and is told so, so that it draws only where a frame changed; after each frame
// the two pictures are compared pixel for pixel. Tests only.
//
//   gpu::testing::partialFrames pf({1200, 782});
//   ASSERT_TRUE(pf.Ok());
//   driver.Frame(page);
//   EXPECT_EQ(pf.Frame(driver.Ops()), "");     // the first frame is drawn whole by both
//   driver.Move(entry);
//   driver.Frame(page);
//   EXPECT_EQ(pf.Frame(driver.Ops()), "");     // drawn where the hover changed it
//   EXPECT_TRUE(pf.LastPartial());
//
// The second renderer can also be told to draw whole, each renderer set up before every frame
// (the kept coverage tests empty one's cache each frame), and the pictures compared within a
// tolerance per channel.
//
// The pbuffer contexts are never freed: once a context has drawn, Mesa's driver leaves a few
// allocations behind when it goes, which a leak checker would blame on the test.
#pragma once

#include <stdlib.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "tests/fixtures/gl/egl.h"
#include "toolkit/gpu/gpu.h"
#include "toolkit/gpu/internal/opengl/backend.h"
#include "toolkit/gpu/renderer.h"
#include "toolkit/internal/gl/gl.h"
#include "toolkit/op/op.h"

namespace vetra::gpu::testing {

class partialFrames {
 public:
  // With linearOutput the targets store linear values, so the back end draws into its sRGB
  // emulation and copies that onto them at the end of each frame.
  explicit partialFrames(image::Point size, bool linearOutput = false) : size_(size) {
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    auto ctx = korvel::fixtures::gl::Pbuffer::Make(16, 16, false);
    if (!ctx) {
      err_ = ctx.error().Message();
      return;
    }
    static auto* kept = new std::vector<std::unique_ptr<korvel::fixtures::gl::Pbuffer>>();
    ctx_ = ctx->get();
    kept->push_back(std::move(*ctx));
    auto f = internal::gl::NewFunctions(nullptr, true);
    if (!f) {
      err_ = f.error().Message();
      return;
    }
    f_ = std::move(*f);
    opengl::Register();
    driver::OpenGL api;
    api.Shared = true;  // both renderers and the reads share the context
    for (side& s : sides_) {
      auto g = New(api);
      if (!g) {
        err_ = g.error().Message();
        return;
      }
      s.g = std::move(*g);
      s.fbo = f_->CreateFramebuffer();
      f_->glGenRenderbuffers(1, &s.rb);
      f_->glBindRenderbuffer(GL_RENDERBUFFER, s.rb);
      f_->glRenderbufferStorage(GL_RENDERBUFFER, linearOutput ? GL_RGBA8 : GL_SRGB8_ALPHA8, size.X, size.Y);
      f_->BindFramebuffer(GL_FRAMEBUFFER, s.fbo);
      f_->glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, s.rb);
    }
  }
  ~partialFrames() {
    if (ctx_ == nullptr || !ctx_->MakeCurrent()) return;
    for (side& s : sides_) {
      if (s.g) s.g->Release();
      if (f_ && s.rb != 0) f_->glDeleteRenderbuffers(1, &s.rb);
      if (f_ && s.fbo.Valid()) f_->DeleteFramebuffer(s.fbo);
    }
  }
  partialFrames(const partialFrames&) = delete;
  partialFrames& operator=(const partialFrames&) = delete;

  bool Ok() const { return err_.empty(); }
  // Both renderers' coverage and intersection pages at most this large, so that a frame's
  // paths spread over many pages.
  void LimitPages(image::Point max) {
    for (side& s : sides_) {
      if (!s.g) continue;
      detail::renderer& r = *static_cast<detail::gpu&>(*s.g).renderer;
      r.packer.maxDims = r.intersections.maxDims = max;
    }
  }
  const std::string& Error() const { return err_; }

  // The renderer that draws every frame whole (0) and the one that draws where a frame changed
  // (1), unless SecondDrawsWhole.
  detail::gpu& Renderer(int i) { return static_cast<detail::gpu&>(*sides_[i].g); }
  void SecondDrawsWhole() { secondWhole_ = true; }
  // Called with both renderers before each frame, the context current.
  void BeforeEachFrame(std::function<void(detail::gpu&, detail::gpu&)> f) { before_ = std::move(f); }

  // Draws the list whole and partially, white beneath as the window clears; the first pixel
  // where the pictures differ by more than tolerance in a channel, or "".
  std::string Frame(const op::Ops& ops, int tolerance = 0) {
    if (!Ok()) return err_;
    if (!ctx_->MakeCurrent()) return "the pbuffer context cannot be made current";
    if (before_) before_(Renderer(0), Renderer(1));
    for (side& s : sides_) {
      const bool kept = &s == &sides_[1] && !secondWhole_;
      if (kept && frames_ > 0) s.g->SetBufferAge(1);
      s.g->Clear({255, 255, 255, 255});
      const driver::OpenGLRenderTarget t(s.fbo.V);
      if (!s.g->Frame(ops, &t, size_).has_value()) return "the frame failed";
    }
    frames_++;
    drawn_ = sides_[1].g->Drawn();
    const std::vector<uint8_t> whole = read(sides_[0]), part = read(sides_[1]);
    for (size_t i = 0; i < whole.size(); i += 4) {
      if (std::equal(whole.begin() + long(i), whole.begin() + long(i) + 4, part.begin() + long(i),
                     [&](uint8_t a, uint8_t b) { return std::abs(int(a) - int(b)) <= tolerance; })) {
        continue;
      }
      const int x = int(i / 4) % size_.X, y = int(i / 4) / size_.X;
      return fmt::format("pixel {},{} ({} the drawn area ({},{})-({},{})): {},{},{},{} drawn partially, {},{},{},{} whole",
                         x, y, drawn_.Overlaps({{x, y}, {x + 1, y + 1}}) ? "inside" : "outside", drawn_.Min.X,
                         drawn_.Min.Y, drawn_.Max.X, drawn_.Max.Y, part[i], part[i + 1], part[i + 2], part[i + 3],
                         whole[i], whole[i + 1], whole[i + 2], whole[i + 3]);
    }
    return "";
  }

  // The last frame's pixel at (x, y) from the top-left, RGBA, as the renderer drawing whole has
  // it; empty before the first frame.
  std::vector<uint8_t> Pixel(int x, int y) {
    if (frames_ == 0 || !ctx_->MakeCurrent()) return {};
    const std::vector<uint8_t> px = read(sides_[0]);
    const size_t at = (size_t(y) * size_t(size_.X) + size_t(x)) * 4;
    return {px.begin() + long(at), px.begin() + long(at) + 4};
  }

  // What the partial renderer drew in the last frame; whether that was less than the window.
  image::Rectangle Drawn() const { return drawn_; }
  bool LastPartial() const { return drawn_ != image::Rectangle{{0, 0}, size_}; }

 private:
  struct side {
    std::unique_ptr<GPU> g;
    internal::gl::Framebuffer fbo;
    unsigned rb = 0;
  };

  // Rows from the top.
  std::vector<uint8_t> read(const side& s) {
    const size_t row = size_t(size_.X) * 4;
    std::vector<uint8_t> px(row * size_t(size_.Y)), out(px.size());
    f_->BindFramebuffer(GL_FRAMEBUFFER, s.fbo);
    f_->PixelStorei(GL_PACK_ROW_LENGTH, 0);
    f_->glReadPixels(0, 0, size_.X, size_.Y, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
    for (size_t y = 0; y < size_t(size_.Y); y++) {
      std::copy_n(px.begin() + long((size_t(size_.Y) - 1 - y) * row), row, out.begin() + long(y * row));
    }
    return out;
  }

  image::Point size_;
  std::string err_;
  korvel::fixtures::gl::Pbuffer* ctx_ = nullptr;
  std::unique_ptr<internal::gl::Functions> f_;
  side sides_[2];
  int frames_ = 0;
  image::Rectangle drawn_;
  bool secondWhole_ = false;
  std::function<void(detail::gpu&, detail::gpu&)> before_;
};

}  // namespace vetra::gpu::testing
