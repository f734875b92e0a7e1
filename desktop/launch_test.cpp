// The terminal link against real parts: the sshd fixture as the team's host, the fake Trelmar
// over HTTP, a real bridge driven the way the page drives it (/reconnect, /ws), a recording
// stand-in for the window process, and once the real program's window under Xvfb.
#include "desktop/launch.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "desktop/app.h"
#include "desktop/home/grid.h"
#include "desktop/kit/theme.h"
#include "desktop/testdata/stand_in.h"
#include "desktop/testing.h"
#include "service/time.h"
#include "sshsess/testing.h"
#include "termview/window/hold.h"
#include "termview/testing.h"
#include "tests/fixtures/display/x11_screen.h"
#include "tests/fixtures/display/xvfb.h"
#include "tests/fixtures/trelmar/server.h"
#include "tests/fixtures/trelmar/store.h"
#include "tests/framedriver/framedriver.h"

// Xlib last: its macros (None, Bool, Status) would clash with the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#undef Status
#undef None
#undef Bool

namespace korvel::desktop {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace trelmar = fixtures::trelmar;
namespace tv = termview::testing;
using testing::waitUntil;
using vetra::framedriver::Driver;

// Waits until a logged request satisfies pred; the first such request.
std::optional<trelmar::Request> waitRequest(const trelmar::Server& srv,
                                            const std::function<bool(const trelmar::Request&)>& pred) {
  for (size_t seen = 0;; seen++) {
    if (!srv.WaitRequests(seen + 1, 30s)) return std::nullopt;
    auto log = srv.Requests();
    seen = log.size() - 1;
    for (const auto& r : log) {
      if (pred(r)) return r;
    }
  }
}

std::vector<trelmar::Request> requestsTo(const trelmar::Server& srv, const std::string& method,
                                         const std::string& prefix) {
  std::vector<trelmar::Request> out;
  for (const auto& r : srv.Requests()) {
    if (r.method == method && r.path.starts_with(prefix)) out.push_back(r);
  }
  return out;
}

// Sets environment variables for a test's life and puts back what was there.
class scopedEnv {
 public:
  void set(const char* name, const std::string& value) {
    const char* was = getenv(name);
    saved_.push_back({name, was != nullptr, was != nullptr ? was : ""});
    setenv(name, value.c_str(), 1);
  }
  ~scopedEnv() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->had) {
        setenv(it->name, it->value.c_str(), 1);
      } else {
        unsetenv(it->name);
      }
    }
  }

 private:
  struct saved {
    const char* name;
    bool had;
    std::string value;
  };
  std::vector<saved> saved_;
};

class LinkTest : public sshsess::testing::SshdTest {
 protected:
  void SetUp() override {
    sshsess::testing::SshdTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // A home of its own: the window processes it starts (GTK, WebKit) write their settings,
    // caches and state below these, never into the real user's.
    env_.emplace();
    env_->set("HOME", (tmp_ / "home").string());
    env_->set("XDG_CONFIG_HOME", (tmp_ / "config").string());
    env_->set("XDG_CACHE_HOME", (tmp_ / "cache").string());
    env_->set("XDG_DATA_HOME", (tmp_ / "data").string());
    env_->set("XDG_STATE_HOME", (tmp_ / "state").string());
    for (const char* d : {"home", "config", "cache", "data", "state"}) fs::create_directories(tmp_ / d);
    std::ofstream(sshd_->Home() / ".bash_profile") << "PS1='u@h:\\w\\$ '\nunset PROMPT_COMMAND\n";
    sshd_->ChownHome();
    auto login = [&](std::string mark, uint64_t id) {
      return nlohmann::json{{"id", id},           {"mark", mark},        {"ip", "127.0.0.1"},
                            {"port", sshd_->Port()}, {"user", sshd_->User()}, {"password", sshd_->Password()}};
    };
    nlohmann::json data = {
        {"users", {{{"id", 1}, {"email", "owner@x"}, {"password", "owner-pass-1"}, {"name", "王敏"}, {"default_team", 7}}}},
        {"teams",
         {{{"id", 7},
           {"name", "运维组"},
           {"owner", "owner@x"},
           {"terms",
            {login("web", 3),
             {{"id", 4}, {"mark", ""}, {"ip", "10.0.0.5"}, {"port", 22}, {"user", "root"}, {"password", "x"}}}}},
          {{"id", 8}, {"name", "开发组"}, {"owner", "owner@x"}, {"terms", {login("db", 6)}}}}},
    };
    store_ = trelmar::Store::Load(data).value();
    store_->Mount(srv_);
    app_ = testing::appFor(srv_.URL(), &win_);
    wireBridge(*app_);
    app_->enter(app_->client->Login(app_->deadline(kCallDeadline), "owner@x", "owner-pass-1").value());
    ASSERT_TRUE(waitUntil(win_, [&] { return app_->snapshot().terms->size() == 2; }));
    reports_.emplace(tmp_);
    detail::termProgram() = KORVEL_RECORD_TERM;
    srv_.ClearRequests();
  }
  void TearDown() override {
    app_.reset();
    reports_.reset();
    detail::termProgram().clear();
    detail::holdWait() = kHoldWait;
    env_.reset();
    sshsess::testing::SshdTest::TearDown();
  }

