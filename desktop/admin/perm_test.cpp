#include "desktop/admin/perm.h"

#include <algorithm>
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

// Team 7: its owner, the members dev and Ann; "团队管理员" held by nobody, "主机管理员" by the
// owner's role through a grant the page cannot withdraw, "使用所有主机" by dev; one host.
// Team 9: an administrator, a host administrator and dev, one host.
constexpr const char* kPermData = R"({
  "users": [{"id": 1, "email": "owner@x", "password": "owner-pass-1", "name": "王敏", "default_team": 7},
            {"id": 2, "email": "adm@x", "password": "adm-pass-1", "name": "管理", "default_team": 9},
            {"id": 3, "email": "ops@x", "password": "ops-pass-1", "name": "运维", "default_team": 9},
            {"id": 4, "email": "dev@x", "password": "dev-pass-1", "name": "张", "default_team": 7},
            {"id": 5, "email": "ann@x", "password": "ann-pass-1", "name": "Ann", "default_team": 7}],
  "teams": [{"id": 7, "name": "运维组", "owner": "owner@x",
             "members": [{"email": "dev@x"}, {"email": "ann@x"}],
             "grants": [{"key": "term_admin", "type": "team_owner", "read_only": true},
                        {"key": "term_login", "user": "dev@x"}],
             "terms": [{"id": 3, "mark": "", "ip": "10.0.0.5", "user": "root", "password": "pw"}]},
            {"id": 9, "name": "测试组", "owner": "owner@x", "admins": ["adm@x"], "term_admins": ["ops@x"],
             "members": [{"email": "dev@x"}],
             "terms": [{"id": 4, "mark": "web", "ip": "10.0.9.4", "user": "root", "password": "pw"}]}]
})";

service::PermSection section(std::vector<service::PermHolder> holders) {
  return {.Code = 1, .Key = "k", .Title = "t", .Desc = "d", .Holders = std::move(holders)};
}

std::vector<std::string> names(const std::vector<permChoice>& cs) {
  std::vector<std::string> out;
  for (const permChoice& c : cs) out.emplace_back(c.Name);
  return out;
}

TEST(PermCandidates, RolesAndMembersByHoldersAndQuery) {
  const std::vector<service::Member> members = {
      {.ID = 1, .Name = "王敏", .Email = "owner@x"}, {.ID = 4, .Name = "Dev Zhang", .Email = "dev@x"},
      {.ID = 5, .Name = "Ann", .Email = ""}, {.ID = 6, .Name = "Ölaf", .Email = "o@x"},
      {.ID = 8, .Name = "ZOË", .Email = "z@x"}};
  const service::PermHolder everyone{.ID = 10, .Name = "所有成员", .Type = "everyone"};
  const service::PermHolder owner{.ID = 11, .Name = "团队负责人", .Type = "team_owner", .ReadOnly = true};
  const service::PermHolder dev{.ID = 12, .UserID = 4, .Name = "Dev Zhang", .Type = "single_user"};
  struct Case {
    std::string query;
    std::vector<service::PermHolder> holders;
    std::vector<std::string> roles, members;
  };
  const Case cases[] = {
      {"", {}, {"所有成员", "团队负责人"}, {"王敏", "Dev Zhang", "Ann", "Ölaf", "ZOË"}},
      {"   ", {}, {"所有成员", "团队负责人"}, {"王敏", "Dev Zhang", "Ann", "Ölaf", "ZOË"}},
      {" DEV ", {}, {}, {"Dev Zhang"}},          // trimmed, lower-cased, e-mail or name
      {"ÖL", {}, {}, {"Ölaf"}},                  // beyond ASCII too
      {"oë", {}, {}, {"ZOË"}},                   // ASCII, then beyond
      {"@X", {}, {}, {"王敏", "Dev Zhang", "Ölaf", "ZOË"}},  // an empty e-mail matches nothing
      {"当前", {}, {"所有成员"}, {}},             // the role's second text
      {"负责", {}, {"团队负责人"}, {}},
      {"zzz", {}, {}, {}},
      // A held role is not offered; the other still is. A single user held is not offered, a
      // member held only through a role is.
      {"", {everyone}, {"团队负责人"}, {"王敏", "Dev Zhang", "Ann", "Ölaf", "ZOË"}},
      {"", {everyone, owner, dev}, {}, {"王敏", "Ann", "Ölaf", "ZOË"}},
  };
  for (const Case& c : cases) {
    auto [roles, people] = permCandidates(members, c.query, section(c.holders));
    EXPECT_EQ(names(roles), c.roles) << "query " << c.query;
    EXPECT_EQ(names(people), c.members) << "query " << c.query;
  }
  // Members out of ID order: the held one is still left out, the others keep their order.
  const std::vector<service::Member> shuffled = {members[3], members[1], members[0], members[2]};
  EXPECT_EQ(names(permCandidates(shuffled, "", section({dev})).second),
            (std::vector<std::string>{"Ölaf", "王敏", "Ann"}));
  auto [roles, people] = permCandidates(members, "", section({}));
  EXPECT_EQ(roles[0], (permChoice{"everyone", 0, "所有成员", "当前团队所有成员"}));
  EXPECT_EQ(roles[1], (permChoice{"team_owner", 0, "团队负责人", ""}));
  EXPECT_EQ(people[1], (permChoice{"single_user", 4, "Dev Zhang", "dev@x"}));
  EXPECT_EQ(permAddKey("term_login", "single_user", 4), "term_login/single_user/4");
}

