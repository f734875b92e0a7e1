#include "toolkit/app/internal/ibus/ibus.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gio/gio.h>

#include <chrono>
#include <cstring>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>

#include "tests/fixtures/dbus/dbus.h"
#include "toolkit/internal/debug/debug.h"

namespace vetra::app::ibus {
namespace {

using korvel::fixtures::dbus::Daemon;
using korvel::fixtures::dbus::FakeIBus;
using namespace std::chrono_literals;

// Collects the "ime" log lines of one test; the switch is on while it lives.
class LogCapture {
 public:
  LogCapture() {
    internal::debug::DebugIME = true;
    prev_ = detail::setLogSink([this](std::string_view l) {
      std::lock_guard g(mu_);
      lines_.emplace_back(l);
    });
  }
  ~LogCapture() {
    detail::setLogSink(std::move(prev_));
    internal::debug::DebugIME = false;
  }
  std::vector<std::string> Lines() {
    std::lock_guard g(mu_);
    return lines_;
  }

 private:
  detail::logSink prev_;
  std::mutex mu_;
  std::vector<std::string> lines_;
};

// Records every Event as "text {start,end} first second".
class Recorder : public EventHandler {
 public:
  void Event(std::string text, io::key::Range sel, bool first, bool second) override {
    std::lock_guard l(mu_);
    got_.push_back(fmt::format("{} {{{},{}}} {:d} {:d}", text, sel.Start, sel.End, first, second));
    cv_.notify_all();
  }
  // Waits until the last event is want (the service's signals arrive in order, so every earlier
  // one has been seen by then) and returns all of them.
  std::vector<std::string> Until(const std::string& want) {
    std::unique_lock l(mu_);
    cv_.wait_for(l, 20s, [&] { return !got_.empty() && got_.back() == want; });
    return std::exchange(got_, {});
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> got_;
};

// A private bus with the fake service on it, and a client of the service.
struct Session {
  Daemon bus;
  FakeIBus ime{bus.Address()};
  Recorder h;
  std::unique_ptr<IBus> client;
  // "" once the client is connected; else what failed.
  std::string Connect() {
    if (!bus.Ok() || !ime.Ok()) return "the bus or the service did not start";
    auto c = startWithAddr(bus.Address(), &h);
    if (!c) return c.error().Message();
    client = std::move(*c);
    return client ? "" : "no client";
  }
};

struct TempDir {
  std::filesystem::path path;
  TempDir() {
    char t[] = "/tmp/korvel-ibus-XXXXXX";
    path = mkdtemp(t);
  }
  ~TempDir() { std::filesystem::remove_all(path); }
};

TEST(IBus, BusAddressFromTheEnvironmentOrTheBusFile) {
  TempDir tmp;
  const std::string idFile = (tmp.path / "machine-id").string();
  std::ofstream(idFile) << "abc\n";
  const std::string busDir = (tmp.path / "cfg/ibus/bus").string();
  std::filesystem::create_directories(busDir);
  const std::string bus = busDir + "/abc-unix-1";
  struct Case {
    const char* name;
    std::string display;
    std::map<std::string, std::string> env;
    std::string file;  // the bus file's content; none when empty
    mode_t mode = 0644;
    uid_t owner = geteuid();
    std::string want;     // "addr X", "remote" or the error
    std::string wantLog;  // "" for no log line
  };
  const std::string cfg = (tmp.path / "cfg").string();
  const std::vector<Case> cases = {
      {"home", ":1.0", {{"HOME", "/home/u"}}, "", 0644, geteuid(),
       "error reading ibus bus at \"/home/u/.config/ibus/bus/abc-unix-1\": open /home/u/.config/ibus/bus/abc-unix-1: "
       "No such file or directory",
       "error reading ibus bus at \"/home/u/.config/ibus/bus/abc-unix-1\""},
      {"remote display", "host:0", {{"HOME", "/home/u"}}, "", 0644, geteuid(), "remote", ""},
      {"bad display", ":x", {}, "", 0644, geteuid(), "error reading DISPLAY env: \":x\"",
       "error reading DISPLAY env: \":x\"\n"},
      {"no colon", "x", {}, "", 0644, geteuid(), "error reading DISPLAY env: \"x\"", "error reading DISPLAY env"},
      {"IBUS_ADDRESS", ":1", {{"IBUS_ADDRESS", "unix:path=/x"}, {"XDG_CONFIG_HOME", cfg}}, "junk", 0644, geteuid(),
       "addr unix:path=/x", ""},
      {"bus file", ":1", {{"XDG_CONFIG_HOME", cfg}},
       "# comment\nIBUS_ADDRESS=unix:abstract=/tmp/dbus-1,guid=7\nIBUS_DAEMON_PID=1\n", 0644, geteuid(),
       "addr unix:abstract=/tmp/dbus-1,guid=7", ""},
      {"empty address line", ":1", {{"XDG_CONFIG_HOME", cfg}}, "IBUS_ADDRESS=\n", 0644, geteuid(), "addr ", ""},
      {"no address line", ":1", {{"XDG_CONFIG_HOME", cfg}}, "IBUS_ADDRESS\n", 0644, geteuid(),
       "no iBus address in " + bus, "no iBus address in " + bus},
      {"writable by others", ":1", {{"XDG_CONFIG_HOME", cfg}}, "IBUS_ADDRESS=unix:path=/evil\n", 0666, geteuid(),
       "ignoring ibus bus at \"" + bus + "\": it must belong to the user and be writable by nobody else",
       "ignoring ibus bus at"},
      {"another user's", ":1", {{"XDG_CONFIG_HOME", cfg}}, "IBUS_ADDRESS=unix:path=/evil\n", 0644, 65534,
       "ignoring ibus bus at \"" + bus + "\": it must belong to the user and be writable by nobody else",
       "ignoring ibus bus at"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.owner != geteuid() && geteuid() != 0) continue;  // only root can give a file away
    std::filesystem::remove(bus);
    if (!c.file.empty()) {
      std::ofstream(bus) << c.file;
      ASSERT_EQ(chmod(bus.c_str(), c.mode), 0);
      ASSERT_EQ(chown(bus.c_str(), c.owner, gid_t(-1)), 0);
    }
    detail::Env env{.getenv = [&](const char* k) {
                      auto it = c.env.find(k);
                      return it == c.env.end() ? std::string() : it->second;
                    },
                    .machineIDPath = c.env.contains("IBUS_ADDRESS") ? "/nonexistent/machine-id" : idFile};
    LogCapture log;
    auto r = detail::busAddress(c.display, env);
    std::string got = !r ? r.error().Message() : *r ? "addr " + **r : "remote";
    EXPECT_EQ(got, c.want);
    auto lines = log.Lines();
    if (c.wantLog.empty()) {
      EXPECT_THAT(lines, testing::IsEmpty());
    } else {
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_THAT(lines[0], testing::StartsWith(c.wantLog));
    }
  }
}

TEST(IBus, ConnectsOnlyToLocalSocketsThatAnswer) {
  const std::vector<std::pair<std::string, bool>> addrs = {
      {"unix:path=/run/user/0/bus,guid=1", true},
      {"unix:abstract=/tmp/dbus-x,guid=2", true},
      {"unix:path=/a;unix:abstract=/b", true},
      {"", false},
      {"tcp:host=127.0.0.1,port=1", false},
      {"autolaunch:", false},
      {"unix:tmpdir=/tmp", false},
      {"unix:path=/a;tcp:host=10.0.0.1,port=5", false},
      {"nonce-tcp:host=127.0.0.1,port=1", false},
  };
  for (const auto& [addr, ok] : addrs) EXPECT_EQ(bool(detail::checkAddress(addr)), ok) << addr;

  // A listener on the port of a tcp address sees no connection.
  int l = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(l, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  ASSERT_EQ(listen(l, 4), 0);
  socklen_t len = sizeof sa;
  getsockname(l, reinterpret_cast<sockaddr*>(&sa), &len);
  const std::string addr = fmt::format("tcp:host=127.0.0.1,port={}", ntohs(sa.sin_port));
  setenv("IBUS_ADDRESS", addr.c_str(), 1);
  LogCapture log;
  Recorder h;
  auto c = Start(":0", &h);
  unsetenv("IBUS_ADDRESS");
  ASSERT_FALSE(c);
  EXPECT_THAT(c.error().Message(), testing::StartsWith("could not connect to ibus addr \"" + addr + "\": "));
  EXPECT_EQ(log.Lines().size(), 1u);
  EXPECT_LT(accept(l, nullptr, nullptr), 0);
  EXPECT_EQ(errno, EAGAIN);
  close(l);

  // A socket whose owner never answers holds the start for the time limit only.
  TempDir tmp;
  const std::string sock = (tmp.path / "silent").string();
  int u = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un su{};
  su.sun_family = AF_UNIX;
  std::strncpy(su.sun_path, sock.c_str(), sizeof su.sun_path - 1);
  ASSERT_EQ(bind(u, reinterpret_cast<sockaddr*>(&su), sizeof su), 0);
  ASSERT_EQ(listen(u, 4), 0);
  auto silent = startWithAddr("unix:path=" + sock, &h);
  ASSERT_FALSE(silent);
  EXPECT_EQ(silent.error().Message(),
            fmt::format("could not connect to ibus addr \"unix:path={}\": no answer within 500 ms", sock));
  close(u);

  // "IBUS_ADDRESS=" in a bus file: the empty address is refused the same way.
  auto e = startWithAddr("", &h);
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().Message(), "could not connect to ibus addr \"\": empty address");
}

TEST(IBus, StartCreatesAnInputContext) {
  Session s;
  ASSERT_EQ(s.Connect(), "");
  auto& [bus, ime, h, c] = s;
  EXPECT_TRUE(c->Connected());
  EXPECT_EQ(c->InputContextPath(), ime.ContextPath());
  EXPECT_EQ(ime.Recorded(), (FakeIBus::Calls{"CreateInputContext dadizor", "SetCapabilities 9", "Reset"}));

  ime.ClearRecorded();
  c->Focused(true);
  c->SetCursorLocation(10, 20, 11, 38);
  c->Focused(false);
  c->Stop();
  EXPECT_FALSE(c->Connected());
  EXPECT_FALSE(c->ProcessKey(97, 38, 0));  // stopped: nothing is sent
  c->Reset();
  EXPECT_EQ(ime.Recorded(), (FakeIBus::Calls{"FocusIn", "SetCursorLocation 10 20 1 18", "FocusOut"}));

  // A reply that is no path leaves no client.
  ime.SetContextReply("nopath");
  LogCapture log;
  auto bad = startWithAddr(bus.Address(), &h);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Message(), "ibus: invalid return value for CreateInputContext: \"nopath\"");
  EXPECT_EQ(log.Lines(), std::vector<std::string>{"ibus: invalid return value for CreateInputContext: \"nopath\"\n"});
}

TEST(IBus, SignalsOfTheOwnContextOnly) {
  Session s;
  ASSERT_EQ(s.Connect(), "");
  auto& [bus, ime, h, c] = s;
  IBus& ib = *c;

  // Before any key was taken, nothing is composed.
  ime.Commit("early");
  ime.SetKeyCommit("dropped");             // sent while a key that is not taken waits
  EXPECT_FALSE(ib.ProcessKey(97, 38, 0));  // answered after both commits went out
  ime.SetKeyCommit("");
  ime.TakeKeys(true);
  ASSERT_TRUE(ib.ProcessKey(97, 38, 0));
  EXPECT_EQ(ime.Recorded("ProcessKeyEvent"), (FakeIBus::Calls{"ProcessKeyEvent 97 38 0", "ProcessKeyEvent 97 38 0"}));
  ime.Commit("好");
  EXPECT_EQ(h.Until("好 {-1,-1} 1 0"), std::vector<std::string>{"好 {-1,-1} 1 0"});

  // Another program on the bus, or the service on another path, types nothing.
  ime.CommitFromStranger("stranger");
  ime.CommitOnPath("/org/freedesktop/IBus/InputContext_99", "elsewhere");
  ime.Commit("ok");
  EXPECT_EQ(h.Until("ok {-1,-1} 1 0"), std::vector<std::string>{"ok {-1,-1} 1 0"});

  // Pre-edit updates: shown, a hidden update while shown, a hidden one while nothing is shown,
  // a hide while nothing is shown, then a shown one and its hide.
  ime.Preedit("ni", 2, true);
  ime.Preedit("ni", 2, false);
  ime.Preedit("x", 0, false);
  ime.Hide();
  ime.Preedit("你", 1, true, {{1, 2, 0, 1}});
  ime.Hide();
  ime.Commit("end");
  EXPECT_EQ(h.Until("end {-1,-1} 1 0"), (std::vector<std::string>{"ni {-1,-1} 1 1", " {-1,-1} 0 1", "你 {0,1} 1 1",
                                                                   " {-1,-1} 0 0", "end {-1,-1} 1 0"}));

  // After a reset the old composition's signals are ignored.
  ib.Reset();
  ime.Commit("stale");
  ib.Focused(true);
  ib.SyncSignals();
  ASSERT_TRUE(ib.ProcessKey(98, 56, 0));
  ime.Commit("fresh");
  EXPECT_EQ(h.Until("fresh {-1,-1} 1 0"), std::vector<std::string>{"fresh {-1,-1} 1 0"});

  // What a key commits before IBus answers that it took the key belongs to that key.
  ib.Reset();
  ime.SetKeyCommit("。");
  ASSERT_TRUE(ib.ProcessKey(46, 60, 0));
  EXPECT_EQ(h.Until("。 {-1,-1} 1 0"), std::vector<std::string>{"。 {-1,-1} 1 0"});
}

TEST(IBus, TextAndSelectionOfSignalBodies) {
  const std::string att = "<('IBusAttribute', @a{sv} {}, uint32 1, uint32 2, uint32 %1, uint32 %2)>";
  auto attr = [&](int s, int e) {
    std::string a = att;
    a.replace(a.find("%1"), 2, std::to_string(s));
    a.replace(a.find("%2"), 2, std::to_string(e));
    return a;
  };
  auto text = [](const std::string& t, const std::string& attrs) {
    return "(<('IBusText', @a{sv} {}, '" + t + "', <('IBusAttrList', @a{sv} {}, @av [" + attrs + "])>)>,)";
  };
  struct Case {
    std::string body;
    std::string want;  // "text {start,end}" or "none"
  };
  const std::vector<Case> cases = {
      {"()", "none"},
      {"('not a variant',)", "none"},
      {"(<('IBusText', @a{sv} {})>,)", "none"},
      {"(<('IBusText', @a{sv} {}, uint32 5)>,)", "none"},
      {"(<('IBusText', @a{sv} {}, 'plain')>,)", "plain {-1,-1}"},
      {text("ab", ""), "ab {-1,-1}"},
      {text("abcd", attr(2, 4)), "abcd {2,4}"},
      {text("abcd", attr(0, 1) + "," + attr(2, 4)), "abcd {-1,-1}"},
      // An underline of another kind, a short attribute and one of another type are skipped.
      {text("abcd", "<('IBusAttribute', @a{sv} {}, uint32 1, uint32 1, uint32 0, uint32 4)>," +
                        std::string("<('IBusAttribute', @a{sv} {}, uint32 1, uint32 2, uint32 0)>,") +
                        "<('IBusAttribute', @a{sv} {}, uint32 1, uint32 2, 'x', uint32 4)>," + attr(1, 3)),
       "abcd {1,3}"},
      // Ranges past the text (or past int) are cut to its end, counted in characters.
      {text("abcd", attr(2, 9)), "abcd {2,4}"},
      {text("ab", "<('IBusAttribute', @a{sv} {}, uint32 1, uint32 2, uint32 4294967280, uint32 3)>"), "ab {2,2}"},
      {text("ab", "<('IBusAttribute', @a{sv} {}, uint32 1, uint32 2, uint32 2147483647, uint32 2147483647)>"),
       "ab {2,2}"},
      {text("拼音", attr(1, 6)), "拼音 {1,2}"},
      {"(<('IBusText', @a{sv} {}, 'abcd', <('IBusAttrList', @a{sv} {})>)>,)", "abcd {-1,-1}"},
      {"(<('IBusText', @a{sv} {}, 'abcd', <('IBusAttrList', @a{sv} {}, @as ['x'])>)>,)", "abcd {-1,-1}"},
  };
  for (const Case& c : cases) {
    GError* err = nullptr;
    GVariant* v = g_variant_parse(nullptr, c.body.c_str(), nullptr, nullptr, &err);
    ASSERT_NE(v, nullptr) << c.body << ": " << (err ? err->message : "");
    g_variant_ref_sink(v);
    auto t = detail::readText(v);
    g_variant_unref(v);
    EXPECT_EQ(t.text ? fmt::format("{} {{{},{}}}", *t.text, t.selection.Start, t.selection.End) : "none", c.want)
        << c.body;
  }
}

TEST(IBus, StuckServiceCannotHoldKeys) {
  Session s;
  ASSERT_EQ(s.Connect(), "");
  auto& [bus, ime, h, c] = s;
  IBus& ib = *c;
  ime.TakeKeys(true);
  ime.SetKeyDelay(2s);
  auto timed = [&] {
    const auto t0 = std::chrono::steady_clock::now();
    const bool took = ib.ProcessKey(97, 38, 0);
    return std::make_pair(took, std::chrono::steady_clock::now() - t0);
  };
  auto [took, waited] = timed();
  EXPECT_FALSE(took);  // not taken: xkb's result is used
  EXPECT_GE(waited, CallTimeout);
  EXPECT_LT(waited, 2s);
  // The late composition is not applied; an answered key clears the count.
  ime.Commit("late");
  ib.Focused(true);
  ib.SyncSignals();
  ime.SetKeyDelay(0ms);
  ASSERT_TRUE(ib.ProcessKey(97, 38, 0));
  ime.Commit("ok");
  EXPECT_EQ(h.Until("ok {-1,-1} 1 0"), std::vector<std::string>{"ok {-1,-1} 1 0"});

  ime.SetKeyDelay(2s);
  LogCapture log;
  for (int i = 0; i < MaxTimeouts; ++i) EXPECT_FALSE(timed().first);
  EXPECT_FALSE(ib.Connected());
  EXPECT_EQ(log.Lines().size(), 1u);
  EXPECT_FALSE(ib.ProcessKey(97, 38, 0));
  EXPECT_EQ(ime.Recorded("ProcessKeyEvent").size(), 2u + MaxTimeouts);
}

}  // namespace
}  // namespace vetra::app::ibus
