// The team-level operations of the App: the current team, the page switch with its loads, the
// busy-guarded team operations and the team and member reloads.
#include "desktop/app.h"

#include <algorithm>

namespace korvel::desktop {

void App::selectTeam(uint64_t id) {
  bool other = false;
  {
    std::lock_guard lock(mu);
    other = id != teamID;
  }
  if (other && askBeforeLeavingEditor([this, id] { selectTeam(id); })) return;
  std::shared_ptr<sshsess::Conn> conn;
  bool members = false, leftFiles = false;
  {
    std::lock_guard lock(mu);
    if (id == teamID || std::ranges::find(*teams, id, &service::Team::ID) == teams->end()) return;
    memberEditID = 0;
    memberTab = 0;
    memberConfirmOn = false;
    teamID = id;
    if (page == pageMembers) {
      members = true;
      this->members = {};
      memberLoading = true;
    }
    if (page == pageFiles) {
      conn = detachFilesLocked();
      page = pageHosts;
      leftFiles = true;
    }
  }
  // As any other way off the page: a running upload stops and removes its temporary first.
  if (leftFiles) leaveDetachedFiles(std::move(conn));
  // The disk and the loads run on tasks: no frame waits for them.
  go([this] { (void)saveSession(); });
  invalidate();
  go([this] { reloadTerms(); });
  if (members) go([this] { reloadMembers(); });
}

void App::openTeamHome(uint64_t id) {
  teamActionID = 0;
  selectTeam(id);
  bool current;
  {
    std::lock_guard lock(mu);
    current = teamID == id;
  }
  if (current) openPage(pageHosts);
}

void App::openPage(pageID target) {
  if (askBeforeLeavingEditor([this, target] { openPage(target); })) return;
  if (target != pageFiles) closeFiles();
  accountOpen = addOn = splitOn = inviteOn = teamCreateOn = teamRenameOn = teamConfirmOn = false;
  teamActionID = 0;
  auditDetailOn = false;
  memberEditID = 0;
  memberTab = 0;
  memberConfirmOn = false;
  permOpen = -1;
  hostConfirmOn = false;
  for (widget::Editor* e : {&profileOldEd, &profileNewEd, &profileAgainEd}) e->SetText("");
  profileOldVisible = profileNewVisible = profileAgainVisible = false;
  profileTab = 0;
  std::string account;
  uint64_t permTeam;
  {
    std::lock_guard lock(mu);
    account = name;
    permTeam = permTeamID;
    page = target;
    banner.clear();
    bannerBad = false;
    switch (target) {
      case pageMembers:
        members = {};
        memberLoading = true;
        break;
      case pageTeamPerm:
      case pageHostPerm:
        permSections = {};
        permMembers = {};
        permLoading = true;
        break;
      case pageTeamHosts:
        hostTerms = {};
        hostLoading = true;
        break;
      case pageAudit:
        auditRows = {};
        auditLoading = true;
        break;
      default:
        break;
    }
  }
  if (target == pageProfile) profileNameEd.SetText(account);
  invalidate();
  switch (target) {
    case pageMembers:
      go([this] { reloadMembers(); });
      break;
    case pageTeams:
      go([this] { reloadTeamList(); });
      break;
    case pageTeamPerm:
    case pageHostPerm:
      go([this, permTeam] { reloadPerm(permTeam); });
      break;
    case pageTeamHosts:
      go([this] { reloadHosts(); });
      break;
    case pageAudit:
      go([this, server = auditServerQ, user = auditUserQ, command = auditCommandQ, from = auditFromQ,
          to = auditToQ] { reloadAudit(server, user, command, from, to); });
      break;
    default:
      break;
  }
}

void App::withTeam(const std::function<base::Status(const std::string&)>& op) {
  std::string tok;
  uint64_t team = 0;
  auto claim = claimBusy([&] {
    tok = token;
    team = teamID;
  });
  if (!claim) return;
  withTeam(heldChange{std::move(*claim), std::move(tok), team}, op);
}

void App::withTeam(heldChange c, const std::function<base::Status(const std::string&)>& op) {
  if (auto st = op(c.token); !st) {
    bannerMsg(st.error(), "");
  } else {
    reloadTeams(c.token, c.team);
  }
}  // the claim's release clears busy and redraws

namespace {

using teamOp = std::function<base::Status(const std::string&)>;

teamOp defaultOp(const App& a, uint64_t id) {
  return [&a, id](const std::string& tok) { return a.admin.SetDefaultTeam(tok, id); };
}
teamOp quitOp(const App& a, uint64_t id) {
  return [&a, id](const std::string& tok) { return a.admin.QuitTeam(tok, id); };
}
teamOp breakupOp(const App& a, uint64_t id) {
  return [&a, id](const std::string& tok) { return a.admin.BreakupTeam(tok, id); };
}
teamOp renameOp(const App& a, uint64_t id, std::string newName) {
  return [&a, id, newName = std::move(newName)](const std::string& tok) { return a.admin.RenameTeam(tok, id, newName); };
}

}  // namespace

void App::setDefaultTeam(uint64_t id) { withTeam(defaultOp(*this, id)); }
void App::setDefaultTeam(heldChange c, uint64_t id) { withTeam(std::move(c), defaultOp(*this, id)); }

void App::quitTeam(uint64_t id) { withTeam(quitOp(*this, id)); }
void App::quitTeam(heldChange c, uint64_t id) { withTeam(std::move(c), quitOp(*this, id)); }

void App::breakupTeam(uint64_t id) { withTeam(breakupOp(*this, id)); }
void App::breakupTeam(heldChange c, uint64_t id) { withTeam(std::move(c), breakupOp(*this, id)); }

void App::renameTeam(uint64_t id, std::string newName) { withTeam(renameOp(*this, id, std::move(newName))); }
void App::renameTeam(heldChange c, uint64_t id, std::string newName) {
  withTeam(std::move(c), renameOp(*this, id, std::move(newName)));
}

void App::reloadTeams(const std::string& tok, uint64_t previous) {
  auto listed = admin.Teams(tok);
  if (!listed) {
    bannerMsg(listed.error(), "");
    return;
  }
  bool changed, onMembers;
  uint64_t now;
  {
    std::lock_guard lock(mu);
    // The list of an account that has since logged out never shows under the next one.
    if (token != tok) return;
    now = pickTeam(*listed, previous);
    changed = now != teamID;
    teams = std::move(*listed);
    teamID = now;
    banner.clear();
    bannerBad = false;
    toastUntil = {};
    if (now == 0) {
      terms = {};
      this->members = {};
      memberLoading = false;
    }
    onMembers = page == pageMembers;
  }
  if (changed) {
    (void)saveSession();
    if (now != 0) {
      reloadTerms();
      if (onMembers) reloadMembers();
    }
  }
  invalidate();
}

void App::reloadTeamList() {
  std::string tok;
  {
    std::lock_guard lock(mu);
    tok = token;
  }
  if (tok.empty()) {
    invalidate();
    return;
  }
  auto listed = admin.Teams(tok);
  {
    std::lock_guard lock(mu);
    if (token != tok) return;
    if (!listed) {
      noteBannerLocked(&listed.error(), "");
    } else {
      teams = std::move(*listed);
      clearErrorBannerLocked();
    }
  }
  invalidate();
}

void App::addTeam(std::string teamName) {
  std::string tok;
  auto claim = claimBusy([&] { tok = token; });
  if (!claim) return;
  addTeam(heldChange{std::move(*claim), std::move(tok)}, std::move(teamName));
}

void App::addTeam(heldChange c, std::string teamName) {
  const std::string& tok = c.token;
  auto made = admin.CreateTeam(tok, teamName);
  if (!made) {
    bannerMsg(made.error(), "");
    return;
  }
  {
    std::lock_guard lock(mu);
    if (token != tok) return;
    teams = std::move(made->teams);
    teamID = made->team.ID;
    clearTeamName = true;
    banner.clear();
    bannerBad = false;
    toastUntil = {};
  }
  (void)saveSession();
  reloadTerms();
}

void App::reloadMembers() {
  std::string tok;
  uint64_t team;
  int64_t kept;
  {
    std::lock_guard lock(mu);
    kept = beginGenerationLocked(memberGen, memberLoading);
    tok = token;
    team = teamID;
    // Without an account or a team there is nothing to load: the list is not left loading.
    if (tok.empty() || team == 0) memberLoading = false;
  }
  if (tok.empty() || team == 0) {
    invalidate();
    return;
  }
  applyGenerated(kept, memberGen, memberLoading, members, admin.Members(tok, team));
}

}  // namespace korvel::desktop