TEST(PermMenuY, BelowElseAboveWhenItFits) {
  struct Case {
    int top, bottom, card, page, want;
  };
  const Case cases[] = {
      {100, 140, 200, 700, 144},  // fits below
      {500, 540, 200, 700, 296},  // not below, fits above
      {150, 190, 600, 700, 194},  // neither: below, past the bottom
      {204, 244, 200, 447, 0},    // above exactly at 0
  };
  for (const Case& c : cases) {
    EXPECT_EQ(detail::permMenuY(c.top, c.bottom, c.card, c.page, 4), c.want) << c.top;
  }
}

class PermPageTest : public testing::adminFixture {
 protected:
  PermPageTest() : adminFixture(kPermData) {}

  // Opens team 7's page as its owner and waits for the view.
  void openOwners() {
    signIn("owner@x", "owner-pass-1");
    app->openPerm(7);
    ASSERT_TRUE(settle());
    frame();
  }
  const service::PermSection& sectionOf(const snap& n, size_t i) { return (*n.permSections)[i]; }
  uint64_t holderID(size_t section, const std::string& name) {
    for (const auto& h : sectionOf(s(), section).Holders) {
      if (h.Name == name) return h.ID;
    }
    ADD_FAILURE() << "no holder " << name;
    return 0;
  }
  // Where field i is in the window, from the field's rectangle, the header (72 dp and the
  // hairline), the page's title row and the body's scrolling.
  vetra::image::Rectangle fieldInWindow(int i) {
    const int titleH = d.Frame([&](layout::Context gtx) {
                          gtx.Constraints = {.Min = {}, .Max = {1200, 782}};
                          return app->layoutPermTitle(*th, gtx);
                        }).Size.Y;
    frame();
    const int top = int(73 * d.Metric.PxPerDp) + titleH - app->permList.Position.Offset;
    return app->permFieldAt[size_t(i)].Add({0, top});
  }
  void clickField(int i) {
    const auto r = fieldInWindow(i);
    click({float(r.Min.X + 10), float(r.Min.Y + r.Dy() / 2)});
  }
  // A click a moment after the last (no two make a double click), a frame after the press and
  // one after the release, as a window draws them.
  void click(vetra::f32::Point p) {
    d.Advance(1s);
    d.Press(p);
    frame();
    d.Release(p);
    frame();
  }
  std::vector<std::string> menuLabels() {
    std::vector<std::string> out;
    bool in = false;
    for (const std::string& l : frame()) {
      const std::string text = l.substr(std::string("semantic label ").size());
      if (text == "角色" || text == "成员" || text == "无结果") in = true;
      if (in) out.push_back(text);
    }
    return out;
  }
};