  // The page URL of the window the App opened last.
  std::string lastPage() {
    std::lock_guard lock(app_->mu);
    return app_->termPages.empty() ? "" : app_->termPages.back();
  }

  std::unique_ptr<trelmar::Store> store_;
  trelmar::Server srv_;
  testing::fakeWindow win_;
  std::unique_ptr<App> app_;
  std::optional<testing::standInReports> reports_;
  std::optional<scopedEnv> env_;
};

TEST_F(LinkTest, PaneTitlesAndTheDirectory) {
  EXPECT_EQ(app_->termTitle(3), "web");
  EXPECT_EQ(app_->termTitle(4), "10.0.0.5");  // no mark: the address
  EXPECT_EQ(app_->termTitle(99), "主机");      // not listed

  auto hosts = app_->listTermHosts(8);  // not the current team: asked of the service
  ASSERT_TRUE(hosts) << hosts.error().Message();
  EXPECT_EQ(*hosts, (std::vector<termview::Host>{{6, "db", "127.0.0.1", sshd_->User()}}));

  struct row {
    uint64_t team, host;
    bool opens;
    std::string title;
  };
  const row rows[] = {
      {7, 3, true, "web"},         // the current team's mark
      {8, 6, true, "127.0.0.1"},   // another team: the credential's address
      {7, 99, false, "主机"},       // no such host: the credential fails, no mark known
  };
  for (const row& r : rows) {
    termview::Opened o = app_->openShellIn(r.team, r.host);
    EXPECT_EQ(o.Term != nullptr, r.opens) << r.host;
    EXPECT_EQ(o.Err.has_value(), !r.opens) << r.host;
    EXPECT_EQ(o.Title, r.title) << r.host;
    if (o.Term) {
      EXPECT_TRUE(o.Term->Write("exit\n"));
      EXPECT_TRUE(o.Term->Close());
    }
  }
}

