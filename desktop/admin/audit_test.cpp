#include "desktop/admin/audit.h"

#include <stdlib.h>
#include <time.h>

#include <atomic>
#include <future>
#include <optional>
#include <thread>
#include <tuple>

#include <gtest/gtest.h>

#include "desktop/admin/adminfixture.h"
#include "desktop/app.h"
#include "desktop/kit/fills_testing.h"
#include "toolkit/gpu/testdata/partial_frames.h"
#include "toolkit/text/shaper.h"

namespace korvel::desktop {
namespace {

using namespace std::chrono_literals;
using testing::waitUntil;
namespace trelmar = fixtures::trelmar;
using nlohmann::json;

// Team 7: an owner, an administrator ("amy"), a plain member ("abe") and a member without a
// name; three hosts (note and address, address only, no address). The fake lists the commands
// newest first: 3, 2, 1.
constexpr const char* kAuditData = R"({
  "users": [{"id": 1, "email": "owner@x", "password": "owner-pass-1", "name": "王敏", "default_team": 7},
            {"id": 5, "email": "adm@x", "password": "adm-pass-1", "name": "amy", "default_team": 7},
            {"id": 3, "email": "dev@x", "password": "dev-pass-1", "name": "abe", "default_team": 7},
            {"id": 6, "email": "anon@x", "password": "anon-pass-1", "name": "", "default_team": 7}],
  "teams": [{"id": 7, "name": "运维组", "owner": "owner@x", "admins": ["adm@x"],
             "members": [{"email": "dev@x"}, {"email": "anon@x"}],
             "terms": [{"id": 3, "mark": "web-1", "ip": "10.0.0.5", "user": "root", "password": "w"},
                       {"id": 4, "mark": "", "ip": "10.0.0.6", "user": "deploy", "password": "d"},
                       {"id": 5, "mark": "db", "ip": "", "user": "pg", "password": "p"}],
             "commands": [{"id": 1, "user": "dev@x", "term": 3, "command": "ls -l", "output": "a b",
                           "started_at": "2025-03-07T01:05:02Z"},
                          {"id": 2, "user": "anon@x", "term": 4, "command": "a\r\nb\r\nc"},
                          {"id": 3, "user": "adm@x", "term": 5, "command": "uptime", "output": "",
                           "started_at": "2025-03-07T02:16:00Z"}]}]
})";

// The process's zone for one test; the previous one comes back at its end.
class zone {
 public:
  explicit zone(const char* tz) {
    if (const char* old = getenv("TZ")) old_ = old;
    set(tz);
  }
  ~zone() {
    if (old_) {
      set(old_->c_str());
    } else {
      unsetenv("TZ");
      tzset();
    }
  }
  static void set(const char* tz) {
    setenv("TZ", tz, 1);
    tzset();
  }

 private:
  std::optional<std::string> old_;
};

std::chrono::system_clock::time_point utc(const char* rfc3339) {
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(service::ParseRFC3339(rfc3339)->Sys().time_since_epoch()));
}

service::CommandRecord record(uint64_t id, std::string command, std::string output, int state) {
  return {.ID = id, .UserID = 3, .UserName = "abe", .Command = std::move(command), .Output = std::move(output),
          .OutputState = state};
}

class AuditTest : public testing::adminFixture {
 protected:
  AuditTest() : adminFixture(kAuditData) {
    // 10:15:30 in Shanghai.
    app->auditClock = [] { return utc("2025-03-07T02:15:30Z"); };
  }
  void open(const char* email, const char* password, service::Team team = {.ID = 7, .IsOwner = true}) {
    signIn(email, password);
    app->openAudit(team);
    ASSERT_TRUE(loaded());
    frame();
  }
  bool loaded() {
    return waitUntil(win, [&] { return !s().auditLoading; });
  }
  std::vector<std::string> auditTargets() {
    std::vector<std::string> out;
    for (const auto& r : requests("GET", "/teams/7/commands")) out.push_back(r.target);
    return out;
  }
  std::vector<uint64_t> rowIDs() {
    std::vector<uint64_t> ids;
    for (const auto& r : *s().auditRows) ids.push_back(r.ID);
    return ids;
  }
  // A commands route that holds each reply until its gate opens, however long the test takes on a
  // loaded machine (a gate's promise that goes unset opens it as it goes); the fake store answers.
  void holdCommands(std::function<bool(const trelmar::Request&)> holds, std::shared_future<void> gate) {
    srv.Handle("GET", "/teams/{team}/commands", [=, this](const trelmar::Request& r) {
      if (holds(r)) gate.wait();
      return reply(r);
    });
  }
  // The fake store's own answer: a second server with the same data answers what this one
  // was asked.
  trelmar::Reply reply(const trelmar::Request& r) {
    auto c = client::New(mirror.URL()).value();
    json out = json::object();
    auto st = c.do_(app->deadline(kCallDeadline), "GET", r.target, tokenAt(r), {}, client::DecodeInto(out));
    return st ? trelmar::Reply::Json(200, out) : trelmar::Reply::Error(500, st.error().Message());
  }
  static std::string tokenAt(const trelmar::Request& r) { return r.Header("Authorization")->substr(7); }
  // What the sheet's server column holds at the driver's density, in pixels (a frame of its own).
  int serverColumnPx() {
    int px = 0;
    d.Frame([&](layout::Context gtx) {
      px = auditTextAdvance(*th, "root@255.255.255.255", gtx) + gtx.Dp(unit::Dp(34));
      return layout::Dimensions{};
    });
    return px;
  }

