#include "cmd/korvel/entry.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "config/endpoints.h"
#include "desktop/session.h"
#include "service/client/client.h"
#include "tests/fixtures/display/xvfb.h"
#include "tests/fixtures/trelmar/server.h"
#include "tests/fixtures/trelmar/store.h"

// Xlib last: its macros (Status, None, Bool) would clash with the headers above.
#include <X11/Xlib.h>
#undef Status

extern char** environ;

namespace {

using namespace std::chrono_literals;
namespace cmd = korvel::cmd;
namespace trelmar = korvel::fixtures::trelmar;

const std::string kExe = KORVEL_EXE;

std::string usage() {
  return "Usage of " + kExe + ":\n"
         "  -service string\n    \tTrelmar URL; overrides " + korvel::config::EndpointsURL() + "\n"
         "  -term string\n    \topen the xterm window at this local page\n";
}

// The environment of this process with some variables removed and some set.
std::vector<std::string> environment(const std::vector<std::string>& drop, const std::vector<std::string>& set) {
  std::vector<std::string> env;
  for (char** e = environ; *e; e++) {
    std::string kv = *e;
    std::string key = kv.substr(0, kv.find('='));
    bool dropped = std::ranges::find(drop, key) != drop.end();
    for (const auto& s : set) dropped = dropped || s.substr(0, s.find('=')) == key;
    if (!dropped) env.push_back(kv);
  }
  env.insert(env.end(), set.begin(), set.end());
  return env;
}

// A child process of the built program, its output read through pipes.
class Child {
 public:
  Child(const std::vector<std::string>& args, const std::vector<std::string>& env) {
    int out[2], err[2];
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) std::abort();
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);  // the save dialog reads its name there
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_adddup2(&fa, err[1], 2);
    std::vector<char*> argv, envp;
    std::vector<std::string> all = {kExe};
    all.insert(all.end(), args.begin(), args.end());
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> envCopy = env;
    for (auto& e : envCopy) envp.push_back(e.data());
    envp.push_back(nullptr);
    if (posix_spawn(&pid_, kExe.c_str(), &fa, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    close(out[1]);
    close(err[1]);
    out_ = out[0];
    err_ = err[0];
  }
  ~Child() {
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGKILL);
      Wait();
    }
    close(out_);
    close(err_);
  }

  // Reads all output and waits for the exit; returns the exit status (-1 when killed).
  int Wait() {
    pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
    std::string* sinks[2] = {&stdout_, &stderr_};
    int open = 2;
    while (open > 0 && poll(fds, 2, -1) > 0) {
      for (int i = 0; i < 2; i++) {
        if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
        char buf[4096];
        ssize_t n = read(fds[i].fd, buf, sizeof buf);
        if (n > 0) {
          sinks[i]->append(buf, static_cast<size_t>(n));
        } else {
          fds[i].fd = -1;
          open--;
        }
      }
    }
    int status = 0;
    waitpid(pid_, &status, 0);
    exited_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  const std::string& Out() const { return stdout_; }
  const std::string& Err() const { return stderr_; }
  pid_t Pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int out_ = -1, err_ = -1;
  bool exited_ = false;
  std::string stdout_, stderr_;
};

// GTK and its libraries keep allocations until exit; the leak report of a sanitized build
// would replace the exit status under test.
const std::string kNoLeakCheck = "ASAN_OPTIONS=detect_leaks=0";

std::vector<std::string> noDisplay() { return environment({"DISPLAY", "WAYLAND_DISPLAY"}, {kNoLeakCheck}); }

TEST(Program, BadFlagsAndHelp) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;
  };
  const Case cases[] = {
      {{"--bogus"}, 2, "flag provided but not defined: -bogus\n" + usage()},
      {{"-h"}, 0, usage()},
      {{"-help"}, 0, usage()},
      {{"-psn_0_42", "-h"}, 0, usage()},
      {{"-term", "x", "-psn_0_42", "-psn_1"}, -2, ""},  // not run: the psn arguments vanish (below)
      {{"-psn"}, 2, "flag provided but not defined: -psn\n" + usage()},
      {{"-term"}, 2, "flag needs an argument: -term\n" + usage()},
  };
  for (const auto& c : cases) {
    if (c.status == -2) continue;
    Child child(c.args, environment({}, {}));
    EXPECT_EQ(child.Wait(), c.status) << ::testing::PrintToString(c.args);
    EXPECT_EQ(child.Err(), c.err) << ::testing::PrintToString(c.args);
    EXPECT_EQ(child.Out(), "") << ::testing::PrintToString(c.args);
  }
}

