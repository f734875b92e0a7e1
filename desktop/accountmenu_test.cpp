// The account menu in whole home frames against the fake Trelmar over HTTP.
#include <algorithm>

#include <gtest/gtest.h>

#include "desktop/app.h"
#include "desktop/app_testing.h"
#include "desktop/session.h"
#include "desktop/testing.h"
#include "tests/fixtures/trelmar/server.h"
#include "tests/framedriver/framedriver.h"
#include "toolkit/gpu/testdata/partial_frames.h"
#include "toolkit/io/pointer/cursor.h"
#include "toolkit/widget/material/label.h"

namespace korvel::desktop {
namespace {

using namespace std::chrono_literals;
namespace trelmar = fixtures::trelmar;
using testing::waitUntil;
using vetra::f32::Point;
using vetra::framedriver::Driver;

// A 60-character e-mail.
const std::string kLong = std::string(50, 'l') + "@korvel.io";

// The owner of one team, an account without teams, and one with the long e-mail.
nlohmann::json accountData() {
  return {
      {"users",
       {{{"id", 1}, {"email", "owner@x"}, {"password", "owner-pass-1"}, {"name", "王敏"}, {"default_team", 8}},
        {{"id", 2}, {"email", "solo@x"}, {"password", "solo-pass-1"}, {"name", "李"}},
        {{"id", 3}, {"email", kLong}, {"password", "long-pass-1"}, {"name", "长"}}}},
      {"teams", {{{"id", 8}, {"name", "开发组"}, {"owner", "owner@x"}, {"terms", nlohmann::json::array()}}}},
  };
}

class AccountMenuTest : public testing::homeFrameFixture {
 protected:
  AccountMenuTest() : homeFrameFixture(accountData()) {
    signIn("owner@x", "owner-pass-1");
    d.Constraints = layout::Exact({1200, 782});
    Driver m{{192, 100}};
    emailRow = 12 + m.Frame([&](layout::Context gtx) {
                      material::LabelStyle l = material::Label(*th, vetra::unit::Sp(13), "owner@x");
                      l.MaxLines = 1;
                      return l.Layout(gtx);
                    }).Size.Y + 8;
  }
  void click(Point p) {
    d.Click(p);
    d.Advance(1s);
  }
  // The avatar's click, and the frame that handles it.
  void openMenu() {
    frame();
    click(kAvatar);
    frame();
    ASSERT_TRUE(app->accountOpen);
  }
  // The card's rows: the e-mail line (12 px above and 8 px below its line), a rule, then 36 px
  // entries (a 16 px icon inset 10 px above and below).
  Point entryAt(int i) const { return {1070, float(64 + emailRow + 1 + 36 * i + 18)}; }

  // The label drawn on the row filled with this colour: the first label after the fill.
  // The first menu entry whose label follows a fill of the colour; the page beneath may use the
  // colour too (the file page's active view button), so other labels are passed over.
  static std::string labelAfter(const std::vector<std::string>& dump, const std::string& fill) {
    static const std::string entries[] = {"个人中心", "团队成员", "我的团队"};
    for (auto it = std::ranges::find(dump, "color " + fill); it != dump.end();
         it = std::find(std::next(it), dump.end(), "color " + fill)) {
      auto l = std::find_if(it, dump.end(), [](const std::string& l) { return l.starts_with("semantic label "); });
      if (l == dump.end()) break;
      if (std::ranges::find(entries, l->substr(15)) != std::end(entries)) return l->substr(15);
    }
    return "";
  }
  // The colour op last set before the label.
  static std::string colorOf(const std::vector<std::string>& dump, const std::string& label) {
    auto it = std::ranges::find(dump, "semantic label " + label);
    auto r = std::find_if(std::make_reverse_iterator(it), dump.rend(),
                          [](const std::string& l) { return l.starts_with("color "); });
    return r == dump.rend() ? "" : r->substr(6);
  }

