#include "desktop/session.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <future>
#include <sstream>

#include <gtest/gtest.h>

#include "desktop/app.h"
#include "desktop/app_testing.h"
#include "desktop/kit/theme.h"
#include "desktop/testing.h"
#include "service/records.h"
#include "tests/fixtures/trelmar/server.h"
#include "tests/framedriver/framedriver.h"
#include "toolkit/io/key/event.h"

namespace korvel::desktop {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace trelmar = fixtures::trelmar;
namespace key = vetra::io::key;
using testing::configHome;
using testing::waitUntil;

// Two teams of one owner, the second the owner's default; an account without teams.
constexpr const char* kData = R"({
  "users": [{"id": 1, "email": "owner@x", "password": "owner-pass-1", "name": "王敏", "default_team": 8},
            {"id": 2, "email": "solo@x", "password": "solo-pass-2", "name": "独行"}],
  "teams": [{"id": 7, "name": "运维组", "owner": "owner@x",
             "terms": [{"id": 1, "mark": "web", "ip": "10.0.0.1", "user": "root", "password": "w"}]},
            {"id": 8, "name": "开发组", "owner": "owner@x",
             "terms": [{"id": 2, "mark": "db", "ip": "10.0.0.2", "user": "pg", "password": "p"}]}]
})";

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

mode_t modeOf(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}


