// The member actions of the App and the busy claim every change takes (the host actions are in
// home/hostactions.cpp): each runs on a task with the busy claim its caller took on the window's
// task, makes one service call and follows a success with the reloads the change needs.
#include "desktop/app.h"

namespace korvel::desktop {

std::optional<heldChange> App::claimChange(bool hostForm) {
  std::string tok;
  uint64_t team = 0;
  auto claim = claimBusy([&] {
    tok = token;
    team = hostForm && formTeam != 0 ? formTeam : teamID;
  });
  if (!claim) {
    bannerMsg(base::Error(kBusyText), "");
    return std::nullopt;
  }
  return heldChange{std::move(*claim), std::move(tok), team};
}

void App::inviteMember(heldChange c, std::string email) {
  auto r = admin.Invite(c.token, c.team, email);
  if (!r) {
    bannerMsg(r.error(), "");
    return;
  }
  reloadMembers();
  {
    std::lock_guard lock(mu);
    clearInvite = true;
    // A failed member reload keeps its error in the banner.
    if (!bannerBad) {
      banner.clear();
      toastUntil = {};
    }
  }
  invalidate();
}

void App::saveMember(heldChange c, uint64_t member, std::string memberName, std::string title) {
  auto r = admin.UpdateMember(c.token, c.team, member, memberName, title);
  if (!r) {
    bannerMsg(r.error(), "");
    return;
  }
  finishMember(member);
}

void App::transferMember(heldChange c, uint64_t member) {
  if (auto st = admin.TransferOwner(c.token, c.team, member); !st) {
    bannerMsg(st.error(), "");
    return;
  }
  finishMember(member);
}

void App::deleteMember(heldChange c, uint64_t member) {
  if (auto st = admin.DeleteMember(c.token, c.team, member); !st) {
    bannerMsg(st.error(), "");
    return;
  }
  finishMember(member);
}

void App::finishMember(uint64_t member) {
  reloadMembers();
  reloadTeamList();
  {
    std::lock_guard lock(mu);
    closeMember = member;
    if (!bannerBad) banner.clear();
  }
  invalidate();
}

}  // namespace korvel::desktop
