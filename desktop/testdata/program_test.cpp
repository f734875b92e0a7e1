// The desktop role as users get it: the built program started with no role flag against the
// fake service, its window on a real X server (Xvfb), with and without a real window manager.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "service/client/client.h"
#include "tests/fixtures/dbus/dbus.h"
#include "tests/fixtures/display/openbox.h"
#include "tests/fixtures/display/weston.h"
#include "tests/fixtures/display/x11_screen.h"
#include "tests/fixtures/display/xvfb.h"
#include "tests/fixtures/sshd/sshd.h"
#include "tests/fixtures/trelmar/server.h"
#include "tests/fixtures/trelmar/store.h"

// Xlib last: its macros (None, Bool, Status) would clash with the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#undef Status

extern char** environ;

namespace {

using namespace std::chrono_literals;
namespace display = korvel::fixtures::display;
namespace trelmar = korvel::fixtures::trelmar;
namespace fs = std::filesystem;

// The band and the login background.
constexpr uint32_t kBand = 0xD9E4F5, kGlyph = 0x2C2C2C, kLogin = 0xDCEBFF;

// Colours equal up to the renderer's rounding of a channel (the sRGB encode of a blend).
bool near(uint32_t a, uint32_t b) {
  for (int shift : {0, 8, 16}) {
    if (std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)) > 1) return false;
  }
  return true;
}

// One run of `korvel --service URL` on a display (none when the name is empty), with a home
// folder of its own (or none), a PATH without gio and the extra environment given; standard
// error is collected.
class korvel {
 public:
  korvel(const std::string& displayName, const std::string& url, bool withHome = true,
         const std::vector<std::string>& extraEnv = {}) {
    dir_ = fs::temp_directory_path() / ("korvel-desktop-" + std::to_string(getpid()) + "-" + std::to_string(runs_++));
    fs::create_directories(dir_ / "bin");
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      std::string_view v(*e);
      auto replaced = [&](std::string_view prefix) { return v.starts_with(prefix); };
      static constexpr std::string_view kReplaced[] = {"DISPLAY=", "WAYLAND_DISPLAY=", "HOME=", "PATH=", "ASAN_OPTIONS=", "XDG_"};
      if (!std::ranges::any_of(kReplaced, replaced)) {
        env.emplace_back(v);
      }
    }
    if (!displayName.empty()) env.push_back("DISPLAY=" + displayName);
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    env.push_back("PATH=" + (dir_ / "bin").string());
    if (withHome) env.push_back("HOME=" + Home());
    // Mesa keeps allocations until exit; the leak report would replace the exit status.
    env.push_back("ASAN_OPTIONS=detect_leaks=0");
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = {KORVEL_EXE, "--service", url};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int err[2];
    if (pipe2(err, O_CLOEXEC) != 0) std::abort();
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, err[1], 2);
    // Only the standard streams: the test's own sockets (the fake service) stay out of it.
    posix_spawn_file_actions_addclosefrom_np(&fa, 3);
    if (posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    close(err[1]);
    reader_ = std::thread([this, fd = err[0]] {
      char buf[4096];
      ssize_t n;
      while ((n = read(fd, buf, sizeof buf)) > 0) {
        std::lock_guard lock(mu_);
        err_.append(buf, size_t(n));
      }
      close(fd);
    });
  }
  ~korvel() {
    if (pid_ > 0 && status_ == -2) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (reader_.joinable()) reader_.join();
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  std::string Home() const { return (dir_ / "home").string(); }
  pid_t Pid() const { return pid_; }

  // The exit status once the process ended (killed after 60 s: -1).
  int Wait() {
    if (status_ != -2) return status_;
    int st = 0;
    bool ended = display::Eventually([&] { return waitpid(pid_, &st, WNOHANG) == pid_; }, 60s);
    if (!ended) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &st, 0);
    }
    status_ = ended && WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    if (reader_.joinable()) reader_.join();
    return status_;
  }
  std::string Err() {
    std::lock_guard lock(mu_);
    return err_;
  }

  // The loopback ports the process listens on, from its socket descriptors.
  std::set<int> ListeningPorts() const {
    std::set<std::string> inodes;
    std::error_code ec;
    for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid_) + "/fd", ec)) {
      std::string target = fs::read_symlink(fd.path(), ec).string();
      if (target.starts_with("socket:[")) inodes.insert(target.substr(8, target.size() - 9));
    }
    std::set<int> ports;
    std::ifstream tcp("/proc/" + std::to_string(pid_) + "/net/tcp");
    std::string line;
    std::getline(tcp, line);
    while (std::getline(tcp, line)) {
      std::istringstream f(line);
      std::string slot, local, remote, state, queues, timer, retr, uid, timeout, inode;
      f >> slot >> local >> remote >> state >> queues >> timer >> retr >> uid >> timeout >> inode;
      if (state == "0A" && local.starts_with("0100007F:") && inodes.contains(inode)) {
        ports.insert(std::stoi(local.substr(9), nullptr, 16));
      }
    }
    return ports;
  }

 private:
  static inline int runs_ = 0;
  fs::path dir_;
  pid_t pid_ = -1;
  int status_ = -2;  // not reaped
  std::mutex mu_;
  std::string err_;
  std::thread reader_;
};

bool connects(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(fd);
  return ok;
}

bool requested(const trelmar::Server& srv, const std::string& method, const std::string& path) {
  for (const auto& r : srv.Requests()) {
    if (r.method == method && r.target == path) return true;
  }
  return false;
}

std::string slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

// The window's upper-left corner as xwininfo reports it.
std::pair<int, int> xwininfoAt(const std::string& displayName, unsigned long w) {
  const std::string cmd = "xwininfo -display " + displayName + " -id " + std::to_string(w);
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return {-1, -1};
  std::pair<int, int> at{-1, -1};
  char line[512];
  while (fgets(line, sizeof line, p)) {
    std::sscanf(line, "  Absolute upper-left X: %d", &at.first);
    std::sscanf(line, "  Absolute upper-left Y: %d", &at.second);
  }
  pclose(p);
  return at;
}

class DesktopProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(x.Ok()) << "Xvfb did not start";
    ASSERT_TRUE(scr.Ok());
  }
  // The window, once it shows its first frame (the login background below the band).
  unsigned long waitShown(korvel& k) {
    unsigned long w = scr.WaitNamed("Korvel");
    if (w == 0) {
      ADD_FAILURE() << "no window titled Korvel; standard error: " << k.Err();
      return 0;
    }
    EXPECT_TRUE(display::Eventually([&] {
      auto g = scr.Geometry(w);
      return scr.Pixel(g.x + 100, g.y + 400) == kLogin;
    })) << "no login background";
    return w;
  }

  // The window's geometry once the program has centred it on the screen. It names and maps
  // the window at the screen's corner and moves it right after, so a test that finds the window
  // by its name may find it before the move.
  display::Screen::geometry centred(unsigned long w) {
    display::Screen::geometry g;
    EXPECT_TRUE(display::Eventually([&] {
      g = scr.Geometry(w);
      return g.width > 0 && g.x == (kScreenWidth - g.width) / 2 && g.y == (kScreenHeight - g.height) / 2;
    })) << "the window stays at " << g.x << "," << g.y;
    return g;
  }

  // The program's window, centred, with the run folder's one text file opened in the editor.
  void editRunFile(korvel& k, unsigned long& w, display::Screen::geometry& g);

  static constexpr int kScreenWidth = 1920, kScreenHeight = 1080;
  display::Xvfb x{kScreenWidth, kScreenHeight};
  display::Screen scr{x.Name()};
  trelmar::Server srv;
};

TEST_F(DesktopProgram, OpensTheLoginWindowAndEndsWithIt) {
  korvel k(x.Name(), srv.URL());
  const unsigned long w = waitShown(k);
  ASSERT_NE(w, 0u);
  EXPECT_EQ(scr.Named("Korvel").size(), 1u);
  auto g = scr.Geometry(w);
  EXPECT_EQ(g.width, 1200);
  EXPECT_EQ(g.height, 782);
  EXPECT_EQ(xwininfoAt(x.Name(), w), (std::pair{360, 149}));  // no work area: the whole screen
  EXPECT_EQ(scr.Bytes(w, "WM_CLASS"), std::string("korvel\0korvel\0", 14));
  EXPECT_EQ(scr.Pixel(g.x + 100, g.y + 400), kLogin);
  // The band, and the minimise glyph on whole pixels: its row of 11 pixels, nothing above it.
  EXPECT_EQ(scr.Pixel(g.x + 600, g.y + 5), kBand);
  const int cx = g.x + 1200 - 138 + 23, cy = g.y + 16;
  for (int dx = -5; dx <= 5; dx++) EXPECT_TRUE(near(scr.Pixel(cx + dx, cy), kGlyph)) << dx;
  for (int dx : {-6, 6}) EXPECT_EQ(scr.Pixel(cx + dx, cy), kBand) << dx;
  for (int dx : {-5, 0, 5}) {
    EXPECT_EQ(scr.Pixel(cx + dx, cy - 1), kBand) << dx;
    EXPECT_EQ(scr.Pixel(cx + dx, cy + 1), kBand) << dx;
  }
  // The start-up tasks reach the service: the visit report and the version check.
  EXPECT_TRUE(display::Eventually(
      [&] { return requested(srv, "POST", "/visit") && requested(srv, "GET", "/version"); }, 12s));
  // The desktop entry names the running program (it is written beside the window's start).
  const std::string exec = std::string("Exec=\"") + KORVEL_EXE + "\"\n";
  std::string entry;
  EXPECT_TRUE(display::Eventually([&] {
    entry = slurp(k.Home() + "/.local/share/applications/korvel.desktop");
    return entry.find(exec) != std::string::npos;
  }, 12s)) << entry;

  const std::set<int> ports = k.ListeningPorts();
  ASSERT_EQ(ports.size(), 1u) << "the bridge " << ::testing::PrintToString(ports) << " service " << srv.Port();
  const int bridge = *ports.begin();
  EXPECT_TRUE(connects(bridge));
  scr.Delete(w);
  EXPECT_EQ(k.Wait(), 0) << k.Err();
  EXPECT_FALSE(connects(bridge));
  EXPECT_EQ(k.Err(), "");
}

TEST_F(DesktopProgram, WithoutHomeTheWindowStillOpens) {
  korvel k(x.Name(), srv.URL(), false);
  const unsigned long w = waitShown(k);
  ASSERT_NE(w, 0u);
  scr.Delete(w);
  EXPECT_EQ(k.Wait(), 0);
  // The icon's failure, printed beside the window's start, is the one line.
  const std::string err = k.Err();
  EXPECT_TRUE(err.starts_with("desktop icon: ")) << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
}

// Another client destroying the window (xdotool windowclose) ends the program as a close does:
// the bridge closes and the status is 0.
TEST_F(DesktopProgram, WindowDestroyedFromOutsideEndsTheProgram) {
  korvel k(x.Name(), srv.URL());
  const unsigned long w = waitShown(k);
  ASSERT_NE(w, 0u);
  const std::set<int> ports = k.ListeningPorts();
  ASSERT_EQ(ports.size(), 1u);
  ASSERT_EQ(std::system(("DISPLAY=" + x.Name() + " xdotool windowclose " + std::to_string(w)).c_str()), 0);
  EXPECT_EQ(k.Wait(), 0) << k.Err();
  EXPECT_FALSE(connects(*ports.begin()));
}

TEST_F(DesktopProgram, UnderAWindowManager) {
  display::Openbox wm(x.Name());
  ASSERT_TRUE(wm.Ok()) << "openbox did not start";
  korvel k(x.Name(), srv.URL());
  const unsigned long w = waitShown(k);
  ASSERT_NE(w, 0u);
  auto g = scr.Geometry(w);
  ASSERT_EQ(g.width, 1200);
  auto maximized = [&] {
    auto s = scr.Atoms(w, "_NET_WM_STATE");
    return std::ranges::count(s, "_NET_WM_STATE_MAXIMIZED_VERT") + std::ranges::count(s, "_NET_WM_STATE_MAXIMIZED_HORZ") == 2;
  };
  // The restore glyph's top edge (two squares, the upper one 6 px above the centre) is where
  // the maximise square has none.
  auto restoreGlyph = [&] {
    auto now = scr.Geometry(w);
    return near(scr.Pixel(now.x + now.width - 69, now.y + 16 - 6), kGlyph);
  };

  // Maximise, then restore, by the middle button.
  scr.Click(g.x + 1200 - 69, g.y + 16);
  EXPECT_TRUE(display::Eventually([&] { return maximized() && restoreGlyph(); })) << "not maximised";
  auto m = scr.Geometry(w);
  scr.Click(m.x + m.width - 69, m.y + 16);
  EXPECT_TRUE(display::Eventually([&] { return !maximized() && scr.Geometry(w).width == 1200; })) << "not restored";
  EXPECT_TRUE(display::Eventually([&] { return !restoreGlyph(); }));

  // A drag on the title moves the window by the pointer's way. The manager takes the drag over
  // once it has the move request, so the pointer is moved until the window follows.
  g = scr.Geometry(w);
  const int px = g.x + 300, py = g.y + 16;
  scr.Move(px, py);
  scr.Button(true);
  EXPECT_TRUE(display::Eventually([&] {
    scr.Move(px + 99, py + 49);
    scr.Move(px + 100, py + 50);
    auto now = scr.Geometry(w);
    return now.x == g.x + 100 && now.y == g.y + 50;
  })) << "the window did not follow the drag";
  scr.Button(false);

  // Minimise: the manager iconifies the window.
  g = scr.Geometry(w);
  scr.Click(g.x + 1200 - 115, g.y + 16);
  EXPECT_TRUE(display::Eventually([&] {
    auto s = scr.Numbers(w, "WM_STATE");
    return !s.empty() && s[0] == 3;  // IconicState
  })) << "not iconic";

  scr.Delete(w);
  EXPECT_EQ(k.Wait(), 0) << k.Err();
}

