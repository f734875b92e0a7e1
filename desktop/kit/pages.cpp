#include "desktop/kit/pages.h"

#include <algorithm>
#include <cmath>

#include "desktop/kit/ink.h"
#include "desktop/kit/theme.h"
#include "toolkit/io/pointer/cursor.h"
#include "toolkit/io/semantic/semantic.h"
#include "toolkit/op/op.h"
#include "toolkit/widget/material/scrollbar.h"

namespace korvel::desktop {

namespace material = vetra::widget::material;
namespace pointer = vetra::io::pointer;
using vetra::image::Rect;

// The rule under a tool header.
constexpr NRGBA kRule = palette::kRule;

layout::Dimensions layoutToolHeaderGap(const layout::Widget& header, float gapDp, layout::Context gtx) {
  return layout::Flex{.Axis = layout::Vertical}.Layout(
      gtx,
      layout::Rigid([&](layout::Context gtx) {
        return layout::Inset{unit::Dp(12), unit::Dp(12), unit::Dp(24), unit::Dp(24)}.Layout(gtx, header);
      }),
      layout::Rigid([](layout::Context gtx) { return layoutRule(kRule, gtx); }),
      layout::Rigid(layout::Spacer{unit::Dp(0), unit::Dp(gapDp)}));
}

layout::Dimensions layoutListPage(const layout::Widget& header, const layout::Widget& body, layout::Context gtx) {
  return layout::Flex{.Axis = layout::Vertical}.Layout(
      gtx, layout::Rigid([&](layout::Context gtx) { return layoutToolHeaderGap(header, 16, gtx); }),
      layout::Flexed(1, [&](layout::Context gtx) {
        return layout::Inset{unit::Dp(0), unit::Dp(16), unit::Dp(24), unit::Dp(0)}.Layout(gtx, body);
      }));
}

layout::Dimensions layoutListTools(const Theme& th, Clickable& btn, std::string label, Editor& search, Tag searchTag,
                                   std::string hint, layout::Context gtx) {
  return layout::Flex{.Alignment = layout::Middle}.Layout(
      gtx, layout::Rigid([&](layout::Context gtx) { return layoutToolbarButton(th, btn, label, gtx); }),
      layout::Flexed(1, layout::Spacer{unit::Dp(0), unit::Dp(0)}),
      layout::Rigid([&](layout::Context gtx) { return layoutSearchBox(th, search, searchTag, hint, gtx); }));
}

layout::Dimensions layoutToolbarButton(const Theme& th, Clickable& btn, std::string label, layout::Context gtx) {
  // The label first, recorded, so the pill can be sized by its ink.
  layout::Context lg = gtx;
  lg.Constraints.Min = {};
  vetra::op::MacroOp m = vetra::op::Record(*gtx.Ops);
  const layout::Dimensions l =
      layoutInkText(&th, font::Normal, palette::kWhite, std::move(label), th.TextSize - unit::Sp(2), lg);
  const vetra::op::CallOp text = m.Stop();
  const int h = gtx.Dp(unit::Dp(32)), pad = gtx.Dp(unit::Dp(12));
  const int w = l.Size.X + 2 * pad;
  return btn.Layout(gtx, [&](layout::Context gtx) {
    vetra::io::semantic::Button.Add(*gtx.Ops);
    pointer::CursorPointer.Add(*gtx.Ops);
    gtx.Constraints = layout::Exact({w, h});
    const NRGBA fill = hoveredOrFocused(btn, gtx) ? palette::kAccentHover : palette::kAccent;
    fillRoundedRect(Rect(0, 0, w, h), h / 2, fill, gtx);
    vetra::op::TransformStack t =
        vetra::op::Offset({(w - l.Size.X) / 2, std::max((h - l.Size.Y) / 2, 0)}).Push(*gtx.Ops);
    text.Add(*gtx.Ops);
    t.Pop();
    return layout::Dimensions{.Size = {w, h}};
  });
}

layout::Dimensions layoutGutterList(const Theme& th, vetra::widget::List& list, int n, layout::ListElement element,
                                    layout::Context gtx) {
  const int w = std::max(gtx.Constraints.Max.X, 1);
  const int gutter = gtx.Dp(unit::Dp(24));
  layout::Context lg = gtx;
  lg.Constraints.Min.X = 0;
  lg.Constraints.Max.X = std::max(w - gutter, 1);
  const int length = list.Layout(lg, n, element).Size.Y;

  const material::ScrollbarStyle bar = material::Scrollbar(th, &list);
  const int thick = gtx.Dp(bar.Width());
  const auto [start, end] = sheetViewport(list.Position, n, length);
  layout::Context bg = gtx;
  bg.Constraints = layout::Exact({thick, length});
  vetra::op::TransformStack t =
      vetra::op::Offset({std::max(w - thick - gtx.Dp(unit::Dp(kResizeEdgeDp)), 0), 0}).Push(*gtx.Ops);
  bar.Layout(bg, layout::Vertical, start, end);
  t.Pop();
  // The bar's request is in fractions of the content; the list scrolls in children.
  if (const float d = list.ScrollDistance(); d != 0) list.ScrollBy(d * float(n));
  return {.Size = {w, length}};
}

std::pair<float, float> sheetViewport(const layout::Position& pos, int n, int visible) {
  if (n < 1 || pos.Length < 1) return {0.0f, 1.0f};
  const float length = float(pos.Length);
  const float per = length / float(n);
  auto unit01 = [](float v) { return std::isnan(v) ? 0.0f : std::clamp(v, 0.0f, 1.0f); };
  float start = unit01((float(pos.Offset) + float(pos.First) * per) / length);
  float end = unit01((float(pos.First + pos.Count) * per + float(pos.OffsetLast)) / length);
  const float span = end - start;
  const float error = float(visible) / length - span;
  if (span < 1) {
    // Spread the difference between the measured and the estimated visible share over both
    // ends, in proportion to the room before start and after end.
    start -= start / (1 - span) * error;
    end += (1 - end) / (1 - span) * error;
  }
  return {start, end};
}

}  // namespace korvel::desktop
