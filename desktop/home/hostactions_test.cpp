#include <gtest/gtest.h>

#include "desktop/admin/adminfixture.h"
#include "desktop/app.h"

namespace korvel::desktop {
namespace {

using HostActionsTest = testing::adminFixture;

TEST_F(HostActionsTest, HostChangesReloadTheListsThatShowTheTeam) {
  signIn("ops@x", "ops-pass-1");
  const service::TermInput in{"web-2", "127.0.0.1", 22, "root", "pw "};
  auto create = [&](bool hostForm) {
    srv.ClearRequests();
    auto held = app->claimChange(hostForm);
    ASSERT_TRUE(held);
    base::Status answer = base::Fail("no answer");
    app->createTerm(std::move(*held), in, [&](base::Status st) {
      // The claim goes before the answer: the form may save again at once.
      EXPECT_FALSE(s().busy);
      answer = std::move(st);
    });
    EXPECT_TRUE(answer.has_value());
  };
  // On the server page: the current team's list alone.
  create(true);
  EXPECT_EQ(targets(), (std::vector<std::string>{"POST /teams/7/terms", "GET /teams/7/terms"}));
  EXPECT_EQ(srv.Requests().front().body,
            R"({"mark":"web-2","ip":"127.0.0.1","port":22,"user":"root","password":"pw "})");

  // The team hosts page of another team: the form acts on it and reloads that page only.
  app->openHosts({.ID = 9, .Name = "测试组"});
  ASSERT_TRUE(settle());
  {
    std::lock_guard lock(app->mu);
    app->formTeam = 9;
  }
  create(true);
  EXPECT_EQ(targets(), (std::vector<std::string>{"POST /teams/9/terms", "GET /teams/9/terms/all"}));

  // The page of the current team: both lists; an edit the same.
  app->openHosts({.ID = 7, .Name = "运维组"});
  ASSERT_TRUE(settle());
  {
    std::lock_guard lock(app->mu);
    app->formTeam = 7;
  }
  create(true);
  EXPECT_EQ(targets(),
            (std::vector<std::string>{"POST /teams/7/terms", "GET /teams/7/terms", "GET /teams/7/terms/all"}));
  srv.ClearRequests();
  auto held = app->claimChange(true);
  ASSERT_TRUE(held);
  app->updateTerm(std::move(*held), 3, {"ci", "10.0.7.3", 22, "ci", ""});
  EXPECT_EQ(targets(),
            (std::vector<std::string>{"PUT /teams/7/terms/3", "GET /teams/7/terms", "GET /teams/7/terms/all"}));
  EXPECT_EQ(s().hostTerms->size(), 3u);
}

}  // namespace
}  // namespace korvel::desktop