// The start-up placement: centred on the work area the root announces, then left where the
// user puts it.
TEST_F(DesktopProgram, OpensCentredOnTheWorkArea) {
  ::Display* d = scr.Display();
  const long area[] = {0, 30, 1920, 1050};
  XChangeProperty(d, scr.Root(), XInternAtom(d, "_NET_WORKAREA", False), XInternAtom(d, "CARDINAL", False), 32,
                  PropModeReplace, reinterpret_cast<const unsigned char*>(area), 4);
  XSync(d, False);
  korvel k(x.Name(), srv.URL());
  const unsigned long w = waitShown(k);
  ASSERT_NE(w, 0u);
  EXPECT_TRUE(display::Eventually([&] { return xwininfoAt(x.Name(), w) == std::pair{360, 164}; }))
      << xwininfoAt(x.Name(), w).first << "," << xwininfoAt(x.Name(), w).second;

  const std::string id = std::to_string(w);
  ASSERT_EQ(std::system(("DISPLAY=" + x.Name() + " xdotool windowmove " + id + " 10 10").c_str()), 0);
  ASSERT_TRUE(display::Eventually([&] { return xwininfoAt(x.Name(), w) == std::pair{10, 10}; }));
  // Hovering the close button draws frames; the window stays.
  const int bx = 10 + 1200 - 40, by = 10 + 5;
  scr.Move(bx, by);
  EXPECT_TRUE(display::Eventually([&] { return scr.Pixel(bx, by) != kBand; })) << "no frame after the hover";
  scr.Move(600, 600);
  EXPECT_TRUE(display::Eventually([&] { return scr.Pixel(bx, by) == kBand; }));
  EXPECT_EQ(xwininfoAt(x.Name(), w), (std::pair{10, 10}));
  scr.Delete(w);
  EXPECT_EQ(k.Wait(), 0) << k.Err();
}


// The window's pixels as 0xRRGGBB, rows from the top.
struct picture {
  int width = 0, height = 0;
  std::vector<uint32_t> px;
  friend bool operator==(const picture&, const picture&) = default;
};

picture capture(display::Screen& scr, unsigned long w, int width, int height) {
  picture p{width, height, {}};
  XImage* img = XGetImage(scr.Display(), w, 0, 0, unsigned(width), unsigned(height), AllPlanes, ZPixmap);
  if (img == nullptr) return p;
  p.px.resize(size_t(width) * size_t(height));
  for (int y = 0; y < height; y++) {
    for (int x = 0; x < width; x++) p.px[size_t(y) * size_t(width) + size_t(x)] = uint32_t(XGetPixel(img, x, y)) & 0xFFFFFF;
  }
  XDestroyImage(img);
  return p;
}

// The mark "未保存" (#B8860B) in the editor's bar, (700, 153)–(1060, 208) of the window, left of
// "保存". The mark's strokes are thin: its ink is told by its warm tone (the bar holds only greys
// and blue besides), since few of its pixels reach the full colour.
bool unsavedMarkShown(display::Screen& scr, unsigned long w, const display::Screen::geometry& g) {
  const picture p = capture(scr, w, g.width, g.height);
  if (p.px.empty()) return false;
  for (int y = 153; y < 208; y++) {
    for (int x = 700; x < 1060; x++) {
      const uint32_t c = p.px[size_t(y) * size_t(p.width) + size_t(x)];
      const int r = int(c >> 16), gr = int((c >> 8) & 0xFF), b = int(c & 0xFF);
      if (r - b > 80 && gr - b > 40) return true;
    }
  }
  return false;
}

// The height in the window of the unsaved-changes question's "关闭" (#0071FF), on the card's right
// half; -1 while no question shows.
int questionConfirmY(display::Screen& scr, const display::Screen::geometry& g) {
  for (int y = 300; y < 640; y += 2) {
    if (near(scr.Pixel(g.x + 701, g.y + y), 0x0071FF)) return y;
  }
  return -1;
}

// Where two pictures of one size differ: how many pixels, their bounds and the first of them.
std::string differences(const picture& a, const picture& b) {
  if (a.width != b.width || a.height != b.height || a.px.size() != b.px.size()) return "pictures of other sizes";
  int n = 0, x0 = a.width, y0 = a.height, x1 = -1, y1 = -1;
  std::string first;
  for (int y = 0; y < a.height; y++) {
    for (int x = 0; x < a.width; x++) {
      const size_t i = size_t(y) * size_t(a.width) + size_t(x);
      if (a.px[i] == b.px[i]) continue;
      if (n++ == 0) first = fmt::format("{},{}: {:06x} against {:06x}", x, y, a.px[i], b.px[i]);
      x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
    }
  }
  if (n == 0) return "";
  return fmt::format("{} pixels differ within ({},{})-({},{}), the first at {}", n, x0, y0, x1 + 1, y1 + 1, first);
}

