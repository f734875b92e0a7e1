#include "desktop/admin/myteams.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <thread>

#include "desktop/admin/teamfixture.h"
#include "toolkit/gpu/testdata/partial_frames.h"
#include "desktop/fills_testing.h"

namespace korvel::desktop {
namespace {

using namespace std::chrono_literals;
using testing::fill;
using testing::fills;
using testing::fillsOf;
using vetra::image::Point;
namespace trelmar = fixtures::trelmar;

std::vector<std::string> names(const cow<std::vector<service::Team>>& list) {
  std::vector<std::string> out;
  for (const service::Team& t : *list) out.push_back(t.Name);
  return out;
}

TEST(FilterTeams, NameOnlyLowerCasedAndTrimmed) {
  const cow<std::vector<service::Team>> all = std::vector<service::Team>{
      {.ID = 1, .Name = "Team ab", .OwnerName = "Zed"},
      {.ID = 2, .Name = "abc", .OwnerName = "AB owner"},
      {.ID = 3, .Name = "a b"},
      {.ID = 4, .Name = "ÄRZTE", .OwnerName = "王敏"}};
  struct Case {
    const char* query;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"  AB ", {"Team ab", "abc"}},  // case and surrounding blanks do not matter; inner ones do
      {"ärzte", {"ÄRZTE"}},          // Unicode lower-casing
      {"王敏", {}},                   // never by the owner's name
      {"zed", {}},
      {"zzz", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(names(filterTeams(all, c.query)), c.want) << c.query;
  EXPECT_TRUE(filterTeams(all, " \t").sameAs(all));
  EXPECT_TRUE(filterTeams(all, "").sameAs(all));
}

TEST(TeamPopAt, BesideTheMoreButtonBelowOrAbove) {
  const layout::Position top{};
  const layout::Position scrolled{.First = 3, .Offset = 20};
  struct Case {
    const char* what;
    float pxPerDp;
    int sheetW;
    Point body;
    int row;
    layout::Position pos;
    Point card, want;
  };
  const Case cases[] = {
      // The first row at 1200 px: the card's right edge on the button's (1068 + 56).
      {"first row", 1, 1152, {1176, 620}, 1, top, {148, 157}, {976, 90}},
      {"second row", 1, 1152, {1176, 620}, 2, top, {148, 157}, {976, 138}},
      // Near the body's bottom it flips above the button (T = 394, 394 − 4 − 157).
      {"near the bottom", 1, 1152, {1176, 500}, 8, top, {148, 157}, {976, 233}},
      // Where it fits neither way it stays below and overflows.
      {"short body", 1, 1152, {1176, 150}, 2, top, {148, 157}, {976, 138}},
      // The scroll position moves it with its row.
      {"scrolled", 1, 1152, {1176, 620}, 5, scrolled, {148, 157}, {976, 118}},
      // Narrower than the card: at x = 0; without a sheet width yet, the body's.
      {"narrow", 1, 102, {126, 620}, 1, top, {148, 157}, {0, 90}},
      {"no sheet yet", 1, 0, {1176, 620}, 1, top, {148, 157}, {1000, 90}},
      {"nothing", 1, 0, {0, 620}, 1, top, {148, 157}, {0, 90}},
      // At 1.5 px per dp each length is rounded on its own: B = 1728 − 168 + 24 + (120 − 84) / 2,
      // T = 72 + (72 − 42) / 2.
      {"dense", 1.5f, 1728, {1764, 930}, 1, top, {222, 236}, {1464, 135}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(detail::teamPopAt(testing::scale(c.pxPerDp), c.sheetW, c.body, c.row, c.pos, c.card).String(),
              c.want.String())
        << c.what;
  }
}

// 运维组 (7): owner 王敏, administrator 赵强, host administrator 运维, member 李雷. 开发组 (8):
// 王敏 and 李雷, whose default it is. 新人 is in no team.
constexpr const char* kMyTeamsData = R"({
  "users": [{"id": 1, "email": "owner@x", "password": "owner-pass-1", "name": "王敏", "default_team": 8},
            {"id": 2, "email": "dev@x", "password": "dev-pass-1", "name": "李雷", "default_team": 8},
            {"id": 3, "email": "admin@x", "password": "admin-pass-1", "name": "赵强", "default_team": 7},
            {"id": 4, "email": "ops@x", "password": "ops-pass-1", "name": "运维", "default_team": 7},
            {"id": 5, "email": "new@x", "password": "new-pass-1", "name": "新人"}],
  "teams": [{"id": 7, "name": "运维组", "owner": "owner@x", "admins": ["admin@x"], "term_admins": ["ops@x"],
             "members": [{"email": "dev@x"}], "create_time": 1700000000,
             "terms": [{"id": 3, "mark": "ci", "ip": "10.0.7.3", "user": "ci", "password": "p"}]},
            {"id": 8, "name": "开发组", "owner": "owner@x", "members": [{"email": "dev@x"}],
             "create_time": 1710000000}]
})";

const char* const kItems[] = {"默认团队", "修改团队名", "权限配置", "主机列表", "审计列表", "退出团队", "解散团队"};

class MyTeamsTest : public testing::teamFixture {
 protected:
  explicit MyTeamsTest(const char* data = kMyTeamsData) : teamFixture(data) {}

