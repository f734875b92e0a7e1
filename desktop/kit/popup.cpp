#include "desktop/kit/popup.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <ctime>

#include "desktop/kit/modal.h"
#include "desktop/kit/theme.h"
#include "toolkit/io/pointer/cursor.h"
#include "toolkit/io/semantic/semantic.h"
#include "toolkit/op/clip/clip.h"
#include "toolkit/op/paint/paint.h"
#include "toolkit/text/shaper.h"
#include "toolkit/widget/material/label.h"

namespace korvel::desktop {

namespace clip = vetra::op::clip;
namespace material = vetra::widget::material;
namespace paint = vetra::op::paint;
using vetra::image::Rect;

namespace {

int dp(const layout::Context& gtx, float v) { return gtx.Dp(unit::Dp(v)); }

// A button for accessibility, with the pointing hand over it.
void markButton(const layout::Context& gtx) {
  vetra::io::semantic::Button.Add(*gtx.Ops);
  vetra::io::pointer::CursorPointer.Add(*gtx.Ops);
}

}  // namespace

layout::Dimensions layoutMenuItem(const Theme& th, Clickable& btn, std::string label, layout::Context gtx) {
  return btn.Layout(gtx, [&](layout::Context gtx) {
    markButton(gtx);
    vetra::op::MacroOp m = vetra::op::Record(*gtx.Ops);
    const layout::Dimensions d =
        layout::Inset{.Top = unit::Dp(9), .Bottom = unit::Dp(9), .Left = unit::Dp(16), .Right = unit::Dp(16)}.Layout(
            gtx, [&](layout::Context gtx) {
              gtx.Constraints.Min.Y = 0;
              layout::Dimensions t =
                  layoutInkText(&th, font::Normal, {0x33, 0x33, 0x33, 0xff}, std::move(label), unit::Sp(14), gtx);
              t.Size.X = std::max(t.Size.X, gtx.Constraints.Max.X);
              return t;
            });
    const vetra::op::CallOp call = m.Stop();
    // Hovering lights the entry; the keyboard focus rings it, so the two stay apart.
    if (btn.Hovered()) fillRoundedRect(Rect(0, 0, d.Size.X, d.Size.Y), 0, {0xf8, 0xf8, 0xf8, 0xff}, gtx);
    call.Add(*gtx.Ops);
    if (keyFocused(btn, gtx)) strokeFocusRing(Rect(0, 0, d.Size.X, d.Size.Y), 0, gtx);
    return d;
  });
}

layout::Dimensions layoutMoreButton(Clickable& btn, bool menuOpen, layout::Context gtx) {
  const int w = dp(gtx, 56), h = dp(gtx, 28);
  gtx.Constraints = layout::Exact({w, h});
  return btn.Layout(gtx, [&](layout::Context gtx) {
    markButton(gtx);
    const bool dark = menuOpen || hoveredOrFocused(btn, gtx) || btn.Pressed();
    fillRoundedRect(Rect(0, 0, w, h), dp(gtx, 4), dark ? NRGBA{0x2c, 0x31, 0x36, 0xff} : NRGBA{0x3a, 0x3f, 0x46, 0xff},
                    gtx);
    layoutMoreDots(gtx);
    return layout::Dimensions{.Size = {w, h}};
  });
}

layout::Dimensions layoutMoreDots(layout::Context gtx) {
  const int d = std::max(dp(gtx, 3), 2), g = dp(gtx, 3);
  const vetra::image::Point max = gtx.Constraints.Max;
  const int x = (max.X - 3 * d - 2 * g) / 2, y = (max.Y - d) / 2;
  for (int i = 0; i < 3; i++) {
    const int x0 = x + i * (d + g);
    paint::FillShape(*gtx.Ops, palette::kWhite, clip::Ellipse(Rect(x0, y, x0 + d, y + d)).Op(*gtx.Ops));
  }
  return {.Size = max};
}

layout::Dimensions layoutPopCard(const layout::Widget& content, layout::Context gtx) {
  vetra::op::MacroOp m = vetra::op::Record(*gtx.Ops);
  const layout::Dimensions d = layoutSurface(content, 6, gtx);
  const vetra::op::CallOp card = m.Stop();
  // The shadow: the card's shape 2 dp lower, showing as a band along its bottom edge.
  vetra::op::TransformStack t = vetra::op::Offset({0, dp(gtx, 2)}).Push(*gtx.Ops);
  fillRoundedRect(Rect(0, 0, d.Size.X, d.Size.Y), dp(gtx, 6), {0x00, 0x00, 0x00, 0x18}, gtx);
  t.Pop();
  card.Add(*gtx.Ops);
  return d;
}

layout::Dimensions layoutFormModal(const Theme& th, std::string title, const layout::Widget& body,
                                   layout::Context gtx) {
  int w = dp(gtx, 440);
  const int avail = gtx.Constraints.Max.X - dp(gtx, 48);
  if (avail > 0 && avail < w) w = avail;
  gtx.Constraints.Min = {w, 0};
  gtx.Constraints.Max.X = w;
  const int h = gtx.Constraints.Max.Y - dp(gtx, 48);
  if (h > 0) gtx.Constraints.Max.Y = h;
  return layoutSurface(
      [&](layout::Context gtx) {
        return layout::Flex{.Axis = layout::Vertical}.Layout(
            gtx, layout::Rigid([&](layout::Context gtx) { return layoutModalTitle(th, std::move(title), gtx); }),
            layout::Rigid([&](layout::Context gtx) {
              return layout::Inset{
                  .Top = unit::Dp(16), .Bottom = unit::Dp(20), .Left = unit::Dp(22), .Right = unit::Dp(22)}
                  .Layout(gtx, [&](layout::Context gtx) {
                    gtx.Constraints.Min.X = gtx.Constraints.Max.X;
                    return body(gtx);
                  });
            }));
      },
      12, gtx);
}

layout::Dimensions layoutModalActions(const Theme& th, Clickable& cancel, Clickable& confirm, std::string label,
                                      layout::Context gtx) {
  return layout::Flex{.Axis = layout::Horizontal, .Alignment = layout::Middle}.Layout(
      gtx, layout::Flexed(1, [&](layout::Context gtx) { return layoutCancelButton(th, cancel, "取消", gtx); }),
      layout::Rigid(layout::Spacer{.Width = unit::Dp(8), .Height = {}}),
      layout::Flexed(1, [&](layout::Context gtx) { return layoutPrimaryButton(th, confirm, std::move(label), gtx); }));
}

layout::Dimensions layoutActionModal(const Theme& th, std::string title, const layout::Widget& body, Clickable& cancel,
                                     Clickable& confirm, std::string label, layout::Context gtx) {
  return layoutFormModal(
      th, std::move(title),
      [&](layout::Context gtx) {
        // The row first: the body gets only the height above it and the 16 dp gap.
        layout::Context rg = gtx;
        rg.Constraints.Min.Y = 0;
        vetra::op::MacroOp m = vetra::op::Record(*gtx.Ops);
        const layout::Dimensions row = layoutModalActions(th, cancel, confirm, std::move(label), rg);
        const vetra::op::CallOp rowOps = m.Stop();
        const int g = dp(gtx, 16);
        layout::Context bg = gtx;
        bg.Constraints.Min.Y = 0;
        bg.Constraints.Max.Y = std::max(gtx.Constraints.Max.Y - row.Size.Y - g, 0);
        const layout::Dimensions b = body(bg);
        vetra::op::TransformStack t = vetra::op::Offset({0, b.Size.Y + g}).Push(*gtx.Ops);
        rowOps.Add(*gtx.Ops);
        t.Pop();
        const int w = std::clamp(std::max(b.Size.X, row.Size.X), gtx.Constraints.Min.X, gtx.Constraints.Max.X);
        return layout::Dimensions{.Size = {w, b.Size.Y + g + row.Size.Y}};
      },
      gtx);
}

layout::Dimensions layoutModalMessage(const Theme& th, std::initializer_list<std::string_view> parts, NRGBA color,
                                      unit::Sp size, layout::Context gtx) {
  const int maxH = gtx.Constraints.Max.Y;
  // Every line below the first adds the shaper's line height, 1.2 em rounded: at most this many
  // lines fit, however tall the first one is.
  const int step = std::max(1, int(std::lround(gtx.Sp(size) * 1.2f)));
  const int most = std::min(std::max(1, maxH / step + 1), 6);
  // Only the start of each part that can show in that many lines is read; a part cut short
  // fills the lines by itself, so nothing after it can show.
  vetra::text::Parameters p;
  p.PxPerEm = static_cast<vetra::text::Fixed>(gtx.Sp(size) * 64);
  p.MaxLines = most;
  p.MaxWidth = gtx.Constraints.Max.X;
  material::LabelStyle l = material::Label(th, size, "");
  l.Color = color;
  l.Truncator = "…";
  for (std::string_view part : parts) {
    const std::string_view shown = vetra::text::ShowablePart(part, p);
    l.Text.append(shown);
    if (shown.size() < part.size()) break;
  }
  // The first line's own height (its faces' ascent and descent), measured on one line without
  // a height limit and left undrawn; the lines that fit below it.
  layout::Context one = gtx;
  one.Constraints.Min.Y = 0;
  one.Constraints.Max.Y = 1 << 20;
  l.MaxLines = 1;
  vetra::op::MacroOp m = vetra::op::Record(*gtx.Ops);
  const int first = l.Layout(one).Size.Y;
  (void)m.Stop();
  l.MaxLines = maxH > first ? std::min(most, (maxH - first) / step + 1) : 1;
  return l.Layout(gtx);
}

std::string formatDay(int64_t seconds) {
  if (seconds <= 0) return "";
  const time_t t = static_cast<time_t>(seconds);
  struct tm tm {};
  // Fails for an instant whose year does not fit the calendar's int.
  if (localtime_r(&t, &tm) == nullptr) return "";
  return fmt::format("{:04d}-{:02d}-{:02d}", int64_t{tm.tm_year} + 1900, tm.tm_mon + 1, tm.tm_mday);
}

}  // namespace korvel::desktop