TEST_F(PermPageTest, OwnerSeesTheCardsAfterLoading) {
  signIn("owner@x", "owner-pass-1");
  // The view as the service has it, answered once the test has seen the page loading.
  auto view = app->client->Permissions(app->deadline(kCallDeadline), tokenNow(), 7).value();
  srv.ClearRequests();
  hold("GET", "/teams/7/permissions", trelmar::Reply::Json(200, service::Encode(view)));
  app->openPerm(7);
  ASSERT_TRUE(waitRequest("GET", "/teams/7/permissions"));
  frame();
  EXPECT_TRUE(shows("正在加载"));
  EXPECT_TRUE(shows("权限配置"));
  EXPECT_TRUE(shows("返回"));
  release.set_value();
  ASSERT_TRUE(settle());
  const auto labels = frame();
  EXPECT_EQ(targets(), std::vector<std::string>{"GET /teams/7/permissions"});
  auto at = [&](const std::string& text) {
    return std::ranges::find(labels, "semantic label " + text) - labels.begin();
  };
  EXPECT_LT(at("团队管理员"), at("暂未添加成员"));
  EXPECT_LT(at("暂未添加成员"), at("主机管理员"));
  EXPECT_LT(at("主机管理员"), at("团队负责人"));
  EXPECT_LT(at("团队负责人"), at("使用所有主机"));
  EXPECT_LT(at("使用所有主机"), at("张"));
  EXPECT_LT(at("张"), ptrdiff_t(labels.size()));
  EXPECT_EQ(std::ranges::count(labels, "semantic label 以下成员域拥有此操作权限"), 3);
  EXPECT_EQ(std::ranges::count(labels, "semantic label 搜索角色、成员"), 3);
  // One "×": dev's; the owner's role grant is read-only.
  EXPECT_EQ(std::ranges::count(labels, "semantic label ×"), 1);
  EXPECT_EQ(app->permDel.size(), 1u);
  EXPECT_TRUE(app->permDel.contains(holderID(2, "张")));
}

TEST_F(PermPageTest, CardWidthAndFourthSectionWithoutSearch) {
  signIn("owner@x", "owner-pass-1");
  service::PermView view;
  for (int i = 0; i < 4; i++) {
    view.Sections.push_back({.Code = i, .Key = "k" + std::to_string(i), .Title = "权限" + std::to_string(i),
                             .Desc = "说明"});
  }
  srv.Script("GET", "/teams/7/permissions", trelmar::Reply::Json(200, service::Encode(view)));
  app->openPerm(7);
  ASSERT_TRUE(settle());
  const auto labels = frame();
  EXPECT_TRUE(shows("权限3"));
  EXPECT_EQ(std::ranges::count(labels, "semantic label 搜索角色、成员"), 3);
  EXPECT_EQ(std::ranges::count(labels, "semantic label 暂未添加成员"), 4);
  // Cards 760 dp at 24 dp for a 900 dp body, 252 dp for 300 dp; the field 12 dp into the box.
  for (float px : {1.0f, 2.0f}) {
    d.Metric = {.PxPerDp = px, .PxPerSp = px};
    struct Case {
      int body, card, field;
    };
    for (const Case& c : {Case{900, 760, 300}, Case{300, 252, 228}}) {
      const snap n = s();
      const layout::Dimensions dims = d.Frame([&](layout::Context gtx) {
        gtx.Constraints = {.Min = {}, .Max = {int(float(c.body) * px), 100000}};
        return app->layoutPermCard(*th, 0, 0, gtx, n);
      });
      EXPECT_EQ(dims.Size.X, int(float(24 + c.card) * px)) << c.body << " at " << px;
      EXPECT_EQ(app->permFieldAt[0].Min.X, int(36 * px));
      EXPECT_EQ(app->permFieldAt[0].Dx(), int(float(c.field) * px));
      EXPECT_EQ(app->permFieldAt[0].Dy(), int(40 * px));
    }
  }
}

