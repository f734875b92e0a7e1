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
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <tuple>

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
  void KeyDone(uint64_t id, KeyOutcome o) override {
    std::lock_guard l(mu_);
    done_[id] = o;
    got_.push_back(fmt::format("key {} {}", id, o == KeyOutcome::Taken ? "taken" : o == KeyOutcome::NotTaken ? "not taken" : "timed out"));
    cv_.notify_all();
  }
  void Lost() override {
    std::lock_guard l(mu_);
    got_.push_back("lost");
    cv_.notify_all();
  }
  void PreeditMode(PreeditFocusMode m) override {
    std::lock_guard l(mu_);
    modes_.push_back(m);
  }
  std::vector<PreeditFocusMode> Modes() {
    std::lock_guard l(mu_);
    return std::exchange(modes_, {});
  }
  // Waits until the last event is want (the service's signals arrive in order, so every earlier
  // one has been seen by then) and returns all of them.
  std::vector<std::string> Until(const std::string& want) {
    std::unique_lock l(mu_);
    cv_.wait_for(l, 60s, [&] { return !got_.empty() && got_.back() == want; });
    return std::exchange(got_, {});
  }
  // Waits for the outcome of a key.
  std::optional<KeyOutcome> Outcome(uint64_t id) {
    std::unique_lock l(mu_);
    cv_.wait_for(l, 60s, [&] { return done_.contains(id); });
    return done_.contains(id) ? std::optional(done_[id]) : std::nullopt;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> got_;
  std::map<uint64_t, KeyOutcome> done_;
  std::vector<PreeditFocusMode> modes_;
};

// Offers a key press (or release) of an X key code and waits for its outcome; nullopt when the
// client sent nothing.
std::optional<KeyOutcome> offer(IBus& ib, Recorder& h, uint32_t sym, uint32_t xcode, bool release = false) {
  static uint64_t id = 0;
  if (!ib.OfferKey(++id, sym, xcode, 0, release)) return std::nullopt;
  return h.Outcome(id);
}

// How long a key waits for the fake's answer in tests that are not about the time-out: on a
// loaded machine even the fake may answer later than a key waits in use. The time-out's own
// tests hold the fake's answers (FakeIBus::HoldKeys) and wait the usual time.
constexpr std::chrono::milliseconds kPatient = 20s;

// A private bus with the fake service on it, and a client of the service whose keys wait
// patiently for their answers.
struct Session {
  detail::keyTimeoutFor patient{kPatient};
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
  auto& [patient, bus, ime, h, c] = s;
  EXPECT_TRUE(c->Connected());
  EXPECT_EQ(c->InputContextPath(), ime.ContextPath());
  // The client decides what becomes of a pre-edit when the focus goes.
  ASSERT_TRUE(ime.WaitFor([](const auto& calls) { return calls.size() >= 4; }));
  EXPECT_EQ(ime.Recorded(), (FakeIBus::Calls{"CreateInputContext dadizor", "SetCapabilities 9",
                                             "Set ClientCommitPreedit (true,)", "Reset"}));

  // Keys go with IBus's own key codes (the X code less 8), a release with its bit in the state.
  ime.ClearRecorded();
  EXPECT_EQ(offer(*c, h, 97, 38), KeyOutcome::NotTaken);
  EXPECT_EQ(offer(*c, h, 97, 38, true), KeyOutcome::NotTaken);
  EXPECT_EQ(ime.Recorded(), (FakeIBus::Calls{"ProcessKeyEvent 97 30 0", "ProcessKeyEvent 97 30 1073741824"}));

  ime.ClearRecorded();
  c->Focused(true);
  c->SetCursorLocation(10, 20, 11, 38);
  c->Focused(false);
  ASSERT_TRUE(ime.WaitFor([](const auto& calls) { return calls.size() >= 3; }));
  c->Stop();
  EXPECT_FALSE(c->Connected());
  EXPECT_FALSE(c->OfferKey(99, 97, 38, 0, false));  // stopped: nothing is sent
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
  auto& [patient, bus, ime, h, c] = s;
  IBus& ib = *c;

  // What a key that is not taken commits lands before its answer (an engine that is still
  // loading answers false and commits). A commit sent before any key is not checked here: the
  // signal travels on its own and may reach the client after the key has left, so no order
  // between the two can be waited for; the Reset test covers signals that must be dropped.
  ime.SetKeyCommit("loaded");
  EXPECT_EQ(offer(ib, h, 97, 38), KeyOutcome::NotTaken);
  ime.SetKeyCommit("");
  ime.TakeKeys(true);
  EXPECT_EQ(offer(ib, h, 97, 38), KeyOutcome::Taken);
  ime.Commit("好");
  EXPECT_THAT(h.Until("好 {-1,-1} 1 0"), testing::ElementsAre("loaded {-1,-1} 1 0", testing::StartsWith("key "),
                                                            testing::StartsWith("key "), "好 {-1,-1} 1 0"));

