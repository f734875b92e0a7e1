#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include <gtest/gtest.h>

#include "desktop/app.h"
#include "desktop/home.h"
#include "desktop/session.h"
#include "desktop/testing.h"
#include "desktop/theme.h"
#include "tests/fixtures/trelmar/server.h"
#include "tests/fixtures/trelmar/store.h"
#include "tests/framedriver/framedriver.h"

namespace korvel::desktop {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace trelmar = fixtures::trelmar;
using testing::waitUntil;
using vetra::framedriver::Driver;

TEST(AccountInitialTest, FirstCharacterUpperCased) {
  const std::pair<const char*, const char*> cases[] = {
      {"  owner@x", "O"}, {"\té@x ", "É"}, {"", "我"}, {" \t ", "我"}, {"7ab", "7"}, {"王@x", "王"},
      {"\xff@x", "\xEF\xBF\xBD"},  // an invalid byte: the replacement character
  };
  for (auto [in, want] : cases) EXPECT_EQ(accountInitial(in), want) << in;
}

// Team 8 has a host, so its server page draws cards and not the grey empty text.
constexpr const char* kData = R"({
  "users": [{"id": 1, "email": "owner@x", "password": "owner-pass-1", "name": "王敏", "default_team": 8},
            {"id": 2, "email": "solo@x", "password": "solo-pass-1", "name": "李"}],
  "teams": [{"id": 7, "name": "运维组", "owner": "owner@x", "terms": []},
            {"id": 8, "name": "开发组", "owner": "owner@x",
             "terms": [{"id": 3, "mark": "web", "ip": "10.0.0.5", "port": 22, "user": "root", "password": "pw"}]}]
})";

class HomeFrameTest : public ::testing::Test {
 protected:
  fs::path root;
  std::unique_ptr<trelmar::Store> store = trelmar::Store::Load(nlohmann::json::parse(kData)).value();
  trelmar::Server srv;
  testing::fakeWindow win;
  std::unique_ptr<App> app;
  std::unique_ptr<material::Theme> th = detail::newTheme({}, {});
  Driver d{{1200, 800}};

  HomeFrameTest() {
    char tmpl[] = "/tmp/korvel-home-XXXXXX";
    root = mkdtemp(tmpl);
    setenv("XDG_CONFIG_HOME", root.c_str(), 1);
    store->Mount(srv);
    app = testing::appFor(srv.URL(), &win);
    app->now = [this] { return d.Now(); };
    app->enter(app->client->Login(app->deadline(kCallDeadline), "owner@x", "owner-pass-1").value());
    srv.ClearRequests();
  }
  ~HomeFrameTest() override {
    app.reset();
    fs::remove_all(root);
  }
  std::vector<std::string> frame() {
    d.Frame([&](layout::Context gtx) { return app->layoutHome(*th, gtx, app->snapshot()); });
    return d.Dump();
  }
  static bool has(const std::vector<std::string>& dump, const std::string& line) {
    return std::find(dump.begin(), dump.end(), line) != dump.end();
  }
};

TEST_F(HomeFrameTest, HeaderGradientSplitTabAndAvatar) {
  ASSERT_EQ(app->snapshot().teamID, 8u);
  auto hosts = frame();
  EXPECT_TRUE(has(hosts, "gradient (0,0) #3a2f9eff - (1200,72) #0c6e8aff"));
  EXPECT_TRUE(has(hosts, "clip rect (0,71)-(1200,72)"));
  EXPECT_TRUE(has(hosts, "gradient (0,72) #f6c453ff - (1200,72) #5eead4ff"));
  EXPECT_TRUE(has(hosts, "color #1f4e8cff"));  // the split tab
  // The default team's name on the team button, the e-mail's initial in the avatar.
  EXPECT_TRUE(has(hosts, "semantic label 开发组"));
  EXPECT_FALSE(has(hosts, "semantic label 运维组"));
  EXPECT_TRUE(has(hosts, "semantic label O"));
  EXPECT_EQ(loadSession()->TeamID, 8u);
  // Without a hover the split tab lights while its picker is open.
  app->splitOn = true;
  EXPECT_TRUE(has(frame(), "color #2f6bc4ff"));
  app->splitOn = false;
  // A team without a name is titled with the product's name.
  snap unnamed = app->snapshot();
  unnamed.teamName.clear();
  d.Frame([&](layout::Context gtx) { return app->layoutHome(*th, gtx, unnamed); });
  EXPECT_TRUE(has(d.Dump(), "semantic label Korvel"));
  app->openPage(pageProfile);
  auto profile = frame();
  EXPECT_FALSE(has(profile, "color #1f4e8cff"));
  EXPECT_TRUE(has(profile, "gradient (0,0) #3a2f9eff - (1200,72) #0c6e8aff"));
}