// Both cards' "终端" in one frame: the first opens its window, the second is dropped.
TEST_F(LinkTest, CardStartsOneWindowProcess) {
  auto th = detail::newTheme({}, {});
  Driver d{{1200, 700}};
  d.Constraints = layout::Exact({1200, 700});
  const snap s = app_->snapshot();
  auto frame = [&] {
    d.Frame([&](layout::Context gtx) { return app_->layoutCards(*th, gtx, *s.terms, s); });
    return d.Dump("semantic label");
  };
  auto count = [](const std::vector<std::string>& labels, const std::string& text) {
    return std::ranges::count(labels, "semantic label " + text);
  };
  frame();
  // Cards of 274 px from x = 24, 18 px apart; the button row 164-196 px below the card's top
  // (16 px down), "终端" its left half.
  d.Click({24 + 60, 16 + 180});
  d.Advance(1s);
  d.Click({24 + 274 + 18 + 60, 16 + 180});
  std::vector<std::string> labels;
  {
    // The connect task needs mu for the pane's title, so it cannot end during this frame.
    std::lock_guard hold(app_->mu);
    labels = frame();
  }
  EXPECT_EQ(count(labels, "连接中"), 1);
  EXPECT_EQ(count(labels, "终端"), 1);

  auto report = reports_->Next();
  ASSERT_TRUE(report && report->is_object());
  EXPECT_EQ((*report)["argv"], (nlohmann::json{KORVEL_RECORD_TERM, "--term", "-"}));
  const std::string in = (*report)["stdin"];
  EXPECT_TRUE(in.starts_with("http://" + app_->bridge->Addr() + "/?")) << in;
  EXPECT_NE(in.find("sid="), std::string::npos) << in;
  EXPECT_TRUE(in.ends_with("\n")) << in;
  EXPECT_EQ((*report)["fds"], (nlohmann::json{0, 1, 2}));
  // Standard output is the pipe the desktop reads the window's end from.
  EXPECT_TRUE(std::string((*report)["out"]).starts_with("pipe:")) << (*report)["out"];
  EXPECT_EQ((*report)["err"], "/dev/null");

  ASSERT_TRUE(waitUntil(win_, [&] { return app_->connecting.load() == 0; }));
  labels = frame();
  EXPECT_EQ(count(labels, "终端"), 2);
  EXPECT_EQ(count(labels, "连接中"), 0);
  EXPECT_EQ(app_->snapshot().banner, "");
  EXPECT_EQ(lastPage() + "\n", in);
  {
    std::lock_guard lock(app_->mu);
    EXPECT_EQ(app_->termPages.size(), 1u);  // one window: the second click started nothing
  }
  // The ended child is reaped: no zombie stays behind.
  const fs::path proc = "/proc/" + std::to_string(int((*report)["pid"]));
  auto deadline = std::chrono::steady_clock::now() + 30s;
  while (fs::exists(proc) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(fs::exists(proc));
}

TEST_F(LinkTest, NoPanesOrAFailedStartLeaveNothing) {
  auto none = app_->openTermWindow({});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().Message(), "没有可连接的主机");
  EXPECT_EQ(app_->bridge->SessionCount(), 0u);

  detail::termProgram() = (tmp_ / "no-such-program").string();
  app_->connect(3);
  EXPECT_TRUE(app_->snapshot().bannerBad);
  EXPECT_TRUE(app_->snapshot().banner.starts_with("无法打开终端窗口: ")) << app_->snapshot().banner;
  EXPECT_EQ(app_->bridge->SessionCount(), 0u);
  EXPECT_EQ(lastPage(), "");
  EXPECT_FALSE(reports_->Next(0ms));
}

// A window that closes on its own says why on its standard output: the main window shows it,
// naming the window's hosts. One that says nothing ends without a word.
TEST_F(LinkTest, AWindowThatEndsOnItsOwnSaysWhyInTheMainWindow) {
  setenv("KORVEL_RECORD_SAY", "终端页面的进程结束，重新加载时又一次结束", 1);
  struct unset {
    ~unset() { unsetenv("KORVEL_RECORD_SAY"); }
  } unsetLater;
  ASSERT_TRUE(app_->openTermWindow({{.Title = "web", .Team = 7, .Host = 3}, {.Title = "db", .Team = 8, .Host = 6}}));
  ASSERT_TRUE(reports_->Next());
  ASSERT_TRUE(waitUntil(win_, [&] { return app_->snapshot().banner != ""; }));
  EXPECT_EQ(app_->snapshot().banner, "终端窗口「web、db」已关闭：终端页面的进程结束，重新加载时又一次结束");
  EXPECT_TRUE(app_->snapshot().bannerBad);

  unsetenv("KORVEL_RECORD_SAY");
  app_->connect(3);
  EXPECT_EQ(app_->snapshot().banner, "");
  auto report = reports_->Next();
  ASSERT_TRUE(report);
  // The child has ended and been reaped: nothing more came of it.
  const fs::path proc = "/proc/" + std::to_string(int((*report)["pid"]));
  for (auto until = std::chrono::steady_clock::now() + 60s; fs::exists(proc) && std::chrono::steady_clock::now() < until;) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_FALSE(fs::exists(proc));
  EXPECT_EQ(app_->snapshot().banner, "");
}

// Under the demo service (scripts/run sets KORVEL_DEMO_HINT) a host that cannot be dialled says
// the hint beside the error; without it the error stands alone.
TEST_F(LinkTest, ADemoHostThatCannotConnectShowsTheHint) {
  // A login whose port nothing listens on: the dial is refused at once.
  srv_.Script("GET", "/teams/7/terms/4/credential",
              trelmar::Reply::Json(200, {{"ip", "127.0.0.1"}, {"port", 1}, {"user", "demo"}, {"password", "demo"}}));
  auto plain = app_->openShellIn(7, 4);
  ASSERT_TRUE(plain.Err);
  EXPECT_EQ(plain.Err->Message().find("demo / demo"), std::string::npos);
  setenv("KORVEL_DEMO_HINT", "the demo hosts log in to this machine's port 22 as demo / demo", 1);
  struct unset {
    ~unset() { unsetenv("KORVEL_DEMO_HINT"); }
  } unsetLater;
  auto hinted = app_->openShellIn(7, 4);
  ASSERT_TRUE(hinted.Err);
  EXPECT_EQ(hinted.Err->Message(), plain.Err->Message() + "（the demo hosts log in to this machine's port 22 as demo / demo）");
}

