#include "desktop/home/hosts.h"

#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "desktop/admin/adminfixture.h"
#include "desktop/app.h"

namespace korvel::desktop {
namespace {

using namespace std::chrono_literals;
using testing::waitUntil;
namespace trelmar = fixtures::trelmar;

TEST(HostAddr, UserAndPortOnlyWhenSet) {
  EXPECT_EQ(hostAddr({1, "web", "10.0.0.5", 2222, "root"}), "root@10.0.0.5:2222");
  EXPECT_EQ(hostAddr({2, "", "10.0.0.6", 0, ""}), "10.0.0.6");
  EXPECT_EQ(hostAddr({3, "", "10.0.0.7", -1, "u"}), "u@10.0.0.7");
}

class HostsPageTest : public testing::adminFixture {
 protected:
  HostsPageTest() { signIn("ops@x", "ops-pass-1"); }
  void open(uint64_t team) {
    app->openHosts({.ID = team});
    ASSERT_TRUE(settle());
    frame();
  }
};

TEST_F(HostsPageTest, ListsAnotherTeamsHosts) {
  open(9);
  EXPECT_EQ(targets(), std::vector<std::string>{"GET /teams/9/terms/all"});
  EXPECT_EQ(s().teamID, 7u);
  for (const char* text : {"主机列表", "返回", "添加主机", "名称", "地址", "操作", "web", "root@10.0.0.5:2222", "10.0.0.6",
                           "编辑", "权限配置", "删除"}) {
    EXPECT_TRUE(shows(text)) << text;
  }
  type(app->hostSearchEd, "zzz");
  EXPECT_TRUE(shows("没有匹配的主机"));
  type(app->hostSearchEd, "web");
  EXPECT_TRUE(shows("web"));
  EXPECT_FALSE(shows("10.0.0.6"));

  // Permissions of a host: the host permissions page with its title; back to the team hosts page keeps the search.
  press(app->hostPermHit(1));
  EXPECT_EQ(s().page, pageHostPerm);
  EXPECT_EQ(app->permTitle, "权限配置「web」 10.0.0.5");
  {
    std::lock_guard lock(app->mu);
    EXPECT_EQ(app->permTeamID, 9u);
    EXPECT_EQ(app->permTermID, 1u);
  }
  app->openPage(pageTeamHosts);
  ASSERT_TRUE(settle());
  EXPECT_EQ(app->hostSearchEd.Text(), "web");
  // openHosts empties it; "返回" opens the team page.
  open(9);
  EXPECT_EQ(app->hostSearchEd.Text(), "");
  press(app->hostBack);
  EXPECT_EQ(s().page, pageTeams);
  // Team 0 opens nothing.
  app->openHosts({});
  EXPECT_EQ(s().page, pageTeams);
}

TEST_F(HostsPageTest, LoadingThenEmpty) {
  hold("GET", "/teams/{team}/terms/all", trelmar::Reply::Json(200, {{"terms", nlohmann::json::array()}}));
  app->openHosts({.ID = 9});
  frame();
  EXPECT_TRUE(shows("正在加载"));
  type(app->hostSearchEd, "web");  // a search without hosts is no "no match"
  EXPECT_TRUE(shows("正在加载"));
  release.set_value();
  ASSERT_TRUE(settle());
  frame();
  EXPECT_TRUE(shows("还没有主机"));
}

TEST_F(HostsPageTest, DeleteAsksThenDeletesAndReloads) {
  open(9);
  struct Case {
    uint64_t host;
    std::string question;
  };
  const Case cases[] = {{1, "确定删除主机「web」？"}, {2, "确定删除主机「10.0.0.6」？"}, {4, "确定删除主机「该主机」？"}};
  for (const Case& c : cases) {
    press(app->hostDelHit(c.host));
    ASSERT_TRUE(app->hostConfirmOn);
    frame();
    EXPECT_TRUE(shows("删除主机"));
    EXPECT_TRUE(shows(c.question)) << c.host;
    press(app->hostConfirmCancel);
    EXPECT_FALSE(app->hostConfirmOn);
  }
  // Another team's host: its page reloads, the home list does not.
  srv.ClearRequests();
  press(app->hostDelHit(1));
  press(app->hostConfirmOK);
  EXPECT_FALSE(app->hostConfirmOn);
  ASSERT_TRUE(waitRequest("GET", "/teams/9/terms/all"));
  ASSERT_TRUE(settle());
  EXPECT_EQ(targets(), (std::vector<std::string>{"DELETE /teams/9/terms/1", "GET /teams/9/terms/all"}));
  frame();
  EXPECT_FALSE(shows("web"));
  EXPECT_EQ(s().hostTerms->size(), 2u);

  // The current team's: the home cards lose it too.
  open(7);
  srv.ClearRequests();
  press(app->hostDelHit(3));
  press(app->hostConfirmOK);
  ASSERT_TRUE(waitRequest("GET", "/teams/7/terms"));
  ASSERT_TRUE(settle());
  EXPECT_EQ(targets(),
            (std::vector<std::string>{"DELETE /teams/7/terms/3", "GET /teams/7/terms/all", "GET /teams/7/terms"}));
  EXPECT_TRUE(s().terms->empty());
  EXPECT_TRUE(s().hostTerms->empty());
}

TEST_F(HostsPageTest, RefusedDeleteKeepsTheList) {
  open(9);
  srv.Script("DELETE", "/teams/{team}/terms/{term}", trelmar::Reply::Error(403, "没有权限删除主机"));
  srv.ClearRequests();
  press(app->hostDelHit(1));
  press(app->hostConfirmOK);
  ASSERT_TRUE(waitUntil(win, [&] { return s().bannerBad && !s().busy; }));
  EXPECT_EQ(s().banner, "没有权限删除主机");
  EXPECT_GT(s().toastUntil, d.Now());
  EXPECT_EQ(s().hostTerms->size(), 3u);
  EXPECT_EQ(targets(), std::vector<std::string>{"DELETE /teams/9/terms/1"});
}

TEST_F(HostsPageTest, ChangesWhileADeleteRunsAreRefusedAndKept) {
  open(9);
  hold("DELETE", "/teams/{team}/terms/{term}", trelmar::Reply::Json(200, nlohmann::json::object()));
  srv.ClearRequests();
  press(app->hostDelHit(1));
  press(app->hostConfirmOK);
  ASSERT_TRUE(srv.WaitRequests(1, 30s));
  ASSERT_TRUE(s().busy);
  // A second delete: the question stays, no second DELETE.
  press(app->hostDelHit(2));
  press(app->hostConfirmOK);
  EXPECT_TRUE(app->hostConfirmOn);
  EXPECT_EQ(s().banner, "正在处理，请稍候");
  press(app->hostConfirmCancel);
  // The form's "保存": open with its input, nothing posted.
  press(app->hostAddBtn);
  ASSERT_TRUE(app->addOn);
  type(app->markEd, "web-9");
  press(app->addBtn);
  EXPECT_TRUE(app->addOn);
  EXPECT_EQ(app->markEd.Text(), "web-9");
  EXPECT_EQ(s().banner, "正在处理，请稍候");
  release.set_value();
  ASSERT_TRUE(settle());
  EXPECT_EQ(targets(), (std::vector<std::string>{"DELETE /teams/9/terms/1", "GET /teams/9/terms/all"}));
}

TEST_F(HostsPageTest, StaleLoadsStoreNothing) {
  // Team 7's list answers late; team 9's page opened meanwhile shows only its rows.
  srv.Script("GET", "/teams/7/terms/all",
             trelmar::Reply::Json(200, {{"terms", nlohmann::json::array({{{"id", 50}, {"mark", "stale"}, {"ip", "10.9.9.9"}}})}})
                 .After(2s));
  {
    std::lock_guard lock(app->mu);
    app->hostTeamID = 7;
  }
  std::jthread late([&] { app->reloadHosts(); });
  ASSERT_TRUE(waitRequest("GET", "/teams/7/terms/all"));
  open(9);
  late.join();
  frame();
  EXPECT_TRUE(shows("web"));
  EXPECT_FALSE(shows("stale"));

  // A load from before a logout and another sign-in stores nothing for the next account.
  srv.Script("GET", "/teams/9/terms/all", trelmar::Reply::Json(200, {{"terms", nlohmann::json::array({{{"id", 51}, {"mark", "old"}}})}}).After(1s));
  srv.ClearRequests();
  std::jthread before([&] { app->reloadHosts(); });
  ASSERT_TRUE(waitRequest("GET", "/teams/9/terms/all"));
  app->logout();
  signIn("dev@x", "dev-pass-1");
  before.join();
  snap now = s();
  EXPECT_EQ(now.email, "dev@x");
  EXPECT_TRUE(now.hostTerms->empty());
  EXPECT_FALSE(now.hostLoading);
  EXPECT_FALSE(now.bannerBad);
}

}  // namespace
}  // namespace korvel::desktop
