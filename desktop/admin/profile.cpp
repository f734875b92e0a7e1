#include "desktop/admin/profile.h"

#include <algorithm>

#include "base/strings.h"
#include "desktop/admin/formkit.h"
#include "desktop/admin/member.h"
#include "desktop/app.h"
#include "desktop/kit/theme.h"
#include "toolkit/io/pointer/cursor.h"
#include "toolkit/io/semantic/semantic.h"
#include "toolkit/op/op.h"

namespace korvel::desktop {

namespace {

constexpr NRGBA kButton = palette::kAccent, kButtonHot = palette::kAccentHover;

const char* const kProfileTabs[] = {"修改名称", "修改密码"};

bool flashing(layout::Time end, const layout::Context& gtx) { return end != layout::Time{} && gtx.Now < end; }

// With mu held: a standing error banner goes, as after every success; a plain notice stays.
void clearErrorLocked(App& a) {
  if (!a.bannerBad) return;
  a.banner.clear();
  a.bannerBad = false;
  a.toastUntil = {};
}

}  // namespace

measured profileInk(const Theme& th, NRGBA color, std::string text, layout::Context gtx) {
  gtx.Constraints.Min = {};
  vetra::op::MacroOp m = vetra::op::Record(*gtx.Ops);
  const layout::Dimensions d = layoutInkText(&th, font::Normal, color, std::move(text), th.TextSize - unit::Sp(2), gtx);
  return {m.Stop(), d.Size};
}

layout::Dimensions layoutProfileAction(const Theme& th, Clickable& btn, std::string label, std::string success,
                                       layout::Time flashEnd, layout::Context gtx) {
  const bool flash = flashing(flashEnd, gtx);
  if (flash) gtx.Execute(vetra::op::InvalidateCmd{.At = flashEnd});
  const measured plain = profileInk(th, palette::kWhite, label, gtx),
                 done = profileInk(th, palette::kWhite, success, gtx);
  const measured& text = flash ? done : plain;
  const int h = gtx.Dp(unit::Dp(32));
  const int w = std::max(plain.size.X, done.size.X) + 2 * gtx.Dp(unit::Dp(12));
  auto pill = [&](NRGBA fill, const layout::Context& gtx) {
    fillRoundedRect(vetra::image::Rect(0, 0, w, h), h / 2, fill, gtx);
    vetra::op::TransformStack t =
        vetra::op::Offset({(w - text.size.X) / 2, std::max((h - text.size.Y) / 2, 0)}).Push(*gtx.Ops);
    text.call.Add(*gtx.Ops);
    t.Pop();
    return layout::Dimensions{.Size = {w, h}};
  };
  // The success pill is inert: the clickable is not laid out, so nothing can click it.
  if (flash) return pill(palette::kSuccess, gtx);
  return btn.Layout(gtx, [&](layout::Context gtx) {
    vetra::io::semantic::Button.Add(*gtx.Ops);
    vetra::io::pointer::CursorPointer.Add(*gtx.Ops);
    return pill(hoveredOrFocused(btn, gtx) ? kButtonHot : kButton, gtx);
  });
}

layout::Dimensions App::layoutProfile(const material::Theme& th, layout::Context gtx, const snap& s) {
  for (size_t i = 0; i < profileTabs.size(); i++) {
    if (profileTabs[i].Clicked(gtx)) {
      profileTab = int(i);
      profileList.Position = {};
      invalidate();
    }
  }
  if (profileTab == 0) {
    if ((profileNameSave.Clicked(gtx) || editorSubmitted(profileNameEd, gtx)) && !flashing(s.profileNameOK, gtx)) {
      submitProfileName();
    }
  } else if (profileTab == 1) {
    const bool submit = profilePassSave.Clicked(gtx) || editorSubmitted(profileOldEd, gtx) ||
                        editorSubmitted(profileNewEd, gtx) || editorSubmitted(profileAgainEd, gtx);
    if (submit && !flashing(s.profilePassOK, gtx)) submitProfilePassword();
  }
  gtx.Constraints.Min = gtx.Constraints.Max;
  return layout::Flex{.Axis = layout::Vertical}.Layout(
      gtx, layout::Rigid([&](layout::Context gtx) { return layoutProfileTabs(th, gtx); }),
      layout::Rigid([&](layout::Context gtx) { return layoutRule(palette::kRule, gtx); }),
      layout::Flexed(1, [&](layout::Context gtx) {
        return layoutFormList(
            th, profileList,
            [&](layout::Context gtx) {
              return profileTab == 1 ? layoutProfilePassword(th, gtx, s) : layoutProfileName(th, gtx, s);
            },
            gtx);
      }));
}

layout::Dimensions App::layoutProfileTabs(const material::Theme& th, layout::Context gtx) {
  return layout::Inset{.Top = unit::Dp(12), .Bottom = {}, .Left = unit::Dp(24), .Right = unit::Dp(24)}.Layout(
      gtx, [&](layout::Context gtx) {
        auto tab = [&](int i) {
          return layout::Rigid([this, &th, i](layout::Context gtx) {
            return layoutMemberTab(th, profileTabs[size_t(i)], kProfileTabs[i], profileTab == i, gtx);
          });
        };
        return layout::Flex{.Axis = layout::Horizontal, .Alignment = layout::End}.Layout(gtx, tab(0), tab(1));
      });
}

layout::Dimensions App::layoutProfileName(const material::Theme& th, layout::Context gtx, const snap& s) {
  return layout::Flex{.Axis = layout::Vertical}.Layout(
      gtx,
      layout::Rigid([&](layout::Context gtx) {
        return layoutMemberLine(
            th, "邮箱地址", [&](layout::Context gtx) { return layoutMemberValue(th, s.email, gtx); }, gtx);
      }),
      gap(16),
      layout::Rigid([&](layout::Context gtx) {
        return layoutMemberLine(
            th, "名称",
            [&](layout::Context gtx) {
              return layoutMemberField(th, layoutMemberInput(th, profileNameEd, &profileNameHit, "名称"), gtx);
            },
            gtx);
      }),
      gap(16), layout::Rigid([&](layout::Context gtx) {
        return layoutMemberLine(
            th, "",
            [&](layout::Context gtx) {
              return layoutProfileAction(th, profileNameSave, "保存", "成功", s.profileNameOK, gtx);
            },
            gtx);
      }));
}

layout::Dimensions App::layoutProfilePassword(const material::Theme& th, layout::Context gtx, const snap& s) {
  auto line = [&](const char* label, Editor& ed, int* tag, Clickable& reveal, bool& visible, const char* hint) {
    return layout::Rigid([&th, label, &ed, tag, &reveal, &visible, hint](layout::Context gtx) {
      return layoutMemberLine(
          th, label,
          [&](layout::Context gtx) {
            return layoutMemberField(th, layoutMemberPasswordInput(th, ed, tag, reveal, visible, hint), gtx);
          },
          gtx);
    });
  };
  return layout::Flex{.Axis = layout::Vertical}.Layout(
      gtx, line("当前密码", profileOldEd, &profileOldHit, profileOldReveal, profileOldVisible, "当前密码"), gap(16),
      line("新密码", profileNewEd, &profileNewHit, profileNewReveal, profileNewVisible, "新密码"), gap(16),
      line("确认密码", profileAgainEd, &profileAgainHit, profileAgainReveal, profileAgainVisible, "再输入一次"),
      gap(16), layout::Rigid([&](layout::Context gtx) {
        return layoutMemberLine(
            th, "",
            [&](layout::Context gtx) {
              return layoutProfileAction(th, profilePassSave, "修改密码", "修改成功", s.profilePassOK, gtx);
            },
            gtx);
      }));
}

void App::submitProfileName() {
  std::string newName(base::TrimSpace(profileNameEd.Text()));
  if (const char* why = fieldProblem(newName, "请填写名称", "名称过长")) {
    bannerMsg(base::Error(why), "");
    return;
  }
  auto held = claimChange();
  if (!held) return;
  go([this, c = std::move(*held), newName = std::move(newName)]() mutable {
    saveProfileName(std::move(c), std::move(newName));
  });
}

void App::submitProfilePassword() {
  // Passwords are taken as typed: a blank is a character of the password.
  std::string current = profileOldEd.Text(), next = profileNewEd.Text();
  const char* why = current.empty()                      ? "请填写当前密码"
                    : next.size() < 6 || next.size() > 16 ? "密码需要 6 到 16 位"
                    : next != profileAgainEd.Text()       ? "两次输入的密码不一致"
                                                          : nullptr;
  if (why != nullptr) {
    bannerMsg(base::Error(why), "");
    return;
  }
  auto held = claimChange();
  if (!held) return;
  go([this, c = std::move(*held), current = std::move(current), next = std::move(next)]() mutable {
    saveProfilePassword(std::move(c), std::move(current), std::move(next));
  });
}

void App::saveProfileName(heldChange c, std::string newName) {
  auto r = admin.UpdateName(c.token, newName);
  if (!r) {
    bannerMsg(r.error(), "");
    return;
  }
  applyProfileName(c.token, *r);
}

void App::applyProfileName(const std::string& tok, const service::User& u) {
  {
    std::lock_guard lock(mu);
    // A reply for an account that has signed out since must not rename the next one.
    if (tok.empty() || token != tok) return;
    name = u.Name;
    fillProfile = u.Name;
    teams.edit([&](std::vector<service::Team>& list) {
      for (service::Team& t : list) {
        if (t.IsOwner) t.OwnerName = u.Name;
      }
    });
    if (std::ranges::any_of(*members, [&](const service::Member& m) { return m.Email == email; })) {
      members.edit([&](std::vector<service::Member>& list) {
        for (service::Member& m : list) {
          if (m.Email == email) m.Name = u.Name;
        }
      });
    }
    profileNameOK = now() + kProfileFlash;
    clearErrorLocked(*this);
  }
  // Outside mu: it takes the file lock and reads the account under mu itself.
  (void)saveSession();
  invalidate();
}

void App::saveProfilePassword(heldChange c, std::string current, std::string next) {
  if (auto st = admin.UpdatePassword(c.token, current, next); !st) {
    bannerMsg(st.error(), "");
    return;
  }
  {
    std::lock_guard lock(mu);
    if (token != c.token) return;
    clearProfilePass = true;
    profilePassOK = now() + kProfileFlash;
    clearErrorLocked(*this);
  }
  invalidate();
}

}  // namespace korvel::desktop