// The window as the frames drawn so far left it (partially, where little changed), against
// the same window drawn whole: widened by a pixel (a new size is drawn whole, and the content
// at the right moves by that pixel), then given its size back, which is drawn whole again.
// Empty when the two are the same pixels.
std::string partialAgainstWhole(display::Screen& scr, unsigned long w, korvel& k) {
  const auto g = scr.Geometry(w);
  const picture drawn = capture(scr, w, g.width, g.height);
  XResizeWindow(scr.Display(), w, unsigned(g.width + 1), unsigned(g.height));
  XSync(scr.Display(), False);
  const bool wide = display::Eventually(
      [&] {
        if (scr.Geometry(w).width != g.width + 1) return false;
        picture p = capture(scr, w, g.width + 1, g.height);
        // The right-aligned parts (the title bar's buttons) moved by the pixel.
        for (int y = 0; y < g.height; y++) {
          for (int x = g.width - 60; x < g.width; x++) {
            if (p.px[size_t(y) * size_t(g.width + 1) + size_t(x)] != drawn.px[size_t(y) * size_t(g.width) + size_t(x)]) {
              return true;
            }
          }
        }
        return false;
      },
      60s);
  if (!wide) return "the window was not drawn 1 px wider; standard error: " + k.Err();
  XResizeWindow(scr.Display(), w, unsigned(g.width), unsigned(g.height));
  XSync(scr.Display(), False);
  picture whole;
  if (display::Eventually([&] { return (whole = capture(scr, w, g.width, g.height)) == drawn; }, 60s)) return "";
  return "drawn partially against whole: " + differences(drawn, whole);
}

// The fake service holding one team whose host is the sshd fixture, and a config folder with
// the session of its owner, so that the program starts signed in on the home screen.
struct signedInHost {
  ::korvel::tests::SshdFixture sshd;
  std::unique_ptr<trelmar::Store> store;
  trelmar::Server service;
  fs::path config = fs::temp_directory_path() / ("korvel-files-config-" + std::to_string(getpid()));

  signedInHost() {
    nlohmann::json host = {{"id", 3},           {"mark", "web"},         {"ip", "127.0.0.1"},
                           {"port", sshd.Port()}, {"user", sshd.User()}, {"password", sshd.Password()}};
    nlohmann::json data = {
        {"users", {{{"id", 1}, {"email", "owner@x"}, {"password", "owner-pass-1"}, {"name", "王敏"}, {"default_team", 7}}}},
        {"teams", {{{"id", 7}, {"name", "运维组"}, {"owner", "owner@x"}, {"terms", {host}}}}},
    };
    store = trelmar::Store::Load(data).value();
    store->Mount(service);
    auto client = ::korvel::client::New(service.URL()).value();
    auto session = client.Login(::base::Context::Background().WithTimeout(30s), "owner@x", "owner-pass-1");
    if (!session) throw std::runtime_error(session.error().Message());
    fs::create_directories(config / "korvel");
    fs::permissions(config / "korvel", fs::perms::owner_all);
    {
      std::ofstream f(config / "korvel/session.json");
      f << nlohmann::json{{"token", session->Token}, {"email", "owner@x"}, {"team_id", 7}, {"url", service.URL()}}.dump();
    }
    fs::permissions(config / "korvel/session.json", fs::perms::owner_read | fs::perms::owner_write);
  }
  ~signedInHost() {
    std::error_code ec;
    fs::remove_all(config, ec);
  }
  std::vector<std::string> env() const { return {"XDG_CONFIG_HOME=" + config.string()}; }
};

// The first card's "文件" button, (165, 346)–(284, 378) in the window, once the session is
// restored and the hosts arrived (its 1 px border on the left edge), clicked with xdotool.
void openFilesOfFirstHost(display::Screen& scr, const std::string& displayName, const display::Screen::geometry& g,
                          korvel& k) {
  const int bx = g.x + 224, by = g.y + 362;
  ASSERT_TRUE(display::Eventually([&] { return near(scr.Pixel(g.x + 165, by), 0xD5DBE3); }, 60s)) << k.Err();
  const std::string click = "DISPLAY=" + displayName + " xdotool mousemove " + std::to_string(bx) + " " +
                            std::to_string(by) + " click 1";
  ASSERT_EQ(std::system(click.c_str()), 0);
}

// A folder of "/" made for the run, sorting first ("0korvel-…"), removed at the end.
struct runFolder {
  fs::path dir;
  explicit runFolder(const std::string& tag)
      : dir(fs::path("/") / ("0korvel-" + tag + "-" + std::to_string(getpid()))) {
    fs::create_directories(dir);
  }
  ~runFolder() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  runFolder(const runFolder&) = delete;
  runFolder& operator=(const runFolder&) = delete;
  // Hands the folder and what was put in it to the user.
  bool own(const std::string& user) const {
    return std::system(("chown -R " + user + " '" + dir.string() + "'").c_str()) == 0;
  }
};

// Any pixel near the colour in the window's rectangle (x0, y0)–(x1, y1), sampled every 3 px.
bool inkIn(display::Screen& scr, const display::Screen::geometry& g, int x0, int y0, int x1, int y1, uint32_t color) {
  for (int y = y0; y < y1; y += 3) {
    for (int x = x0; x < x1; x += 3) {
      if (near(scr.Pixel(g.x + x, g.y + y), color)) return true;
    }
  }
  return false;
}

// The file page of the first host, then the run's folder, the first tile of "/" (its folder
// icon in #F0B429), opened with a double click.
void openRunFolder(display::Screen& scr, const std::string& displayName, const display::Screen::geometry& g,
                   korvel& k) {
  ASSERT_NO_FATAL_FAILURE(openFilesOfFirstHost(scr, displayName, g, k));
  ASSERT_TRUE(display::Eventually([&] { return inkIn(scr, g, 29, 176, 59, 210, 0xF0B429); }, 60s)) << k.Err();
  scr.DoubleClick(g.x + 129, g.y + 193);
}

// Signed in against the fake (a session the program restores at start), the host card's "文件"
// clicked: the file page shows the tiles of the sshd fixture's "/", the first tile's folder icon
// in #F0B429. The card's button and the first tile are where the page tests find them in the
// same 1200 × 782 window (page_test.cpp's HostCardOpensThePage).
TEST_F(DesktopProgram, FilesOnAHostCardShowsTheRootTiles) {
  if (!::korvel::tests::SshdFixture::Available()) GTEST_SKIP() << "needs root and OpenSSH's sshd";
  signedInHost host;
  korvel k(x.Name(), host.service.URL(), true, host.env());
  const unsigned long w = scr.WaitNamed("Korvel");
  ASSERT_NE(w, 0u) << k.Err();
  const auto g = centred(w);
  // The folder icon's body in the first tile: (29, 187)–(59, 205) in the window.
  auto folderInk = [&] { return inkIn(scr, g, 29, 187, 59, 205, 0xF0B429); };
  EXPECT_FALSE(folderInk());  // the host cards are there
  ASSERT_NO_FATAL_FAILURE(openFilesOfFirstHost(scr, x.Name(), g, k));
  EXPECT_TRUE(display::Eventually(folderInk, 60s)) << k.Err();
  EXPECT_TRUE(requested(host.service, "GET", "/teams/7/terms/3/credential"));
  scr.Delete(w);
  EXPECT_EQ(k.Wait(), 0) << k.Err();
}