TEST(Program, DesktopStart) {
  trelmar::Server srv;
  // A home of its own: the desktop role installs its entry and icon there before anything else.
  std::string home = (std::filesystem::temp_directory_path() / "korvel-entry-XXXXXX").string();
  ASSERT_NE(mkdtemp(home.data()), nullptr);
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const Case cases[] = {
      {{"--service", "nohost"}, "Trelmar 地址无效\n"},
      // No display for the window: its error, status 1.
      {{"--service", srv.URL()}, "x11: cannot connect to the X server\n"},
  };
  for (const auto& c : cases) {
    // A runtime folder without a compositor's socket: the Wayland back end fails quietly.
    Child child(c.args, environment({"DISPLAY", "WAYLAND_DISPLAY"},
                                    {kNoLeakCheck, "HOME=" + home, "PATH=" + home, "XDG_RUNTIME_DIR=" + home}));
    EXPECT_EQ(child.Wait(), 1) << ::testing::PrintToString(c.args);
    EXPECT_EQ(child.Err(), c.err) << ::testing::PrintToString(c.args);
    EXPECT_EQ(child.Out(), "") << ::testing::PrintToString(c.args);
  }
  EXPECT_TRUE(std::filesystem::exists(home + "/.local/share/applications/korvel.desktop"));
  std::filesystem::remove_all(home);
}

TEST(Program, ChooserWithoutDisplay) {
  for (std::vector<std::string> args : {std::vector<std::string>{"--pick-upload"},
                                        std::vector<std::string>{"--bogus", "-term", "--pick-upload"},
                                        std::vector<std::string>{"--pick-save"}, std::vector<std::string>{"--pick-dir"}}) {
    Child child(args, noDisplay());
    EXPECT_EQ(child.Wait(), 2) << ::testing::PrintToString(args);
    EXPECT_EQ(child.Err(), "无法打开选择窗口\n") << ::testing::PrintToString(args);
    EXPECT_EQ(child.Out(), "");
  }
}

std::string windowName(Display* d, Window w) {
  Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
  Atom netName = XInternAtom(d, "_NET_WM_NAME", False);
  Atom type;
  int format;
  unsigned long n, after;
  unsigned char* data = nullptr;
  std::string name;
  if (XGetWindowProperty(d, w, netName, 0, 1024, False, utf8, &type, &format, &n, &after, &data) == Success && data) {
    name.assign(reinterpret_cast<char*>(data), n);
  }
  if (data) XFree(data);
  return name;
}

// The top-level window with that title, or 0.
Window findWindow(Display* d, const std::string& title) {
  Window root = DefaultRootWindow(d), parent, *kids = nullptr;
  unsigned int n = 0;
  Window found = 0;
  if (XQueryTree(d, root, &root, &parent, &kids, &n)) {
    for (unsigned int i = 0; i < n && !found; i++) {
      if (windowName(d, kids[i]) == title) found = kids[i];
    }
  }
  if (kids) XFree(kids);
  return found;
}

// An Xvfb screen and a connection to it.
struct Screen {
  korvel::fixtures::display::Xvfb x{1280, 800};
  Display* d = x.Ok() ? XOpenDisplay(x.Name().c_str()) : nullptr;
  ~Screen() {
    if (d) XCloseDisplay(d);
  }
};

// The top-level window with that title once it shows, or 0 after a minute.
Window waitForWindow(Display* d, const std::string& title) {
  Window w = 0;
  for (auto until = std::chrono::steady_clock::now() + 60s; !w && std::chrono::steady_clock::now() < until;) {
    std::this_thread::sleep_for(50ms);  // polling the X server: no event tells of another client's window
    w = findWindow(d, title);
  }
  return w;
}

TEST(Program, ChooserWindowUnderXvfb) {
  Screen screen;
  ASSERT_TRUE(screen.d != nullptr) << "Xvfb did not start";
  const korvel::fixtures::display::Xvfb& x = screen.x;
  Display* d = screen.d;

  Child child({"--pick-upload"}, environment({"WAYLAND_DISPLAY", "GDK_BACKEND"},
                                             {"DISPLAY=" + x.Name(), "NO_AT_BRIDGE=1", kNoLeakCheck}));
  Window w = waitForWindow(d, "上传");
  ASSERT_NE(w, 0u) << "no window titled 上传";
  XWindowAttributes attrs;
  ASSERT_TRUE(XGetWindowAttributes(d, w, &attrs));
  EXPECT_EQ(attrs.width, 760);
  EXPECT_EQ(attrs.height, 520);

  // Closing from the title bar: the window manager's delete request.
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = w;
  ev.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
  ev.xclient.data.l[1] = CurrentTime;
  XSendEvent(d, w, False, NoEventMask, &ev);
  XFlush(d);
  EXPECT_EQ(child.Wait(), 1);
  EXPECT_EQ(child.Out(), "");
}