  // Another program on the bus, or the service on another path, types nothing.
  ime.CommitFromStranger("stranger");
  ime.CommitOnPath("/org/freedesktop/IBus/InputContext_99", "elsewhere");
  ime.Commit("ok");
  EXPECT_EQ(h.Until("ok {-1,-1} 1 0"), std::vector<std::string>{"ok {-1,-1} 1 0"});

  // Pre-edit updates: shown (the caret at the engine's cursor), a hidden update while shown, a
  // hidden one while nothing is shown, a hide while nothing is shown, then a shown one with a
  // part under conversion and its hide. A cursor beyond the text stops at its end.
  ime.Preedit("nihao", 2, true);
  ime.Preedit("ni", 2, false);
  ime.Preedit("x", 0, false);
  ime.Hide();
  ime.Preedit("你", 1, true, {{1, 2, 0, 1}});
  ime.Hide();
  ime.Preedit("ab", 9, true);
  ime.Commit("end");
  EXPECT_EQ(h.Until("end {-1,-1} 1 0"), (std::vector<std::string>{"nihao {2,2} 1 1", " {-1,-1} 0 1", "你 {0,1} 1 1",
                                                                   " {-1,-1} 0 0", "ab {2,2} 1 1", "end {-1,-1} 1 0"}));
  // Each pre-edit update says what becomes of it when the focus goes: a plain one is dropped,
  // one with a mode as the mode says.
  EXPECT_EQ(h.Modes(), std::vector<PreeditFocusMode>(4, PreeditFocusMode::Clear));
  ime.PreeditWithMode("ce", 2, true, 1);
  ime.PreeditWithMode("cea", 3, true, 0);
  ime.Commit("册");
  EXPECT_EQ(h.Until("册 {-1,-1} 1 0"), (std::vector<std::string>{"ce {2,2} 1 1", "cea {3,3} 1 1", "册 {-1,-1} 1 0"}));
  EXPECT_EQ(h.Modes(), (std::vector<PreeditFocusMode>{PreeditFocusMode::Commit, PreeditFocusMode::Clear}));

  // After a reset the old composition's signals are ignored.
  ib.Reset();
  ime.Commit("stale");
  ib.Focused(true);
  ASSERT_TRUE(ime.WaitFor([](const auto& c) { return c.back() == "FocusIn"; }));  // "stale" has gone by
  EXPECT_EQ(offer(ib, h, 98, 56), KeyOutcome::Taken);
  ime.Commit("fresh");
  EXPECT_THAT(h.Until("fresh {-1,-1} 1 0"), testing::ElementsAre(testing::StartsWith("key "), "fresh {-1,-1} 1 0"));

