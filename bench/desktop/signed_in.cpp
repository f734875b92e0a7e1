#include "bench/desktop/signed_in.h"

#include <utility>

namespace korvel::bench {

std::vector<service::Team> twoTeams() { return {{.ID = 1, .Name = "运维组"}, {.ID = 2, .Name = "测试组"}}; }

void signIn(desktop::App& app, std::vector<service::Team> teams, std::string email) {
  app.screen = 1;
  app.token = std::string("t");  // a move: GCC 12 warns falsely (-Wrestrict) on the assignment from a literal
  app.email = std::move(email);
  app.teamID = teams.front().ID;
  app.teams = std::move(teams);
}

}  // namespace korvel::bench
