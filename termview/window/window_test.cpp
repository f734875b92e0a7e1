#include "termview/window/window.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "sshsess/conn.h"
#include "termview/assets.h"
#include "termview/bridge.h"
#include "termview/testing.h"
#include "termview/window/term_window.h"
#include "tests/fixtures/display/x11_screen.h"
#include "tests/fixtures/display/xvfb.h"
#include "tests/fixtures/sshd/sshd.h"

// Xlib last: its macros (None, Bool, Status) would clash with the headers above.
#include <X11/Xlib.h>
#undef Status
#undef None
#undef Bool

extern char** environ;

namespace korvel::termview {
namespace {

using namespace std::chrono_literals;
using detail::windowSpec;
using testing::fakeTerm;

// A page or script of the tests, kept in testdata/ beside them (less the file's final newline).
std::string testFile(const std::string& name) {
  const std::string path = std::string(KORVEL_WINDOW_TESTDATA) + "/" + name;
  std::ifstream in(path, std::ios::binary);
  if (!in) std::fprintf(stderr, "cannot read %s\n", path.c_str());
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (text.ends_with('\n')) text.pop_back();
  return text;
}

// The window process starts GTK and WebKit and loads the page: seconds on an idle machine, and a
// minute or more on a loaded one. Each wait for what the window or its page does allows this long.
constexpr std::chrono::seconds kPageWait{180};

TEST(WindowSpec, FromPageURL) {
  struct row {
    std::string url;
    windowSpec want;
  };
  const row rows[] = {
      {"http://127.0.0.1:5/?host=5%2C9&sid=a%2Cb&title=web+1%0Adb", {"web 1", 1440, 860}},
      {"http://127.0.0.1:5/?host=5%2C9&label=%E5%88%86%E5%B1%8F+%C3%972&sid=a%2Cb&title=x%0Ay", {"分屏 ×2", 1440, 860}},
      {"http://127.0.0.1:5/?label=&sid=a&title=%0Asecond", {"Korvel", 1100, 700}},
      {"http://127.0.0.1:5/?sid=a&title=only", {"only", 1100, 700}},
      {"http://127.0.0.1:5/?sid=a&sid=b%2Cc", {"Korvel", 1100, 700}},  // the first "sid" decides
      {"http://127.0.0.1:5/", {"Korvel", 1100, 700}},
      {"not a url at all", {"Korvel", 1100, 700}},
  };
  for (const auto& r : rows) EXPECT_EQ(detail::windowSpecFromURL(r.url), r.want) << r.url;
}

TEST(WindowSpec, OnlyLocalBridgePages) {
  struct row {
    std::string url;
    std::optional<std::string> origin;
  };
  const row rows[] = {
      {"http://127.0.0.1:41237/?sid=ab", "http://127.0.0.1:41237"},
      {"http://127.0.0.1:8/", "http://127.0.0.1:8"},
      {"http://localhost:41237/?sid=ab", std::nullopt},
      {"http://127.0.0.2:41237/?sid=ab", std::nullopt},
      {"http://10.1.2.3:41237/?sid=ab", std::nullopt},
      {"https://127.0.0.1:41237/?sid=ab", std::nullopt},
      {"file:///etc/passwd", std::nullopt},
      {"http://127.0.0.1/?sid=ab", std::nullopt},                // no port
      {"http://127.0.0.1:41237@evil.example/?sid=ab", std::nullopt},  // a user part, another host
      {"http://u:p@127.0.0.1:41237/?sid=ab", std::nullopt},
      {"http://127.0.0.1:041237/?sid=ab", std::nullopt},
      {"HTTP://127.0.0.1:41237/?sid=ab", std::nullopt},
      {"http://[::1]:41237/?sid=ab", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& r : rows) EXPECT_EQ(detail::bridgeOrigin(r.url), r.origin) << r.url;
}

TEST(WindowSpec, PageURLFromStandardInput) {
  std::istringstream crlf("http://127.0.0.1:5/?sid=a\r\nrest");
  EXPECT_EQ(detail::readPageURL(crlf), "http://127.0.0.1:5/?sid=a");
  std::istringstream bare("http://127.0.0.1:5/?sid=b");
  EXPECT_EQ(detail::readPageURL(bare), "http://127.0.0.1:5/?sid=b");
  std::istringstream empty("");
  EXPECT_EQ(detail::readPageURL(empty), "");
}

// Mesa's software rasterisers paint without acceleration, whichever string names them; a GPU's
// driver keeps the engine's default, also where its renderer string names LLVM; no GL at all
// paints in software.
TEST(WindowPaint, ChosenByTheGLStrings) {
  struct row {
    const char* vendor;
    const char* renderer;
    korvel_term_paint want;
  };
  const row rows[] = {
      {"Mesa", "llvmpipe (LLVM 15.0.6, 256 bits)", KORVEL_TERM_PAINT_SOFTWARE},
      {"Mesa/X.org", "softpipe", KORVEL_TERM_PAINT_SOFTWARE},
      {"SWRAST vendor", "", KORVEL_TERM_PAINT_SOFTWARE},
      {nullptr, "LLVMPIPE", KORVEL_TERM_PAINT_SOFTWARE},
      {nullptr, nullptr, KORVEL_TERM_PAINT_SOFTWARE},
      {"Intel", "Mesa Intel(R) UHD Graphics 620 (KBL GT2)", KORVEL_TERM_PAINT_ENGINE},
      {"AMD", "AMD Radeon RX 6600 (radeonsi, navi23, LLVM 15.0.6, DRM 3.49, 6.1.0-18-amd64)", KORVEL_TERM_PAINT_ENGINE},
      {"NVIDIA Corporation", "NVIDIA GeForce RTX 3060/PCIe/SSE2", KORVEL_TERM_PAINT_ENGINE},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(korvel_term_paint_for(r.vendor, r.renderer), r.want)
        << (r.vendor ? r.vendor : "(none)") << " / " << (r.renderer ? r.renderer : "(none)");
  }
}

// ---- The window process ----

struct exitInfo {
  int status = -1;  // exit status, or -1 when it did not end in time (then it was killed)
  std::string err;  // standard error
};

// One run of the window process with DISPLAY set to display; stdin text is written to its
// standard input (the "-" form).
class windowProcess {
 public:
  windowProcess(const std::string& display, const std::string& arg, const std::string& stdinText = "")
      : windowProcess(display, std::vector<std::string>{KORVEL_WINDOW_RUN, arg}, stdinText) {}
  // argv[0] is the program to run.
  windowProcess(const std::string& display, std::vector<std::string> args, const std::string& stdinText) {
    int in[2], err[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) std::abort();
    home_ = std::filesystem::temp_directory_path() / ("korvel-window-" + std::to_string(getpid()) + "-" + std::to_string(counter_++));
    std::filesystem::create_directories(home_);
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      std::string_view v(*e);
      if (v.starts_with("DISPLAY=") || v.starts_with("WAYLAND_DISPLAY=") || v.starts_with("ASAN_OPTIONS=") ||
          v.starts_with("XDG_") || v.starts_with("HOME=") || v.starts_with("DBUS_SESSION_BUS_ADDRESS=") ||
          v.starts_with("NO_AT_BRIDGE="))
        continue;
      env.emplace_back(v);
    }
    env.push_back("DISPLAY=" + display);
    // GTK and WebKit keep caches for the process's life; they are not this program's leaks.
    env.push_back("ASAN_OPTIONS=detect_leaks=0");
    env.push_back("HOME=" + home_.string());
    env.push_back("XDG_CACHE_HOME=" + (home_ / "cache").string());
    env.push_back("XDG_DATA_HOME=" + (home_ / "data").string());
    env.push_back("XDG_CONFIG_HOME=" + (home_ / "config").string());
    env.push_back("XDG_RUNTIME_DIR=" + home_.string());
    // No session bus or accessibility bus is started for the window: they would outlive it.
    env.push_back("DBUS_SESSION_BUS_ADDRESS=unix:path=" + (home_ / "no-bus").string());
    env.push_back("NO_AT_BRIDGE=1");
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string exe = args[0];
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, err[1], 2);
    if (posix_spawn(&pid_, exe.c_str(), &fa, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    close(in[0]);
    close(err[1]);
    if (!stdinText.empty()) {
      ssize_t n = write(in[1], stdinText.data(), stdinText.size());
      (void)n;
    }
    close(in[1]);
    errFd_ = err[0];
    errReader_ = std::thread([this] {
      char buf[4096];
      ssize_t n;
      while ((n = read(errFd_, buf, sizeof buf)) > 0) {
        std::lock_guard lock(mu_);
        err_.append(buf, static_cast<size_t>(n));
      }
    });
  }
  ~windowProcess() {
    if (pid_ > 0 && !reaped_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (errReader_.joinable()) errReader_.join();
    close(errFd_);
    std::error_code ec;
    std::filesystem::remove_all(home_, ec);
  }
  pid_t Pid() const { return pid_; }
  // The process's own home, cache and configuration folders below it; removed with this.
  const std::filesystem::path& Home() const { return home_; }

  // Waits for the process to end (killing it after the timeout).
  exitInfo Wait(std::chrono::seconds timeout = kPageWait) {
    exitInfo info;
    auto until = std::chrono::steady_clock::now() + timeout;
    int st = 0;
    while (true) {
      pid_t r = waitpid(pid_, &st, WNOHANG);
      if (r == pid_) {
        reaped_ = true;
        info.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        break;
      }
      if (std::chrono::steady_clock::now() > until) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        reaped_ = true;
        break;
      }
      std::this_thread::sleep_for(20ms);
    }
    if (errReader_.joinable()) errReader_.join();
    std::lock_guard lock(mu_);
    info.err = err_;
    return info;
  }

 private:
  static inline std::atomic<int> counter_{0};
  pid_t pid_ = -1;
  bool reaped_ = false;
  int errFd_ = -1;
  std::filesystem::path home_;
  std::mutex mu_;
  std::string err_;
  std::thread errReader_;
};

// The X side of the tests: the display fixture's shared helpers.
using screen = fixtures::display::Screen;
bool eventually(const std::function<bool()>& cond, std::chrono::seconds timeout = kPageWait) {
  return fixtures::display::Eventually(cond, timeout);
}

// ---- A stand-in for the bridge: the hold, a remote-controlled probe page ----

// A small HTTP server on 127.0.0.1 that answers /hold as the bridge does, serves a probe page at
// "/" and scripts by their paths, and hands the page one command per GET /next. It counts every
// connection it accepts.
class probeServer {
 public:
  explicit probeServer(std::string page = "", std::map<std::string, std::string> scripts = {})
      : page_(std::move(page)), scripts_(std::move(scripts)) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int one = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd_, 16) != 0) std::abort();
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    accepter_ = std::thread([this] { acceptLoop(); });
  }
  ~probeServer() {
    {
      std::lock_guard lock(mu_);
      stopping_ = true;
      cv_.notify_all();
    }
    shutdown(fd_, SHUT_RDWR);
    close(fd_);
    accepter_.join();
    std::vector<std::thread> ts;
    {
      std::lock_guard lock(mu_);
      for (int c : conns_) shutdown(c, SHUT_RDWR);
      ts.swap(threads_);
    }
    for (auto& t : ts) t.join();
  }
  int Port() const { return port_; }
  std::string Origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // Queues a command for the page (a JSON object, see testdata/probe.html).
  void Send(std::string json) {
    std::lock_guard lock(mu_);
    commands_.push_back(std::move(json));
    cv_.notify_all();
  }
  // Waits until the page has asked for its n-th command (counted from 1).
  bool WaitAsked(int n) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, kPageWait, [&] { return asked_ >= n; });
  }
  bool WaitHold(bool open) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, kPageWait, [&] { return open ? holds_ > 0 : holdsEnded_ > 0; });
  }
  int Accepted() {
    std::lock_guard lock(mu_);
    return accepted_;
  }
  std::string HoldRequest() {
    std::lock_guard lock(mu_);
    return holdRequest_;
  }

 private:
  void acceptLoop() {
    while (true) {
      int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) return;
      std::lock_guard lock(mu_);
      if (stopping_) {
        close(c);
        return;
      }
      ++accepted_;
      conns_.push_back(c);
      threads_.emplace_back([this, c] { serve(c); });
    }
  }
  static void writeAll(int c, const std::string& s) {
    size_t off = 0;
    while (off < s.size()) {
      ssize_t n = send(c, s.data() + off, s.size() - off, MSG_NOSIGNAL);
      if (n <= 0) return;
      off += static_cast<size_t>(n);
    }
  }
  static void reply(int c, const std::string& type, const std::string& body) {
    writeAll(c, "HTTP/1.1 200 OK\r\nContent-Type: " + type + "\r\nCache-Control: no-store\r\nContent-Length: " +
                    std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
  }
  void serve(int c) {
    std::string head;
    char buf[4096];
    while (head.find("\r\n\r\n") == std::string::npos) {
      ssize_t n = recv(c, buf, sizeof buf, 0);
      if (n <= 0) break;
      head.append(buf, static_cast<size_t>(n));
    }
    std::string line = head.substr(0, head.find("\r\n"));
    std::string path;
    if (auto a = line.find(' '); a != std::string::npos) path = line.substr(a + 1, line.find(' ', a + 1) - a - 1);
    if (path.starts_with("/hold")) {
      {
        std::lock_guard lock(mu_);
        ++holds_;
        holdRequest_ = head;
        cv_.notify_all();
      }
      writeAll(c, "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nTransfer-Encoding: chunked\r\n\r\n");
      while (recv(c, buf, sizeof buf, 0) > 0) {
      }
      std::lock_guard lock(mu_);
      ++holdsEnded_;
      cv_.notify_all();
    } else if (path == "/next") {
      std::string cmd;
      {
        std::unique_lock lock(mu_);
        ++asked_;
        cv_.notify_all();
        cv_.wait(lock, [&] { return stopping_ || !commands_.empty(); });
        if (!commands_.empty()) {
          cmd = commands_.front();
          commands_.pop_front();
        }
      }
      if (!cmd.empty()) reply(c, "application/json", cmd);
    } else if (path == "/" || path.starts_with("/?")) {
      reply(c, "text/html; charset=utf-8", page_);
    } else if (auto it = scripts_.find(path); it != scripts_.end()) {
      reply(c, "text/javascript; charset=utf-8", it->second);
    } else {
      writeAll(c, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    }
  }

  std::string page_;
  std::map<std::string, std::string> scripts_;
  int fd_ = -1;
  int port_ = 0;
  std::thread accepter_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool stopping_ = false;
  int accepted_ = 0;
  int asked_ = 0;
  int holds_ = 0;
  int holdsEnded_ = 0;
  std::string holdRequest_;
  std::deque<std::string> commands_;
  std::vector<int> conns_;
  std::vector<std::thread> threads_;
};

// The probe page: asks for a command, carries it out, asks for the next.
//   {"title": value}  posts value to "termTitle"     {"close": true}  posts "" to "termClose"
//   {"go": url}       navigates to url               {}               nothing (a round trip)
const std::string kProbePage = testFile("probe.html");

// The comparison pages' random numbers: seeded(s)(n) is the next of a seeded sequence below n.
const std::string kSeededScript = testFile("seeded.js");

// Served as "/buffers.js": everything an emulator's two buffers hold, as text, for comparing
// emulators: cursor, scrolling and region, and for every line its length, wrapped flag, cells,
// combined characters and extended attributes.
const std::string kBuffersScript = testFile("buffers.js");

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(x_.Ok()) << "Xvfb did not start";
    scr_ = std::make_unique<screen>(x_.Name());
    ASSERT_TRUE(scr_->Ok());
  }
  // Runs a page that compares a shortcut of the page's scripts with the emulator's own work and
  // titles the window with its verdict ("same..." or "differ..."), served with the emulator and
  // the embedded scripts named (each under "/" and its name), "/seeded.js" and "/buffers.js";
  // the verdict, or the last title.
  std::string Verdict(const std::string& page, std::initializer_list<std::string_view> assets) {
    std::map<std::string, std::string> scripts{{"/seeded.js", kSeededScript}, {"/buffers.js", kBuffersScript}};
    for (std::string_view name : assets) {
      std::string asset = "assets/" + std::string(name);
      auto file = detail::embeddedFile(asset);
      EXPECT_TRUE(file.has_value()) << asset;
      if (file) scripts["/" + std::string(name)] = std::string(*file);
    }
    probeServer probe(page, std::move(scripts));
    windowProcess proc(x_.Name(), probe.Origin() + "/?sid=aa");
    Window w = scr_->WaitWindow();
    std::string verdict;
    EXPECT_NE(w, 0u);
    if (w != 0) {
      EXPECT_TRUE(eventually([&] { return (verdict = scr_->Title(w)).starts_with("same") || verdict.starts_with("differ"); }));
    }
    kill(proc.Pid(), SIGTERM);
    proc.Wait();
    return verdict;
  }
  fixtures::display::Xvfb x_{1920, 1080};
  std::unique_ptr<screen> scr_;
};

