#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <thread>
#include <sstream>

#include <gtest/gtest.h>

#include "desktop/app.h"
#include "desktop/app_testing.h"
#include "desktop/session.h"
#include "desktop/testing.h"
#include "tests/fixtures/trelmar/server.h"

namespace korvel::desktop {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace trelmar = fixtures::trelmar;
using testing::waitUntil;

// The owner of two teams, the second its default, and an account without teams.
constexpr const char* kData = R"({
  "users": [{"id": 1, "email": "owner@x", "password": "owner-pass-1", "name": "王敏", "default_team": 8},
            {"id": 2, "email": "solo@x", "password": "solo-pass-1", "name": "李"}],
  "teams": [{"id": 7, "name": "运维组", "owner": "owner@x",
             "terms": [{"id": 1, "mark": "web", "ip": "10.0.0.1", "user": "root", "password": "w"}]},
            {"id": 8, "name": "开发组", "owner": "owner@x",
             "terms": [{"id": 2, "mark": "db", "ip": "10.0.0.2", "user": "pg", "password": "p"}]}]
})";

// A member of three teams whose default is the last one.
constexpr const char* kMemberData = R"({
  "users": [{"id": 1, "email": "owner@x", "password": "owner-pass-1", "name": "王敏"},
            {"id": 3, "email": "dev@x", "password": "dev-pass-1", "name": "张", "default_team": 9}],
  "teams": [{"id": 7, "name": "运维组", "owner": "owner@x", "members": [{"email": "dev@x"}],
             "terms": [{"id": 1, "mark": "web", "ip": "10.0.0.1", "user": "root", "password": "w", "users": ["dev@x"]}]},
            {"id": 8, "name": "开发组", "owner": "owner@x", "members": [{"email": "dev@x"}],
             "terms": [{"id": 2, "mark": "db", "ip": "10.0.0.2", "user": "pg", "password": "p", "users": ["dev@x"]}]},
            {"id": 9, "name": "测试组", "owner": "owner@x", "members": [{"email": "dev@x"}],
             "terms": [{"id": 3, "mark": "ci", "ip": "10.0.0.3", "user": "ci", "password": "c", "users": ["dev@x"]}]}]
})";

class TeamsTest : public testing::appFixture {
 protected:
  TeamsTest() : TeamsTest(kData, "owner@x", "owner-pass-1") {}
  TeamsTest(const char* data, const char* email, const char* password) : appFixture(nlohmann::json::parse(data)) {
    signIn(email, password);
  }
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
  for (pageID p : {pageHosts, pageFiles, pageProfile}) app->openPage(p);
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

TEST_F(TeamsTest, OpenPageClosesEveryPopUpAndStartsOnlyItsLoad) {
  auto openEverything = [&] {
    app->accountOpen = app->addOn = app->splitOn = app->inviteOn = app->teamCreateOn = app->teamRenameOn =
        app->teamConfirmOn = app->auditDetailOn = app->memberConfirmOn = app->hostConfirmOn = true;
    app->fileNewTxtOn = app->fileMkdirOn = app->fileRenameOn = app->fileDeleteOn = app->filePropOn =
        app->fileMoveOn = app->fileEditAsk = true;
    app->teamActionID = 7;
    app->memberEditID = 1;
    app->memberTab = 1;
    app->permOpen = 2;
    app->profileTab = 1;
    for (widget::Editor* e : {&app->profileOldEd, &app->profileNewEd, &app->profileAgainEd}) e->SetText("旧");
    app->profileOldVisible = app->profileNewVisible = app->profileAgainVisible = true;
  };
  auto loading = [&] {
    snap now = s();
    return now.memberLoading || now.permLoading || now.hostLoading || now.auditLoading;
  };
  const std::pair<pageID, std::vector<std::string>> table[] = {
      {pageHosts, {}},
      {pageMembers, {"GET /teams/8/members"}},
      {pageTeams, {"GET /teams"}},
      {pageFiles, {}},
      {pageTeamPerm, {}},  // no team's permissions were asked for: nothing is sent
      {pageTeamHosts, {}},
      {pageHostPerm, {}},
      {pageProfile, {}},
      {pageAudit, {}},
  };
  for (const auto& [page, loads] : table) {
    openEverything();
    srv.ClearRequests();
    app->openPage(page);
    EXPECT_EQ(s().page, page);
    EXPECT_FALSE(app->accountOpen || app->addOn || app->splitOn || app->inviteOn || app->teamCreateOn ||
                 app->teamRenameOn || app->teamConfirmOn || app->auditDetailOn || app->memberConfirmOn ||
                 app->hostConfirmOn)
        << pageName(page);
    EXPECT_EQ(app->teamActionID, 0u);
    EXPECT_EQ(app->memberEditID, 0u);
    EXPECT_EQ(app->memberTab, 0);
    EXPECT_EQ(app->permOpen, -1);
    EXPECT_EQ(app->profileTab, 0);
    EXPECT_EQ(app->profileOldEd.Text() + app->profileNewEd.Text() + app->profileAgainEd.Text(), "");
    EXPECT_FALSE(app->profileOldVisible || app->profileNewVisible || app->profileAgainVisible);
    // Leaving the file page closes its dialogs; opening it keeps them.
    const bool fileDialogs = app->fileNewTxtOn && app->fileMkdirOn && app->fileRenameOn && app->fileDeleteOn &&
                             app->filePropOn && app->fileMoveOn && app->fileEditAsk;
    const bool noFileDialog = !(app->fileNewTxtOn || app->fileMkdirOn || app->fileRenameOn || app->fileDeleteOn ||
                                app->filePropOn || app->fileMoveOn || app->fileEditAsk);
    EXPECT_TRUE(page == pageFiles ? fileDialogs : noFileDialog) << pageName(page);
    ASSERT_TRUE(waitUntil(win, [&] { return !loading(); }));
    if (!loads.empty()) {
      ASSERT_TRUE(srv.WaitRequests(loads.size(), 30s));
    }
    EXPECT_EQ(targets(), loads) << pageName(page);
  }
  EXPECT_EQ(app->profileNameEd.Text(), "王敏");
}

TEST_F(TeamsTest, SelectTeam) {
  // The current team again: nothing, not even the file.
  fs::remove(home.file());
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
  // Switching away from the file page returns to the hosts page.
  app->openPage(pageFiles);
  app->selectTeam(8);
  EXPECT_EQ(s().page, pageHosts);
  EXPECT_EQ(storedTeamAfterTasks(), 8u);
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

class MemberTeamsTest : public TeamsTest {
 protected:
  MemberTeamsTest() : TeamsTest(kMemberData, "dev@x", "dev-pass-1") {}
};

TEST_F(MemberTeamsTest, QuittingTheCurrentTeamMakesTheDefaultCurrent) {
  ASSERT_EQ(s().teamID, 9u);
  app->selectTeam(8);
  ASSERT_TRUE(waitUntil(win, [&] { return !s().terms->empty() && s().terms->front().Mark == "db"; }));
  app->quitTeam(8);
  EXPECT_EQ(s().teamID, 9u);  // the default, not the first listed
  EXPECT_EQ(s().terms->front().Mark, "ci");
  EXPECT_EQ(loadSession()->TeamID, 9u);

  // With no team left the hosts and members are empty and the file stores 0.
  app->openPage(pageMembers);
  ASSERT_TRUE(waitUntil(win, [&] { return !s().memberLoading; }));
  ASSERT_FALSE(s().members->empty());
  app->quitTeam(9);
  app->quitTeam(7);
  snap now = s();
  EXPECT_EQ(now.teamID, 0u);
  EXPECT_TRUE(now.terms->empty() && now.members->empty());
  EXPECT_FALSE(now.memberLoading);
  EXPECT_EQ(storedTeamAfterTasks(), 0u);
}

TEST_F(MemberTeamsTest, TeamOperationsWhileOneRunsSendNothing) {
  // The first operation's request waits at the service until the second has been tried.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  srv.Handle("POST", "/teams/{team}/default", [released](const trelmar::Request&) {
    released.wait_for(30s);
    return trelmar::Reply::Json(200, nlohmann::json::object());
  });
  std::jthread first([&] { app->setDefaultTeam(7); });
  ASSERT_TRUE(srv.WaitRequests(1, 30s));
  EXPECT_TRUE(s().busy);
  app->setDefaultTeam(8);
  app->quitTeam(7);
  release.set_value();
  first.join();
  EXPECT_FALSE(s().busy);
  const auto sent = targets();
  EXPECT_EQ(std::count_if(sent.begin(), sent.end(), [](const std::string& t) { return t.starts_with("POST"); }), 1);
  EXPECT_EQ(sent.front(), "POST /teams/7/default");
  EXPECT_EQ(s().teamID, 9u);  // another team made the default keeps the current one
}

