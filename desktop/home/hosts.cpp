// The team hosts page (`pageTeamHosts`): one team's hosts as a sheet with edit, permissions and
// delete actions, its tool row, its delete question, and its load and the deletion on tasks.
#include "desktop/home/hosts.h"

#include <fmt/format.h>

#include "desktop/admin/perm.h"
#include "desktop/app.h"
#include "desktop/home/grid.h"
#include "desktop/kit/modal.h"
#include "desktop/kit/pages.h"
#include "desktop/kit/popup.h"
#include "desktop/kit/theme.h"
#include "toolkit/io/pointer/cursor.h"
#include "toolkit/io/semantic/semantic.h"
#include "toolkit/widget/material/label.h"

namespace korvel::desktop {

namespace {

constexpr NRGBA kLink = palette::kAccent, kLinkHover = palette::kAccentHover;
constexpr NRGBA kDelete = palette::kMutedText, kDeleteHover = palette::kError;

const sheetCol kHostCols[] = {{"名称", 3}, {"地址", 4}, {"操作", 0, 220, true}};

}  // namespace

std::string hostAddr(const service::Term& h) {
  std::string out = h.User.empty() ? std::string() : h.User + "@";
  out += h.IP;
  if (h.Port > 0) out += fmt::format(":{}", h.Port);
  return out;
}

std::span<const sheetCol> hostCols() { return kHostCols; }

layout::Dimensions layoutHostAction(const Theme& th, Clickable& btn, std::string label, NRGBA color, NRGBA hover,
                                    layout::Context gtx) {
  return btn.Layout(gtx, [&](layout::Context gtx) {
    vetra::io::semantic::Button.Add(*gtx.Ops);
    vetra::io::pointer::CursorPointer.Add(*gtx.Ops);
    const NRGBA c = hoveredOrFocused(btn, gtx) ? hover : color;
    return layout::Inset{unit::Dp(6), unit::Dp(6), unit::Dp(0), unit::Dp(0)}.Layout(
        gtx, [&](layout::Context gtx) { return layoutInkText(&th, font::Normal, c, label, unit::Sp(14), gtx); });
  });
}

void App::openHosts(const service::Team& team) {
  if (team.ID == 0) return;
  {
    std::lock_guard lock(mu);
    hostTeamID = team.ID;
  }
  hostSearchEd.SetText("");
  openPage(pageTeamHosts);
}

layout::Dimensions App::layoutHosts(const material::Theme& th, layout::Context gtx, const snap& s) {
  if (hostBack.Clicked(gtx)) {
    openPage(pageTeams);
    return {};
  }
  if (hostAddBtn.Clicked(gtx)) showHostForm(std::nullopt);
  const cow<std::vector<service::Term>> rows = filterTerms(s.hostTerms, hostSearchEd.Text());
  gtx.Constraints.Min = gtx.Constraints.Max;
  return layout::Flex{.Axis = layout::Vertical}.Layout(
      gtx, layout::Rigid([&](layout::Context gtx) { return layoutHostTitle(th, gtx); }),
      layout::Rigid([&](layout::Context gtx) {
        return layout::Inset{unit::Dp(12), unit::Dp(12), unit::Dp(24), unit::Dp(24)}.Layout(
            gtx, [&](layout::Context gtx) {
              return layout::Flex{.Axis = layout::Horizontal, .Alignment = layout::Middle}.Layout(
                  gtx,
                  layout::Rigid([&](layout::Context gtx) {
                    return layoutToolbarButton(th, hostAddBtn, "添加主机", gtx);
                  }),
                  layout::Flexed(1, layout::Spacer{unit::Dp(0), unit::Dp(0)}),
                  layout::Rigid([&](layout::Context gtx) {
                    return layoutSearchBox(th, hostSearchEd, &hostSearchHit, "输入主机名，IP", gtx);
                  }));
            });
      }),
      layout::Flexed(1, [&](layout::Context gtx) {
        return layout::Inset{unit::Dp(0), unit::Dp(16), unit::Dp(24), unit::Dp(0)}.Layout(
            gtx, [&](layout::Context gtx) { return layoutHostSheet(th, gtx, s, *rows); });
      }));
}

layout::Dimensions App::layoutHostTitle(const material::Theme& th, layout::Context gtx) {
  return layoutBackTitle(th, "主机列表", hostBack, gtx);
}

layout::Dimensions App::layoutHostSheet(const material::Theme& th, layout::Context gtx, const snap& s,
                                        const std::vector<service::Term>& rows) {
  const int n = rows.empty() ? 2 : int(rows.size()) + 1;
  return layoutGutterList(
      th, hostList, n,
      [&](layout::Context gtx, int i) {
        if (i == 0) return layoutSheetHead(th, hostCols(), gtx.Dp(unit::Dp(48)), gtx);
        if (!rows.empty()) return layoutHostRow(th, s.hostTeamID, rows[i - 1], gtx);
        const char* empty = !hostSearchEd.Text().empty() && !s.hostTerms->empty() ? "没有匹配的主机"
                            : s.hostLoading                                       ? "正在加载"
                                                                                  : "还没有主机";
        return layoutSheetEmpty(th, empty, gtx);
      },
      gtx);
}

layout::Dimensions App::layoutHostRow(const material::Theme& th, uint64_t team, const service::Term& h,
                                      layout::Context gtx) {
  Clickable& edit = hostEditHit(h.ID);
  Clickable& perm = hostPermHit(h.ID);
  Clickable& del = hostDelHit(h.ID);
  // The clicks the previous frame's row registered, before this frame draws it.
  if (edit.Clicked(gtx)) showHostForm(h);
  if (perm.Clicked(gtx)) {
    openHostPerm(team, h);
    return {};
  }
  if (del.Clicked(gtx)) {
    hostConfirmOn = true;
    hostConfirmID = h.ID;
    hostConfirmTeam = team;
    hostConfirmName = h.Mark.empty() ? h.IP : h.Mark;
    invalidate();
  }
  const layout::Widget cells[] = {
      [&](layout::Context gtx) { return layoutSheetText(th, h.Mark, false, gtx); },
      [&](layout::Context gtx) { return layoutSheetText(th, hostAddr(h), false, gtx); },
      [&](layout::Context gtx) {
        return layout::Flex{.Axis = layout::Horizontal, .Alignment = layout::Middle}.Layout(
            gtx,
            layout::Rigid([&](layout::Context gtx) {
              return layoutHostAction(th, edit, "编辑", kLink, kLinkHover, gtx);
            }),
            layout::Rigid(layout::Spacer{unit::Dp(16), unit::Dp(0)}),
            layout::Rigid([&](layout::Context gtx) {
              return layoutHostAction(th, perm, "权限配置", kLink, kLinkHover, gtx);
            }),
            layout::Rigid(layout::Spacer{unit::Dp(16), unit::Dp(0)}),
            layout::Rigid([&](layout::Context gtx) {
              return layoutHostAction(th, del, "删除", kDelete, kDeleteHover, gtx);
            }));
      },
  };
  return layoutSheetRow(gtx, gtx.Dp(unit::Dp(48)), palette::kWhite, palette::kRowLine, hostCols(),
                        cells);
}

layout::Dimensions App::layoutHostConfirm(const material::Theme& th, layout::Context gtx) {
  if (hostConfirmCancel.Clicked(gtx)) {
    hostConfirmOn = false;
    invalidate();
    return {};
  }
  if (hostConfirmOK.Clicked(gtx)) {
    // Claimed here, so that a refusal keeps the question open and says why.
    auto held = claimChange();
    if (held) {
      hostConfirmOn = false;
      invalidate();
      go([this, c = std::move(*held), team = hostConfirmTeam, host = hostConfirmID]() mutable {
        deleteHost(std::move(c), team, host);
      });
      return {};
    }
  }
  const std::string_view name = hostConfirmName.empty() ? std::string_view("该主机") : std::string_view(hostConfirmName);
  return layoutOverlay(
      &hostConfirmScrim,
      [this] {
        hostConfirmOn = false;
        invalidate();
      },
      [&](layout::Context gtx) {
        return layoutActionModal(
            th, "删除主机",
            [&](layout::Context gtx) {
              return layoutModalMessage(th, {"确定删除主机「", name, "」？"}, palette::kSecondaryText,
                                        th.TextSize * 14 / 16, gtx);
            },
            hostConfirmCancel, hostConfirmOK, "删除", gtx);
      },
      gtx);
}

void App::reloadHosts() {
  reloadPageList(hostGen, hostLoading, hostTeamID, hostTerms, [&](const std::string& tok, uint64_t team) {
    return client->AllTerms(deadline(kCallDeadline), tok, team);
  });
}

void App::deleteHost(heldChange c, uint64_t team, uint64_t host) {
  if (auto st = client->DeleteTerm(deadline(kCallDeadline), c.token, team, host); !st) {
    bannerMsg(st.error(), "");
    return;
  }
  {
    std::lock_guard lock(mu);
    banner.clear();
    bannerBad = false;
    toastUntil = {};
  }
  reloadHosts();
  if (team == c.team) reloadTerms();
}

}  // namespace korvel::desktop