  trelmar::Server mirror;
  zone tz{"Asia/Shanghai"};
};

TEST_F(AuditTest, OpensWithOneLoadAndListsInTheServicesOrder) {
  signIn("owner@x", "owner-pass-1");
  std::promise<void> gate;
  holdCommands([](const trelmar::Request&) { return true; }, gate.get_future().share());
  store->Mount(mirror);
  app->openAudit({.ID = 7, .IsOwner = true});
  frame();
  EXPECT_EQ(s().page, pageAudit);
  for (const char* text : {"审计列表", "返回", "服务器", "命令", "用户", "时间", "正在加载", "开始时间", "结束时间"}) {
    EXPECT_TRUE(shows(text)) << text;
  }
  gate.set_value();
  ASSERT_TRUE(loaded());
  for (int i = 0; i < 60; i++) frame();
  EXPECT_EQ(targets(), std::vector<std::string>{"GET /teams/7/commands"});
  EXPECT_EQ(rowIDs(), (std::vector<uint64_t>{3, 2, 1}));
  EXPECT_FALSE(shows("正在加载"));

  // Records of a team the account neither owns nor administers, and team 0, open nothing.
  app->openPage(pageTeams);
  ASSERT_TRUE(waitUntil(win, [&] { return s().page == pageTeams; }));
  srv.ClearRequests();
  app->openAudit({.ID = 9, .IsOwner = false, .Admin = false});
  app->openAudit({.ID = 0, .IsOwner = true});
  frame();
  EXPECT_EQ(s().page, pageTeams);
  {
    std::lock_guard lock(app->mu);
    EXPECT_EQ(app->auditTeamID, 7u);
  }
  // Opening again starts with empty boxes and no bounds.
  app->auditUserEd.SetText("abe");
  app->auditFrom = service::Time::Now();
  app->openAudit({.ID = 7, .Admin = true});
  ASSERT_TRUE(loaded());
  EXPECT_EQ(app->auditUserEd.Text(), "");
  EXPECT_TRUE(app->auditFrom.IsZero());
  // "返回" goes to the team page.
  press(app->auditBack);
  EXPECT_EQ(s().page, pageTeams);
}

TEST_F(AuditTest, APlainMemberIsRefusedByTheService) {
  open("dev@x", "dev-pass-1", {.ID = 7, .Admin = true});
  const snap now = s();
  EXPECT_EQ(now.banner, "需要团队管理员权限");
  EXPECT_TRUE(now.bannerBad);
  EXPECT_GT(now.toastUntil, d.Now());
  EXPECT_TRUE(now.auditRows->empty());
  EXPECT_TRUE(shows("还没有记录"));
}

TEST_F(AuditTest, RowsShowTimeUserHostAndCommand) {
  open("adm@x", "adm-pass-1", {.ID = 7, .Admin = true});
  for (const char* text : {"2025-03-07 09:05:02", "2025-03-07 10:16:00", "abe", "amy", "6", "web-1", "root@10.0.0.5",
                           "deploy@10.0.0.6", "db", "pg", "ls -l", "a\nb\nc", "uptime"}) {
    EXPECT_TRUE(shows(text)) << text;
  }
  EXPECT_FALSE(shows("a\r\nb\r\nc"));
  // The server column holds the widest address with the cell's padding and 2 dp.
  EXPECT_FLOAT_EQ(auditColumns[0].Width, float(serverColumnPx()));
  // A zero start leaves the time cell empty.
  EXPECT_EQ(auditRowTime({}), "");
  zone ny("America/New_York");
  EXPECT_EQ(auditRowTime(*service::ParseRFC3339("2025-03-07T01:05:02Z")), "2025-03-06 20:05:02");
}

TEST(AuditCells, HostLinesAndTheirOffsets) {
  struct Case {
    service::CommandRecord r;
    std::string first, second;
  };
  const Case lines[] = {
      {{.Mark = "web-1", .IP = "10.0.0.5", .SSHUser = "root"}, "web-1", "root@10.0.0.5"},
      {{.IP = "10.0.0.6"}, "", "10.0.0.6"},
      {{.Mark = "db", .SSHUser = "pg"}, "db", "pg"},
  };
  for (const Case& c : lines) EXPECT_EQ(auditHostLines(c.r), std::pair(c.first, c.second)) << c.first;

  struct Offsets {
    int inner, pitch, t1, b1, t2, b2;
    std::pair<int, int> want;
  };
  const Offsets table[] = {
      {50, 20, 4, 15, 4, 18, {4, 24}},  // the block 4..38 centred in 50
      {40, 20, 0, 0, 4, 15, {10, 10}},  // a lone second line centred by itself
      {40, 20, 4, 15, 0, 0, {10, 10}},  // a lone first line
      {40, 20, 0, 0, 0, 0, {0, 0}},     // no ink at all
      {10, 20, 4, 15, 4, 18, {0, 20}},  // taller than the cell: from the top
      {0, 20, 4, 15, 4, 18, {0, 20}},
  };
  for (const Offsets& o : table) {
    EXPECT_EQ(auditHostOffsets(o.inner, o.pitch, o.t1, o.b1, o.t2, o.b2), o.want) << o.inner << " " << o.t1;
  }
}

