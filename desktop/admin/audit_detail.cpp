// The audit page's command detail (the document icon of each row and the modal with the whole
// command and its echoed output) and its refresh button.
#include <algorithm>
#include <cmath>
#include <utility>

#include "desktop/admin/audit.h"
#include "desktop/app.h"
#include "desktop/kit/modal.h"
#include "desktop/kit/svgpath/svgpath.h"
#include "desktop/kit/theme.h"
#include "toolkit/io/pointer/cursor.h"
#include "toolkit/io/semantic/semantic.h"
#include "toolkit/op/clip/clip.h"
#include "toolkit/op/paint/paint.h"
#include "toolkit/widget/material/label.h"
#include "toolkit/widget/material/list.h"
#include "toolkit/widget/material/scrollbar.h"

namespace korvel::desktop {

namespace {

constexpr int kOpen = 1 << 20;

int dp(const layout::Context& gtx, float v) { return gtx.Dp(unit::Dp(v)); }

}  // namespace

// --- Icon ---

layout::Dimensions layoutAuditDetailIcon(Clickable& btn, bool saved, layout::Context gtx) {
  const int s = dp(gtx, 18);
  gtx.Constraints = layout::Exact({s, s});
  btn.Layout(gtx, [&](layout::Context gtx) {
    vetra::io::semantic::Button.Add(*gtx.Ops);
    vetra::io::pointer::CursorPointer.Add(*gtx.Ops);
    gtx.Constraints = layout::Exact({s, s});
    const bool active = btn.Hovered() || btn.Pressed();
    const NRGBA c = saved ? (active ? palette::kAccentHover : palette::kAccent)
                          : (active ? NRGBA{0x6c, 0x75, 0x7d, 0xff} : palette::kDisabledText);
    paintAuditDocIcon(c, gtx);
    return layout::Dimensions{.Size = {s, s}};
  });
  return {.Size = {s, s}};
}

void paintAuditDocIcon(NRGBA color, layout::Context gtx) {
  const int e = std::max(gtx.Constraints.Max.X, 1);
  paintRoundedRect(vetra::image::Rect(0, 0, e, e), dp(gtx, 3), dp(gtx, 1), palette::kWhite, color, gtx);
  const int t = std::max(dp(gtx, 1), 1), left = dp(gtx, 4), right = e - dp(gtx, 4);
  if (left >= right) return;
  const int upper = 4 * e / 10, lower = 6 * e / 10;
  fillRoundedRect(vetra::image::Rect(left, upper, right, upper + t), 1, color, gtx);
  const int shorter = right - dp(gtx, 4) > left ? right - dp(gtx, 4) : right;
  fillRoundedRect(vetra::image::Rect(left, lower, shorter, lower + t), 1, color, gtx);
}

// --- Long texts ---

longTextView::longTextView() : src(widget::detail::newStringSource("")) {
  tv.SetSource(&src);
  tv.WrapPolicy = vetra::text::WrapGraphemes;
}

void longTextView::SetText(std::string_view s) {
  if (s != std::string_view(src.reader)) {
    src = widget::detail::newStringSource(std::string(s));
    tv.SetSource(&src);
    tv.SetCaret(0, 0);
  }
  toTop = true;
  scroller.Stop();
}

layout::Dimensions longTextView::Layout(const Theme& th, NRGBA color, unit::Sp size, layout::Context gtx) {
  const vetra::image::Point max = gtx.Constraints.Max;
  gtx.Constraints = layout::Exact(max);
  // The wheel first, within what is left to see above and below the view.
  {
    const vetra::image::Point off = tv.ScrollOff(), view = tv.ViewSize();
    const int full = tv.FullDimensions().Size.Y;
    const int dist = scroller.Update(gtx.Metric, gtx.Source, gtx.Now, vetra::gesture::Vertical, {},
                                     {-off.Y, std::max(0, full - (view.Y + off.Y))});
    if (dist != 0) tv.ScrollRel(0, dist);
  }
  tv.Layout(gtx, th.Shaper.get(), font::Font{.Typeface = th.Face}, size);
  if (std::exchange(toTop, false)) {
    tv.ScrollRel(-tv.ScrollOff().X, -tv.ScrollOff().Y);
  } else {
    tv.ScrollRel(0, 0);  // held within the text, which may have grown shorter than the offset
  }
  // The bar's clicks and drags of this frame move the text before it is painted.
  const material::ScrollbarStyle style = [&] {
    material::ScrollbarStyle b = material::Scrollbar(th, &bar);
    b.Track.MajorPadding = b.Track.MinorPadding = unit::Dp(0);
    return b;
  }();
  auto fractions = [&] {
    const float full = float(std::max(tv.FullDimensions().Size.Y, 1));
    const float top = float(tv.ScrollOff().Y);
    return std::pair{std::clamp(top / full, 0.f, 1.f), std::clamp((top + float(max.Y)) / full, 0.f, 1.f)};
  };
  const int barW = gtx.Dp(style.Width());
  layout::Context bg = gtx;
  bg.Constraints = layout::Exact({barW, max.Y});
  auto [start, end] = fractions();
  vetra::op::MacroOp rec = vetra::op::Record(*gtx.Ops);
  style.Layout(bg, layout::Vertical, start, end);
  vetra::op::CallOp barOps = rec.Stop();
  if (const float d = bar.ScrollDistance(); d != 0) {
    tv.ScrollRel(0, int(std::lround(d * float(tv.FullDimensions().Size.Y))));
    scroller.Stop();
    // The bar drawn this frame stands where the text was: the next frame puts it where it is.
    gtx.Execute(vetra::op::InvalidateCmd{});
  }
  vetra::op::Ops& ops = *gtx.Ops;
  vetra::op::clip::Stack c = vetra::op::clip::Rect(vetra::image::Rect(0, 0, max.X, max.Y)).Push(ops);
  scroller.Add(ops);
  vetra::op::MacroOp m = vetra::op::Record(ops);
  vetra::op::paint::ColorOp{color}.Add(ops);
  const vetra::op::CallOp material = m.Stop();
  if (tv.Len() > 0) tv.PaintText(gtx, material);
  vetra::op::TransformStack t = vetra::op::Offset({max.X - barW, 0}).Push(ops);
  barOps.Add(ops);
  t.Pop();
  c.Pop();
  return {.Size = max};
}

std::vector<vetra::text::Region> longTextView::regions(int start, int end) {
  tv.Regions(start, end, scratch);
  return scratch;
}

// --- Modal ---

void App::openAuditDetail(const service::CommandRecord& r) {
  auditDetailOn = true;
  auditDetailCommand = r.Command;
  auditDetailOutput = r.Output;
  auditDetailSaved = r.OutputState == 1;
  for (auto [view, txt] : {std::pair{&auditDetailCommandView, &auditDetailCommand}, std::pair{&auditDetailOutputView, &auditDetailOutput}}) {
    view->SetText(txt->size() >= kAuditLongText ? std::string_view(*txt) : std::string_view());
  }
  auditDetailList.Position = {};
  invalidate();
}

layout::Dimensions App::layoutAuditDetail(const material::Theme& th, layout::Context gtx) {
  if (!auditDetailOn) return {};
  if (auditDetailClose.Clicked(gtx)) {
    auditDetailOn = false;
    invalidate();
    return {};
  }
  return layoutOverlay(
      &auditDetailScrim,
      [this] {
        auditDetailOn = false;
        invalidate();
      },
      [&](layout::Context gtx) { return layoutAuditDetailCard(th, gtx); }, gtx);
}

layout::Dimensions App::layoutAuditDetailCard(const material::Theme& th, layout::Context gtx) {
  int w = dp(gtx, 520);
  const int avail = gtx.Constraints.Max.X - dp(gtx, 48);
  if (avail > 0 && avail < w) w = avail;
  w = std::max(w, 1);
  gtx.Constraints.Min = {w, 0};
  gtx.Constraints.Max.X = w;
  return layoutSurface(
      [&](layout::Context gtx) {
        return layout::Flex{.Axis = layout::Vertical}.Layout(
            gtx, layout::Rigid([&](layout::Context gtx) { return layoutModalTitle(th, "命令详情", gtx); }),
            layout::Rigid([&](layout::Context gtx) {
              gtx.Constraints.Max.Y = std::max(gtx.Constraints.Max.Y - dp(gtx, 120), dp(gtx, 80));
              gtx.Constraints.Min.X = gtx.Constraints.Max.X;
              return layoutAuditDetailScroll(th, gtx);
            }),
            layout::Rigid([&](layout::Context gtx) {
              return layout::Inset{unit::Dp(8), unit::Dp(20), unit::Dp(22), unit::Dp(22)}.Layout(
                  gtx, [&](layout::Context gtx) { return layoutCancelButton(th, auditDetailClose, "关闭", gtx); });
            }));
      },
      12, gtx);
}

layout::Dimensions App::layoutAuditDetailScroll(const material::Theme& th, layout::Context gtx) {
  int h = dp(gtx, 320);
  if (gtx.Constraints.Max.Y > 0 && gtx.Constraints.Max.Y < h) h = gtx.Constraints.Max.Y;
  layout::Context m = gtx;
  m.Constraints.Min = {};
  m.Constraints.Max.Y = kOpen;
  vetra::op::MacroOp rec = vetra::op::Record(*gtx.Ops);
  const layout::Dimensions body = layoutAuditDetailInset(th, m);
  const vetra::op::CallOp call = rec.Stop();
  if (body.Size.Y <= h) {
    call.Add(*gtx.Ops);
    return {.Size = {gtx.Constraints.Max.X, body.Size.Y}};
  }
  gtx.Constraints.Min.Y = gtx.Constraints.Max.Y = h;
  auditDetailList.Axis = layout::Vertical;
  material::ListStyle l = material::List(th, &auditDetailList);
  l.Track.MajorPadding = l.Track.MinorPadding = unit::Dp(0);
  l.BarMode = material::BarOverlays;
  return l.Layout(gtx, 1, [&](layout::Context gtx, int) {
    gtx.Constraints.Min.Y = 0;
    return layoutAuditDetailInset(th, gtx);
  });
}

layout::Dimensions App::layoutAuditDetailInset(const material::Theme& th, layout::Context gtx) {
  return layout::Inset{unit::Dp(16), unit::Dp(8), unit::Dp(22), unit::Dp(16)}.Layout(gtx, [&](layout::Context gtx) {
    gtx.Constraints.Min.X = gtx.Constraints.Max.X;
    return layoutAuditDetailText(th, gtx);
  });
}

layout::Dimensions App::layoutAuditDetailText(const material::Theme& th, layout::Context gtx) {
  // Static: the label lambda below uses kLabel without capturing it, which only a variable of
  // static storage allows (g++ lets a constexpr local through, clang does not).
  static constexpr NRGBA kLabel{0x4f, 0x4f, 0x4f, 0xff}, kText = palette::kBodyText, kGrey = palette::kDisabledText;
  auto label = [&](const char* txt) {
    return layout::Rigid(
        [&th, txt](layout::Context gtx) { return layoutInkText(&th, font::Medium, kLabel, txt, unit::Sp(12), gtx); });
  };
  return layout::Flex{.Axis = layout::Vertical}.Layout(
      gtx, label("命令"), gap(6),
      layout::Rigid([&](layout::Context gtx) {
        return auditDetailLongBody(th, auditDetailCommandView, auditDetailCommand, kText, gtx);
      }),
      gap(16),
      label("回显"), gap(6), layout::Rigid([&](layout::Context gtx) {
        // Output that was never written back is not shown, even when the record carries some.
        return auditDetailSaved ? auditDetailLongBody(th, auditDetailOutputView, auditDetailOutput, kText, gtx)
                                : auditDetailBody(th, "未回写", kGrey, gtx);
      }));
}

layout::Dimensions auditDetailBody(const Theme& th, std::string txt, NRGBA color, layout::Context gtx) {
  if (txt.empty()) return {.Size = {gtx.Constraints.Max.X, gtx.Sp(unit::Sp(14))}};
  material::LabelStyle l = material::Label(th, unit::Sp(14), std::move(txt));
  l.Color = color;
  l.WrapPolicy = vetra::text::WrapGraphemes;
  return l.Layout(gtx);
}

layout::Dimensions auditDetailLongBody(const Theme& th, longTextView& view, const std::string& txt, NRGBA color,
                                       layout::Context gtx) {
  if (txt.size() < kAuditLongText) return auditDetailBody(th, txt, color, gtx);
  gtx.Constraints.Max.Y = dp(gtx, 240);
  return view.Layout(th, color, unit::Sp(14), gtx);
}

// --- Refresh ---

layout::Dimensions App::layoutAuditRefresh(layout::Context gtx) {
  bool clicked = false;
  while (auditRefresh.Clicked(gtx)) clicked = true;
  if (clicked && !auditBusy()) refreshAudit();
  const bool busy = auditBusy();
  const vetra::image::Point size{std::max(gtx.Constraints.Max.X, 1), std::max(gtx.Constraints.Max.Y, 1)};
  gtx.Constraints = layout::Exact(size);
  return auditRefresh.Layout(gtx, [&](layout::Context gtx) {
    vetra::io::semantic::Button.Add(*gtx.Ops);
    vetra::io::pointer::CursorPointer.Add(*gtx.Ops);
    const NRGBA c = !busy && hoveredOrFocused(auditRefresh, gtx) ? palette::kAccent
                                                                 : NRGBA{0x19, 0x17, 0x17, 0xff};
    gtx.Constraints = layout::Exact(size);
    layout::Center.Layout(gtx, [&](layout::Context gtx) { return layoutAuditRefreshIcon(c, gtx); });
    return layout::Dimensions{.Size = size};
  });
}

layout::Dimensions layoutAuditRefreshIcon(NRGBA color, layout::Context gtx) {
  const int s = dp(gtx, 24);
  svgpath::fillAuditRefreshPath(*gtx.Ops, color, float(s));
  return {.Size = {s, s}};
}

}  // namespace korvel::desktop
