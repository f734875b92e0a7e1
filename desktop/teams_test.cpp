#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "desktop/app.h"
#include "desktop/session.h"
#include "desktop/testing.h"
#include "tests/fixtures/trelmar/server.h"
#include "tests/fixtures/trelmar/store.h"

namespace korvel::desktop {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace trelmar = fixtures::trelmar;
using testing::waitUntil;

// The owner of two teams, the second its default.
constexpr const char* kData = R"({
  "users": [{"id": 1, "email": "owner@x", "password": "owner-pass-1", "name": "王敏", "default_team": 8}],
  "teams": [{"id": 7, "name": "运维组", "owner": "owner@x",
             "terms": [{"id": 1, "mark": "web", "ip": "10.0.0.1", "user": "root", "password": "w"}]},
            {"id": 8, "name": "开发组", "owner": "owner@x",
             "terms": [{"id": 2, "mark": "db", "ip": "10.0.0.2", "user": "pg", "password": "p"}]}]
})";

class TeamsTest : public ::testing::Test {
 protected:
  fs::path root;
  std::unique_ptr<trelmar::Store> store = trelmar::Store::Load(nlohmann::json::parse(kData)).value();
  trelmar::Server srv;
  testing::fakeWindow win;
  std::unique_ptr<App> app;

  TeamsTest() {
    char tmpl[] = "/tmp/korvel-teams-XXXXXX";
    root = mkdtemp(tmpl);
    setenv("XDG_CONFIG_HOME", root.c_str(), 1);
    store->Mount(srv);
    app = testing::appFor(srv.URL(), &win);
    app->enter(app->client->Login(app->deadline(kCallDeadline), "owner@x", "owner-pass-1").value());
    srv.ClearRequests();
  }
  ~TeamsTest() override {
    app.reset();
    fs::remove_all(root);
  }
  snap s() { return app->snapshot(); }
  std::vector<std::string> targets() {
    std::vector<std::string> out;
    for (const auto& r : srv.Requests()) out.push_back(r.method + " " + r.target);
    return out;
  }
  // The stored team once every task of the App has ended.
  uint64_t storedTeamAfterTasks() {
    app.reset();
    return loadSession().value().TeamID;
  }
};

TEST_F(TeamsTest, OpenPageStartsItsLoad) {
  app->accountOpen = app->addOn = app->splitOn = app->inviteOn = app->teamConfirmOn = true;
  app->teamActionID = 7;
  app->permOpen = 2;
  app->profileOldEd.SetText("old");
  for (int p : {pageHosts, pageFiles, pageProfile}) app->openPage(p);
  EXPECT_EQ(app->profileNameEd.Text(), "王敏");
  EXPECT_EQ(app->profileOldEd.Text(), "");
  EXPECT_FALSE(app->accountOpen || app->addOn || app->splitOn || app->inviteOn || app->teamConfirmOn);
  EXPECT_EQ(app->teamActionID, 0u);
  EXPECT_EQ(app->permOpen, -1);

  app->openPage(pageMembers);
  EXPECT_TRUE(s().memberLoading);
  ASSERT_TRUE(waitUntil(win, [&] { return !s().memberLoading; }));
  EXPECT_FALSE(s().members->empty());
  EXPECT_EQ(targets(), std::vector<std::string>{"GET /teams/8/members"});
  // The page shown again is reloaded.
  app->openPage(pageMembers);
  ASSERT_TRUE(waitUntil(win, [&] { return !s().memberLoading; }));
  app->openPage(pageTeams);
  ASSERT_TRUE(srv.WaitRequests(3, 30s));
  EXPECT_EQ(targets(), (std::vector<std::string>{"GET /teams/8/members", "GET /teams/8/members", "GET /teams"}));
  EXPECT_EQ(s().page, pageTeams);
}

TEST_F(TeamsTest, SelectTeam) {
  // The current team again: nothing, not even the file.
  fs::remove(root / "korvel" / "session.json");
  app->selectTeam(8);
  app->selectTeam(99);  // not listed
  EXPECT_TRUE(targets().empty());

  app->openPage(pageMembers);
  ASSERT_TRUE(waitUntil(win, [&] { return !s().memberLoading; }));
  app->selectTeam(7);
  snap now = s();
  EXPECT_EQ(now.teamID, 7u);
  EXPECT_TRUE(now.members->empty());
  EXPECT_TRUE(now.memberLoading);
  ASSERT_TRUE(waitUntil(win, [&] { return !s().memberLoading && s().terms->front().Mark == "web"; }));
  EXPECT_FALSE(s().members->empty());
  EXPECT_EQ(storedTeamAfterTasks(), 7u);
}

TEST_F(TeamsTest, TeamOperations) {
  // Another team made the default keeps the current one.
  app->setDefaultTeam(7);
  EXPECT_EQ(s().teamID, 8u);
  EXPECT_FALSE(s().busy);

  // While a change holds the flag, an operation sends nothing.
  {
    auto held = app->claimBusy();
    srv.ClearRequests();
    app->breakupTeam(8);
    EXPECT_TRUE(targets().empty());
  }

  // Dissolving the current team makes the default one current and stores it.
  app->breakupTeam(8);
  EXPECT_EQ(s().teamID, 7u);
  EXPECT_EQ(s().terms->front().Mark, "web");
  EXPECT_EQ(loadSession()->TeamID, 7u);
  // With no team left the lists empty and the file stores 0.
  app->openPage(pageMembers);
  ASSERT_TRUE(waitUntil(win, [&] { return !s().memberLoading; }));
  app->breakupTeam(7);
  snap now = s();
  EXPECT_EQ(now.teamID, 0u);
  EXPECT_TRUE(now.terms->empty() && now.members->empty());
  EXPECT_FALSE(now.memberLoading);
  EXPECT_EQ(loadSession()->TeamID, 0u);

  // A failure goes to the banner and keeps the list.
  app->renameTeam(99, "新名");
  EXPECT_TRUE(s().bannerBad);
  EXPECT_FALSE(s().busy);
}

TEST_F(TeamsTest, AddTeamBecomesCurrent) {
  app->openPage(pageTeams);
  app->addTeam("新组");
  snap now = s();
  EXPECT_EQ(now.teamName, "新组");
  EXPECT_EQ(now.page, pageTeams);
  EXPECT_TRUE(now.terms->empty());
  EXPECT_EQ(loadSession()->TeamID, now.teamID);
}

TEST_F(TeamsTest, MembersWithoutAccountAreNotLeftLoading) {
  app->logout();
  app->reloadMembers();
  EXPECT_FALSE(s().memberLoading);
}

}  // namespace
}  // namespace korvel::desktop
