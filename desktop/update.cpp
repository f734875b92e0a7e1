#include "desktop/update.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <numbers>
#include <thread>

#include <fmt/format.h>

#include "config/version.h"
#include "desktop/app.h"
#include "desktop/kit/theme.h"
#include "toolkit/io/event/op.h"
#include "toolkit/io/pointer/cursor.h"
#include "toolkit/io/pointer/event.h"
#include "toolkit/io/semantic/semantic.h"
#include "toolkit/op/clip/clip.h"
#include "toolkit/op/paint/paint.h"
#include "toolkit/widget/material/label.h"

#ifndef KORVEL_OFFICIAL_SITE
#define KORVEL_OFFICIAL_SITE ""
#endif

extern char** environ;

namespace korvel::desktop {

namespace clip = vetra::op::clip;
namespace paint = vetra::op::paint;
namespace pointer = vetra::io::pointer;
namespace semantic = vetra::io::semantic;
using vetra::image::Rect;

namespace {

constexpr NRGBA kSecondary = palette::kSecondaryText;
constexpr NRGBA kActive = palette::kBodyText;
constexpr NRGBA kDisabled = palette::kDisabledText;
// The "new" badge, under the pointer and at rest.
constexpr NRGBA kBadgeHover{0xd3, 0x2a, 0x22, 0xff};
constexpr NRGBA kBadge{0xf0, 0x3b, 0x30, 0xff};

int dp(const layout::Context& gtx, float v) { return gtx.Dp(unit::Dp(v)); }

std::string_view trim(std::string_view s) {
  const char* ws = " \t\n\r\f\v";
  const size_t b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

}  // namespace

std::string officialSite() { return std::string(trim(KORVEL_OFFICIAL_SITE)); }

std::string shownVersion() {
  std::string_view v = trim(config::AppVersion);
  if (v.empty()) return "";
  if (v.starts_with('v')) v.remove_prefix(1);
  if (v.starts_with('V')) v.remove_prefix(1);
  return "v" + std::string(v);
}

layout::Dimensions layoutVersionLabel(const Theme& th, NRGBA color, unit::Sp size, layout::Context gtx) {
  std::string v = shownVersion();
  if (v.empty()) v = " ";
  return layoutInkText(&th, font::Normal, color, std::move(v), size, gtx);
}

layout::Dimensions layoutUpdateNewBadge(const Theme& th, bool hover, layout::Context gtx) {
  vetra::op::MacroOp m = vetra::op::Record(*gtx.Ops);
  layout::Context inner = gtx;
  inner.Constraints.Min = {};
  const layout::Dimensions t = layoutInkText(&th, font::Bold, palette::kWhite, "new", unit::Sp(10), inner);
  vetra::op::CallOp call = m.Stop();
  int w = std::max(t.Size.X + 2 * dp(gtx, 8), dp(gtx, 36));
  if (gtx.Constraints.Max.X > 0 && gtx.Constraints.Max.X < w) w = gtx.Constraints.Max.X;
  w = std::max(w, 1);
  const int h = std::max(dp(gtx, 18), 1);
  fillRoundedRect(Rect(0, 0, w, h), h / 2, hover ? kBadgeHover : kBadge, gtx);
  vetra::op::TransformStack off =
      vetra::op::Offset({std::max((w - t.Size.X) / 2, 0), std::max((h - t.Size.Y) / 2, 0)}).Push(*gtx.Ops);
  call.Add(*gtx.Ops);
  off.Pop();
  return {.Size = {w, h}};
}

void paintUpdateHover(int width, int height, const layout::Context& gtx) {
  clip::Stack c = clip::Rect(Rect(0, 0, width, height)).Push(*gtx.Ops);
  paint::Fill(*gtx.Ops, palette::kSoftFill);
  c.Pop();
}

layout::Dimensions layoutUpdateCheckRow(const Theme& th, NRGBA color, bool hover, bool badge, layout::Context gtx) {
  vetra::op::MacroOp m = vetra::op::Record(*gtx.Ops);
  const layout::Dimensions d =
      layout::Inset{.Top = unit::Dp(10), .Bottom = unit::Dp(10), .Left = unit::Dp(14), .Right = unit::Dp(14)}.Layout(
          gtx, [&](layout::Context gtx) {
            gtx.Constraints.Min.X = gtx.Constraints.Max.X;
            std::vector<layout::FlexChild> row{
                layout::Rigid([&](layout::Context gtx) { return layoutRefreshIcon(color, gtx); }),
                layout::Rigid(layout::Spacer{.Width = unit::Dp(8), .Height = {}}),
                layout::Rigid([&](layout::Context gtx) {
                  return layoutInkText(&th, font::Normal, color, "检查更新", unit::Sp(14), gtx);
                }),
            };
            if (badge) {
              row.push_back(layout::Rigid(layout::Spacer{.Width = unit::Dp(8), .Height = {}}));
              row.push_back(layout::Rigid([&](layout::Context gtx) { return layoutUpdateNewBadge(th, false, gtx); }));
            }
            return layout::Flex{.Axis = layout::Horizontal, .Alignment = layout::Middle}.Layout(gtx, std::span<const layout::FlexChild>(row));
          });
  vetra::op::CallOp call = m.Stop();
  if (hover) paintUpdateHover(d.Size.X, d.Size.Y, gtx);
  call.Add(*gtx.Ops);
  return d;
}

layout::Dimensions layoutRefreshIcon(NRGBA color, layout::Context gtx) {
  const int side = dp(gtx, 16);
  const float s = float(side);
  const float width = std::max(1.0f, 1.3f * gtx.Metric.PxPerDp);
  vetra::f32::Point pts[17];
  for (int i = 0; i <= 16; ++i) {
    const double a = (40.0 + i * 17.5) * std::numbers::pi / 180.0;
    pts[i] = {float(0.5 * s + 0.32 * s * std::cos(a)), float(0.5 * s + 0.32 * s * std::sin(a))};
  }
  clip::Path p;
  p.Begin(*gtx.Ops);
  p.MoveTo(pts[0]);
  for (int i = 1; i <= 16; ++i) p.LineTo(pts[i]);
  paint::FillShape(*gtx.Ops, color, clip::Stroke{p.End(), width}.Op());
  strokeArrow(color, width, pts[15], pts[16], 0.22f * s, gtx);
  return {.Size = {side, side}};
}

void strokeArrow(NRGBA color, float width, vetra::f32::Point from, vetra::f32::Point to, float head,
                 const layout::Context& gtx) {
  const float dx = to.X - from.X, dy = to.Y - from.Y;
  const float n = std::hypot(dx, dy);
  if (n < 0.01f) return;
  const float ux = dx / n, uy = dy / n;
  const vetra::f32::Point b{to.X - ux * head, to.Y - uy * head};
  const vetra::f32::Point side{-uy * 0.65f * head, ux * 0.65f * head};
  clip::Path p;
  p.Begin(*gtx.Ops);
  p.MoveTo({b.X + side.X, b.Y + side.Y});
  p.LineTo(to);
  p.LineTo({b.X - side.X, b.Y - side.Y});
  paint::FillShape(*gtx.Ops, color, clip::Stroke{p.End(), width}.Op());
}

layout::Dimensions layoutMenuVersion(const Theme& th, layout::Context gtx) {
  const std::string v = shownVersion();
  if (v.empty()) return {};
  return layout::Inset{.Top = unit::Dp(2), .Bottom = unit::Dp(12), .Left = unit::Dp(14), .Right = unit::Dp(14)}.Layout(
      gtx, [&](layout::Context gtx) {
        gtx.Constraints.Min.X = gtx.Constraints.Max.X;
        vetra::widget::material::LabelStyle l = vetra::widget::material::Label(th, unit::Sp(12), v);
        l.Color = kSecondary;
        l.Alignment = vetra::text::Middle;
        l.MaxLines = 1;
        l.LineHeightScale = 1.0f;
        return l.Layout(gtx);
      });
}

base::Status openURL(std::string_view address) {
  const std::string url(trim(address));
  if (url.empty()) return base::Ok();
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclosefrom_np(&fa, 3);
  std::string prog = "xdg-open";
  char* argv[] = {prog.data(), const_cast<char*>(url.c_str()), nullptr};
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, "xdg-open", &fa, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return base::Fail(fmt::format("无法打开浏览器: {}", std::strerror(rc)));
  std::thread([pid] {
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return base::Ok();
}

void openOfficialSite() { (void)openURL(officialSite()); }

// --- The App's check and offers ---

void App::fetchPublishedVersion() {
  if (!client) return;
  auto published = client->Version(deadline(kQuickDeadline));
  if (!published || !config::VersionLess(config::AppVersion, *published)) return;
  {
    std::lock_guard lock(mu);
    updateAvailable = true;
  }
  invalidate();
}

layout::Dimensions App::layoutLoginVersion(const material::Theme& th, bool update, layout::Context gtx) {
  if (update && updateBadge.Clicked(gtx)) openOfficialSite();
  gtx.Constraints.Min = {gtx.Constraints.Max.X, 0};
  // At its own width in the middle of the row, as the link above it.
  return layout::Center.Layout(gtx, [&](layout::Context gtx) {
    std::vector<layout::FlexChild> row{layout::Rigid(
        [&](layout::Context gtx) { return layoutVersionLabel(th, kSecondary, unit::Sp(14), gtx); })};
    if (update) {
      row.push_back(layout::Rigid(layout::Spacer{.Width = unit::Dp(6), .Height = {}}));
      row.push_back(layout::Rigid([&](layout::Context gtx) {
        return updateBadge.Layout(gtx, [&](layout::Context gtx) {
          semantic::Button.Add(*gtx.Ops);
          pointer::CursorPointer.Add(*gtx.Ops);
          return layoutUpdateNewBadge(th, hoveredOrFocused(updateBadge, gtx), gtx);
        });
      }));
    }
    return layout::Flex{.Axis = layout::Horizontal, .Alignment = layout::Middle}.Layout(gtx, std::span<const layout::FlexChild>(row));
  });
}

layout::Dimensions App::layoutUpdateCheck(const material::Theme& th, bool update, layout::Context gtx) {
  if (update && updateBtn.Clicked(gtx)) openOfficialSite();
  if (update) {
    return updateBtn.Layout(gtx, [&](layout::Context gtx) {
      semantic::Button.Add(*gtx.Ops);
      pointer::CursorPointer.Add(*gtx.Ops);
      return layoutUpdateCheckRow(th, kActive, hoveredOrFocused(updateBtn, gtx), true, gtx);
    });
  }
  const layout::Dimensions d = layoutUpdateCheckRow(th, kDisabled, false, false, gtx);
  // The greyed row takes its presses, so that they reach nothing beneath it.
  clip::Stack c = clip::Rect(Rect(0, 0, d.Size.X, d.Size.Y)).Push(*gtx.Ops);
  vetra::io::event::Op(*gtx.Ops, &updateHold);
  while (gtx.Event(pointer::Filter{.Target = &updateHold, .Kinds = pointer::Press})) {
  }
  c.Pop();
  return d;
}

}  // namespace korvel::desktop
