#include "desktop/admin/profile.h"

#include <sys/stat.h>

#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "desktop/admin/teamfixture.h"
#include "desktop/kit/fills_testing.h"

namespace korvel::desktop {
namespace {

using namespace std::chrono_literals;
using testing::fills;

class ProfilePageTest : public testing::teamFixture {
 protected:
  explicit ProfilePageTest(const char* data = testing::kTeamData) : teamFixture(data) {}
  std::filesystem::path sessionFile() const { return root / "korvel" / "session.json"; }
  nlohmann::json sessionJson() const {
    std::ifstream in(sessionFile());
    return nlohmann::json::parse(in);
  }
  bool showsColor(const char* color) {
    for (const testing::fill& f : fills(d.Dump())) {
      if (f.color == color) return true;
    }
    return false;
  }
};

TEST_F(ProfilePageTest, NameSpreadsEverywhere) {
  // The members page first, so the own row is in the list.
  app->openPage(pageMembers);
  ASSERT_TRUE(settle());
  app->openPage(pageProfile);
  frame();
  for (const char* text : {"修改名称", "修改密码", "邮箱地址", "owner@x", "名称", "保存"}) {
    EXPECT_TRUE(shows(text)) << text;
  }
  EXPECT_EQ(app->profileNameEd.Text(), "王敏");
  struct stat before {};
  ASSERT_EQ(stat(sessionFile().c_str(), &before), 0);
  srv.ClearRequests();

  type(app->profileNameEd, std::string(33, 'a'));
  press(app->profileNameSave);
  EXPECT_EQ(errorBanner(), "名称过长");
  type(app->profileNameEd, " ");
  press(app->profileNameSave);
  EXPECT_EQ(errorBanner(), "请填写名称");
  EXPECT_TRUE(srv.Requests().empty());

  type(app->profileNameEd, " 新名字 ");
  const layout::Time t = d.Now();
  press(app->profileNameSave);
  ASSERT_TRUE(waitUntil(win, [&] { return s().profileNameOK != layout::Time{} && !s().busy; }));
  EXPECT_EQ(targets(), std::vector<std::string>{"PUT /me"});
  EXPECT_EQ(nlohmann::json::parse(requests("PUT", "/me")[0].body), (nlohmann::json{{"name", "新名字"}}));
  EXPECT_EQ(errorBanner(), "");  // the success clears the old error

  frame();
  EXPECT_TRUE(shows("成功"));
  EXPECT_FALSE(shows("保存"));
  EXPECT_TRUE(showsColor("#1a9b5cff"));
  ASSERT_TRUE(d.Window().WakeAt.has_value());
  EXPECT_EQ(*d.Window().WakeAt, t + 2s);
  EXPECT_EQ(app->profileNameEd.Text(), "新名字");  // the service's name, through fillProfile
  // The pill is inert while it shows: a press and an Enter send nothing.
  press(app->profileNameSave);
  d.Execute(vetra::io::key::FocusCmd{&app->profileNameEd});
  d.Key("⏎");
  frame();
  d.Advance(2s);
  frame();
  EXPECT_TRUE(shows("保存"));
  EXPECT_FALSE(showsColor("#1a9b5cff"));

  // Spread without a further request: the owned team, the own row, the session file.
  EXPECT_EQ(targets(), std::vector<std::string>{"PUT /me"});
  snap n = s();
  ASSERT_EQ(n.teams->size(), 1u);
  EXPECT_EQ((*n.teams)[0].OwnerName, "新名字");
  int own = 0;
  for (const service::Member& m : *n.members) {
    if (m.Email == "owner@x") {
      EXPECT_EQ(m.Name, "新名字");
      own++;
    } else {
      EXPECT_NE(m.Name, "新名字");
    }
  }
  EXPECT_EQ(own, 1);
  EXPECT_EQ(sessionJson().at("name"), "新名字");
  struct stat after {};
  ASSERT_EQ(stat(sessionFile().c_str(), &after), 0);
  EXPECT_EQ(after.st_mode & 0777, 0600u);
  EXPECT_NE(after.st_ino, before.st_ino);  // renamed over, not rewritten in place
  // No temporary left beside it (the account's command journal lives there too while signed in).
  std::vector<std::string> files;
  for (const auto& e : std::filesystem::directory_iterator(sessionFile().parent_path())) {
    if (!e.path().filename().string().starts_with("commands-")) files.push_back(e.path().filename());
  }
  EXPECT_EQ(files, std::vector<std::string>{"session.json"});
}

// The account's name is a mebibyte long: the field shows its start, and "保存" with it
// untouched or edited fails the name's length rule; nothing is sent.
class LongAccountNameTest : public ProfilePageTest {
 protected:
  LongAccountNameTest() : ProfilePageTest(data().c_str()) {}
  static const std::string& data() {
    static const std::string d = [] {
      nlohmann::json j = nlohmann::json::parse(testing::kTeamData);
      j["users"][0]["name"] = std::string(1 << 20, 'w');
      return j.dump();
    }();
    return d;
  }
};

TEST_F(LongAccountNameTest, NeverSendsTheCutName) {
  app->openPage(pageProfile);
  frame();
  EXPECT_EQ(app->profileNameEd.Len(), kMaxFieldRunes);
  srv.ClearRequests();
  press(app->profileNameSave);
  EXPECT_EQ(errorBanner(), "名称过长");
  d.Execute(vetra::io::key::FocusCmd{&app->profileNameEd});
  app->profileNameEd.SetCaret(app->profileNameEd.Len(), app->profileNameEd.Len());  // Backspace at the end
  d.Key("⌫");
  frame();
  EXPECT_EQ(app->profileNameEd.Len(), kMaxFieldRunes - 1);
  press(app->profileNameSave);
  EXPECT_EQ(errorBanner(), "名称过长");
  ASSERT_TRUE(settle());
  EXPECT_TRUE(srv.Requests().empty());
}

TEST_F(ProfilePageTest, PasswordChecksThenChanges) {
  app->openPage(pageProfile);
  frame();
  press(app->profileTabs[1]);
  EXPECT_EQ(app->profileTab, 1);
  for (const char* text : {"当前密码", "新密码", "确认密码", "再输入一次", "修改密码"}) {
    EXPECT_TRUE(shows(text)) << text;
  }
  struct Case {
    const char *current, *next, *again, *message;
  };
  const Case refused[] = {{"owner-pass-1", "12345", "12345", "密码需要 6 到 16 位"},
                          {"owner-pass-1", "12345678901234567", "12345678901234567", "密码需要 6 到 16 位"},
                          {"owner-pass-1", "你好", "你好 ", "两次输入的密码不一致"},
                          {"", "你好", "你好", "请填写当前密码"}};
  for (const Case& c : refused) {
    type(app->profileOldEd, c.current);
    type(app->profileNewEd, c.next);
    type(app->profileAgainEd, c.again);
    press(app->profilePassSave);
    EXPECT_EQ(errorBanner(), c.message) << c.next;
    EXPECT_EQ(app->profileNewEd.Text(), c.next);
  }
  EXPECT_TRUE(srv.Requests().empty());

  // A wrong current password: the service's message, the fields kept. Enter submits.
  type(app->profileOldEd, "wrong-pass");
  type(app->profileNewEd, "你好");
  type(app->profileAgainEd, "你好");
  d.Key("⏎");
  frame();
  ASSERT_TRUE(waitRequest("PUT", "/me/password"));
  ASSERT_TRUE(settle());
  EXPECT_EQ(errorBanner(), "原密码错误");
  frame();
  EXPECT_EQ(app->profileOldEd.Text(), "wrong-pass");
  EXPECT_EQ(app->profileAgainEd.Text(), "你好");

  srv.ClearRequests();
  type(app->profileOldEd, "owner-pass-1");
  app->profileOldVisible = app->profileNewVisible = true;
  const layout::Time t = d.Now();
  press(app->profilePassSave);
  ASSERT_TRUE(waitUntil(win, [&] { return s().profilePassOK != layout::Time{} && !s().busy; }));
  ASSERT_EQ(targets(), std::vector<std::string>{"PUT /me/password"});
  EXPECT_EQ(nlohmann::json::parse(requests("PUT", "/me/password")[0].body),
            (nlohmann::json{{"new_password", "你好"}, {"password", "owner-pass-1"}}));
  frame();
  for (widget::Editor* e : {&app->profileOldEd, &app->profileNewEd, &app->profileAgainEd}) EXPECT_EQ(e->Text(), "");
  EXPECT_FALSE(app->profileOldVisible || app->profileNewVisible || app->profileAgainVisible);
  EXPECT_TRUE(shows("修改成功"));
  EXPECT_EQ(*d.Window().WakeAt, t + 2s);
  d.Advance(2s);
  frame();
  EXPECT_TRUE(shows("修改密码"));
  EXPECT_FALSE(shows("修改成功"));
  // The session goes on with the new password.
  EXPECT_TRUE(app->client->Profile(app->deadline(kCallDeadline), tokenNow()).has_value());
  EXPECT_TRUE(app->client->Login(app->deadline(kCallDeadline), "owner@x", "你好").has_value());
}

// A name confirmed after its session ended changes neither the next account nor its file.
TEST_F(ProfilePageTest, LateReplyOfAnEndedSession) {
  // The fake answers one request at a time: the next account's session is taken first, and its
  // sign-in (whose host load waits behind the held reply) runs beside the test.
  const service::Session next = app->client->Login(app->deadline(kCallDeadline), "dev@x", "dev-pass-1").value();
  hold("PUT", "/me", userReply(1, "owner@x", "新名字"));
  app->openPage(pageProfile);
  frame();
  type(app->profileNameEd, "新名字");
  press(app->profileNameSave);
  ASSERT_TRUE(waitRequest("PUT", "/me"));
  app->logout();
  std::jthread signIn([&] { app->enter(next); });
  // The sign-in holds the new token once its first step is done; it asks for no redraw then.
  for (auto end = std::chrono::steady_clock::now() + 30s; tokenNow() != next.Token;) {
    ASSERT_LT(std::chrono::steady_clock::now(), end);
    std::this_thread::sleep_for(1ms);
  }
  release.set_value();
  signIn.join();
  ASSERT_TRUE(settle());
  frame();
  {
    std::lock_guard lock(app->mu);
    EXPECT_EQ(app->name, "李雷");
    EXPECT_EQ(app->profileNameOK, layout::Time{});
  }
  EXPECT_EQ(sessionJson().at("name"), "李雷");
  EXPECT_EQ(sessionJson().at("email"), "dev@x");
}

}  // namespace
}  // namespace korvel::desktop
