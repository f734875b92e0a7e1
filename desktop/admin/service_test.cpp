// The team pages' service on its own, with no App around it: each call against the fake
// service over real HTTP, its answer read back from the service's own lists.
#include "desktop/admin/service.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/fixtures/trelmar/server.h"
#include "tests/fixtures/trelmar/store.h"

namespace korvel::desktop {
namespace {

using namespace std::chrono_literals;
namespace trelmar = fixtures::trelmar;

// Team 7: its owner, dev and one host; three commands, the newest two copies of one.
constexpr const char* kData = R"({
  "users": [{"id": 1, "email": "owner@x", "password": "owner-pass-1", "name": "王敏", "default_team": 7},
            {"id": 2, "email": "dev@x", "password": "dev-pass-1", "name": "张", "default_team": 7},
            {"id": 3, "email": "new@x", "password": "new-pass-1", "name": "新"}],
  "teams": [{"id": 7, "name": "运维组", "owner": "owner@x", "members": [{"email": "dev@x"}],
             "terms": [{"id": 3, "mark": "web", "ip": "10.0.0.5", "user": "root", "password": "pw"}],
             "commands": [{"id": 1, "user": "dev@x", "term": 3, "command": "ls", "started_at": "2025-03-07T01:00:00Z"},
                          {"id": 2, "user": "dev@x", "term": 3, "command": "make install",
                           "started_at": "2025-03-07T01:05:02.123456789Z"},
                          {"id": 3, "user": "dev@x", "term": 3, "command": "make install",
                           "started_at": "2025-03-07T01:05:02.123456789Z"}]}]
})";

class TeamAdminTest : public ::testing::Test {
 protected:
  TeamAdminTest()
      : store_(trelmar::Store::Load(nlohmann::json::parse(kData)).value()),
        client_(std::make_shared<const client::Client>(client::New(srv_.URL()).value())) {
    store_->Mount(srv_);
  }

  // A call's context as the App gives one: a deadline (long, for a loaded machine).
  teamAdminDeps deps() {
    return {.Client = [this] { return client_; }, .Call = [] { return base::Context::Background().WithTimeout(60s); }};
  }
  std::string login(const char* email, const char* password) {
    return client_->Login(base::Context::Background().WithTimeout(60s), email, password).value().Token;
  }
  static std::vector<uint64_t> teamIDs(const std::vector<service::Team>& teams) {
    std::vector<uint64_t> out;
    for (const auto& t : teams) out.push_back(t.ID);
    return out;
  }
  static const service::Team* teamOf(const std::vector<service::Team>& teams, uint64_t id) {
    auto it = std::ranges::find(teams, id, &service::Team::ID);
    return it == teams.end() ? nullptr : &*it;
  }
  std::vector<std::string> targets() {
    std::vector<std::string> out;
    for (const auto& r : srv_.Requests()) out.push_back(r.method + " " + r.target);
    return out;
  }

  std::unique_ptr<trelmar::Store> store_;
  trelmar::Server srv_;
  std::shared_ptr<const client::Client> client_;
};

TEST_F(TeamAdminTest, MemberChangesShowInTheTeamsList) {
  teamAdmin admin(deps());
  const std::string owner = login("owner@x", "owner-pass-1");

  auto invited = admin.Invite(owner, 7, "new@x");
  ASSERT_TRUE(invited) << invited.error().Message();
  EXPECT_EQ(invited->Email, "new@x");
  auto saved = admin.UpdateMember(owner, 7, invited->ID, "小新", "测试");
  ASSERT_TRUE(saved) << saved.error().Message();
  auto members = admin.Members(owner, 7).value();
  auto it = std::ranges::find(members, invited->ID, &service::Member::ID);
  ASSERT_NE(it, members.end());
  EXPECT_EQ(it->Name, "小新");
  EXPECT_EQ(it->UserTitle, "测试");

  ASSERT_TRUE(admin.DeleteMember(owner, 7, invited->ID));
  EXPECT_EQ(std::ranges::count(admin.Members(owner, 7).value(), invited->ID, &service::Member::ID), 0);

  ASSERT_TRUE(admin.TransferOwner(owner, 7, 2));
  const auto devTeams = admin.Teams(login("dev@x", "dev-pass-1")).value();
  ASSERT_NE(teamOf(devTeams, 7), nullptr);
  EXPECT_TRUE(teamOf(devTeams, 7)->IsOwner);
  // The old owner is a member now: the service refuses the owner's changes, and says why.
  auto refused = admin.DeleteMember(owner, 7, 2);
  ASSERT_FALSE(refused);
  EXPECT_FALSE(refused.error().Message().empty());
}

