#include "toolkit/op/paint/paint.h"

#include <cmath>

#include <gtest/gtest.h>

#include "toolkit/internal/ops/optest.h"

namespace vetra::op::paint {
namespace {

namespace iops = internal::ops;

std::vector<uint8_t> bytes(const op::Ops& o) { return {o.Internal.Data().begin(), o.Internal.Data().end()}; }

TEST(ImageOp, UniformImage) {
  ImageOp u = NewImageOp(std::make_shared<image::Uniform>(color::RGBA64{0x8080, 0, 0, 0x8080}));
  op::Ops o;
  u.Add(o);
  EXPECT_EQ(bytes(o), (std::vector<uint8_t>{iops::OpColor, 0xff, 0, 0, 0x80}));  // straight alpha
  EXPECT_EQ(u.Size(), image::Pt(0, 0));
  EXPECT_EQ(u.Handle(), nullptr);
}

TEST(ImageOp, RGBAIsSharedOtherImagesAreCopied) {
  auto rgba = std::make_shared<image::RGBA>(image::Rect(0, 0, 3, 2));
  ImageOp a = NewImageOp(rgba), b = NewImageOp(rgba);
  EXPECT_NE(a.Handle(), b.Handle());  // two preparations, two textures
  EXPECT_EQ(a.Size(), image::Pt(3, 2));

  // One op added in two frames keeps its handle and the image itself.
  op::Ops o;
  a.Filter = FilterNearest;
  a.Add(o);
  EXPECT_EQ(bytes(o), (std::vector<uint8_t>{iops::OpImage, FilterNearest}));
  ASSERT_EQ(o.Internal.Refs().size(), 2u);
  EXPECT_EQ(o.Internal.Refs()[0].As<image::RGBA>(iops::RefKind::Image), rgba.get());
  const void* first = o.Internal.Refs()[1].Object().get();
  o.Reset();
  a.Add(o);
  EXPECT_EQ(o.Internal.Refs()[1].Object().get(), first);
  EXPECT_EQ(o.Internal.Refs()[1].Kind(), iops::RefKind::Handle);

  auto nrgba = std::make_shared<image::NRGBA>(image::Rect(5, 5, 7, 8));
  nrgba->Set(6, 7, {0xff, 0, 0, 0x80});
  ImageOp c = NewImageOp(nrgba);
  op::Ops p;
  c.Add(p);
  const image::RGBA* copy = p.Internal.Refs()[0].As<image::RGBA>(iops::RefKind::Image);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->Bounds(), image::Rect(0, 0, 2, 3));
  EXPECT_EQ(color::ToRGBA(copy->At(1, 2)), (color::RGBA{0x80, 0, 0, 0x80}));
  EXPECT_EQ(color::ToRGBA(copy->At(0, 0)), color::RGBA{});
}

TEST(ImageOp, EmptyImagesWriteNothing) {
  op::Ops o;
  ColorOp{{1, 2, 3, 4}}.Add(o);
  NewImageOp(std::make_shared<image::RGBA>(image::Rect(2, 2, 2, 9))).Add(o);
  NewImageOp(SharedImage{0, 10, 10}).Add(o);
  NewImageOp(SharedImage{7, 0, 10}).Add(o);
  PaintOp{}.Add(o);
  EXPECT_EQ(iops::ReadTypes(&o.Internal), (std::vector<int>{iops::OpColor, iops::OpPaint}));

  op::Ops s;
  ImageOp shared = NewImageOp(SharedImage{7, 16, 9});
  EXPECT_EQ(shared.Size(), image::Pt(16, 9));
  s.Internal.BeginMulti();  // the two-reference write is accepted inside an open path
  shared.Add(s);
  s.Internal.EndMulti();
  ASSERT_EQ(s.Internal.Refs().size(), 2u);
  EXPECT_EQ(s.Internal.Refs()[0].As<SharedImage>(iops::RefKind::SharedImage)->Handle, 7u);
}

TEST(Paint, ColorsGradientsAndOpacity) {
  op::Ops o;
  LinearGradientOp{f32::Pt(1, 2), {10, 20, 30, 40}, f32::Pt(3, 4), {50, 60, 70, 80}}.Add(o);
  std::vector<uint8_t> d = bytes(o);
  ASSERT_EQ(d.size(), 25u);
  EXPECT_EQ(d[0], iops::OpLinearGradient);
  EXPECT_EQ(iops::GetF32(&d[1]), 1.0f);
  EXPECT_EQ(iops::GetF32(&d[13]), 4.0f);
  EXPECT_EQ((std::vector<uint8_t>(d.begin() + 17, d.end())), (std::vector<uint8_t>{10, 20, 30, 40, 50, 60, 70, 80}));

  struct Case {
    float in, out;
  } cases[] = {{1.5f, 1}, {-0.2f, 0}, {0.25f, 0.25f}};
  for (const Case& c : cases) {
    op::Ops p;
    OpacityStack s = PushOpacity(p, c.in);
    s.Pop();
    EXPECT_EQ(iops::DecodeOpacity(p.Internal.Data()), c.out);
    EXPECT_EQ(iops::ReadTypes(&p.Internal), (std::vector<int>{iops::OpPushOpacity, iops::OpPopOpacity}));
  }
  op::Ops n;
  (void)PushOpacity(n, NAN);
  EXPECT_TRUE(std::isnan(iops::DecodeOpacity(n.Internal.Data())));
}

TEST(Paint, FillShapes) {
  color::NRGBA red{0xff, 0, 0, 0xff};
  op::Ops o;
  FillShape(o, red, clip::UniformRRect(image::Rect(0, 0, 40, 20), 4).Op(o));
  EXPECT_EQ(iops::WrittenTypes(&o.Internal), (std::vector<int>{iops::OpPath, iops::OpCall, iops::OpClip, iops::OpColor,
                                                               iops::OpPaint, iops::OpPopClip}));
  op::Ops r;
  FillShape(r, red, clip::Rect(image::Rect(0, 0, 40, 20)).Op());
  EXPECT_EQ(iops::WrittenTypes(&r.Internal),
            (std::vector<int>{iops::OpClip, iops::OpColor, iops::OpPaint, iops::OpPopClip}));
  EXPECT_EQ(iops::ReadTypes(&r.Internal), iops::WrittenTypes(&r.Internal));
}

TEST(PaintDeathTest, Misuse) {
  EXPECT_DEATH(
      {
        op::Ops o;
        clip::Path p;
        p.Begin(o);
        Fill(o, {});
      },
      "cannot mix multi ops with single ones");
  EXPECT_DEATH(
      {
        op::Ops o;
        OpacityStack a = PushOpacity(o, 1);
        OpacityStack b = PushOpacity(o, 1);
        (void)b;
        a.Pop();
      },
      "unbalanced operation");
  EXPECT_DEATH(
      {
        op::Ops o;
        op::MacroOp m = op::Record(o);
        OpacityStack a = PushOpacity(o, 1);
        m.Stop();
        a.Pop();
      },
      "stack push and pop must not cross macro boundary");
}

}  // namespace
}  // namespace vetra::op::paint
