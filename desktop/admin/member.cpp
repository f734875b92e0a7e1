#include "desktop/admin/member.h"

#include <algorithm>

#include "base/strings.h"
#include "desktop/admin/formkit.h"
#include "desktop/app.h"
#include "desktop/kit/modal.h"
#include "desktop/kit/pages.h"
#include "desktop/kit/popup.h"
#include "desktop/kit/search.h"
#include "desktop/kit/theme.h"
#include "toolkit/io/pointer/cursor.h"
#include "toolkit/io/semantic/semantic.h"
#include "toolkit/widget/material/label.h"
#include "toolkit/widget/material/list.h"

namespace korvel::desktop {

namespace {

constexpr NRGBA kRowLine = palette::kRowLine;
constexpr NRGBA kLink = palette::kAccent, kLinkHot = palette::kAccentHover;
constexpr NRGBA kDanger = palette::kError, kDangerHot{0xb7, 0x1c, 0x1c, 0xff};
constexpr NRGBA kPlainName = palette::kMutedText;
constexpr NRGBA kDim = palette::kSecondaryText, kDark = palette::kBodyText;
constexpr NRGBA kRuleGrey = palette::kRule;

const sheetCol kMemberCols[] = {{"用户名", 40}, {"手机", 24}, {"创建时间", 18}, {"最后访问时间", 18}};

const char* const kMemberTabs[] = {"基础信息", "移交管理员", "更多"};

// A 14 sp material label on one line.
layout::Dimensions text14(const Theme& th, std::string text, NRGBA color, layout::Context gtx) {
  material::LabelStyle l = material::Label(th, unit::Sp(14), std::move(text));
  l.Color = color;
  l.MaxLines = 1;
  return l.Layout(gtx);
}

const service::Member* findMember(const std::vector<service::Member>& list, uint64_t id) {
  auto it = std::ranges::find(list, id, &service::Member::ID);
  return it == list.end() ? nullptr : &*it;
}

}  // namespace

cow<std::vector<service::Member>> filterMembers(const cow<std::vector<service::Member>>& members,
                                                std::string_view query) {
  return filterByText(members, query, &service::Member::Name, &service::Member::Email);
}

size_t runeCount(std::string_view s) {
  return size_t(std::ranges::count_if(s, [](char c) { return (uint8_t(c) & 0xc0) != 0x80; }));
}

const char* fieldProblem(std::string_view trimmed, const char* empty, const char* tooLong) {
  if (trimmed.empty()) return empty;
  if (runeCount(trimmed) > kMaxNameRunes) return tooLong;
  return nullptr;
}

std::span<const sheetCol> memberCols() { return kMemberCols; }

layout::Dimensions App::layoutMembers(const material::Theme& th, layout::Context gtx, const snap& s) {
  if (memberEditID != 0) return layoutMemberEdit(th, gtx, s);
  if (inviteBtn.Clicked(gtx)) {
    inviteOn = true;
    teamCreateOn = accountOpen = addOn = splitOn = false;
    invalidate();
  }
  // The filter runs again only when the list or the text changed since the last frame.
  const std::string query = searchQuery(memberSearchEd, gtx);
  if (!memberShownFrom.sameAs(s.members) || query != memberShownFor) {
    memberShown = filterMembers(s.members, query);
    memberShownFrom = s.members;
    memberShownFor = query;
  }
  const std::vector<service::Member>& rows = *memberShown;
  auto team = std::ranges::find(*s.teams, s.teamID, &service::Team::ID);
  const bool mayEdit = team != s.teams->end() && team->IsOwner;
  const int n = rows.empty() ? 2 : int(rows.size()) + 1;
  return layoutListPage(
      [&](layout::Context gtx) {
        return layoutListTools(th, inviteBtn, "邀请新成员", memberSearchEd, &memberSearchHit, "输入用户名，邮箱", gtx);
      },
      [&](layout::Context gtx) {
        return layoutGutterList(
            th, memberList, n,
            [&](layout::Context gtx, int i) {
              if (i == 0) return layoutSheetHead(th, memberCols(), gtx.Dp(unit::Dp(44)), gtx);
              if (!rows.empty()) return layoutMemberRow(th, gtx, mayEdit, rows[size_t(i - 1)]);
              const char* empty = !base::TrimSpace(query).empty() && !s.members->empty() ? "没有匹配的成员"
                                  : s.memberLoading                                       ? "正在加载"
                                                                                          : "还没有成员";
              return layoutSheetEmpty(th, empty, gtx);
            },
            gtx);
      },
      gtx);
}

layout::Dimensions App::layoutMemberRow(const material::Theme& th, layout::Context gtx, bool mayEdit,
                                        const service::Member& m) {
  Clickable* link = nullptr;
  if (mayEdit) {
    link = &memberHits[m.ID];
    if (link->Clicked(gtx)) openMemberEdit(m);
  }
  return layoutMemberSheet(th, gtx, palette::kWhite, mayEdit, link, m);
}

layout::Dimensions layoutMemberSheet(const Theme& th, layout::Context gtx, NRGBA bg, bool mayEdit, Clickable* link,
                                     const service::Member& m) {
  const layout::Widget label = [&](layout::Context gtx) {
    // Built from the starts of the name and the address only: either may be of any length, and
    // what follows a start that fills the line would not show.
    const std::string_view shown = shownPart(m.Name, unit::Sp(14), gtx);
    std::string name(shown);
    if (!m.Email.empty() && shown.size() == m.Name.size()) {
      name.append(" (").append(shownPart(m.Email, unit::Sp(14), gtx)).append(")");
    }
    if (link == nullptr) {
      return layoutSheetTextColor(th, name, mayEdit ? kLink : kPlainName, unit::Sp(14), gtx);
    }
    return link->Layout(gtx, [&](layout::Context gtx) {
      vetra::io::semantic::Button.Add(*gtx.Ops);
      vetra::io::pointer::CursorPointer.Add(*gtx.Ops);
      return layoutSheetTextColor(th, name, hoveredOrFocused(*link, gtx) ? kLinkHot : kLink, unit::Sp(14), gtx);
    });
  };
  const layout::Widget ownerTag[] = {[&](layout::Context gtx) {
    return layout::Inset{.Top = {}, .Bottom = {}, .Left = unit::Dp(8), .Right = {}}.Layout(
        gtx, [&](layout::Context gtx) { return layoutTag(th, "管理员", gtx); });
  }};
  const layout::Widget cells[] = {
      [&](layout::Context gtx) {
        return layoutLabeledTags(label, m.Owner ? std::span<const layout::Widget>(ownerTag)
                                                : std::span<const layout::Widget>(), gtx);
      },
      [&](layout::Context gtx) { return layoutSheetText(th, m.Phone, false, gtx); },
      [&](layout::Context gtx) { return layoutSheetText(th, formatDay(m.CreateTime), false, gtx); },
      [&](layout::Context gtx) { return layoutSheetText(th, formatDay(m.ModifyTime), false, gtx); },
  };
  return layoutSheetRowPad(gtx, gtx.Dp(unit::Dp(44)), bg, kRowLine, 8, memberCols(), cells);
}

void App::openMemberEdit(const service::Member& m) {
  memberEditID = m.ID;
  memberTab = 0;
  memberConfirmOn = false;
  accountOpen = inviteOn = teamCreateOn = false;
  teamActionID = 0;
  memberNameEd.SetText(m.Name);
  memberTitleEd.SetText(m.UserTitle);
  invalidate();
}

void App::closeMemberEdit() {
  memberEditID = 0;
  memberTab = 0;
  memberConfirmOn = false;
}

layout::Dimensions App::layoutMemberEdit(const material::Theme& th, layout::Context gtx, const snap& s) {
  // The member of this frame, even when the back link closes the page: it is drawn once more.
  const uint64_t id = memberEditID;
  const bool back = memberBackBtn.Clicked(gtx);
  if (back) {
    closeMemberEdit();
    invalidate();
  }
  const service::Member* m = findMember(*s.members, id);
  if (!back) {
    for (size_t i = 0; i < memberTabs.size(); i++) {
      if (memberTabs[i].Clicked(gtx)) {
        memberTab = int(i);
        invalidate();
      }
    }
    if (m != nullptr && memberTab == 0 &&
        (memberSaveBtn.Clicked(gtx) || editorSubmitted(memberNameEd, gtx) || editorSubmitted(memberTitleEd, gtx))) {
      submitMemberProfile(m->ID);
    }
    if (m != nullptr && memberOwnerBtn.Clicked(gtx)) {
      memberConfirmOn = true;
      memberConfirmDel = false;
      invalidate();
    }
    if (m != nullptr && memberDeleteBtn.Clicked(gtx)) {
      memberConfirmOn = true;
      memberConfirmDel = true;
      invalidate();
    }
  }
  gtx.Constraints.Min = gtx.Constraints.Max;
  auto body = [&](layout::Context gtx) -> layout::Dimensions {
    if (m == nullptr) return text14(th, "这个成员不在当前列表", kDim, gtx);
    switch (memberTab) {
      case 1:
        return layoutMemberAction(th, gtx, memberOwnerBtn, "设为团队负责人", *m);
      case 2:
        return layoutMemberAction(th, gtx, memberDeleteBtn, "删除团队成员", *m);
      default:
        return layoutMemberBasic(th, gtx, *m);
    }
  };
  return layout::Flex{.Axis = layout::Vertical}.Layout(
      gtx, layout::Rigid([&](layout::Context gtx) { return layoutMemberTabs(th, gtx); }),
      layout::Rigid([&](layout::Context gtx) { return layoutRule(kRuleGrey, gtx); }),
      layout::Flexed(1, [&](layout::Context gtx) {
        return layoutFormList(th, memberEditList, body, gtx);
      }));
}

layout::Dimensions layoutFormList(const Theme& th, vetra::widget::List& list, const layout::Widget& body,
                                  layout::Context gtx) {
  return layout::Inset{.Top = {}, .Bottom = {}, .Left = {}, .Right = unit::Dp(kResizeEdgeDp)}.Layout(
      gtx, [&](layout::Context gtx) {
        return material::List(th, &list).Layout(
            gtx, 1, [&](layout::Context gtx, int) { return layoutMemberBody(body, gtx); });
      });
}

layout::Dimensions App::layoutMemberTabs(const material::Theme& th, layout::Context gtx) {
  return layout::Inset{.Top = unit::Dp(12), .Bottom = {}, .Left = unit::Dp(24), .Right = unit::Dp(24)}.Layout(
      gtx, [&](layout::Context gtx) {
        auto tab = [&](int i) {
          return layout::Rigid([this, &th, i](layout::Context gtx) {
            return layoutMemberTab(th, memberTabs[size_t(i)], kMemberTabs[i], memberTab == i, gtx);
          });
        };
        return layout::Flex{.Axis = layout::Horizontal, .Alignment = layout::End}.Layout(
            gtx, tab(0), tab(1), tab(2), layout::Flexed(1, layout::Spacer{unit::Dp(0), unit::Dp(0)}),
            layout::Rigid(
                [&](layout::Context gtx) { return layoutLinkButton(th, memberBackBtn, "返回", gtx); }));
      });
}

layout::Dimensions App::layoutMemberBasic(const material::Theme& th, layout::Context gtx, const service::Member& m) {
  auto value = [&](std::string text) {
    return [&th, text = std::move(text)](layout::Context gtx) { return layoutMemberValue(th, text, gtx); };
  };
  auto field = [&](Editor& ed, int* tag, const char* hint) {
    return [&th, &ed, tag, hint](layout::Context gtx) {
      return layoutMemberField(th, layoutMemberInput(th, ed, tag, hint), gtx);
    };
  };
  auto line = [&](const char* label, layout::Widget w) {
    return layout::Rigid([&th, label, w = std::move(w)](layout::Context gtx) {
      return layoutMemberLine(th, label, w, gtx);
    });
  };
  return layout::Flex{.Axis = layout::Vertical}.Layout(
      gtx, line("编号", value(std::to_string(m.ID))), gap(16), line("邮箱地址", value(m.Email)), gap(16),
      line("名称", field(memberNameEd, &memberNameHit, "名称")), gap(16),
      line("成员职务", field(memberTitleEd, &memberTitleHit, "成员职务")), gap(16),
      line("", [&](layout::Context gtx) { return layoutToolbarButton(th, memberSaveBtn, "更新信息", gtx); }));
}

layout::Dimensions App::layoutMemberAction(const material::Theme& th, layout::Context gtx, widget::Clickable& btn,
                                           std::string label, const service::Member& m) {
  return layout::Flex{.Axis = layout::Vertical}.Layout(
      gtx, layout::Rigid([&](layout::Context gtx) { return layoutMemberValue(th, m.Name, gtx); }), gap(4),
      layout::Rigid([&](layout::Context gtx) { return text14(th, m.Email, kDim, gtx); }), gap(16),
      layout::Rigid([&](layout::Context gtx) { return layoutToolbarButton(th, btn, label, gtx); }));
}

void App::submitMemberProfile(uint64_t member) {
  std::string memberName(base::TrimSpace(memberNameEd.Text()));
  std::string title(base::TrimSpace(memberTitleEd.Text()));
  const char* why = fieldProblem(memberName, "请填写名称", "名称过长");
  if (why == nullptr) why = fieldProblem(title, "请填写成员职务", "成员职务过长");
  if (why != nullptr) {
    bannerMsg(base::Error(why), "");
    return;
  }
  auto held = claimChange();
  if (!held) return;
  go([this, c = std::move(*held), member, memberName = std::move(memberName), title = std::move(title)]() mutable {
    saveMember(std::move(c), member, std::move(memberName), std::move(title));
  });
}

layout::Dimensions App::layoutMemberConfirm(const material::Theme& th, layout::Context gtx) {
  bool closed = false;
  if (memberConfirmNo.Clicked(gtx)) {
    memberConfirmOn = false;
    closed = true;
  }
  if (memberConfirmOK.Clicked(gtx)) {
    const uint64_t id = memberEditID;
    const bool del = memberConfirmDel;
    if (id == 0) {
      memberConfirmOn = false;
      closed = true;
    } else if (auto held = claimChange()) {
      // A refused claim keeps the question open: the banner says why.
      memberConfirmOn = false;
      closed = true;
      go([this, c = std::move(*held), id, del]() mutable {
        if (del) {
          deleteMember(std::move(c), id);
        } else {
          transferMember(std::move(c), id);
        }
      });
    }
  }
  if (closed) {
    invalidate();
    return {};
  }
  const bool del = memberConfirmDel;
  return layoutOverlay(
      &memberConfirmScr,
      [this] {
        memberConfirmOn = false;
        invalidate();
      },
      [&](layout::Context gtx) {
        return layoutFormModal(
            th, del ? "删除团队成员" : "移交管理员",
            [&](layout::Context gtx) {
              return layout::Flex{.Axis = layout::Vertical}.Layout(
                  gtx,
                  layout::Rigid([&](layout::Context gtx) {
                    return text14(th, del ? "确定删除团队成员？" : "确定设为团队负责人？", kDim, gtx);
                  }),
                  gap(16), layout::Rigid([&](layout::Context gtx) {
                    return layoutMemberConfirmActions(th, gtx, memberConfirmNo, memberConfirmOK, del ? "删除" : "确定",
                                                      del);
                  }));
            },
            gtx);
      },
      gtx);
}

layout::Dimensions layoutMemberConfirmActions(const Theme& th, layout::Context gtx, Clickable& cancel,
                                              Clickable& confirm, std::string label, bool danger) {
  return layout::Flex{.Axis = layout::Horizontal, .Alignment = layout::Middle}.Layout(
      gtx, layout::Flexed(1, [&](layout::Context gtx) { return layoutCancelButton(th, cancel, "取消", gtx); }),
      layout::Rigid(layout::Spacer{unit::Dp(8), unit::Dp(0)}), layout::Flexed(1, [&](layout::Context gtx) {
        return layoutPillButton(th, confirm, label, danger ? kDanger : kLink, false, danger ? kDangerHot : kLinkHot,
                                palette::kWhite, gtx);
      }));
}

layout::Dimensions App::layoutInviteModal(const material::Theme& th, layout::Context gtx) {
  bool closed = false;
  if (inviteCancelBtn.Clicked(gtx)) {
    inviteOn = false;
    closed = true;
  }
  if (inviteSaveBtn.Clicked(gtx) || editorSubmitted(inviteEd, gtx)) {
    std::string address(base::TrimSpace(inviteEd.Text()));
    if (address.empty()) {
      bannerMsg(base::Error("请填写邮箱"), "");
    } else if (auto held = claimChange()) {
      // The address goes as typed, trimmed: the service decides what an address is.
      inviteOn = false;
      closed = true;
      go([this, c = std::move(*held), address = std::move(address)]() mutable {
        inviteMember(std::move(c), std::move(address));
      });
    }
  }
  if (closed) {
    invalidate();
    return {};
  }
  return layoutOverlay(
      &inviteScrim,
      [this] {
        inviteOn = false;
        invalidate();
      },
      [&](layout::Context gtx) {
        return layoutFormModal(
            th, "邀请新用户",
            [&](layout::Context gtx) {
              return layout::Flex{.Axis = layout::Vertical}.Layout(
                  gtx,
                  layout::Rigid([&](layout::Context gtx) {
                    // Wrapped: a narrow window keeps the whole explanation.
                    material::LabelStyle l =
                        material::Label(th, unit::Sp(14), "可以邀请一个新的成员，也可以邀请其他团队的成员。");
                    l.Color = kDim;
                    return l.Layout(gtx);
                  }),
                  gap(16), layout::Rigid([&](layout::Context gtx) { return text14(th, "邮箱地址", kDark, gtx); }),
                  gap(8), layout::Rigid([&](layout::Context gtx) {
                    return layoutRoundInput(th, inviteEd, &inviteHit, "邮箱地址", gtx);
                  }),
                  gap(16), layout::Rigid([&](layout::Context gtx) {
                    return layoutModalActions(th, inviteCancelBtn, inviteSaveBtn, "确定", gtx);
                  }));
            },
            gtx);
      },
      gtx);
}

}  // namespace korvel::desktop