// The file page of the real program, the pointer driven with XTest: a folder of "/" made for
// the run sorts first and is opened with a double click; its file tile dragged onto its folder
// tile lands in the folder on the fixture's disk.
TEST_F(DesktopProgram, DraggingAFileTileOntoAFolderMovesIt) {
  if (!::korvel::tests::SshdFixture::Available()) GTEST_SKIP() << "needs root and OpenSSH's sshd";
  signedInHost host;
  const runFolder run("drag");
  const fs::path& top = run.dir;
  fs::create_directories(top / "dst");
  { std::ofstream(top / "a.txt") << "alpha"; }
  ASSERT_TRUE(run.own(host.sshd.User()));

  korvel k(x.Name(), host.service.URL(), true, host.env());
  const unsigned long w = scr.WaitNamed("Korvel");
  ASSERT_NE(w, 0u) << k.Err();
  const auto g = centred(w);
  // Tiles are 227 × 64 px, 8 px apart, the first at (16, 161) of the window; tile 1's icon slot
  // holds a folder in "/" and the text file icon (#5C6E82) once the run's folder is open.
  ASSERT_NO_FATAL_FAILURE(openRunFolder(scr, x.Name(), g, k));
  ASSERT_TRUE(display::Eventually([&] { return inkIn(scr, g, 264, 176, 294, 210, 0x5C6E82); }, 60s)) << k.Err();

  // a.txt (tile 1) onto dst (tile 0), in steps with the button held.
  scr.Move(g.x + 364, g.y + 193);
  scr.Button(true);
  for (int x0 = 364; x0 >= 129; x0 -= 15) {
    scr.Move(g.x + x0, g.y + 193);
    std::this_thread::sleep_for(20ms);
  }
  scr.Move(g.x + 129, g.y + 193);
  // The folder takes the drop: its tile turns #C5DCFF under the pointer.
  EXPECT_TRUE(display::Eventually([&] { return inkIn(scr, g, 150, 200, 230, 222, 0xC5DCFF); }, 30s)) << k.Err();
  scr.Button(false);
  EXPECT_TRUE(display::Eventually([&] { return fs::exists(top / "dst/a.txt"); }, 60s)) << k.Err();
  EXPECT_FALSE(fs::exists(top / "a.txt"));
  std::ifstream moved(top / "dst/a.txt");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(moved), {}), "alpha");
  scr.Delete(w);
  EXPECT_EQ(k.Wait(), 0) << k.Err();
}

// The file editor's unsaved text and the window's close, in the real program: the title bar's
// close button and the close of a window manager (WM_DELETE_WINDOW) each bring the question
// first; its "取消" keeps the window and the text, its "关闭" ends the program with status 0.
void DesktopProgram::editRunFile(korvel& k, unsigned long& w, display::Screen::geometry& g) {
  w = scr.WaitNamed("Korvel");
  ASSERT_NE(w, 0u) << k.Err();
  g = centred(w);
  // In the run's folder, the text file's tile (its icon #5C6E82).
  ASSERT_NO_FATAL_FAILURE(openRunFolder(scr, x.Name(), g, k));
  ASSERT_TRUE(display::Eventually([&] { return inkIn(scr, g, 29, 176, 59, 210, 0x5C6E82); }, 60s)) << k.Err();
  scr.DoubleClick(g.x + 129, g.y + 193);
}

TEST_F(DesktopProgram, ClosingWithUnsavedTextAsksFirst) {
  if (!::korvel::tests::SshdFixture::Available()) GTEST_SKIP() << "needs root and OpenSSH's sshd";
  signedInHost host;
  const runFolder run("edit");
  { std::ofstream(run.dir / "note.txt") << "remote text\n"; }
  ASSERT_TRUE(run.own(host.sshd.User()));

  korvel k(x.Name(), host.service.URL(), true, host.env());
  unsigned long w = 0;
  display::Screen::geometry g;
  ASSERT_NO_FATAL_FAILURE(editRunFile(k, w, g));
  // The editor's area (#FAFBFE), then a letter typed into it brings the mark "未保存" into its bar.
  ASSERT_TRUE(display::Eventually([&] { return near(scr.Pixel(g.x + 600, g.y + 500), 0xFAFBFE); }, 60s)) << k.Err();
  const auto unsaved = [&] { return unsavedMarkShown(scr, w, g); };
  EXPECT_FALSE(unsaved());
  scr.Focus(w);
  scr.Type("x");
  ASSERT_TRUE(display::Eventually(unsaved, 30s)) << k.Err();

  // The question's "关闭" (#0071FF) on the card's right half; "取消" mirrors it on the left.
  const auto confirmY = [&] { return questionConfirmY(scr, g); };
  // Alive and not a zombie, without reaping it (Wait does).
  const auto running = [&] {
    std::ifstream stat("/proc/" + std::to_string(k.Pid()) + "/stat");
    std::string pid, comm, state;
    return stat >> pid >> comm >> state && state != "Z";
  };
  scr.Click(g.x + 1200 - 23, g.y + 16);  // the title bar's close button
  int y = -1;
  ASSERT_TRUE(display::Eventually([&] { return (y = confirmY()) > 0; }, 30s)) << k.Err();
  scr.Click(g.x + 499, g.y + y);
  EXPECT_TRUE(display::Eventually([&] { return confirmY() < 0 && unsaved(); }, 30s));
  EXPECT_TRUE(running());

  scr.Delete(w);  // as a window manager's close button
  ASSERT_TRUE(display::Eventually([&] { return (y = confirmY()) > 0; }, 30s)) << k.Err();
  EXPECT_TRUE(running());
  scr.Click(g.x + 701, g.y + y);
  EXPECT_EQ(k.Wait(), 0) << k.Err();
  std::ifstream kept(run.dir / "note.txt");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "remote text\n");
}

