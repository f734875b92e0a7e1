#include <gtest/gtest.h>

#include "desktop/admin/adminfixture.h"
#include "desktop/app.h"
#include "desktop/home/hosts.h"

namespace korvel::desktop {
namespace {

using testing::waitUntil;
namespace key = vetra::io::key;

TEST(HostFormPort, ParsePort) {
  struct Case {
    const char* text;
    int64_t want;  // 0: "端口不正确"
  };
  const Case cases[] = {
      {" 2222 ", 2222}, {"+80", 80}, {"1", 1}, {"65535", 65535}, {"", 22}, {" \t", 22},
      {"0", 0},         {"65536", 0}, {"-1", 0}, {"22a", 0},     {"1e3", 0}, {"99999999999999999999", 0},
      {"+", 0},         {"++1", 0},   {"+-1", 0}, {"2 2", 0},
  };
  for (const Case& c : cases) {
    auto p = parsePort(c.text);
    if (c.want != 0) {
      ASSERT_TRUE(p.has_value()) << c.text;
      EXPECT_EQ(*p, c.want) << c.text;
    } else {
      ASSERT_FALSE(p.has_value()) << c.text;
      EXPECT_EQ(p.error().Message(), "端口不正确") << c.text;
    }
  }
}

class HostFormTest : public testing::adminFixture {
 protected:
  HostFormTest() { signIn("ops@x", "ops-pass-1"); }
  // Frames until the form's save has answered and the form took its outcome.
  bool saved() {
    return waitUntil(win, [&] {
      frame();
      return !app->hostSave.valid();
    });
  }
};

TEST_F(HostFormTest, AddFromTheServerPage) {
  frame();
  press(app->addOpenBtn);
  ASSERT_TRUE(app->addOn);
  frame();
  for (const char* text : {"添加主机", "名称", "地址", "用户", "密码"}) EXPECT_TRUE(shows(text)) << text;
  EXPECT_EQ(app->portEd.Text(), "22");
  type(app->markEd, " web-2 ");
  type(app->ipEd, "127.0.0.1");
  type(app->portEd, "");
  EXPECT_TRUE(shows("端口"));
  type(app->userEd, "root");
  type(app->secretEd, "pw ");
  press(app->addBtn);
  ASSERT_TRUE(saved());
  EXPECT_FALSE(app->addOn);
  EXPECT_EQ(app->secretEd.Text(), "");
  ASSERT_TRUE(waitRequest("GET", "/teams/7/terms"));
  // The claim went with the answer; the list's reload follows it.
  ASSERT_TRUE(waitUntil(win, [&] { return std::ranges::any_of(*s().terms, [](const service::Term& t) { return t.Mark == "web-2"; }); }));
  auto posts = requests("POST", "/teams/7/terms");
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].body, R"({"mark":"web-2","ip":"127.0.0.1","port":22,"user":"root","password":"pw "})");
  EXPECT_EQ(targets(), (std::vector<std::string>{"POST /teams/7/terms", "GET /teams/7/terms"}));
  frame();
  EXPECT_TRUE(shows("web-2"));
}

// The form stays open, its button busy, until the service answered; a refusal keeps every
// field, the password included, and shows the service's text in the form.
TEST_F(HostFormTest, TheFormWaitsForTheAnswerAndKeepsARefusedInput) {
  hold("POST", "/teams/7/terms", fixtures::trelmar::Reply::Error(400, "主机地址不能为空"));
  app->showHostForm(std::nullopt);
  frame();
  type(app->markEd, "web-4");
  type(app->secretEd, "secret ");
  press(app->addBtn);
  ASSERT_TRUE(waitRequest("POST", "/teams/7/terms"));
  frame();
  EXPECT_TRUE(app->addOn);
  EXPECT_TRUE(shows("保存中"));
  // A second press while it runs sends nothing more.
  press(app->addBtn);
  release.set_value();
  ASSERT_TRUE(saved());
  EXPECT_TRUE(app->addOn);
  EXPECT_EQ(requests("POST", "/teams/7/terms").size(), 1u);
  EXPECT_EQ(app->markEd.Text(), "web-4");
  EXPECT_EQ(app->secretEd.Text(), "secret ");
  EXPECT_EQ(app->hostFormErr, "主机地址不能为空");
  EXPECT_TRUE(shows("主机地址不能为空"));
  EXPECT_TRUE(shows("保存"));
  EXPECT_EQ(s().banner, "");
  ASSERT_TRUE(waitUntil(win, [&] { return !s().busy; }));
  // Corrected and saved again, to the service's own handler: the form closes.
  store->Mount(srv);
  type(app->ipEd, "10.0.0.9");
  press(app->addBtn);
  ASSERT_TRUE(saved());
  EXPECT_FALSE(app->addOn);
  EXPECT_EQ(app->secretEd.Text(), "");
  EXPECT_EQ(app->hostFormErr, "");
}

