// The signed-in frame: the root stack of the page body and its overlays, the header, the error
// toast and the drag cursor.
//
// Slot order of the root stack, bottom to top (a higher slot takes the pointer first): body,
// account menu, host form, split picker, the seven file dialogs, invite, team create, rename,
// team confirm, member confirm, host delete question, audit detail, error toast, drag cursor.
// The account menu is the one stacked child, so it is laid out (and its logout handled) before
// the body; every other slot is expanded over the whole area.
#include <algorithm>
#include <utility>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "desktop/app.h"
#include "desktop/home/grid.h"
#include "desktop/kit/field.h"
#include "desktop/kit/ink.h"
#include "desktop/kit/theme.h"
#include "toolkit/io/key/event.h"
#include "toolkit/io/pointer/cursor.h"
#include "toolkit/io/semantic/semantic.h"
#include "toolkit/op/clip/clip.h"
#include "toolkit/op/op.h"
#include "toolkit/op/paint/paint.h"

namespace korvel::desktop {

namespace clip = vetra::op::clip;
namespace paint = vetra::op::paint;
namespace pointer = vetra::io::pointer;
using vetra::image::Rect;

namespace {

int dpx(const layout::Context& gtx, float v) { return gtx.Dp(unit::Dp(v)); }


}  // namespace

layout::Dimensions App::layoutHome(const material::Theme& th, layout::Context gtx, const snap& frame) {
  finishSplitConnect();
  finishHostSave();
  snap s = frame;
  // What openPage has just stored under the lock, so this frame already shows the new page.
  auto opened = [&](int target) {
    openPage(target);
    if (fileEditAsk) return;  // held by the unsaved-changes question
    s.page = target;
    s.banner.clear();
    if (target == pageMembers) {
      s.members = {};
      s.memberLoading = true;
    }
  };
  if (teamBtn.Clicked(gtx) && s.teamID != 0) {
    accountOpen = false;
    teamActionID = 0;
    // After a failed host load the title is the way to try again.
    if (s.termsFailed == s.teamID) go([this] { reloadTerms(); });
    if (s.page != pageHosts) {
      opened(pageHosts);
    } else {
      invalidate();
    }
  }
  if (accountBtn.Clicked(gtx)) {
    accountOpen = !accountOpen;
    teamActionID = 0;
    invalidate();
  }
  if (splitBtn.Clicked(gtx)) {
    accountOpen = addOn = false;
    teamActionID = 0;
    splitSel.clear();
    splitOn = true;
    invalidate();
  }
  if (profileBtn.Clicked(gtx)) opened(pageProfile);
  if (membersBtn.Clicked(gtx) && s.teamID != 0) opened(pageMembers);
  if (manageBtn.Clicked(gtx)) opened(pageTeams);

  gtx.Constraints.Min = gtx.Constraints.Max;
  // A slot drawn while its flag is set; nothing and a zero size otherwise. What is open is laid
  // out in the frame's focus scope: Tab walks only its controls, and nothing of the title bar,
  // the header or the page behind takes the focus or a key while it is open.
  auto slot = [](bool on, auto draw) {
    return layout::Expanded(
        [on, draw](layout::Context gtx) { return on ? draw(gtx.FocusScope()) : layout::Dimensions{}; });
  };
  const bool hostConfirmShown = hostConfirmOn && s.page == pageTeamHosts,
             auditDetailShown = auditDetailOn && s.page == pageAudit;
  const bool fileDialog =
      fileNewTxtOn || fileMkdirOn || fileRenameOn || fileDeleteOn || filePropOn || fileMoveOn || fileEditAsk;
  // While anything is open over the body, the body has no keyboard: its fields lose the focus
  // (and the input method with it), no key or text reaches them, and Tab walks only what is open.
  const bool over = accountOpen || addOn || splitOn || fileDialog || inviteOn || teamCreateOn || teamRenameOn ||
                    teamConfirmOn || memberConfirmOn || hostConfirmShown || auditDetailShown;
  trapKeys(homeTrap, over, s.page, gtx);
  // A page's own pop card gives no focus back once its page is left.
  if (s.page != pageTeams) teamPopTrap = {};
  if (s.page != pageAudit) auditPickTrap = {};
  return layout::Stack{}.Layout(
      gtx,
      layout::Expanded([&](layout::Context gtx) {
        if (!over) return layoutHomeBody(th, gtx, s);
        // Escape still closes the file page's dialogs.
        if (s.page == pageFiles && fileDialog) takeFileKeys(gtx, s);
        return layoutHomeBody(th, gtx.WithoutKeys(), s);
      }),
      layout::Stacked([&](layout::Context gtx) {
        return accountOpen ? layoutAccountMenu(th, gtx.FocusScope(), s) : layout::Dimensions{};
      }),
      slot(addOn, [&](layout::Context gtx) { return layoutAddModal(th, gtx, s); }),
      slot(splitOn, [&](layout::Context gtx) { return layoutSplitModal(th, gtx, s); }),
      slot(fileNewTxtOn, [&](layout::Context gtx) { return layoutFileNewTxt(th, gtx); }),
      slot(fileMkdirOn, [&](layout::Context gtx) { return layoutFileMkdir(th, gtx); }),
      slot(fileRenameOn, [&](layout::Context gtx) { return layoutFileRename(th, gtx); }),
      slot(fileDeleteOn, [&](layout::Context gtx) { return layoutFileDelete(th, gtx, s); }),
      slot(filePropOn, [&](layout::Context gtx) { return layoutFileProp(th, gtx); }),
      slot(fileMoveOn, [&](layout::Context gtx) { return layoutFileMove(th, gtx, s); }),
      slot(fileEditAsk, [&](layout::Context gtx) { return layoutFileEditAsk(th, gtx); }),
      slot(inviteOn, [&](layout::Context gtx) { return layoutInviteModal(th, gtx); }),
      slot(teamCreateOn, [&](layout::Context gtx) { return layoutTeamCreateModal(th, gtx); }),
      slot(teamRenameOn, [&](layout::Context gtx) { return layoutTeamRenameModal(th, gtx); }),
      slot(teamConfirmOn, [&](layout::Context gtx) { return layoutTeamConfirmModal(th, gtx, s); }),
      slot(memberConfirmOn, [&](layout::Context gtx) { return layoutMemberConfirm(th, gtx); }),
      slot(hostConfirmShown, [&](layout::Context gtx) { return layoutHostConfirm(th, gtx); }),
      slot(auditDetailShown, [&](layout::Context gtx) { return layoutAuditDetail(th, gtx); }),
      layout::Expanded([&](layout::Context gtx) { return layoutErrorToast(th, gtx, s); }),
      layout::Expanded([&](layout::Context gtx) { return layoutDragOutsideCursor(gtx); }));
}

void App::trapKeys(keyTrap& t, bool open, int page, const layout::Context& gtx) {
  if (!gtx.Enabled()) return;
  // On another page the field from before is not laid out: it gets nothing back.
  if (t.page != page) t = {.page = page};
  const bool was = std::exchange(t.open, open);
  if (!open) {
    if (t.before) {
      // A field of what was open keeps the focus until the frame that no longer lays it out;
      // the field from before gets it back in the frame after, unless the user chose another.
      if (!focusedField(gtx)) {
        gtx.Execute(vetra::io::key::FocusCmd{t.before});
        t.before = nullptr;
      } else if (was) {
        gtx.Execute(vetra::op::InvalidateCmd{});
      } else {
        t.before = nullptr;
      }
    }
    t.last = focusedField(gtx);
    return;
  }
  if (was) return;
  // Only the field of the last frame without the overlay gives up the focus: one of the
  // overlay's own fields may have taken it since (by a click or a focus command).
  t.before = t.last;
  if (!t.before || !gtx.Focused(t.before)) return;
  gtx.Execute(vetra::io::key::FocusCmd{});
  // The field hears of it now, though from here on it is laid out without the keyboard: an
  // unfinished composition in it ends as the input method asked.
  while (t.before->Update(gtx)) {
  }
}

widget::Editor* App::focusedField(const layout::Context& gtx) {
  for (widget::Editor* e :
       {&emailEd, &passEd, &nameEd, &searchEd, &markEd, &ipEd, &portEd, &userEd, &secretEd, &hostSearchEd,
        &inviteEd, &teamNameEd, &teamRenameEd, &memberSearchEd, &teamSearchEd, &memberNameEd, &memberTitleEd,
        &profileNameEd, &profileOldEd, &profileNewEd, &profileAgainEd, &auditServerEd, &auditUserEd,
        &auditCommandEd, &auditHourEd, &auditMinEd, &permEd[0], &permEd[1], &permEd[2], &fileNameEd, &fileMoveEd,
        &fileEditEd}) {
    if (gtx.Focused(e)) return e;
  }
  return nullptr;
}

material::LabelStyle bannerLabel(const material::Theme& th, const snap& s) {
  material::LabelStyle l = material::Body2(th, s.banner.empty() ? " " : s.banner);
  l.Color = palette::kSecondaryText;
  l.MaxLines = 0;
  return l;
}

layout::Dimensions App::layoutHomeBody(const material::Theme& th, layout::Context gtx, const snap& s) {
  auto page = [&](layout::Context gtx) -> layout::Dimensions {
    switch (s.page) {
      case pageMembers:
        return layoutMembers(th, gtx, s);
      case pageTeams:
        return layoutTeamPage(th, gtx, s);
      case pageFiles:
        return layoutFilePage(th, gtx, s);
      case pageTeamPerm:
      case pageHostPerm:
        return layoutPerm(th, gtx, s);
      case pageTeamHosts:
        return layoutHosts(th, gtx, s);
      case pageProfile:
        return layoutProfile(th, gtx, s);
      case pageAudit:
        return layoutAudit(th, gtx, s);
      default:
        return layoutServers(th, gtx, *filterTerms(s.terms, searchQuery(searchEd, gtx)), s);
    }
  };
  // A notice that is a toast shows only as the toast.
  const bool line = !s.banner.empty() && !s.bannerBad && s.toastUntil == layout::Time{};
  gtx.Constraints.Min = gtx.Constraints.Max;  // the body is the whole window, whatever the page draws
  return layout::Flex{.Axis = layout::Vertical}.Layout(
      gtx, layout::Rigid([&](layout::Context gtx) { return layoutHeader(th, gtx, s); }),
      layout::Rigid([](layout::Context gtx) { return layoutHairline(gtx); }),
      layout::Rigid([&](layout::Context gtx) -> layout::Dimensions {
        if (!line) return {};
        return layout::Inset{unit::Dp(8), unit::Dp(0), unit::Dp(24), unit::Dp(24)}.Layout(
            gtx, [&](layout::Context gtx) { return bannerLabel(th, s).Layout(gtx); });
      }),
      layout::Flexed(1, page));
}

layout::Dimensions App::layoutDragOutsideCursor(layout::Context gtx) {
  if (!fileDragArmed || filePageSize.X <= 0 || filePageSize.Y <= 0) return {};
  const auto p = fileDragPt;
  if (p.X >= 0 && p.X < filePageSize.X && p.Y >= 0 && p.Y < filePageSize.Y) return {};
  const vetra::image::Point max = gtx.Constraints.Max;
  vetra::op::PassStack pass = vetra::op::PassOp{}.Push(*gtx.Ops);
  clip::Stack area = clip::Rect(Rect(0, 0, max.X, max.Y)).Push(*gtx.Ops);
  pointer::CursorNotAllowed.Add(*gtx.Ops);
  area.Pop();
  pass.Pop();
  return {.Size = max};
}

// --- Header ---

void paintHeader(layout::Context gtx) {
  const int w = gtx.Constraints.Max.X, h = gtx.Constraints.Max.Y;
  clip::Stack band = clip::Rect(Rect(0, 0, w, h)).Push(*gtx.Ops);
  paint::LinearGradientOp{.StartPoint = {0, 0},
                          .StartColor = {0x3a, 0x2f, 0x9e, 0xff},
                          .EndPoint = {float(w), float(h)},
                          .EndColor = {0x0c, 0x6e, 0x8a, 0xff}}
      .Add(*gtx.Ops);
  paint::PaintOp{}.Add(*gtx.Ops);
  const int t = std::max(dpx(gtx, 1), 1);
  clip::Stack foot = clip::Rect(Rect(0, h - t, w, h)).Push(*gtx.Ops);
  paint::LinearGradientOp{.StartPoint = {0, float(h)},
                          .StartColor = {0xf6, 0xc4, 0x53, 0xff},
                          .EndPoint = {float(w), float(h)},
                          .EndColor = {0x5e, 0xea, 0xd4, 0xff}}
      .Add(*gtx.Ops);
  paint::PaintOp{}.Add(*gtx.Ops);
  foot.Pop();
  band.Pop();
}

layout::Dimensions App::layoutHeader(const material::Theme& th, layout::Context gtx, const snap& s) {
  gtx.Constraints = layout::Exact({gtx.Constraints.Max.X, dpx(gtx, 72)});
  paintHeader(gtx);
  auto left = [&](layout::Context gtx) {
    return layout::Flex{.Alignment = layout::Middle}.Layout(
        gtx,
        layout::Rigid([&](layout::Context gtx) {
          // A long title is cut so that the gap after it stays.
          gtx.Constraints.Max.X = std::max(gtx.Constraints.Max.X - dpx(gtx, 14), 0);
          return layoutTeamTitle(th, gtx, s);
        }),
        layout::Rigid(layout::Spacer{unit::Dp(14), unit::Dp(0)}),
        layout::Flexed(1, [](layout::Context gtx) { return layout::Dimensions{{gtx.Constraints.Max.X, 1}}; }));
  };
  layout::Inset{unit::Dp(0), unit::Dp(0), unit::Dp(20), unit::Dp(20)}.Layout(gtx, [&](layout::Context gtx) {
    const bool hosts = s.page == pageHosts;
    return layout::Flex{.Alignment = layout::Middle}.Layout(
        gtx, layout::Flexed(1, left),
        layout::Rigid([&](layout::Context gtx) {
          return hosts ? layoutSplitTab(th, gtx) : layout::Dimensions{};
        }),
        layout::Rigid([&](layout::Context gtx) {
          return hosts ? layout::Spacer{unit::Dp(16), unit::Dp(0)}.Layout(gtx) : layout::Dimensions{};
        }),
        layout::Rigid([&](layout::Context gtx) {
          return layoutAvatar(th, accountBtn, accountInitial(s.email), gtx);
        }));
  });
  return {.Size = gtx.Constraints.Max};
}

layout::Dimensions App::layoutTeamTitle(const material::Theme& th, layout::Context gtx, const snap& s) {
  gtx.Constraints.Min = {};
  if (s.teamID == 0) return layoutBrandLockup(th, gtx);
  const std::string_view listed = s.teamName();
  const std::string_view name = listed.empty() ? std::string_view("Korvel") : listed;
  return layout::Inset{unit::Dp(0), unit::Dp(0), unit::Dp(-8), unit::Dp(0)}.Layout(
      gtx, [&](layout::Context gtx) { return layoutTeamButton(th, name, gtx); });
}

layout::Dimensions App::layoutTeamButton(const material::Theme& th, std::string_view name, layout::Context gtx) {
  const bool lit = teamBtn.Hovered() || gtx.Focused(&teamBtn);
  return teamBtn.Layout(gtx, [&](layout::Context gtx) {
    vetra::io::semantic::Button.Add(*gtx.Ops);
    pointer::CursorPointer.Add(*gtx.Ops);
    gtx.Constraints.Min = {};
    return layoutTeamName(th, name, lit, gtx);
  });
}

layout::Dimensions App::layoutSplitTab(const material::Theme& th, layout::Context gtx) {
  const int tabH = dpx(gtx, 36);
  gtx.Constraints.Min.Y = 0;
  gtx.Constraints.Max.Y = tabH;
  return splitBtn.Layout(gtx, [&](layout::Context gtx) {
    vetra::io::semantic::Button.Add(*gtx.Ops);
    pointer::CursorPointer.Add(*gtx.Ops);
    const bool lit = splitBtn.Hovered() || gtx.Focused(&splitBtn) || splitOn;
    const NRGBA fill = lit ? NRGBA{0x2f, 0x6b, 0xc4, 0xff} : NRGBA{0x1f, 0x4e, 0x8c, 0xff};
    vetra::op::MacroOp m = vetra::op::Record(*gtx.Ops);
    layout::Context cg = gtx;
    cg.Constraints.Min = {};
    cg.Constraints.Max.Y = tabH;
    layout::Dimensions c = layout::Inset{unit::Dp(0), unit::Dp(0), unit::Dp(14), unit::Dp(16)}.Layout(
        cg, [&](layout::Context gtx) { return layoutSplitCaption(th, gtx); });
    vetra::op::CallOp call = m.Stop();
    fillRoundedRect(Rect(0, 0, c.Size.X, tabH), dpx(gtx, 6), fill, gtx);
    vetra::op::TransformStack t = vetra::op::Offset({0, std::max((tabH - c.Size.Y) / 2, 0)}).Push(*gtx.Ops);
    call.Add(*gtx.Ops);
    t.Pop();
    return layout::Dimensions{.Size = {c.Size.X, tabH}};
  });
}

layout::Dimensions layoutSplitCaption(const material::Theme& th, layout::Context gtx) {
  gtx.Constraints.Min = {};
  vetra::op::MacroOp mi = vetra::op::Record(*gtx.Ops);
  layout::Dimensions icon = layoutGridIcon(palette::kWhite, gtx);
  vetra::op::CallOp iconCall = mi.Stop();
  inkLabel text = layoutInkLabel(&th, font::Normal, palette::kWhite, "分屏连接", unit::Sp(14), gtx);
  const int gap = dpx(gtx, 8);
  const int inkH = std::max(text.ink.Max.Y - text.ink.Min.Y, 1);
  const int m = (inkH - icon.Size.Y) / 2;
  vetra::op::TransformStack ti = vetra::op::Offset({0, std::max(m, 0)}).Push(*gtx.Ops);
  iconCall.Add(*gtx.Ops);
  ti.Pop();
  const int tx = gap + icon.Size.X + std::max(-text.ink.Min.X, 0);
  const int ty = std::max(-m, 0) - text.ink.Min.Y;
  vetra::op::TransformStack tt = vetra::op::Offset({tx, ty}).Push(*gtx.Ops);
  text.call.Add(*gtx.Ops);
  tt.Pop();
  return {.Size = {tx + std::max(text.width, text.ink.Max.X),
                   std::max(std::max(m, 0) + icon.Size.Y, std::max(-m, 0) - text.ink.Min.Y + text.ink.Max.Y)}};
}

std::string accountInitial(std::string_view email) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!email.empty() && blank(email.front())) email.remove_prefix(1);
  while (!email.empty() && blank(email.back())) email.remove_suffix(1);
  if (email.empty()) return "我";
  int32_t i = 0;
  UChar32 c = 0;
  U8_NEXT(reinterpret_cast<const uint8_t*>(email.data()), i, int32_t(email.size()), c);
  if (c < 0) c = 0xFFFD;
  c = u_toupper(c);
  uint8_t out[U8_MAX_LENGTH];
  int32_t n = 0;
  U8_APPEND_UNSAFE(out, n, c);  // c is a valid code point: the mapping keeps it in range
  return std::string(reinterpret_cast<const char*>(out), size_t(n));
}