// The unsaved-changes question over a long text (2 MiB) dims the window as over a short one.
TEST_F(DesktopProgram, TheQuestionOverALongTextDimsTheWindow) {
  if (!::korvel::tests::SshdFixture::Available()) GTEST_SKIP() << "needs root and OpenSSH's sshd";
  signedInHost host;
  const runFolder run("long");
  {
    std::ofstream f(run.dir / "long.txt");
    for (int i = 0; i < 69000; i++) f << "line " << 1000000 + i << " of the long text\n";  // under 2 MiB, the most the editor opens
  }
  ASSERT_TRUE(run.own(host.sshd.User()));

  korvel k(x.Name(), host.service.URL(), true, host.env());
  unsigned long w = 0;
  display::Screen::geometry g;
  ASSERT_NO_FATAL_FAILURE(editRunFile(k, w, g));
  // The editor's area right of the lines (#FAFBFE), then a letter typed, then the question.
  ASSERT_TRUE(display::Eventually([&] { return near(scr.Pixel(g.x + 1000, g.y + 600), 0xFAFBFE); }, 60s))
      << std::hex << scr.Pixel(g.x + 1000, g.y + 600) << " " << k.Err();
  scr.Focus(w);
  const auto confirmY = [&] { return questionConfirmY(scr, g); };
  // The text takes a letter only once its layout is done: one is typed until the mark "未保存"
  // shows.
  ASSERT_TRUE(display::Eventually(
      [&] {
        scr.Type("x");
        return display::Eventually([&] { return unsavedMarkShown(scr, w, g); }, 2s);
      },
      90s))
      << k.Err();
  scr.Click(g.x + 1200 - 23, g.y + 16);  // the title bar's close button
  int y = -1;
  ASSERT_TRUE(display::Eventually([&] { return (y = confirmY()) > 0; }, 30s)) << k.Err();
  // #FAFBFE under #00000055.
  EXPECT_TRUE(display::Eventually([&] { return (scr.Pixel(g.x + 1000, g.y + 600) & 0xFF) < 0xE0; }, 10s))
      << std::hex << scr.Pixel(g.x + 1000, g.y + 600);
  scr.Click(g.x + 701, g.y + y);  // "关闭"
  EXPECT_EQ(k.Wait(), 0) << k.Err();
}

// The account menu of the signed-in program with "个人中心" hovered: the frames after the first
// are drawn only where they change, and the window they leave equals the window drawn whole.
TEST_F(DesktopProgram, AccountMenuDrawnPartiallyEqualsTheWholeWindow) {
  if (!::korvel::tests::SshdFixture::Available()) GTEST_SKIP() << "needs root and OpenSSH's sshd";
  signedInHost host;
  korvel k(x.Name(), host.service.URL(), true, host.env());
  const unsigned long w = scr.WaitNamed("Korvel");
  ASSERT_NE(w, 0u) << k.Err();
  const auto g = centred(w);
  // The host card's button border: the home page with its hosts.
  ASSERT_TRUE(display::Eventually([&] { return near(scr.Pixel(g.x + 165, g.y + 362), 0xD5DBE3); }, 60s)) << k.Err();
  EXPECT_EQ(partialAgainstWhole(scr, w, k), "");
  // The window's own title bar is 32 px high; the page is below it.
  scr.Click(g.x + 1158, g.y + 68);  // the avatar
  // The card, white over the header band's lower edge.
  ASSERT_TRUE(display::Eventually([&] { return scr.Pixel(g.x + 1070, g.y + 100) == 0xFFFFFF; }, 60s)) << k.Err();
  // The menu's first entry, "个人中心", hovered: its fill #F4F7FB around the pointer.
  scr.Move(g.x + 1070, g.y + 153);
  ASSERT_TRUE(display::Eventually([&] { return inkIn(scr, g, 1000, 140, 1140, 166, 0xF4F7FB); }, 60s)) << k.Err();
  EXPECT_EQ(partialAgainstWhole(scr, w, k), "") << "个人中心 hovered";
  // The next entry hovered, and the pointer off the menu.
  scr.Move(g.x + 1070, g.y + 189);
  ASSERT_TRUE(display::Eventually([&] { return inkIn(scr, g, 1000, 176, 1140, 202, 0xF4F7FB); }, 60s)) << k.Err();
  EXPECT_EQ(partialAgainstWhole(scr, w, k), "") << "团队成员 hovered";
  scr.Delete(w);
  EXPECT_EQ(k.Wait(), 0) << k.Err();
}

// The file page's context menu on an entry, a command hovered, then its properties and delete
// dialogs: each drawn partially over the frames before, each equal to the window drawn whole.
TEST_F(DesktopProgram, FileMenuAndDialogsDrawnPartiallyEqualTheWholeWindow) {
  if (!::korvel::tests::SshdFixture::Available()) GTEST_SKIP() << "needs root and OpenSSH's sshd";
  signedInHost host;
  const runFolder run("menu");
  fs::create_directories(run.dir / "logs");
  { std::ofstream(run.dir / "a.txt") << "a"; }
  { std::ofstream(run.dir / "b.txt") << "b"; }
  ASSERT_TRUE(run.own(host.sshd.User()));

  korvel k(x.Name(), host.service.URL(), true, host.env());
  const unsigned long w = scr.WaitNamed("Korvel");
  ASSERT_NE(w, 0u) << k.Err();
  const auto g = centred(w);
  ASSERT_NO_FATAL_FAILURE(openRunFolder(scr, x.Name(), g, k));
  // In the run's folder: logs, then the text files a.txt and b.txt (their icons #5C6E82).
  ASSERT_TRUE(display::Eventually([&] { return inkIn(scr, g, 264, 176, 294, 210, 0x5C6E82); }, 60s)) << k.Err();
  EXPECT_EQ(partialAgainstWhole(scr, w, k), "") << "the folder";
  const uint32_t band = scr.Pixel(g.x + 5, g.y + 40);  // the header without a scrim over it
  const std::string right = "DISPLAY=" + x.Name() + " xdotool mousemove " + std::to_string(g.x + 364) + " " +
                            std::to_string(g.y + 193) + " click 3";
  ASSERT_EQ(std::system(right.c_str()), 0);
  // The menu opens at the press, (365, 194) of the window: its "属性" row hovered (#F4F7FB).
  scr.Move(g.x + 420, g.y + 365);
  ASSERT_TRUE(display::Eventually([&] { return inkIn(scr, g, 370, 354, 585, 378, 0xF4F7FB); }, 60s)) << k.Err();
  EXPECT_EQ(partialAgainstWhole(scr, w, k), "") << "the menu, 属性 hovered";
  scr.Click(g.x + 420, g.y + 365);
  // The properties card, its "关闭" (#0071FF) at (702, 488)–(797, 526).
  const auto closeShown = [&] { return inkIn(scr, g, 710, 495, 790, 520, 0x0071FF); };
  ASSERT_TRUE(display::Eventually(closeShown, 60s)) << k.Err();
  EXPECT_EQ(partialAgainstWhole(scr, w, k), "") << "the properties";
  scr.Click(g.x + 750, g.y + 507);
  // The button's own hover shade comes first: the scrim's end on the header band tells the close.
  ASSERT_TRUE(display::Eventually([&] { return scr.Pixel(g.x + 5, g.y + 40) == band; }, 60s)) << k.Err();
  EXPECT_EQ(partialAgainstWhole(scr, w, k), "") << "the properties closed";
  // The menu again, and its bar's "删除" at (553, 220): the question.
  ASSERT_EQ(std::system(right.c_str()), 0);
  scr.Move(g.x + 553, g.y + 220);
  ASSERT_TRUE(display::Eventually([&] { return inkIn(scr, g, 520, 200, 585, 240, 0xF4F7FB); }, 60s)) << k.Err();
  EXPECT_EQ(partialAgainstWhole(scr, w, k), "") << "the menu, 删除 hovered";
  scr.Click(g.x + 553, g.y + 220);
  // The question: "删除" (#0071FF) at (604, 428)–(797, 467), "取消" beside it.
  ASSERT_TRUE(display::Eventually([&] { return inkIn(scr, g, 620, 435, 780, 462, 0x0071FF); }, 60s)) << k.Err();
  // The menu's close left the pointer over b.txt's tile, hovered in that frame; the scrim
  // takes the hover a frame later, and the tile is then as bare as the page beside it.
  ASSERT_TRUE(display::Eventually([&] { return scr.Pixel(g.x + 700, g.y + 170) == scr.Pixel(g.x + 100, g.y + 300); }, 60s))
      << k.Err();
  EXPECT_EQ(partialAgainstWhole(scr, w, k), "") << "the delete question";
  // "取消" hovered: its shade (#F4F7FB) inside the outline.
  scr.Move(g.x + 499, g.y + 448);
  ASSERT_TRUE(display::Eventually([&] { return inkIn(scr, g, 420, 435, 580, 462, 0xF4F7FB); }, 60s)) << k.Err();
  EXPECT_EQ(partialAgainstWhole(scr, w, k), "") << "the delete question, 取消 hovered";
  const std::string escape = "DISPLAY=" + x.Name() + " xdotool key Escape";
  scr.Focus(w);
  ASSERT_EQ(std::system(escape.c_str()), 0);
  ASSERT_TRUE(display::Eventually([&] { return scr.Pixel(g.x + 5, g.y + 40) == band; }, 60s)) << k.Err();
  EXPECT_EQ(partialAgainstWhole(scr, w, k), "") << "the question gone";
  EXPECT_TRUE(fs::exists(run.dir / "a.txt"));
  scr.Delete(w);
  EXPECT_EQ(k.Wait(), 0) << k.Err();
}