// Size and title come from the page URL; "termTitle" retitles (the empty text gives "Korvel",
// other values are ignored); the view stays on its origin; "termClose" ends the process with
// status 0 and closes the hold.
TEST_F(WindowTest, ScriptMessagesAndNavigation) {
  probeServer probe(kProbePage);
  probeServer elsewhere;  // another local server: the view must never reach it
  std::string url = probe.Origin() + "/?host=5%2C9&sid=aa%2Cbb&title=web+1%0Adb";
  windowProcess proc(x_.Name(), url);

  ASSERT_TRUE(probe.WaitHold(true));
  EXPECT_THAT(probe.HoldRequest(), ::testing::StartsWith("GET /hold?sid=aa%2Cbb HTTP/1.1\r\n"));
  Window w = scr_->WaitWindow();
  ASSERT_NE(w, 0u);
  EXPECT_EQ(scr_->Title(w), "web 1");
  auto g = scr_->Geometry(w);
  EXPECT_EQ(g.width, 1440);
  EXPECT_EQ(g.height, 860);
  EXPECT_EQ(g.x, (1920 - 1440) / 2);
  EXPECT_EQ(g.y, (1080 - 860) / 2);

  ASSERT_TRUE(probe.WaitAsked(1));
  probe.Send(R"({"title": ""})");
  EXPECT_TRUE(scr_->WaitTitle(w, "Korvel"));
  probe.Send(R"({"title": 42})");
  probe.Send(R"({"title": null})");
  probe.Send(R"({})");
  ASSERT_TRUE(probe.WaitAsked(5));  // the page has handled both
  EXPECT_EQ(scr_->Title(w), "Korvel");
  probe.Send(R"({"title": "第二 <b>&amp;</b>"})");
  EXPECT_TRUE(scr_->WaitTitle(w, "第二 <b>&amp;</b>"));

  probe.Send(R"({"go": ")" + elsewhere.Origin() + R"(/"})");
  probe.Send(R"({"go": "http://localhost:)" + std::to_string(elsewhere.Port()) + R"(/"})");
  probe.Send(R"({"title": "still here"})");
  EXPECT_TRUE(scr_->WaitTitle(w, "still here"));
  probe.Send(R"({})");
  ASSERT_TRUE(probe.WaitAsked(10));
  EXPECT_EQ(elsewhere.Accepted(), 0);

  probe.Send(R"({"close": true})");
  auto done = proc.Wait();
  EXPECT_EQ(done.status, 0) << done.err;
  EXPECT_TRUE(probe.WaitHold(false));
}

// Three emulators take the same seeded random output, resizes, selections, scrolling by the user
// and animation frames: one as it is, one with the page's skip of idle viewport syncs, and one
// with that and the skip of scroll events whose effects are pending, as the page runs them.
// After every step their scroll areas, views and selections are the same as the plain one's, and
// so are the viewport sync and the selection redraw they have queued for the next frame; the
// skips have saved syncs and scroll events. The page runs the frames itself, so all three see
// them at the same points. It titles the window with the verdict.
const std::string kViewportSyncPage = testFile("viewport_sync.html");

TEST_F(WindowTest, SkippedViewportSyncsAndScrollEventsChangeNothing) {
  EXPECT_EQ(Verdict(kViewportSyncPage, {"xterm.js", "viewport.js"}), "same, fewer syncs, fewer scroll events");
}

// Two emulators, each in a frame of its own (lines are shared by the emulators of a page), take
// the same seeded random output and resizes, one with the page's reuse of a line's empty maps
// and one without: after every step every line of both buffers holds the same cells, combined
// characters, extended attributes, wrapped flag and length, and the cursor and scrolling are the
// same; lines were copied both ways. The page titles the window with the verdict.
const std::string kLineMapsPage = testFile("line_maps.html");

TEST_F(WindowTest, KeptLineMapsChangeNothing) {
  EXPECT_EQ(Verdict(kLineMapsPage, {"xterm.js", "lines.js"}), "same, copied both ways");
}

// Two emulators take the same seeded random output, cut at random places, and resizes: one as
// it is and one with the page's printing of plain ASCII runs. The output mixes runs that wrap at
// the margin with everything that turns the shortcut off or meets it at a run's ends: charsets,
// insert mode, wrapping turned off, hyperlinks, wide and combining characters, cursor moves into
// the middle of wide characters, scroll regions and the alternate screen. After every write both
// hold the same cells, combined characters, extended attributes and wrapped flags in every line
// of both buffers, the same cursor and scrolling, the same state for a character that joins the
// one before, and the same rows to redraw; runs were printed both ways. The page titles the
// window with the verdict.
const std::string kPlainRunsPage = testFile("plain_runs.html");

TEST_F(WindowTest, PlainRunsPrintAsTheEmulatorPrints) {
  EXPECT_EQ(Verdict(kPlainRunsPage, {"xterm.js", "lines.js"}), "same, runs printed both ways");
}

// Two emulators take the same seeded random output as bytes, cut at random places, with resizes,
// selections, markers and the user's scrolling: one as it is and one that leaves out the plain
// lines a write scrolls away. The output is mostly floods of plain lines of every length, ended
// by CR LF, LF or CR alone, with tabs, between what turns the shortcut off or meets it at a run's
// end: colours, the alternate screen, scroll regions, a title and a hyperlink split across
// writes, characters of several bytes split across writes, wrapping turned off and cursor moves.
// After every write both hold the same cells, wrapped flags, cursor and scrolling in every line
// of both buffers, the same parser state, selection, markers and title; writes were shortened
// and parsed whole. The page titles the window with the verdict.
const std::string kScrolledAwayPage = testFile("scrolled_away.html");

TEST_F(WindowTest, ScrolledAwayLinesLeaveTheSameScreen) {
  EXPECT_EQ(Verdict(kScrolledAwayPage, {"xterm.js", "lines.js"}), "same, writes shortened and whole");
}

TEST_F(WindowTest, RefusedBeforeAnything) {
  probeServer probe(kProbePage);
  // A host other than 127.0.0.1, even one that reaches the same server: nothing is connected.
  for (std::string url : {"http://localhost:" + std::to_string(probe.Port()) + "/?sid=aa",
                          "https://127.0.0.1:" + std::to_string(probe.Port()) + "/?sid=aa", std::string("")}) {
    windowProcess proc(x_.Name(), url);
    auto done = proc.Wait();
    EXPECT_EQ(done.status, 1) << url;
    EXPECT_EQ(done.err, "无法打开终端窗口\n") << url;
  }
  EXPECT_EQ(probe.Accepted(), 0);
  EXPECT_EQ(scr_->Find(), 0u);
}

// ---- Against a real bridge ----

class PageTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    auto b = Start();
    ASSERT_TRUE(b.has_value()) << b.error().Message();
    bridge_ = std::move(*b);
    bridge_->SetDirectory(
        [this](std::uint64_t) -> base::Result<std::vector<Host>> {
          std::unique_lock lock(mu_);
          int call = listCalls_++;
          cv_.notify_all();
          cv_.wait(lock, [&] { return !heldLists_.contains(call); });
          return listFor_.contains(call) ? listFor_[call] : hosts_;
        },
        [this](std::uint64_t, std::uint64_t host) {
          auto t = std::make_shared<fakeTerm>();
          std::lock_guard lock(mu_);
          if (failOpens_ > 0) {
            --failOpens_;
            return Opened{nullptr, "", base::Error(failText_)};
          }
          opened_[host] = t;
          cv_.notify_all();
          return Opened{t, "主机" + std::to_string(host)};
        });
  }
  void TearDown() override {
    Release(-1);
    if (bridge_) bridge_->Close();
  }
  // Waits until the page has asked for the host list n times.
  bool WaitListed(int n) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, kPageWait, [&] { return listCalls_ >= n; });
  }
  // Lets a held call of the host list answer (-1: all of them).
  void Release(int call) {
    std::lock_guard lock(mu_);
    if (call < 0) heldLists_.clear();
    heldLists_.erase(call);
    cv_.notify_all();
  }
  bool WasOpened(std::uint64_t host) {
    std::lock_guard lock(mu_);
    return opened_.contains(host);
  }
  // Types keys again and again until cond holds: key and pointer input reach the page by
  // separate queues, so keys may arrive before the page has acted on a click.
  bool TypeUntil(const std::string& keys, const std::function<bool()>& cond) {
    for (auto until = std::chrono::steady_clock::now() + kPageWait; std::chrono::steady_clock::now() < until;) {
      scr_->Type(keys);
      if (eventually(cond, 1s)) return true;
    }
    return false;
  }
  // A one-pane window, once its shell has been given its size.
  struct shown {
    std::unique_ptr<windowProcess> proc;
    screen::geometry g;
    std::shared_ptr<fakeTerm> term;
  };
  shown ShowOne() {
    shown s;
    auto url = bridge_->AttachPanes(panes(1));
    EXPECT_TRUE(url.has_value());
    if (!url) return s;
    s.proc = std::make_unique<windowProcess>(x_.Name(), *url);
    Window w = scr_->WaitWindow();
    if (w == 0) return s;
    s.g = scr_->Geometry(w);
    s.term = Opened_(1);
    if (s.term && !s.term->WaitSized()) s.term = nullptr;
    scr_->Focus(w);
    return s;
  }
  // The terminal opened for host, once the page has connected it.
  std::shared_ptr<fakeTerm> Opened_(std::uint64_t host) {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, kPageWait, [&] { return opened_.count(host) > 0; });
    return opened_.count(host) ? opened_[host] : nullptr;
  }
  size_t OpenCount() {
    std::lock_guard lock(mu_);
    return opened_.size();
  }
  std::vector<Pane> panes(int n) {
    std::vector<Pane> ps;
    for (int i = 1; i <= n; ++i) ps.push_back({.Title = "web-" + std::to_string(i), .Team = 3, .Host = std::uint64_t(i)});
    return ps;
  }
  // Status of GET /hosts for the first sid of a page: 404 once the bridge dropped the page.
  unsigned hostsStatus(const std::string& pageURL) {
    return testing::get(bridge_->Addr(), "/hosts?sid=" + testing::sidOf(pageURL)).status;
  }

  std::unique_ptr<Bridge> bridge_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::map<std::uint64_t, std::shared_ptr<fakeTerm>> opened_;
  std::vector<Host> hosts_;
  std::map<int, std::vector<Host>> listFor_;  // the answer of one call of the host list, by number
  std::set<int> heldLists_;                   // calls that wait for Release
  int listCalls_ = 0;
  int failOpens_ = 0;
  std::string failText_ = "登录失败";  // the error of a failed open
};