TEST(AuditCells, CommandTextKeepsTwoLines) {
  EXPECT_EQ(auditCommandLines("a\r\nb\r\nc"), "a\nb\nc");
  EXPECT_EQ(auditCommandLines("a\rb\n\rc\r"), "a\nb\n\nc\n");
  auto th = detail::newTheme({}, {});
  vetra::framedriver::Driver d({1200, 782});
  d.Frame([&](layout::Context gtx) {
    const int lineH = auditLineH(*th, gtx), pitch = auditBaselinePitch(*th, lineH, gtx);
    const auditCommandText three = layoutAuditCommandText(*th, "a\r\nb\r\nc", 400, gtx);
    EXPECT_FALSE(three.single);
    // "a" and "b…": two lines, never the third.
    const int twoLines = layoutAuditCommandText(*th, "a\nb", 400, gtx).height;
    EXPECT_EQ(three.height, twoLines);
    const auditCommandText shortOne = layoutAuditCommandText(*th, "ls", 400, gtx);
    EXPECT_TRUE(shortOne.single);
    EXPECT_LT(shortOne.height, twoLines);
    EXPECT_LT(shortOne.inkTop, shortOne.inkBottom);
    // Wider than the text area: wrapped onto a second line and cut there.
    const auditCommandText cut = layoutAuditCommandText(*th, std::string(200, 'x'), 400, gtx);
    EXPECT_FALSE(cut.single);
    EXPECT_EQ(cut.height, layoutAuditCommandText(*th, "x\nx", 400, gtx).height);
    // The row's inner height holds both lines' ink: more than one line and one pitch.
    EXPECT_GE(auditRowInnerH(*th, lineH, pitch, gtx), lineH + pitch / 2);
    return layout::Dimensions{};
  });
}

// A command of any length draws as the start of it that its two lines show, laid out whole,
// with the same height, ink and line count: no break, a first line of its own ended by CR LF,
// a third line past the two, CJK.
TEST(AuditCells, LongCommandDrawsAsItsStart) {
  auto th = detail::newTheme({}, {});
  constexpr int w = 120;
  std::string cjk;
  while (cjk.size() < (4u << 20)) cjk += "汉字";
  const std::string cases[] = {std::string(4 << 20, 'x'), "ls -la\r\n" + std::string(4 << 20, 'y'),
                               "a\nb\nc" + std::string(4 << 20, 'z'), cjk};
  auto draw = [&](const std::string& command) {
    vetra::framedriver::Driver d({1200, 782});
    auditCommandText t;
    d.Frame([&](layout::Context gtx) {
      t = layoutAuditCommandText(*th, command, w, gtx);
      t.call.Add(*gtx.Ops);
      return layout::Dimensions{};
    });
    return std::tuple(d.Dump(), t.height, t.single, t.inkTop, t.inkBottom);
  };
  for (const std::string& command : cases) {
    SCOPED_TRACE(command.substr(0, 8));
    const vetra::text::Parameters p{.PxPerEm = 14 * 64, .MaxLines = 2, .MaxWidth = w};
    const std::string start(vetra::text::ShowablePart(command, p));
    ASSERT_LT(start.size(), 4096u);
    EXPECT_EQ(draw(command), draw(start));
  }
}

TEST_F(AuditTest, TypingFollowsTheBoxesAndTheLastAnswerWins) {
  store->Mount(mirror);
  open("owner@x", "owner-pass-1");
  type(app->auditUserEd, "a");
  d.Commit("b");
  frame();
  frame();
  ASSERT_TRUE(loaded());
  EXPECT_EQ(auditTargets(), (std::vector<std::string>{"/teams/7/commands", "/teams/7/commands?user=a",
                                                      "/teams/7/commands?user=ab"}));
  EXPECT_EQ(rowIDs(), std::vector<uint64_t>{1});  // abe's only

  // An answer for "a" that arrives after the newer one for "ab" is dropped.
  srv.Handle("GET", "/teams/{team}/commands", [this](const trelmar::Request& r) {
    trelmar::Reply out = reply(r);
    if (r.QueryValues()["user"] == "a") out.delay = 2s;
    return out;
  });
  srv.ClearRequests();
  std::jthread late([&] { app->reloadAudit("", "a", "", {}, {}); });
  ASSERT_TRUE(waitRequest("GET", "/teams/7/commands"));
  app->refreshAudit();  // the stored query, "ab"
  ASSERT_TRUE(loaded());
  late.join();
  EXPECT_EQ(auditTargets(), (std::vector<std::string>{"/teams/7/commands?user=a", "/teams/7/commands?user=ab"}));
  EXPECT_EQ(rowIDs(), std::vector<uint64_t>{1});

  // Blanks around the text change nothing; the server box's text is form-encoded.
  app->auditUserEd.SetText(" ab ");
  for (int i = 0; i < 5; i++) frame();
  EXPECT_EQ(auditTargets().size(), 2u);
  type(app->auditUserEd, "");
  type(app->auditServerEd, "a&b=c");
  ASSERT_TRUE(loaded());
  frame();
  EXPECT_EQ(auditTargets().back(), "/teams/7/commands?server=a%26b%3Dc");
  EXPECT_TRUE(shows("没有匹配的记录"));
}

