// Image: draws a paint image scaled into the space the layout offers. `Fit` decides how the
// image's natural size (its pixels times `PixelScale` dp) fits the constraints, and `Placement`
// where the fitted image sits; whatever falls outside the result is clipped.
//
//   widget::Image logo{.Src = logoOp, .Fit = widget::FitContain, .Placement = layout::Center};
//   logo.Layout(gtx);   // the largest size that shows the whole image, centred
#pragma once

#include <cstdint>
#include <utility>

#include "toolkit/f32/f32.h"
#include "toolkit/layout/layout.h"
#include "toolkit/op/paint/paint.h"

namespace vetra::widget {

// How an image's natural size is fitted into the constraints.
enum Fit : uint8_t {
  // Natural size, cropped by the constraints.
  FitNone = 0,
  // One factor for both axes, the smaller: the whole image fits.
  FitContain = 1,
  // One factor for both axes, the larger: the image covers the area and is cropped.
  FitCover = 2,
  // As FitContain when that shrinks the image, else as FitNone.
  FitScaleDown = 3,
  // Each axis its own factor; larger values behave the same.
  FitStretch = 4,
};

struct Image {
  op::paint::ImageOp Src;
  widget::Fit Fit = FitNone;
  layout::Direction Placement = layout::NW;
  // Dp per image pixel; 0 counts as 1.
  float PixelScale = 0;

  // Paints the image and returns the size it takes.
  layout::Dimensions Layout(const layout::Context& gtx) const;
};

namespace detail {

// The size and baseline an image of natural size dims takes under the fit, and the transform
// that maps its natural-size pixels onto that area.
std::pair<layout::Dimensions, f32::Affine2D> scale(Fit fit, layout::Constraints cs, layout::Direction pos,
                                                  layout::Dimensions dims);

}  // namespace detail
}  // namespace vetra::widget