// The program itself with --term, and the window process with the URL on standard input.
TEST_F(PageTest, NoSuchPage) {
  std::string url = "http://" + bridge_->Addr() + "/?sid=zz";
  windowProcess program(x_.Name(), {KORVEL_EXE, "--term", url}, "");
  auto done = program.Wait();
  EXPECT_EQ(done.status, 1);
  EXPECT_EQ(done.err, "无法保持终端窗口\n");
  windowProcess piped(x_.Name(), "-", url + "\n");
  done = piped.Wait();
  EXPECT_EQ(done.status, 1);
  EXPECT_EQ(done.err, "无法保持终端窗口\n");
  EXPECT_EQ(scr_->Find(), 0u);
}

// Two panes (the URL handed over on standard input): both connect; a gutter dragged past its
// limit stops there; typed text reaches the first pane's shell; closing the second pane retitles
// the window; closing the last one ends the process and the bridge drops the page.
TEST_F(PageTest, TwoPanes) {
  auto url = bridge_->AttachPanes(panes(2));
  ASSERT_TRUE(url.has_value());
  windowProcess proc(x_.Name(), "-", *url + "\n");
  Window w = scr_->WaitWindow();
  ASSERT_NE(w, 0u);
  auto g = scr_->Geometry(w);
  EXPECT_EQ(g.width, 1440);
  EXPECT_EQ(g.height, 860);
  EXPECT_EQ(scr_->Title(w), "分屏 ×2");
  auto t1 = Opened_(1), t2 = Opened_(2);
  ASSERT_TRUE(t1 && t2);
  ASSERT_TRUE(t1->WaitSized());
  ASSERT_TRUE(t2->WaitSized());
  t1->Emit("hello from host 1\r\n");
  scr_->Focus(w);

  // A drag is one move from the gutter to a place; the left pane's columns change with it.
  auto start = t1->LastSize();
  auto dragTo = [&](int from, int to, std::pair<int, int> before) {
    scr_->Drag(g.x + from, g.x + to, g.y + 400);
    EXPECT_TRUE(eventually([&] { return t1->LastSize() != before; })) << "drag to " << to;
    return t1->LastSize();
  };
  auto past = dragTo((1440 - 5) / 2 + 2, 1400, start);  // 97%: stops at 80%
  EXPECT_GT(past.second, start.second);
  int at80 = 1435 * 80 / 100;
  auto inside = dragTo(at80 + 2, 576, past);  // 40%
  EXPECT_LT(inside.second, start.second);
  auto limit = dragTo(1435 * 40 / 100 + 2, 1440 * 80 / 100, inside);  // exactly 80% of the width
  EXPECT_EQ(past, limit);

  scr_->Type("echo hi\n");
  EXPECT_TRUE(t1->WaitInput("echo hi\r"));

  // The second pane's close button: the last of its bar's buttons, at its right end.
  scr_->Click(g.x + 1440 - 4 - 14, g.y + 16);
  EXPECT_TRUE(scr_->WaitTitle(w, "主机1"));
  EXPECT_TRUE(t2->WaitClosed());

  scr_->Click(g.x + 1440 - 4 - 14, g.y + 16);  // now the first pane's close button
  auto done = proc.Wait();
  EXPECT_EQ(done.status, 0) << done.err;
  EXPECT_TRUE(t1->WaitClosed());
  EXPECT_EQ(hostsStatus(*url), 404u);
}