// The open menu keeps the keyboard in its own field: when another field takes the focus (as
// Tab gives it), the menu closes and its text goes, as a press beside it does.
TEST_F(PermPageTest, AnotherFieldTakingTheFocusClosesTheMenu) {
  openOwners();
  clickField(0);
  ASSERT_EQ(app->permOpen, 0);
  type(app->permEd[0], "DEV");
  ASSERT_EQ(app->permOpen, 0);
  d.Execute(vetra::io::key::FocusCmd{&app->permEd[1]});
  frame();
  EXPECT_EQ(app->permOpen, -1);
  EXPECT_EQ(app->permEd[0].Text(), "");
  EXPECT_TRUE(d.Focused(&app->permEd[1]));
  d.Commit("x");
  frame();
  EXPECT_EQ(app->permOpen, -1);
  EXPECT_EQ(app->permEd[1].Text(), "x");
}

TEST_F(PermPageTest, MenuOffersGrantsAndFilters) {
  openOwners();
  clickField(0);
  ASSERT_EQ(app->permOpen, 0);
  EXPECT_TRUE(d.Focused(&app->permEd[0]));
  EXPECT_EQ(menuLabels(), (std::vector<std::string>{"角色", "所有成员 (当前团队所有成员)", "团队负责人", "成员",
                                                    "王敏 (owner@x)", "张 (dev@x)", "Ann (ann@x)"}));
  // The card starts 4 dp under the field, exactly as wide: a press on it (a heading) keeps the
  // menu; a press in the gap or beside it closes the menu, emptying the text.
  const auto r = fieldInWindow(0);
  const float gap = 4 * d.Metric.PxPerDp;
  click({float(r.Max.X - 2), float(r.Max.Y) + gap + 1});
  EXPECT_EQ(app->permOpen, 0);
  type(app->permEd[0], "DEV");
  EXPECT_EQ(menuLabels(), (std::vector<std::string>{"成员", "张 (dev@x)"}));
  type(app->permEd[0], " zzz ");
  EXPECT_EQ(menuLabels(), std::vector<std::string>{"无结果"});
  click({float(r.Min.X + 10), float(r.Max.Y) + gap - 2});
  EXPECT_EQ(app->permOpen, -1);
  EXPECT_EQ(app->permEd[0].Text(), "");
  EXPECT_FALSE(d.Focused(&app->permEd[0]));
  clickField(0);
  type(app->permEd[0], "所有");
  click({float(r.Max.X + 2), float(r.Max.Y) + gap + 1});
  EXPECT_EQ(app->permOpen, -1);
  EXPECT_EQ(app->permEd[0].Text(), "");

  // A pick closes the menu, empties the field and grants; the view and the team list follow.
  clickField(0);
  type(app->permEd[0], "所有");
  srv.ClearRequests();
  press(app->permAddHit(permAddKey("team_admin", "everyone", 0)));
  EXPECT_EQ(app->permOpen, -1);
  EXPECT_EQ(app->permEd[0].Text(), "");
  ASSERT_TRUE(waitRequest("GET", "/teams"));
  ASSERT_TRUE(settle());
  EXPECT_EQ(targets(), (std::vector<std::string>{"POST /teams/7/permissions", "GET /teams/7/permissions", "GET /teams"}));
  const auto posted = requests("POST", "/teams/7/permissions");
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0].Json(), nlohmann::json::parse(R"({"permission":"team_admin","domain_type":"everyone","domain_param":0})"));
  clickField(0);
  const auto again = menuLabels();
  EXPECT_EQ(std::ranges::count(again, "团队负责人"), 1);
  EXPECT_EQ(std::ranges::count(again, "所有成员 (当前团队所有成员)"), 0);
  // The new holder "所有成员" is in the card and may be withdrawn.
  EXPECT_EQ(holderID(0, "所有成员") != 0, true);
}

