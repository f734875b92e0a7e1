#include "desktop/app.h"

#include <atomic>
#include <future>

#include <gtest/gtest.h>

#include "base/utf8.h"
#include "desktop/kit/field.h"
#include "desktop/kit/theme.h"
#include "desktop/testing.h"
#include "tests/fixtures/trelmar/server.h"
#include "tests/framedriver/framedriver.h"

namespace korvel::desktop {
namespace {

using namespace std::chrono_literals;
namespace trelmar = fixtures::trelmar;
using testing::fakeWindow;
using testing::waitUntil;


// A change made the way every action makes one: the busy claim with its inputs, a task with the
// call's deadline, the failure to the banner. False when the click was dropped.
bool startDefaultTeam(App& a, uint64_t team) {
  std::string token;
  auto claim = a.claimBusy([&] { token = a.token; });
  if (!claim) return false;
  a.go([&a, token, team, claim = std::move(*claim)]() mutable {
    auto r = a.client->SetDefaultTeam(a.deadline(kCallDeadline), token, team);
    if (!r) a.bannerMsg(r.error(), "");
  });
  return true;
}

// A member load under the generation rule, of the generation the caller began.
std::future<bool> loadMembers(App& a, int64_t kept) {
  auto applied = std::make_shared<std::promise<bool>>();
  auto f = applied->get_future();
  std::string token;
  uint64_t team;
  {
    std::lock_guard lock(a.mu);
    token = a.token;
    team = a.teamID;
  }
  a.go([&a, kept, token, team, applied] {
    auto r = a.client->Members(a.deadline(kCallDeadline), token, team);
    applied->set_value(a.applyGenerated(kept, a.memberGen, a.memberLoading, a.members, std::move(r)));
  });
  return f;
}

int64_t beginMembers(App& a) {
  std::lock_guard lock(a.mu);
  return App::beginGenerationLocked(a.memberGen, a.memberLoading);
}

class AppTest : public ::testing::Test {
 protected:
  trelmar::Server srv;
  fakeWindow win;
  std::unique_ptr<App> app = testing::appFor(srv.URL(), &win);
};

TEST_F(AppTest, NewAppSettings) {
  EXPECT_EQ(app->screen, 0);
  EXPECT_EQ(app->page, 0);
  EXPECT_EQ(app->permOpen, -1);
  EXPECT_EQ(app->portEd.Text(), "22");
  EXPECT_EQ(app->serviceURL, srv.URL());
  for (widget::Editor* e : {&app->emailEd, &app->passEd, &app->portEd, &app->profileAgainEd, &app->fileMoveEd}) {
    EXPECT_TRUE(e->SingleLine && e->Submit);
  }
  EXPECT_EQ(app->passEd.Mask, U'•');
  EXPECT_EQ(app->secretEd.Mask, U'•');
  EXPECT_EQ(app->emailEd.Mask, 0u);
  EXPECT_TRUE(app->searchEd.SingleLine);
  EXPECT_FALSE(app->searchEd.Submit);
  EXPECT_FALSE(app->permEd[2].Submit);
  EXPECT_EQ(app->auditMinEd.MaxLen, 2);
  EXPECT_EQ(app->auditMinEd.Filter, "0123456789");
  EXPECT_EQ(app->auditHourEd.Alignment, vetra::text::Middle);
  EXPECT_EQ(app->list.Axis, layout::Vertical);
  EXPECT_EQ(app->permMenu.Axis, layout::Vertical);
  EXPECT_EQ(app->fileCrumbs.Axis, layout::Horizontal);
  EXPECT_TRUE(app->rows.empty() && app->memberHits.empty());
}

TEST_F(AppTest, LoadUnderTheGenerationRule) {
  int calls = 0;
  srv.Handle("GET", "/teams/{team}/members", [&](const trelmar::Request&) {
    ++calls;
    return trelmar::Reply::Json(200, {{"members", {{{"id", calls}, {"name", calls == 1 ? "旧" : "新"}}}}});
  });
  // The first load's result arrives after a second load began: it is dropped without a redraw.
  int64_t first = beginMembers(*app);
  int64_t second = beginMembers(*app);
  int seen = win.Count();
  EXPECT_FALSE(loadMembers(*app, first).get());
  EXPECT_EQ(win.Count(), seen);
  {
    std::lock_guard lock(app->mu);
    EXPECT_TRUE(app->memberLoading);
    EXPECT_TRUE(app->members->empty());
  }
  EXPECT_TRUE(loadMembers(*app, second).get());
  EXPECT_GT(win.Count(), seen);
  snap s = app->snapshot();
  EXPECT_FALSE(s.memberLoading);
  ASSERT_EQ(s.members->size(), 1u);
  EXPECT_EQ((*s.members)[0].Name, "新");

  // A failure of the current load goes to the banner with its toast and empties the list; the
  // next success clears the error banner.
  srv.Script("GET", "/teams/{team}/members", trelmar::Reply::Error(500, "成员服务故障"));
  EXPECT_TRUE(loadMembers(*app, beginMembers(*app)).get());
  s = app->snapshot();
  EXPECT_EQ(s.banner, "成员服务故障");
  EXPECT_TRUE(s.bannerBad);
  EXPECT_NE(s.toastUntil, layout::Time{});
  EXPECT_TRUE(s.members->empty());
  srv.Script("GET", "/teams/{team}/members", trelmar::Reply::Json(200, nlohmann::json::object()));
  EXPECT_TRUE(loadMembers(*app, beginMembers(*app)).get());
  s = app->snapshot();
  EXPECT_EQ(s.banner, "");
  EXPECT_FALSE(s.bannerBad);
  EXPECT_EQ(s.toastUntil, layout::Time{});
}

TEST_F(AppTest, BusyFlag) {
  srv.Script("POST", "/teams/{team}/default", trelmar::Reply::Json(200, nlohmann::json::object()));
  {
    // While a change holds the flag another one sends nothing and shows nothing.
    auto held = app->claimBusy();
    ASSERT_TRUE(held);
    int seen = win.Count();
    EXPECT_FALSE(startDefaultTeam(*app, 7));
    EXPECT_EQ(win.Count(), seen);
    EXPECT_EQ(app->snapshot().banner, "");
  }
  EXPECT_FALSE(app->snapshot().busy);
  EXPECT_TRUE(srv.Requests().empty());

  // The flag is cleared on the way out of a success and of a failure.
  ASSERT_TRUE(startDefaultTeam(*app, 7));
  ASSERT_TRUE(waitUntil(win, [&] { return !app->snapshot().busy; }));
  EXPECT_EQ(srv.Requests().size(), 1u);
  EXPECT_EQ(app->snapshot().banner, "");

  srv.Script("POST", "/teams/{team}/default", trelmar::Reply::Text(500, "oops"));
  ASSERT_TRUE(startDefaultTeam(*app, 7));
  ASSERT_TRUE(waitUntil(win, [&] { return !app->snapshot().busy; }));
  snap s = app->snapshot();
  EXPECT_EQ(s.banner, "Trelmar 返回 500 Internal Server Error");
  EXPECT_TRUE(s.bannerBad);
}

TEST_F(AppTest, DestroyingTheAppEndsItsTasks) {
  srv.Script("GET", "/version", trelmar::Reply::Json(200, {{"version", "9.9.9"}}).After(10min));
  std::promise<std::string> got;
  app->go([a = app.get(), &got] {
    auto r = a->client->Version(a->deadline(kQuickDeadline));
    got.set_value(r ? *r : r.error().Message());
  });
  ASSERT_TRUE(srv.WaitRequests(1, 30s));
  app.reset();
  EXPECT_EQ(got.get_future().get(), "无法连接服务器");
}

TEST_F(AppTest, BannerRules) {
  vetra::framedriver::Driver d;
  app->now = [&] { return d.Now(); };
  app->bannerMsg(base::Error("无法连接服务器"), "");
  snap s = app->snapshot();
  EXPECT_EQ(s.banner, "无法连接服务器");
  EXPECT_TRUE(s.bannerBad);
  EXPECT_EQ(s.toastUntil, d.Now() + 4s);

  int seen = win.Count();
  app->dismissError();
  EXPECT_GT(win.Count(), seen);
  s = app->snapshot();
  EXPECT_EQ(s.banner, "");
  EXPECT_EQ(s.toastUntil, layout::Time{});

  // A plain notice stays, and the dismissal still redraws.
  app->bannerMsg(std::nullopt, "已保存");
  seen = win.Count();
  app->dismissError();
  EXPECT_GT(win.Count(), seen);
  s = app->snapshot();
  EXPECT_EQ(s.banner, "已保存");
  EXPECT_FALSE(s.bannerBad);

  // No error and no message clears the banner.
  app->bannerMsg(std::nullopt, "");
  EXPECT_EQ(app->snapshot().banner, "");
}

// Texts of any length from the service are stored cut to 512 bytes, at a character boundary.
TEST(ShownText, CutAtACharacterBoundary) {
  const std::string a512(512, 'a');
  struct Case {
    std::string in, want;
  };
  for (const Case& c : {
           Case{"", ""},
           Case{"无法连接服务器", "无法连接服务器"},
           Case{a512, a512},
           Case{a512 + "b", a512 + "…"},
           Case{std::string(511, 'a') + "错误", std::string(511, 'a') + "…"},  // 错 would straddle byte 512
           Case{std::string(510, 'a') + "错误", std::string(510, 'a') + "…"},
           Case{std::string(509, 'a') + "错误", std::string(509, 'a') + "错…"},
       }) {
    EXPECT_EQ(shownText(c.in), c.want) << c.in.size();
  }
}

TEST_F(AppTest, LongBannersAreCut) {
  // 3.5 MB: laid out whole, the toast froze the window for seconds.
  std::string huge;
  while (huge.size() < 3'500'000) huge += "服务器内部错误 ";
  app->bannerMsg(base::Error(huge), "");
  snap s = app->snapshot();
  EXPECT_EQ(s.banner, shownText(huge));
  EXPECT_LE(s.banner.size(), kMaxShownText + std::string("…").size());
  app->bannerMsg(std::nullopt, huge);
  EXPECT_EQ(app->snapshot().banner, shownText(huge));
}

// A paste of megabytes into the search field keeps its first 4096 characters, cut at a character
// boundary; the field keeps working (a character deleted and typed again).
TEST_F(AppTest, SingleLineFieldsTakeAtMost4096Characters) {
  auto th = detail::newTheme({}, {});
  vetra::framedriver::Driver d{{600, 80}};
  d.Constraints = layout::Exact({600, 80});
  auto frame = [&] {
    d.Frame([&](layout::Context gtx) { return layoutSearchBox(*th, app->searchEd, &app->searchHit, "搜索", gtx); });
  };
  std::string big;
  while (big.size() < (4u << 20)) big += "部署 web-01 ";
  frame();
  d.Execute(vetra::io::key::FocusCmd{&app->searchEd});
  d.Window().Clipboard = big;
  d.Key("V", vetra::io::key::ModCtrl);
  frame();
  frame();
  ASSERT_EQ(app->searchEd.Len(), kMaxFieldRunes);
  const std::string kept = app->searchEd.Text();
  EXPECT_EQ(kept, big.substr(0, kept.size()));
  EXPECT_TRUE(base::utf8::Valid(kept));
  d.Key(std::string(vetra::io::key::NameDeleteBackward));
  frame();
  d.Commit("署");
  frame();
  std::string edited = kept;
  while (!edited.empty() && base::utf8::IsContinuation(static_cast<unsigned char>(edited.back()))) edited.pop_back();
  edited.pop_back();
  EXPECT_EQ(app->searchEd.Text(), edited + "署");
  // Every single-line field of the desktop has the bound; the two-digit clock keeps its own.
  for (widget::Editor* e : {&app->emailEd, &app->passEd, &app->markEd, &app->hostSearchEd, &app->fileMoveEd}) {
    e->SetText(big);
    EXPECT_EQ(e->Len(), kMaxFieldRunes);
  }
  EXPECT_EQ(app->auditHourEd.MaxLen, 2);
}

TEST_F(AppTest, SnapshotCopies) {
  {
    std::lock_guard lock(app->mu);
    app->teams = std::vector<service::Team>{{.ID = 3, .Name = "运维组"}, {.ID = 4, .Name = "开发组"}};
    app->terms = std::vector<service::Term>{{.ID = 1, .Mark = "web"}};
    app->token = "secret-token";
    app->fileUpload = std::make_shared<const fileProgress>(fileProgress{.Total = 2, .Errors = {"a 失败"}});
  }
  struct Case {
    uint64_t team;
    std::string name;
  };
  for (const Case& c : {Case{0, ""}, Case{9, ""}, Case{4, "开发组"}}) {
    {
      std::lock_guard lock(app->mu);
      app->teamID = c.team;
    }
    snap s = app->snapshot();
    EXPECT_EQ(s.teamName(), c.name) << c.team;
    EXPECT_EQ(s.teamCount, 2);
  }

  // A frame keeps the lists of its snapshot while a task replaces or edits the App's.
  snap s = app->snapshot();
  {
    std::lock_guard lock(app->mu);
    app->terms = std::vector<service::Term>{{.ID = 2, .Mark = "db"}, {.ID = 5, .Mark = "cache"}};
    app->teams.edit([](auto& teams) { teams[0].Name = "改名"; });
    app->fileUpload = std::make_shared<const fileProgress>(fileProgress{.Done = 1, .Total = 2});
  }
  ASSERT_EQ(s.terms->size(), 1u);
  EXPECT_EQ((*s.terms)[0].Mark, "web");
  EXPECT_EQ((*s.teams)[0].Name, "运维组");
  ASSERT_TRUE(s.fileUpload);
  EXPECT_EQ(s.fileUpload->Done, 0);
  EXPECT_EQ(s.fileUpload->Errors, std::vector<std::string>{"a 失败"});
  EXPECT_EQ(app->snapshot().terms->size(), 2u);
}

TEST_F(AppTest, InvalidateWithoutWindow) {
  app->win = nullptr;
  app->invalidate();
  app->bannerMsg(base::Error("x"), "");
  EXPECT_EQ(win.Count(), 0);
}

class FrameTest : public AppTest {
 protected:
  std::unique_ptr<material::Theme> th = material::NewTheme();
  vetra::framedriver::Driver d{{1200, 782}};
  FrameTest() { d.Constraints = layout::Exact({1200, 782}); }
  // The content alone: the client title bar above it has tests of its own.
  layout::Dimensions frame() {
    return d.Frame([&](layout::Context gtx) { return app->layoutContent(*th, gtx); });
  }
};

TEST_F(FrameTest, Background) {
  EXPECT_EQ(frame(), (layout::Dimensions{{1200, 782}}));
  std::vector<std::string> ops = d.Dump();
  ops.resize(4);  // the login screen follows
  EXPECT_EQ(ops, (std::vector<std::string>{"clip rect (0,0)-(1200,782)", "color #dcebffff", "paint", "pop clip"}));
  {
    std::lock_guard lock(app->mu);
    app->screen = 1;
  }
  frame();
  // White under the home frame, which draws above it.
  EXPECT_EQ(d.Dump("color").front(), "color #ffffffff");
}

TEST_F(FrameTest, OneShotFlags) {
  app->profileOldEd.SetText("old");
  app->profileNewVisible = true;
  app->inviteEd.SetText("a@b");
  app->teamNameEd.SetText("组");
  app->memberEditID = 5;
  app->memberTab = 1;
  app->memberConfirmOn = true;
  {
    std::lock_guard lock(app->mu);
    app->clearProfilePass = app->clearInvite = app->clearTeamName = true;
    app->fillProfile = "王敏";
    app->closeMember = 5;
  }
  frame();
  EXPECT_EQ(app->profileOldEd.Text(), "");
  EXPECT_FALSE(app->profileNewVisible);
  EXPECT_EQ(app->inviteEd.Text(), "");
  EXPECT_EQ(app->teamNameEd.Text(), "");
  EXPECT_EQ(app->profileNameEd.Text(), "王敏");
  EXPECT_EQ(app->memberEditID, 0u);
  EXPECT_EQ(app->memberTab, 0);
  EXPECT_FALSE(app->memberConfirmOn);
  snap s = app->snapshot();
  EXPECT_FALSE(s.clearProfilePass || s.clearInvite || s.clearTeamName);
  EXPECT_EQ(s.fillProfile, "");
  EXPECT_EQ(s.closeMember, 0u);
}

TEST_F(FrameTest, NewerOneShotValuesSurvive) {
  // A task sets newer values between a frame's snapshot and its clearing step.
  app->memberEditID = 5;
  {
    std::lock_guard lock(app->mu);
    app->fillProfile = "旧名";
    app->closeMember = 5;
  }
  snap s = app->snapshot();
  {
    std::lock_guard lock(app->mu);
    app->fillProfile = "新名";
    app->closeMember = 6;
  }
  app->applyOneShots(s);
  EXPECT_EQ(app->profileNameEd.Text(), "旧名");
  EXPECT_EQ(app->memberEditID, 0u);
  EXPECT_EQ(app->snapshot().fillProfile, "新名");
  EXPECT_EQ(app->snapshot().closeMember, 6u);

  app->memberEditID = 6;
  frame();
  EXPECT_EQ(app->profileNameEd.Text(), "新名");
  EXPECT_EQ(app->memberEditID, 0u);
  EXPECT_EQ(app->snapshot().fillProfile, "");
  EXPECT_EQ(app->snapshot().closeMember, 0u);

  // A member whose editor is not open: only the flag goes.
  app->memberEditID = 7;
  app->memberTab = 2;
  {
    std::lock_guard lock(app->mu);
    app->closeMember = 5;
  }
  frame();
  EXPECT_EQ(app->memberEditID, 7u);
  EXPECT_EQ(app->memberTab, 2);
  EXPECT_EQ(app->snapshot().closeMember, 0u);
}

}  // namespace
}  // namespace korvel::desktop
