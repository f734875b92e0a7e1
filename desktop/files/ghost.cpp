// The ghost of an armed entry drag: a 76 × 80 dp card that follows the pointer, fades in over
// 160 ms and shows up to three folders and three files as small stacks with a badge counting
// every dragged name. It draws at most six icons however many names travel, and its pile is
// picked again only when the listing or the drag changes.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>

#include "desktop/app.h"
#include "desktop/files/drag.h"
#include "desktop/kit/ink.h"
#include "desktop/kit/theme.h"
#include "toolkit/op/clip/clip.h"
#include "toolkit/op/paint/paint.h"

namespace korvel::desktop {
namespace {

namespace clip = vetra::op::clip;
namespace paint = vetra::op::paint;
using vetra::image::Rect;
using vetra::image::Rectangle;

constexpr NRGBA kShadow = palette::kShadow;
constexpr NRGBA kBadge{0x2a, 0x2e, 0x33, 0xff};
constexpr auto kFade = std::chrono::milliseconds(160);

int dp(float v, const layout::Context& gtx) { return gtx.Dp(unit::Dp(v)); }

int spread(int n, int step) { return n < 2 || step < 1 ? 0 : step * (n - 1); }

}  // namespace

NRGBA softenColor(NRGBA c, float x) {
  if (x <= 0) return c;
  x = std::min(x, 1.0f);
  auto mix = [x](uint8_t v) { return uint8_t(float(v) * (1 - x) + 255.0f * x + 0.5f); };
  return {mix(c.R), mix(c.G), mix(c.B), c.A};
}

std::pair<Rectangle, Rectangle> dragCountBadge(int w, int h, int tw, int th, int padding, int minimum) {
  const int side = std::max(std::max(std::max(tw, 1), std::max(th, 1)) + 2 * padding, minimum);
  const int x = (w - side) / 2, y = (h - side) / 2;
  const int tx = x + (side - tw) / 2, ty = y + (side - th) / 2;
  return {Rect(x, y, x + side, y + side), Rect(tx, ty, tx + tw, ty + th)};
}

int dragFilePixelHeight(int width, const layout::Context& gtx) {
  return std::max(1, int(std::lround(float(dp(16, gtx)) * float(width) / float(std::max(dp(14, gtx), 1)))));
}

Rectangle dragIconInk(bool folder, int size, const layout::Context& gtx) {
  int z = std::max(size, 1);
  if (folder) {
    z = std::max(z, 8);
    return Rect(0, z / 8, z, z * 13 / 16);
  }
  return Rect(0, 0, z, dragFilePixelHeight(z, gtx));
}

Rectangle placeDragInk(int w, int h, Rectangle ink, int g) {
  const int ox = (w + ink.Min.X - ink.Max.X - g) / 2 - ink.Min.X;
  const int oy = (h + ink.Min.Y - ink.Max.Y - g) / 2 - ink.Min.Y;
  return Rect(ox, oy, ox + ink.Max.X, oy + ink.Max.Y);
}

std::pair<Rectangle, Rectangle> dragMixedSlots(int w, int h, int inset, int step, int files, int folders,
                                               const layout::Context& gtx) {
  const int gf = spread(files, step), gd = spread(folders, step);
  const int z = std::max(1, std::min(std::max(h - 2 * inset - gd, 1) * 16 / 13, std::max(w - 2 * inset - gd, 1)));
  const int fz = std::max(1, z - std::max(z / 8, 4));
  return {placeDragInk(w, h, dragIconInk(false, fz, gtx), gf), placeDragInk(w, h, dragIconInk(true, z, gtx), gd)};
}

layout::Dimensions layoutDragEntryIcon(const fileItem& e, int size, layout::Context gtx) {
  if (e.Dir) return layoutFolderIconColor(size, softenColor(palette::kFolder, 0.46f), gtx);
  if (editableName(e.Name)) {
    return layoutScaledIcon(
        [](layout::Context gtx) {
          return layoutTextFileIconColor(softenColor(palette::kTextFileBody, 0.32f),
                                         softenColor(palette::kTextFileCorner, 0.4f), palette::kWhite, gtx);
        },
        size, gtx);
  }
  return layoutScaledIcon(
      [](layout::Context gtx) {
        return layoutFileIconColor(softenColor(palette::kFileOutline, 0.42f),
                                   softenColor(palette::kFileLines, 0.28f), gtx);
      },
      size, gtx);
}

void drawDragIcon(const fileItem& e, int x, int y, int size, const layout::Context& gtx) {
  vetra::op::TransformStack t = vetra::op::Offset({x, y}).Push(*gtx.Ops);
  layoutDragEntryIcon(e, size, gtx);
  t.Pop();
}

void paintDragStackAt(const std::vector<fileItem>& items, Rectangle slot, int step, const layout::Context& gtx) {
  // The last first, so the first lies on top at the slot's corner.
  for (size_t k = items.size(); k-- > 0;) {
    const int d = int(k) * step;
    drawDragIcon(items[k], slot.Min.X + d, slot.Min.Y + d, slot.Max.X - slot.Min.X, gtx);
  }
}

void paintDragStack(const std::vector<fileItem>& items, int w, int h, int inset, int step,
                    const layout::Context& gtx) {
  if (items.empty()) return;
  const int f = spread(int(items.size()), step);
  const int aw = std::max(w - 2 * inset - f, 1), ah = std::max(h - 2 * inset - f, 1);
  const bool folder = items[0].Dir;
  const int size = std::max(1, std::min(folder ? ah * 16 / 13 : ah * 14 / 16, aw));
  paintDragStackAt(items, placeDragInk(w, h, dragIconInk(folder, size, gtx), f), step, gtx);
}

void paintDragCount(const Theme& th, int w, int h, const std::string& text, const layout::Context& gtx) {
  if (text.empty()) return;
  layout::Context cgtx = gtx;
  cgtx.Constraints = {.Min = {}, .Max = {std::max(w, 1), std::max(h, 1)}};
  vetra::op::MacroOp m = vetra::op::Record(*gtx.Ops);
  const layout::Dimensions d = layoutInkText(&th, font::SemiBold, palette::kWhite, text, unit::Sp(14), cgtx);
  const vetra::op::CallOp call = m.Stop();
  const auto [badge, at] = dragCountBadge(w, h, d.Size.X, d.Size.Y, dp(5, gtx), dp(22, gtx));
  fillRoundedRect(badge, badge.Dx() / 2, kBadge, gtx);
  vetra::op::TransformStack t = vetra::op::Offset(at.Min).Push(*gtx.Ops);
  call.Add(*gtx.Ops);
  t.Pop();
}

void paintDragPile(const Theme& th, const dragPile& pile, int w, int h, const layout::Context& gtx) {
  paintRoundedRect(Rect(0, 0, w, h), dp(8, gtx), 1, palette::kWhite, palette::kFieldBorder, gtx);
  const int inset = dp(8, gtx), step = dp(3, gtx);
  if (!pile.folders.empty() && !pile.files.empty()) {
    const auto [fileSlot, folderSlot] =
        dragMixedSlots(w, h, inset, step, int(pile.files.size()), int(pile.folders.size()), gtx);
    paintDragStackAt(pile.files, fileSlot, step, gtx);
    paintDragStackAt(pile.folders, folderSlot, step, gtx);
  } else {
    paintDragStack(pile.folders.empty() ? pile.files : pile.folders, w, h, inset, step, gtx);
  }
  paintDragCount(th, w, h, std::to_string(pile.count), gtx);
}

layout::Dimensions App::layoutFileDragGhost(const material::Theme& th, layout::Context gtx, const snap& s) {
  const vetra::image::Point size{std::max(gtx.Constraints.Max.X, 1), std::max(gtx.Constraints.Max.Y, 1)};
  if (!fileDragArmed || fileDragNames.empty()) return {.Size = size, .Baseline = 0};
  const std::chrono::nanoseconds t = gtx.Now - fileDragArmedAt;
  double a = 1;
  if (t < kFade) {
    const double d = double(std::max(t.count(), int64_t(0))) / double(std::chrono::nanoseconds(kFade).count());
    a = 0.35 + 0.65 * d * d * (3 - 2 * d);
  }
  if (a < 1) gtx.Execute(vetra::op::InvalidateCmd{});
  if (!fileDragPileFor.sameAs(s.fileEntries) || fileDragPileEpoch != fileDragEpoch) {
    fileDragPileFor = s.fileEntries;
    fileDragPileEpoch = fileDragEpoch;
    fileDragPile = pickDragPile(fileDragNames, [&](const std::string& n) { return listedEntry(s, n); });
  }
  const int w = dp(76, gtx), h = dp(80, gtx);
  clip::Stack area = clip::Rect(Rect(0, 0, size.X, size.Y)).Push(*gtx.Ops);
  paint::OpacityStack fade = paint::PushOpacity(*gtx.Ops, float(0.72 + 0.24 * a));
  const vetra::image::Point at{fileDragPt.X - (w + dp(1, gtx)) / 2 - dp(16, gtx),
                               fileDragPt.Y - h - dp(2, gtx) - dp(8, gtx)};
  vetra::op::TransformStack move = vetra::op::Offset(at).Push(*gtx.Ops);
  fillRoundedRect(Rect(dp(1, gtx), dp(2, gtx), dp(77, gtx), dp(82, gtx)), dp(8, gtx), kShadow, gtx);
  paintDragPile(th, fileDragPile, w, h, gtx);
  move.Pop();
  fade.Pop();
  area.Pop();
  return {.Size = size, .Baseline = 0};
}

}  // namespace korvel::desktop
