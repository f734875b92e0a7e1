#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <unordered_set>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "desktop/app.h"
#include "desktop/app_testing.h"
#include "desktop/kit/fills_testing.h"
#include "desktop/kit/ink.h"
#include "desktop/session.h"
#include "desktop/testing.h"
#include "tests/fixtures/trelmar/server.h"

namespace korvel::desktop {
namespace {

using namespace std::chrono_literals;
namespace trelmar = fixtures::trelmar;
using testing::waitUntil;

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

class HomeFrameTest : public testing::homeFrameFixture {
 protected:
  HomeFrameTest() : homeFrameFixture(nlohmann::json::parse(kData), {1200, 800}) { signIn("owner@x", "owner-pass-1"); }

  // The snapshot with its current team renamed in its own list (the App's stays as it is).
  static void renameTeam(snap& s, const std::string& name) {
    s.teams.edit([&](std::vector<service::Team>& teams) {
      for (service::Team& t : teams) {
        if (t.ID == s.teamID) t.Name = name;
      }
    });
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
  renameTeam(unnamed, "");
  EXPECT_TRUE(has(frameWith(unnamed), "semantic label Korvel"));
  app->openPage(pageProfile);
  auto profile = frame();
  EXPECT_FALSE(has(profile, "color #1f4e8cff"));
  EXPECT_TRUE(has(profile, "gradient (0,0) #3a2f9eff - (1200,72) #0c6e8aff"));
}

// A team name too long for the header is cut so that 14 dp stay after the title's pill: before
// the split tab on the hosts page, before the avatar elsewhere.
TEST_F(HomeFrameTest, ALongTeamNameKeepsItsGap) {
  snap s = app->snapshot();
  std::string name;
  for (int i = 0; i < 60; i++) name += "运维平台";
  renameTeam(s, name);
  frameWith(s);
  d.Move({30, 36});  // the hover draws the pill around the title
  for (const auto& [page, next] : {std::pair{pageHosts, "#1f4e8cff"}, std::pair{pageProfile, "#c73e32ff"}}) {
    SCOPED_TRACE(pageName(page));
    s.page = page;
    frameWith(s);
    const auto dump = frameWith(s);
    const auto pill = testing::fillsOf(dump, "#ffffff28");
    const auto after = testing::fillsOf(dump, next);
    ASSERT_EQ(pill.size(), 1u);
    ASSERT_FALSE(after.empty());
    const float gap = after[0].r.Min.X - pill[0].r.Max.X;
    EXPECT_GE(gap, 14);
    EXPECT_LT(gap, 14 + 40);  // cut near the gap, not far before it
    for (const testing::fill& f : testing::fillsOf(dump, "#f6c453ff")) {
      if (f.r.Max.Y <= 72) {
        EXPECT_LE(f.r.Max.X, pill[0].r.Max.X);  // the hovered name's glyphs
      }
    }
  }
}

TEST_F(HomeFrameTest, WordmarkWithoutTeam) {
  EXPECT_FALSE(has(frame(), "color #3ad4ffff"));
  app->enter(app->client->Login(app->deadline(kCallDeadline), "solo@x", "solo-pass-1").value());
  ASSERT_EQ(app->snapshot().teamID, 0u);
  auto dump = frame();
  EXPECT_TRUE(has(dump, "color #f6c453ff"));  // the gold "K"
  EXPECT_TRUE(has(dump, "color #3ad4ffff"));  // the cursor square
  // Nothing on the left is clickable.
  const pageID page = app->snapshot().page;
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

// A failed host list never reads as an empty team: the page shows the failure, and the team
// title loads the list again.
TEST_F(HomeFrameTest, AFailedHostListIsNoEmptyTeam) {
  std::atomic<bool> failing = true;
  srv.Handle("GET", "/teams/7/terms", [&](const trelmar::Request&) {
    if (failing) return trelmar::Reply::Text(500, "");
    return trelmar::Reply::Json(200, {{"terms", {{{"id", 5}, {"mark", "db-7"}, {"ip", "10.0.7.1"}, {"port", 22}}}}});
  });
  auto labels = [&] {
    std::vector<std::string> out;
    for (const auto& l : frame()) {
      if (l.starts_with("semantic label ")) out.push_back(l.substr(15));
    }
    return out;
  };
  auto shows = [&](const std::string& text) { return std::ranges::count(labels(), text) > 0; };
  app->selectTeam(7);
  // The first load runs: neither team 8's cards nor an empty team.
  EXPECT_FALSE(shows("web"));
  ASSERT_TRUE(testing::waitUntil(win, [&] { return app->snapshot().termsFailed == 7; }));
  d.Advance(5s);  // the error toast has faded; the page still tells
  EXPECT_TRUE(shows("Trelmar 返回 500 Internal Server Error"));
  EXPECT_FALSE(shows("还没有主机"));
  EXPECT_FALSE(shows("web"));

  failing = false;
  d.Click({30, 36});  // the team title
  frame();
  ASSERT_TRUE(testing::waitUntil(win, [&] { return app->snapshot().termsTeam == 7; }));
  EXPECT_TRUE(shows("db-7"));
  EXPECT_FALSE(shows("还没有主机"));
  // After a load that succeeded the title only redraws again.
  srv.ClearRequests();
  d.Advance(1s);
  d.Click({30, 36});
  frame();
  EXPECT_TRUE(srv.Requests().empty());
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

// The window as the program draws it with its own title bar: the bar's buttons above the
// home frame of a snapshot kept for the whole test.
void chromeFrame(App& app, const material::Theme& th, vetra::framedriver::Driver& d, const snap& s) {
  d.Frame([&](layout::Context gtx) {
    const vetra::image::Point size{1200, 800};
    gtx.Constraints = layout::Exact(size);
    app.applyChromeActions(gtx);
    const int band = gtx.Dp(unit::Dp(32));
    app.layoutTitleBar(th, vetra::image::Rect(0, 0, size.X, band), gtx);
    vetra::op::TransformStack t = vetra::op::Offset({0, band}).Push(*gtx.Ops);
    layout::Context content = gtx;
    content.Constraints = layout::Exact({size.X, size.Y - band});
    app.layoutHome(th, content, s);
    t.Pop();
    return layout::Dimensions{.Size = size};
  });
}

// Whatever is open over the page takes the keyboard: the field behind it gives up the focus
// (the input method hears that no field has it, and a pre-edit in clear mode goes), no key, Tab
// or input-method text reaches it while the overlay is open, and it has the focus back once the
// overlay closes. Tab, Space and Enter, pressed over and over, stay among the overlay's own
// controls: no control of the title bar, the header or the page behind (any that Tab reaches
// with nothing open) takes the focus or a key, whatever the overlay's own controls do (one that
// closes it opens it again here).
TEST_F(HomeFrameTest, OpenModalsAndMenusTakeTheKeyboard) {
  namespace key = vetra::io::key;
  using vetra::io::event::Tag;
  snap s = app->snapshot();
  auto home = [&] { chromeFrame(*app, *th, d, s); };
  struct Case {
    const char* name;
    pageID page;
    bool App::*flag;
    // For the cards, which are open by a number rather than a flag.
    void (*open)(App&, bool);
  };
  auto teamCard = [](App& a, bool on) { a.teamActionID = on ? 7 : 0; };
  auto dateCard = [](App& a, bool on) { a.auditPick = on ? 1 : 0; };
  // The account menu comes last: its own "退出登录" signs out.
  const Case cases[] = {
      {"host form", pageHosts, &App::addOn, nullptr},
      {"split connect", pageHosts, &App::splitOn, nullptr},
      {"new text file", pageHosts, &App::fileNewTxtOn, nullptr},
      {"new folder", pageHosts, &App::fileMkdirOn, nullptr},
      {"rename", pageHosts, &App::fileRenameOn, nullptr},
      {"delete", pageHosts, &App::fileDeleteOn, nullptr},
      {"properties", pageHosts, &App::filePropOn, nullptr},
      {"move", pageHosts, &App::fileMoveOn, nullptr},
      {"unsaved changes", pageHosts, &App::fileEditAsk, nullptr},
      {"invitation", pageHosts, &App::inviteOn, nullptr},
      {"new team", pageHosts, &App::teamCreateOn, nullptr},
      {"team name", pageHosts, &App::teamRenameOn, nullptr},
      {"leave team", pageHosts, &App::teamConfirmOn, nullptr},
      {"member question", pageHosts, &App::memberConfirmOn, nullptr},
      {"host delete", pageTeamHosts, &App::hostConfirmOn, nullptr},
      {"audit detail", pageAudit, &App::auditDetailOn, nullptr},
      {"team card", pageTeams, nullptr, teamCard},
      {"date card", pageAudit, nullptr, dateCard},
      {"account menu", pageHosts, &App::accountOpen, nullptr},
  };
  auto closeAll = [&] {
    for (const Case& k : cases) k.flag ? void((*app).*k.flag = false) : k.open(*app, false);
  };
  std::map<pageID, std::unordered_set<Tag>> behindOf;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    s.page = c.page;
    auto set = [&](bool on) { c.flag ? void((*app).*c.flag = on) : c.open(*app, on); };
    auto isOpen = [&] { return c.flag ? (*app).*c.flag : c.page == pageTeams ? app->teamActionID != 0 : app->auditPick != 0; };
    widget::Editor& box = c.page == pageTeamHosts ? app->hostSearchEd
                          : c.page == pageTeams   ? app->teamSearchEd
                          : c.page == pageAudit   ? app->auditServerEd
                                                  : app->searchEd;
    home();
    // What Tab reaches with nothing open: the title bar, the header and the page.
    const bool walked = behindOf.contains(c.page);
    std::unordered_set<Tag>& behind = behindOf[c.page];
    for (int i = 0; !walked && i < 40; i++) {
      d.MoveFocus(vetra::io::input::FocusForward);
      home();
      if (Tag f = d.Router().Focus()) behind.insert(f);
    }
    ASSERT_TRUE(behind.contains(&app->titleMin));
    ASSERT_TRUE(behind.contains(&app->teamBtn));
    ASSERT_TRUE(behind.contains(&box));
    d.Execute(key::FocusCmd{&box});
    home();
    ASSERT_TRUE(d.Focused(&box));
    ASSERT_TRUE(d.Window().KeyboardShown);
    // A pinyin pre-edit under way that the engine wants dropped on focus-out.
    d.Router().Queue(key::EditEvent{.Range = {0, 0}, .Text = "ni"}, key::CompositionEvent{0, 2, true});
    home();
    ASSERT_EQ(box.Text(), "ni");
    set(true);
    home();
    EXPECT_FALSE(d.Focused(&box));
    EXPECT_FALSE(d.Window().KeyboardShown);
    EXPECT_EQ(box.Text(), "");
    d.Key("X");
    d.Commit("好");
    int stops = 0;
    for (int i = 0; i < 30; i++) {
      d.MoveFocus(vetra::io::input::FocusForward);  // a Tab, as the window makes it
      d.Commit("xy");
      home();
      const Tag f = d.Router().Focus();
      ASSERT_FALSE(behind.contains(f)) << "Tab " << i;
      stops += f != Tag{};
      d.Key("Space");
      d.Key("⏎");
      home();
      // Still open, it keeps the focus; closed by its own control, the focus is back behind.
      if (isOpen()) ASSERT_FALSE(behind.contains(d.Router().Focus())) << "Tab " << i;
      if (!isOpen()) {
        home();  // a frame at least before the user can open it again
        set(true);
        home();
      }
    }
    EXPECT_GT(stops, 0);
    EXPECT_TRUE(win.Actions.empty());  // no title bar button was pressed
    // The header's avatar and split button were not: their own overlays stayed shut.
    if (c.flag != &App::accountOpen) EXPECT_FALSE(app->accountOpen);
    if (c.flag != &App::splitOn) EXPECT_FALSE(app->splitOn);
    home();
    EXPECT_EQ(box.Text(), "");
    // Closed, together with whatever its own controls opened (the team card's rename, say).
    closeAll();
    home();
    home();
    // Opened from the box once more and walked without pressing anything: once it closes, the
    // box has the focus back.
    d.Execute(key::FocusCmd{&box});
    home();
    ASSERT_TRUE(d.Focused(&box));
    set(true);
    home();
    for (int i = 0; i < 3; i++) {
      d.MoveFocus(vetra::io::input::FocusForward);
      home();
      EXPECT_FALSE(d.Focused(&box));
    }
    set(false);
    home();
    home();
    EXPECT_TRUE(d.Focused(&box));
    d.Commit("ok");
    home();
    EXPECT_EQ(box.Text(), "ok");
    box.SetText("");
    for (widget::Editor* e : {&app->fileNameEd, &app->fileMoveEd, &app->inviteEd, &app->teamNameEd,
                              &app->teamRenameEd, &app->markEd}) {
      e->SetText("");
    }
  }
}

// The invitation opened from the members page's button by the keyboard: Tab four times and
// Space stay in the modal (not on the header's team title behind it, which would close the
// modal and open the hosts page), and once the modal closes the button has the focus back.
TEST_F(HomeFrameTest, TabAndSpaceInTheInvitationStayInIt) {
  namespace key = vetra::io::key;
  app->openPage(pageMembers);
  snap s = app->snapshot();
  ASSERT_EQ(s.page, pageMembers);
  auto home = [&] { chromeFrame(*app, *th, d, s); };
  home();
  d.Execute(key::FocusCmd{&app->inviteBtn});
  home();
  ASSERT_TRUE(d.Focused(&app->inviteBtn));
  d.Key("Space");
  home();
  ASSERT_TRUE(app->inviteOn);
  home();
  EXPECT_FALSE(d.Focused(&app->inviteBtn));
  for (int i = 0; i < 4; i++) {
    d.MoveFocus(vetra::io::input::FocusForward);
    home();
    EXPECT_TRUE(d.Router().Focus()) << "Tab " << i;
    EXPECT_FALSE(d.Focused(&app->teamBtn) || d.Focused(&app->accountBtn) || d.Focused(&app->inviteBtn)) << "Tab " << i;
  }
  d.Key("Space");
  home();
  home();
  EXPECT_EQ(app->snapshot().page, pageMembers);
  EXPECT_FALSE(app->splitOn || app->accountOpen);
  EXPECT_TRUE(win.Actions.empty());
  app->inviteOn = false;
  home();
  home();
  EXPECT_TRUE(d.Focused(&app->inviteBtn));
}

// The team page's action card stands by its button as the page is in the frame it is drawn in:
// after the window changes width (1 px wider and back, and more), the open card is drawn
// exactly as when opened afresh at that width.
TEST_F(HomeFrameTest, TheTeamCardFollowsItsButtonThroughAResize) {
  snap s = app->snapshot();
  s.page = pageTeams;
  auto at = [&](int w) {
    d.Frame([&](layout::Context gtx) {
      gtx.Constraints = layout::Exact({w, 800});
      return app->layoutHome(*th, gtx, s);
    });
    return d.Dump();
  };
  at(1200);
  app->teamActionID = 7;
  at(1200);
  for (const int w : {1201, 1200, 1260, 1199, 1200}) {
    SCOPED_TRACE(w);
    const std::vector<std::string> resized = at(w);
    app->teamActionID = 0;
    at(w);
    at(w);
    app->teamActionID = 7;
    EXPECT_EQ(resized, at(w));
  }
}

// The fields of an open modal take what is typed, whether they took the focus before the
// modal's first frame or after it, and the field behind gets nothing; once the modal closes the
// field behind has the focus again.
TEST_F(HomeFrameTest, ModalFieldsTakeTypedText) {
  namespace key = vetra::io::key;
  snap s = app->snapshot();
  s.page = pageHosts;
  auto home = [&] { d.Frame([&](layout::Context gtx) { return app->layoutHome(*th, gtx, s); }); };
  struct Case {
    const char* name;
    bool App::*flag;
    widget::Editor App::*field;
  };
  const Case cases[] = {
      {"invitation", &App::inviteOn, &App::inviteEd},         {"new team", &App::teamCreateOn, &App::teamNameEd},
      {"team name", &App::teamRenameOn, &App::teamRenameEd}, {"new folder", &App::fileMkdirOn, &App::fileNameEd},
      {"new text file", &App::fileNewTxtOn, &App::fileNameEd}, {"rename", &App::fileRenameOn, &App::fileNameEd},
      {"move", &App::fileMoveOn, &App::fileMoveEd},          {"host form", &App::addOn, &App::markEd},
      {"host address", &App::addOn, &App::ipEd},
  };
  for (const Case& c : cases) {
    for (const bool early : {true, false}) {
      SCOPED_TRACE(fmt::format("{}, focused {} the modal's first frame", c.name, early ? "before" : "after"));
      widget::Editor& field = (*app).*c.field;
      field.SetText("");
      home();
      d.Execute(key::FocusCmd{&app->searchEd});
      home();
      (*app).*c.flag = true;
      if (!early) home();
      d.Execute(key::FocusCmd{&field});
      d.Commit("中文");
      home();
      d.Key("⌫");
      home();
      home();
      EXPECT_EQ(field.Text(), "中");
      EXPECT_TRUE(d.Focused(&field));
      EXPECT_TRUE(d.Window().KeyboardShown);
      EXPECT_EQ(app->searchEd.Text(), "");
      (*app).*c.flag = false;
      home();
      home();
      EXPECT_TRUE(d.Focused(&app->searchEd));
    }
  }
}

// The scroll bar over the server grid moves it, clear of the frameless window's resize border
// (the right 8 px here), which would take the press first: the indicator dragged halfway down
// shows the middle rows, a click on the track below it scrolls further.
TEST_F(HomeFrameTest, ServerGridFollowsItsScrollBar) {
  snap s = app->snapshot();
  s.page = pageHosts;
  s.termsTeam = s.teamID;
  std::vector<service::Term> hosts;
  for (uint64_t i = 1; i <= 60; i++) hosts.push_back({i, fmt::format("host-{}", i), "10.0.0.1", 22, "root"});
  s.terms = hosts;
  auto labels = [&] {
    d.Frame([&](layout::Context gtx) { return app->layoutHome(*th, gtx, s); });
    return d.Dump("semantic label");
  };
  auto shown = [](const std::vector<std::string>& l, const std::string& text) {
    return std::find(l.begin(), l.end(), "semantic label " + text) != l.end();
  };
  ASSERT_TRUE(shown(labels(), "host-1"));
  // 15 rows of 4 cards; the 6 px bar ends 8 px inside the window's right edge.
  const float barX = 1200 - 8 - 3;
  d.Press({barX, 170});
  labels();
  d.Move({barX, 300}, true);
  labels();
  d.Move({barX, 440}, true);
  labels();
  d.Release({barX, 440});
  auto l = labels();
  EXPECT_FALSE(shown(l, "host-1"));
  EXPECT_TRUE(shown(l, "host-29")) << app->list.Position.First;
  const int middle = app->list.Position.First;
  EXPECT_GE(middle, 5);
  EXPECT_LE(middle, 8);

  d.Advance(1s);  // not the second click of a double
  d.Click({barX, 790});
  labels();
  EXPECT_GT(app->list.Position.First, middle);
}

}  // namespace
}  // namespace korvel::desktop