// Shanghai, the clock at 10:15:30 on 2025-03-07.
TEST_F(AuditTest, PickedMinutesBecomeTheQuerysBounds) {
  open("owner@x", "owner-pass-1");
  press(app->auditFromBtn);
  ASSERT_EQ(app->auditPick, 1);
  EXPECT_EQ(app->auditHourEd.Text(), "10");
  EXPECT_EQ(app->auditMinEd.Text(), "15");
  frame();
  EXPECT_TRUE(shows("2025年3月"));
  EXPECT_EQ(app->auditPickDay, 7);
  press(app->auditPickOK);
  ASSERT_TRUE(loaded());
  EXPECT_EQ(app->auditPick, 0);
  frame();
  EXPECT_TRUE(shows("2025-03-07 10:15"));
  press(app->auditToBtn);
  press(app->auditPickOK);
  ASSERT_TRUE(loaded());
  EXPECT_EQ(auditTargets().back(),
            "/teams/7/commands?from=2025-03-07T10%3A15%3A00%2B08%3A00&to=2025-03-07T10%3A16%3A00%2B08%3A00");
  const size_t sent = auditTargets().size();
  EXPECT_EQ(sent, 3u);

  // A start a minute after the end: the note once, and nothing is sent, typing included.
  press(app->auditFromBtn);
  press(app->auditMinUp);
  EXPECT_EQ(app->auditMinEd.Text(), "16");
  press(app->auditPickOK);
  EXPECT_EQ(s().banner, "开始时间不能晚于结束时间");
  const layout::Time toast = s().toastUntil;
  d.Advance(1s);
  type(app->auditUserEd, "abe");
  for (int i = 0; i < 5; i++) frame();
  EXPECT_EQ(s().toastUntil, toast);
  EXPECT_EQ(auditTargets().size(), sent);
  // Fixed by clearing the end: one load with what is there now.
  press(app->auditToBtn);
  press(app->auditPickClear);
  ASSERT_TRUE(loaded());
  EXPECT_EQ(auditTargets().size(), sent + 1);
  EXPECT_EQ(auditTargets().back(), "/teams/7/commands?from=2025-03-07T10%3A16%3A00%2B08%3A00&user=abe");
  EXPECT_TRUE(app->auditTo.IsZero());
}

// While the date card is open no search box beside it has the keyboard: the one that had the
// focus gives it up and text typed then reaches none of them, the card's own clock fields take
// it, the box has the focus back once the card closes, and a box that takes the focus (a press,
// Tab) closes the card.
TEST_F(AuditTest, TheDateCardTakesTheKeyboard) {
  namespace key = vetra::io::key;
  open("owner@x", "owner-pass-1");
  type(app->auditServerEd, "web");
  ASSERT_TRUE(d.Focused(&app->auditServerEd));
  app->toggleAuditPick(1, app->auditFrom);
  frame();
  EXPECT_FALSE(d.Focused(&app->auditServerEd));
  EXPECT_FALSE(d.Window().KeyboardShown);
  d.Commit("好");
  frame();
  frame();
  EXPECT_EQ(app->auditServerEd.Text(), "web");
  type(app->auditHourEd, "09");
  EXPECT_EQ(app->auditPickHour, 9);
  app->toggleAuditPick(1, app->auditFrom);
  frame();
  frame();
  EXPECT_TRUE(d.Focused(&app->auditServerEd));
  d.Commit("-1");
  frame();
  EXPECT_EQ(app->auditServerEd.Text(), "web-1");

  app->toggleAuditPick(1, app->auditFrom);
  frame();
  ASSERT_EQ(app->auditPick, 1);
  d.Execute(key::FocusCmd{&app->auditUserEd});
  frame();
  EXPECT_EQ(app->auditPick, 0);
  EXPECT_TRUE(d.Focused(&app->auditUserEd));
}

TEST_F(AuditTest, ABoundIsSentInItsOwnZonesOffset) {
  zone ny("America/New_York");
  app->auditClock = [] { return utc("2025-01-15T15:00:00Z"); };
  open("owner@x", "owner-pass-1");
  press(app->auditFromBtn);
  frame();
  EXPECT_TRUE(shows("2025年1月"));
  for (int i = 0; i < 6; i++) press(app->auditPickNext);
  frame();
  EXPECT_TRUE(shows("2025年7月"));
  const std::array<int, 42> july = auditMonthCells(2025, 7);
  press(app->auditDayBtn[std::ranges::find(july, 1) - july.begin()]);
  EXPECT_EQ(app->auditPickDay, 1);
  type(app->auditHourEd, "10");
  type(app->auditMinEd, "15");
  press(app->auditPickOK);
  ASSERT_TRUE(loaded());
  EXPECT_EQ(auditTargets().back(), "/teams/7/commands?from=2025-07-01T10%3A15%3A00-04%3A00");
}

TEST_F(AuditTest, TheClockCorrectsAndSteps) {
  open("owner@x", "owner-pass-1");
  press(app->auditFromBtn);
  type(app->auditHourEd, "99");
  EXPECT_EQ(app->auditHourEd.Text(), "23");
  EXPECT_EQ(app->auditPickHour, 23);
  type(app->auditMinEd, "75");
  EXPECT_EQ(app->auditMinEd.Text(), "59");
  type(app->auditHourEd, "00");
  press(app->auditHourDown);
  EXPECT_EQ(app->auditHourEd.Text(), "23");
  press(app->auditMinUp);
  EXPECT_EQ(app->auditMinEd.Text(), "00");
  // An emptied field counts as 0 and stays empty.
  type(app->auditMinEd, "");
  EXPECT_EQ(app->auditPickMinute, 0);
  EXPECT_EQ(app->auditMinEd.Text(), "");
  // Enter in a field confirms.
  d.Execute(vetra::io::key::FocusCmd{&app->auditHourEd});
  d.Key(std::string(vetra::io::key::NameReturn));
  frame();
  EXPECT_EQ(app->auditPick, 0);
  EXPECT_EQ(auditBoundText(app->auditFrom), "2025-03-07 23:00");
  // A click on the open card's button closes it; the other button switches cards.
  press(app->auditToBtn);
  EXPECT_EQ(app->auditPick, 2);
  press(app->auditFromBtn);
  EXPECT_EQ(app->auditPick, 1);
  EXPECT_EQ(app->auditHourEd.Text(), "23");
  press(app->auditFromBtn);
  EXPECT_EQ(app->auditPick, 0);
}