// The open menu keeps its candidates from frame to frame; a new view (reloaded while the menu
// stays open), another text and another section each show their own.
TEST_F(PermPageTest, TheOpenMenuFollowsTheViewTheTextAndTheSection) {
  openOwners();
  clickField(2);
  ASSERT_EQ(app->permOpen, 2);
  const std::vector<std::string> roles = {"角色", "所有成员 (当前团队所有成员)", "团队负责人", "成员"};
  auto with = [&](std::vector<std::string> people) {
    std::vector<std::string> out = roles;
    out.insert(out.end(), people.begin(), people.end());
    return out;
  };
  EXPECT_EQ(menuLabels(), with({"王敏 (owner@x)", "Ann (ann@x)"}));
  // Ann holds it instead of dev now, and Bob joined: as many holder rows, so the field stays put.
  service::PermView view = app->client->Permissions(app->deadline(kCallDeadline), tokenNow(), 7).value();
  view.Sections[2].Holders = {{.ID = 900, .UserID = 5, .Name = "Ann", .Type = "single_user"}};
  view.Members.push_back({.ID = 6, .Name = "Bob", .Email = "bob@x"});
  srv.Script("GET", "/teams/7/permissions", trelmar::Reply::Json(200, service::Encode(view)));
  app->reloadPerm(7);
  EXPECT_EQ(menuLabels(), with({"王敏 (owner@x)", "张 (dev@x)", "Bob (bob@x)"}));
  ASSERT_EQ(app->permOpen, 2);
  type(app->permEd[2], "B");
  EXPECT_EQ(menuLabels(), (std::vector<std::string>{"成员", "Bob (bob@x)"}));
  type(app->permEd[2], "");
  EXPECT_EQ(menuLabels(), with({"王敏 (owner@x)", "张 (dev@x)", "Bob (bob@x)"}));
  // The same text on another section: that section's holders decide.
  clickField(0);
  clickField(0);
  ASSERT_EQ(app->permOpen, 0);
  EXPECT_EQ(menuLabels(), with({"王敏 (owner@x)", "张 (dev@x)", "Ann (ann@x)", "Bob (bob@x)"}));
}

TEST_F(PermPageTest, RemoveWithdrawsAndReloads) {
  openOwners();
  const uint64_t dev = holderID(2, "张");
  srv.ClearRequests();
  press(app->permDelHit(dev));
  ASSERT_TRUE(waitRequest("GET", "/teams"));
  ASSERT_TRUE(settle());
  EXPECT_EQ(targets(), (std::vector<std::string>{"DELETE /teams/7/permissions/" + std::to_string(dev),
                                                 "GET /teams/7/permissions", "GET /teams"}));
  EXPECT_EQ(srv.Requests()[0].body, "");
  frame();
  EXPECT_FALSE(shows("张"));
  EXPECT_TRUE(sectionOf(s(), 2).Holders.empty());
}

TEST_F(PermPageTest, HostPagesGrantAndReloadTheCurrentTeamsHosts) {
  signIn("owner@x", "owner-pass-1");
  struct Case {
    uint64_t team;
    service::Term host;
    std::string title;
    std::vector<std::string> after;  // what follows the grant
  };
  const Case cases[] = {
      {7, {.ID = 3, .Mark = "", .IP = "10.0.0.5"}, "权限配置「」 10.0.0.5",
       {"POST /teams/7/terms/3/permissions", "GET /teams/7/terms/3/permissions", "GET /teams/7/terms"}},
      {9, {.ID = 4, .Mark = "web", .IP = "10.0.9.4"}, "权限配置「web」 10.0.9.4",
       {"POST /teams/9/terms/4/permissions", "GET /teams/9/terms/4/permissions"}},
  };
  for (const Case& c : cases) {
    srv.ClearRequests();
    app->openHostPerm(c.team, c.host);
    ASSERT_TRUE(settle());
    frame();
    EXPECT_EQ(s().page, pageHostPerm);
    EXPECT_TRUE(shows(c.title));
    EXPECT_TRUE(shows("登录主机"));
    const std::string base = "/teams/" + std::to_string(c.team) + "/terms/" + std::to_string(c.host.ID);
    EXPECT_EQ(targets(), std::vector<std::string>{"GET " + base + "/permissions"});
    srv.ClearRequests();
    clickField(0);
    press(app->permAddHit(permAddKey("term_login", "single_user", 4)));
    ASSERT_TRUE(waitRequest("GET", base + "/permissions"));
    ASSERT_TRUE(settle());
    EXPECT_EQ(targets(), c.after) << c.team;
    EXPECT_EQ(requests("POST", base + "/permissions")[0].Json(),
              (nlohmann::json{{"permission", "term_login"}, {"domain_type", "single_user"}, {"domain_param", 4}}));
    frame();
    EXPECT_TRUE(shows("张"));
    press(app->permBack);
    EXPECT_EQ(s().page, pageTeamHosts);
  }
  app->openPerm(7);
  ASSERT_TRUE(settle());
  press(app->permBack);
  EXPECT_EQ(s().page, pageTeams);
  // Team 0 and host 0 open nothing.
  app->openPerm(0);
  app->openHostPerm(7, {});
  EXPECT_EQ(s().page, pageTeams);
}

