// The split connect picker in whole home frames: the fake Trelmar over HTTP, a real bridge, and
// the recording stand-in for the terminal window.
#include <algorithm>
#include <optional>

#include <gtest/gtest.h>

#include "desktop/app.h"
#include "desktop/app_testing.h"
#include "desktop/launch.h"
#include "desktop/testdata/stand_in.h"
#include "desktop/testing.h"
#include "termview/query.h"
#include "tests/framedriver/framedriver.h"
#include "toolkit/io/pointer/cursor.h"
#include "toolkit/widget/material/label.h"

namespace korvel::desktop {
namespace {

using namespace std::chrono_literals;
using testing::waitUntil;
using vetra::f32::Point;

// Team 7 holds hosts A to E (C without a name); team 8 none.
constexpr const char* kData = R"({
  "users": [{"id": 1, "email": "owner@x", "password": "owner-pass-1", "name": "王敏", "default_team": 7}],
  "teams": [{"id": 7, "name": "运维组", "owner": "owner@x", "terms": [
              {"id": 11, "mark": "A", "ip": "10.0.0.1", "port": 22, "user": "root", "password": "pw"},
              {"id": 12, "mark": "B", "ip": "10.0.0.2", "port": 22, "user": "root", "password": "pw"},
              {"id": 13, "mark": "", "ip": "10.0.0.3", "port": 22, "user": "root", "password": "pw"},
              {"id": 14, "mark": "D", "ip": "10.0.0.4", "port": 22, "user": "root", "password": "pw"},
              {"id": 15, "mark": "E", "ip": "10.0.0.5", "port": 22, "user": "root", "password": "pw"}]},
            {"id": 8, "name": "开发组", "owner": "owner@x", "terms": []}]
})";
constexpr uint64_t A = 11, B = 12, C = 13, D = 14, E = 15;
const char* const kHint0 = "请选择 2～4 台服务器，按选择顺序排列（已选 0/4）";

class SplitTest : public testing::homeFrameFixture {
 protected:
  SplitTest() : homeFrameFixture(nlohmann::json::parse(kData)) {
    wireBridge(*app);
    signIn("owner@x", "owner-pass-1");
    EXPECT_TRUE(waitUntil(win, [&] { return app->snapshot().terms->size() == 5; }));
    d.Constraints = layout::Exact({1200, 782});
    // The card (460 × 520) is centred: its top-left corner at (370, 131). Its list starts below
    // the 49 px title and the hint's line inset 12 px above and 8 px below.
    vetra::framedriver::Driver m{{416, 200}};
    const int hint = m.Frame([&](layout::Context gtx) {
                        return material::Label(*th, th->TextSize * (14 * 0.0625f), kHint0).Layout(gtx);
                      }).Size.Y;
    listTop = 131 + 49 + 12 + hint + 8;
  }
  ~SplitTest() override {
    app.reset();
    detail::termProgram().clear();
  }

  // The header's split tab, as a user opens the picker.
  void open() {
    frame();
    d.Click({1100, 36});
    d.Advance(1s);
    frame();
    ASSERT_TRUE(app->splitOn);
  }
  Point rowAt(int i) const { return {600, float(listTop + 56 * i + 28)}; }
  // A click, kept apart from the last one so that it never counts as a double click.
  void click(Point p) {
    d.Click(p);
    d.Advance(1s);
    frame();
  }
  static constexpr Point kCancel{493, 619}, kEnter{707, 619}, kOutside{100, 400};

  // The picker's ops: what follows its hint (the server page's cards come before it).
  static std::vector<std::string> picker(const std::vector<std::string>& dump) {
    auto it = std::ranges::find_if(dump, [](const std::string& l) { return l.starts_with("semantic label 请选择"); });
    return {it, dump.end()};
  }
  static long count(const std::vector<std::string>& dump, const std::string& line) {
    return std::ranges::count(dump, line);
  }
  // The rows' first lines and badges in list order.
  static std::vector<std::string> rows(const std::vector<std::string>& dump) {
    std::vector<std::string> out;
    for (const std::string& l : picker(dump)) {
      if (!l.starts_with("semantic label ")) continue;
      std::string t = l.substr(15);
      if (t == "A" || t == "B" || t == "10.0.0.3" || t == "D" || t == "E" || t.starts_with("屏")) out.push_back(t);
    }
    return out;
  }
  void pick(std::initializer_list<int> order) {
    for (int i : order) click(rowAt(i));
  }