// A box selection in a folder of 2,000 files, dragged with XTest over five rows of tiles and
// shrunk back to one tile: the tiles it leaves lose their selected fill (#E8F2FF) on the
// screen, and the window equals the window drawn whole.
TEST_F(DesktopProgram, ShrinkingBoxSelectionInALargeFolderEqualsTheWholeWindow) {
  if (!::korvel::tests::SshdFixture::Available()) GTEST_SKIP() << "needs root and OpenSSH's sshd";
  signedInHost host;
  const runFolder run("box");
  for (int i = 0; i < 2000; i++) std::ofstream(run.dir / fmt::format("f{:04}.txt", i)) << "x";
  ASSERT_TRUE(run.own(host.sshd.User()));

  korvel k(x.Name(), host.service.URL(), true, host.env());
  const unsigned long w = scr.WaitNamed("Korvel");
  ASSERT_NE(w, 0u) << k.Err();
  const auto g = centred(w);
  ASSERT_NO_FATAL_FAILURE(openRunFolder(scr, x.Name(), g, k));
  // The run's files, the first tile's text file icon (#5C6E82) and the fifth's.
  ASSERT_TRUE(display::Eventually([&] { return inkIn(scr, g, 29, 176, 59, 210, 0x5C6E82); }, 60s)) << k.Err();
  ASSERT_TRUE(display::Eventually([&] { return inkIn(scr, g, 969, 176, 999, 210, 0x5C6E82); }, 60s)) << k.Err();
  // Tiles are 227 px wide at a 235 px pitch from x 16 and 64 px high at a 72 px pitch from
  // y 161; the box starts in the gap between the first two columns.
  const auto selected = [&](int col, int row) {
    const int x0 = 16 + 235 * col, y0 = 161 + 72 * row;
    return near(scr.Pixel(g.x + x0 + 200, g.y + y0 + 50), 0xE8F2FF);
  };
  scr.Move(g.x + 247, g.y + 190);
  scr.Button(true);
  for (int step = 1; step <= 10; step++) scr.Move(g.x + 247 + 90 * step, g.y + 190 + 30 * step);
  // The box's frame (#0071FF) at its right edge; its tint hides the fills beneath.
  ASSERT_TRUE(display::Eventually([&] { return near(scr.Pixel(g.x + 1146, g.y + 400), 0x0071FF); }, 60s)) << k.Err();
  for (int step = 9; step >= 0; step--) scr.Move(g.x + 260 + 90 * step, g.y + 200 + 30 * step);
  // The box one step before the last selects the same tile, so its top edge (#0071FF) must have
  // left x 300 too: the window then shows the last move, not the one before it.
  ASSERT_TRUE(display::Eventually(
                  [&] {
                    return selected(1, 0) && !selected(2, 0) && !selected(1, 1) && !selected(4, 4) &&
                           !near(scr.Pixel(g.x + 300, g.y + 190), 0x0071FF);
                  },
                  60s))
      << k.Err();
  EXPECT_EQ(partialAgainstWhole(scr, w, k), "") << "the box shrunk to one tile";
  // The box's frame (#0071FF) goes with the release; the tile stays selected.
  scr.Button(false);
  ASSERT_TRUE(display::Eventually([&] { return !near(scr.Pixel(g.x + 247, g.y + 190), 0x0071FF); }, 60s)) << k.Err();
  EXPECT_TRUE(selected(1, 0));
  EXPECT_EQ(partialAgainstWhole(scr, w, k), "") << "the box released";
  scr.Delete(w);
  EXPECT_EQ(k.Wait(), 0) << k.Err();
}