// The page's reconnect opens a shell on the host with its login from the service; commands
// typed there reach the audit with their output, also when the first record attempt fails.
TEST_F(LinkTest, CommandsTypedInThePageReachTheAudit) {
  app_->connect(3);
  ASSERT_EQ(app_->snapshot().banner, "");
  const std::string url = lastPage();
  ASSERT_TRUE(reports_->Next());
  auto release = termview::holdWindow(url);  // as the window does, so the page stays
  ASSERT_TRUE(release) << release.error().Message();
  const std::string addr = app_->bridge->Addr(), sid = tv::sidOf(url);
  ASSERT_EQ(tv::post(addr, "/reconnect?sid=" + sid).status, 200u);
  ASSERT_TRUE(waitRequest(srv_, [](const trelmar::Request& r) {
    return r.method == "GET" && r.path == "/teams/7/terms/3/credential";
  }));
  tv::wsClient ws;
  ASSERT_FALSE(ws.Open(addr, sid, addr));
  ws.Send(R"({"t":"S","c":120,"r":30})");
  std::string got;
  ASSERT_TRUE(ws.ReadUntil(got, [](const std::string& g) { return g.find("$ ") != std::string::npos; })) << got;

  const std::string commands = "/teams/7/terms/3/commands";
  int failures = 0;
  // What the sender reports: a failed attempt while the service is down.
  std::mutex reportMu;
  std::condition_variable reported;
  bool failedOnce = false;
  app_->noteReport = [&](const std::string& what) {
    std::lock_guard lock(reportMu);
    if (what == "failed") failedOnce = true;
    reported.notify_all();
  };
  enum mode { answered, failFirst, downFirst };
  for (mode m : {answered, failFirst, downFirst}) {
    SCOPED_TRACE(m == answered ? "first POST answered" : m == failFirst ? "first POST answered 500" : "service down");
    if (m == failFirst) {
      // The first attempt fails, the retry creates record 77.
      srv_.Handle("POST", commands, [&failures](const trelmar::Request&) {
        return failures++ == 0 ? trelmar::Reply::Error(500, "boom") : trelmar::Reply::Json(200, {{"id", 77}});
      });
    }
    srv_.ClearRequests();
    const size_t from = got.size();
    // Typed as a person types: the line, and Enter once the shell shows it.
    ws.Send(R"({"t":"D","d":"echo hi"})");
    ASSERT_TRUE(ws.ReadUntil(got, [&](const std::string& g) { return g.find("echo hi", from) != std::string::npos; }));
    const size_t typed = got.find("echo hi", from) + 7;
    if (m == downFirst) {
      std::lock_guard lock(reportMu);
      failedOnce = false;
      srv_.Down();
    }
    ws.Send(R"({"t":"D","d":"\r"})");
    // The output line, then the next prompt (after whatever modes the shell switches).
    ASSERT_TRUE(ws.ReadUntil(got, [&](const std::string& g) {
      size_t at = g.find("hi\r\n", typed);
      return at != std::string::npos && g.find("$ ", at) != std::string::npos;
    })) << got.substr(from);
    if (m == downFirst) {
      // Typed while the service is down: it waits, and goes once the service is back.
      std::unique_lock lock(reportMu);
      ASSERT_TRUE(reported.wait_for(lock, 60s, [&] { return failedOnce; }));
      lock.unlock();
      srv_.Up();
    }
    auto put = waitRequest(srv_, [&](const trelmar::Request& r) { return r.method == "PUT" && r.path.starts_with(commands + "/"); });
    ASSERT_TRUE(put);
    EXPECT_EQ(put->Json()["output"], "hi");
    auto posts = requestsTo(srv_, "POST", commands);
    ASSERT_EQ(posts.size(), m == failFirst ? 2u : 1u);
    for (const auto& p : posts) {
      EXPECT_EQ(p.Json()["command"], "echo hi");
      EXPECT_TRUE(service::ParseRFC3339(p.Json()["started_at"].get<std::string>())) << p.body;
    }
    if (m == failFirst) {
      EXPECT_EQ(put->path, commands + "/77");
    }
    EXPECT_EQ(requestsTo(srv_, "PUT", commands).size(), 1u);
  }
  {
    std::lock_guard lock(app_->echoMu);  // what the watcher reaches ends with the test
    app_->noteReport = nullptr;
  }
  (*release)();
}