TEST_F(AuditTest, MonthStepsKeepADaySelected) {
  struct Case {
    int year, month, day, delta;
    int wantYear, wantMonth, wantDay;
  };
  const Case cases[] = {
      {2025, 3, 31, 1, 2025, 4, 30}, {2024, 1, 31, 1, 2024, 2, 29}, {2023, 1, 31, 1, 2023, 2, 28},
      {2025, 1, 15, -1, 2024, 12, 15}, {2024, 12, 0, 1, 2025, 1, 1},
  };
  for (const Case& c : cases) {
    app->auditPickYear = c.year, app->auditPickMonth = c.month, app->auditPickDay = c.day;
    app->shiftAuditMonth(c.delta);
    EXPECT_EQ(std::tuple(app->auditPickYear, app->auditPickMonth, app->auditPickDay),
              std::tuple(c.wantYear, c.wantMonth, c.wantDay))
        << c.year << "-" << c.month << "-" << c.day;
  }
}

// The press that closes a card lands on the outside area, which lies over the page.
TEST(AuditPick, APressOutsideTheCardReachesNothingBeneath) {
  testing::fakeWindow win;
  auto app = testing::appFor("http://127.0.0.1:1", &win);
  vetra::framedriver::Driver d({400, 300});
  Clickable beneath;
  int clicks = 0, closes = 0;
  auto frame = [&] {
    d.Frame([&](layout::Context gtx) {
      gtx.Constraints = layout::Exact({400, 300});
      while (beneath.Clicked(gtx)) clicks++;
      beneath.Layout(gtx, [](layout::Context gtx) { return layout::Dimensions{.Size = gtx.Constraints.Max}; });
      if (app->takeAuditScrim(0, 100, 400, 300, gtx)) closes++;
      EXPECT_FALSE(app->takeAuditScrim(0, 0, 0, 10, gtx));
      return layout::Dimensions{};
    });
  };
  frame();
  d.Click({200, 200});
  frame();
  EXPECT_EQ(closes, 1);
  EXPECT_EQ(clicks, 0);
  d.Click({200, 50});  // above the area: the page gets it
  frame();
  EXPECT_EQ(closes, 1);
  EXPECT_EQ(clicks, 1);
}

TEST(AuditPick, CardPlacement) {
  using vetra::image::Point;
  const vetra::image::Rectangle button{{500, 0}, {688, 36}};
  struct Case {
    vetra::image::Rectangle anchor;
    Point card;
    int w, h;
    Point want;
  };
  const Case cases[] = {
      {button, {276, 340}, 1152, 700, {524, 104}},               // below its button
      {button, {276, 340}, 700, 700, {424, 104}},                // moved left to stay in the page
      {button, {276, 340}, 200, 700, {0, 104}},                  // but never past the left edge
      {{{500, 400}, {688, 436}}, {276, 340}, 1152, 700, {524, 120}},  // no room below: above
      {button, {276, 800}, 1152, 700, {524, 104}},               // room nowhere: stays below
  };
  for (const Case& c : cases) {
    EXPECT_EQ(auditCardAt(c.anchor, {24, 64}, c.card, c.w, c.h, 4), c.want) << c.anchor.Min.Y << " " << c.w;
  }
}

TEST_F(AuditTest, DetailShowsTheWholeCommandAndItsOutput) {
  open("owner@x", "owner-pass-1");
  struct Case {
    service::CommandRecord r;
    std::vector<std::string> shown, hidden;
  };
  const Case cases[] = {
      {record(11, "ls\n-l", "", 1), {"命令详情", "命令", "ls\n-l", "回显", "关闭"}, {"未回写"}},
      {record(12, "cat x", "secret out", 0), {"未回写"}, {"secret out"}},
      {record(13, "cat y", "more", 2), {"未回写"}, {"more"}},
      {record(14, "top", "out\nput", 1), {"out\nput"}, {"未回写"}},
  };
  for (const Case& c : cases) {
    app->openAuditDetail(c.r);
    frame();
    for (const auto& t : c.shown) EXPECT_TRUE(shows(t)) << c.r.ID << " " << t;
    for (const auto& t : c.hidden) EXPECT_FALSE(shows(t)) << c.r.ID << " " << t;
  }
  // A press on the card's text keeps it; "关闭" and a press outside close it.
  d.Click({600, 391});
  frame();
  EXPECT_TRUE(app->auditDetailOn);
  press(app->auditDetailClose);
  EXPECT_FALSE(app->auditDetailOn);
  app->openAuditDetail(record(15, "x", "", 1));
  frame();
  d.Click({20, 400});
  frame();
  EXPECT_FALSE(app->auditDetailOn);
  // A row's icon opens its record.
  press(app->auditDetailHits.at(1));
  EXPECT_TRUE(app->auditDetailOn);
  EXPECT_EQ(app->auditDetailCommand, "ls -l");
  EXPECT_EQ(app->auditDetailOutput, "a b");
  EXPECT_TRUE(app->auditDetailSaved);
  // Another page closes it.
  app->openPage(pageTeams);
  EXPECT_FALSE(app->auditDetailOn);
}