// A form closed (Escape) before its save answered: the refusal goes to the banner, and a form
// opened meanwhile keeps what is typed in it.
TEST_F(HostFormTest, ARefusalAfterTheFormClosedGoesToTheBanner) {
  hold("POST", "/teams/7/terms", fixtures::trelmar::Reply::Error(400, "主机地址不能为空"));
  app->showHostForm(std::nullopt);
  frame();
  press(app->addBtn);
  ASSERT_TRUE(waitRequest("POST", "/teams/7/terms"));
  d.Key("⎋");
  frame();
  EXPECT_FALSE(app->addOn);
  app->showHostForm(std::nullopt);
  frame();
  type(app->markEd, "next");
  release.set_value();
  ASSERT_TRUE(saved());
  EXPECT_TRUE(app->addOn);
  EXPECT_EQ(app->markEd.Text(), "next");
  EXPECT_EQ(app->hostFormErr, "");
  EXPECT_EQ(s().banner, "主机地址不能为空");
  EXPECT_TRUE(s().bannerBad);
}

TEST_F(HostFormTest, BadPortsKeepTheFormAndSendNothing) {
  for (const char* port : {"0", "65536", "-1", "22a", "1e3", "99999999999999999999"}) {
    app->showHostForm(std::nullopt);
    frame();
    type(app->markEd, "web");
    type(app->portEd, port);
    press(app->addBtn);
    EXPECT_TRUE(app->addOn) << port;
    EXPECT_EQ(app->portEd.Text(), port);
    EXPECT_EQ(app->markEd.Text(), "web");
    snap now = s();
    EXPECT_EQ(now.banner, "端口不正确") << port;
    EXPECT_TRUE(now.bannerBad);
    EXPECT_GT(now.toastUntil, d.Now());
  }
  EXPECT_TRUE(targets().empty());
}

TEST_F(HostFormTest, EditKeepsThePasswordLeftEmpty) {
  app->bannerMsg(base::Error("旧错误"), "");
  app->showHostForm(s().terms->front());  // ci, port 0
  EXPECT_EQ(s().banner, "");
  EXPECT_FALSE(s().bannerBad);
  frame();
  EXPECT_TRUE(shows("编辑主机"));
  EXPECT_TRUE(shows("密码，留空不修改"));
  EXPECT_EQ(app->portEd.Text(), "22");
  EXPECT_EQ(app->secretEd.Text(), "");
  EXPECT_EQ(app->editID, 3u);

  // Enter in a field sends nothing.
  d.Execute(key::FocusCmd{&app->markEd});
  d.Key(std::string(key::NameReturn));
  frame();
  EXPECT_TRUE(app->addOn);
  // A press on the card's blank margin keeps it.
  d.Click({405, 391});
  frame();
  EXPECT_TRUE(app->addOn);
  EXPECT_TRUE(targets().empty());

  press(app->addBtn);
  ASSERT_TRUE(saved());
  EXPECT_FALSE(app->addOn);
  ASSERT_TRUE(waitRequest("GET", "/teams/7/terms"));
  ASSERT_TRUE(waitUntil(win, [&] { return !s().busy; }));
  auto puts = requests("PUT", "/teams/7/terms/3");
  ASSERT_EQ(puts.size(), 1u);
  EXPECT_EQ(puts[0].body, R"({"mark":"ci","ip":"10.0.7.3","port":22,"user":"ci","password":""})");
  auto cred = app->client->Credential(app->deadline(kCallDeadline), tokenNow(), 7, 3);
  ASSERT_TRUE(cred.has_value());
  EXPECT_EQ(cred->Password, "old");

  // A press outside the card closes it.
  app->showHostForm(std::nullopt);
  frame();
  d.Click({10, 400});
  frame();
  EXPECT_FALSE(app->addOn);
}