// The desktop role maps none of the libraries that only the terminal window and the chooser
// use: they are opened by those roles, at run time.
TEST(Program, DesktopMapsNoTerminalWindowLibraries) {
  Screen screen;
  ASSERT_TRUE(screen.d != nullptr) << "Xvfb did not start";
  const korvel::fixtures::display::Xvfb& x = screen.x;
  Display* d = screen.d;
  trelmar::Server srv;
  std::string home = (std::filesystem::temp_directory_path() / "korvel-maps-XXXXXX").string();
  ASSERT_NE(mkdtemp(home.data()), nullptr);

  Child child({"--service", srv.URL()}, environment({"WAYLAND_DISPLAY", "XDG_RUNTIME_DIR"},
                                                    {"DISPLAY=" + x.Name(), "HOME=" + home, kNoLeakCheck}));
  Window w = waitForWindow(d, "Korvel");
  ASSERT_NE(w, 0u) << "no window titled Korvel";
  std::ifstream maps("/proc/" + std::to_string(child.Pid()) + "/maps");
  std::string line, libs;
  int mapped = 0;
  while (std::getline(maps, line)) {
    mapped++;
    for (const char* lib : {"libwebkit2gtk", "libjavascriptcoregtk", "libgtk-3", "libgdk-3", "libgst"}) {
      if (line.find(lib) != std::string::npos) libs += line.substr(line.rfind(' ') + 1) + "\n";
    }
  }
  EXPECT_GT(mapped, 0);
  EXPECT_EQ(libs, "");
  kill(child.Pid(), SIGTERM);
  child.Wait();
  std::filesystem::remove_all(home);
}