TEST(AuditDetail, CardWidthAndScrollingBody) {
  auto th = detail::newTheme({}, {});
  testing::fakeWindow win;
  auto app = testing::appFor("http://127.0.0.1:1", &win);
  for (float scale : {1.0f, 2.0f}) {
    SCOPED_TRACE(scale);
    vetra::framedriver::Driver d({1200, 782}, {.PxPerDp = scale, .PxPerSp = scale});
    auto card = [&](int width) {
      return d.Frame([&](layout::Context gtx) {
        gtx.Constraints = {.Min = {}, .Max = {width, 782}};
        return app->layoutAuditDetailCard(*th, gtx);
      });
    };
    const int dp = int(scale);
    app->openAuditDetail(record(1, "ls", "", 1));
    EXPECT_EQ(card(1200).Size.X, 520 * dp);
    EXPECT_EQ(card(560 * dp).Size.X, 512 * dp);
    // An empty written-back output is one blank line of 14 sp.
    d.Frame([&](layout::Context gtx) {
      EXPECT_EQ(auditDetailBody(*th, "", {}, gtx).Size.Y, 14 * dp);
      return layout::Dimensions{};
    });
    // A long output scrolls in a body of 320 dp; reopening starts at the top.
    std::string lines;
    for (int i = 0; i < 200; i++) lines += "line " + std::to_string(i) + "\n";
    app->openAuditDetail(record(2, "cat log", lines, 1));
    const int body = d.Frame([&](layout::Context gtx) {
                        gtx.Constraints = {.Min = {}, .Max = {520 * dp, 1 << 20}};
                        return app->layoutAuditDetailScroll(*th, gtx);
                      }).Size.Y;
    EXPECT_EQ(body, 320 * dp);
    app->auditDetailList.Position.Offset = 300;
    app->openAuditDetail(record(2, "cat log", lines, 1));
    EXPECT_EQ(app->auditDetailList.Position.First, 0);
    EXPECT_EQ(app->auditDetailList.Position.Offset, 0);
    // A short text takes its own height.
    app->openAuditDetail(record(3, "ls", "ok", 1));
    EXPECT_LT(d.Frame([&](layout::Context gtx) {
                gtx.Constraints = {.Min = {}, .Max = {520 * dp, 1 << 20}};
                return app->layoutAuditDetailScroll(*th, gtx);
              }).Size.Y,
              320 * dp);
  }
}

// A 10 MiB output on one line (and a long command) opens in views of their own that are laid
// out in steps as they are drawn, not in one label; short texts stay labels.
TEST(AuditDetail, LongTextsGoToViewsLaidOutInSteps) {
  auto th = detail::newTheme({}, {});
  testing::fakeWindow win;
  auto app = testing::appFor("http://127.0.0.1:1", &win);
  vetra::framedriver::Driver d({1200, 782}, {.PxPerDp = 1, .PxPerSp = 1});
  const std::string output(10 << 20, 'o'), command(100 << 10, 'c');
  app->openAuditDetail(record(4, command, output, 1));
  const int body = d.Frame([&](layout::Context gtx) {
                      gtx.Constraints = {.Min = {}, .Max = {520, 1 << 20}};
                      return app->layoutAuditDetailScroll(*th, gtx);
                    }).Size.Y;
  EXPECT_EQ(body, 320);
  EXPECT_EQ(app->auditDetailOutputView.Size(), int64_t(output.size()));
  EXPECT_TRUE(app->auditDetailOutputView.LayingOut());
  EXPECT_EQ(app->auditDetailCommandView.Size(), int64_t(command.size()));
  app->openAuditDetail(record(5, "ls", "ok", 1));
  EXPECT_EQ(app->auditDetailOutputView.Size(), 0);
  EXPECT_EQ(app->auditDetailCommandView.Size(), 0);
}

// The wheel over a 10 MiB output on one line scrolls its view down to the text's last byte,
// which then shows inside the view; the view's bar stands at its right edge the whole time, and
// reopening starts at the top again.
TEST(AuditDetail, WheelReachesTheLastByteOfALongOutput) {
  auto th = detail::newTheme({}, {});
  testing::fakeWindow win;
  auto app = testing::appFor("http://127.0.0.1:1", &win);
  vetra::framedriver::Driver d({1200, 782}, {.PxPerDp = 1, .PxPerSp = 1});
  std::string output(10 << 20, 'o');
  output.replace(output.size() - 3, 3, "END");
  const service::CommandRecord r = record(4, "ls", output, 1);
  app->openAuditDetail(r);
  longTextView& view = app->auditDetailOutputView;
  auto frame = [&] {
    d.Frame([&](layout::Context gtx) {
      gtx.Constraints = {.Min = {}, .Max = {520, 1 << 20}};
      return app->layoutAuditDetailScroll(*th, gtx);
    });
  };
  frame();
  while (view.LayingOut()) frame();
  // The view's bar: the theme's thumb at the view's right edge, inside the body's own bar.
  auto barShows = [&] {
    for (const testing::fill& f : testing::fillsOf(d.Dump(), "#22222296")) {
      if (f.r.Max.X <= 520 - 16 && f.r.Min.X >= 520 - 16 - 8) return true;
    }
    return false;
  };
  EXPECT_TRUE(barShows());
  const int viewH = 240, full = view.fullHeight();
  ASSERT_GT(full, 100 * viewH);
  int last = -1;
  for (int i = 0; i < 50 && view.scrollOff().Y != last; i++) {
    last = view.scrollOff().Y;
    d.Scroll({200, 200}, {0, float(full)});
    frame();
  }
  EXPECT_EQ(view.scrollOff().Y, full - viewH);
  const int runes = view.runes();
  ASSERT_EQ(runes, int(output.size()));
  const auto end = view.regions(runes - 1, runes);
  ASSERT_EQ(end.size(), 1u);
  EXPECT_GE(end[0].Bounds.Min.Y, 0);
  EXPECT_LE(end[0].Bounds.Max.Y, viewH);
  EXPECT_GT(end[0].Bounds.Max.X, 0);
  EXPECT_TRUE(barShows());
  app->openAuditDetail(r);
  frame();
  EXPECT_EQ(view.scrollOff().Y, 0);
}

