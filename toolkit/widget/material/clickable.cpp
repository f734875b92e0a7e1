#include "toolkit/widget/material/clickable.h"

#include <algorithm>
#include <chrono>

#include "toolkit/internal/f32color/f32color.h"
#include "toolkit/io/semantic/semantic.h"
#include "toolkit/op/clip/clip.h"
#include "toolkit/op/paint/paint.h"

namespace vetra::widget::material {

namespace clip = op::clip;
namespace paint = op::paint;

namespace {

// Whole seconds plus the fraction of the remaining nanoseconds.
float seconds(std::chrono::nanoseconds d) {
  const auto whole = std::chrono::duration_cast<std::chrono::seconds>(d);
  return float(whole.count()) + float((d - whole).count()) / 1e9f;
}

}  // namespace

namespace detail {

void drawInk(const layout::Context& gtx, const widget::Press& press) {
  const layout::Time now = gtx.Now;
  const bool ended = press.End != layout::Time{};
  const layout::Time end = ended ? press.End : now;
  const float t = seconds(now - press.Start);
  const float endt = seconds(end - press.Start);
  // A cancelled press hurries both phases, so its ink vanishes sooner.
  float haste = 0;
  if (press.Cancelled) haste = std::max(0.5f - endt / kInkFadeSeconds, 0.0f);
  const float fadeIn = std::min(t / kInkFadeSeconds + haste, 0.5f);
  const float fadeOut = seconds(now - end) / kInkFadeSeconds + haste;
  if (fadeOut > 0.5f) return;
  float a = fadeIn + fadeOut;
  // A cancelled ink stops growing.
  float s = (press.Cancelled ? endt : t) / kInkExpandSeconds;
  if ((ended || s <= 1) && gtx.Enabled()) gtx.Execute(op::InvalidateCmd{});
  s = std::min(s, 1.0f);
  if (a > 0.5f) a = 1 - a;
  const float u = 2 * a;
  const float alphaCurve = u * u * (3 - 2 * u);
  const float sizeCurve = s * s * (3 - 2 * s);
  const image::Point min = gtx.Constraints.Min;
  const int size = int(float(std::max(min.X, min.Y)) * kInkDiameterScale * sizeCurve);
  const int alpha = int(kInkPeakAlpha * alphaCurve * 255);
  op::Ops& ops = *gtx.Ops;
  paint::ColorOp{{kInkGrey, kInkGrey, kInkGrey, uint8_t(alpha)}}.Add(ops);
  const int r = size / 2;
  op::TransformStack off = op::Offset({press.Position.X - r, press.Position.Y - r}).Push(ops);
  clip::Stack c = clip::UniformRRect(image::Rectangle{{0, 0}, {size, size}}, r).Push(ops);
  paint::PaintOp{}.Add(ops);
  c.Pop();
  off.Pop();
}

}  // namespace detail

layout::Dimensions Clickable(const layout::Context& gtx, widget::Clickable& button, const layout::Widget& w) {
  return button.layout(&button, gtx, [&](layout::Context gtx) {
    io::semantic::Button.Add(*gtx.Ops);
    return layout::Background{}.Layout(
        gtx,
        [&](layout::Context gtx) {
          op::Ops& ops = *gtx.Ops;
          clip::Stack c = clip::Rect(image::Rectangle{{0, 0}, gtx.Constraints.Min}).Push(ops);
          if (button.Hovered() || gtx.Focused(&button)) {
            paint::ColorOp{internal::f32color::Hovered(image::color::NRGBA{})}.Add(ops);
            paint::PaintOp{}.Add(ops);
          }
          for (const widget::Press& p : button.History()) detail::drawInk(gtx, p);
          c.Pop();
          return layout::Dimensions{.Size = gtx.Constraints.Min};
        },
        w);
  });
}

}  // namespace vetra::widget::material