  // What a key commits before IBus answers that it took the key belongs to that key, and comes
  // before its answer.
  ib.Reset();
  ime.SetKeyCommit("。");
  ASSERT_TRUE(ib.OfferKey(1000, 46, 60, 0, false));
  EXPECT_EQ(h.Until("key 1000 taken"), (std::vector<std::string>{"。 {-1,-1} 1 0", "key 1000 taken"}));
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

// Waits (up to 60 s) for a state the client reports.
bool waitUntil(const std::function<bool()>& pred) {
  for (auto until = std::chrono::steady_clock::now() + 60s; !pred();) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

TEST(IBus, StuckServiceCannotHoldKeys) {
  Session s;
  ASSERT_EQ(s.Connect(), "");
  auto& [patient, bus, ime, h, c] = s;
  IBus& ib = *c;
  ime.TakeKeys(true);
  // The engine answers only when the test lets it, however long the key waits.
  ime.HoldKeys(true);
  ime.SetKeyCommit("late");  // what the engine sends once it answers
  auto timed = [&] {
    detail::keyTimeoutFor inUse(KeyTimeout);
    const auto t0 = std::chrono::steady_clock::now();
    const auto o = offer(ib, h, 97, 38);
    return std::make_pair(o, std::chrono::steady_clock::now() - t0);
  };
  auto [outcome, waited] = timed();
  EXPECT_EQ(outcome, KeyOutcome::TimedOut);  // xkb's result is used, the answer still to come
  EXPECT_GE(waited, KeyTimeout);
  ASSERT_TRUE(ime.WaitFor([](const auto& c) { return c.back() == "Reset"; }));  // the engine is told to stop
  // Until the late answer, keys are not offered; then the late answer and what came before it
  // are dropped, and a key answered in time is applied.
  EXPECT_FALSE(ib.Active());
  EXPECT_EQ(offer(ib, h, 97, 38), std::nullopt);
  ime.SetKeyCommit("ok");
  ime.HoldKeys(false);
  ASSERT_TRUE(waitUntil([&] { return ib.Active(); }));
  ASSERT_TRUE(ib.OfferKey(500, 97, 38, 0, false));
  EXPECT_THAT(h.Until("key 500 taken"),
              testing::ElementsAre(testing::EndsWith("timed out"), "ok {-1,-1} 1 0", "key 500 taken"));

  // Keys behind a key that times out are done with it, as typed and in order; the engine is
  // reset behind the keys it has, what they compose is dropped with their late answers, a call
  // made among the keys still goes, and from the last late answer on keys go to the engine again.
  ime.HoldKeys(true);
  ime.SetKeyCommit("lost");
  ime.ClearRecorded();
  {
    detail::keyTimeoutFor inUse(KeyTimeout);
    ASSERT_TRUE(ib.OfferKey(600, 97, 38, 0, false));
    ASSERT_TRUE(ib.OfferKey(601, 98, 56, 0, false));
    ib.SetCursorLocation(1, 2, 4, 6);
    ASSERT_TRUE(ib.OfferKey(602, 99, 54, 0, false));
    EXPECT_EQ(ib.Waiting(), 3u);
  }
  EXPECT_EQ(h.Until("key 602 timed out"),
            (std::vector<std::string>{"key 600 timed out", "key 601 timed out", "key 602 timed out"}));
  ASSERT_TRUE(ime.WaitFor([](const auto& c) { return !c.empty() && c.back() == "Reset"; }));
  EXPECT_THAT(ime.Recorded(), testing::ElementsAre("ProcessKeyEvent 97 30 0", "ProcessKeyEvent 98 48 0",
                                                   "SetCursorLocation 1 2 3 4", "ProcessKeyEvent 99 46 0", "Reset"));
  EXPECT_FALSE(ib.OfferKey(603, 97, 38, 0, false));
  ime.SetKeyCommit("");
  ime.HoldKeys(false);
  ASSERT_TRUE(waitUntil([&] { return ib.Active(); }));
  ASSERT_TRUE(ib.OfferKey(700, 97, 38, 0, false));
  EXPECT_EQ(h.Until("key 700 taken"), std::vector<std::string>{"key 700 taken"});
}

// An engine that takes its time over a key, however long short of the time-out, keeps the keys
// typed meanwhile: they go to it at once, in order, each is timed only from the answer to the one
// before it, and every one is the engine's, with what it composes.
TEST(IBus, KeysQueueBehindASlowEngine) {
  Session s;
  ASSERT_EQ(s.Connect(), "");
  auto& [patient, bus, ime, h, c] = s;
  IBus& ib = *c;
  detail::keyTimeoutFor inUse(KeyTimeout);
  ime.Compose(true);
  for (auto stall : {600ms, 2000ms}) {
    SCOPED_TRACE(stall.count());
    ime.ClearRecorded();
    ime.StallNext(stall);
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_TRUE(ib.OfferKey(1, 's', 39, 0, false));
    ASSERT_TRUE(ime.WaitFor(
        [](const auto& c) { return std::find(c.begin(), c.end(), "ProcessKeyEvent 115 31 0") != c.end(); }));
    // The engine has the first key; the others follow it without waiting for its answer.
    for (auto [id, sym, code] : {std::tuple{2, 'h', 43}, {3, 'u', 30}, {4, ' ', 65}}) {
      ASSERT_TRUE(ib.OfferKey(id, uint32_t(sym), uint32_t(code), 0, false));
    }
    EXPECT_EQ(ib.Waiting(), 4u);
    ASSERT_TRUE(ime.WaitFor([](const auto& c) { return std::count(c.begin(), c.end(), "ProcessKeyEvent 32 57 0") > 0; }));
    EXPECT_EQ(h.Until("key 4 taken"),
              (std::vector<std::string>{"s {1,1} 1 1", "key 1 taken", "sh {2,2} 1 1", "key 2 taken", "shu {3,3} 1 1",
                                        "key 3 taken", "shu {-1,-1} 1 0", "key 4 taken"}));
    EXPECT_GE(std::chrono::steady_clock::now() - t0, stall);
    EXPECT_EQ(ime.Recorded("ProcessKeyEvent"), (FakeIBus::Calls{"ProcessKeyEvent 115 31 0", "ProcessKeyEvent 104 35 0",
                                               "ProcessKeyEvent 117 22 0", "ProcessKeyEvent 32 57 0"}));
    EXPECT_EQ(ib.Waiting(), 0u);
  }
}

// An engine that answers a key first and sends what it composes right after (fcitx5), while the
// next key is already with it: every signal is handed on once, in the order it came, whether the
// key it belongs to was taken or not, and whatever the next key's answer.
TEST(IBus, SignalsAfterTheAnswerLandInOrder) {
  Session s;
  ASSERT_EQ(s.Connect(), "");
  auto& [patient, bus, ime, h, c] = s;
  IBus& ib = *c;
  ime.SignalsAfterAnswer(true);
  for (bool taken : {true, false}) {
    SCOPED_TRACE(taken ? "taken" : "not taken");
    ime.ClearRecorded();
    ime.TakeKeys(taken);
    ime.SetKeyCommit("你好");
    ime.HoldKeys(true);
    ASSERT_TRUE(ib.OfferKey(1, ' ', 65, 0, false));
    ASSERT_TRUE(ime.WaitFor([](const auto& c) { return std::count(c.begin(), c.end(), "ProcessKeyEvent 32 57 0") > 0; }));
    ime.SetKeyCommit("");
    ime.TakeKeys(false);
    // Its release follows it to the engine, the press still unanswered.
    ASSERT_TRUE(ib.OfferKey(2, ' ', 65, 0, true));
    ASSERT_TRUE(ime.WaitFor([](const auto& c) { return std::count(c.begin(), c.end(), "ProcessKeyEvent 32 57 1073741824") > 0; }));
    ime.HoldKeys(false);
    const std::string first = taken ? "key 1 taken" : "key 1 not taken";
    EXPECT_EQ(h.Until("key 2 not taken"), (std::vector<std::string>{first, "你好 {-1,-1} 1 0", "key 2 not taken"}));
  }
  // The small engine's pre-edit comes after each answer too, and the word it commits on the
  // space lands though the space's release is with the engine by then.
  ime.Compose(true);
  for (auto [id, sym, code, release] : {std::tuple{3, 'n', 57, false}, {4, 'i', 31, false}, {5, ' ', 65, false},
                                        {6, ' ', 65, true}}) {
    ASSERT_TRUE(ib.OfferKey(uint64_t(id), uint32_t(sym), uint32_t(code), 0, release));
  }
  EXPECT_EQ(h.Until("key 6 not taken"), (std::vector<std::string>{"key 3 taken", "n {1,1} 1 1", "key 4 taken",
                                                                  "ni {2,2} 1 1", "key 5 taken", "ni {-1,-1} 1 0",
                                                                  "key 6 not taken"}));
  // A Reset (an outside edit) while the engine holds a key: what the engine sends before it
  // took the Reset is of the composition that ended, also once the next key went to it.
  ime.ClearRecorded();
  ime.HoldKeys(true);
  ASSERT_TRUE(ib.OfferKey(7, 'a', 38, 0, false));
  ASSERT_TRUE(ime.WaitFor([](const auto& c) { return !c.empty(); }));
  ib.Reset();
  ime.Commit("stale");
  ASSERT_TRUE(ib.OfferKey(8, 'b', 56, 0, false));
  ime.HoldKeys(false);
  EXPECT_EQ(h.Until("b {1,1} 1 1"), (std::vector<std::string>{"key 7 taken", "key 8 taken", "b {1,1} 1 1"}));
}

TEST(IBus, ServiceThatGoesAwayIsLost) {
  detail::keyTimeoutFor patient(kPatient);
  Daemon bus;
  std::optional<FakeIBus> ime;
  ime.emplace(bus.Address());
  ASSERT_TRUE(bus.Ok() && ime->Ok());
  Recorder h;
  auto c = startWithAddr(bus.Address(), &h);
  ASSERT_TRUE(c && *c);
  ime->HoldKeys(true);
  ASSERT_TRUE((*c)->OfferKey(7, 97, 38, 0, false));
  ASSERT_TRUE(ime->WaitFor([](const auto& calls) { return calls.back().starts_with("ProcessKeyEvent"); }));
  ime.reset();  // gives up its name
  // The waiting key comes back first, not taken, then the loss; nothing more is offered.
  EXPECT_EQ(h.Until("lost"), (std::vector<std::string>{"key 7 not taken", "lost"}));
  EXPECT_FALSE((*c)->Active());
  EXPECT_FALSE((*c)->OfferKey(8, 97, 38, 0, false));
}

}  // namespace
}  // namespace vetra::app::ibus