TEST(AuditDetail, IconColours) {
  struct Case {
    bool saved, hovered;
    const char* color;
  };
  const Case cases[] = {
      {true, false, "color #0071ffff"}, {true, true, "color #0066e6ff"},
      {false, false, "color #a0a0a0ff"}, {false, true, "color #6c757dff"},
  };
  for (const Case& c : cases) {
    vetra::framedriver::Driver d({100, 100});
    Clickable btn;
    auto frame = [&] {
      return d.Frame([&](layout::Context gtx) { return layoutAuditDetailIcon(btn, c.saved, gtx); });
    };
    EXPECT_EQ(frame().Size, (vetra::image::Point{18, 18}));
    if (c.hovered) d.Move({9, 9});
    frame();
    const auto colors = d.Dump("color");
    EXPECT_NE(std::ranges::find(colors, c.color), colors.end()) << c.saved << c.hovered;
  }
}

TEST_F(AuditTest, RefreshWaitsForTheRunningLoad) {
  open("owner@x", "owner-pass-1");
  type(app->auditCommandEd, "ls");
  ASSERT_TRUE(loaded());
  srv.ClearRequests();
  std::promise<void> gate;
  store->Mount(mirror);
  holdCommands([](const trelmar::Request&) { return true; }, gate.get_future().share());
  press(app->auditRefresh);
  ASSERT_TRUE(waitRequest("GET", "/teams/7/commands"));
  for (int i = 0; i < 3; i++) press(app->auditRefresh);
  gate.set_value();
  ASSERT_TRUE(loaded());
  EXPECT_EQ(auditTargets(), std::vector<std::string>{"/teams/7/commands?command=ls"});
  press(app->auditRefresh);
  ASSERT_TRUE(loaded());
  EXPECT_EQ(auditTargets(), (std::vector<std::string>{"/teams/7/commands?command=ls", "/teams/7/commands?command=ls"}));
}

TEST(AuditRefresh, TheIconLightsOnlyWhileIdle) {
  testing::fakeWindow win;
  auto app = testing::appFor("http://127.0.0.1:1", &win);
  vetra::framedriver::Driver d({100, 100});
  auto frame = [&] {
    d.Frame([&](layout::Context gtx) {
      gtx.Constraints = layout::Exact({36, 36});
      return app->layoutAuditRefresh(gtx);
    });
    return d.Dump("color");
  };
  frame();
  EXPECT_EQ(frame(), std::vector<std::string>{"color #191717ff"});
  d.Move({18, 18});
  EXPECT_EQ(frame(), std::vector<std::string>{"color #0071ffff"});
  {
    std::lock_guard lock(app->mu);
    app->auditLoading = true;
  }
  EXPECT_EQ(frame(), std::vector<std::string>{"color #191717ff"});
  d.Click({18, 18});
  frame();
  std::lock_guard lock(app->mu);
  EXPECT_EQ(app->auditGen, 0);  // nothing started
}

TEST_F(AuditTest, AFailureEmptiesTheRowsUntilTheNextSuccess) {
  open("owner@x", "owner-pass-1");
  ASSERT_EQ(rowIDs().size(), 3u);
  std::atomic<bool> failing = true;
  store->Mount(mirror);
  srv.Handle("GET", "/teams/{team}/commands", [&](const trelmar::Request& r) {
    return failing ? trelmar::Reply::Error(500, "数据库不可用") : reply(r);
  });
  press(app->auditRefresh);
  ASSERT_TRUE(loaded());
  frame();
  EXPECT_EQ(s().banner, "数据库不可用");
  EXPECT_TRUE(s().bannerBad);
  EXPECT_GT(s().toastUntil, d.Now());
  EXPECT_TRUE(s().auditRows->empty());
  EXPECT_TRUE(shows("还没有记录"));
  failing = false;
  press(app->auditRefresh);
  ASSERT_TRUE(loaded());
  EXPECT_FALSE(s().bannerBad);
  EXPECT_EQ(s().banner, "");
  EXPECT_EQ(rowIDs().size(), 3u);
}