  int listTop = 0;
};

TEST_F(SplitTest, PicksInOrderAndRenumbers) {
  open();
  auto shown = frame();
  EXPECT_EQ(count(shown, "semantic label 分屏连接"), 2);  // the header's tab and the card's title
  EXPECT_TRUE(has(shown, std::string("semantic label ") + kHint0));
  // Five grey check rings and the grey button.
  EXPECT_EQ(count(picker(shown), "color #c8cdd4ff"), 6);
  EXPECT_EQ(rows(shown), (std::vector<std::string>{"A", "B", "10.0.0.3", "D", "E"}));

  pick({0, 1, 2});
  auto three = frame();
  EXPECT_EQ(rows(three), (std::vector<std::string>{"A", "屏1", "B", "屏2", "10.0.0.3", "屏3", "D", "E"}));
  EXPECT_TRUE(has(three, "semantic label 请选择 2～4 台服务器，按选择顺序排列（已选 3/4）"));
  EXPECT_EQ(count(picker(three), "color #e8f2ffff"), 3);
  EXPECT_EQ(count(picker(three), "color #c8cdd4ff"), 2);  // the button is blue now
  EXPECT_TRUE(has(picker(three), "color #0071ffff"));

  click(rowAt(1));
  EXPECT_EQ(app->splitSel, (std::vector<uint64_t>{A, C}));
  EXPECT_EQ(rows(frame()), (std::vector<std::string>{"A", "屏1", "B", "10.0.0.3", "屏2", "D", "E"}));
}

TEST_F(SplitTest, FourPickedDisableTheOthers) {
  open();
  pick({0, 1, 2, 3});
  d.Move(rowAt(4));
  auto full = frame();
  EXPECT_TRUE(has(picker(full), "color #a8a8a8ff"));
  EXPECT_FALSE(has(picker(full), "color #f6f8fbff"));
  EXPECT_NE(d.Window().Cursor, vetra::io::pointer::CursorPointer);
  click(rowAt(4));
  EXPECT_EQ(app->splitSel, (std::vector<uint64_t>{A, B, C, D}));

  click(rowAt(3));  // D out: E can be picked again
  d.Move(rowAt(4));
  auto freed = frame();
  EXPECT_FALSE(has(picker(freed), "color #a8a8a8ff"));
  EXPECT_TRUE(has(picker(freed), "color #f6f8fbff"));
  EXPECT_EQ(d.Window().Cursor, vetra::io::pointer::CursorPointer);
  click(rowAt(4));
  EXPECT_EQ(app->splitSel, (std::vector<uint64_t>{A, B, C, E}));
}

TEST_F(SplitTest, OnlyCancelClosesWhileIdle) {
  open();
  pick({0});
  click(kOutside);
  click(kEnter);  // one host: nothing starts
  EXPECT_TRUE(app->splitOn);
  EXPECT_FALSE(app->splitBusy);
  EXPECT_EQ(app->splitSel, std::vector<uint64_t>{A});
  click(kCancel);
  EXPECT_FALSE(app->splitOn);
  EXPECT_TRUE(app->splitSel.empty());
  EXPECT_FALSE(has(frame(), std::string("semantic label ") + kHint0));
}

// Escape is "取消": it closes the picker and drops the selection.
TEST_F(SplitTest, EscapeClosesIt) {
  open();
  pick({0});
  d.Key("⎋");
  frame();
  EXPECT_FALSE(app->splitOn);
  EXPECT_TRUE(app->splitSel.empty());
}