// The service decides who may: each call with a plain member's token is refused with its text,
// and nothing follows. Administrators of either kind may what their role allows.
TEST_F(PermPageTest, TheServiceDecidesWhoMay) {
  signIn("dev@x", "dev-pass-1");
  struct Load {
    uint64_t host;
    std::string path, refusal;
  };
  for (const Load& l : {Load{0, "/teams/7/permissions", "需要团队管理员权限"},
                        Load{3, "/teams/7/terms/3/permissions", "需要主机管理员权限"}}) {
    srv.ClearRequests();
    if (l.host == 0) {
      app->openPerm(7);
    } else {
      app->openHostPerm(7, {.ID = 3, .IP = "10.0.0.5"});
    }
    ASSERT_TRUE(settle());
    frame();
    EXPECT_TRUE(shows("无法加载权限配置"));
    EXPECT_EQ(s().banner, l.refusal);
    EXPECT_TRUE(s().bannerBad);
    EXPECT_GT(s().toastUntil, d.Now());
    EXPECT_EQ(targets(), std::vector<std::string>{"GET " + l.path});
  }
  // Changes sent anyway: refused, nothing reloaded.
  app->openPerm(7);
  ASSERT_TRUE(settle());
  for (bool add : {true, false}) {
    srv.ClearRequests();
    auto held = app->claimChange();
    ASSERT_TRUE(held);
    held->team = 7;
    if (add) {
      app->addPerm(std::move(*held), "team_admin", "single_user", 4);
    } else {
      app->deletePerm(std::move(*held), 2);
    }
    EXPECT_EQ(s().banner, "需要团队管理员权限");
    EXPECT_FALSE(s().busy);
    EXPECT_EQ(targets().size(), 1u);
  }

  // A read-only grant is refused to the owner too.
  app->logout();
  openOwners();
  srv.ClearRequests();
  auto held = app->claimChange();
  held->team = 7;
  app->deletePerm(std::move(*held), holderID(1, "团队负责人"));
  EXPECT_EQ(s().banner, "这项授权不能撤销");
  EXPECT_EQ(targets().size(), 1u);

  // The administrator manages team 9's; its host administrator only the hosts'.
  struct Who {
    const char *email, *password;
    bool team, host;
  };
  for (const Who& w : {Who{"adm@x", "adm-pass-1", true, true}, Who{"ops@x", "ops-pass-1", false, true}}) {
    app->logout();
    signIn(w.email, w.password);
    app->openPerm(9);
    ASSERT_TRUE(settle());
    EXPECT_EQ(!s().permSections->empty(), w.team) << w.email;
    app->openHostPerm(9, {.ID = 4, .IP = "10.0.9.4"});
    ASSERT_TRUE(settle());
    EXPECT_EQ(!s().permSections->empty(), w.host) << w.email;
  }
}

