// The member and host actions of the App: each runs on a task with the busy claim its caller
// took on the window's task, makes one service call and follows a success with the reloads the
// change needs.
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
  auto r = client->InviteMember(deadline(kCallDeadline), c.token, c.team, email);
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
  auto r = client->UpdateMember(deadline(kCallDeadline), c.token, c.team, member, memberName, title);
  if (!r) {
    bannerMsg(r.error(), "");
    return;
  }
  finishMember(member);
}

void App::transferMember(heldChange c, uint64_t member) {
  if (auto st = client->TransferOwner(deadline(kCallDeadline), c.token, c.team, member); !st) {
    bannerMsg(st.error(), "");
    return;
  }
  finishMember(member);
}

void App::deleteMember(heldChange c, uint64_t member) {
  if (auto st = client->DeleteMember(deadline(kCallDeadline), c.token, c.team, member); !st) {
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

namespace {

// The host form's outcome: a failure to the banner; a success empties the form's password
// field on the next frame, clears the banner and reloads the lists that show the team.
void finishTerm(App& a, uint64_t team, const base::Result<service::Term>& saved) {
  if (!saved) {
    a.bannerMsg(saved.error(), "");
    return;
  }
  {
    std::lock_guard lock(a.mu);
    a.clearPass = true;
    a.banner.clear();
    a.bannerBad = false;
    a.toastUntil = {};
  }
  a.reloadChangedTerms(team);
}

}  // namespace

void App::createTerm(heldChange c, service::TermInput in) {
  finishTerm(*this, c.team, client->CreateTerm(deadline(kCallDeadline), c.token, c.team, in));
}

void App::updateTerm(heldChange c, uint64_t host, service::TermInput in) {
  finishTerm(*this, c.team, client->UpdateTerm(deadline(kCallDeadline), c.token, c.team, host, in));
}

void App::reloadChangedTerms(uint64_t team) {
  bool current, listed;
  {
    std::lock_guard lock(mu);
    current = teamID == team;
    listed = page == pageTeamHosts && hostTeamID == team;
  }
  if (current) reloadTerms();
  if (listed) reloadHosts();
  invalidate();
}

}  // namespace korvel::desktop