TEST_F(TeamsTest, AddTeamBecomesCurrent) {
  app->openPage(pageTeams);
  app->addTeam("新组");
  snap now = s();
  EXPECT_EQ(now.teamName(), "新组");
  EXPECT_EQ(now.page, pageTeams);
  EXPECT_TRUE(now.terms->empty());
  EXPECT_EQ(loadSession()->TeamID, now.teamID);
}

TEST_F(TeamsTest, TeamListOfAnEarlierAccountIsDropped) {
  const service::Session solo = app->client->Login(app->deadline(kCallDeadline), "solo@x", "solo-pass-1").value();
  struct Case {
    const char* name;
    size_t requestsBeforeList;
    std::function<void(App&, const std::string& token)> load;
  };
  const Case cases[] = {
      {"reloadTeamList", 0, [](App& a, const std::string&) { a.reloadTeamList(); }},
      {"reloadTeams", 0, [](App& a, const std::string& tok) { a.reloadTeams(tok, 8); }},
      {"addTeam", 1, [](App& a, const std::string&) { a.addTeam("新组"); }},
  };
  for (const Case& c : cases) {
    app->enter(app->client->Login(app->deadline(kCallDeadline), "owner@x", "owner-pass-1").value());
    const std::string tok = [&] {
      std::lock_guard lock(app->mu);
      return app->token;
    }();
    // The owner's team list waits at the service while the account changes.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    srv.Handle("GET", "/teams", [released](const trelmar::Request&) {
      released.wait_for(30s);
      return trelmar::Reply::Json(200, {{"teams", {{{"id", 7}, {"name", "运维组"}}}}});
    });
    srv.ClearRequests();
    std::jthread load([&] { c.load(*app, tok); });
    ASSERT_TRUE(srv.WaitRequests(c.requestsBeforeList + 1, 30s)) << c.name;
    app->logout();
    app->enter(solo);
    release.set_value();
    load.join();
    snap now = s();
    EXPECT_EQ(now.email, "solo@x") << c.name;
    EXPECT_TRUE(now.teams->empty()) << c.name;
    EXPECT_EQ(now.teamID, 0u) << c.name;
    EXPECT_FALSE(now.busy) << c.name;
  }
}

TEST_F(TeamsTest, MembersWithoutAccountAreNotLeftLoading) {
  app->logout();
  app->reloadMembers();
  EXPECT_FALSE(s().memberLoading);
}

}  // namespace
}  // namespace korvel::desktop