TEST_F(PermPageTest, ChangesWhileOneRunsAreRefusedAndKept) {
  signIn("owner@x", "owner-pass-1");
  service::PermView view = app->client->Permissions(app->deadline(kCallDeadline), tokenNow(), 7).value();
  view.Sections[2].Holders.push_back({.ID = 900, .UserID = 5, .Name = "Ann", .Type = "single_user"});
  srv.Script("GET", "/teams/7/permissions", trelmar::Reply::Json(200, service::Encode(view)));
  app->openPerm(7);
  ASSERT_TRUE(settle());
  frame();
  hold("DELETE", "/teams/7/permissions/{holder}", trelmar::Reply::Json(200, nlohmann::json::object()));
  srv.ClearRequests();
  press(app->permDelHit(900));
  ASSERT_TRUE(srv.WaitRequests(1, 30s));
  ASSERT_TRUE(s().busy);
  // A second "×": nothing sent, said why.
  press(app->permDelHit(holderID(2, "张")));
  EXPECT_EQ(s().banner, "正在处理，请稍候");
  // A pick: nothing sent; the menu stays open with its text.
  app->dismissError();
  clickField(0);
  type(app->permEd[0], "所有");
  press(app->permAddHit(permAddKey("team_admin", "everyone", 0)));
  EXPECT_EQ(app->permOpen, 0);
  EXPECT_EQ(app->permEd[0].Text(), "所有");
  EXPECT_EQ(s().banner, "正在处理，请稍候");
  EXPECT_EQ(targets(), std::vector<std::string>{"DELETE /teams/7/permissions/900"});
  release.set_value();
  ASSERT_TRUE(waitRequest("GET", "/teams"));
  ASSERT_TRUE(settle());
  // Afterwards a pick works.
  srv.ClearRequests();
  frame();
  press(app->permAddHit(permAddKey("team_admin", "everyone", 0)));
  ASSERT_TRUE(waitRequest("POST", "/teams/7/permissions"));
  ASSERT_TRUE(settle());
}

TEST_F(PermPageTest, OnlyTheNewestLoadShows) {
  signIn("owner@x", "owner-pass-1");
  service::PermView stale;
  stale.Sections.push_back({.Code = 1, .Key = "old", .Title = "旧的权限"});
  srv.Script("GET", "/teams/9/permissions", trelmar::Reply::Json(200, service::Encode(stale)).After(2s));
  // The first opening's load, answered only after the second opening's.
  {
    std::lock_guard lock(app->mu);
    app->permTeamID = 9;
  }
  std::jthread first([&] { app->reloadPerm(9); });
  ASSERT_TRUE(waitRequest("GET", "/teams/9/permissions"));
  app->openPerm(7);
  ASSERT_TRUE(settle());
  first.join();
  frame();
  EXPECT_TRUE(shows("团队管理员"));
  EXPECT_FALSE(shows("旧的权限"));
  EXPECT_FALSE(s().permLoading);
}

TEST_F(PermPageTest, FailuresKeepTheCards) {
  openOwners();
  const auto before = s().permSections;
  // A reload failing after a change: its error stays, the cards stay, no team list follows.
  srv.Script("GET", "/teams/7/permissions", trelmar::Reply::Error(500, "视图坏了"));
  srv.ClearRequests();
  clickField(0);
  press(app->permAddHit(permAddKey("team_admin", "team_owner", 0)));
  ASSERT_TRUE(waitRequest("GET", "/teams/7/permissions"));
  ASSERT_TRUE(settle());
  EXPECT_EQ(targets(), (std::vector<std::string>{"POST /teams/7/permissions", "GET /teams/7/permissions"}));
  EXPECT_EQ(s().banner, "视图坏了");
  EXPECT_EQ(*s().permSections, *before);
  frame();
  EXPECT_TRUE(shows("张"));

  // A stopped service.
  std::string url;
  {
    auto dead = trelmar::Server::Listen("127.0.0.1", 0).value();
    url = dead->URL();
  }
  app->client = std::make_shared<const client::Client>(client::New(url).value());
  clickField(0);
  press(app->permAddHit(permAddKey("team_admin", "team_owner", 0)));
  ASSERT_TRUE(waitUntil(win, [&] { return s().bannerBad && s().banner == "无法连接服务器" && !s().busy; }));
  EXPECT_EQ(*s().permSections, *before);
  frame();
  EXPECT_TRUE(shows("张"));
}

