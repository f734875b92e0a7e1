// The host actions of the App, the host form's create and update: each runs on a task with the
// busy claim its caller took on the window's task (claimChange, admin/memberactions.cpp),
// makes one service call and follows a success with the reloads of the lists that show the team.
#include "desktop/app.h"

namespace korvel::desktop {

namespace {

// The host form's outcome. The busy claim goes before the form hears of a refusal, so that a
// form shown the refusal can save again at once. A failure goes to `answered`, or to the banner
// without one; a success clears the banner while the claim still holds (a change started once
// the flag is free shows its own banner, which this must not wipe), then tells `answered` and
// reloads the lists that show the team.
void finishTerm(App& a, heldChange c, const base::Result<service::Term>& saved, const App::termAnswer& answered) {
  const uint64_t team = c.team;
  if (!saved) {
    c.claim.release();
    if (answered) {
      answered(base::Fail(saved.error()));
    } else {
      a.bannerMsg(saved.error(), "");
    }
    return;
  }
  {
    std::lock_guard lock(a.mu);
    a.banner.clear();
    a.bannerBad = false;
    a.toastUntil = {};
  }
  c.claim.release();
  if (answered) answered(base::Ok());
  a.reloadChangedTerms(team);
}

}  // namespace

void App::createTerm(heldChange c, service::TermInput in, const termAnswer& answered) {
  auto saved = client->CreateTerm(deadline(kCallDeadline), c.token, c.team, in);
  finishTerm(*this, std::move(c), saved, answered);
}

void App::updateTerm(heldChange c, uint64_t host, service::TermInput in, const termAnswer& answered) {
  auto saved = client->UpdateTerm(deadline(kCallDeadline), c.token, c.team, host, in);
  finishTerm(*this, std::move(c), saved, answered);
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