// Signing out closes the account's shells; what is typed meanwhile reaches nobody.
TEST_F(LinkTest, LogoutClosesTheAccountsShells) {
  app_->connect(3);
  const std::string url = lastPage();
  ASSERT_TRUE(reports_->Next());
  auto release = termview::holdWindow(url);
  ASSERT_TRUE(release) << release.error().Message();
  const std::string addr = app_->bridge->Addr(), sid = tv::sidOf(url);
  ASSERT_EQ(tv::post(addr, "/reconnect?sid=" + sid).status, 200u);
  tv::wsClient ws;
  ASSERT_FALSE(ws.Open(addr, sid, addr));
  std::string got;
  ASSERT_TRUE(ws.ReadUntil(got, [](const std::string& g) { return g.find("$ ") != std::string::npos; }));

  app_->logout();
  ws.Send(R"({"t":"D","d":"echo after-logout\r"})");
  EXPECT_FALSE(ws.ReadUntil(got, [](const std::string&) { return false; }));  // the stream ends
  EXPECT_EQ(app_->bridge->SessionCount(), 0u);
  EXPECT_TRUE(requestsTo(srv_, "POST", "/teams/7/terms/3/commands").empty());
  (*release)();
}

// The X side: the top-level window with the given _NET_WM_NAME, and its _NET_WM_PID.
struct xWindow {
  ::Window id = 0;
  pid_t pid = 0;
};
std::optional<xWindow> findTitled(Display* d, const std::string& title) {
  auto prop = [&](::Window w, const char* name, Atom type) -> std::string {
    Atom a = XInternAtom(d, name, False);
    Atom got;
    int format;
    unsigned long n, after;
    unsigned char* data = nullptr;
    std::string v;
    if (XGetWindowProperty(d, w, a, 0, 1024, False, type, &got, &format, &n, &after, &data) == Success && data) {
      v.assign(reinterpret_cast<char*>(data), n * size_t(format / 8));
      XFree(data);
    }
    return v;
  };
  ::Window root = DefaultRootWindow(d), parent, *kids = nullptr;
  unsigned int n = 0;
  std::optional<xWindow> found;
  if (XQueryTree(d, root, &root, &parent, &kids, &n)) {
    for (unsigned int i = 0; i < n && !found; i++) {
      if (prop(kids[i], "_NET_WM_NAME", XInternAtom(d, "UTF8_STRING", False)) != title) continue;
      std::string pid = prop(kids[i], "_NET_WM_PID", XA_CARDINAL);
      found = xWindow{kids[i], pid.size() >= 4 ? pid_t(*reinterpret_cast<const uint32_t*>(pid.data())) : 0};
    }
  }
  if (kids) XFree(kids);
  return found;
}

// Whether the process has ended: gone, or a zombie that no one reaped yet.
bool processEnded(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  const size_t close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

TEST_F(LinkTest, TheRealWindowShowsThePaneTitle) {
  fixtures::display::Xvfb x(1280, 900);
  ASSERT_TRUE(x.Ok()) << "Xvfb did not start";
  env_->set("DISPLAY", x.Name());
  // GTK and WebKit keep caches for the process's life; they are not this program's leaks.
  env_->set("ASAN_OPTIONS", "detect_leaks=0");
  detail::termProgram() = KORVEL_EXE;
  // The window process starts with a loaded machine's slowness: its page is not dropped meanwhile.
  detail::holdWait() = std::chrono::minutes(10);
  app_->connect(3);
  unsetenv("DISPLAY");
  ASSERT_EQ(app_->snapshot().banner, "");
  Display* d = XOpenDisplay(x.Name().c_str());
  ASSERT_NE(d, nullptr);
  XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });  // windows come and go
  std::optional<xWindow> w;
  // GTK and WebKit start in the window process: on a loaded machine that takes a while.
  fixtures::display::Eventually([&] { return (w = findTitled(d, "web")).has_value(); });
  ASSERT_TRUE(w) << "no window titled web";
  EXPECT_GT(w->pid, 0);
  // Ended before its display and its home go.
  if (w->pid > 0 && kill(w->pid, SIGTERM) == 0) {
    EXPECT_TRUE(fixtures::display::Eventually([&] { return processEnded(w->pid); })) << "the window did not end";
  }
  XCloseDisplay(d);
}

}  // namespace
}  // namespace korvel::desktop