// Records kept by an earlier run wait while the service answers 503; a SIGTERM, SIGHUP or SIGINT
// ends the desktop as a close of its window does (status 0) and a SIGKILL as it can: each way
// the records are still kept, and the next start with the service well sends each once.
TEST(Program, EveryEndKeepsTheWaitingRecords) {
  namespace desktop = korvel::desktop;
  Screen screen;
  ASSERT_TRUE(screen.d != nullptr) << "Xvfb did not start";
  auto store = trelmar::Store::Load(nlohmann::json::parse(R"({
    "users": [{"id": 1, "email": "owner@x", "password": "owner-pass-1", "name": "王敏", "default_team": 7}],
    "teams": [{"id": 7, "name": "运维组", "owner": "owner@x",
               "terms": [{"id": 3, "mark": "web", "ip": "10.0.0.5", "port": 22, "user": "root", "password": "pw"}]}]
  })")).value();
  trelmar::Server srv;
  store->Mount(srv);
  auto c = korvel::client::New(srv.URL()).value();
  const auto ctx = [] { return base::Context::Background().WithTimeout(20s); };
  const std::string token = c.Login(ctx(), "owner@x", "owner-pass-1").value().Token;

  std::string home = (std::filesystem::temp_directory_path() / "korvel-ends-XXXXXX").string();
  ASSERT_NE(mkdtemp(home.data()), nullptr);
  const std::string dir = home + "/.config/korvel";
  std::filesystem::create_directories(dir);
  std::filesystem::permissions(home + "/.config", std::filesystem::perms::owner_all);
  std::filesystem::permissions(dir, std::filesystem::perms::owner_all);
  const auto plant = [](const std::string& path, const std::string& text) {
    std::ofstream(path) << text;
    std::filesystem::permissions(path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  };
  plant(dir + "/session.json", desktop::encodeSession({token, "owner@x", "王敏", 7, srv.URL()}));
  const std::string journal = desktop::recordsPathIn(dir, srv.URL(), "owner@x");
  desktop::keptRecords kept{.URL = srv.URL(), .Email = "owner@x"};
  for (int i = 1; i <= 3; i++) {
    kept.Records.push_back({.Team = 7, .Host = 3,
                            .In = {.Command = "kept-" + std::to_string(i),
                                   .StartedAt = korvel::service::Time::FromUnix(1741312800 + i, 123456789)}});
  }
  plant(journal, desktop::encodeRecords(kept));  // as an earlier version left it

  const auto isPost = [](const trelmar::Request& r) { return r.method == "POST" && r.path == "/teams/7/terms/3/commands"; };
  srv.SetFault([&](const trelmar::Request& r) {
    return trelmar::Server::Fault{.answer = isPost(r) ? std::optional(trelmar::Reply::Error(503, "忙")) : std::nullopt};
  });
  const auto env = environment({"WAYLAND_DISPLAY", "XDG_RUNTIME_DIR", "XDG_CONFIG_HOME"},
                               {"DISPLAY=" + screen.x.Name(), "HOME=" + home, kNoLeakCheck});
  const auto waitPost = [&] {
    for (auto until = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < until;) {
      for (const auto& r : srv.Requests()) {
        if (isPost(r)) return true;
      }
      std::this_thread::sleep_for(20ms);  // what the program does is seen on the wire only
    }
    return false;
  };
  for (int sig : {SIGTERM, SIGHUP, SIGINT, SIGKILL}) {
    SCOPED_TRACE(strsignal(sig));
    srv.ClearRequests();
    Child child({"--service", srv.URL()}, env);
    ASSERT_TRUE(waitPost()) << "the kept records were never posted";
    kill(child.Pid(), sig);
    EXPECT_EQ(child.Wait(), sig == SIGKILL ? -1 : 0) << child.Err();
    auto left = desktop::readRecordJournal(journal, srv.URL(), "owner@x");
    ASSERT_TRUE(left) << left.error().Message();
    ASSERT_EQ(left->size(), 3u);
    EXPECT_EQ((*left)[0].In.Command, "kept-1");
    EXPECT_EQ((*left)[2].In.Command, "kept-3");
  }
  srv.SetFault({});
  {
    Child child({"--service", srv.URL()}, env);
    std::vector<std::string> got;
    for (auto until = std::chrono::steady_clock::now() + 60s; got.size() < 3 && std::chrono::steady_clock::now() < until;) {
      std::this_thread::sleep_for(50ms);
      got.clear();
      if (auto list = c.Commands(ctx(), token, 7, {})) {
        for (auto it = list->rbegin(); it != list->rend(); ++it) got.push_back(it->Command);
      }
    }
    EXPECT_EQ(got, (std::vector<std::string>{"kept-1", "kept-2", "kept-3"}));
    kill(child.Pid(), SIGTERM);
    EXPECT_EQ(child.Wait(), 0) << child.Err();
  }
  EXPECT_FALSE(std::filesystem::exists(journal));  // nothing waits
  std::filesystem::remove_all(home);
}

// The entry's own logic, with stand-in roles.
struct Calls {
  std::vector<std::string> desktop, term;
  int pick = 0;
  int pickResult = 0;
  int signalsTaken = 0;
  std::vector<std::string> dialogs;
  base::Status termResult = base::Ok();
  cmd::Roles roles() {
    return {
        .pickUpload = [this] { pick++; return pickResult; },
        .runDesktop = [this](const std::string& url) { desktop.push_back(url); },
        .runTerm = [this](const std::string& url) { term.push_back(url); return termResult; },
        .loadRemoteEndpoints = [] { return base::Status(base::Fail("official site is empty")); },
        .pickSave = [this] { dialogs.push_back("save"); return pickResult; },
        .pickDir = [this] { dialogs.push_back("dir"); return pickResult; },
        .endOnSignals = [this] { signalsTaken++; },
    };
  }
};

TEST(Main, PicksTheRole) {
  ::unsetenv("KORVEL_SERVICE_URL");
  {
    Calls c;
    std::ostringstream err;
    EXPECT_EQ(cmd::Main({"korvel", "--term", "http://127.0.0.1:1/p?k=1", "-psn_0_42"}, c.roles(), err), 0);
    EXPECT_EQ(c.term, std::vector<std::string>{"http://127.0.0.1:1/p?k=1"});
    EXPECT_TRUE(c.desktop.empty());
    EXPECT_EQ(err.str(), "");
    EXPECT_EQ(c.signalsTaken, 0);  // the terminal window keeps the signals' defaults
  }
  {
    Calls c;
    c.termResult = base::Fail("窗口失败");
    std::ostringstream err;
    EXPECT_EQ(cmd::Main({"korvel", "-term=http://p"}, c.roles(), err), 1);
    EXPECT_EQ(err.str(), "窗口失败\n");
  }
  {
    Calls c;
    std::ostringstream err;
    EXPECT_EQ(cmd::Main({"korvel", "-service", "  http://s:1/  "}, c.roles(), err), 0);
    EXPECT_EQ(c.desktop, std::vector<std::string>{"http://s:1/"});
    EXPECT_EQ(c.signalsTaken, 1);  // before the desktop starts anything
  }
  for (int result : {0, 1, 2, 7}) {
    Calls c;
    c.pickResult = result;
    std::ostringstream err;
    EXPECT_EQ(cmd::Main({"korvel", "-service", "x", "--pick-upload"}, c.roles(), err), result == 7 ? 2 : result);
    EXPECT_EQ(c.pick, 1);
    EXPECT_EQ(err.str(), result >= 2 ? "无法打开选择窗口\n" : "");
    EXPECT_TRUE(c.desktop.empty());
  }
  for (int result : {0, 1, 2}) {
    Calls c;
    c.pickResult = result;
    std::ostringstream err;
    EXPECT_EQ(cmd::Main({"korvel", "--pick-save"}, c.roles(), err), result);
    EXPECT_EQ(cmd::Main({"korvel", "--pick-dir"}, c.roles(), err), result);
    EXPECT_EQ(c.dialogs, (std::vector<std::string>{"save", "dir"}));
    EXPECT_EQ(c.pick, 0);
    EXPECT_TRUE(c.desktop.empty());
  }
}

TEST(Main, DropsOnlyLongPSNArguments) {
  EXPECT_EQ(cmd::detail::dropPSN({"-psn_1", "-psn_0_42", "a", "-psn", "-psn_", "x-psn_1"}),
            (std::vector<std::string>{"-psn_1", "a", "-psn", "x-psn_1"}));
}

TEST(ServiceURL, Order) {
  auto never = [] { return base::Status(base::Fail("not asked")); };
  std::ostringstream err;
  ::setenv("KORVEL_SERVICE_URL", " http://env:2 ", 1);
  EXPECT_EQ(cmd::detail::serviceURL(" http://flag:1 ", never, err), "http://flag:1");
  EXPECT_EQ(cmd::detail::serviceURL(" \t ", never, err), "http://env:2");  // a blank flag falls through
  EXPECT_EQ(err.str(), "");
  ::setenv("KORVEL_SERVICE_URL", "   ", 1);
  korvel::config::DefaultServiceURL = "http://127.0.0.1:7070";
  EXPECT_EQ(cmd::detail::serviceURL("", [] { return base::Status(base::Fail("official site is empty")); }, err),
            "http://127.0.0.1:7070");
  EXPECT_EQ(err.str(), "remote endpoints: official site is empty\n");
  ::unsetenv("KORVEL_SERVICE_URL");
}

TEST(ServiceURL, FromTheEndpointsDocument) {
  trelmar::Server srv;
  srv.Script("GET", "/blank/endpoints.json", trelmar::Reply::Json(200, {{"serviceURL", "   "}}));
  srv.Script("GET", "/named/endpoints.json", trelmar::Reply::Json(200, {{"serviceURL", " http://t:9 "}}));
  korvel::net::HttpClient http(5s);
  auto loader = [&](const std::string& path) {
    return [&, path] {
      return korvel::config::detail::loadRemoteEndpoints(base::Context::Background(), http, srv.URL() + path);
    };
  };
  ::unsetenv("KORVEL_SERVICE_URL");
  korvel::config::DefaultServiceURL = "http://127.0.0.1:7070";
  {
    std::ostringstream err;
    EXPECT_EQ(cmd::detail::serviceURL("", loader("/missing/endpoints.json"), err), "http://127.0.0.1:7070");
    EXPECT_EQ(err.str(), "remote endpoints: " + srv.URL() + "/missing/endpoints.json: 404 Not Found\n");
  }
  {
    std::ostringstream err;
    EXPECT_EQ(cmd::detail::serviceURL("", loader("/blank/endpoints.json"), err), "http://127.0.0.1:7070");
    EXPECT_EQ(err.str(), "");
  }
  {
    std::ostringstream err;
    EXPECT_EQ(cmd::detail::serviceURL("", loader("/named/endpoints.json"), err), "http://t:9");
    EXPECT_EQ(err.str(), "");
  }
}

}  // namespace
