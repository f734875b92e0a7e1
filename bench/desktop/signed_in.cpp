#include "bench/desktop/signed_in.h"

#include <utility>

namespace korvel::bench {

std::vector<service::Team> twoTeams() { return {{.ID = 1, .Name = "运维组"}, {.ID = 2, .Name = "测试组"}}; }

void signIn(desktop::App& app, std::vector<service::Team> teams, std::string email) {
  app.screen = desktop::screenHome;
  app.token = std::string("t");  // a move: GCC 12 warns falsely (-Wrestrict) on the assignment from a literal
  app.email = std::move(email);
  app.teamID = teams.front().ID;
  app.teams = std::move(teams);
}

std::vector<service::Term> sixtyHosts() {
  std::vector<service::Term> v;
  for (int i = 0; i < 60; i++) {
    v.push_back({.ID = uint64_t(i + 1),
                 .Mark = (i % 3 == 0 ? "生产-web-" : "node-") + std::to_string(i),
                 .IP = "10.0." + std::to_string(i / 16) + "." + std::to_string(i % 250),
                 .Port = 22,
                 .User = "deploy"});
  }
  return v;
}

void openEditor(desktop::App& app, std::string text) {
  app.fileOn = true;
  app.filePath = "/srv/app";
  app.fileEditOn = true;
  app.fileEditName = "main.txt";
  app.fileEditPath = "/srv/app/main.txt";
  app.fileEditBody = std::move(text);
  app.fileEditSeq++;
}

}  // namespace korvel::bench
