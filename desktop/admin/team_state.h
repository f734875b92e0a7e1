// The state of the members page, my teams and the profile, in the three parts the App holds it
// in (desktop/app.h):
//   teamShared  what a frame reads, under `mu` and copied whole by every snapshot: the current
//               team's members, and the one-shot flags that a task raises and the next frame
//               applies to the widgets (applyOneShots) and lowers;
//   teamLocked  under `mu`, read by no frame: the member load's generation;
//   teamUI      the three pages' widgets, modals and filtered lists, on the window's task only.
// The App and the snapshot inherit them, so a field reads `app.memberEditID` and `s.members`.
//
//   auto rows = filterMembers(s.members, searchQuery(app.memberSearchEd, gtx));
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "desktop/cow.h"
#include "desktop/kit/field.h"
#include "service/records.h"
#include "toolkit/layout/layout.h"
#include "toolkit/widget/clickable.h"
#include "toolkit/widget/editor.h"
#include "toolkit/widget/scrollbar.h"

namespace korvel::desktop {

namespace widget = vetra::widget;

struct teamShared {
  cow<std::vector<service::Member>> members;
  bool memberLoading = false;
  bool clearInvite = false;
  bool clearTeamName = false;
  bool clearProfilePass = false;
  std::string fillProfile;
  layout::Time profileNameOK{};
  layout::Time profilePassOK{};
  uint64_t closeMember = 0;
};

struct teamLocked {
  int64_t memberGen = 0;
};

struct teamUI {
  widget::Editor inviteEd, teamNameEd, teamRenameEd, memberSearchEd, teamSearchEd, memberNameEd, memberTitleEd;
  widget::Editor profileNameEd, profileOldEd, profileNewEd, profileAgainEd;
  // The team's name as the rename modal received it.
  fieldFill teamRenameFill;
  bool profileOldVisible = false, profileNewVisible = false, profileAgainVisible = false;
  uint64_t memberEditID = 0;  // the member open in the editor; 0 none
  int memberTab = 0;
  bool memberConfirmOn = false;
  std::map<uint64_t, widget::Clickable> manageHits;
  std::map<uint64_t, widget::Clickable> memberHits;
  widget::List memberList, memberEditList, profileList, teamList;
  // The modals and the open tab and action card, closed by logout and page switches.
  bool inviteOn = false;
  int profileTab = 0;
  uint64_t teamActionID = 0;
  bool teamRenameOn = false, teamConfirmOn = false, teamCreateOn = false;
  // Members page, member editor, its confirmation and the invitation (admin/member.cpp). The
  // filtered list is kept with the list and the search text it was made from, so an idle frame
  // reads no member.
  int memberSearchHit = 0, memberNameHit = 0, memberTitleHit = 0, inviteHit = 0, inviteScrim = 0,
      memberConfirmScr = 0;
  widget::Clickable inviteBtn, inviteSaveBtn, inviteCancelBtn;
  std::array<widget::Clickable, 3> memberTabs;
  widget::Clickable memberBackBtn, memberSaveBtn, memberOwnerBtn, memberDeleteBtn, memberConfirmOK, memberConfirmNo;
  bool memberConfirmDel = false;
  cow<std::vector<service::Member>> memberShownFrom, memberShown;
  std::string memberShownFor;
  // Profile page (admin/profile.cpp).
  std::array<widget::Clickable, 2> profileTabs;
  int profileNameHit = 0, profileOldHit = 0, profileNewHit = 0, profileAgainHit = 0;
  widget::Clickable profileOldReveal, profileNewReveal, profileAgainReveal, profileNameSave, profilePassSave;
  // The my-teams page, its action card and the three team modals (admin/myteams.cpp). The
  // filtered list is kept with the list and the search text it was made from, so an idle frame
  // reads no team; `teamSheetW` is the width the sheet gave its rows in the last frame (0 before
  // it was drawn), which places the card; `teamPopCard` takes the presses on the card's blank
  // parts. The create button, search tag, more buttons (by team, made on first use and kept),
  // the card's seven items, and each modal's field tag, buttons and scrim tag.
  widget::Clickable teamAddBtn;
  int teamSearchHit = 0, teamSheetW = 0, teamPopScrim = 0, teamPopCard = 0;
  std::map<uint64_t, widget::Clickable> teamMoreHits;
  cow<std::vector<service::Team>> teamShownFrom, teamShown;
  std::string teamShownFor;
  widget::Clickable teamActDefault, teamActRename, teamActPerm, teamActHosts, teamActAudit, teamActQuit, teamActBreak;
  uint64_t teamRenameID = 0, teamConfirmID = 0;
  bool teamConfirmQuit = false;
  int teamNameHit = 0, teamScrim = 0, teamRenameHit = 0, teamRenameScrim = 0, teamConfirmScrim = 0;
  widget::Clickable teamSaveBtn, teamCancelBtn, teamRenameSave, teamRenameCancel, teamConfirmOK, teamConfirmCancel;
};

}  // namespace korvel::desktop