TEST_F(SplitTest, ListsEveryHostWhateverTheSearch) {
  app->searchEd.SetText("zzz");
  open();
  auto shown = frame();
  EXPECT_TRUE(has(shown, "semantic label 没有匹配的主机"));  // the server page beneath
  EXPECT_EQ(rows(shown), (std::vector<std::string>{"A", "B", "10.0.0.3", "D", "E"}));
}

TEST_F(SplitTest, ATeamWithoutHosts) {
  app->selectTeam(8);
  ASSERT_TRUE(waitUntil(win, [&] { return app->snapshot().teamID == 8 && app->snapshot().terms->empty(); }));
  open();
  auto empty = frame();
  EXPECT_TRUE(has(empty, "semantic label 暂无可用主机"));
  EXPECT_EQ(count(picker(empty), "color #c8cdd4ff"), 1);
  click(kEnter);
  EXPECT_FALSE(app->splitBusy);
  EXPECT_TRUE(app->splitOn);
}

// C, then A: one window, its panes in the order picked; while the connect runs the card only
// shows it.
TEST_F(SplitTest, EnterOpensOneWindowInPickOrder) {
  testing::standInReports reports(home.root());
  detail::termProgram() = KORVEL_RECORD_TERM;
  app->bannerMsg(std::nullopt, "已保存");
  open();
  pick({2, 0});
  {
    // The connect task needs mu for the team, so it cannot end while the test holds it.
    const snap s = app->snapshot();
    std::lock_guard hold(app->mu);
    d.Click(kEnter);
    d.Advance(1s);
    frameWith(s);
    ASSERT_TRUE(app->splitBusy);
    auto busy = frameWith(s);
    EXPECT_TRUE(has(busy, "semantic label 连接中"));
    EXPECT_FALSE(has(busy, "semantic label 进入分屏"));
    EXPECT_EQ(count(picker(busy), "color #c8cdd4ff"), 4);  // three rings and the button
    for (Point p : {kCancel, kOutside, kEnter}) {
      d.Click(p);
      d.Advance(1s);
      frameWith(s);
      EXPECT_TRUE(app->splitOn && app->splitBusy);
    }
  }
  auto report = reports.Next();
  ASSERT_TRUE(report && report->is_object());
  const std::string in = (*report)["stdin"];
  ASSERT_TRUE(in.ends_with("\n")) << in;
  const auto query = termview::detail::parseQuery(in.substr(in.find('?') + 1, in.size() - in.find('?') - 2));
  auto value = [&](const char* key) { return termview::detail::firstValue(query, key).value_or("(none)"); };
  EXPECT_EQ(std::ranges::count(value("sid"), ','), 1) << in;
  EXPECT_EQ(value("host"), "13,11");
  EXPECT_EQ(value("label"), "分屏 ×2");
  EXPECT_EQ(value("title"), "10.0.0.3\nA");
  EXPECT_FALSE(reports.Next(0ms));  // one child only

  ASSERT_TRUE(waitUntil(win, [&] { return app->splitResult.wait_for(0s) == std::future_status::ready; }));
  auto after = frame();
  EXPECT_FALSE(app->splitOn || app->splitBusy);
  EXPECT_TRUE(app->splitSel.empty());
  EXPECT_FALSE(app->splitResult.valid());
  EXPECT_FALSE(has(after, "semantic label 连接中"));
  EXPECT_EQ(app->snapshot().banner, "已保存");
  EXPECT_FALSE(app->snapshot().bannerBad);
}

TEST_F(SplitTest, AFailedStartShowsInTheToast) {
  detail::termProgram() = (home.root() / "no-such-program").string();
  open();
  pick({0, 1});
  click(kEnter);
  ASSERT_TRUE(waitUntil(win, [&] { return app->splitResult.wait_for(0s) == std::future_status::ready; }));
  frame();
  EXPECT_FALSE(app->splitOn || app->splitBusy);
  EXPECT_TRUE(app->splitSel.empty());
  EXPECT_TRUE(has(frame(), "semantic label 无法打开终端窗口: No such file or directory"));
  EXPECT_TRUE(app->snapshot().bannerBad);
  EXPECT_EQ(app->bridge->SessionCount(), 0u);
}

}  // namespace
}  // namespace korvel::desktop