TEST_F(AuditTest, ALoadFromBeforeALogoutStoresNothing) {
  open("owner@x", "owner-pass-1");
  srv.Script("GET", "/teams/{team}/commands", trelmar::Reply::Error(500, "旧的失败").After(1s));
  srv.ClearRequests();
  std::jthread before([&] { app->reloadAudit("", "", "", {}, {}); });
  ASSERT_TRUE(waitRequest("GET", "/teams/7/commands"));
  app->logout();
  signIn("adm@x", "adm-pass-1");
  before.join();
  const snap now = s();
  EXPECT_EQ(now.email, "adm@x");
  EXPECT_TRUE(now.auditRows->empty());
  EXPECT_FALSE(now.auditLoading);
  EXPECT_FALSE(now.bannerBad);
  EXPECT_EQ(now.banner, "");
}

TEST_F(AuditTest, TeamZeroIsReportedWithoutARequest) {
  signIn("owner@x", "owner-pass-1");
  app->reloadAudit("", "", "", {}, {});
  EXPECT_EQ(s().banner, "团队无效");
  EXPECT_TRUE(srv.Requests().empty());
}

TEST_F(AuditTest, FilterBarOnOneOrTwoLines) {
  for (float scale : {1.0f, 2.0f}) {
    SCOPED_TRACE(scale);
    d.Metric = {.PxPerDp = scale, .PxPerSp = scale};
    open("owner@x", "owner-pass-1");
    frame();
    const int dp = int(scale);
    if (scale == 1) {
      // 1200 - 48 dp of margins: one line, right-aligned, the end button at the right edge.
      EXPECT_EQ(app->auditFilterH, 36);
      EXPECT_EQ(app->auditToBox, (vetra::image::Rectangle{{1152 - 188, 0}, {1152, 36}}));
      EXPECT_EQ(app->auditFromBox.Max.X + 12, app->auditToBox.Min.X);
    } else {
      // 552 dp: the time buttons 8 dp below the boxes.
      EXPECT_EQ(app->auditFilterH, 80 * dp);
      EXPECT_EQ(app->auditFromBox.Min.Y, 44 * dp);
      EXPECT_EQ(app->auditToBox.Max.X, 552 * dp);
    }
    EXPECT_FLOAT_EQ(auditColumns[0].Width * scale, float(serverColumnPx()));
    app->logout();
  }
}

// Copies of one command that the desktop posted again when no answer came are equal in host,
// account, text and start to the nanosecond: the page shows the first of them only. A record
// that differs in any of these is another command.
TEST_F(AuditTest, CopiesOfOneCommandShowOnce) {
  const auto rec = [](int id, int term, int user, const char* at) {
    return json{{"id", id}, {"user_id", user}, {"user_name", user == 3 ? "abe" : "amy"}, {"term_id", term},
                {"mark", "web-1"}, {"ip", "10.0.0.5"}, {"command", "make install"}, {"started_at", at}};
  };
  const json list = json::array({rec(11, 3, 3, "2025-03-07T01:05:02.123456789Z"),
                                 rec(12, 3, 3, "2025-03-07T01:05:02.123456789Z"),
                                 rec(13, 3, 3, "2025-03-07T01:05:02.123456788Z"),
                                 rec(14, 3, 5, "2025-03-07T01:05:02.123456789Z"),
                                 rec(15, 4, 3, "2025-03-07T01:05:02.123456789Z"),
                                 rec(16, 3, 3, "2025-03-07T01:05:02.123456789Z")});
  srv.Script("GET", "/teams/7/commands", trelmar::Reply::Json(200, {{"commands", list}}));
  open("owner@x", "owner-pass-1");
  EXPECT_EQ(rowIDs(), (std::vector<uint64_t>{11, 13, 14, 15}));
}

TEST_F(AuditTest, TenThousandRecordsWithLongOutputsLoadAndShow) {
  json list = json::array();
  const std::string output(2048, 'o');
  for (int i = 1; i <= 10000; i++) {
    list.push_back({{"id", i}, {"user_id", 3}, {"user_name", "abe"}, {"mark", "web-1"}, {"ip", "10.0.0.5"},
                    {"command", "echo " + std::to_string(i)}, {"output", output}, {"output_state", 1},
                    {"started_at", "2025-03-07T01:05:02Z"}});
  }
  srv.Script("GET", "/teams/7/commands", trelmar::Reply::Json(200, {{"commands", list}}));
  open("owner@x", "owner-pass-1");
  EXPECT_EQ(rowIDs().size(), 10000u);
  EXPECT_FALSE(s().bannerBad) << s().banner;
  EXPECT_TRUE(shows("echo 1"));
  app->auditList.Position = {.First = 5000};
  frame();
  EXPECT_TRUE(shows("echo 5000"));
}

// The command detail opened over the sheet, and another record's detail in its place, each
// frame drawn only where it changed: equal to the frames drawn whole, pixel for pixel.
TEST_F(AuditTest, DetailDrawsPartiallyAsWhole) {
  vetra::gpu::testing::partialFrames pf({1200, 782});
  ASSERT_TRUE(pf.Ok()) << pf.Error();
  open("owner@x", "owner-pass-1");
  EXPECT_EQ(pf.Frame(d.Ops()), "");
  app->openAuditDetail(record(11, "ls\n-l", "", 1));
  frame();
  EXPECT_EQ(pf.Frame(d.Ops()), "");
  app->openAuditDetail(record(14, "top", "out\nput", 1));
  frame();
  EXPECT_EQ(pf.Frame(d.Ops()), "");
  d.Move({600, 391});
  frame();
  EXPECT_EQ(pf.Frame(d.Ops()), "");
  press(app->auditDetailClose);
  EXPECT_EQ(pf.Frame(d.Ops()), "");
}

}  // namespace
}  // namespace korvel::desktop