  void as(const char* email, const char* password) {
    app->logout();
    signIn(email, password);
  }
  // The page opened, its team list loaded, the request log emptied.
  void open() {
    const cow<std::vector<service::Team>> before = s().teams;
    app->openPage(pageTeams);
    ASSERT_TRUE(waitUntil(win, [&] { return !s().teams.sameAs(before); }));
    ASSERT_TRUE(settle());
    srv.ClearRequests();
    frame();
  }
  // A row's more button pressed, and the frame that draws its card.
  void openCard(uint64_t team) {
    press(app->teamMoreHits[team]);
    ASSERT_EQ(app->teamActionID, team);
    frame();
  }
  // The card's items in drawing order.
  std::vector<std::string> cardItems() {
    std::vector<std::string> out;
    for (const std::string& l : d.Dump("semantic label")) {
      for (const char* item : kItems) {
        if (l == std::string("semantic label ") + item) out.push_back(item);
      }
    }
    return out;
  }
  // The labels drawn in this frame, without the prefix.
  std::vector<std::string> labels() {
    std::vector<std::string> out;
    for (const std::string& l : d.Dump("semantic label")) out.push_back(l.substr(strlen("semantic label ")));
    return out;
  }
  // The body's top-left corner (the sheet head's) and the card's (its shadow lies 2 px lower).
  Point bodyCorner() {
    auto head = fillsOf(d.Dump(), "#f8f9faff");
    EXPECT_FALSE(head.empty());
    return head.empty() ? Point{} : Point{int(head[0].r.Min.X), int(head[0].r.Min.Y)};
  }
  std::optional<vetra::f32::Rectangle> cardRect() {
    auto shadow = fillsOf(d.Dump(), "#00000018");
    if (shadow.empty()) return std::nullopt;
    vetra::f32::Rectangle r = shadow[0].r;
    r.Min.Y -= 2;
    r.Max.Y -= 2;
    return r;
  }
  std::string sessionTeam() {
    std::ifstream in(root / "korvel" / "session.json");
    auto j = nlohmann::json::parse(in, nullptr, false);
    return j.is_object() && j.contains("team_id") ? j["team_id"].dump() : "";
  }
  // The session file's written on a task that asks for no redraw: polled until it says so.
  bool waitSessionTeam(const char* id) {
    for (auto end = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < end;) {
      if (sessionTeam() == id) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
  uint64_t current() { return s().teamID; }
  bool toastShows() { return s().toastUntil > d.Now(); }
};

TEST_F(MyTeamsTest, ListsSearchesAndOpensATeam) {
  ASSERT_EQ(current(), 8u);
  const cow<std::vector<service::Team>> before = s().teams;
  app->openPage(pageTeams);
  ASSERT_TRUE(waitUntil(win, [&] { return !s().teams.sameAs(before); }));
  ASSERT_TRUE(settle());
  EXPECT_EQ(targets(), std::vector<std::string>{"GET /teams"});
  srv.ClearRequests();
  frame();
  for (const char* text : {"创建团队", "名称", "创建时间", "负责人", "操作", "运维组", "开发组", "2023-11-14",
                           "2024-03-09", "王敏"}) {
    EXPECT_TRUE(shows(text)) << text;
  }
  // "默认" follows the default team's name alone.
  std::vector<std::string> l = labels();
  ASSERT_EQ(std::ranges::count(l, "默认"), 1);
  auto tag = std::ranges::find(l, "默认");
  EXPECT_EQ(*(tag - 1), "开发组");

  struct Case {
    const char* query;
    std::vector<const char*> shown, hidden;
  };
  const Case cases[] = {
      {" 运维 ", {"运维组"}, {"开发组"}},
      {"王敏", {"没有匹配的团队"}, {"运维组", "开发组"}},  // the owner's name is not searched
      {"zzz", {"没有匹配的团队"}, {"运维组", "开发组"}},
      {"", {"运维组", "开发组"}, {"没有匹配的团队"}},
  };
  for (const Case& c : cases) {
    type(app->teamSearchEd, c.query);
    // The sheet's texts: what follows its last column head (the header names the current team).
    l = labels();
    const std::vector<std::string> sheet(std::ranges::find(l, "操作"), l.end());
    for (const char* t : c.shown) EXPECT_EQ(std::ranges::count(sheet, t), 1) << c.query << ": " << t;
    for (const char* t : c.hidden) EXPECT_EQ(std::ranges::count(sheet, t), 0) << c.query << ": " << t;
  }
  EXPECT_TRUE(srv.Requests().empty());  // searching and clearing reload nothing

  // The name opens the team's host cards, the team current.
  press(app->manageHits[7]);
  EXPECT_EQ(current(), 7u);
  EXPECT_EQ(s().page, pageHosts);
  EXPECT_TRUE(waitSessionTeam("7"));

  as("new@x", "new-pass-1");
  open();
  EXPECT_TRUE(shows("还没有团队"));
}

TEST_F(MyTeamsTest, CardOffersWhatTheRoleAllows) {
  struct Case {
    const char* email;
    const char* password;
    std::vector<std::string> items;
    bool rule;
  };
  const Case cases[] = {
      {"owner@x", "owner-pass-1", {"默认团队", "修改团队名", "审计列表", "解散团队"}, true},
      {"admin@x", "admin-pass-1", {"默认团队", "修改团队名", "权限配置", "审计列表", "退出团队"}, false},
      {"ops@x", "ops-pass-1", {"默认团队", "修改团队名", "主机列表", "退出团队"}, false},
      {"dev@x", "dev-pass-1", {"默认团队", "修改团队名", "退出团队"}, false},
  };
  for (const Case& c : cases) {
    as(c.email, c.password);
    open();
    openCard(7);
    EXPECT_EQ(cardItems(), c.items) << c.email;
    // The owner's rule over "解散团队": 1 px of #DDDDDD across the card.
    int rules = 0;
    for (const fill& f : fillsOf(d.Dump(), "#ddddddff")) {
      rules += f.shape == "rect" && f.r.Max.Y - f.r.Min.Y == 1 && f.r.Max.X - f.r.Min.X >= 140;
    }
    EXPECT_EQ(rules, c.rule ? 1 : 0) << c.email;
  }
}

TEST_F(MyTeamsTest, CardSitsBesideItsButtonAndCloses) {
  open();
  openCard(7);
  const Point body = bodyCorner();
  auto card = cardRect();
  ASSERT_TRUE(card);
  EXPECT_EQ(int(card->Min.X) - body.X, 976);
  EXPECT_EQ(int(card->Min.Y) - body.Y, 90);
  const auto active = fillsOf(d.Dump(), "#2c3136ff");
  ASSERT_EQ(active.size(), 1u);
  EXPECT_EQ(card->Max.X, active[0].r.Max.X);
  const vetra::f32::Point button{(active[0].r.Min.X + active[0].r.Max.X) / 2, (active[0].r.Min.Y + active[0].r.Max.Y) / 2};

  // Closed by the same button, by a press on the body beside the card, and by a search that
  // hides the team; none of them runs anything.
  d.Click(button);
  frame();
  EXPECT_EQ(app->teamActionID, 0u);
  frame();
  EXPECT_FALSE(cardRect());
  openCard(7);
  d.Click({float(body.X + 200), float(body.Y + 300)});
  frame();
  EXPECT_EQ(app->teamActionID, 0u);
  openCard(7);
  d.Click({card->Min.X + 2, card->Min.Y + 1});  // the card's blank inset keeps it open
  frame();
  EXPECT_EQ(app->teamActionID, 7u);
  type(app->teamSearchEd, "开发");
  EXPECT_EQ(app->teamActionID, 0u);
  type(app->teamSearchEd, "");
  frame();
  EXPECT_FALSE(cardRect());
  EXPECT_EQ(current(), 8u);
  EXPECT_FALSE(app->teamRenameOn || app->teamConfirmOn || app->teamCreateOn);
  EXPECT_TRUE(srv.Requests().empty());

  // In a short body the card of a low row opens above its button.
  for (const char* n : {"三组", "四组", "五组"}) app->addTeam(n);
  open();
  d.Constraints = layout::Exact({1200, 500});
  openCard(s().teams->back().ID);
  frame();
  card = cardRect();
  ASSERT_TRUE(card);
  const auto low = fillsOf(d.Dump(), "#2c3136ff");
  ASSERT_EQ(low.size(), 1u);
  EXPECT_EQ(card->Max.Y, low[0].r.Min.Y - 4);
  EXPECT_EQ(card->Max.X, low[0].r.Max.X);

  // In a body narrower than the card it lies at the body's left edge.
  d.Constraints = layout::Exact({150, 782});
  openCard(7);
  frame();
  card = cardRect();
  ASSERT_TRUE(card);
  EXPECT_EQ(int(card->Min.X), bodyCorner().X);
}

// The open card has the keyboard: Tab stops only on its items, in turn and round again, each
// stop drawn as the hover is; Escape closes it; Space runs the item focused. Nothing behind takes
// the focus, and Tab and Escape send nothing.
TEST_F(MyTeamsTest, TheOpenCardHasTheKeyboard) {
  struct Case {
    const char* email;
    const char* password;
    std::vector<widget::Clickable*> items;
  };
  App& a = *app;
  const Case cases[] = {
      {"owner@x", "owner-pass-1", {&a.teamActDefault, &a.teamActRename, &a.teamActAudit, &a.teamActBreak}},
      {"dev@x", "dev-pass-1", {&a.teamActDefault, &a.teamActRename, &a.teamActQuit}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.email);
    as(c.email, c.password);
    open();
    // Opened by a click on its button, as a user opens it.
    openCard(7);
    const auto active = fillsOf(d.Dump(), "#2c3136ff");
    ASSERT_EQ(active.size(), 1u);
    const vetra::f32::Point button{(active[0].r.Min.X + active[0].r.Max.X) / 2,
                                   (active[0].r.Min.Y + active[0].r.Max.Y) / 2};
    d.Click(button);
    frame();
    ASSERT_EQ(app->teamActionID, 0u);
    frame();
    d.Advance(1s);
    d.Click(button);
    frame();
    ASSERT_EQ(app->teamActionID, 7u);
    // The driver's Tab moves the focus only when no frame is pending, as a window's does: frames
    // until none is, however many the page asks for.
    auto idle = [&] {
      for (int k = 0; k < 100 && (k == 0 || d.Window().WantsFrame); k++) frame();
      ASSERT_FALSE(d.Window().WantsFrame);
    };
    idle();
    std::vector<std::string> was = d.Dump();
    for (size_t k = 0; k <= c.items.size(); k++) {
      d.Key("Tab");
      idle();
      std::vector<std::string> now = d.Dump();
      const auto focused = std::ranges::find_if(c.items, [&](widget::Clickable* b) { return d.Focused(b); });
      ASSERT_NE(focused, c.items.end()) << "Tab " << k + 1;
      EXPECT_EQ(size_t(focused - c.items.begin()), k % c.items.size()) << "Tab " << k + 1;
      EXPECT_NE(now, was) << "Tab " << k + 1 << ": the stop is not shown";
      EXPECT_FALSE(d.Focused(&app->teamSearchEd) || d.Focused(&app->teamAddBtn));
      was = std::move(now);
    }
    EXPECT_EQ(app->teamActionID, 7u);
    d.Key("⎋");
    frame();
    EXPECT_EQ(app->teamActionID, 0u);
    // Keys on the card changed nothing. (The sign-in's own calls may still be on their way on a
    // loaded machine: the reads, the visit report and the last account's logout.)
    for (const auto& r : srv.Requests()) {
      EXPECT_TRUE(r.method == "GET" || r.path == "/logout" || r.path == "/visit") << r.method << " " << r.path;
    }
    // Space on the second stop opens the rename modal, and nothing else.
    openCard(7);
    for (int k = 0; k < 2; k++) {
      idle();
      d.Key("Tab");
    }
    idle();
    ASSERT_TRUE(d.Focused(&app->teamActRename));
    d.Key("Space");
    frame();
    EXPECT_TRUE(app->teamRenameOn);
    EXPECT_EQ(app->teamActionID, 0u);
    app->teamRenameOn = false;
    frame();
  }
}

TEST_F(MyTeamsTest, ItemsOpenTheTeamsPages) {
  as("admin@x", "admin-pass-1");
  open();
  openCard(7);
  press(app->teamActPerm);
  EXPECT_EQ(s().page, pageTeamPerm);
  ASSERT_TRUE(waitRequest("GET", "/teams/7/permissions"));
  ASSERT_TRUE(settle());

  as("ops@x", "ops-pass-1");
  app->hostSearchEd.SetText("ci");
  open();
  openCard(7);
  press(app->teamActHosts);
  EXPECT_EQ(s().page, pageTeamHosts);
  EXPECT_EQ(app->hostSearchEd.Text(), "");
  ASSERT_TRUE(waitRequest("GET", "/teams/7/terms/all"));
  ASSERT_TRUE(settle());

  as("owner@x", "owner-pass-1");
  ASSERT_EQ(current(), 8u);
  open();
  openCard(7);
  press(app->teamActAudit);
  EXPECT_EQ(current(), 7u);
  EXPECT_EQ(s().page, pageAudit);
  ASSERT_TRUE(waitRequest("GET", "/teams/7/commands"));
  EXPECT_EQ(app->teamActionID, 0u);
}

TEST_F(MyTeamsTest, LeavesAndBreaksUpAfterAsking) {
  as("dev@x", "dev-pass-1");
  ASSERT_EQ(current(), 8u);
  open();
  openCard(7);
  press(app->teamActQuit);
  ASSERT_TRUE(app->teamConfirmOn);
  EXPECT_EQ(current(), 7u);  // current before the question is answered
  frame();
  for (const char* text : {"退出团队", "确定退出「运维组」？", "取消", "退出"}) EXPECT_TRUE(shows(text)) << text;
  press(app->teamConfirmCancel);
  EXPECT_FALSE(app->teamConfirmOn);
  EXPECT_EQ(current(), 7u);
  EXPECT_TRUE(waitSessionTeam("7"));
  ASSERT_TRUE(settle());
  EXPECT_TRUE(requests("POST", "/teams/7/quit").empty());

  openCard(7);
  press(app->teamActQuit);
  press(app->teamConfirmOK);
  EXPECT_FALSE(app->teamConfirmOn);
  ASSERT_TRUE(waitRequest("POST", "/teams/7/quit"));
  ASSERT_TRUE(waitUntil(win, [&] { return current() == 8u && !s().busy; }));
  frame();
  EXPECT_FALSE(shows("运维组"));

  // The owner's question names the team from the whole list, also while the search hides it.
  as("owner@x", "owner-pass-1");
  open();
  openCard(7);
  press(app->teamActBreak);
  type(app->teamSearchEd, "开发");
  frame();
  EXPECT_TRUE(shows("确定解散「运维组」？成员将无法再访问。"));
  EXPECT_TRUE(shows("解散"));
  srv.ClearRequests();
  press(app->teamConfirmOK);
  ASSERT_TRUE(waitRequest("POST", "/teams/7/breakup"));
  ASSERT_TRUE(settle());
  ASSERT_TRUE(waitUntil(win, [&] { return s().teams->size() == 1; }));

  // A team gone while its question is open is "该团队"; the confirm still names its ID.
  app->teamConfirmID = 99;
  app->teamConfirmQuit = true;
  app->teamConfirmOn = true;
  frame();
  EXPECT_TRUE(shows("确定退出「该团队」？"));
}

TEST_F(MyTeamsTest, CreatesAndRenames) {
  open();
  app->teamActionID = 7;
  press(app->teamAddBtn);
  EXPECT_TRUE(app->teamCreateOn);
  EXPECT_EQ(app->teamActionID, 0u);
  frame();
  for (const char* text : {"创建团队", "请输入团队名称", "取消"}) EXPECT_TRUE(shows(text)) << text;

  // Blanks: the message, the modal and the blanks stay.
  type(app->teamNameEd, "   ");
  d.Key("⏎");
  frame();
  EXPECT_EQ(errorBanner(), "请填写团队名称");
  EXPECT_TRUE(app->teamCreateOn);
  EXPECT_EQ(app->teamNameEd.Text(), "   ");
  // A press outside the card closes it, nothing sent, the text kept.
  type(app->teamNameEd, " X ");
  d.Click({20, 700});
  frame();
  EXPECT_FALSE(app->teamCreateOn);
  EXPECT_EQ(app->teamNameEd.Text(), " X ");
  EXPECT_TRUE(srv.Requests().empty());

  press(app->teamAddBtn);
  press(app->teamSaveBtn);
  EXPECT_FALSE(app->teamCreateOn);
  ASSERT_TRUE(waitRequest("POST", "/teams"));
  ASSERT_TRUE(settle());
  EXPECT_EQ(nlohmann::json::parse(requests("POST", "/teams")[0].body), (nlohmann::json{{"name", "X"}}));
  const auto made = std::ranges::find(*s().teams, "X", &service::Team::Name);
  ASSERT_NE(made, s().teams->end());
  EXPECT_EQ(current(), made->ID);
  frame();
  EXPECT_EQ(s().page, pageTeams);
  press(app->teamAddBtn);
  EXPECT_EQ(app->teamNameEd.Text(), "");
  press(app->teamCancelBtn);
  EXPECT_FALSE(app->teamCreateOn);

  // Renaming opens with the name and sends it even unchanged.
  openCard(7);
  press(app->teamActRename);
  ASSERT_TRUE(app->teamRenameOn);
  EXPECT_EQ(app->teamRenameEd.Text(), "运维组");
  frame();
  EXPECT_TRUE(shows("修改团队名"));
  EXPECT_TRUE(shows("保存"));
  srv.ClearRequests();
  press(app->teamRenameSave);
  EXPECT_FALSE(app->teamRenameOn);
  ASSERT_TRUE(waitRequest("PUT", "/teams/7"));
  ASSERT_TRUE(settle());
  EXPECT_EQ(nlohmann::json::parse(requests("PUT", "/teams/7")[0].body), (nlohmann::json{{"name", "运维组"}}));

  // A member may not: the service's refusal in the banner and its toast.
  as("dev@x", "dev-pass-1");
  open();
  openCard(7);
  press(app->teamActRename);
  type(app->teamRenameEd, "新名字");
  press(app->teamRenameSave);
  ASSERT_TRUE(waitRequest("PUT", "/teams/7"));
  ASSERT_TRUE(settle());
  EXPECT_EQ(errorBanner(), "需要团队管理员权限");
  EXPECT_TRUE(toastShows());
}

// Team 7's name is a mebibyte long (the service sets no bound).
class LongTeamNameTest : public MyTeamsTest {
 protected:
  LongTeamNameTest() : MyTeamsTest(data().c_str()) {}
  static const std::string& longName() {
    static const std::string n = std::string(1 << 20, 'n') + "尾";
    return n;
  }
  static const std::string& data() {
    static const std::string d = [] {
      nlohmann::json j = nlohmann::json::parse(kMyTeamsData);
      j["teams"][0]["name"] = longName();
      return j.dump();
    }();
    return d;
  }
};

// The rename field shows the start of the long name; "保存" untouched sends the team's whole
// name (an unchanged name still goes), never the cut start; an edit of the cut start is refused
// as too long (so is a paste the field cut), and a name the user wrote goes.
TEST_F(LongTeamNameTest, RenameNeverSendsTheCutName) {
  open();
  openCard(7);
  press(app->teamActRename);
  ASSERT_TRUE(app->teamRenameOn);
  EXPECT_EQ(app->teamRenameEd.Len(), kMaxFieldRunes);
  srv.ClearRequests();
  press(app->teamRenameSave);
  EXPECT_FALSE(app->teamRenameOn);
  ASSERT_TRUE(waitRequest("PUT", "/teams/7"));
  ASSERT_TRUE(settle());
  EXPECT_EQ(nlohmann::json::parse(requests("PUT", "/teams/7")[0].body), (nlohmann::json{{"name", longName()}}));

  srv.ClearRequests();
  openCard(7);
  press(app->teamActRename);
  frame();
  d.Execute(vetra::io::key::FocusCmd{&app->teamRenameEd});
  app->teamRenameEd.SetCaret(app->teamRenameEd.Len(), app->teamRenameEd.Len());  // Backspace at the end
  d.Key("⌫");
  frame();
  EXPECT_EQ(app->teamRenameEd.Len(), kMaxFieldRunes - 1);
  press(app->teamRenameSave);
  EXPECT_TRUE(app->teamRenameOn);
  EXPECT_EQ(errorBanner(), "团队名称过长");
  type(app->teamRenameEd, std::string(5000, 'p'));
  press(app->teamRenameSave);
  EXPECT_TRUE(app->teamRenameOn);
  EXPECT_EQ(errorBanner(), "团队名称过长");
  ASSERT_TRUE(settle());
  EXPECT_TRUE(requests("PUT", "/teams/7").empty());

  type(app->teamRenameEd, "短名");
  press(app->teamRenameSave);
  EXPECT_FALSE(app->teamRenameOn);
  ASSERT_TRUE(waitRequest("PUT", "/teams/7"));
  ASSERT_TRUE(settle());
  EXPECT_EQ(nlohmann::json::parse(requests("PUT", "/teams/7")[0].body), (nlohmann::json{{"name", "短名"}}));

  // A pasted name the create field cut is refused the same way.
  press(app->teamAddBtn);
  type(app->teamNameEd, std::string(5000, 'c'));
  srv.ClearRequests();
  press(app->teamSaveBtn);
  EXPECT_TRUE(app->teamCreateOn);
  EXPECT_EQ(errorBanner(), "团队名称过长");
  ASSERT_TRUE(settle());
  EXPECT_TRUE(srv.Requests().empty());
}

// The break-up question of the long name keeps its card, and both buttons, inside the window:
// the message is cut to the lines that fit; a press on "解散" sends the break-up.
TEST_F(LongTeamNameTest, BreakUpQuestionKeepsItsButtonsInTheWindow) {
  open();
  openCard(7);
  press(app->teamActBreak);
  ASSERT_TRUE(app->teamConfirmOn);
  frame();
  EXPECT_TRUE(shows("解散"));
  EXPECT_TRUE(shows("取消"));
  // The topmost blue fill is the question's "解散".
  const auto blue = fillsOf(d.Dump(), "#0071ffff");
  ASSERT_FALSE(blue.empty());
  const vetra::f32::Rectangle ok = blue.back().r;
  EXPECT_GT(ok.Min.Y, 0);
  EXPECT_LE(ok.Max.Y, 782 - 24);
  EXPECT_GT(ok.Dy(), 20);
  // The message was cut: its label holds only the start of the name, and no part after it.
  bool cut = false;
  for (const std::string& l : d.Dump("semantic label 确定解散「")) {
    cut = l.size() < longName().size() / 4 && l.find("成员将无法再访问") == std::string::npos;
  }
  EXPECT_TRUE(cut);
  srv.ClearRequests();
  d.Click({(ok.Min.X + ok.Max.X) / 2, (ok.Min.Y + ok.Max.Y) / 2});
  frame();
  EXPECT_FALSE(app->teamConfirmOn);
  ASSERT_TRUE(waitRequest("POST", "/teams/7/breakup"));
  ASSERT_TRUE(settle());
}

// While a default-team change holds the busy flag, every confirm says so and keeps its modal and
// text, and "默认团队" on another row sends nothing; after it, one click sends one request.
TEST_F(MyTeamsTest, RefusedWhileBusy) {
  open();
  hold("POST", "/teams/{team}/default", trelmar::Reply::Json(200, nlohmann::json::object()));
  openCard(8);
  press(app->teamActDefault);
  EXPECT_EQ(app->teamActionID, 0u);
  ASSERT_TRUE(waitRequest("POST", "/teams/8/default"));
  ASSERT_TRUE(s().busy);

  auto refused = [&](widget::Clickable& btn, const char* what) {
    app->dismissError();
    press(btn);
    EXPECT_EQ(errorBanner(), kBusyText) << what;
    EXPECT_TRUE(toastShows()) << what;
  };
  press(app->teamAddBtn);
  type(app->teamNameEd, "新组");
  refused(app->teamSaveBtn, "创建团队");
  EXPECT_TRUE(app->teamCreateOn);
  EXPECT_EQ(app->teamNameEd.Text(), "新组");
  press(app->teamCancelBtn);

  openCard(7);
  press(app->teamActRename);
  type(app->teamRenameEd, "改名");
  refused(app->teamRenameSave, "保存");
  EXPECT_TRUE(app->teamRenameOn);
  EXPECT_EQ(app->teamRenameEd.Text(), "改名");
  press(app->teamRenameCancel);

  openCard(7);
  press(app->teamActBreak);
  refused(app->teamConfirmOK, "解散");
  EXPECT_TRUE(app->teamConfirmOn);
  app->teamConfirmQuit = true;
  refused(app->teamConfirmOK, "退出");
  EXPECT_TRUE(app->teamConfirmOn);
  press(app->teamConfirmCancel);

  openCard(7);
  refused(app->teamActDefault, "默认团队");
  EXPECT_EQ(app->teamActionID, 0u);

  release.set_value();
  ASSERT_TRUE(settle());
  for (const auto& [method, path] : std::vector<std::pair<const char*, const char*>>{
           {"POST", "/teams"}, {"PUT", "/teams/7"}, {"POST", "/teams/7/breakup"}, {"POST", "/teams/7/quit"},
           {"POST", "/teams/7/default"}}) {
    EXPECT_TRUE(requests(method, path).empty()) << method << " " << path;
  }
  EXPECT_EQ(requests("POST", "/teams/8/default").size(), 1u);
  srv.ClearRequests();
  openCard(7);
  press(app->teamActDefault);
  ASSERT_TRUE(waitRequest("POST", "/teams/7/default"));
  ASSERT_TRUE(settle());
  EXPECT_EQ(requests("POST", "/teams/7/default").size(), 1u);
}

// The action card opened, the pointer passed over its items and off it, each frame drawn only
// where it changed: equal to the frames drawn whole, pixel for pixel.
TEST_F(MyTeamsTest, ActionCardDrawsPartiallyAsWhole) {
  vetra::gpu::testing::partialFrames pf({1200, 782});
  ASSERT_TRUE(pf.Ok()) << pf.Error();
  open();
  EXPECT_EQ(pf.Frame(d.Ops()), "");
  openCard(7);
  EXPECT_EQ(pf.Frame(d.Ops()), "");
  EXPECT_TRUE(pf.LastPartial());
  const auto card = cardRect();
  ASSERT_TRUE(card);
  for (float y = card->Min.Y + 6; y < card->Max.Y; y += 12) {
    d.Move({(card->Min.X + card->Max.X) / 2, y});
    frame();
    EXPECT_EQ(pf.Frame(d.Ops()), "") << "pointer at y " << y;
  }
  d.Move({card->Min.X - 300, card->Max.Y + 40});
  frame();
  EXPECT_EQ(pf.Frame(d.Ops()), "");
}

}  // namespace
}  // namespace korvel::desktop