TEST(SessionFile, EncodingAndDecoding) {
  EXPECT_EQ(encodeSession({"t", "a@x", "王敏", 8, "http://h:1"}),
            R"({"token":"t","email":"a@x","name":"王敏","team_id":8,"url":"http://h:1"})");
  EXPECT_EQ(encodeSession({"t", "a@x", "", 0, "u"}), R"({"token":"t","email":"a@x","team_id":0,"url":"u"})");

  struct Case {
    const char* text;
    std::optional<diskSession> want;
  };
  for (const Case& c : {
           Case{R"({"TOKEN":"t","Email":"e","nAmE":"n","Team_ID":3,"URL":"u","extra":[1]})",
                diskSession{"t", "e", "n", 3, "u"}},
           Case{R"({"token":"t"})", diskSession{"t", "", "", 0, ""}},
           Case{R"({"token":5})", std::nullopt},
           Case{R"({"token":"t","team_id":-1})", std::nullopt},
           Case{R"(["token"])", std::nullopt},
           Case{"{", std::nullopt},
       }) {
    auto got = decodeSession(c.text);
    EXPECT_EQ(got.has_value(), c.want.has_value()) << c.text;
    if (got && c.want) {
      EXPECT_EQ(*got, *c.want) << c.text;
    }
  }
  EXPECT_TRUE(sessionValidFor({"t", "", "", 0, "http://h:1"}, "http://h:1"));
  EXPECT_FALSE(sessionValidFor({"t", "", "", 0, "http://h:1/"}, "http://h:1"));
  EXPECT_FALSE(sessionValidFor({"", "", "", 0, "http://h:1"}, "http://h:1"));
}

TEST(SessionFile, WrittenForItsOwnerOnly) {
  configHome home;
  const mode_t old = umask(0);
  // An older file with a wider mode, and a folder that others could enter.
  fs::create_directories(home.dir());
  chmod(home.dir().c_str(), 0755);
  { std::ofstream(home.file()) << "{}"; }
  chmod(home.file().c_str(), 0644);
  ASSERT_TRUE(writeSessionFile({"tok", "a@x", "", 7, "u"}));
  umask(old);
  EXPECT_EQ(modeOf(home.dir()), 0700u);
  EXPECT_EQ(modeOf(home.file()), 0600u);
  EXPECT_EQ(slurp(home.file()), R"({"token":"tok","email":"a@x","team_id":7,"url":"u"})");
  EXPECT_EQ(*loadSession(), (diskSession{"tok", "a@x", "", 7, "u"}));

  // A link at the file's name is replaced, not followed; loading does not follow one either.
  const fs::path target = home.dir() / "elsewhere";
  { std::ofstream(target) << "keep"; }
  fs::remove(home.file());
  fs::create_symlink(target, home.file());
  EXPECT_FALSE(loadSession());
  ASSERT_TRUE(writeSessionFile({"tok2", "a@x", "", 7, "u"}));
  EXPECT_FALSE(fs::is_symlink(home.file()));
  EXPECT_EQ(slurp(target), "keep");
  EXPECT_EQ(loadSession()->Token, "tok2");
  // No temporary file stays behind.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(home.dir())) names.push_back(e.path().filename());
  std::ranges::sort(names);
  EXPECT_EQ(names, (std::vector<std::string>{"elsewhere", "session.json"}));

  ASSERT_TRUE(removeSessionFile());
  EXPECT_FALSE(fs::exists(home.file()));
  EXPECT_TRUE(removeSessionFile());  // nothing to remove is no failure
}

// Only a file that nobody but the user could have written counts; anything else at the path is
// no session, is left as it is, and never blocks.
TEST(SessionFile, OnlyTheUsersOwnFileCounts) {
  configHome home;
  const std::string good = R"({"token":"tok","email":"a@x","team_id":7,"url":"u"})";
  auto reset = [&] {
    fs::remove_all(home.dir());
    fs::create_directories(home.dir());
    chmod(home.dir().c_str(), 0700);
  };
  auto plant = [&](mode_t mode) {
    reset();
    { std::ofstream(home.file()) << good; }
    chmod(home.file().c_str(), mode);
  };
  const bool root = geteuid() == 0;
  struct hostile {
    const char* what;
    std::function<void()> make;
  };
  const std::vector<hostile> cases{
      {"group-writable file", [&] { plant(0620); }},
      {"world-writable file", [&] { plant(0602); }},
      {"world-writable folder",
       [&] {
         plant(0600);
         chmod(home.dir().c_str(), 0777);
       }},
      {"FIFO",
       [&] {
         reset();
         ASSERT_EQ(mkfifo(home.file().c_str(), 0600), 0);
       }},
      {"100 MB file",
       [&] {
         plant(0600);
         fs::resize_file(home.file(), 100u << 20);
       }},
      {"another user's file",
       [&] {
         plant(0644);
         if (root) {
           ASSERT_EQ(chown(home.file().c_str(), 4321, 4321), 0);
         }
       }},
      {"another user's folder",
       [&] {
         plant(0600);
         if (root) {
           ASSERT_EQ(chown(home.dir().c_str(), 4321, 4321), 0);
         }
       }},
  };
  for (const auto& c : cases) {
    if (!root && std::string_view(c.what).starts_with("another")) continue;
    c.make();
    struct stat before {};
    ASSERT_EQ(lstat(home.file().c_str(), &before), 0) << c.what;
    EXPECT_FALSE(loadSession()) << c.what;  // returns at all: a FIFO opened blocking never would
    struct stat after {};
    ASSERT_EQ(lstat(home.file().c_str(), &after), 0) << c.what;
    EXPECT_EQ(after.st_mode, before.st_mode) << c.what;  // left untouched
  }

  // The user's own file that others could read is tightened, then used.
  plant(0644);
  EXPECT_EQ(loadSession()->Token, "tok");
  EXPECT_EQ(modeOf(home.file()), 0600u);
  // A file of exactly the largest size is still read (and then judged by its content).
  fs::resize_file(home.file(), kMaxSessionFile);
  auto padded = loadSession();
  if (!padded) {
    EXPECT_NE(padded.error().Message(), "会话文件过大");
  }
}

TEST(KeptRecords, EncodingAndDecoding) {
  const keptRecords k{
      .URL = "http://h:1",
      .Email = "a@x",
      .Records = {{.Team = 7, .Host = 3,
                   .In = {.Command = "ls\nls -l", .Output = "a b", .OutputSet = true,
                          .StartedAt = service::Time::FromUnix(1741312800, 123456789, 8h)},
                   .Late = "late", .Unanswered = 1},
                  {.Team = 7, .Host = 3, .In = {.Command = "pwd", .StartedAt = service::Time::FromUnix(1741312801)}},
                  {.Team = 7, .Host = 4, .ID = 42, .Late = ""}},
      .Claimed = {5, 9}};
  const std::string text = encodeRecords(k);
  auto back = decodeRecords(text);
  ASSERT_TRUE(back) << text;
  EXPECT_EQ(*back, k);
  EXPECT_EQ(text.find("token"), std::string::npos);

  const std::string head = R"({"url":"u","email":"e","claimed":[],"records":)";
  for (const std::string& broken : {
           std::string("[]"),
           std::string(R"({"url":"u","email":"e","records":[]})"),  // no "claimed"
           head + "{}}",
           head + R"([{"team":0,"host":3,"command":"ls","started_at":"2025-03-07T08:00:00Z"}]})",
           head + R"([{"team":7,"host":-3,"command":"ls","started_at":"2025-03-07T08:00:00Z"}]})",
           // A number of another kind is refused before it is converted.
           head + R"([{"team":1,"host":1e300,"command":"ls","started_at":"2025-03-07T08:00:00Z"}]})",
           head + R"([{"team":7,"host":3,"id":1e300,"late_output":""}]})",
           std::string(R"({"url":"u","email":"e","claimed":[1e300],"records":[]})"),
           head + R"([{"team":7,"host":3,"command":"","started_at":"2025-03-07T08:00:00Z"}]})",
           head + R"([{"team":7,"host":3,"command":"ls"}]})",
           head + R"([{"team":7,"host":3,"id":5}]})",  // an output with no output
           head + R"([{"team":7,"host":3,"id":5,"late_output":1}]})",
           head + R"([{"team":7,"host":3,"command":"ls","started_at":"2025-03-07T08:00:00Z","unanswered":-1}]})",
       }) {
    EXPECT_FALSE(decodeRecords(broken)) << broken;
  }
}

// The file of kept records is checked as the session file is, and is the account's own.
TEST(KeptRecords, OnlyTheAccountsOwnFileCounts) {
  configHome home;
  const keptRecords a{.URL = "http://h:1", .Email = "a@x",
                      .Records = {{.Team = 7, .Host = 3, .In = {.Command = "ls", .StartedAt = service::Time::Now()}}}};
  ASSERT_TRUE(writeRecordsFile(a));
  const fs::path path = recordsPath(a.URL, a.Email).value();
  EXPECT_EQ(path.parent_path(), home.dir());
  EXPECT_EQ(modeOf(path), 0600u);
  EXPECT_EQ(*loadRecords(a.URL, a.Email), a);
  // Another account or another service: another file.
  EXPECT_NE(*recordsPath(a.URL, "b@x"), path.string());
  EXPECT_NE(*recordsPath("http://h:2", a.Email), path.string());
  EXPECT_FALSE(loadRecords(a.URL, "b@x"));

  const std::string text = slurp(path);
  const fs::path other = recordsPath(a.URL, "b@x").value();
  struct hostile {
    const char* what;
    std::function<void()> make;
  };
  auto plant = [&](const std::string& content, mode_t mode) {
    std::ofstream(other) << content;
    chmod(other.c_str(), mode);
  };
  const std::vector<hostile> cases{
      {"another account's records under its name", [&] { plant(text, 0600); }},
      {"group-writable file", [&] { plant(R"({"url":"http://h:1","email":"b@x","records":[],"claimed":[]})", 0620); }},
      {"FIFO", [&] { ASSERT_EQ(mkfifo(other.c_str(), 0600), 0); }},
      {"broken", [&] { plant("{", 0600); }},
  };
  for (const auto& c : cases) {
    fs::remove(other);
    c.make();
    struct stat before {};
    ASSERT_EQ(lstat(other.c_str(), &before), 0) << c.what;
    EXPECT_FALSE(loadRecords(a.URL, "b@x")) << c.what;
    struct stat after {};
    ASSERT_EQ(lstat(other.c_str(), &after), 0) << c.what;
    EXPECT_EQ(after.st_mode, before.st_mode) << c.what;  // left as it was
    EXPECT_EQ(after.st_size, before.st_size) << c.what;
  }
  // Nothing left to wait: the file goes.
  ASSERT_TRUE(writeRecordsFile({.URL = a.URL, .Email = a.Email}));
  EXPECT_FALSE(fs::exists(path));
}

// A token that is not visible ASCII would inject headers into every request it signs.
TEST(SessionFile, TokenMustBeVisibleASCII) {
  for (std::string t : {std::string("a\r\nX-Injected: 1"), std::string("a b"), std::string("a\x7f"), std::string("令牌"),
                        std::string()}) {
    EXPECT_FALSE(sessionValidFor({t, "a@x", "", 7, "u"}, "u")) << ::testing::PrintToString(t);
  }
  EXPECT_TRUE(sessionValidFor({"!~a.9", "a@x", "", 7, "u"}, "u"));
}

TEST(SessionFile, NoConfigurationFolder) {
  const std::string xdg = getenv("XDG_CONFIG_HOME") ? getenv("XDG_CONFIG_HOME") : "";
  const std::string home = getenv("HOME") ? getenv("HOME") : "";
  setenv("XDG_CONFIG_HOME", "relative/dir", 1);  // not absolute: not a configuration folder
  unsetenv("HOME");
  EXPECT_FALSE(sessionPath());
  EXPECT_FALSE(loadSession());
  EXPECT_FALSE(writeSessionFile({"t", "", "", 0, "u"}));
  EXPECT_FALSE(removeSessionFile());
  setenv("HOME", "/home/someone", 1);
  EXPECT_EQ(*sessionPath(), "/home/someone/.config/korvel/session.json");
  setenv("XDG_CONFIG_HOME", xdg.c_str(), 1);
  setenv("HOME", home.c_str(), 1);
}

class SignInTest : public testing::appFixture {
 protected:
  std::unique_ptr<material::Theme> th = detail::newTheme({}, {});
  vetra::framedriver::Driver d{{1200, 782}};

  SignInTest() : appFixture(nlohmann::json::parse(kData)) { d.Constraints = layout::Exact({1200, 782}); }
  ~SignInTest() override { app.reset(); }

  // The content alone: the client title bar above it has tests of its own.
  layout::Dimensions frame() {
    return d.Frame([&](layout::Context gtx) { return app->layoutContent(*th, gtx); });
  }
  // Text typed into an editor, as the input method commits it.
  void type(widget::Editor& ed, std::string_view text) {
    d.Execute(key::FocusCmd{&ed});
    d.Commit(text);
    frame();
  }
  void press(widget::Clickable& btn) {
    frame();  // the button is laid out before it takes the focus
    d.Execute(key::FocusCmd{&btn});
    d.Key("Space");
    frame();
  }
  std::vector<trelmar::Request> requests(std::string_view method, std::string_view path) {
    std::vector<trelmar::Request> out;
    for (auto& r : srv.Requests()) {
      if (r.method == method && r.path == path) out.push_back(r);
    }
    return out;
  }
  // Waits until a request of that method and path has arrived.
  bool waitRequest(std::string_view method, std::string_view path) {
    for (size_t n = srv.Requests().size(); requests(method, path).empty(); ++n) {
      if (!srv.WaitRequests(n + 1, 30s)) return false;
    }
    return true;
  }
  bool shows(const std::string& label) { return !d.Dump("semantic label " + label).empty(); }
  bool paints(const std::string& color) {
    for (const auto& l : d.Dump("color")) {
      if (l == "color " + color) return true;
    }
    return false;
  }
  std::string login(const char* email, const char* password) {
    return app->client->Login(app->deadline(kCallDeadline), email, password).value().Token;
  }
};

TEST_F(SignInTest, SignInWithEnterInThePassword) {
  ::testing::internal::CaptureStderr();
  const mode_t old = umask(0);
  frame();
  type(app->emailEd, "owner@x");
  type(app->passEd, "owner-pass-1");
  app->loginPassVisible = true;
  d.Key(std::string(key::NameReturn));
  frame();
  ASSERT_TRUE(waitUntil(win, [&] { return s().screen == screenHome && !s().busy && !s().terms->empty(); }));
  umask(old);

  auto logins = requests("POST", "/login");
  ASSERT_EQ(logins.size(), 1u);
  nlohmann::json body = logins[0].Json();
  EXPECT_EQ(body["email"], "owner@x");
  EXPECT_EQ(body["password"], "owner-pass-1");
  for (const char* k : {"system", "arch", "version", "timezone", "model"}) EXPECT_TRUE(body.contains(k)) << k;

  frame();
  EXPECT_EQ(d.Dump("color").front(), "color #ffffffff");
  // The first home frame takes the password off the hidden form.
  EXPECT_EQ(app->passEd.Text(), "");
  EXPECT_FALSE(app->loginPassVisible);
  EXPECT_EQ(app->emailEd.Text(), "owner@x");

  snap now = s();
  EXPECT_EQ(now.teamID, 8u);  // the default team
  EXPECT_EQ(now.page, pageHosts);
  EXPECT_EQ((*now.terms)[0].Mark, "db");
  std::string token;
  {
    std::lock_guard lock(app->mu);
    token = app->token;
  }
  EXPECT_EQ(slurp(home.file()),
            R"({"token":")" + token + R"(","email":"owner@x","name":"王敏","team_id":8,"url":")" + srv.URL() + R"("})");
  EXPECT_EQ(modeOf(home.file()), 0600u);
  EXPECT_EQ(modeOf(home.dir()), 0700u);

  app->logout();
  ASSERT_TRUE(waitRequest("POST", "/logout"));
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.find(token), std::string::npos);
  EXPECT_EQ(err.find("owner-pass-1"), std::string::npos);
}

TEST_F(SignInTest, AccountWithoutTeamsLandsOnMyTeams) {
  type(app->emailEd, "solo@x");
  type(app->passEd, "solo-pass-2");
  press(app->loginBtn);
  ASSERT_TRUE(waitUntil(win, [&] { return s().screen == screenHome && !s().busy; }));
  EXPECT_EQ(s().teamID, 0u);
  EXPECT_EQ(s().page, pageTeams);
  EXPECT_NE(slurp(home.file()).find(R"("team_id":0)"), std::string::npos);
  EXPECT_TRUE(requests("GET", "/teams/0/terms").empty());
}

TEST_F(SignInTest, OneRequestWhileBusyAndTheErrorShown) {
  srv.Script("POST", "/login", trelmar::Reply::Error(401, "邮箱或密码错误").After(2s));
  type(app->emailEd, "owner@x");
  type(app->passEd, "wrong");
  d.Key(std::string(key::NameReturn));
  frame();
  // The frame of the first Enter already shows the busy label.
  EXPECT_TRUE(shows("正在登录"));
  d.Key(std::string(key::NameReturn));
  frame();
  press(app->loginBtn);
  EXPECT_TRUE(shows("正在登录"));
  ASSERT_TRUE(waitUntil(win, [&] { return !s().busy; }));
  EXPECT_EQ(requests("POST", "/login").size(), 1u);
  frame();
  EXPECT_TRUE(shows("邮箱或密码错误"));
  EXPECT_TRUE(shows("登录"));
  EXPECT_TRUE(paints("#d32f2fff"));

  // "注册账号" clears the error; the registration hint shows in grey.
  press(app->switchBtn);
  EXPECT_TRUE(app->registerOn);
  EXPECT_EQ(s().authNote, "");
  EXPECT_FALSE(shows("邮箱或密码错误"));
  EXPECT_TRUE(shows("注册后会收到激活邮件，验证成功后即可登录。"));
  EXPECT_FALSE(paints("#d32f2fff"));
}

// A 3 KB error from /login is stored cut, and shown on three lines at most: the fields and the
// button stay in the card.
TEST_F(SignInTest, ALongLoginErrorLeavesTheFormInPlace) {
  auto formHeight = [&] {
    snap now = s();
    return d.Frame([&](layout::Context gtx) { return app->loginForm(gtx, *th, now); }).Size.Y;
  };
  srv.Script("POST", "/login", trelmar::Reply::Error(401, "邮箱或密码错误"));
  type(app->emailEd, "owner@x");
  type(app->passEd, "wrong");
  press(app->loginBtn);
  ASSERT_TRUE(waitUntil(win, [&] { return !s().busy && !s().authNote.empty(); }));
  const int oneLine = formHeight();

  std::string longText;
  while (longText.size() < 3000) longText += "账户已被锁定，请联系管理员。";
  srv.Script("POST", "/login", trelmar::Reply::Error(401, longText));
  press(app->loginBtn);
  ASSERT_TRUE(waitUntil(win, [&] { return !s().busy && s().authNote != "邮箱或密码错误"; }));
  EXPECT_EQ(s().authNote, shownText(longText));
  EXPECT_LE(formHeight(), oneLine + 2 * 20);  // two more lines of 14 sp text, no more
  frame();
  EXPECT_TRUE(shows("登录"));
}

TEST_F(SignInTest, RegistrationReturnsToSignIn) {
  press(app->switchBtn);
  ASSERT_TRUE(app->registerOn);
  EXPECT_TRUE(shows("注册"));
  type(app->emailEd, "new@x");
  type(app->passEd, "new-pass");
  type(app->nameEd, "新人");
  d.Key(std::string(key::NameReturn));  // Enter in the name field, in registration mode only
  frame();
  EXPECT_TRUE(shows("正在注册"));
  ASSERT_TRUE(waitUntil(win, [&] { return !s().busy; }));
  auto posts = requests("POST", "/register");
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].Json()["name"], "新人");
  EXPECT_FALSE(posts[0].Header("Authorization"));
  frame();
  EXPECT_FALSE(app->registerOn);
  EXPECT_FALSE(s().pendingLogin);
  EXPECT_EQ(s().screen, screenLogin);
  EXPECT_EQ(s().authNote, "");
  EXPECT_TRUE(shows("验证邮件已发送，请打开邮件中的链接后再登录。"));
  EXPECT_TRUE(paints("#1a9b5cff"));
  EXPECT_TRUE(shows("注册账号"));
  EXPECT_FALSE(fs::exists(home.file()));
}

TEST_F(SignInTest, RestoreResumesTheStoredAccount) {
  ::testing::internal::CaptureStderr();
  const std::string token = login("owner@x", "owner-pass-1");
  srv.ClearRequests();
  // A stored team that is no longer listed gives way to the default team; the file keeps its
  // bytes, as name and e-mail did not change.
  ASSERT_TRUE(writeSessionFile({token, "owner@x", "王敏", 99, srv.URL()}));
  const std::string before = slurp(home.file());
  app->restore();
  auto log = srv.Requests();
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(log[0].target, "/teams");
  EXPECT_EQ(log[1].target, "/me");
  for (int i : {0, 1}) EXPECT_EQ(log[i].Header("Authorization"), "Bearer " + token);
  snap now = s();
  EXPECT_EQ(now.screen, screenHome);
  EXPECT_EQ(now.teamID, 8u);
  EXPECT_EQ(now.email, "owner@x");
  EXPECT_EQ(now.terms->size(), 1u);
  EXPECT_EQ(slurp(home.file()), before);

  app->reportOpen();
  EXPECT_EQ(requests("POST", "/visit").back().Header("Authorization"), "Bearer " + token);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.find(token), std::string::npos);
}

