#include "toolkit/widget/image.h"

#include <limits>
#include <memory>

#include <gtest/gtest.h>

#include "tests/framedriver/framedriver.h"
#include "toolkit/image/image.h"

namespace vetra::widget {
namespace {

using framedriver::Driver;

op::paint::ImageOp picture(int w, int h) {
  return op::paint::NewImageOp(std::make_shared<image::RGBA>(image::Rect(0, 0, w, h)));
}

// A 100 × 50 pixel image at 1 px per dp, laid out under each fit.
TEST(Image, Fits) {
  struct Case {
    Fit fit;
    layout::Constraints cs;
    layout::Dimensions dims;
    // The transform from image pixels to the area, as the op list holds it.
    const char* transform;
  };
  const layout::Constraints upTo40{{0, 0}, {40, 40}};
  const Case cases[] = {
      {FitContain, upTo40, {{40, 20}}, "[[0.4 0 0] [0 0.4 0]]"},
      {FitCover, upTo40, {{40, 40}}, "[[0.8 0 -20] [0 0.8 0]]"},  // the middle shows
      {FitScaleDown, upTo40, {{40, 20}}, "[[0.4 0 0] [0 0.4 0]]"},
      {FitScaleDown, {{0, 0}, {200, 200}}, {{100, 50}}, "[[1 0 0] [0 1 0]]"},  // never enlarged
      {FitStretch, upTo40, {{40, 40}}, "[[0.4 0 0] [0 0.8 0]]"},
      {Fit(9), upTo40, {{40, 40}}, "[[0.4 0 0] [0 0.8 0]]"},  // beyond FitStretch: stretch
      {FitNone, {{120, 120}, {200, 200}}, {{120, 120}, 35}, "[[1 0 10] [0 1 35]]"},
      {FitNone, upTo40, {{40, 40}, -5}, "[[1 0 -30] [0 1 -5]]"},  // cropped around the centre
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "fit " << int(c.fit) << " max " << c.cs.Max.X);
    Driver d;
    d.Constraints = c.cs;
    Image img{.Src = picture(100, 50), .Fit = c.fit, .Placement = layout::Center};
    EXPECT_EQ(d.Frame([&](layout::Context gtx) { return img.Layout(gtx); }), c.dims);
    const std::string clip = "clip rect (0,0)-(" + std::to_string(c.dims.Size.X) + "," +
                             std::to_string(c.dims.Size.Y) + ")";
    EXPECT_EQ(d.Dump(), (std::vector<std::string>{clip, std::string("transform push ") + c.transform, "image", "paint",
                                                  "pop transform", "pop clip"}));
  }
}

TEST(Image, PixelScaleAndMetric) {
  // 2 dp per image pixel at 1.5 px per dp: the natural size is 300 × 150 px.
  Driver d({1000, 1000}, {.PxPerDp = 1.5f, .PxPerSp = 1.5f});
  Image img{.Src = picture(100, 50), .PixelScale = 2};
  EXPECT_EQ(d.Frame([&](layout::Context gtx) { return img.Layout(gtx); }), (layout::Dimensions{{300, 150}}));
  EXPECT_EQ(d.Dump("transform"), (std::vector<std::string>{"transform push [[3 0 0] [0 3 0]]"}));

  // Contain into 150 × 150: factor 0.5 of the 300 px natural width, then 3 px per image pixel.
  d.Constraints = {{0, 0}, {150, 150}};
  img.Fit = FitContain;
  EXPECT_EQ(d.Frame([&](layout::Context gtx) { return img.Layout(gtx); }), (layout::Dimensions{{150, 75}}));
  EXPECT_EQ(d.Dump("transform"), (std::vector<std::string>{"transform push [[1.5 0 0] [0 1.5 0]]"}));
}

TEST(Image, UniformColourFillsTheMinimum) {
  Driver d;
  d.Constraints = {{30, 10}, {100, 100}};
  Image img{.Src = op::paint::NewImageOp(std::make_shared<image::Uniform>(image::color::NRGBA{0, 0, 0xff, 0xff})),
            .Fit = FitCover};
  EXPECT_EQ(d.Frame([&](layout::Context gtx) { return img.Layout(gtx); }), (layout::Dimensions{{30, 10}}));
  EXPECT_EQ(d.Dump()[0], "clip rect (0,0)-(30,10)");
  EXPECT_EQ(d.Dump("color"), (std::vector<std::string>{"color #0000ffff"}));
}

TEST(Image, ZeroWidthTakesTheUnscaledPath) {
  auto [dims, t] = detail::scale(FitContain, {{0, 0}, {40, 40}}, layout::Center, {{0, 50}, 7});
  EXPECT_EQ(dims, (layout::Dimensions{{0, 40}, 7 - 5}));
  EXPECT_EQ(t, f32::AffineId().Offset({0, -5}));
}

TEST(Image, FactorsPastTheIntRangeSaturate) {
  constexpr int kMax = std::numeric_limits<int>::max();
  struct Case {
    const char* name;
    Fit fit;
    layout::Constraints cs;
    layout::Dimensions natural;
    layout::Dimensions want;
  };
  const Case cases[] = {
      {"stretched into unbounded constraints", FitStretch, {{0, 0}, {kMax, kMax}}, {{1, 1}, 1}, {{kMax, kMax}, kMax}},
      {"covering a tall image into an unbounded width", FitCover, {{0, 0}, {kMax, 10}}, {{1, 1000}, 500}, {{kMax, 10}, kMax}},
      {"contained, only the height bounded", FitContain, {{0, 0}, {kMax, 100}}, {{2, 1}, 1}, {{200, 100}, 100}},
  };
  for (const Case& c : cases) {
    auto [dims, t] = detail::scale(c.fit, c.cs, layout::NW, c.natural);
    EXPECT_EQ(dims, c.want) << c.name;
  }
}

}  // namespace
}  // namespace vetra::widget
