// The window's two screens and the home screen's pages, by name.
//
//   if (s.screen == screenHome && s.page == pageFiles) layoutFilePage(th, gtx, s);
#pragma once

namespace korvel::desktop {

// The screen the window shows: the login form, or the home frame once signed in.
enum class screenID { login, home };
inline constexpr screenID screenLogin = screenID::login, screenHome = screenID::home;

// The pages of the home screen, the values of `page`.
enum class pageID { hosts, members, teams, files, teamPerm, teamHosts, hostPerm, profile, audit };
inline constexpr pageID pageHosts = pageID::hosts, pageMembers = pageID::members, pageTeams = pageID::teams,
                        pageFiles = pageID::files, pageTeamPerm = pageID::teamPerm, pageTeamHosts = pageID::teamHosts,
                        pageHostPerm = pageID::hostPerm, pageProfile = pageID::profile, pageAudit = pageID::audit;

// The page's name in code, for test and log messages: "hosts", "members", ….
constexpr const char* pageName(pageID p) {
  constexpr const char* names[] = {"hosts", "members", "teams", "files", "teamPerm", "teamHosts", "hostPerm", "profile", "audit"};
  return names[static_cast<int>(p)];
}

}  // namespace korvel::desktop