  static constexpr Point kAvatar{1158, 36};
  int emailRow = 0;
};

TEST_F(AccountMenuTest, RowsAndPlace) {
  openMenu();
  auto dump = frame();
  for (const char* l : {"owner@x", "个人中心", "团队成员", "我的团队", "检查更新", "退出登录", "v1.3.1"}) {
    EXPECT_TRUE(has(dump, std::string("semantic label ") + l)) << l;
  }
  // The card: 220 px wide, its right edge 20 px from the window's, its top at 64 px.
  auto at = std::ranges::find(dump, "transform push [[1 0 0] [0 1 64]]");
  ASSERT_LT(std::distance(at, dump.end()), ptrdiff_t(dump.size())) << "no card 64 px down";
  EXPECT_EQ(*++at, "transform push [[1 0 960] [0 1 0]]");
  // Its outline, the first shape drawn there.
  at = std::find_if(at, dump.end(), [](const std::string& l) { return l.starts_with("clip "); });
  ASSERT_NE(at, dump.end());
  EXPECT_TRUE(at->starts_with("clip path (0,0)-(220,")) << *at;
}

TEST_F(AccountMenuTest, ALongEmailTakesOneLine) {
  openMenu();
  const auto shortCard = frame();
  signIn(kLong, "long-pass-1");
  const auto longCard = frame();
  ASSERT_TRUE(app->accountOpen);
  // The card's outline has the same size with either e-mail.
  auto outline = [](const std::vector<std::string>& dump) {
    auto it = std::ranges::find_if(dump, [](const std::string& l) { return l.starts_with("clip path (0,0)-(220,"); });
    return it == dump.end() ? std::string("(none)") : *it;
  };
  EXPECT_NE(outline(shortCard), "(none)");
  EXPECT_EQ(outline(longCard), outline(shortCard));
}

TEST_F(AccountMenuTest, TheSelectedEntryFollowsThePage) {
  openMenu();
  const std::pair<int, const char*> cases[] = {
      {pageHosts, ""},        {pageFiles, ""},        {pageProfile, "个人中心"}, {pageMembers, "团队成员"},
      {pageTeams, "我的团队"}, {pageTeamPerm, "我的团队"}, {pageTeamHosts, "我的团队"}, {pageHostPerm, "我的团队"},
      {pageAudit, "我的团队"},
  };
  for (auto [page, selected] : cases) {
    snap s = app->snapshot();
    s.page = page;
    auto dump = frameWith(s);
    EXPECT_EQ(labelAfter(dump, "#e8f2ffff"), selected) << page;
    if (*selected) {
      EXPECT_EQ(colorOf(dump, selected), "#0071ffff") << page;
    }
  }
}

TEST_F(AccountMenuTest, MembersNeedATeam) {
  signIn("solo@x", "solo-pass-1");
  ASSERT_EQ(app->snapshot().teamID, 0u);
  openMenu();
  const int page = app->snapshot().page;
  d.Move(entryAt(1));
  auto dump = frame();
  EXPECT_EQ(colorOf(dump, "团队成员"), "#a0a0a0ff");
  EXPECT_FALSE(has(dump, "color #f4f7fbff"));
  EXPECT_NE(d.Window().Cursor, vetra::io::pointer::CursorPointer);
  click(entryAt(1));
  frame();
  EXPECT_TRUE(app->accountOpen);
  EXPECT_EQ(app->snapshot().page, page);
  // Its neighbour is live: hovered, it lights.
  d.Move(entryAt(0));
  frame();
  EXPECT_TRUE(has(frame(), "color #f4f7fbff"));
  EXPECT_EQ(d.Window().Cursor, vetra::io::pointer::CursorPointer);
}

TEST_F(AccountMenuTest, TheAvatarClosesItAndTheProfileEntryOpensItsPage) {
  openMenu();
  click(kAvatar);
  frame();
  EXPECT_FALSE(app->accountOpen);
  frame();
  EXPECT_FALSE(app->accountOpen);  // the avatar's own click was never seen

  openMenu();
  click(entryAt(0));
  frame();
  EXPECT_EQ(app->snapshot().page, pageProfile);
  EXPECT_FALSE(app->accountOpen);
}

// Escape closes the menu, as a press beside it does; the keyboard focus on an entry is a ring
// in the brand blue, apart from the hover fill.
TEST_F(AccountMenuTest, EscapeClosesItAndFocusIsARing) {
  openMenu();
  auto blue = [](const std::vector<std::string>& dump) { return std::ranges::count(dump, "color #0071ffff"); };
  const auto before = blue(frame());
  d.Execute(vetra::io::key::FocusCmd{&app->profileBtn});
  auto dump = frame();
  EXPECT_EQ(blue(dump), before + 4);  // the ring's four bands
  EXPECT_FALSE(has(dump, "color #f4f7fbff"));
  d.Key("⎋");
  frame();
  EXPECT_FALSE(app->accountOpen);
}

TEST_F(AccountMenuTest, LogoutShowsTheLoginScreen) {
  ASSERT_TRUE(loadSession());
  openMenu();
  // The button sits below the entries, a rule, the 36 px update row and another rule.
  const int top = int(entryAt(3).Y) - 18 + 1;  // the update row's top
  click({1070, float(top + 36 + 1 + 10 + 16)});
  frame();
  EXPECT_FALSE(app->accountOpen);
  EXPECT_EQ(app->snapshot().screen, 0);
  d.Frame([&](layout::Context gtx) { return app->Layout(*th, gtx); });
  EXPECT_TRUE(has(d.Dump(), "semantic label 登录"));
  EXPECT_FALSE(loadSession());
  ASSERT_TRUE(srv.WaitRequests(1, 30s));
  auto logouts = std::ranges::count_if(srv.Requests(), [](const trelmar::Request& r) {
    return r.method == "POST" && r.path == "/logout";
  });
  EXPECT_EQ(logouts, 1);
}

// The menu opened and each entry hovered in turn (the update row and the logout button too),
// each frame drawn only where it changed, equals the frame drawn whole, pixel for pixel.
TEST_F(AccountMenuTest, HoveredEntriesDrawPartiallyAsWhole) {
  vetra::gpu::testing::partialFrames pf({1200, 782});
  ASSERT_TRUE(pf.Ok()) << pf.Error();
  frame();
  EXPECT_EQ(pf.Frame(d.Ops()), "");
  openMenu();
  EXPECT_EQ(pf.Frame(d.Ops()), "");
  for (int i = 0; i < 5; i++) {
    d.Move(entryAt(i));
    frame();
    EXPECT_EQ(pf.Frame(d.Ops()), "") << "entry " << i;
    EXPECT_TRUE(pf.LastPartial()) << "entry " << i;
  }
  d.Move({600, 500});
  frame();
  EXPECT_EQ(pf.Frame(d.Ops()), "");
}

}  // namespace
}  // namespace korvel::desktop