// A host whose name and user are longer than the fields: the fields show their start; a save
// that touched neither sends them back as received, whole; an edit of a cut field is refused.
TEST_F(HostFormTest, LongFieldsGoBackWholeUnlessEdited) {
  service::Term host = s().terms->front();  // ci
  host.Mark = std::string(1 << 20, 'm') + "尾";
  host.User = std::string(5000, 'u');
  app->showHostForm(host);
  frame();
  EXPECT_EQ(app->markEd.Len(), kMaxFieldRunes);
  type(app->portEd, "2200");
  press(app->addBtn);
  ASSERT_TRUE(saved());
  EXPECT_FALSE(app->addOn);
  ASSERT_TRUE(waitRequest("PUT", "/teams/7/terms/3"));
  ASSERT_TRUE(waitUntil(win, [&] { return !s().busy; }));
  const auto sent = nlohmann::json::parse(requests("PUT", "/teams/7/terms/3")[0].body);
  EXPECT_EQ(sent["mark"], host.Mark);
  EXPECT_EQ(sent["user"], host.User);
  EXPECT_EQ(sent["ip"], "10.0.7.3");
  EXPECT_EQ(sent["port"], 2200);

  struct Case {
    widget::Editor* ed;
    const char* message;
  };
  for (const Case& c : {Case{&app->markEd, "主机名称过长"}, Case{&app->userEd, "用户名过长"}}) {
    app->showHostForm(host);
    frame();
    srv.ClearRequests();
    d.Execute(key::FocusCmd{c.ed});
    c.ed->SetCaret(c.ed->Len(), c.ed->Len());  // Backspace at the end
    d.Key("⌫");
    frame();
    EXPECT_EQ(c.ed->Len(), kMaxFieldRunes - 1);
    press(app->addBtn);
    EXPECT_TRUE(app->addOn);
    EXPECT_EQ(s().banner, c.message);
    EXPECT_TRUE(s().bannerBad);
    EXPECT_TRUE(targets().empty());
  }
  // A name typed over the cut one goes.
  type(app->markEd, "ci-2");
  type(app->userEd, "ci");
  press(app->addBtn);
  ASSERT_TRUE(saved());
  ASSERT_TRUE(waitRequest("PUT", "/teams/7/terms/3"));
  ASSERT_TRUE(waitUntil(win, [&] { return !s().busy; }));
  const auto typed = nlohmann::json::parse(requests("PUT", "/teams/7/terms/3")[0].body);
  EXPECT_EQ(typed["mark"], "ci-2");
  EXPECT_EQ(typed["user"], "ci");
}

TEST_F(HostFormTest, RefusedWhileAChangeRunsKeepsTheInput) {
  auto running = app->claimBusy();
  ASSERT_TRUE(running);
  app->showHostForm(std::nullopt);
  frame();
  type(app->markEd, "web-3");
  type(app->secretEd, "pw");
  press(app->addBtn);
  EXPECT_TRUE(app->addOn);
  EXPECT_EQ(app->markEd.Text(), "web-3");
  EXPECT_EQ(app->secretEd.Text(), "pw");
  EXPECT_EQ(s().banner, "正在处理，请稍候");
  EXPECT_TRUE(s().bannerBad);
  EXPECT_TRUE(targets().empty());
}

}  // namespace
}  // namespace korvel::desktop
