#include "desktop/admin/member.h"

#include <gtest/gtest.h>

#include "desktop/admin/teamfixture.h"
#include "toolkit/gpu/testdata/partial_frames.h"
#include "desktop/kit/fills_testing.h"

namespace korvel::desktop {
namespace {

using testing::fills;
namespace trelmar = fixtures::trelmar;

std::vector<std::string> names(const cow<std::vector<service::Member>>& list) {
  std::vector<std::string> out;
  for (const service::Member& m : *list) out.push_back(m.Name);
  return out;
}

TEST(FilterMembers, NameElseEmailLowerCasedAndTrimmed) {
  const cow<std::vector<service::Member>> all = std::vector<service::Member>{
      {.ID = 1, .Name = "王敏", .Email = "owner@x", .Phone = "13800000000"},
      {.ID = 2, .Name = "Ärzte Li", .Email = "DEV@X", .UserTitle = "开发"},
      {.ID = 3, .Name = "ops", .Email = ""}};
  struct Case {
    const char* query;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {" DEV@ ", {"Ärzte Li"}},    // e-mail in any case, the query trimmed
      {"ÄRZTE", {"Ärzte Li"}},     // Unicode lower-casing of the name
      {"O", {"王敏", "ops"}},      // name or e-mail, in list order
      {"1380", {}},                // the phone is not searched
      {"开发", {}},                // nor the title
      {"王敏 (", {}},              // the shown text is not searched
  };
  for (const Case& c : cases) EXPECT_EQ(names(filterMembers(all, c.query)), c.want) << c.query;
  // A blank query is the list itself: nothing copied.
  EXPECT_TRUE(filterMembers(all, "  ").sameAs(all));
  EXPECT_TRUE(filterMembers(all, "").sameAs(all));
}

TEST(FieldProblem, CountsCodePointsAfterTrimming) {
  const std::string han32 = [] {
    std::string s;
    for (int i = 0; i < 32; i++) s += "名";
    return s;
  }();
  EXPECT_EQ(fieldProblem(han32, "empty", "long"), nullptr);
  EXPECT_STREQ(fieldProblem(han32 + "名", "empty", "long"), "long");
  EXPECT_STREQ(fieldProblem(std::string(33, 'a'), "empty", "long"), "long");
  EXPECT_EQ(fieldProblem(std::string(32, 'a'), "empty", "long"), nullptr);
  EXPECT_STREQ(fieldProblem("", "empty", "long"), "empty");
  EXPECT_EQ(runeCount("a名é"), 3u);
}

class MembersPageTest : public testing::teamFixture {
 protected:
  explicit MembersPageTest(const char* data = testing::kTeamData) : teamFixture(data) {}
  void open() {
    app->openPage(pageMembers);
    ASSERT_TRUE(settle());
    srv.ClearRequests();
    frame();
  }
  // The fills in a colour below the tool row (the sheet's rows and links).
  int sheetInk(const char* color) {
    int n = 0;
    for (const testing::fill& f : fills(d.Dump())) {
      if (f.color == color && f.r.Min.Y > 200) n++;
    }
    return n;
  }
  // Presses the name link of a member and waits for nothing: the editor opens on the window's task.
  void openEditor(uint64_t member) {
    press(app->memberHits[member]);
    ASSERT_EQ(app->memberEditID, member);
    frame();
  }
};

TEST_F(MembersPageTest, LoadingThenEmpty) {
  hold("GET", "/teams/{team}/members", trelmar::Reply::Json(200, {{"members", nlohmann::json::array()}}));
  app->openPage(pageMembers);
  frame();
  EXPECT_TRUE(shows("正在加载"));
  type(app->memberSearchEd, "王");  // a search of a list still loading is no "no match"
  EXPECT_TRUE(shows("正在加载"));
  release.set_value();
  ASSERT_TRUE(settle());
  EXPECT_EQ(targets(), std::vector<std::string>{"GET /teams/7/members"});
  frame();
  EXPECT_TRUE(shows("还没有成员"));
}

TEST_F(MembersPageTest, ListsAndSearches) {
  open();
  for (const char* text : {"邀请新成员", "用户名", "手机", "创建时间", "最后访问时间", "王敏 (owner@x)", "管理员",
                           "赵强 (admin@x)", "李雷 (dev@x)", "13800000000"}) {
    EXPECT_TRUE(shows(text)) << text;
  }
  int days = 0;
  for (const auto& l : d.Dump("semantic label")) days += l == "semantic label " + today();
  EXPECT_EQ(days, 6);  // created and last visited, for each of the three
  // The owner sees every name as a link, the own one included.
  EXPECT_EQ(app->memberHits.size(), 3u);
  EXPECT_GT(sheetInk("#0071ffff"), 0);

  type(app->memberSearchEd, " DEV@ ");
  EXPECT_TRUE(shows("李雷 (dev@x)"));
  EXPECT_FALSE(shows("王敏 (owner@x)"));
  EXPECT_FALSE(shows("赵强 (admin@x)"));
  type(app->memberSearchEd, "1380");
  EXPECT_TRUE(shows("没有匹配的成员"));
  // The search text stays across page changes.
  app->openPage(pageHosts);
  open();
  EXPECT_EQ(app->memberSearchEd.Text(), "1380");
  EXPECT_TRUE(shows("没有匹配的成员"));
}

TEST_F(MembersPageTest, NamesAreGreyAndInertForOthers) {
  app->logout();
  signIn("dev@x", "dev-pass-1");
  open();
  EXPECT_TRUE(shows("王敏 (owner@x)"));
  EXPECT_TRUE(shows("管理员"));  // the owner's tag whoever looks
  EXPECT_TRUE(app->memberHits.empty());
  EXPECT_EQ(sheetInk("#0071ffff"), 0);
  EXPECT_GT(sheetInk("#6c757dff"), 0);
  // A click on a name opens nothing.
  for (int y = 200; y < 400; y += 10) d.Click({60, float(y)});
  frame();
  EXPECT_EQ(app->memberEditID, 0u);

  // Inviting needs the administrator's right: the service's refusal in the banner.
  press(app->inviteBtn);
  type(app->inviteEd, "new@x");
  press(app->inviteSaveBtn);
  EXPECT_FALSE(app->inviteOn);
  ASSERT_TRUE(settle());
  EXPECT_EQ(errorBanner(), "需要团队管理员权限");
}

TEST_F(MembersPageTest, EditsNameAndTitle) {
  open();
  openEditor(2);
  for (const char* text : {"基础信息", "移交管理员", "更多", "返回", "编号", "2", "邮箱地址", "dev@x", "名称",
                           "成员职务", "更新信息"}) {
    EXPECT_TRUE(shows(text)) << text;
  }
  EXPECT_EQ(app->memberNameEd.Text(), "李雷");
  EXPECT_EQ(app->memberTitleEd.Text(), "开发");
  // The selected tab's 3 px bar.
  int bars = 0;
  for (const testing::fill& f : fills(d.Dump())) {
    bars += f.color == "#0071ffff" && f.shape == "rect" && f.r.Max.Y - f.r.Min.Y == 3;
  }
  EXPECT_EQ(bars, 1);

  std::string han32;
  for (int i = 0; i < 32; i++) han32 += "运";
  struct Case {
    std::string name, title, message;
  };
  const Case refused[] = {{han32 + "运", "运维", "名称过长"},
                          {"   ", "运维", "请填写名称"},
                          {"李雷", " ", "请填写成员职务"},
                          {"李雷", han32 + "x", "成员职务过长"}};
  for (const Case& c : refused) {
    type(app->memberNameEd, c.name);
    type(app->memberTitleEd, c.title);
    press(app->memberSaveBtn);
    EXPECT_EQ(errorBanner(), c.message) << c.name;
    EXPECT_EQ(app->memberNameEd.Text(), c.name);  // kept as typed
  }
  EXPECT_TRUE(srv.Requests().empty());

  type(app->memberNameEd, han32);
  type(app->memberTitleEd, " 运维 ");
  d.Key("⏎");  // Enter in a field of the basic tab submits
  frame();
  ASSERT_TRUE(waitRequest("GET", "/teams"));
  ASSERT_TRUE(settle());
  EXPECT_EQ(targets(),
            (std::vector<std::string>{"PUT /teams/7/members/2", "GET /teams/7/members", "GET /teams"}));
  EXPECT_EQ(nlohmann::json::parse(requests("PUT", "/teams/7/members/2")[0].body),
            (nlohmann::json{{"name", han32}, {"user_title", "运维"}}));
  frame();
  EXPECT_EQ(app->memberEditID, 0u);
  frame();
  EXPECT_TRUE(shows(han32 + " (dev@x)"));
}

// 李雷's title is a mebibyte long.
class LongTitleTest : public MembersPageTest {
 protected:
  LongTitleTest() : MembersPageTest(data().c_str()) {}
  static const std::string& data() {
    static const std::string d = [] {
      nlohmann::json j = nlohmann::json::parse(testing::kTeamData);
      j["teams"][0]["members"][0]["title"] = std::string(1 << 20, 't');
      return j.dump();
    }();
    return d;
  }
};

// The title field shows the start of the long title; a save with it untouched, or with that
// start edited, fails the title's length rule and sends nothing; a title typed over it goes.
TEST_F(LongTitleTest, NeverSendsTheCutTitle) {
  open();
  openEditor(2);
  EXPECT_EQ(app->memberTitleEd.Len(), kMaxFieldRunes);
  type(app->memberNameEd, "李雷雷");
  press(app->memberSaveBtn);
  EXPECT_EQ(errorBanner(), "成员职务过长");
  d.Execute(vetra::io::key::FocusCmd{&app->memberTitleEd});
  app->memberTitleEd.SetCaret(app->memberTitleEd.Len(), app->memberTitleEd.Len());  // Backspace at the end
  d.Key("⌫");
  frame();
  EXPECT_EQ(app->memberTitleEd.Len(), kMaxFieldRunes - 1);
  press(app->memberSaveBtn);
  EXPECT_EQ(errorBanner(), "成员职务过长");
  ASSERT_TRUE(settle());
  EXPECT_TRUE(srv.Requests().empty());
  type(app->memberTitleEd, "运维");
  press(app->memberSaveBtn);
  ASSERT_TRUE(waitRequest("PUT", "/teams/7/members/2"));
  ASSERT_TRUE(settle());
  EXPECT_EQ(nlohmann::json::parse(requests("PUT", "/teams/7/members/2")[0].body),
            (nlohmann::json{{"name", "李雷雷"}, {"user_title", "运维"}}));
}

TEST_F(MembersPageTest, TransferAndRemovalAskFirst) {
  open();
  // The owner's own page: the service refuses the removal, the page stays on 更多.
  openEditor(1);
  press(app->memberTabs[2]);
  EXPECT_EQ(app->memberTab, 2);
  frame();
  EXPECT_TRUE(shows("删除团队成员"));
  press(app->memberDeleteBtn);
  ASSERT_TRUE(app->memberConfirmOn);
  frame();
  EXPECT_TRUE(shows("确定删除团队成员？"));
  EXPECT_TRUE(shows("删除"));
  press(app->memberConfirmNo);
  EXPECT_FALSE(app->memberConfirmOn);
  EXPECT_TRUE(srv.Requests().empty());
  press(app->memberDeleteBtn);
  press(app->memberConfirmOK);
  EXPECT_FALSE(app->memberConfirmOn);
  ASSERT_TRUE(waitRequest("DELETE", "/teams/7/members/1"));
  ASSERT_TRUE(settle());
  EXPECT_EQ(errorBanner(), "不能移除团队负责人");
  frame();
  EXPECT_EQ(app->memberEditID, 1u);
  EXPECT_EQ(app->memberTab, 2);

  // Another member: the tab resets, the fields refill; the transfer asks, then hands over.
  press(app->memberBackBtn);
  EXPECT_EQ(app->memberEditID, 0u);
  frame();
  openEditor(2);
  EXPECT_EQ(app->memberTab, 0);
  EXPECT_EQ(app->memberNameEd.Text(), "李雷");
  press(app->memberTabs[1]);
  frame();
  EXPECT_TRUE(shows("设为团队负责人"));
  press(app->memberOwnerBtn);
  frame();
  EXPECT_TRUE(shows("移交管理员"));
  EXPECT_TRUE(shows("确定设为团队负责人？"));
  srv.ClearRequests();
  press(app->memberConfirmOK);
  ASSERT_TRUE(waitRequest("GET", "/teams"));
  ASSERT_TRUE(settle());
  EXPECT_EQ(targets(),
            (std::vector<std::string>{"POST /teams/7/members/2/owner", "GET /teams/7/members", "GET /teams"}));
  frame();
  EXPECT_EQ(app->memberEditID, 0u);
  frame();
  // No longer the owner: every name grey and inert.
  EXPECT_TRUE(shows("李雷 (dev@x)"));
  EXPECT_EQ(sheetInk("#0071ffff"), 0);
  const int before = int(srv.Requests().size());
  press(app->memberHits[2]);
  EXPECT_EQ(app->memberEditID, 0u);
  EXPECT_EQ(int(srv.Requests().size()), before);
}

TEST_F(MembersPageTest, Invites) {
  open();
  press(app->inviteBtn);
  ASSERT_TRUE(app->inviteOn);
  frame();
  for (const char* text : {"邀请新用户", "可以邀请一个新的成员，也可以邀请其他团队的成员。", "邮箱地址", "取消", "确定"}) {
    EXPECT_TRUE(shows(text)) << text;
  }
  type(app->inviteEd, "   ");
  press(app->inviteSaveBtn);
  EXPECT_EQ(errorBanner(), "请填写邮箱");
  EXPECT_TRUE(app->inviteOn);

  type(app->inviteEd, " new@x ");
  press(app->inviteSaveBtn);
  EXPECT_FALSE(app->inviteOn);
  ASSERT_TRUE(waitRequest("GET", "/teams/7/members"));
  ASSERT_TRUE(settle());
  EXPECT_EQ(targets(), (std::vector<std::string>{"POST /teams/7/members", "GET /teams/7/members"}));
  EXPECT_EQ(nlohmann::json::parse(requests("POST", "/teams/7/members")[0].body), (nlohmann::json{{"email", "new@x"}}));
  frame();
  EXPECT_EQ(app->inviteEd.Text(), "");
  EXPECT_TRUE(shows("新人 (new@x)"));

  // An unknown address: the service's message; the text is there at the next opening.
  press(app->inviteBtn);
  type(app->inviteEd, "nobody@x");
  d.Key("⏎");
  frame();
  EXPECT_FALSE(app->inviteOn);
  ASSERT_TRUE(settle());
  EXPECT_EQ(errorBanner(), "没有这个邮箱的账号");
  press(app->inviteBtn);
  EXPECT_EQ(app->inviteEd.Text(), "nobody@x");
  // Cancel keeps it too.
  press(app->inviteCancelBtn);
  EXPECT_FALSE(app->inviteOn);
  EXPECT_EQ(app->inviteEd.Text(), "nobody@x");
}

// While one change holds the busy flag, every other change says so and keeps its modal, page
// and fields; after it, one click sends one request.
TEST_F(MembersPageTest, RefusedWhileBusy) {
  open();
  openEditor(2);
  hold("PUT", "/teams/{team}/members/{member}",
       trelmar::Reply::Json(200, nlohmann::json::parse(service::Encode(service::Member{.ID = 2, .Name = "李雷"}).dump())));
  srv.ClearRequests();
  press(app->memberSaveBtn);
  ASSERT_TRUE(waitRequest("PUT", "/teams/7/members/2"));
  ASSERT_TRUE(s().busy);

  auto refused = [&](widget::Clickable& btn, const char* what) {
    app->dismissError();
    press(btn);
    EXPECT_EQ(errorBanner(), kBusyText) << what;
  };
  refused(app->memberSaveBtn, "更新信息");
  EXPECT_EQ(app->memberEditID, 2u);
  app->memberConfirmOn = true;
  app->memberConfirmDel = true;
  refused(app->memberConfirmOK, "删除");
  EXPECT_TRUE(app->memberConfirmOn);
  app->memberConfirmOn = false;
  app->inviteOn = true;
  type(app->inviteEd, "new@x");
  refused(app->inviteSaveBtn, "确定");
  EXPECT_TRUE(app->inviteOn);
  EXPECT_EQ(app->inviteEd.Text(), "new@x");
  frame();
  EXPECT_TRUE(shows("邀请新用户"));

  app->openPage(pageProfile);
  frame();
  refused(app->profileNameSave, "保存");
  press(app->profileTabs[1]);
  type(app->profileOldEd, "owner-pass-1");
  type(app->profileNewEd, "owner-pass-2");
  type(app->profileAgainEd, "owner-pass-2");
  refused(app->profilePassSave, "修改密码");
  EXPECT_EQ(app->profileOldEd.Text(), "owner-pass-1");
  EXPECT_EQ(targets(), std::vector<std::string>{"PUT /teams/7/members/2"});

  release.set_value();
  ASSERT_TRUE(settle());
  srv.ClearRequests();
  press(app->profilePassSave);
  ASSERT_TRUE(settle());
  EXPECT_EQ(targets(), std::vector<std::string>{"PUT /me/password"});
}

// Logout closes the invitation and the member question: after another sign-in neither is drawn
// and nothing acts on the new account's team.
TEST_F(MembersPageTest, LogoutClosesTheModals) {
  open();
  openEditor(2);
  press(app->memberTabs[2]);
  press(app->memberDeleteBtn);
  app->inviteOn = true;
  frame();
  ASSERT_TRUE(shows("确定删除团队成员？"));
  app->logout();
  signIn("admin@x", "admin-pass-1");
  frame();
  EXPECT_FALSE(app->inviteOn);
  EXPECT_FALSE(app->memberConfirmOn);
  EXPECT_EQ(app->memberEditID, 0u);
  EXPECT_FALSE(shows("确定删除团队成员？"));
  EXPECT_FALSE(shows("邀请新用户"));
  press(app->memberConfirmOK);
  press(app->inviteSaveBtn);
  ASSERT_TRUE(settle());
  EXPECT_TRUE(requests("DELETE", "/teams/7/members/2").empty());
  EXPECT_TRUE(requests("POST", "/teams/7/members").empty());
}

// The invite modal opened, its confirm refused for an empty address (the banner shows, the
// modal stays), each frame drawn only where it changed: equal to the frames drawn whole.
TEST_F(MembersPageTest, InviteModalDrawsPartiallyAsWhole) {
  vetra::gpu::testing::partialFrames pf({1200, 782});
  ASSERT_TRUE(pf.Ok()) << pf.Error();
  open();
  EXPECT_EQ(pf.Frame(d.Ops()), "");
  press(app->inviteBtn);
  ASSERT_TRUE(app->inviteOn);
  frame();
  EXPECT_EQ(pf.Frame(d.Ops()), "");
  type(app->inviteEd, "   ");
  EXPECT_EQ(pf.Frame(d.Ops()), "");
  press(app->inviteSaveBtn);
  EXPECT_EQ(errorBanner(), "请填写邮箱");
  ASSERT_TRUE(app->inviteOn);
  EXPECT_EQ(pf.Frame(d.Ops()), "");
  EXPECT_TRUE(pf.LastPartial());
  frame();
  EXPECT_EQ(pf.Frame(d.Ops()), "");
}

}  // namespace
}  // namespace korvel::desktop