TEST_F(PermPageTest, MenuOpensAboveALowField) {
  openOwners();
  // Section 2's field lies low: its menu opens above it, its last row just over the gap.
  clickField(2);
  ASSERT_EQ(app->permOpen, 2);
  const auto r = fieldInWindow(2);
  Clickable& ann = app->permAddHit(permAddKey("term_login", "single_user", 5));
  d.Move({float(r.Min.X + 10), float(r.Min.Y - 4 - 2)});
  frame();
  frame();
  EXPECT_TRUE(ann.Hovered());
  d.Move({float(r.Min.X + 10), float(r.Min.Y - 4 + 2)});
  frame();
  frame();
  EXPECT_FALSE(ann.Hovered());

  // A press on another section's field only closes the open menu; the next one opens it.
  clickField(0);
  EXPECT_EQ(app->permOpen, -1);
  clickField(0);
  EXPECT_EQ(app->permOpen, 0);
}

TEST_F(PermPageTest, ScrollingTheFieldOutClosesTheMenuAtTwoPixelsPerDp) {
  d.Metric = {.PxPerDp = 2, .PxPerSp = 2};
  openOwners();
  clickField(0);
  ASSERT_EQ(app->permOpen, 0);
  type(app->permEd[0], "ann");
  EXPECT_EQ(menuLabels(), (std::vector<std::string>{"成员", "Ann (ann@x)"}));
  // The body scrolled until the field is above it (the dismiss layer lies over the body, so the
  // position is set as a scroll would leave it).
  app->permList.Position.Offset = 2000;
  frame();
  EXPECT_LT(fieldInWindow(0).Max.Y, 73 * 2);
  EXPECT_EQ(app->permOpen, -1);
  EXPECT_EQ(app->permEd[0].Text(), "ann");
  // Pressed again (scrolled back), it reopens with that text.
  d.Scroll({1100, 700}, {0, -2000});
  frame();
  EXPECT_EQ(app->permList.Position.Offset, 0);
  clickField(0);
  EXPECT_EQ(app->permOpen, 0);
  EXPECT_EQ(menuLabels(), (std::vector<std::string>{"成员", "Ann (ann@x)"}));
}

TEST_F(PermPageTest, NothingCrossesALogout) {
  // A load held back across a logout and another sign-in: nothing stored, nothing shown.
  for (trelmar::Reply reply : {trelmar::Reply::Error(403, "需要团队管理员权限"),
                               trelmar::Reply::Json(200, {{"sections", {{{"key", "k"}, {"title", "旧"}}}}})}) {
    signIn("owner@x", "owner-pass-1");
    srv.Script("GET", "/teams/7/permissions", std::move(reply).After(1s));
    {
      std::lock_guard lock(app->mu);
      app->permTeamID = 7;
    }
    std::jthread before([&] { app->reloadPerm(7); });
    ASSERT_TRUE(waitRequest("GET", "/teams/7/permissions"));
    app->logout();
    signIn("dev@x", "dev-pass-1");
    before.join();
    EXPECT_TRUE(s().permSections->empty());
    EXPECT_FALSE(s().bannerBad);
    EXPECT_EQ(s().banner, "");
    app->logout();
  }
  // A change whose account signed out meanwhile reloads nothing for the next one.
  srv.Script("POST", "/teams/7/permissions", trelmar::Reply::Json(200, nlohmann::json::object()).After(1s));
  signIn("owner@x", "owner-pass-1");
  auto held = app->claimChange();
  ASSERT_TRUE(held);
  held->team = 7;
  std::jthread change([&, c = std::move(*held)]() mutable { app->addPerm(std::move(c), "team_admin", "everyone", 0); });
  ASSERT_TRUE(waitRequest("POST", "/teams/7/permissions"));
  app->logout();
  signIn("dev@x", "dev-pass-1");
  change.join();
  for (const std::string& t : targets()) EXPECT_TRUE(t.starts_with("POST")) << t;  // no reload
  EXPECT_FALSE(s().busy);
}

}  // namespace
}  // namespace korvel::desktop