TEST_F(SignInTest, RestoreIgnoresAFileOfAnotherService) {
  const std::string token = login("owner@x", "owner-pass-1");
  srv.ClearRequests();
  ASSERT_TRUE(writeSessionFile({token, "owner@x", "王敏", 7, srv.URL() + "/"}));
  const std::string before = slurp(home.file());
  app->restore();
  app->reportOpen();
  EXPECT_EQ(s().screen, screenLogin);
  EXPECT_EQ(slurp(home.file()), before);
  auto log = srv.Requests();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].path, "/visit");
  EXPECT_FALSE(log[0].Header("Authorization"));
}

// Hostile session files are no session: the start shows the login screen at once, the visit is
// still reported, without a token, and the service sees no injected header or request.
TEST_F(SignInTest, HostileSessionFilesAreNoSession) {
  const std::string token = login("owner@x", "owner-pass-1");
  const std::vector<std::function<void()>> plants{
      [&] {
        ASSERT_TRUE(writeSessionFile({token + "\r\nX-Injected: 1\r\n\r\nDELETE /teams/7 HTTP/1.1", "owner@x", "王敏", 7,
                                      srv.URL()}));
      },
      [&] {
        fs::remove(home.file());
        ASSERT_EQ(mkfifo(home.file().c_str(), 0600), 0);
      },
      [&] {
        ASSERT_TRUE(writeSessionFile({token, "owner@x", "王敏", 7, srv.URL()}));
        chmod(home.file().c_str(), 0660);
      },
  };
  for (size_t i = 0; i < plants.size(); ++i) {
    plants[i]();
    srv.ClearRequests();
    app->restore();  // both return: a FIFO opened blocking would hold them for good
    app->reportOpen();
    EXPECT_EQ(s().screen, screenLogin) << i;
    auto log = srv.Requests();
    ASSERT_EQ(log.size(), 1u) << i;
    EXPECT_EQ(log[0].path, "/visit") << i;
    EXPECT_FALSE(log[0].Header("Authorization")) << i;
    EXPECT_FALSE(log[0].Header("X-Injected")) << i;
  }
}