TEST_F(TeamAdminTest, TeamsAreMadeRenamedMadeDefaultLeftAndBrokenUp) {
  teamAdmin admin(deps());
  const std::string owner = login("owner@x", "owner-pass-1");

  auto made = admin.CreateTeam(owner, "新组");
  ASSERT_TRUE(made) << made.error().Message();
  EXPECT_EQ(made->team.Name, "新组");
  const uint64_t id = made->team.ID;
  // The list comes with the team, and holds it.
  EXPECT_EQ(made->teams, admin.Teams(owner).value());
  ASSERT_NE(teamOf(made->teams, id), nullptr);

  ASSERT_TRUE(admin.RenameTeam(owner, id, "改名"));
  ASSERT_TRUE(admin.SetDefaultTeam(owner, id));
  auto listed = admin.Teams(owner).value();
  ASSERT_NE(teamOf(listed, id), nullptr);
  EXPECT_EQ(teamOf(listed, id)->Name, "改名");
  EXPECT_TRUE(teamOf(listed, id)->Default);
  EXPECT_FALSE(teamOf(listed, 7)->Default);

  ASSERT_TRUE(admin.BreakupTeam(owner, id));
  EXPECT_EQ(teamIDs(admin.Teams(owner).value()), std::vector<uint64_t>{7});

  const std::string dev = login("dev@x", "dev-pass-1");
  ASSERT_TRUE(admin.QuitTeam(dev, 7));
  EXPECT_TRUE(admin.Teams(dev).value().empty());
}

// A failed list after the team was made fails the call; the team is there all the same.
TEST_F(TeamAdminTest, ATeamMadeWithoutItsListIsAFailure) {
  teamAdmin admin(deps());
  const std::string owner = login("owner@x", "owner-pass-1");
  srv_.Script("GET", "/teams", trelmar::Reply::Error(500, "列表失败"));
  srv_.ClearRequests();
  auto made = admin.CreateTeam(owner, "新组");
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error().Message(), "列表失败");
  EXPECT_EQ(targets(), (std::vector<std::string>{"POST /teams", "GET /teams"}));
}

// The team's grants and a host's go to their own endpoints and never mix.
TEST_F(TeamAdminTest, PermissionsOfTheTeamOrOfOneHost) {
  const permScope scopes[] = {{.Team = 7}, {.Team = 7, .Host = 3}};
  const std::string paths[] = {"/teams/7/permissions", "/teams/7/terms/3/permissions"};
  teamAdmin admin(deps());
  const std::string owner = login("owner@x", "owner-pass-1"), dev = login("dev@x", "dev-pass-1");
  // The grants of "term_login" in the scope: their identifiers and their members.
  auto logins = [&](permScope scope) {
    std::vector<std::pair<uint64_t, uint64_t>> out;
    const service::PermView view = admin.Permissions(owner, scope).value();
    for (const auto& sec : view.Sections) {
      if (sec.Key != "term_login") continue;
      for (const auto& h : sec.Holders) out.emplace_back(h.ID, h.UserID);
    }
    return out;
  };
  for (int i : {0, 1}) {
    SCOPED_TRACE(paths[i]);
    const permScope scope = scopes[i], other = scopes[1 - i];
    srv_.ClearRequests();
    ASSERT_TRUE(admin.Grant(owner, scope, "term_login", "single_user", 2));
    const auto granted = logins(scope);
    ASSERT_EQ(granted.size(), 1u);
    EXPECT_EQ(granted[0].second, 2u);
    EXPECT_TRUE(logins(other).empty());
    EXPECT_EQ(targets(), (std::vector<std::string>{"POST " + paths[i], "GET " + paths[i], "GET " + paths[1 - i]}));

    // A plain member may not change them, and a grant is withdrawn only where it was made.
    EXPECT_FALSE(admin.Grant(dev, scope, "term_login", "everyone", 0));
    EXPECT_FALSE(admin.Revoke(owner, other, granted[0].first));
    EXPECT_EQ(logins(scope), granted);
    ASSERT_TRUE(admin.Revoke(owner, scope, granted[0].first));
    EXPECT_TRUE(logins(scope).empty());
  }
}