TEST_F(HomeFrameTest, WordmarkWithoutTeam) {
  EXPECT_FALSE(has(frame(), "color #3ad4ffff"));
  app->enter(app->client->Login(app->deadline(kCallDeadline), "solo@x", "solo-pass-1").value());
  ASSERT_EQ(app->snapshot().teamID, 0u);
  auto dump = frame();
  EXPECT_TRUE(has(dump, "color #f6c453ff"));  // the gold "K"
  EXPECT_TRUE(has(dump, "color #3ad4ffff"));  // the cursor square
  // Nothing on the left is clickable.
  const int page = app->snapshot().page;
  d.Click({30, 36});
  frame();
  EXPECT_EQ(app->snapshot().page, page);
}

TEST_F(HomeFrameTest, TeamTitleOpensHostsPage) {
  app->openPage(pageProfile);
  app->bannerMsg(std::nullopt, "已保存");
  frame();
  d.Click({30, 36});
  // The frame of the click already draws the hosts page (its split tab) without the banner line.
  auto clicked = frame();
  EXPECT_TRUE(has(clicked, "color #1f4e8cff"));
  EXPECT_FALSE(has(clicked, "color #666666ff"));
  EXPECT_EQ(app->snapshot().page, pageHosts);
  // Already on the hosts page: a redraw only, no reload.
  srv.ClearRequests();
  int seen = win.Count();
  d.Advance(1s);
  d.Click({30, 36});
  frame();
  EXPECT_EQ(app->snapshot().page, pageHosts);
  EXPECT_GT(win.Count(), seen);
  EXPECT_TRUE(srv.Requests().empty());
}

TEST_F(HomeFrameTest, ErrorToastTiming) {
  const auto t = d.Now();
  app->bannerMsg(base::Error("Trelmar 返回 500 Internal Server Error"), "");
  d.Advance(1s);
  auto shown = frame();
  EXPECT_TRUE(has(shown, "color #fff8f8ff"));
  ASSERT_TRUE(d.Window().WakeAt.has_value());
  EXPECT_EQ(*d.Window().WakeAt, t + 4s);
  // An error banner never shows as the grey line.
  EXPECT_FALSE(has(shown, "color #666666ff"));

  d.Advance(3s);
  EXPECT_FALSE(has(frame(), "color #fff8f8ff"));  // exactly at the deadline
  EXPECT_FALSE(app->snapshot().bannerBad);
  EXPECT_TRUE(app->snapshot().banner.empty());
  EXPECT_FALSE(has(frame(), "color #666666ff"));

  // A second error 2 s after a first one shows for a full 4 s.
  app->bannerMsg(base::Error("一"), "");
  d.Advance(2s);
  const auto t2 = d.Now();
  app->bannerMsg(base::Error("二"), "");
  frame();
  d.Advance(3s);
  EXPECT_TRUE(has(frame(), "color #fff8f8ff"));
  EXPECT_EQ(*d.Window().WakeAt, t2 + 4s);

  // A click on the card dismisses it; the next frame no longer draws it.
  d.Click({1200 - 30, 800 - 30});
  EXPECT_TRUE(has(frame(), "color #fff8f8ff"));
  EXPECT_FALSE(app->snapshot().bannerBad);
  EXPECT_FALSE(has(frame(), "color #fff8f8ff"));
}

