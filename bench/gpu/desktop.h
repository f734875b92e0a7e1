// A desktop-like frame for the renderer's benchmarks: 500 text lines of glyph outlines from the
// shaper, 200 rectangles, 20 rounded clips and 5 opacity layers in a 1200 x 782 window; and a
// device that does nothing but count the vertex bytes it is given.
#pragma once

#include <string>
#include <vector>

#include "toolkit/font/builtin/builtin.h"
#include "toolkit/gpu/internal/driver/driver.h"
#include "toolkit/op/clip/clip.h"
#include "toolkit/op/op.h"
#include "toolkit/op/paint/paint.h"
#include "toolkit/text/shaper.h"

namespace bench {

using namespace vetra;

inline constexpr image::Point kViewport{1200, 782};

inline std::string label(int i) {
  static const char* const words[] = {"prod-db", "主机", "web", "服务器", "cache", "连接", "edge", "团队"};
  return std::string(words[i % 8]) + "-" + std::to_string(i) + " " + words[(i / 8) % 8] + " 10.0." +
         std::to_string(i % 250) + ".7";
}

struct Desktop {
  text::Shaper shaper =
      text::NewShaper({text::WithCollection(font::builtin::Collection())});
  std::vector<std::vector<text::Glyph>> lines;

  Desktop() {
    text::Parameters p;
    p.PxPerEm = 14 * 64;
    p.MaxWidth = 1000;
    for (int i = 0; i < 500; i++) {
      shaper.LayoutString(p, label(i));
      std::vector<text::Glyph> gs;
      while (auto g = shaper.NextGlyph()) gs.push_back(*g);
      lines.push_back(std::move(gs));
    }
  }

  static void fill(op::Ops& o, image::Rectangle r, image::color::NRGBA c) {
    op::clip::Stack s = op::clip::Rect(r).Push(o);
    op::paint::Fill(o, c);
    s.Pop();
  }

  // Records one frame; rows moves the text by whole pixels.
  void record(op::Ops& o, int rows = 0) {
    o.Reset();
    op::paint::Fill(o, {250, 250, 250, 255});
    // 20 cards with rounded corners, 10 rectangles each; one card in four in a layer.
    for (int c = 0; c < 20; c++) {
      int x = 10 + (c % 5) * 238, y = 10 + (c / 5) * 190;
      op::paint::OpacityStack layer;
      bool layered = c % 4 == 0;
      if (layered) layer = op::paint::PushOpacity(o, 0.9f);
      op::clip::Stack card = op::clip::UniformRRect(image::Rect(x, y, x + 228, y + 180), 8).Push(o);
      for (int r = 0; r < 10; r++) {
        fill(o, image::Rect(x, y + 18 * r, x + 228, y + 18 * r + 17), {uint8_t(200 + r), 220, 240, 255});
      }
      card.Pop();
      if (layered) layer.Pop();
    }
    // 500 lines of text in five columns.
    for (int i = 0; i < 500; i++) {
      int x = 14 + (i % 5) * 238, y = 24 + (i / 5) * 7 - rows;
      op::TransformStack t = op::Offset({x, y}).Push(o);
      op::clip::Stack outline = op::clip::Outline{shaper.Shape(lines[size_t(i)])}.Op().Push(o);
      op::paint::Fill(o, {30, 30, 30, 255});
      outline.Pop();
      t.Pop();
    }
  }

  // A list of 200 rows of text, 20 px apart, scrolled up by scroll pixels; like a list widget
  // it records only the rows in view.
  void recordList(op::Ops& o, int scroll) {
    o.Reset();
    op::paint::Fill(o, {255, 255, 255, 255});
    for (int i = 0; i < 200; i++) {
      int y = 20 * i - scroll + 14;
      if (y < -20 || y > kViewport.Y + 20) continue;
      op::TransformStack t = op::Offset({10, y}).Push(o);
      op::clip::Stack outline = op::clip::Outline{shaper.Shape(lines[size_t(i)])}.Op().Push(o);
      op::paint::Fill(o, {30, 30, 30, 255});
      outline.Pop();
      t.Pop();
    }
  }
};

// A device that makes dummy handles and counts the vertex bytes handed to it.
class CountingDevice final : public gpu::driver::Device {
 public:
  long vertexBytes = 0;

  struct Tex final : gpu::driver::Texture {
    void Upload(image::Point, image::Point, std::span<const uint8_t>, int) override {}
    void Release() override {}
  };
  struct Buf final : gpu::driver::Buffer {
    void Upload(std::span<const uint8_t>) override {}
    void Release() override {}
  };
  struct Pipe final : gpu::driver::Pipeline {
    void Release() override {}
  };
  struct VS final : gpu::driver::VertexShader {
    void Release() override {}
  };
  struct FS final : gpu::driver::FragmentShader {
    void Release() override {}
  };

  gpu::driver::Texture* BeginFrame(const gpu::driver::RenderTarget*, bool, image::Point) override { return &out_; }
  void BeginRenderPass(gpu::driver::Texture*, const gpu::driver::LoadDesc&) override {}
  void BindIndexBuffer(gpu::driver::Buffer*) override {}
  void BindPipeline(gpu::driver::Pipeline*) override {}
  void BindTexture(int, gpu::driver::Texture*) override {}
  void BindUniforms(gpu::driver::Buffer*) override {}
  void BindVertexBuffer(gpu::driver::Buffer*, int) override {}
  gpu::driver::Caps Caps() const override {
    return {false, gpu::driver::FeatureFloatTarget | gpu::driver::FeatureSRGBTexture, 16384};
  }
  void DrawArrays(int, int) override {}
  void DrawElements(int, int) override {}
  void EndFrame() override {}
  void EndRenderPass() override {}
  base::Result<std::unique_ptr<gpu::driver::Buffer>> NewBuffer(gpu::driver::BufferBinding, int) override {
    return std::make_unique<Buf>();
  }
  base::Result<std::unique_ptr<gpu::driver::FragmentShader>> NewFragmentShader(
      const gpu::driver::ShaderSource&) override {
    return std::make_unique<FS>();
  }
  base::Result<std::unique_ptr<gpu::driver::Buffer>> NewImmutableBuffer(gpu::driver::BufferBinding b,
                                                                       std::span<const uint8_t> data) override {
    if (b == gpu::driver::BindingVertices && data.size() != 64) vertexBytes += long(data.size());
    return std::make_unique<Buf>();
  }
  base::Result<std::unique_ptr<gpu::driver::Pipeline>> NewPipeline(const gpu::driver::PipelineDesc&) override {
    return std::make_unique<Pipe>();
  }
  base::Result<std::unique_ptr<gpu::driver::Texture>> NewTexture(gpu::driver::TextureFormat, int, int,
                                                                gpu::driver::TextureFilter,
                                                                gpu::driver::TextureFilter,
                                                                gpu::driver::BufferBinding) override {
    return std::make_unique<Tex>();
  }
  base::Result<std::unique_ptr<gpu::driver::VertexShader>> NewVertexShader(
      const gpu::driver::ShaderSource&) override {
    return std::make_unique<VS>();
  }
  void PrepareTexture(gpu::driver::Texture*) override {}
  void Release() override {}
  void Viewport(int, int, int, int) override {}

 private:
  Tex out_;
};

}  // namespace bench