TEST_F(TeamAdminTest, CommandsFollowTheQueryAndShowEachCommandOnce) {
  teamAdmin admin(deps());
  const std::string owner = login("owner@x", "owner-pass-1");
  auto ids = [&](service::CommandQuery q) {
    std::vector<uint64_t> out;
    const auto rows = admin.Commands(owner, 7, std::move(q)).value();
    for (const auto& r : rows) out.push_back(r.ID);
    return out;
  };
  // Newest first, as the service lists them; the first of the copies stands for both.
  EXPECT_EQ(ids({}), (std::vector<uint64_t>{3, 1}));
  EXPECT_EQ(ids({.Command = "make"}), (std::vector<uint64_t>{3}));
  EXPECT_EQ(srv_.Requests().back().QueryValues().at("command"), "make");

  auto refused = admin.Commands(login("dev@x", "dev-pass-1"), 7, {});
  EXPECT_FALSE(refused);
}

TEST_F(TeamAdminTest, TheProfilesNameAndPassword) {
  teamAdmin admin(deps());
  const std::string dev = login("dev@x", "dev-pass-1");
  auto renamed = admin.UpdateName(dev, "张三");
  ASSERT_TRUE(renamed) << renamed.error().Message();
  EXPECT_EQ(renamed->Name, "张三");

  EXPECT_FALSE(admin.UpdatePassword(dev, "wrong-pass", "next-pass-1"));
  ASSERT_TRUE(admin.UpdatePassword(dev, "dev-pass-1", "next-pass-1"));
  const auto ctx = base::Context::Background().WithTimeout(60s);
  EXPECT_FALSE(client_->Login(ctx, "dev@x", "dev-pass-1"));
  EXPECT_TRUE(client_->Login(ctx, "dev@x", "next-pass-1"));
}

// Every call runs in the context the owner gives: once that has ended (the App gone), none
// reaches the service.
TEST_F(TeamAdminTest, EveryCallTakesTheOwnersContext) {
  const std::string owner = login("owner@x", "owner-pass-1");
  srv_.ClearRequests();
  int made = 0;
  teamAdmin admin({.Client = [this] { return client_; }, .Call = [&made] {
                     made++;
                     auto ctx = base::Context::Background().WithCancel();
                     ctx.Cancel();
                     return ctx;
                   }});
  const std::vector<std::pair<const char*, std::function<bool()>>> calls = {
      {"Members", [&] { return bool(admin.Members(owner, 7)); }},
      {"Invite", [&] { return bool(admin.Invite(owner, 7, "new@x")); }},
      {"UpdateMember", [&] { return bool(admin.UpdateMember(owner, 7, 2, "a", "b")); }},
      {"TransferOwner", [&] { return bool(admin.TransferOwner(owner, 7, 2)); }},
      {"DeleteMember", [&] { return bool(admin.DeleteMember(owner, 7, 2)); }},
      {"Teams", [&] { return bool(admin.Teams(owner)); }},
      {"CreateTeam", [&] { return bool(admin.CreateTeam(owner, "x")); }},
      {"RenameTeam", [&] { return bool(admin.RenameTeam(owner, 7, "x")); }},
      {"SetDefaultTeam", [&] { return bool(admin.SetDefaultTeam(owner, 7)); }},
      {"QuitTeam", [&] { return bool(admin.QuitTeam(owner, 7)); }},
      {"BreakupTeam", [&] { return bool(admin.BreakupTeam(owner, 7)); }},
      {"Permissions", [&] { return bool(admin.Permissions(owner, {.Team = 7})); }},
      {"Permissions of a host", [&] { return bool(admin.Permissions(owner, {.Team = 7, .Host = 3})); }},
      {"Grant", [&] { return bool(admin.Grant(owner, {.Team = 7}, "term_login", "everyone", 0)); }},
      {"Grant on a host",
       [&] { return bool(admin.Grant(owner, {.Team = 7, .Host = 3}, "term_login", "everyone", 0)); }},
      {"Revoke", [&] { return bool(admin.Revoke(owner, {.Team = 7}, 1)); }},
      {"Revoke on a host", [&] { return bool(admin.Revoke(owner, {.Team = 7, .Host = 3}, 1)); }},
      {"Commands", [&] { return bool(admin.Commands(owner, 7, {})); }},
      {"UpdateName", [&] { return bool(admin.UpdateName(owner, "x")); }},
      {"UpdatePassword", [&] { return bool(admin.UpdatePassword(owner, "owner-pass-1", "next-pass-1")); }},
  };
  for (const auto& [name, call] : calls) {
    const int before = made;
    EXPECT_FALSE(call()) << name;
    EXPECT_EQ(made, before + 1) << name;
  }
  EXPECT_EQ(targets(), std::vector<std::string>{});
}

}  // namespace
}  // namespace korvel::desktop
