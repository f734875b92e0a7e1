// The host actions of the App, the host form's create and update: each runs on a task with the
// busy claim its caller took on the window's task (claimChange, admin/memberactions.cpp),
// makes one service call and follows a success with the reloads of the lists that show the team.
#include "desktop/app.h"

namespace korvel::desktop {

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
