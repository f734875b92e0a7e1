// The account menu: the card the header's avatar opens, under the avatar, with the e-mail, the
// profile, members and teams entries, the update row, "退出登录" and the version.
//
// The three entries' clicks are handled by layoutHome (home/homeframe.cpp), which opens their pages
// (and so closes the menu); "退出登录" is handled here. A transparent scrim under the card takes
// every press the card's controls do not, the avatar's and the card's blank parts included, and
// closes the menu: the avatar's own click is never seen, so the menu does not reopen.
#include <utility>

#include "desktop/app.h"
#include "desktop/kit/field.h"
#include "desktop/kit/ink.h"
#include "desktop/kit/modal.h"
#include "desktop/kit/theme.h"
#include "desktop/update.h"
#include "toolkit/io/pointer/cursor.h"
#include "toolkit/io/semantic/semantic.h"
#include "toolkit/op/clip/clip.h"
#include "toolkit/op/op.h"
#include "toolkit/op/paint/paint.h"
#include "toolkit/widget/material/label.h"

namespace korvel::desktop {

namespace clip = vetra::op::clip;
namespace paint = vetra::op::paint;
namespace pointer = vetra::io::pointer;
namespace semantic = vetra::io::semantic;
using vetra::image::Rect;

namespace {

constexpr NRGBA kRuleColor{0xd4, 0xd9, 0xe1, 0xff}, kEmail = palette::kSecondaryText;
constexpr NRGBA kEntry = palette::kBodyText, kSelected = palette::kAccent, kOff = palette::kDisabledText;
constexpr NRGBA kSelectedFill{0xe8, 0xf2, 0xff, 0xff}, kHoverFill{0xf4, 0xf7, 0xfb, 0xff};

using menuIcon = layout::Dimensions (*)(NRGBA, layout::Context);

// One entry row over the card's width. A disabled row still lays its clickable out, so a press
// on it is taken (neither acting nor closing the menu), but it shows no hand and no hover.
layout::Dimensions layoutAccountChoice(const material::Theme& th, widget::Clickable& btn, std::string label,
                                       bool selected, bool enabled, menuIcon icon, layout::Context gtx) {
  return btn.Layout(gtx, [&](layout::Context gtx) {
    if (enabled) {
      semantic::Button.Add(*gtx.Ops);
      pointer::CursorPointer.Add(*gtx.Ops);
    }
    const bool chosen = enabled && selected;
    const NRGBA color = !enabled ? kOff : chosen ? kSelected : kEntry;
    const font::Weight weight = chosen ? font::SemiBold : font::Normal;
    NRGBA fill{};
    if (chosen) {
      fill = kSelectedFill;
    } else if (enabled && btn.Hovered()) {
      fill = kHoverFill;
    }
    vetra::op::MacroOp m = vetra::op::Record(*gtx.Ops);
    const layout::Dimensions d =
        layout::Inset{unit::Dp(10), unit::Dp(10), unit::Dp(14), unit::Dp(14)}.Layout(gtx, [&](layout::Context gtx) {
          gtx.Constraints.Min = {gtx.Constraints.Max.X, 0};
          return layout::Flex{.Axis = layout::Horizontal, .Alignment = layout::Middle}.Layout(
              gtx, layout::Rigid([&](layout::Context gtx) { return icon(color, gtx); }),
              layout::Rigid(layout::Spacer{.Width = unit::Dp(8), .Height = {}}),
              layout::Rigid([&](layout::Context gtx) {
                return layoutInkText(&th, weight, color, label, unit::Sp(14), gtx);
              }));
        });
    vetra::op::CallOp call = m.Stop();
    if (fill.A != 0) paint::FillShape(*gtx.Ops, fill, clip::Rect(Rect(0, 0, d.Size.X, d.Size.Y)).Op());
    call.Add(*gtx.Ops);
    // The keyboard focus: a ring, apart from the hover fill (which alone hardly shows on white).
    if (enabled && keyFocused(btn, gtx)) strokeFocusRing(Rect(0, 0, d.Size.X, d.Size.Y), 0, gtx);
    return d;
  });
}

bool teamsPageShown(int page) {
  return page == pageTeams || page == pageTeamPerm || page == pageTeamHosts || page == pageHostPerm ||
         page == pageAudit;
}

}  // namespace

layout::Dimensions App::layoutAccountMenu(const material::Theme& th, layout::Context gtx, const snap& s) {
  gtx.Constraints.Min = gtx.Constraints.Max;
  // Escape closes the menu as a press beside it does.
  if (escapePressed(gtx)) {
    accountOpen = false;
    invalidate();
    return {};
  }
  auto card = [&](layout::Context gtx) {
    gtx.Constraints.Min = {gtx.Dp(unit::Dp(220)), 0};
    gtx.Constraints.Max.X = gtx.Constraints.Min.X;
    if (logoutBtn.Clicked(gtx)) {
      accountOpen = false;
      invalidate();
      logout();
    }
    auto rule = layout::Rigid([](layout::Context gtx) { return layoutRule(kRuleColor, gtx); });
    auto entry = [&](widget::Clickable& btn, const char* label, bool selected, bool enabled, menuIcon icon) {
      return layout::Rigid([&th, &btn, label, selected, enabled, icon](layout::Context gtx) {
        return layoutAccountChoice(th, btn, label, selected, enabled, icon, gtx);
      });
    };
    return layoutSurface(
        [&](layout::Context gtx) {
          return layout::Flex{.Axis = layout::Vertical}.Layout(
              gtx,
              layout::Rigid([&](layout::Context gtx) {
                return layout::Inset{unit::Dp(12), unit::Dp(8), unit::Dp(14), unit::Dp(14)}.Layout(
                    gtx, [&](layout::Context gtx) {
                      gtx.Constraints.Min.X = gtx.Constraints.Max.X;
                      material::LabelStyle l = material::Label(th, unit::Sp(13), s.email);
                      l.Color = kEmail;
                      l.MaxLines = 1;
                      return l.Layout(gtx);
                    });
              }),
              rule, entry(profileBtn, "个人中心", s.page == pageProfile, true, layoutProfileIcon),
              entry(membersBtn, "团队成员", s.page == pageMembers, s.teamID != 0, layoutMemberIcon),
              entry(manageBtn, "我的团队", teamsPageShown(s.page), true, layoutTeamIcon), rule,
              layout::Rigid([&](layout::Context gtx) { return layoutUpdateCheck(th, s.updateAvailable, gtx); }), rule,
              layout::Rigid([&](layout::Context gtx) {
                return layout::Inset{unit::Dp(10), unit::Dp(8), unit::Dp(14), unit::Dp(14)}.Layout(
                    gtx, [&](layout::Context gtx) { return layoutOutlineButton(th, logoutBtn, "退出登录", gtx); });
              }),
              layout::Rigid([&](layout::Context gtx) { return layoutMenuVersion(th, gtx); }));
        },
        8, gtx);
  };
  return layout::Stack{}.Layout(
      gtx,
      layout::Expanded([&](layout::Context gtx) {
        return layoutScrim(&menuScrim, {}, [this] {
          accountOpen = false;
          invalidate();
        }, gtx);
      }),
      layout::Stacked([&](layout::Context gtx) {
        gtx.Constraints.Min = gtx.Constraints.Max;
        return layout::Inset{unit::Dp(64), unit::Dp(0), unit::Dp(0), unit::Dp(20)}.Layout(
            gtx, [&](layout::Context gtx) { return layout::NE.Layout(gtx, card); });
      }));
}

}  // namespace korvel::desktop