// A reconnect that fails keeps the pane's open socket working; the host switcher shows the
// service's texts as text and moves the pane to the chosen host.
TEST_F(PageTest, ReconnectAndSwitchHost) {
  probeServer elsewhere;  // a host mark written as HTML would load an image from here
  {
    std::lock_guard lock(mu_);
    hosts_ = {{1, "web-1", "10.0.0.1", "root"},
              {2, "web-2", "10.0.0.2", ""},
              {7, "<img src=\"" + elsewhere.Origin() + "/x.png\">", "10.0.0.7", "ops"}};
  }
  auto url = bridge_->AttachPanes(panes(2));
  ASSERT_TRUE(url.has_value());
  windowProcess proc(x_.Name(), *url);
  Window w = scr_->WaitWindow();
  ASSERT_NE(w, 0u);
  auto g = scr_->Geometry(w);
  auto t1 = Opened_(1);
  ASSERT_TRUE(t1 && Opened_(2));
  ASSERT_TRUE(t1->WaitSized());
  scr_->Focus(w);

  // The first pane's bar ends at 717 px: close, switch and reconnect buttons from the right.
  int barEnd = g.x + (1440 - 5) / 2;
  {
    std::lock_guard lock(mu_);
    failOpens_ = 1;
  }
  scr_->Click(barEnd - 4 - 28 - 6 - 28 - 6 - 14, g.y + 16);  // reconnect
  EXPECT_TRUE(eventually([&] {
    std::lock_guard lock(mu_);
    return failOpens_ == 0;
  }));
  scr_->Type("sat still\n");
  EXPECT_TRUE(t1->WaitInput("sat still\r", 10s)) << ::testing::PrintToString(t1->Input());

  // The switcher: host 1 is current, host 2 used by the other pane, host 7 free, so the keyboard
  // lands on host 7 once the list is shown. The pane that switched has the keyboard afterwards.
  scr_->Click(barEnd - 4 - 28 - 6 - 14, g.y + 16);  // switch host
  ASSERT_TRUE(WaitListed(1));
  ASSERT_TRUE(TypeUntil("\n", [&] { return WasOpened(7); }));
  EXPECT_TRUE(t1->WaitClosed());
  auto t7 = Opened_(7);
  ASSERT_TRUE(t7);
  EXPECT_TRUE(t7->WaitSized());
  scr_->Type("on seven\n");
  EXPECT_TRUE(t7->WaitInput("on seven\r")) << ::testing::PrintToString(t7->Input());
  EXPECT_EQ(elsewhere.Accepted(), 0);

  kill(proc.Pid(), SIGTERM);
  proc.Wait();
}