// --- Error toast ---

layout::Dimensions App::layoutErrorToast(const material::Theme& th, layout::Context gtx, const snap& s) {
  if (toastBtn.Clicked(gtx)) dismissError();
  // An error banner's toast, or a notice that is only a toast ("已下载「a.txt」").
  const bool due = !s.banner.empty() && gtx.Now < s.toastUntil;
  if (!due) {
    if (s.toastUntil != layout::Time{} && gtx.Now >= s.toastUntil) dismissError();
    return {};
  }
  gtx.Execute(vetra::op::InvalidateCmd{.At = s.toastUntil});
  return layout::Stack{.Alignment = layout::SE}.Layout(
      gtx, layout::Expanded([](layout::Context gtx) { return layout::Dimensions{.Size = gtx.Constraints.Min}; }),
      layout::Stacked([&](layout::Context gtx) {
        return layout::Inset{unit::Dp(0), unit::Dp(20), unit::Dp(0), unit::Dp(20)}.Layout(
            gtx, [&](layout::Context gtx) { return layoutErrorCard(th, s.banner, s.bannerBad, gtx); });
      }));
}

layout::Dimensions App::layoutErrorCard(const material::Theme& th, std::string message, bool bad,
                                        layout::Context gtx) {
  int l = dpx(gtx, 320);
  if (gtx.Constraints.Max.X > 0 && gtx.Constraints.Max.X < l) l = gtx.Constraints.Max.X;
  gtx.Constraints.Min.X = std::min(l, dpx(gtx, 180));
  gtx.Constraints.Max.X = l;
  return toastBtn.Layout(gtx, [&](layout::Context gtx) {
    vetra::io::semantic::Button.Add(*gtx.Ops);
    pointer::CursorPointer.Add(*gtx.Ops);
    vetra::op::MacroOp m = vetra::op::Record(*gtx.Ops);
    layout::Dimensions d = layout::Inset{unit::Dp(12), unit::Dp(12), unit::Dp(14), unit::Dp(14)}.Layout(
        gtx, [&](layout::Context gtx) {
          gtx.Constraints.Min.X = gtx.Constraints.Max.X;
          material::LabelStyle lb = material::Body2(th, message);
          lb.Color = bad ? palette::kError : palette::kBodyText;
          lb.MaxLines = 4;
          layout::Dimensions ld = lb.Layout(gtx);
          ld.Size.X = gtx.Constraints.Max.X;
          return ld;
        });
    vetra::op::CallOp call = m.Stop();
    if (bad) {
      paintRoundedRect(Rect(0, 0, d.Size.X, d.Size.Y), dpx(gtx, 8), dpx(gtx, 1), {0xff, 0xf8, 0xf8, 0xff},
                       {0xe8, 0xb4, 0xb4, 0xff}, gtx);
    } else {
      paintRoundedRect(Rect(0, 0, d.Size.X, d.Size.Y), dpx(gtx, 8), dpx(gtx, 1), palette::kWhite,
                       {0xd4, 0xd9, 0xe1, 0xff}, gtx);
    }
    call.Add(*gtx.Ops);
    return d;
  });
}

}  // namespace korvel::desktop