// A private bus with the fake IBus service, and the environment that makes the program use it.
struct fakeInputMethod {
  ::korvel::fixtures::dbus::Daemon bus;
  ::korvel::fixtures::dbus::FakeIBus ime{bus.Address()};
  std::vector<std::string> env(std::vector<std::string> more = {}) const {
    more.push_back("XMODIFIERS=@im=ibus");
    more.push_back("IBUS_ADDRESS=" + bus.Address());
    return more;
  }
  // Waits for the program's client to be made (its first Reset), then forgets what it recorded.
  bool started() {
    if (!ime.WaitFor([](const auto& c) { return std::ranges::count(c, "Reset") > 0; })) return false;
    ime.ClearRecorded();
    return true;
  }
  // The calls of the program's input context that carry text or focus.
  std::vector<std::string> traffic() {
    std::vector<std::string> out;
    for (const std::string& c : ime.Recorded()) {
      for (const char* m : {"FocusIn", "FocusOut", "ProcessKeyEvent", "SetCursorLocation", "Reset"}) {
        if (c.starts_with(m)) out.push_back(c);
      }
    }
    return out;
  }
};

// Clicks at (x, y) of the window and waits until the square of side 2r around (ax, ay) shows
// other pixels than before.
::testing::AssertionResult clickAndSee(display::Screen& scr, unsigned long w, int x, int y, int ax, int ay, int r = 10) {
  auto around = [&] {
    picture p = capture(scr, w, 1200, 782);
    std::vector<uint32_t> out;
    for (int yy = ay - r; yy < ay + r; yy++) {
      for (int xx = ax - r; xx < ax + r; xx++) out.push_back(p.px[size_t(yy) * 1200 + size_t(xx)]);
    }
    return out;
  };
  const auto before = around();
  const auto g = scr.Geometry(w);
  scr.Click(g.x + x, g.y + y);
  if (display::Eventually([&] { return around() != before; }, 60s)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "no change around (" << ax << ", " << ay << ") after a click at (" << x << ", "
                                       << y << ")";
}

// A password field, its text shown with the eye button and hidden again, with keys typed each
// way: the eye's change on the screen comes after the keys typed before it, so they were handled.
void typeIntoPassword(display::Screen& scr, unsigned long w, int x, int y, int eyeX) {
  const auto g = scr.Geometry(w);
  scr.Click(g.x + x, g.y + y);
  ASSERT_TRUE(clickAndSee(scr, w, eyeX, y, eyeX, y));  // shown
  scr.Type("mima");
  ASSERT_TRUE(clickAndSee(scr, w, eyeX, y, eyeX, y));  // hidden
  scr.Type("shu");
  ASSERT_TRUE(clickAndSee(scr, w, eyeX, y, eyeX, y));  // shown again
}

// The password fields of the login page, the host form and the profile page, shown and hidden,
// never reach the input method: no focus, no key, no caret. The e-mail field beside the first
// does.
TEST_F(DesktopProgram, PasswordFieldsShownOrHiddenNeverReachTheInputMethod) {
  fakeInputMethod im;
  ASSERT_TRUE(im.bus.Ok() && im.ime.Ok());
  {
    korvel k(x.Name(), srv.URL(), true, im.env());
    const unsigned long w = waitShown(k);
    ASSERT_NE(w, 0u);
    ASSERT_TRUE(im.started());
    scr.Focus(w);
    im.ime.TakeKeys(true);
    ASSERT_NO_FATAL_FAILURE(typeIntoPassword(scr, w, 563, 426, 741));
    EXPECT_EQ(im.traffic(), std::vector<std::string>{}) << "the login page";
    const auto g = scr.Geometry(w);
    scr.Click(g.x + 563, g.y + 374);  // the e-mail field
    EXPECT_TRUE(im.ime.WaitFor([](const auto& c) { return std::ranges::count(c, "FocusIn") == 1; }));
    scr.Delete(w);
    EXPECT_EQ(k.Wait(), 0) << k.Err();
  }
  if (!::korvel::tests::SshdFixture::Available()) GTEST_SKIP() << "the signed-in pages need root and OpenSSH's sshd";
  im.ime.ClearRecorded();
  signedInHost host;
  korvel k(x.Name(), host.service.URL(), true, im.env(host.env()));
  const unsigned long w = scr.WaitNamed("Korvel");
  ASSERT_NE(w, 0u) << k.Err();
  scr.Focus(w);
  // The host form, from "添加主机" once the host cards are there.
  const auto g = centred(w);
  ASSERT_TRUE(display::Eventually([&] { return near(scr.Pixel(g.x + 165, g.y + 362), 0xD5DBE3); }, 60s)) << k.Err();
  ASSERT_TRUE(im.started());
  ASSERT_TRUE(clickAndSee(scr, w, 63, 135, 100, 600));  // the scrim
  ASSERT_NO_FATAL_FAILURE(typeIntoPassword(scr, w, 589, 500, 757));
  EXPECT_EQ(im.traffic(), std::vector<std::string>{}) << "the host form";
  ASSERT_TRUE(clickAndSee(scr, w, 508, 556, 100, 600));  // "取消"
  // The profile page's password tab: its three fields.
  ASSERT_TRUE(clickAndSee(scr, w, 1156, 67, 1026, 154));  // the account menu
  ASSERT_TRUE(clickAndSee(scr, w, 1026, 154, 155, 140, 30));  // "个人中心"
  ASSERT_TRUE(clickAndSee(scr, w, 155, 140, 273, 203, 30));  // "修改密码"
  for (int y : {203, 260, 315}) ASSERT_NO_FATAL_FAILURE(typeIntoPassword(scr, w, 273, y, 429));
  EXPECT_EQ(im.traffic(), std::vector<std::string>{}) << "the profile page";
  scr.Delete(w);
  EXPECT_EQ(k.Wait(), 0) << k.Err();
}

// Under a Wayland compositor, with no X display named, the window opens (the client's own
// protocol log shows its surface configured and a frame attached) and nothing else is tried.
TEST(DesktopProgramWayland, OpensWithoutCentring) {
  display::Weston weston({.width = 1600, .height = 1000});
  ASSERT_TRUE(weston.Ok()) << weston.Log();
  trelmar::Server srv;
  korvel k("", srv.URL(), true,
           {"WAYLAND_DISPLAY=" + weston.Name(), "XDG_RUNTIME_DIR=" + weston.RuntimeDir(), "WAYLAND_DEBUG=client"});
  EXPECT_TRUE(display::Eventually([&] {
    const std::string log = k.Err();
    return log.find("xdg_toplevel@") != std::string::npos && log.find("set_title(\"Korvel\")") != std::string::npos &&
           log.find(".ack_configure(") != std::string::npos && log.find("wl_surface@") != std::string::npos &&
           log.find(".attach(") != std::string::npos;
  })) << k.Err().substr(0, 4000);
  // Still running: the window did not end on an error.
  EXPECT_EQ(waitpid(k.Pid(), nullptr, WNOHANG), 0);
}

}  // namespace
