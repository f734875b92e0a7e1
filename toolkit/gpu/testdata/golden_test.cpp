#include "toolkit/gpu/gpu.h"

#include <gtest/gtest.h>
#include <png.h>

#include <array>
#include <cstdlib>
#include <utility>
#include <vector>

#include "toolkit/font/builtin/builtin.h"
#include "toolkit/gpu/internal/opengl/backend.h"
#include "toolkit/gpu/internal/opengl/testing.h"
#include "toolkit/op/clip/clip.h"
#include "toolkit/op/paint/paint.h"
#include "toolkit/text/shaper.h"

namespace vetra::gpu {
namespace {

namespace clip = op::clip;
namespace paint = op::paint;
using f32::Pt;
using image::color::NRGBA;

constexpr int kSize = 64;
const char* const kGolden = KORVEL_GPU_TESTDATA "/golden.png";

// RGBA rows from the top.
using Pixels = std::vector<uint8_t>;

bool readPNG(const char* path, Pixels& out) {
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&img, path)) return false;
  img.format = PNG_FORMAT_RGBA;
  if (img.width != kSize || img.height != kSize) {
    png_image_free(&img);
    return false;
  }
  out.resize(PNG_IMAGE_SIZE(img));
  return png_image_finish_read(&img, nullptr, out.data(), 0, nullptr) != 0;
}

bool writePNG(const char* path, const Pixels& px) {
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  img.width = kSize;
  img.height = kSize;
  img.format = PNG_FORMAT_RGBA;
  return png_image_write_to_file(&img, path, 0, px.data(), 0, nullptr) != 0;
}

// The scene: inside a rounded clip a linear gradient, an image, a red rectangle in a layer of
// opacity 0.5, a stroked curve and two glyphs from the shaper.
void record(op::Ops& o, text::Shaper& shaper) {
  clip::Stack rounded = clip::UniformRRect(image::Rect(2, 2, 62, 62), 12).Push(o);

  clip::Stack band = clip::Rect(image::Rect(2, 2, 62, 20)).Push(o);
  paint::LinearGradientOp{Pt(2, 0), NRGBA{0, 0, 255, 255}, Pt(62, 0), NRGBA{0, 200, 0, 255}}.Add(o);
  paint::PaintOp{}.Add(o);
  band.Pop();

  auto img = std::make_shared<image::RGBA>(image::Rect(0, 0, 16, 16));
  for (int y = 0; y < 16; y++) {
    for (int x = 0; x < 16; x++) {
      bool a = (x < 8) == (y < 8);
      img->Set(x, y, a ? image::color::RGBA{255, 160, 0, 255} : image::color::RGBA{0, 0, 128, 255});
    }
  }
  paint::ImageOp im = paint::NewImageOp(img);
  im.Filter = paint::FilterNearest;
  op::TransformStack at = op::Offset({40, 24}).Push(o);
  im.Add(o);
  paint::PaintOp{}.Add(o);
  at.Pop();

  paint::OpacityStack layer = paint::PushOpacity(o, 0.5f);
  clip::Stack box = clip::Rect(image::Rect(6, 24, 26, 44)).Push(o);
  paint::Fill(o, {255, 0, 0, 255});
  box.Pop();
  layer.Pop();

  clip::Path p;
  p.Begin(o);
  p.MoveTo(Pt(30, 56));
  p.QuadTo(Pt(44, 40), Pt(58, 54));
  clip::Stack stroke = clip::Stroke{p.End(), 2}.Op().Push(o);
  paint::Fill(o, {0, 0, 0, 255});
  stroke.Pop();

  text::Parameters params;
  params.PxPerEm = 14 * 64;
  params.MaxWidth = 64;
  shaper.LayoutString(params, "Ag");
  std::vector<text::Glyph> glyphs;
  while (auto g = shaper.NextGlyph()) glyphs.push_back(*g);
  op::TransformStack base = op::Offset({8, 56}).Push(o);
  clip::Stack outline = clip::Outline{shaper.Shape(glyphs)}.Op().Push(o);
  paint::Fill(o, {20, 20, 20, 255});
  outline.Pop();
  base.Pop();

  rounded.Pop();
}

class Golden : public opengl::testing::ContextTest {};

TEST_F(Golden, SceneMatchesTheReferenceImage) {
  opengl::Register();
  auto g = New(driver::OpenGL{});
  ASSERT_TRUE(g.has_value()) << g.error().Message();
  text::Shaper shaper = text::NewShaper({text::NoSystemFonts(), text::WithCollection(font::builtin::Collection())});
  op::Ops o;
  record(o, shaper);
  (*g)->Clear({255, 255, 255, 255});
  ASSERT_TRUE((*g)->Frame(o, nullptr, {kSize, kSize}).has_value());

  // Rows from the top; GL reads from the bottom.
  Pixels got(kSize * kSize * 4);
  for (int y = 0; y < kSize; y++) {
    for (int x = 0; x < kSize; x++) {
      auto p = Pixel(x, kSize - 1 - y);
      for (int c = 0; c < 4; c++) got[(y * kSize + x) * 4 + c] = uint8_t(p[c]);
    }
  }
  (*g)->Release();
  auto at = [&](int x, int y) {
    const uint8_t* p = &got[(y * kSize + x) * 4];
    return std::array<int, 3>{p[0], p[1], p[2]};
  };
  auto near = [](std::array<int, 3> a, std::array<int, 3> b) {
    for (int c = 0; c < 3; c++) {
      if (std::abs(a[c] - b[c]) > 2) return false;
    }
    return true;
  };
  // Worked out by hand: red at 0.5 over white is linear (1, 0.5, 0.5), sRGB (255, 188, 188).
  EXPECT_TRUE(near(at(15, 34), {255, 188, 188})) << at(15, 34)[0] << "," << at(15, 34)[1] << "," << at(15, 34)[2];
  for (auto [x, y] : {std::pair{0, 0}, {3, 3}, {63, 63}, {60, 3}, {1, 30}}) {
    EXPECT_TRUE(near(at(x, y), {255, 255, 255})) << "outside the rounded clip at " << x << "," << y;
  }
  if (std::getenv("KORVEL_UPDATE_GOLDEN")) {
    ASSERT_TRUE(writePNG(kGolden, got));
  }

  Pixels want;
  ASSERT_TRUE(readPNG(kGolden, want)) << kGolden;
  int bad = 0;
  for (size_t i = 0; i < got.size(); i++) {
    if (std::abs(int(got[i]) - int(want[i])) <= 2) continue;
    if (bad++ < 5) {
      ADD_FAILURE() << "pixel " << (i / 4) % kSize << "," << (i / 4) / kSize << " channel " << i % 4 << ": "
                    << int(got[i]) << ", want " << int(want[i]);
    }
  }
  EXPECT_EQ(bad, 0);
}

}  // namespace
}  // namespace vetra::gpu