TEST_F(HomeFrameTest, ToastOfAFailedHostListEndsAtItsDeadline) {
  srv.Script("GET", "/teams/8/terms", trelmar::Reply::Text(500, ""));
  const auto t = d.Now();
  app->reloadTerms();
  ASSERT_TRUE(app->snapshot().bannerBad);
  const int asked = win.Count();
  d.Advance(1s);
  auto shown = frame();
  EXPECT_TRUE(has(shown, "semantic label Trelmar 返回 500 Internal Server Error"));
  // The frame asks for its next one at the deadline and nothing earlier, nor does the App.
  ASSERT_TRUE(d.Window().WakeAt.has_value());
  EXPECT_EQ(*d.Window().WakeAt, t + 4s);
  EXPECT_EQ(win.Count(), asked);
  d.Advance(3s);
  auto after = frame();
  EXPECT_FALSE(has(after, "color #fff8f8ff"));
  EXPECT_FALSE(has(after, "color #666666ff"));
  EXPECT_GT(win.Count(), asked);  // the dismissal's one more frame
  auto next = frame();
  EXPECT_FALSE(has(next, "color #fff8f8ff") || has(next, "color #666666ff"));
  EXPECT_FALSE(d.Window().WakeAt.has_value());
}

TEST_F(HomeFrameTest, PlainBannerLine) {
  app->bannerMsg(std::nullopt, "已保存");
  EXPECT_TRUE(has(frame(), "color #666666ff"));
  app->openPage(pageHosts);
  EXPECT_FALSE(has(frame(), "color #666666ff"));
}

TEST_F(HomeFrameTest, DragCursorOutsideFilePage) {
  app->fileDragArmed = true;
  app->fileDragPt = {1000, 10};
  frame();  // the file page never drawn: no cursor
  EXPECT_NE(d.Window().Cursor, vetra::io::pointer::CursorNotAllowed);
  app->filePageSize = {1000, 600};
  app->fileDragPt = {0, 10};
  auto inside = frame();
  EXPECT_FALSE(has(inside, "cursor NotAllowed"));
  app->fileDragPt = {1000, 10};
  auto outside = frame();
  EXPECT_TRUE(has(outside, "cursor NotAllowed"));
  EXPECT_TRUE(has(outside, "clip rect (0,0)-(1200,800)"));  // over the whole window
  EXPECT_TRUE(has(outside, "pass"));
  // Presses pass through to the header below.
  app->openPage(pageProfile);
  frame();
  d.Click({30, 36});
  frame();
  EXPECT_EQ(app->snapshot().page, pageHosts);
}

// The list under the search box follows the box in the frame that changes it, with no redraw
// between: typing, a composition and its end alike.
TEST_F(HomeFrameTest, ServerListFollowsItsSearchBoxInTheSameFrame) {
  namespace key = vetra::io::key;
  snap s = app->snapshot();
  s.page = pageHosts;
  s.terms = std::vector<service::Term>{{1, "web-1", "10.0.0.5", 22, "root"}, {2, "db", "10.1.0.7", 22, "pg"}};
  auto labels = [&] {
    d.Frame([&](layout::Context gtx) { return app->layoutHome(*th, gtx, s); });
    return d.Dump("semantic label");
  };
  auto shown = [](const std::vector<std::string>& l, const std::string& text) {
    return std::find(l.begin(), l.end(), "semantic label " + text) != l.end();
  };
  labels();
  d.Execute(key::FocusCmd{&app->searchEd});
  labels();

  d.Commit("z");  // into the empty box
  auto l = labels();
  EXPECT_TRUE(shown(l, "没有匹配的主机"));
  EXPECT_FALSE(shown(l, "web-1") || shown(l, "还没有主机"));

  // The pre-edit "db" replaces the "z": the list follows it in the frame that draws it.
  d.Router().Queue(key::EditEvent{.Range = {0, 1}, .Text = "db"}, key::CompositionEvent{0, 2});
  l = labels();
  EXPECT_TRUE(shown(l, "db"));
  EXPECT_FALSE(shown(l, "web-1") || shown(l, "没有匹配的主机"));
  // Escape removes the pre-edit: every host at once, never the empty team's text.
  d.Router().Queue(key::EditEvent{.Range = {0, 2}, .Text = ""}, key::CompositionEvent{-1, -1});
  l = labels();
  EXPECT_TRUE(shown(l, "web-1") && shown(l, "db"));
  EXPECT_FALSE(shown(l, "还没有主机") || shown(l, "没有匹配的主机"));
}

}  // namespace
}  // namespace korvel::desktop
