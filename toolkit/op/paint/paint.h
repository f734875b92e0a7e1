// Paint ops: a colour, a two-stop linear gradient or an image becomes the current source, and a
// paint op fills the current clip area with it; opacity layers fade what is drawn inside them.
//
//   paint::Fill(ops, {0x20, 0x20, 0x20, 0xff});                          // fill the current clip
//   paint::FillShape(ops, red, clip::Rect(image::Rect(0, 0, 10, 10)).Op());
//   paint::OpacityStack layer = paint::PushOpacity(ops, 0.5f);
//   icon.Add(ops);                    // an ImageOp kept by the widget: one texture across frames
//   paint::PaintOp{}.Add(ops);
//   layer.Pop();
//
// Make an ImageOp once with NewImageOp and keep it while the image is shown: its handle is the
// renderer's texture cache key, so a new op for the same pixels means a new upload.
#pragma once

#include <cstdint>
#include <memory>

#include "toolkit/f32/f32.h"
#include "toolkit/image/color/color.h"
#include "toolkit/image/image.h"
#include "toolkit/op/clip/clip.h"
#include "toolkit/op/op.h"

namespace vetra::op::paint {

namespace color = image::color;

// How the renderer samples an image: 1 nearest, every other value linear.
enum ImageFilter : uint8_t { FilterLinear = 0, FilterNearest = 1 };

// An image that lives outside the toolkit (a platform texture).
struct SharedImage {
  uintptr_t Handle = 0;
  int Width = 0, Height = 0;
};

class ImageOp {
 public:
  ImageOp() = default;
  ImageFilter Filter = FilterLinear;

  // A uniform op writes OpColor; an image op writes OpImage with the filter and the references
  // image, handle; an empty image (or an unusable shared image) writes nothing.
  void Add(op::Ops& o) const;
  // The shared image's size, else the image's bounds size, else 0 × 0.
  image::Point Size() const;
  // The identity the renderer keys its texture by (null for a uniform op).
  const std::shared_ptr<const void>& Handle() const { return handle_; }

 private:
  friend ImageOp NewImageOp(std::shared_ptr<const image::Image> src);
  friend ImageOp NewImageOp(SharedImage img);
  bool uniform_ = false;
  color::NRGBA color_;
  std::shared_ptr<const image::RGBA> src_;
  std::shared_ptr<const SharedImage> shared_;
  std::shared_ptr<const void> handle_;
};

// Prepares an image for drawing: a `Uniform` becomes a colour op; an `image::RGBA` is used as it
// is (shared, not copied) with a new handle; any other image is copied into a new RGBA image with
// bounds from (0, 0), with a new handle.
ImageOp NewImageOp(std::shared_ptr<const image::Image> src);
// An op for a shared image (skipped by Add when its handle is 0 or its size not positive).
ImageOp NewImageOp(SharedImage img);

struct ColorOp {
  color::NRGBA Color;
  void Add(op::Ops& o) const;
};

// A gradient between two points of the current transform, clamped beyond the stops.
struct LinearGradientOp {
  f32::Point StartPoint;
  color::NRGBA StartColor;
  f32::Point EndPoint;
  color::NRGBA EndColor;
  void Add(op::Ops& o) const;
};

// Fills the current clip with the current source.
struct PaintOp {
  void Add(op::Ops& o) const;
};

// The colour, then a paint op.
void Fill(op::Ops& o, color::NRGBA c);
// Pushes the clip, fills it with the colour and pops it.
void FillShape(op::Ops& o, color::NRGBA c, const clip::Op& shape);

// The handle of an opacity layer.
class OpacityStack {
 public:
  OpacityStack() = default;
  void Pop() const;

 private:
  friend OpacityStack PushOpacity(op::Ops& o, float opacity);
  internal::ops::StackID id_;
  uint32_t macroID_ = 0;
  internal::ops::Ops* ops_ = nullptr;
};

// Starts a layer drawn with the opacity, clamped to 0..1 (NaN passes unchanged).
[[nodiscard]] OpacityStack PushOpacity(op::Ops& o, float opacity);

}  // namespace vetra::op::paint
