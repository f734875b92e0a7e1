// The split connect picker: a modal over the server page in which the user picks two to four
// of the team's hosts, in order, and opens them side by side in one terminal window.
//
// The header's split tab opens it (layoutHome, homeframe.cpp); a page switch closes it. While a
// connect runs (`splitBusy`) the card shows "连接中" and only its result closes it: the connect
// task sends that one value into `splitResult`, made for this connect alone, and the home frame
// takes it at its start without waiting (finishSplitConnect).
//
// The list lays out only its visible rows, and a row can only have been clicked if the last
// frame laid it out, so the clicks are read from those rows (`splitShown`) and a team of any
// size costs a frame the same.
#include <algorithm>
#include <chrono>
#include <utility>

#include <fmt/format.h>

#include "desktop/app.h"
#include "desktop/kit/field.h"
#include "desktop/kit/ink.h"
#include "desktop/kit/modal.h"
#include "desktop/kit/theme.h"
#include "toolkit/io/pointer/cursor.h"
#include "toolkit/io/semantic/semantic.h"
#include "toolkit/op/clip/clip.h"
#include "toolkit/op/op.h"
#include "toolkit/op/paint/paint.h"
#include "toolkit/widget/material/label.h"
#include "toolkit/widget/material/list.h"

namespace korvel::desktop {

namespace clip = vetra::op::clip;
namespace paint = vetra::op::paint;
namespace pointer = vetra::io::pointer;
namespace semantic = vetra::io::semantic;
using vetra::image::Rect;

namespace {

constexpr size_t kSplitMax = 4;

constexpr NRGBA kOff{0xc8, 0xcd, 0xd4, 0xff};
constexpr NRGBA kText = palette::kBodyText, kSecondary = palette::kSecondaryText;
constexpr NRGBA kDisabledLine{0xa8, 0xa8, 0xa8, 0xff};
constexpr NRGBA kSelectedRow{0xe8, 0xf2, 0xff, 0xff}, kHoverRow{0xf6, 0xf8, 0xfb, 0xff};

int dpx(const layout::Context& gtx, float v) { return gtx.Dp(unit::Dp(v)); }

// The card's side: the wanted size, or the available size less 48 dp when that is positive
// and smaller.
int cardSide(int wanted, int available, int margin) {
  const int room = available - margin;
  return room > 0 && room < wanted ? room : wanted;
}

// The host's place in the selection, or -1.
int splitIndex(const std::vector<uint64_t>& sel, uint64_t host) {
  auto it = std::ranges::find(sel, host);
  return it == sel.end() ? -1 : int(it - sel.begin());
}

// The secondary texts of the card: 14/16 of the theme's text size in #666666.
material::LabelStyle greyText(const material::Theme& th, std::string text) {
  material::LabelStyle l = material::Label(th, th.TextSize * (14 * 0.0625f), std::move(text));
  l.Color = kSecondary;
  return l;
}

// Two ink-tight lines, the second's ink 2 dp below the first's; at least the free width wide.
layout::Dimensions layoutSplitLines(const material::Theme& th, std::string_view first, std::string_view second,
                                    NRGBA c1, NRGBA c2, layout::Context gtx) {
  inkLabel a = layoutInkLabel(&th, font::Normal, c1, first, unit::Sp(14), gtx);
  inkLabel b = layoutInkLabel(&th, font::Normal, c2, second, unit::Sp(12), gtx);
  const int ha = a.ink.Dy(), hb = b.ink.Dy(), g = dpx(gtx, 2);
  vetra::op::TransformStack ta = vetra::op::Offset({0, -a.ink.Min.Y}).Push(*gtx.Ops);
  a.call.Add(*gtx.Ops);
  ta.Pop();
  vetra::op::TransformStack tb = vetra::op::Offset({0, ha + g - b.ink.Min.Y}).Push(*gtx.Ops);
  b.call.Add(*gtx.Ops);
  tb.Pop();
  const int w = std::max(a.ink.Dx(), b.ink.Dx());
  return {.Size = {std::max(w, gtx.Constraints.Min.X), ha + hb + g}};
}

// The 16 dp check circle: filled blue when checked, else a grey ring round a white disc.
layout::Dimensions layoutCheck(bool checked, layout::Context gtx) {
  const int s = dpx(gtx, 16), in = dpx(gtx, 1);
  fillRoundedRect(Rect(0, 0, s, s), s / 2, checked ? palette::kAccent : kOff, gtx);
  if (!checked) fillRoundedRect(Rect(in, in, s - in, s - in), (s - 2 * in) / 2, palette::kWhite, gtx);
  return {.Size = {s, s}};
}

// The order badge: white 11 sp text on a blue pill, 10 dp beside the text and 2 dp above and
// below its ink.
layout::Dimensions layoutOrderBadge(const material::Theme& th, std::string text, layout::Context gtx) {
  inkLabel l = layoutInkLabel(&th, font::Normal, palette::kWhite, std::move(text), unit::Sp(11), gtx);
  const int padX = dpx(gtx, 10), padY = dpx(gtx, 2);
  const int x0 = std::min(0, l.ink.Min.X) - padX, x1 = std::max(l.ink.Max.X, l.width) + padX;
  const int y0 = l.ink.Min.Y - padY, y1 = l.ink.Max.Y + padY;
  const int w = x1 - x0, h = y1 - y0;
  fillRoundedRect(Rect(0, 0, w, h), h / 2, palette::kAccent, gtx);
  vetra::op::TransformStack t = vetra::op::Offset({-x0, -y0}).Push(*gtx.Ops);
  l.call.Add(*gtx.Ops);
  t.Pop();
  return {.Size = {w, h}};
}

// The 40 dp pill over the available width with a white ink-centred label. Disabled it is grey
// and shows no hand, but it still takes its clicks: the caller ignores them.
layout::Dimensions layoutActionButton(const material::Theme& th, widget::Clickable& btn, std::string label,
                                      bool enabled, layout::Context gtx) {
  const int w = gtx.Constraints.Max.X, h = dpx(gtx, 40);
  gtx.Constraints = layout::Exact({w, h});
  return btn.Layout(gtx, [&](layout::Context gtx) {
    semantic::Button.Add(*gtx.Ops);
    if (enabled) pointer::CursorPointer.Add(*gtx.Ops);
    const NRGBA fill = !enabled ? kOff : hoveredOrFocused(btn, gtx) ? palette::kAccentHover : palette::kAccent;
    fillRoundedRect(Rect(0, 0, w, h), h / 2, fill, gtx);
    vetra::op::MacroOp m = vetra::op::Record(*gtx.Ops);
    layout::Dimensions d = layoutInkText(&th, font::Normal, palette::kWhite, std::move(label), unit::Sp(14), gtx);
    vetra::op::CallOp call = m.Stop();
    vetra::op::TransformStack t =
        vetra::op::Offset({std::max((w - d.Size.X) / 2, 0), std::max((h - d.Size.Y) / 2, 0)}).Push(*gtx.Ops);
    call.Add(*gtx.Ops);
    t.Pop();
    return layout::Dimensions{.Size = {w, h}};
  });
}

}  // namespace

void App::finishSplitConnect() {
  using namespace std::chrono_literals;
  if (!splitResult.valid() || splitResult.wait_for(0s) != std::future_status::ready) return;
  base::Status result = splitResult.get();  // leaves no result awaited
  splitOn = splitBusy = false;
  splitSel.clear();
  if (!result) {
    bannerMsg(result.error(), "");
  } else {
    invalidate();
  }
}

layout::Dimensions App::layoutSplitModal(const material::Theme& th, layout::Context gtx, const snap& s) {
  // Escape is "取消": it closes the picker unless a connect runs, and is taken either way.
  const bool escaped = escapePressed(gtx), cancelled = splitCancel.Clicked(gtx);
  if ((cancelled || escaped) && !splitBusy) {
    splitOn = false;
    splitSel.clear();
    invalidate();
    return {};
  }
  if (splitEnter.Clicked(gtx) && !splitBusy && splitSel.size() >= 2) {
    std::vector<uint64_t> hosts = splitSel;
    splitBusy = true;
    std::promise<base::Status> result;
    splitResult = result.get_future();
    go([this, hosts = std::move(hosts), result = std::move(result)]() mutable {
      result.set_value(connectSplit(hosts));
      invalidate();
    });
    invalidate();
  }
  // No dismiss action: a press beside the card never throws the selection away.
  return layoutOverlay(
      &splitScrim, {},
      [&](layout::Context gtx) {
        const int w = cardSide(dpx(gtx, 460), gtx.Constraints.Max.X, dpx(gtx, 48));
        const int h = cardSide(dpx(gtx, 520), gtx.Constraints.Max.Y, dpx(gtx, 48));
        gtx.Constraints = layout::Exact({w, h});
        return layoutSurface([&](layout::Context gtx) { return splitCard(gtx, th, s); }, 12, gtx);
      },
      gtx);
}

layout::Dimensions App::splitCard(layout::Context gtx, const material::Theme& th, const snap& s) {
  // Every host of the team, whatever the server page's search shows.
  const std::vector<service::Term>& hosts = *s.terms;
  takeSplitClicks(hosts, gtx);
  const bool ready = !splitBusy && splitSel.size() >= 2;
  auto hostArea = [&](layout::Context gtx) -> layout::Dimensions {
    gtx.Constraints.Min = gtx.Constraints.Max;
    if (hosts.empty()) {
      return layout::Center.Layout(gtx, [&](layout::Context gtx) { return greyText(th, "暂无可用主机").Layout(gtx); });
    }
    return material::List(th, &splitList).Layout(gtx, int(hosts.size()), [&](layout::Context gtx, int i) {
      return layoutSplitRow(gtx, th, hosts[size_t(i)]);
    });
  };
  return layout::Flex{.Axis = layout::Vertical}.Layout(
      gtx, layout::Rigid([&](layout::Context gtx) { return layoutModalTitle(th, "分屏连接", gtx); }),
      layout::Rigid([&](layout::Context gtx) {
        return layout::Inset{unit::Dp(12), unit::Dp(8), unit::Dp(22), unit::Dp(22)}.Layout(
            gtx, [&](layout::Context gtx) {
              return greyText(th, fmt::format("请选择 2～4 台服务器，按选择顺序排列（已选 {}/{}）", splitSel.size(),
                                              kSplitMax))
                  .Layout(gtx);
            });
      }),
      layout::Flexed(1, hostArea), layout::Rigid([](layout::Context gtx) { return layoutHairline(gtx); }),
      layout::Rigid([&](layout::Context gtx) {
        return layout::Inset{unit::Dp(12), unit::Dp(12), unit::Dp(20), unit::Dp(20)}.Layout(
            gtx, [&](layout::Context gtx) {
              return layout::Flex{.Axis = layout::Horizontal}.Layout(
                  gtx,
                  layout::Flexed(1,
                                 [&](layout::Context gtx) { return layoutCancelButton(th, splitCancel, "取消", gtx); }),
                  layout::Rigid(layout::Spacer{.Width = unit::Dp(8), .Height = {}}),
                  layout::Flexed(1, [&](layout::Context gtx) {
                    return layoutActionButton(th, splitEnter, splitBusy ? "连接中" : "进入分屏", ready, gtx);
                  }));
            });
      }));
}

void App::takeSplitClicks(const std::vector<service::Term>& hosts, layout::Context gtx) {
  // The rows the last frame laid out, in list order; this frame lays out its own.
  std::vector<uint64_t> shown = std::exchange(splitShown, {});
  splitShown.reserve(shown.size());
  for (uint64_t id : shown) {
    if (!splitHit(id).Clicked(gtx)) continue;
    // A host the latest list no longer holds cannot be picked.
    if (std::ranges::find(hosts, id, &service::Term::ID) == hosts.end()) continue;
    if (splitIndex(splitSel, id) >= 0 || splitSel.size() < kSplitMax) toggleSplit(id);
  }
}

widget::Clickable& App::splitHit(uint64_t host) { return splitHits[host]; }

void App::toggleSplit(uint64_t host) {
  if (const int i = splitIndex(splitSel, host); i >= 0) {
    splitSel.erase(splitSel.begin() + i);
  } else if (splitSel.size() < kSplitMax) {
    splitSel.push_back(host);
  }
}

layout::Dimensions App::layoutSplitRow(layout::Context gtx, const material::Theme& th, const service::Term& host) {
  widget::Clickable& hit = splitHit(host.ID);
  splitShown.push_back(host.ID);
  const int p = splitIndex(splitSel, host.ID);
  const bool selected = p >= 0, disabled = !selected && splitSel.size() >= kSplitMax;
  const int w = gtx.Constraints.Max.X, h = dpx(gtx, 56);
  gtx.Constraints = layout::Exact({w, h});
  return hit.Layout(gtx, [&](layout::Context gtx) {
    semantic::Button.Add(*gtx.Ops);
    if (!disabled) pointer::CursorPointer.Add(*gtx.Ops);
    if (selected || (!disabled && hit.Hovered())) {
      paint::FillShape(*gtx.Ops, selected ? kSelectedRow : kHoverRow, clip::Rect(Rect(0, 0, w, h)).Op());
    }
    const NRGBA first = disabled ? kDisabledLine : kText, second = disabled ? kDisabledLine : kSecondary;
    vetra::op::MacroOp m = vetra::op::Record(*gtx.Ops);
    layout::Context cg = gtx;
    cg.Constraints.Min.Y = 0;
    const layout::Dimensions c = layout::Inset{unit::Dp(0), unit::Dp(0), unit::Dp(16), unit::Dp(16)}.Layout(
        cg, [&](layout::Context gtx) {
          return layout::Flex{.Axis = layout::Horizontal, .Alignment = layout::Middle}.Layout(
              gtx, layout::Rigid([&](layout::Context gtx) { return layoutCheck(selected, gtx); }),
              layout::Rigid(layout::Spacer{.Width = unit::Dp(12), .Height = {}}),
              layout::Flexed(1,
                             [&](layout::Context gtx) {
                               return layoutSplitLines(th, host.Mark, host.IP, first, second, gtx);
                             }),
              layout::Rigid([&](layout::Context gtx) {
                if (!selected) return layout::Dimensions{};
                return layoutOrderBadge(th, fmt::format("屏{}", p + 1), gtx);
              }));
        });
    vetra::op::CallOp call = m.Stop();
    vetra::op::TransformStack t = vetra::op::Offset({0, std::max((h - c.Size.Y) / 2, 0)}).Push(*gtx.Ops);
    call.Add(*gtx.Ops);
    t.Pop();
    return layout::Dimensions{.Size = {w, h}};
  });
}

base::Status App::connectSplit(const std::vector<uint64_t>& hosts) {
  uint64_t team;
  {
    std::lock_guard lock(mu);
    team = teamID;
  }
  std::vector<termview::Pane> panes;
  panes.reserve(hosts.size());
  for (uint64_t id : hosts) panes.push_back({.Title = termTitle(id), .Team = team, .Host = id});
  return openTermWindow(panes);
}

}  // namespace korvel::desktop
