#include "desktop/admin/myteams.h"

#include <algorithm>

#include "base/strings.h"
#include "desktop/app.h"
#include "desktop/kit/modal.h"
#include "desktop/kit/pages.h"
#include "desktop/kit/popup.h"
#include "desktop/kit/search.h"
#include "desktop/kit/theme.h"
#include "toolkit/io/event/op.h"
#include "toolkit/io/pointer/cursor.h"
#include "toolkit/io/pointer/event.h"
#include "toolkit/io/semantic/semantic.h"
#include "toolkit/op/clip/clip.h"
#include "toolkit/op/op.h"
#include "toolkit/widget/material/label.h"

namespace korvel::desktop {

namespace clip = vetra::op::clip;
namespace pointer = vetra::io::pointer;
using vetra::image::Point;
using vetra::image::Rect;

namespace {

constexpr NRGBA kRowLine = palette::kRowLine;
constexpr NRGBA kLink = palette::kAccent, kLinkHot = palette::kAccentHover;
constexpr NRGBA kCardRule = palette::kFieldBorder;
constexpr NRGBA kDim = palette::kSecondaryText;

const sheetCol kTeamCols[] = {{"名称", 3}, {"创建时间", 2}, {"负责人", 2}, {"操作", 0, 112, true}};

// A name the field may have cut: up to its limit, or an edit of the start of a longer one.
constexpr const char* kTeamNameTooLong = "团队名称过长";

constexpr float kRowDp = 48, kCardDp = 148, kCardMaxHDp = 400;

int dpx(const layout::Context& gtx, float v) { return gtx.Dp(unit::Dp(v)); }

const service::Team* findTeam(const std::vector<service::Team>& list, uint64_t id) {
  auto it = std::ranges::find(list, id, &service::Team::ID);
  return it == list.end() ? nullptr : &*it;
}

}  // namespace

cow<std::vector<service::Team>> filterTeams(const cow<std::vector<service::Team>>& teams, std::string_view query) {
  return filterByText(teams, query, &service::Team::Name);
}

std::span<const sheetCol> teamCols() { return kTeamCols; }

namespace detail {

Point teamPopAt(const vetra::unit::Metric& m, int sheetW, Point body, int row, const layout::Position& pos,
                Point card) {
  auto dp = [&](float v) { return m.Dp(unit::Dp(v)); };
  const int s = sheetW > 0 ? sheetW : body.X;
  int x = 0;
  if (s > 0) {
    int c = dp(112) - dp(16) - dp(16);
    if (c <= 0) c = dp(112);
    const int button = std::max(0, s - dp(112) + dp(16) + (c - dp(56)) / 2);
    x = std::max(0, button + dp(56) - card.X);
    if (card.X < s && x + card.X > s) x = s - card.X;
  }
  const int top = dp(kRowDp) * (row - pos.First) + (dp(kRowDp) - dp(28)) / 2 - pos.Offset;
  const int below = top + dp(28) + dp(4), above = top - dp(4) - card.Y;
  const bool flip = body.Y > 0 && body.Y < below + card.Y && above >= 0;
  return {x, flip ? above : below};
}

}  // namespace detail

layout::Dimensions App::layoutTeamPage(const material::Theme& th, layout::Context gtx, const snap& s) {
  if (teamAddBtn.Clicked(gtx)) {
    teamActionID = 0;
    teamCreateOn = true;
    accountOpen = inviteOn = addOn = splitOn = false;
    invalidate();
  }
  // The search box gives up the focus when the action card opens; when it takes the focus back
  // (a press on it, Tab), the card closes: no text reaches the box while the card is open.
  trapKeys(teamPopTrap, teamActionID != 0, pageTeams, gtx);
  if (teamActionID != 0 && gtx.Focused(&teamSearchEd)) {
    teamActionID = 0;
    invalidate();
  }
  // Open, the card takes Escape as an overlay does: it closes, and nothing behind sees the key.
  if (teamActionID != 0 && escapePressed(gtx)) {
    teamActionID = 0;
    invalidate();
  }
  // The filter runs again only when the list or the text changed since the last frame.
  const std::string query = searchQuery(teamSearchEd, gtx);
  if (!teamShownFrom.sameAs(s.teams) || query != teamShownFor) {
    teamShown = filterTeams(s.teams, query);
    teamShownFrom = s.teams;
    teamShownFor = query;
  }
  // Held for the frame: a reload that replaces teamShown below cannot free the rows drawn.
  const cow<std::vector<service::Team>> shown = teamShown;
  const std::vector<service::Team>& list = *shown;
  takeTeamAction(list, gtx);
  return layoutListPage(
      [&](layout::Context gtx) {
        return layoutListTools(th, teamAddBtn, "创建团队", teamSearchEd, &teamSearchHit, "输入团队名", gtx);
      },
      [&](layout::Context gtx) {
        const bool open = teamActionID != 0;
        // The card is laid out after the sheet, so that it stands by its button as the sheet is
        // in this frame (its width, its scroll position), not as it was in the last one. Open,
        // it keeps the keyboard focus among its own items.
        return layout::Stack{}.Layout(
            gtx, layout::Expanded([&](layout::Context gtx) { return layoutTeamSheet(th, gtx, list, query); }),
            layout::Expanded([&](layout::Context gtx) {
              if (!open) return layout::Dimensions{};
              return layoutScrim(&teamPopScrim, {}, [this] {
                teamActionID = 0;
                invalidate();
              }, gtx);
            }),
            layout::Expanded([&](layout::Context gtx) {
              if (!open) return layout::Dimensions{};
              gtx.Constraints.Min = {};
              return layoutTeamActionPop(th, list, gtx.FocusScope());
            }));
      },
      gtx);
}

layout::Dimensions App::layoutTeamSheet(const material::Theme& th, layout::Context gtx,
                                        const std::vector<service::Team>& list, const std::string& query) {
  const int n = list.empty() ? 2 : int(list.size()) + 1;
  return layoutGutterList(
      th, teamList, n,
      [&](layout::Context gtx, int k) {
        teamSheetW = gtx.Constraints.Max.X;
        if (k == 0) return layoutSheetHead(th, teamCols(), dpx(gtx, kRowDp), gtx);
        if (!list.empty()) return layoutManageTeam(th, gtx, list[size_t(k - 1)]);
        // No loading notice: an account whose list is still on its way reads "还没有团队".
        return layoutSheetEmpty(th, base::TrimSpace(query).empty() ? "还没有团队" : "没有匹配的团队", gtx);
      },
      gtx);
}

layout::Dimensions App::layoutManageTeam(const material::Theme& th, layout::Context gtx, const service::Team& t) {
  Clickable& link = manageHits[t.ID];
  Clickable& more = teamMoreHits[t.ID];
  const bool toggled = more.Clicked(gtx);
  if (toggled) {
    if (teamActionID == t.ID) {
      teamActionID = 0;
    } else {
      teamActionID = t.ID;
      accountOpen = false;
    }
    invalidate();
  }
  if (!toggled && link.Clicked(gtx)) openTeamHome(t.ID);
  const layout::Widget label = [&](layout::Context gtx) {
    gtx.Constraints.Min = {};
    return link.Layout(gtx, [&](layout::Context gtx) {
      vetra::io::semantic::Button.Add(*gtx.Ops);
      pointer::CursorPointer.Add(*gtx.Ops);
      return layoutSheetTextColor(th, t.Name, hoveredOrFocused(link, gtx) ? kLinkHot : kLink, unit::Sp(14), gtx);
    });
  };
  const layout::Widget defaultTag[] = {[&](layout::Context gtx) {
    return layout::Inset{.Top = {}, .Bottom = {}, .Left = unit::Dp(8), .Right = {}}.Layout(
        gtx, [&](layout::Context gtx) { return layoutTag(th, "默认", gtx); });
  }};
  const layout::Widget cells[] = {
      [&](layout::Context gtx) {
        return layoutLabeledTags(
            label, t.Default ? std::span<const layout::Widget>(defaultTag) : std::span<const layout::Widget>(), gtx);
      },
      [&](layout::Context gtx) { return layoutSheetText(th, formatDay(t.CreateTime), false, gtx); },
      [&](layout::Context gtx) { return layoutSheetText(th, t.OwnerName, false, gtx); },
      [&](layout::Context gtx) { return layoutMoreButton(more, teamActionID == t.ID, gtx); },
  };
  return layoutSheetRowPad(gtx, dpx(gtx, kRowDp), palette::kWhite, kRowLine, 8, teamCols(), cells);
}

void App::takeTeamAction(const std::vector<service::Team>& list, layout::Context gtx) {
  // Every item once a frame, card open or not: the clicks the card took when it was last drawn.
  const bool def = teamActDefault.Clicked(gtx), rename = teamActRename.Clicked(gtx),
             perm = teamActPerm.Clicked(gtx), hosts = teamActHosts.Clicked(gtx), audit = teamActAudit.Clicked(gtx),
             quit = teamActQuit.Clicked(gtx), breakup = teamActBreak.Clicked(gtx);
  if (teamActionID == 0) return;
  const service::Team* found = findTeam(list, teamActionID);
  if (found == nullptr) {
    teamActionID = 0;
    return;
  }
  const service::Team t = *found;
  const bool permOK = perm && t.Admin, hostsOK = hosts && t.TermAdmin, auditOK = audit && (t.IsOwner || t.Admin),
             quitOK = quit && !t.IsOwner, breakOK = breakup && t.IsOwner;
  if (!(def || rename || permOK || hostsOK || auditOK || quitOK || breakOK)) return;
  // The team is current before any action runs, also when its modal is then cancelled.
  selectTeam(t.ID);
  if (def) {
    teamActionID = 0;
    invalidate();
    if (auto held = claimChange()) {
      go([this, c = std::move(*held), id = t.ID]() mutable { setDefaultTeam(std::move(c), id); });
    }
  } else if (rename) {
    teamActionID = 0;
    teamConfirmOn = false;
    teamRenameID = t.ID;
    teamRenameOn = true;
    fillField(teamRenameEd, teamRenameFill, t.Name);
    invalidate();
  } else if (permOK) {
    openPerm(t.ID);
  } else if (hostsOK) {
    openHosts(t);
  } else if (auditOK) {
    openAudit(t);
  } else {
    teamActionID = 0;
    teamRenameOn = false;
    teamConfirmID = t.ID;
    teamConfirmQuit = quitOK;
    teamConfirmOn = true;
    invalidate();
  }
}

layout::Dimensions App::layoutTeamActionPop(const material::Theme& th, const std::vector<service::Team>& list,
                                            layout::Context gtx) {
  auto it = std::ranges::find(list, teamActionID, &service::Team::ID);
  if (it == list.end()) return {};
  const int row = int(it - list.begin()) + 1;
  layout::Context cg = gtx;
  cg.Constraints = {.Min = {}, .Max = {dpx(gtx, kCardDp), dpx(gtx, kCardMaxHDp)}};
  vetra::op::MacroOp m = vetra::op::Record(*gtx.Ops);
  const layout::Dimensions card = layoutTeamActionCard(th, cg, *it);
  const vetra::op::CallOp call = m.Stop();
  const Point at = detail::teamPopAt(gtx.Metric, teamSheetW, gtx.Constraints.Max, row, teamList.Position, card.Size);
  vetra::op::TransformStack t = vetra::op::Offset(at).Push(*gtx.Ops);
  // Presses on the card that no item takes (its insets, the rule) end here, not on the scrim.
  clip::Stack c = clip::Rect(Rect(0, 0, card.Size.X, card.Size.Y)).Push(*gtx.Ops);
  vetra::io::event::Op(*gtx.Ops, &teamPopCard);
  c.Pop();
  while (gtx.Event(pointer::Filter{.Target = &teamPopCard, .Kinds = pointer::Press})) {
  }
  call.Add(*gtx.Ops);
  t.Pop();
  return {};
}

layout::Dimensions App::layoutTeamActionCard(const material::Theme& th, layout::Context gtx, const service::Team& t) {
  auto item = [&](Clickable& btn, const char* label) {
    return layout::Rigid([&th, &btn, label](layout::Context gtx) { return layoutMenuItem(th, btn, label, gtx); });
  };
  return layoutPopCard(
      [&](layout::Context gtx) {
        gtx.Constraints.Min.X = gtx.Constraints.Max.X = dpx(gtx, kCardDp);
        gtx.Constraints.Min.Y = 0;
        std::vector<layout::FlexChild> items;
        items.push_back(item(teamActDefault, "默认团队"));
        items.push_back(item(teamActRename, "修改团队名"));
        if (t.Admin) items.push_back(item(teamActPerm, "权限配置"));
        if (t.TermAdmin) items.push_back(item(teamActHosts, "主机列表"));
        if (t.IsOwner || t.Admin) items.push_back(item(teamActAudit, "审计列表"));
        if (!t.IsOwner) items.push_back(item(teamActQuit, "退出团队"));
        const layout::FlexChild parts[] = {
            layout::Rigid([&](layout::Context gtx) {
              return layout::Inset{.Top = unit::Dp(4), .Bottom = unit::Dp(t.IsOwner ? 0 : 4), .Left = {}, .Right = {}}
                  .Layout(gtx, [&](layout::Context gtx) {
                    return layout::Flex{.Axis = layout::Vertical}.Layout(gtx, std::span<const layout::FlexChild>(items));
                  });
            }),
            layout::Rigid([&](layout::Context gtx) {
              return t.IsOwner ? layoutRule(kCardRule, gtx) : layout::Dimensions{};
            }),
            layout::Rigid([&](layout::Context gtx) {
              if (!t.IsOwner) return layout::Dimensions{};
              return layout::Inset{.Top = {}, .Bottom = unit::Dp(4), .Left = {}, .Right = {}}.Layout(
                  gtx, [&](layout::Context gtx) { return layoutMenuItem(th, teamActBreak, "解散团队", gtx); });
            })};
        return layout::Flex{.Axis = layout::Vertical}.Layout(gtx, std::span<const layout::FlexChild>(parts));
      },
      gtx);
}

// --- The modals ---

layout::Dimensions App::layoutTeamNameModal(const material::Theme& th, layout::Context gtx, bool& on,
                                            widget::Editor& ed, int& hit, widget::Clickable& save,
                                            widget::Clickable& cancel, int& scrim, const char* title,
                                            const char* label, const std::function<bool(std::string)>& submit) {
  bool closed = false;
  if (cancel.Clicked(gtx)) {
    on = false;
    closed = true;
  }
  if (!closed && (save.Clicked(gtx) || editorSubmitted(ed, gtx))) {
    std::string name(base::TrimSpace(ed.Text()));
    if (name.empty()) {
      bannerMsg(base::Error("请填写团队名称"), "");
    } else if (submit(std::move(name))) {
      on = false;
      closed = true;
    }
  }
  if (closed) {
    invalidate();
    return {};
  }
  return layoutOverlay(
      &scrim,
      [this, &on] {
        on = false;
        invalidate();
      },
      [&](layout::Context gtx) {
        return layoutActionModal(
            th, title, [&](layout::Context gtx) { return layoutRoundInput(th, ed, &hit, "请输入团队名称", gtx); },
            cancel, save, label, gtx);
      },
      gtx);
}

layout::Dimensions App::layoutTeamCreateModal(const material::Theme& th, layout::Context gtx) {
  return layoutTeamNameModal(th, gtx, teamCreateOn, teamNameEd, teamNameHit, teamSaveBtn, teamCancelBtn, teamScrim,
                             "创建团队", "创建团队", [this](std::string name) {
                               if (fieldAtLimit(name)) {
                                 bannerMsg(base::Error(kTeamNameTooLong), "");
                                 return false;
                               }
                               // Refused while another change runs: the banner says so, the text stays.
                               auto held = claimChange();
                               if (!held) return false;
                               go([this, c = std::move(*held), name = std::move(name)]() mutable {
                                 addTeam(std::move(c), std::move(name));
                               });
                               return true;
                             });
}

layout::Dimensions App::layoutTeamRenameModal(const material::Theme& th, layout::Context gtx) {
  return layoutTeamNameModal(th, gtx, teamRenameOn, teamRenameEd, teamRenameHit, teamRenameSave, teamRenameCancel,
                             teamRenameScrim, "修改团队名", "保存", [this](std::string name) {
                               // The field shows only the start of a long name, so an untouched
                               // field stands for the team's whole name, which is sent as it is
                               // (an unchanged name still goes); an edit of a cut start is refused
                               // rather than sending a name nobody wrote.
                               auto text = fieldText(teamRenameEd, teamRenameFill);
                               if (!text) {
                                 bannerMsg(base::Error(kTeamNameTooLong), "");
                                 return false;
                               }
                               if (!fieldEdited(teamRenameEd, teamRenameFill)) name = std::string(base::TrimSpace(*text));
                               auto held = claimChange();
                               if (!held) return false;
                               go([this, c = std::move(*held), id = teamRenameID, name = std::move(name)]() mutable {
                                 renameTeam(std::move(c), id, std::move(name));
                               });
                               return true;
                             });
}

layout::Dimensions App::layoutTeamConfirmModal(const material::Theme& th, layout::Context gtx, const snap& s) {
  bool closed = false;
  if (teamConfirmCancel.Clicked(gtx)) {
    teamConfirmOn = false;
    closed = true;
  }
  if (teamConfirmOK.Clicked(gtx) && !closed) {
    const uint64_t id = teamConfirmID;
    const bool quit = teamConfirmQuit;
    // A refused claim keeps the question open: the banner says why.
    if (auto held = claimChange()) {
      teamConfirmOn = false;
      closed = true;
      go([this, c = std::move(*held), id, quit]() mutable {
        if (quit) {
          quitTeam(std::move(c), id);
        } else {
          breakupTeam(std::move(c), id);
        }
      });
    }
  }
  if (closed) {
    invalidate();
    return {};
  }
  // Named from the whole list: the page's search may hide the team.
  const service::Team* team = findTeam(*s.teams, teamConfirmID);
  const std::string_view n = team != nullptr ? std::string_view(team->Name) : "该团队";
  const bool quit = teamConfirmQuit;
  return layoutOverlay(
      &teamConfirmScrim,
      [this] {
        teamConfirmOn = false;
        invalidate();
      },
      [&](layout::Context gtx) {
        return layoutActionModal(
            th, quit ? "退出团队" : "解散团队",
            [&](layout::Context gtx) {
              return quit ? layoutModalMessage(th, {"确定退出「", n, "」？"}, kDim, unit::Sp(14), gtx)
                          : layoutModalMessage(th, {"确定解散「", n, "」？成员将无法再访问。"}, kDim, unit::Sp(14), gtx);
            },
            teamConfirmCancel, teamConfirmOK, quit ? "退出" : "解散", gtx);
      },
      gtx);
}

}  // namespace korvel::desktop