// The wake-ups so far of one thread, /proc/<pid>/task/<tid>: the waits it asked for that ended
// (voluntary context switches); 0 when it is gone.
long threadWakeups(const std::filesystem::path& task) {
  std::ifstream status(task / "status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("voluntary_ctxt_switches:")) return std::stol(line.substr(24));
  }
  return 0;
}

// The wake-ups so far of a process's threads of one name: the waits they asked for that ended
// (voluntary context switches); 0 when it has none.
long wakeupsOf(pid_t pid, const std::string& thread) {
  long n = 0;
  std::error_code ec;
  for (const auto& t : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    std::string comm;
    std::getline(std::ifstream(t.path() / "comm"), comm);
    if (comm == thread) n += threadWakeups(t.path());
  }
  return n;
}

// The wake-ups so far of a process's main thread.
long mainWakeupsOf(pid_t pid) { return threadWakeups("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid)); }

// The cursor's cell in the first row of a window's only pane, by its pixel in the middle of the
// cell: shown (white) or hidden (the black background). Cells are about 8.4 px wide, below the
// 32 px bar and after the 5 px padding.
struct cursorCell {
  screen* scr;
  int x, y;
  cursorCell(screen* s, const screen::geometry& g, int column)
      : scr(s), x(g.x + 5 + int(8.4 * (column - 1) + 4.2)), y(g.y + 32 + 9) {}
  bool all(bool (*pred)(uint32_t)) const {
    const uint32_t p = scr->Pixel(x, y);
    return pred(p >> 16 & 0xFF) && pred(p >> 8 & 0xFF) && pred(p & 0xFF);
  }
  bool Shown() const { return all([](uint32_t c) { return c > 200; }); }
  bool Hidden() const { return all([](uint32_t c) { return c < 50; }); }
};

// At an idle prompt the focused emulator's cursor blinks, by the page's own clock now that the
// emulator's endless animation is off: the cursor's cell shows the white cursor, then the black
// background, again and again. Meanwhile the window's frame clock (the engine's thread that
// wakes for every frame while the page asks for frames) sleeps: between the blinks nothing is
// drawn. It woke some 20 times for each blink while an animation or the hidden caret's blink ran.
// The window's own thread wakes once for each change of the cursor, to draw it: it woke twice
// while GTK asked the X server after every frame whether a window manager syncs frames.
TEST_F(PageTest, CursorBlinksAtAnIdlePromptAndTheFrameClockSleeps) {
  auto [proc, g, t1] = ShowOne();
  ASSERT_TRUE(t1);
  t1->Emit("$ \x1b[6n");
  ASSERT_TRUE(t1->WaitInput("\x1b[1;3R"));
  const cursorCell cell(scr_.get(), g, 3);
  auto shown = [&] { return cell.Shown(); };
  auto hidden = [&] { return cell.Hidden(); };
  ASSERT_TRUE(eventually(shown));
  ASSERT_TRUE(eventually(hidden));
  // From here on the page only blinks: four changes of the cursor.
  const long before = wakeupsOf(proc->Pid(), "VBlankMonitor");
  const long mainBefore = mainWakeupsOf(proc->Pid());
  for (int blink = 0; blink < 2; blink++) {
    EXPECT_TRUE(eventually(shown));
    EXPECT_TRUE(eventually(hidden));
  }
  EXPECT_LE(wakeupsOf(proc->Pid(), "VBlankMonitor") - before, 8);
  EXPECT_LE(mainWakeupsOf(proc->Pid()) - mainBefore, 6);
  kill(proc->Pid(), SIGTERM);
  proc->Wait();
}

// Ten seconds after the last output the cursor stops blinking and stays shown, and the window's
// thread stops waking for it; the next output starts the blink again. The blink counts as over
// once the cursor has stayed shown for eight of its phases, far beyond a timer late on a loaded
// machine.
TEST_F(PageTest, CursorStopsBlinkingTenSecondsAfterOutputAndOutputRestartsIt) {
  auto [proc, g, t1] = ShowOne();
  ASSERT_TRUE(t1);
  const auto emitted = std::chrono::steady_clock::now();
  t1->Emit("$ \x1b[6n");
  ASSERT_TRUE(t1->WaitInput("\x1b[1;3R"));
  const cursorCell cell(scr_.get(), g, 3);
  auto shown = [&] { return cell.Shown(); };
  auto hidden = [&] { return cell.Hidden(); };
  ASSERT_TRUE(eventually(hidden));
  auto lastChange = std::chrono::steady_clock::now();
  bool wasShown = false;
  const bool over = eventually(
      [&] {
        const bool now = shown();
        if (now != wasShown) lastChange = std::chrono::steady_clock::now();
        wasShown = now;
        return now && std::chrono::steady_clock::now() - lastChange > 4s;
      },
      60s);
  ASSERT_TRUE(over) << "the cursor still blinks";
  // The last hide comes 9.5 s after the output.
  EXPECT_GE(lastChange - emitted, 9s);
  const long mainBefore = mainWakeupsOf(proc->Pid());
  const auto quiet = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - quiet < 3s) {
    ASSERT_TRUE(shown());
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_LE(mainWakeupsOf(proc->Pid()) - mainBefore, 2);
  // One more character: the cursor moves to the fourth cell and blinks there.
  t1->Emit("x\x1b[6n");
  ASSERT_TRUE(t1->WaitInput("\x1b[1;4R"));
  const cursorCell fourth(scr_.get(), g, 4);
  EXPECT_TRUE(eventually([&] { return fourth.Hidden(); }));
  kill(proc->Pid(), SIGTERM);
  proc->Wait();
}

// An error holding escape sequences and a line break (a host address of the service's) is shown
// as visible characters on one line: it neither clears the screen, nor moves the cursor, nor
// starts a line of its own that reads as a prompt.
TEST_F(PageTest, ErrorTextsCannotDriveTheEmulator) {
  auto [proc, g, t1] = ShowOne();
  ASSERT_TRUE(t1);
  {
    std::lock_guard lock(mu_);
    failOpens_ = 1;
    failText_ = "连接 10.0.0.1\x1b[2J\x1b[H sudo -v\r\n[sudo] password for deploy: \xc2\x9b" "5A\x07\x1b[8m 失败";
  }
  t1->Emit("\x1b[5;1H\x1b[6n");
  ASSERT_TRUE(t1->WaitInput("\x1b[5;1R"));
  scr_->Click(g.x + 1100 - 4 - 28 - 6 - 28 - 6 - 14, g.y + 16);  // reconnect: fails, the shell stays
  // The error goes out on its own path; each cursor report says whether it was written yet.
  // Written as text it takes one line below row 5; obeyed, it would have left the cursor on row 2,
  // and a line feed that broke the line would have left it on row 8.
  bool written = eventually([&] {
    t1->Emit("\x1b[6n");
    return t1->WaitInput(
        [](const std::string& in) { return in.ends_with("R") && !in.ends_with("\x1b[5;1R"); }, 1s);
  });
  ASSERT_TRUE(written) << ::testing::PrintToString(t1->Input());
  EXPECT_TRUE(t1->Input().ends_with("\x1b[7;1R")) << ::testing::PrintToString(t1->Input());
  kill(proc->Pid(), SIGTERM);
  proc->Wait();
}

// Closing the switcher and opening it again while its first host list is still loading shows
// only the list of the second opening.
TEST_F(PageTest, SwitcherReopenedDuringALoadShowsOneList) {
  {
    std::lock_guard lock(mu_);
    listFor_[0] = {{8, "first-8", "10.0.0.8", "ops"}};
    listFor_[1] = {{9, "second-9", "10.0.0.9", "ops"}};
    heldLists_ = {0, 1};
  }
  auto [proc, g, t1] = ShowOne();
  ASSERT_TRUE(t1);

  int switchX = g.x + 1100 - 4 - 28 - 6 - 14;
  scr_->Click(switchX, g.y + 16);
  ASSERT_TRUE(WaitListed(1));
  scr_->Click(g.x + 10, g.y + 690);  // the backdrop, far from the sheet: closes it
  scr_->Click(switchX, g.y + 16);
  ASSERT_TRUE(WaitListed(2));
  Release(0);
  Release(1);
  ASSERT_TRUE(TypeUntil("\n", [&] { return WasOpened(8) || WasOpened(9); }));
  EXPECT_TRUE(Opened_(9));
  EXPECT_FALSE(WasOpened(8));
  kill(proc->Pid(), SIGTERM);
  proc->Wait();
}

// One glyph's ink on screen: its columns and, for its top and bottom ink rows, how many of its
// columns are inked.
struct ink {
  int left = 0, width = 0, top = 0, bottom = 0, topWidth = 0, bottomWidth = 0;
};

// The glyphs of an image band, told apart by the blank columns between them; a pixel brighter
// than half counts as ink.
std::vector<ink> glyphsIn(const std::vector<std::vector<int>>& band) {
  std::vector<ink> found;
  const int w = band.empty() ? 0 : int(band[0].size());
  auto inked = [&](int r, int c) { return band[r][c] > 0x80; };
  auto colInked = [&](int c) {
    for (size_t r = 0; r < band.size(); ++r) {
      if (inked(int(r), c)) return true;
    }
    return false;
  };
  for (int c = 0; c < w;) {
    if (!colInked(c)) {
      ++c;
      continue;
    }
    ink g{.left = c};
    while (c < w && colInked(c)) ++c;
    g.width = c - g.left;
    auto rowWidth = [&](int r) {
      int n = 0;
      for (int x = g.left; x < c; ++x) n += inked(r, x);
      return n;
    };
    g.top = 0;
    while (rowWidth(g.top) == 0) ++g.top;
    g.bottom = int(band.size()) - 1;
    while (rowWidth(g.bottom) == 0) --g.bottom;
    g.topWidth = rowWidth(g.top);
    g.bottomWidth = rowWidth(g.bottom);
    found.push_back(g);
  }
  return found;
}

// With the common URW fonts installed, the faces the page's font list names by their common
// names draw above their cells; the page's own face keeps every glyph whole: the top bar of
// "7", both ends of "[", and the top strokes of 已 and 开.
TEST_F(PageTest, GlyphsAreWhole) {
  auto [proc, g, t1] = ShowOne();
  ASSERT_TRUE(t1);
  // Hidden cursor, clear screen, the glyphs on the first row, then a cursor report: its answer
  // says the emulator has taken everything before it.
  t1->Emit("\x1b[?25l\x1b[2J\x1b[H  7  f  [  \xe5\xb7\xb2  \xe5\xbc\x80\x1b[10;1H\x1b[6n");
  ASSERT_TRUE(t1->WaitInput("\x1b[10;1R"));

  std::vector<ink> gl;
  auto whole = [&] {
    gl = glyphsIn(scr_->Grab(g.x + 5, g.y + 32, 240, 40));
    if (gl.size() != 5) return false;
    const ink &seven = gl[0], &bracket = gl[2], &yi = gl[3], &kai = gl[4];
    return seven.topWidth * 2 > seven.width && bracket.topWidth * 10 >= bracket.bottomWidth * 8 &&
           yi.topWidth * 2 > yi.width && kai.topWidth * 2 > kai.width;
  };
  // The report comes from the emulator's parser; the picture follows with its next frame.
  bool ok = eventually(whole, 20s);
  std::string seen;
  for (const auto& x : gl) {
    seen += fmt::format(" [left {} width {} rows {}..{} top {} bottom {}]", x.left, x.width, x.top, x.bottom, x.topWidth,
                        x.bottomWidth);
  }
  EXPECT_TRUE(ok) << seen;
  kill(proc->Pid(), SIGTERM);
  proc->Wait();
}

// The web processes of a window process: its descendants named as WebKit names them (the
// network process is another).
std::vector<pid_t> webProcessesOf(pid_t root) {
  std::map<pid_t, pid_t> parent;
  std::map<pid_t, std::string> name;
  for (const auto& e : std::filesystem::directory_iterator("/proc")) {
    const std::string dir = e.path().filename().string();
    if (dir.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(e.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // pid (comm) state ppid …; comm may hold blanks and parentheses, so read from the last ')'.
    const size_t open = line.find('('), close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    char state;
    pid_t ppid = 0;
    rest >> state >> ppid;
    const pid_t pid = pid_t(std::stol(dir));
    parent[pid] = ppid;
    name[pid] = line.substr(open + 1, close - open - 1);
  }
  std::vector<pid_t> found;
  for (const auto& [pid, comm] : name) {
    if (!comm.starts_with("WebKitWebProces")) continue;
    for (pid_t p = parent[pid]; p > 1; p = parent.contains(p) ? parent[p] : 0) {
      if (p == root) {
        found.push_back(pid);
        break;
      }
    }
  }
  return found;
}

// The window's web process is killed: the window loads its page again, whose pane connects a new
// shell, and what is typed then reaches that shell; the page's close button works again.
TEST_F(PageTest, AnEndedWebProcessReloadsThePage) {
  auto s = ShowOne();
  ASSERT_TRUE(s.term);
  // A first load says nothing: the shell's output starts on the first row.
  s.term->Emit("\x1b[6n");
  ASSERT_TRUE(s.term->WaitInput("\x1b[1;1R"));
  scr_->Type("echo one\n");
  ASSERT_TRUE(s.term->WaitInput("echo one\r"));
  const std::vector<pid_t> web = webProcessesOf(s.proc->Pid());
  ASSERT_EQ(web.size(), 1u);
  ASSERT_EQ(kill(web[0], SIGKILL), 0);

  std::shared_ptr<fakeTerm> again;
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(mu_);
    again = opened_[1];
    return again != s.term;
  }));
  ASSERT_TRUE(again->WaitSized());
  // The reloaded pane says so in one line above what the new shell shows: the cursor stands on
  // the second row.
  again->Emit("\x1b[6n");
  EXPECT_TRUE(again->WaitInput("\x1b[2;1R")) << ::testing::PrintToString(again->Input());
  EXPECT_TRUE(TypeUntil("x", [&] { return again->Input().find('x') != std::string::npos; }));
  EXPECT_EQ(s.term->Input().find('x'), std::string::npos);
  EXPECT_NE(webProcessesOf(s.proc->Pid()), web);

  scr_->Click(s.g.x + s.g.width - 4 - 14, s.g.y + 16);  // the pane's close button
  auto done = s.proc->Wait();
  EXPECT_EQ(done.status, 0) << done.err;
  EXPECT_NE(done.err.find("loading the page again"), std::string::npos) << done.err;
}

// Whether a file below dir holds text.
bool anyFileHolds(const std::filesystem::path& dir, const std::string& text) {
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(dir, ec); !ec && it != decltype(it){}; it.increment(ec)) {
    if (!it->is_regular_file()) continue;
    std::ifstream f(it->path(), std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    if (all.find(text) != std::string::npos) return true;
  }
  return false;
}

// The desktop ends (its bridge closes, as on a window close or a signal; a killed desktop's
// socket closes the same way): the window closes by itself instead of showing "连接已断开" for
// ever, and its page, whose URL names the session, was never written to a disk cache.
TEST_F(PageTest, AWindowClosesWhenItsDesktopEnds) {
  auto s = ShowOne();
  ASSERT_TRUE(s.term);
  bridge_->Close();
  auto done = s.proc->Wait();
  EXPECT_EQ(done.status, 0) << done.err;
  EXPECT_NE(done.err.find("closed the hold"), std::string::npos) << done.err;
  // No file of the window's own folders (its cache among them) holds the page's URL.
  EXPECT_FALSE(anyFileHolds(s.proc->Home(), "sid=")) << "a cache file keeps the page URL";
}

TEST_F(PageTest, FiveSidsShowFourPanes) {
  auto url = bridge_->AttachPanes(panes(5));
  ASSERT_TRUE(url.has_value());
  windowProcess proc(x_.Name(), *url);
  Window w = scr_->WaitWindow();
  ASSERT_NE(w, 0u);
  EXPECT_TRUE(scr_->WaitTitle(w, "分屏 ×4"));
  for (std::uint64_t h = 1; h <= 4; ++h) {
    auto t = Opened_(h);
    ASSERT_TRUE(t) << h;
    EXPECT_TRUE(t->WaitSized()) << h;
  }
  EXPECT_EQ(OpenCount(), 4u);
  kill(proc.Pid(), SIGTERM);
  proc.Wait();
  EXPECT_TRUE(eventually([&] { return hostsStatus(*url) == 404u; }));
}

// A mouse-down anywhere in a pane, its bar and the emulator's left padding included, makes it the
// active pane: typed text then goes to that pane's shell.
TEST_F(PageTest, MouseDownInAPaneFocusesIt) {
  auto url = bridge_->AttachPanes(panes(2));
  ASSERT_TRUE(url.has_value());
  windowProcess proc(x_.Name(), *url);
  Window w = scr_->WaitWindow();
  ASSERT_NE(w, 0u);
  auto g = scr_->Geometry(w);
  auto t1 = Opened_(1), t2 = Opened_(2);
  ASSERT_TRUE(t1 && t2);
  ASSERT_TRUE(t1->WaitSized());
  ASSERT_TRUE(t2->WaitSized());
  scr_->Focus(w);

  int right = g.x + (1440 - 5) / 2 + 5;  // the second pane's left edge
  struct spot {
    const char* what;
    int x, y;
    std::shared_ptr<fakeTerm> term;
  };
  const spot spots[] = {
      {"second pane's title", right + 40, g.y + 16, t2},
      {"first pane's title", g.x + 40, g.y + 16, t1},
      {"second pane's padding", right + 2, g.y + 400, t2},
      {"first pane's status", g.x + 717 - 4 - 3 * 28 - 2 * 6 - 6 - 10, g.y + 16, t1},
      {"second pane's emulator", right + 300, g.y + 400, t2},
  };
  int n = 0;
  for (const auto& s : spots) {
    scr_->Click(s.x, s.y);
    // Key and pointer events reach the page by separate queues: type a probe until the click has
    // been handled and the probe lands in the pane.
    bool moved = false;
    for (auto until = std::chrono::steady_clock::now() + kPageWait; !moved && std::chrono::steady_clock::now() < until;) {
      size_t before = s.term->Input().size();
      scr_->Type("x");
      moved = eventually([&] { return s.term->Input().size() > before; }, 1s);
    }
    EXPECT_TRUE(moved) << s.what << ::testing::PrintToString(t1->Input()) << ::testing::PrintToString(t2->Input());
    std::string line = "pane" + std::to_string(++n);
    scr_->Type(line + "\n");
    EXPECT_TRUE(s.term->WaitInput(line + "\r", 10s)) << s.what;
  }
  kill(proc.Pid(), SIGTERM);
  proc.Wait();
}

// ---- Against a real shell over SSH ----

// An SSH shell as the bridge's terminal, recording what the page typed and counting the output.
class recordedShell : public Terminal {
 public:
  explicit recordedShell(sshsess::Shell shell) : shell_(std::move(shell)) {}
  base::Status Close() override { return shell_.Close(); }
  base::Result<size_t> Read(std::span<char> buf) override {
    auto n = shell_.Read(buf);
    if (n) output_ += *n;
    return n;
  }
  base::Status Resize(int rows, int cols) override { return shell_.Resize(rows, cols); }
  base::Result<size_t> Write(std::string_view data) override {
    {
      std::lock_guard lock(mu_);
      input_ += data;
      cv_.notify_all();
    }
    return shell_.Write(data);
  }
  size_t Output() const { return output_.load(); }
  // Waits until the typed input contains part after position from; the position after it.
  std::optional<size_t> WaitInput(const std::string& part, size_t from = 0, std::chrono::seconds t = kPageWait) {
    std::unique_lock lock(mu_);
    size_t at = std::string::npos;
    cv_.wait_for(lock, t, [&] { return (at = input_.find(part, std::min(from, input_.size()))) != std::string::npos; });
    if (at == std::string::npos) return std::nullopt;
    return at + part.size();
  }
  size_t InputSize() {
    std::lock_guard lock(mu_);
    return input_.size();
  }
  std::string Input() {
    std::lock_guard lock(mu_);
    return input_;
  }

 private:
  sshsess::Shell shell_;
  std::atomic<size_t> output_{0};
  std::mutex mu_;
  std::condition_variable cv_;
  std::string input_;
};

class PageOverSSH : public WindowTest {
 protected:
  void SetUp() override {
    if (!tests::SshdFixture::Available()) GTEST_SKIP() << "needs root and OpenSSH's sshd";
    WindowTest::SetUp();
    if (HasFatalFailure()) return;
    std::string tmpl = (std::filesystem::temp_directory_path() / "korvel-pagessh-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    tmp_ = tmpl;
    setenv("XDG_CONFIG_HOME", (tmp_ / "config").c_str(), 1);  // a known_hosts of its own
    sshd_ = std::make_unique<tests::SshdFixture>();
    std::ofstream(sshd_->Home() / ".bash_profile") << "PS1='u@h:\\w\\$ '\nunset PROMPT_COMMAND\n";
    sshd_->ChownHome();
    auto b = Start();
    ASSERT_TRUE(b.has_value()) << b.error().Message();
    bridge_ = std::move(*b);
    bridge_->SetDirectory(nullptr, [this](std::uint64_t, std::uint64_t) {
      auto conn = sshsess::Dial("127.0.0.1", sshd_->Port(), sshd_->User(), sshd_->Password());
      if (!conn) return Opened{.Err = conn.error()};
      auto shell = conn->Shell();
      if (!shell) return Opened{.Err = shell.error()};
      auto t = std::make_shared<recordedShell>(std::move(*shell));
      std::lock_guard lock(mu_);
      shell_ = t;
      cv_.notify_all();
      return Opened{t, "web"};
    });
  }
  void TearDown() override {
    if (bridge_) bridge_->Close();
    sshd_.reset();
    std::error_code ec;
    if (!tmp_.empty()) std::filesystem::remove_all(tmp_, ec);
  }

  // Opens a one-pane window and waits for its shell; the window has the keyboard.
  std::shared_ptr<recordedShell> OpenWindow(std::unique_ptr<windowProcess>& proc) {
    auto url = bridge_->AttachPanes({{.Title = "web", .Team = 3, .Host = 5}});
    EXPECT_TRUE(url.has_value());
    if (!url) return nullptr;
    proc = std::make_unique<windowProcess>(x_.Name(), *url);
    Window w = scr_->WaitWindow();
    EXPECT_NE(w, 0u);
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, kPageWait, [&] { return shell_ != nullptr; });
    auto sh = shell_;
    lock.unlock();
    scr_->Focus(w);
    // Keys typed before the emulator has the keyboard are lost: press Return until one arrives.
    for (auto until = std::chrono::steady_clock::now() + kPageWait;
         sh && std::chrono::steady_clock::now() < until && !sh->WaitInput("\r", 0, 1s);) {
      scr_->Type("\n");
    }
    return sh;
  }
  // Waits until done(t) holds within one wait t of kPageWait, for as many waits as the shell's
  // output moved in each: the page acknowledges what it has drawn, so the output flows only as
  // fast as the page draws, and a flood on a loaded machine may take longer than any fixed time.
  static bool WhileOutputMoves(recordedShell& sh, const std::function<bool(std::chrono::seconds)>& done) {
    for (size_t last = sh.Output();;) {
      if (done(kPageWait)) return true;
      const size_t now = sh.Output();
      if (now == last) return false;  // nothing moved for a whole wait
      last = now;
    }
  }
  // Types `before`, then a command that makes the shell ask the emulator where its cursor is
  // (and read the answer, which would otherwise land on the command line); the emulator answers
  // once it has processed every byte before the question. Waited for as long as output flows.
  bool CursorReport(recordedShell& sh, const std::string& before = "") {
    size_t from = sh.InputSize();
    std::string line = before + "printf '\\033[6n'; read -sdR";
    scr_->Type(line + "\n");
    std::optional<size_t> typed;
    return WhileOutputMoves(sh, [&](std::chrono::seconds t) { return (typed = sh.WaitInput(line + "\r", from, t)).has_value(); }) &&
           WhileOutputMoves(sh, [&](std::chrono::seconds t) { return sh.WaitInput("R", *typed, t).has_value(); });
  }

  std::filesystem::path tmp_;
  std::unique_ptr<tests::SshdFixture> sshd_;
  std::unique_ptr<Bridge> bridge_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::shared_ptr<recordedShell> shell_;
};

// 160 MiB of output: the page takes it as fast as its emulator can, nothing is dropped, and the
// shell's next command is answered after the last line.
TEST_F(PageOverSSH, AFloodOfOutputIsShownToTheEnd) {
  std::unique_ptr<windowProcess> proc;
  auto sh = OpenWindow(proc);
  ASSERT_TRUE(sh);
  ASSERT_TRUE(CursorReport(*sh)) << ::testing::PrintToString(sh->Input());
  EXPECT_TRUE(CursorReport(*sh, "seq 1 20000000; ")) << sh->Output() << " bytes of output";
  EXPECT_GT(sh->Output(), size_t(168888897));
  EXPECT_TRUE(CursorReport(*sh));
  kill(proc->Pid(), SIGTERM);
  proc->Wait();
}

// Ctrl-C while `yes` fills every queue between the shell and the page: the prompt follows.
TEST_F(PageOverSSH, CtrlCStopsAFlood) {
  std::unique_ptr<windowProcess> proc;
  auto sh = OpenWindow(proc);
  ASSERT_TRUE(sh);
  ASSERT_TRUE(CursorReport(*sh)) << ::testing::PrintToString(sh->Input());
  scr_->Type("yes\n");
  ASSERT_TRUE(WhileOutputMoves(*sh, [&](std::chrono::seconds t) { return eventually([&] { return sh->Output() > (16u << 20); }, t); }))
      << sh->Output() << ::testing::PrintToString(sh->Input());
  size_t from = sh->InputSize();
  scr_->Ctrl('c');
  ASSERT_TRUE(WhileOutputMoves(*sh, [&](std::chrono::seconds t) { return sh->WaitInput("\x03", from, t).has_value(); }));
  // What the shell printed before the interrupt reached it may still be on its way (a discard
  // gives up after a while): the prompt comes after it, however long the page takes.
  EXPECT_TRUE(CursorReport(*sh));
  kill(proc->Pid(), SIGTERM);
  proc->Wait();
}

}  // namespace
}  // namespace korvel::termview
