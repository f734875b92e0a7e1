// The file page's icons, drawn in code from rounded rectangles and stroked paths so that they
// scale with the density and take the caller's colours. Sizes in dp become whole pixels one value
// at a time; the text-file icon's path points are rounded per coordinate (dpPt); the 16 dp
// stroked icons scale their points as floats.
#include <algorithm>
#include <cmath>

#include "desktop/files/views.h"
#include "desktop/kit/theme.h"
#include "toolkit/op/clip/clip.h"
#include "toolkit/op/paint/paint.h"

namespace korvel::desktop {

namespace clip = vetra::op::clip;
namespace paint = vetra::op::paint;
using vetra::f32::Point;
using vetra::image::Rect;

namespace {

constexpr NRGBA kFolder = palette::kFolder;
constexpr NRGBA kPaper = palette::kWhite;

int dp(float v, const layout::Context& gtx) { return gtx.Dp(unit::Dp(v)); }

// The stroked icons' points: dp times the density as floats, 1 px per dp without one.
Point iconPt(float x, float y, const layout::Context& gtx) {
  const float k = gtx.Metric.PxPerDp > 0 ? gtx.Metric.PxPerDp : 1;
  return {x * k, y * k};
}

layout::Dimensions square16(const layout::Context& gtx) { return {.Size = {dp(16, gtx), dp(16, gtx)}, .Baseline = 0}; }

}  // namespace

void strokeIcon(NRGBA c, const std::function<void(clip::Path&)>& build, const layout::Context& gtx) {
  const float w = std::max(float(dp(1, gtx)) * 1.3f, 1.0f);
  clip::Path p;
  p.Begin(*gtx.Ops);
  build(p);
  paint::FillShape(*gtx.Ops, c, clip::Stroke{p.End(), w}.Op());
}

layout::Dimensions layoutFolderIconColor(int size, NRGBA c, layout::Context gtx) {
  const int s = std::max(8, size), h = 13 * s / 16;
  int t = s / 5;
  if (t == 1) t = 2;
  fillRoundedRect(Rect(0, s / 8, 7 * s / 16, s / 8 + t), 1, c, gtx);
  fillRoundedRect(Rect(0, s / 5, s, h), dp(2, gtx), c, gtx);
  return {.Size = {s, h}, .Baseline = 0};
}

layout::Dimensions layoutFileIconColor(NRGBA outline, NRGBA lines, layout::Context gtx) {
  fillRoundedRect(Rect(0, 0, dp(14, gtx), dp(16, gtx)), dp(2, gtx), outline, gtx);
  fillRoundedRect(Rect(dp(1, gtx), dp(1, gtx), dp(13, gtx), dp(15, gtx)), dp(1, gtx), kPaper, gtx);
  for (int i = 0; i < 3; i++) {
    const int y = dp(float(5 + 3 * i), gtx);
    fillRect(Rect(dp(3, gtx), y, dp(11, gtx), y + 1), lines, gtx);
  }
  return {.Size = {dp(14, gtx), dp(16, gtx)}, .Baseline = 0};
}

layout::Dimensions layoutFileIcon(layout::Context gtx) {
  return layoutFileIconColor(palette::kFileOutline, palette::kFileLines, gtx);
}

layout::Dimensions layoutTextFileIconColor(NRGBA body, NRGBA corner, NRGBA letter, layout::Context gtx) {
  const vetra::image::Rectangle r = Rect(0, 0, dp(14, gtx), dp(16, gtx));
  fillRoundedRect(r, dp(2, gtx), body, gtx);
  {
    clip::Stack shape = clip::UniformRRect(r, dp(2, gtx)).Push(*gtx.Ops);
    clip::Path p;
    p.Begin(*gtx.Ops);
    p.MoveTo(dpPt(8, 0, gtx));
    p.LineTo(dpPt(14, 0, gtx));
    p.LineTo(dpPt(14, 6, gtx));
    p.Close();
    paint::FillShape(*gtx.Ops, corner, clip::Outline{p.End()}.Op());
    shape.Pop();
  }
  const float w = std::max(float(dp(1, gtx)) * 1.3f, 1.0f);
  for (const float x : {3.0f, 11.0f}) {
    clip::Path p;
    p.Begin(*gtx.Ops);
    p.MoveTo(dpPt(7, 6, gtx));
    p.LineTo(dpPt(x, 13, gtx));
    paint::FillShape(*gtx.Ops, letter, clip::Stroke{p.End(), w}.Op());
  }
  const int y = dp(10, gtx);
  fillRect(Rect(dp(4, gtx), y, dp(10, gtx), y + std::max(1, dp(1, gtx))), letter, gtx);
  return {.Size = r.Max, .Baseline = 0};
}

layout::Dimensions layoutTextFileIcon(layout::Context gtx) {
  return layoutTextFileIconColor(palette::kTextFileBody, palette::kTextFileCorner, kPaper, gtx);
}

layout::Dimensions layoutScaledIcon(const layout::Widget& icon, int width, layout::Context gtx) {
  vetra::op::MacroOp m = vetra::op::Record(*gtx.Ops);
  const layout::Dimensions d = icon(gtx);
  const vetra::op::CallOp call = m.Stop();
  const int t = std::max(1, width);
  const float k = float(t) / float(std::max(1, d.Size.X));
  vetra::op::TransformStack ts =
      vetra::op::Affine(vetra::f32::AffineId().Scale({0, 0}, {k, k})).Push(*gtx.Ops);
  call.Add(*gtx.Ops);
  ts.Pop();
  return {.Size = {t, std::max(1, int(float(d.Size.Y) * k + 0.5f))}, .Baseline = 0};
}

layout::Dimensions layoutEntryIcon(std::string_view name, bool dir, int size, layout::Context gtx) {
  if (dir) return layoutFolderIconColor(size, kFolder, gtx);
  if (editableName(name)) return layoutScaledIcon(layoutTextFileIcon, size, gtx);
  return layoutScaledIcon(layoutFileIcon, size, gtx);
}

layout::Dimensions layoutEntryIconSlot(std::string_view name, bool dir, layout::Context gtx) {
  const int slot = dp(36, gtx);
  vetra::op::MacroOp m = vetra::op::Record(*gtx.Ops);
  const layout::Dimensions d = layoutEntryIcon(name, dir, dp(30, gtx), gtx);
  const vetra::op::CallOp call = m.Stop();
  vetra::op::TransformStack t =
      vetra::op::Offset({std::max(0, (slot - d.Size.X) / 2), std::max(0, (slot - d.Size.Y) / 2)}).Push(*gtx.Ops);
  call.Add(*gtx.Ops);
  t.Pop();
  return {.Size = {slot, slot}, .Baseline = 0};
}

layout::Dimensions layoutTileModeIcon(NRGBA c, layout::Context gtx) {
  for (const auto& [x, y] : {std::pair{0, 0}, {8, 0}, {0, 6}, {8, 6}}) {
    const int x0 = dp(float(x), gtx), y0 = dp(float(y), gtx);
    fillRoundedRect(Rect(x0, y0, x0 + dp(6, gtx), y0 + dp(4, gtx)), dp(1, gtx), c, gtx);
  }
  return {.Size = {dp(14, gtx), dp(10, gtx)}, .Baseline = 0};
}

layout::Dimensions layoutDetailModeIcon(NRGBA c, layout::Context gtx) {
  const int h = std::max(1, dp(2, gtx)), step = dp(2, gtx) + h;
  for (int i = 0; i < 3; i++) {
    const int y = step * i;
    fillRoundedRect(Rect(0, y, dp(3, gtx), y + h), 1, c, gtx);
    fillRoundedRect(Rect(dp(5, gtx), y, dp(14, gtx), y + h), 1, c, gtx);
  }
  return {.Size = {dp(14, gtx), 2 * step + h}, .Baseline = 0};
}

layout::Dimensions layoutDownloadIcon(NRGBA c, layout::Context gtx) {
  auto P = [&](float x, float y) { return iconPt(x, y, gtx); };
  strokeIcon(c, [&](clip::Path& p) {
    p.MoveTo(P(8, 1.6f));
    p.LineTo(P(8, 7.2f));
    p.MoveTo(P(4.4f, 4.8f));
    p.LineTo(P(8, 8.4f));
    p.LineTo(P(11.6f, 4.8f));
  }, gtx);
  strokeIcon(c, [&](clip::Path& p) {
    p.MoveTo(P(2.6f, 10));
    p.LineTo(P(2.6f, 12.8f));
    p.QuadTo(P(2.6f, 14.4f), P(4.2f, 14.4f));
    p.LineTo(P(11.8f, 14.4f));
    p.QuadTo(P(13.4f, 14.4f), P(13.4f, 12.8f));
    p.LineTo(P(13.4f, 10));
  }, gtx);
  return square16(gtx);
}

layout::Dimensions layoutRenameIcon(NRGBA c, layout::Context gtx) {
  auto P = [&](float x, float y) { return iconPt(x, y, gtx); };
  strokeIcon(c, [&](clip::Path& p) {
    p.MoveTo(P(2.4f, 13.6f));
    p.LineTo(P(5.2f, 13));
    p.LineTo(P(13.3f, 4.9f));
    p.LineTo(P(11.1f, 2.7f));
    p.LineTo(P(3, 10.8f));
    p.Close();
  }, gtx);
  strokeIcon(c, [&](clip::Path& p) {
    p.MoveTo(P(5.2f, 13));
    p.LineTo(P(3, 10.8f));
  }, gtx);
  return square16(gtx);
}

layout::Dimensions layoutDeleteIcon(NRGBA c, layout::Context gtx) {
  auto P = [&](float x, float y) { return iconPt(x, y, gtx); };
  strokeIcon(c, [&](clip::Path& p) {
    p.MoveTo(P(6.3f, 4.4f));
    p.LineTo(P(6.3f, 2.6f));
    p.QuadTo(P(8, 1.5f), P(9.7f, 2.6f));
    p.LineTo(P(9.7f, 4.4f));
  }, gtx);
  strokeIcon(c, [&](clip::Path& p) {
    p.MoveTo(P(2.4f, 4.4f));
    p.LineTo(P(13.6f, 4.4f));
  }, gtx);
  strokeIcon(c, [&](clip::Path& p) {
    p.MoveTo(P(3.8f, 6.1f));
    p.LineTo(P(4.6f, 12.7f));
    p.QuadTo(P(4.8f, 14.4f), P(6.4f, 14.4f));
    p.LineTo(P(9.6f, 14.4f));
    p.QuadTo(P(11.2f, 14.4f), P(11.4f, 12.7f));
    p.LineTo(P(12.2f, 6.1f));
  }, gtx);
  return square16(gtx);
}

}  // namespace korvel::desktop
