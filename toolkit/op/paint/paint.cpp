#include "toolkit/op/paint/paint.h"

namespace vetra::op::paint {

namespace iops = internal::ops;

namespace {

std::shared_ptr<const void> newHandle() { return std::make_shared<const char>(0); }

void writeColor(op::Ops& o, color::NRGBA c) {
  std::span<uint8_t> d = o.Internal.Write(iops::Size(iops::OpColor));
  d[0] = iops::OpColor;
  d[1] = c.R, d[2] = c.G, d[3] = c.B, d[4] = c.A;
}

}  // namespace

ImageOp NewImageOp(std::shared_ptr<const image::Image> src) {
  ImageOp op;
  if (auto* u = dynamic_cast<const image::Uniform*>(src.get())) {
    op.uniform_ = true;
    op.color_ = color::ToNRGBA(u->Color());
    return op;
  }
  if (auto rgba = std::dynamic_pointer_cast<const image::RGBA>(src)) {
    op.src_ = std::move(rgba);
  } else if (src) {
    image::Rectangle b = src->Bounds();
    auto dst = std::make_shared<image::RGBA>(image::Rect(0, 0, b.Dx(), b.Dy()));
    for (int y = 0; y < b.Dy(); y++)
      for (int x = 0; x < b.Dx(); x++) dst->Set(x, y, color::ToRGBA(src->At(b.Min.X + x, b.Min.Y + y)));
    op.src_ = std::move(dst);
  }
  op.handle_ = newHandle();
  return op;
}

ImageOp NewImageOp(SharedImage img) {
  ImageOp op;
  op.shared_ = std::make_shared<const SharedImage>(img);
  op.handle_ = newHandle();
  return op;
}

void ImageOp::Add(op::Ops& o) const {
  if (uniform_) return writeColor(o, color_);
  iops::Ref img;
  if (shared_) {
    if (shared_->Handle == 0 || shared_->Width <= 0 || shared_->Height <= 0) return;
    img = iops::Ref::OfObject(iops::RefKind::SharedImage, shared_);
  } else {
    if (!src_ || src_->Bounds().Empty()) return;
    img = iops::Ref::OfObject(iops::RefKind::Image, src_);
  }
  std::span<uint8_t> d =
      o.Internal.Write2(iops::Size(iops::OpImage), std::move(img), iops::Ref::OfObject(iops::RefKind::Handle, handle_));
  d[0] = iops::OpImage;
  d[1] = Filter;
}

image::Point ImageOp::Size() const {
  if (shared_) return {shared_->Width, shared_->Height};
  if (src_) return src_->Bounds().Size();
  return {};
}

void ColorOp::Add(op::Ops& o) const { writeColor(o, Color); }

void LinearGradientOp::Add(op::Ops& o) const {
  std::span<uint8_t> d = o.Internal.Write(iops::Size(iops::OpLinearGradient));
  d[0] = iops::OpLinearGradient;
  iops::PutF32(&d[1], StartPoint.X), iops::PutF32(&d[5], StartPoint.Y);
  iops::PutF32(&d[9], EndPoint.X), iops::PutF32(&d[13], EndPoint.Y);
  d[17] = StartColor.R, d[18] = StartColor.G, d[19] = StartColor.B, d[20] = StartColor.A;
  d[21] = EndColor.R, d[22] = EndColor.G, d[23] = EndColor.B, d[24] = EndColor.A;
}

void PaintOp::Add(op::Ops& o) const { o.Internal.Write(iops::Size(iops::OpPaint))[0] = iops::OpPaint; }

void Fill(op::Ops& o, color::NRGBA c) {
  ColorOp{c}.Add(o);
  PaintOp{}.Add(o);
}

void FillShape(op::Ops& o, color::NRGBA c, const clip::Op& shape) {
  clip::Stack s = shape.Push(o);
  // A misuse below stops the program, so the pop needs no guard of its own.
  Fill(o, c);
  s.Pop();
}

OpacityStack PushOpacity(op::Ops& o, float opacity) {
  if (opacity > 1) opacity = 1;
  if (opacity < 0) opacity = 0;
  OpacityStack s;
  s.id_ = o.Internal.PushOp(iops::OpacityStack);
  s.macroID_ = o.Internal.MacroID();
  s.ops_ = &o.Internal;
  std::span<uint8_t> d = o.Internal.Write(iops::Size(iops::OpPushOpacity));
  d[0] = iops::OpPushOpacity;
  iops::PutF32(&d[1], opacity);
  return s;
}

void OpacityStack::Pop() const { ops_->PopOp(iops::OpacityStack, id_, macroID_); }

}  // namespace vetra::op::paint
