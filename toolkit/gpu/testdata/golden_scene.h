// The golden scene of the renderer tests, drawn by each back end and compared with golden.png.
#pragma once

#include <gtest/gtest.h>
#include <png.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "toolkit/op/clip/clip.h"
#include "toolkit/op/op.h"
#include "toolkit/op/paint/paint.h"
#include "toolkit/text/shaper.h"

namespace vetra::gpu::testing {

inline constexpr int kGoldenSize = 64;

// RGBA rows from the top.
using Pixels = std::vector<uint8_t>;

inline bool readPNG(const char* path, Pixels& out) {
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&img, path)) return false;
  img.format = PNG_FORMAT_RGBA;
  if (img.width != kGoldenSize || img.height != kGoldenSize) {
    png_image_free(&img);
    return false;
  }
  out.resize(PNG_IMAGE_SIZE(img));
  return png_image_finish_read(&img, nullptr, out.data(), 0, nullptr) != 0;
}

inline bool writePNG(const char* path, const Pixels& px) {
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  img.width = kGoldenSize;
  img.height = kGoldenSize;
  img.format = PNG_FORMAT_RGBA;
  return png_image_write_to_file(&img, path, 0, px.data(), 0, nullptr) != 0;
}

// The channels of got that differ from want by more than 2/255, the first five reported as
// failures; a size mismatch counts every channel.
inline int countOff(const Pixels& got, const Pixels& want) {
  if (got.size() != want.size()) {
    ADD_FAILURE() << "got " << got.size() << " bytes, want " << want.size();
    return int(got.size());
  }
  int bad = 0;
  for (size_t i = 0; i < got.size(); i++) {
    if (std::abs(int(got[i]) - int(want[i])) <= 2) continue;
    if (bad++ < 5) {
      ADD_FAILURE() << "pixel " << (i / 4) % kGoldenSize << "," << (i / 4) / kGoldenSize << " channel " << i % 4
                    << ": " << int(got[i]) << ", want " << int(want[i]);
    }
  }
  return bad;
}

// The scene: inside a rounded clip a linear gradient, an image, a red rectangle in a layer of
// opacity 0.5, a stroked curve and two glyphs from the shaper.
inline void recordGolden(op::Ops& o, text::Shaper& shaper) {
  op::clip::Stack rounded = op::clip::UniformRRect(image::Rect(2, 2, 62, 62), 12).Push(o);

  op::clip::Stack band = op::clip::Rect(image::Rect(2, 2, 62, 20)).Push(o);
  op::paint::LinearGradientOp{f32::Pt(2, 0), image::color::NRGBA{0, 0, 255, 255}, f32::Pt(62, 0), image::color::NRGBA{0, 200, 0, 255}}.Add(o);
  op::paint::PaintOp{}.Add(o);
  band.Pop();

  auto img = std::make_shared<image::RGBA>(image::Rect(0, 0, 16, 16));
  for (int y = 0; y < 16; y++) {
    for (int x = 0; x < 16; x++) {
      bool a = (x < 8) == (y < 8);
      img->Set(x, y, a ? image::color::RGBA{255, 160, 0, 255} : image::color::RGBA{0, 0, 128, 255});
    }
  }
  op::paint::ImageOp im = op::paint::NewImageOp(img);
  im.Filter = op::paint::FilterNearest;
  op::TransformStack at = op::Offset({40, 24}).Push(o);
  im.Add(o);
  op::paint::PaintOp{}.Add(o);
  at.Pop();

  op::paint::OpacityStack layer = op::paint::PushOpacity(o, 0.5f);
  op::clip::Stack box = op::clip::Rect(image::Rect(6, 24, 26, 44)).Push(o);
  op::paint::Fill(o, {255, 0, 0, 255});
  box.Pop();
  layer.Pop();

  op::clip::Path p;
  p.Begin(o);
  p.MoveTo(f32::Pt(30, 56));
  p.QuadTo(f32::Pt(44, 40), f32::Pt(58, 54));
  op::clip::Stack stroke = op::clip::Stroke{p.End(), 2}.Op().Push(o);
  op::paint::Fill(o, {0, 0, 0, 255});
  stroke.Pop();

  text::Parameters params;
  params.PxPerEm = 14 * 64;
  params.MaxWidth = 64;
  shaper.LayoutString(params, "Ag");
  std::vector<text::Glyph> glyphs;
  while (auto g = shaper.NextGlyph()) glyphs.push_back(*g);
  op::TransformStack base = op::Offset({8, 56}).Push(o);
  op::clip::Stack outline = op::clip::Outline{shaper.Shape(glyphs)}.Op().Push(o);
  op::paint::Fill(o, {20, 20, 20, 255});
  outline.Pop();
  base.Pop();

  rounded.Pop();
}

}  // namespace vetra::gpu::testing
