// The signed-in state the page benchmarks start from: owner@example.com in team 1 of two teams.
#pragma once

#include <vector>

#include "desktop/app.h"

namespace korvel::bench {

// Sets the App's shared state as after a sign-in; the caller holds app.mu.
inline void signIn(desktop::App& app) {
  app.screen = 1;
  app.token = "t";
  app.email = "owner@example.com";
  app.teams = std::vector<service::Team>{{.ID = 1, .Name = "运维组"}, {.ID = 2, .Name = "测试组"}};
  app.teamID = 1;
}

}  // namespace korvel::bench
