#include <functional>

#include <gtest/gtest.h>

#include "desktop/admin/adminfixture.h"
#include "desktop/app.h"

namespace korvel::desktop {
namespace {

namespace trelmar = fixtures::trelmar;
using testing::waitUntil;

class ActionsTest : public testing::adminFixture {
 protected:
  uint64_t memberID(const std::string& email) {
    const auto members = app->client->Members(app->deadline(kCallDeadline), tokenNow(), 7).value();
    for (const auto& m : members) {
      if (m.Email == email) return m.ID;
    }
    ADD_FAILURE() << email;
    return 0;
  }
};

TEST_F(ActionsTest, MemberActionsSendTheirCallThenReload) {
  signIn("owner@x", "owner-pass-1");
  const uint64_t dev = memberID("dev@x"), ops = memberID("ops@x");
  struct Case {
    const char* name;
    std::function<void(App&, heldChange)> act;
    std::string sent;  // method and path of the action's call
    nlohmann::json body;
    uint64_t closed;  // the member whose editor closes
  };
  const Case cases[] = {
      {"saveMember", [&](App& a, heldChange c) { a.saveMember(std::move(c), dev, "小张", "测试"); },
       "PUT /teams/7/members/" + std::to_string(dev), {{"name", "小张"}, {"user_title", "测试"}}, dev},
      {"deleteMember", [&](App& a, heldChange c) { a.deleteMember(std::move(c), dev); },
       "DELETE /teams/7/members/" + std::to_string(dev), nullptr, dev},
      {"transferMember", [&](App& a, heldChange c) { a.transferMember(std::move(c), ops); },
       "POST /teams/7/members/" + std::to_string(ops) + "/owner", nullptr, ops},
  };
  for (const Case& c : cases) {
    srv.ClearRequests();
    app->bannerMsg(std::nullopt, "旧的提示");
    auto held = app->claimChange();
    ASSERT_TRUE(held) << c.name;
    c.act(*app, std::move(*held));
    snap now = s();
    EXPECT_FALSE(now.busy) << c.name;
    EXPECT_EQ(now.banner, "") << c.name;
    EXPECT_EQ(now.closeMember, c.closed) << c.name;
    EXPECT_EQ(targets(), (std::vector<std::string>{c.sent, "GET /teams/7/members", "GET /teams"})) << c.name;
    const auto log = srv.Requests();
    ASSERT_FALSE(log.empty());
    if (!c.body.is_null()) {
      EXPECT_EQ(log.front().Json(), c.body) << c.name;
    }
  }
}

TEST_F(ActionsTest, InviteWithAFailingReloadKeepsItsErrorAndStillEmptiesTheField) {
  signIn("owner@x", "owner-pass-1");
  app->inviteEd.SetText("new@x");
  srv.Script("GET", "/teams/{team}/members", trelmar::Reply::Text(500, "oops"));
  auto held = app->claimChange();
  ASSERT_TRUE(held);
  app->inviteMember(std::move(*held), "new@x");
  EXPECT_EQ(targets(), (std::vector<std::string>{"POST /teams/7/members", "GET /teams/7/members"}));
  EXPECT_EQ(srv.Requests().front().body, R"({"email":"new@x"})");
  snap now = s();
  EXPECT_EQ(now.banner, "Trelmar 返回 500 Internal Server Error");
  EXPECT_TRUE(now.bannerBad);
  EXPECT_GT(now.toastUntil, d.Now());
  EXPECT_FALSE(now.busy);
  frame();
  EXPECT_EQ(app->inviteEd.Text(), "");
}

TEST_F(ActionsTest, RefusedOrFailedChangesKeepEverything) {
  signIn("dev@x", "dev-pass-1");
  app->inviteEd.SetText("new@x");
  // While a change holds the flag no claim is given: the banner says so, nothing is sent.
  {
    auto running = app->claimBusy();
    ASSERT_TRUE(running);
    EXPECT_FALSE(app->claimChange());
    EXPECT_FALSE(app->claimChange(true));
    snap now = s();
    EXPECT_EQ(now.banner, "正在处理，请稍候");
    EXPECT_TRUE(now.bannerBad);
    EXPECT_GT(now.toastUntil, d.Now());
  }
  EXPECT_TRUE(targets().empty());
  // A plain member's changes are refused by the service: its text in the banner, no flag raised.
  const std::function<void(App&, heldChange)> refused[] = {
      [](App& a, heldChange c) { a.inviteMember(std::move(c), "new@x"); },
      [](App& a, heldChange c) { a.deleteMember(std::move(c), 1); },
      [](App& a, heldChange c) { a.createTerm(std::move(c), {"m", "10.0.0.1", 22, "u", "p"}); },
  };
  for (const auto& act : refused) {
    app->dismissError();
    auto held = app->claimChange();
    ASSERT_TRUE(held);
    act(*app, std::move(*held));
    snap now = s();
    EXPECT_TRUE(now.bannerBad);
    EXPECT_FALSE(now.banner.empty());
    EXPECT_FALSE(now.busy || now.clearInvite);
    EXPECT_EQ(now.closeMember, 0u);
  }
  EXPECT_EQ(targets().size(), 3u);  // one refused call each, no reload
}

}  // namespace
}  // namespace korvel::desktop