TEST_F(SignInTest, RestoreKeepsTheStoredNameWhenTheProfileFails) {
  const std::string token = login("owner@x", "owner-pass-1");
  srv.Script("GET", "/me", trelmar::Reply::Error(500, "故障"));
  ASSERT_TRUE(writeSessionFile({token, "stored@x", "旧名", 7, srv.URL()}));
  app->restore();
  snap now = s();
  EXPECT_EQ(now.screen, screenHome);
  EXPECT_EQ(now.email, "stored@x");
  EXPECT_EQ(now.teamID, 7u);
  EXPECT_EQ(now.banner, "");
  {
    std::lock_guard lock(app->mu);
    EXPECT_EQ(app->name, "旧名");
  }
  // A profile that differs from the file rewrites it.
  srv.Script("GET", "/me", trelmar::Reply::Json(200, service::Encode(service::User{1, "", "新名"})));
  app->restore();
  EXPECT_EQ(*loadSession(), (diskSession{token, "stored@x", "新名", 7, srv.URL()}));
}

TEST_F(SignInTest, ManualSignInDuringRestoreWins) {
  const std::string token = login("owner@x", "owner-pass-1");
  srv.Script("GET", "/teams", trelmar::Reply::Json(200, {{"teams", nlohmann::json::array()}}).After(3s));
  ASSERT_TRUE(writeSessionFile({token, "owner@x", "王敏", 7, srv.URL()}));
  srv.ClearRequests();
  std::promise<void> restored;
  app->go([&] {
    app->restore();
    restored.set_value();
  });
  ASSERT_TRUE(srv.WaitRequests(1, 30s));  // the restore's team list is on its way
  type(app->emailEd, "solo@x");
  type(app->passEd, "solo-pass-2");
  press(app->loginBtn);
  ASSERT_TRUE(waitUntil(win, [&] { return s().screen == screenHome && !s().busy; }));
  restored.get_future().get();
  EXPECT_EQ(s().email, "solo@x");
  EXPECT_EQ(s().page, pageTeams);
  EXPECT_NE(slurp(home.file()).find(R"("email":"solo@x")"), std::string::npos);
}

