// The audit page's command detail (the document icon of each row and the modal with the whole
// command and its echoed output) and its refresh button.
#include <algorithm>

#include "desktop/admin/audit.h"
#include "desktop/app.h"
#include "desktop/modal.h"
#include "desktop/svgpath/svgpath.h"
#include "toolkit/io/pointer/cursor.h"
#include "toolkit/io/semantic/semantic.h"
#include "toolkit/widget/material/editor.h"
#include "toolkit/widget/material/label.h"
#include "toolkit/widget/material/list.h"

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
    const NRGBA c = saved ? (active ? NRGBA{0x00, 0x66, 0xe6, 0xff} : NRGBA{0x00, 0x71, 0xff, 0xff})
                          : (active ? NRGBA{0x6c, 0x75, 0x7d, 0xff} : NRGBA{0xa0, 0xa0, 0xa0, 0xff});
    paintAuditDocIcon(c, gtx);
    return layout::Dimensions{.Size = {s, s}};
  });
  return {.Size = {s, s}};
}

void paintAuditDocIcon(NRGBA color, layout::Context gtx) {
  const int e = std::max(gtx.Constraints.Max.X, 1);
  paintRoundedRect(vetra::image::Rect(0, 0, e, e), dp(gtx, 3), dp(gtx, 1), {0xff, 0xff, 0xff, 0xff}, color, gtx);
  const int t = std::max(dp(gtx, 1), 1), left = dp(gtx, 4), right = e - dp(gtx, 4);
  if (left >= right) return;
  const int upper = 4 * e / 10, lower = 6 * e / 10;
  fillRoundedRect(vetra::image::Rect(left, upper, right, upper + t), 1, color, gtx);
  const int shorter = right - dp(gtx, 4) > left ? right - dp(gtx, 4) : right;
  fillRoundedRect(vetra::image::Rect(left, lower, shorter, lower + t), 1, color, gtx);
}

// --- Modal ---

void App::openAuditDetail(const service::CommandRecord& r) {
  auditDetailOn = true;
  auditDetailCommand = r.Command;
  auditDetailOutput = r.Output;
  auditDetailSaved = r.OutputState == 1;
  for (auto [view, txt] : {std::pair{&auditDetailCommandView, &auditDetailCommand}, std::pair{&auditDetailOutputView, &auditDetailOutput}}) {
    view->ReadOnly = true;
    view->WrapPolicy = vetra::text::WrapGraphemes;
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
  constexpr NRGBA kLabel{0x4f, 0x4f, 0x4f, 0xff}, kText{0x22, 0x22, 0x22, 0xff}, kGrey{0xa0, 0xa0, 0xa0, 0xff};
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

layout::Dimensions auditDetailLongBody(const Theme& th, widget::Editor& view, const std::string& txt, NRGBA color,
                                       layout::Context gtx) {
  if (txt.size() < kAuditLongText) return auditDetailBody(th, txt, color, gtx);
  gtx.Constraints.Min.Y = gtx.Constraints.Max.Y = dp(gtx, 240);
  gtx.Constraints.Min.X = gtx.Constraints.Max.X;
  material::EditorStyle e = material::Editor(th, &view, "");
  e.TextSize = unit::Sp(14);
  e.Color = color;
  return e.Layout(gtx);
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
    const NRGBA c = !busy && hoveredOrFocused(auditRefresh, gtx) ? NRGBA{0x00, 0x71, 0xff, 0xff}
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