TEST_F(SignInTest, LogoutRemovesTheFileFirst) {
  std::promise<bool> fileAtLogout;
  srv.Handle("POST", "/logout", [&](const trelmar::Request&) {
    fileAtLogout.set_value(fs::exists(home.file()));
    return trelmar::Reply::Json(200, nlohmann::json::object()).After(2s);
  });
  type(app->emailEd, "owner@x");
  type(app->passEd, "owner-pass-1");
  press(app->loginBtn);
  ASSERT_TRUE(waitUntil(win, [&] { return s().screen == screenHome && !s().busy; }));
  ASSERT_TRUE(fs::exists(home.file()));
  app->passEd.SetText("typed again");
  app->loginPassVisible = true;
  std::string token;
  {
    std::lock_guard lock(app->mu);
    token = app->token;
  }
  app->logout();
  EXPECT_FALSE(fs::exists(home.file()));
  ASSERT_TRUE(waitRequest("POST", "/logout"));
  auto out = requests("POST", "/logout");
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].Header("Authorization"), "Bearer " + token);
  auto seen = fileAtLogout.get_future();
  ASSERT_EQ(seen.wait_for(30s), std::future_status::ready);
  EXPECT_FALSE(seen.get());
  // A save that comes after the logout brings nothing back.
  EXPECT_TRUE(app->saveSession());
  EXPECT_FALSE(fs::exists(home.file()));

  snap now = s();
  EXPECT_EQ(now.screen, screenLogin);
  EXPECT_EQ(now.teamID, 0u);
  EXPECT_TRUE(now.teams->empty() && now.terms->empty());
  EXPECT_EQ(app->emailEd.Text(), "owner@x");
  EXPECT_EQ(app->passEd.Text(), "");
  frame();
  EXPECT_EQ(app->passEd.Mask, U'•');
  EXPECT_TRUE(shows("登录"));
}

TEST_F(SignInTest, StaleHostListIsDropped) {
  // A host load of the first team that ends after a switch to the second never shows.
  const std::string token = login("owner@x", "owner-pass-1");
  srv.Script("GET", "/teams/7/terms", trelmar::Reply::Json(200, {{"terms", {{{"id", 1}, {"mark", "旧"}}}}}).After(1s));
  {
    std::lock_guard lock(app->mu);
    app->token = token;
    app->teamID = 7;
  }
  std::promise<void> done;
  app->go([&] {
    app->reloadTerms();
    done.set_value();
  });
  ASSERT_TRUE(srv.WaitRequests(2, 30s));
  {
    std::lock_guard lock(app->mu);
    app->teamID = 8;
  }
  done.get_future().get();
  EXPECT_TRUE(s().terms->empty());
  app->reloadTerms();
  ASSERT_EQ(s().terms->size(), 1u);
  EXPECT_EQ((*s().terms)[0].Mark, "db");
}

}  // namespace
}  // namespace korvel::desktop
