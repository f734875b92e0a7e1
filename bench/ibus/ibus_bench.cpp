// What the input method costs a key press, on a private bus with the fake IBus service:
// - processkey: ProcessKey round trips (the service does not take the key) against a plain
//   GDBus call of a no-op method of the same service over the same bus, in the same run;
//   the ratio of their p50 says what the client adds to the bus's own round trip;
// - x11 key: an X key press sent to a real window under an Xvfb of its own until its EditEvent
//   reaches the layout, with IBus connected (keys offered, not taken) and with IBus off;
// - pinyin: with the real ibus-daemon and its libpinyin engine, "shujuku" typed key by key
//   (XTest) until each key's pre-edit reaches Korvel's layout, against a GTK 3 entry on the same
//   daemon (ibus_gtk_entry, its pre-edit-changed signal), rounds alternating in one run; and the
//   space that ends each word until the committed word reaches the layout (the entry's text
//   changes). Skipped when the daemon or the engine is not installed.
// Each line gives p50 and p99 in microseconds.
//
// - stall (run alone, `ibus_bench stall`): the real engine stopped in the middle of a word; see
//   stall() below. Prints how each run ended, and every run that lost a letter.
//
//   out/release/bench/ibus/ibus_bench [keys] [x11 keys] [pinyin rounds]
//   out/release/bench/ibus/ibus_bench stall [runs, 20] [stall lengths in ms, "500" or "450,500,550"]
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gio/gio.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <map>
#include <filesystem>
#include <fstream>
#include <optional>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/utf8.h"
#include "bench/count_args.h"
#include "bench/percentiles.h"
#include "tests/fixtures/dbus/dbus.h"
#include "tests/fixtures/display/xvfb.h"
#include "toolkit/app/app.h"
#include "toolkit/app/internal/ibus/ibus.h"
#include "toolkit/io/event/op.h"
#include "toolkit/io/key/event.h"
#include "toolkit/io/system/action.h"
#include "toolkit/layout/layout.h"
#include "toolkit/op/clip/clip.h"

// Last: Xlib's macros would clash with the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

using namespace vetra;
using Clock = std::chrono::steady_clock;
using Micros = std::chrono::duration<double, std::micro>;

using bench::Percentiles;
using bench::percentiles;
using korvel::fixtures::dbus::Spawn;

// Waits for each key's answer.
struct nothing : app::ibus::EventHandler {
  void Event(std::string, io::key::Range, bool, bool) override {}
  void KeyDone(uint64_t id, app::ibus::KeyOutcome) override {
    std::lock_guard l(mu);
    done = id;
    cv.notify_all();
  }
  void Wait(uint64_t id) {
    std::unique_lock l(mu);
    cv.wait(l, [&] { return done >= id; });
  }
  std::mutex mu;
  std::condition_variable cv;
  uint64_t done = 0;
};

void processKey(const std::string& addr, korvel::fixtures::dbus::FakeIBus& ime, int n) {
  nothing h;
  auto c = app::ibus::startWithAddr(addr, &h);
  if (!c || !*c) {
    std::fprintf(stderr, "ibus: %s\n", c ? "no client" : c.error().Message().c_str());
    std::exit(1);
  }
  GDBusConnection* plain = g_dbus_connection_new_for_address_sync(
      addr.c_str(),
      GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                           G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
  const std::string path = ime.ContextPath();
  std::vector<double> keys, noop;
  keys.reserve(size_t(n));
  noop.reserve(size_t(n));
  for (int i = 0; i < n; ++i) {
    // Interleaved, so that both see the same machine.
    auto t0 = Clock::now();
    if ((*c)->OfferKey(uint64_t(i + 1), 97, 38, 0, false)) h.Wait(uint64_t(i + 1));
    auto t1 = Clock::now();
    GVariant* r = g_dbus_connection_call_sync(plain, "org.freedesktop.IBus", path.c_str(),
                                              "org.freedesktop.IBus.InputContext", "FocusOut", nullptr, nullptr,
                                              G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    auto t2 = Clock::now();
    if (r) g_variant_unref(r);
    keys.push_back(Micros(t1 - t0).count());
    noop.push_back(Micros(t2 - t1).count());
  }
  g_dbus_connection_close_sync(plain, nullptr, nullptr);
  g_object_unref(plain);
  (*c)->Stop();
  const auto k = percentiles(keys), b = percentiles(noop);
  if (!k || !b) {
    std::printf("processkey  no samples\n");
    return;
  }
  std::printf("processkey  n=%d  ProcessKey p50 %.1f us p99 %.1f us | no-op call p50 %.1f us p99 %.1f us | ratio p50 %.2f p99 %.2f\n",
              n, k->p50, k->p99, b->p50, b->p99, k->p50 / b->p50, k->p99 / b->p99);
}

// A window whose layout reports each EditEvent.
class editorWindow {
 public:
  editorWindow() {
    w_.Option({app::Size(unit::Dp(400), unit::Dp(300))});
    thread_ = std::thread([this] { loop(); });
  }
  ~editorWindow() {
    closing_ = true;
    w_.Invalidate();
    thread_.join();
  }
  ::Window XWindow() {
    std::unique_lock l(mu_);
    cv_.wait(l, [&] { return xw_ != 0 && frames_ >= 2; });
    return xw_;
  }
  // Waits for the next EditEvent after seen ones; the count.
  int WaitEdit(int seen) {
    std::unique_lock l(mu_);
    cv_.wait(l, [&] { return edits_ > seen; });
    return edits_;
  }
  // The same within a time limit; the time the layout saw it, if it came.
  std::optional<Clock::time_point> WaitEditFor(int seen, std::chrono::milliseconds limit) {
    std::unique_lock l(mu_);
    if (!cv_.wait_for(l, limit, [&] { return edits_ > seen; })) return std::nullopt;
    return editAt_;
  }
  int Edits() {
    std::lock_guard l(mu_);
    return edits_;
  }
  // The text, and the part of it under composition ("" when none), as of the last frame.
  std::string Text() {
    std::lock_guard l(mu_);
    return shownText_;
  }
  std::string Composing() {
    std::lock_guard l(mu_);
    return shownComposing_;
  }
  // Waits for the state (text, composing) to satisfy pred, within the limit.
  bool WaitState(const std::function<bool(const std::string&, const std::string&)>& pred,
                 std::chrono::milliseconds limit) {
    std::unique_lock l(mu_);
    return cv_.wait_for(l, limit, [&] { return pred(shownText_, shownComposing_); });
  }


 private:
  void loop() {
    op::Ops ops;
    for (;;) {
      app::Event e = w_.Event();
      if (std::holds_alternative<app::DestroyEvent>(e)) return;
      if (auto* v = std::get_if<app::X11ViewEvent>(&e); v && v->Valid()) {
        std::lock_guard l(mu_);
        xw_ = ::Window(v->Window);
      }
      if (auto* f = std::get_if<app::FrameEvent>(&e)) {
        layout::Context gtx = app::NewContext(ops, *f);
        op::clip::Stack st = op::clip::Rect(image::Rect(0, 0, 400, 300)).Push(*gtx.Ops);
        io::event::Op(*gtx.Ops, &tag_);
        st.Pop();
        // An editor that publishes its state as a real one does, so that the window sees no
        // outside edit (which would reset IBus) after each key.
        int n = 0;
        while (auto ev = gtx.Event(io::key::FocusFilter{&tag_})) {
          if (auto* ed = std::get_if<io::key::EditEvent>(&*ev)) {
            const int lo = std::min(ed->Range.Start, ed->Range.End), hi = std::max(ed->Range.Start, ed->Range.End);
            std::u32string t;
            for (std::string_view in = ed->Text; !in.empty();) {
              auto [r, len] = base::utf8::Decode(in);
              t += r;
              in.remove_prefix(len);
            }
            text_.replace(size_t(lo), size_t(hi - lo), t);
            n++;
          }
          if (auto* sel = std::get_if<io::key::SelectionEvent>(&*ev)) sel_ = {sel->Start, sel->End};
          if (auto* c = std::get_if<io::key::CompositionEvent>(&*ev)) compose_ = {c->Start, c->End};
        }
        gtx.Execute(io::key::FocusCmd{&tag_});
        gtx.Execute(io::key::SoftKeyboardCmd{.Show = true});  // an editor: IBus has the focus
        gtx.Execute(io::key::SelectionCmd{.Tag = &tag_, .Range = sel_});
        gtx.Execute(io::key::SnippetCmd{.Tag = &tag_, .Snippet = {.Range = {0, int(text_.size())}, .Text = encode(text_)}});
        f->Frame(ops);
        std::lock_guard l(mu_);
        shownText_ = encode(text_);
        shownComposing_ = composing();
        if (n > 0) editAt_ = Clock::now();
        edits_ += n;
        frames_++;
        cv_.notify_all();
      }
      if (closing_.exchange(false)) w_.Perform(io::system::ActionClose);
    }
  }

  static std::string encode(const std::u32string& t) {
    std::string out;
    for (char32_t r : t) base::utf8::Append(out, r);
    return out;
  }
  // The loop thread's.
  std::string composing() const {
    const int lo = std::min(compose_.Start, compose_.End), hi = std::max(compose_.Start, compose_.End);
    if (lo < 0 || hi > int(text_.size())) return "";
    return encode(text_.substr(size_t(lo), size_t(hi - lo)));
  }

  app::Window w_;
  std::thread thread_;
  std::atomic<bool> closing_{false};
  std::mutex mu_;
  std::condition_variable cv_;
  int tag_ = 0;
  // The editor, the loop thread's own: positions are code points.
  std::u32string text_;
  io::key::Range sel_{0, 0}, compose_{-1, -1};
  // What the last frame showed (mu_).
  std::string shownText_, shownComposing_;
  ::Window xw_ = 0;
  int edits_ = 0, frames_ = 0;
  Clock::time_point editAt_;
};

std::vector<double> x11Keys(const std::string& display, int n) {
  editorWindow ed;
  const ::Window w = ed.XWindow();
  Display* d = XOpenDisplay(display.c_str());
  std::vector<double> out;
  out.reserve(size_t(n));
  int seen = 0;
  for (int i = 0; i < n; ++i) {
    XEvent ev{};
    ev.xkey.display = d;
    ev.xkey.window = w;
    ev.xkey.root = DefaultRootWindow(d);
    ev.xkey.keycode = 38;  // a
    ev.xkey.same_screen = True;
    ev.xkey.type = KeyPress;
    auto t0 = Clock::now();
    XSendEvent(d, w, False, KeyPressMask, &ev);
    ev.xkey.type = KeyRelease;
    XSendEvent(d, w, False, KeyReleaseMask, &ev);
    XFlush(d);
    seen = ed.WaitEdit(seen);
    out.push_back(Micros(Clock::now() - t0).count());
  }
  XCloseDisplay(d);
  return out;
}

// ibus-daemon on a session bus of its own under a temporary HOME; ends with the owner.
struct realDaemon {
  std::optional<korvel::fixtures::dbus::Session> session;
  std::filesystem::path home;
  std::string addr, pid;
  bool Start(const std::string& display) {
    session.emplace("korvel-ibus-bench", std::vector<std::string>{"ibus-daemon", "--panel=disable", "--xim=false"}, display);
    home = session->Home();
    std::string id;
    std::ifstream("/etc/machine-id") >> id;
    const auto file = home / ".config/ibus/bus" / (id + "-unix-" + display.substr(1));
    for (auto until = Clock::now() + std::chrono::seconds(30); Clock::now() < until && (addr.empty() || pid.empty());) {
      std::ifstream f(file);
      for (std::string line; std::getline(f, line);) {
        if (line.starts_with("IBUS_ADDRESS=")) addr = line.substr(13);
        if (line.starts_with("IBUS_DAEMON_PID=")) pid = line.substr(16);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return !addr.empty() && !pid.empty();
  }
  // Makes libpinyin the global engine and types the word twice into a context of its own, with
  // no time limit, so that the engine has loaded its tables before anything is measured.
  bool Warm(const std::vector<std::pair<uint32_t, uint32_t>>& word) {
    GDBusConnection* c = g_dbus_connection_new_for_address_sync(
        addr.c_str(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    if (!c) return false;
    auto call = [&](const char* path, const char* iface, const char* method, GVariant* args) {
      return g_dbus_connection_call_sync(c, "org.freedesktop.IBus", path, iface, method, args, nullptr,
                                         G_DBUS_CALL_FLAGS_NONE, 60000, nullptr, nullptr);
    };
    GVariant* made = call("/org/freedesktop/IBus", "org.freedesktop.IBus", "CreateInputContext", g_variant_new("(s)", "warm-up"));
    if (!made) return false;
    const char* ic = nullptr;
    g_variant_get(made, "(&o)", &ic);
    const char* iface = "org.freedesktop.IBus.InputContext";
    std::vector<GVariant*> rs = {call(ic, iface, "SetCapabilities", g_variant_new("(u)", 9u)), call(ic, iface, "FocusIn", nullptr),
                                 call("/org/freedesktop/IBus", "org.freedesktop.IBus", "SetGlobalEngine", g_variant_new("(s)", "libpinyin"))};
    bool ok = rs.back() != nullptr;
    for (int round = 0; round < 2; ++round) {
      for (auto [sym, code] : word) {
        for (uint32_t state : {0u, 1u << 30}) rs.push_back(call(ic, iface, "ProcessKeyEvent", g_variant_new("(uuu)", sym, code, state)));
      }
      rs.push_back(call(ic, iface, "ProcessKeyEvent", g_variant_new("(uuu)", uint32_t(' '), 57u, 0u)));
    }
    rs.push_back(call(ic, iface, "FocusOut", nullptr));
    for (GVariant* r : rs) {
      if (r) g_variant_unref(r);
    }
    g_variant_unref(made);
    g_dbus_connection_close_sync(c, nullptr, nullptr);
    g_object_unref(c);
    return ok;
  }
  // The session's end stops the daemon and what it started, and removes its folders.
};

// The GTK entry child: its window, and the pre-edit times it reports.
class gtkEntry {
 public:
  bool Start(const std::vector<std::string>& env) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return false;
    const std::string exe = (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "ibus_gtk_entry").string();
    std::vector<std::string> e(env);
    e.push_back("GTK_IM_MODULE=ibus");
    e.push_back("NO_AT_BRIDGE=1");
    pid_ = Spawn({exe}, e, fds[1]);
    ::close(fds[1]);
    if (pid_ < 0) {
      ::close(fds[0]);
      return false;
    }
    reader_ = std::thread([this, fd = fds[0]] {
      FILE* f = fdopen(fd, "r");
      char line[128];
      while (f && std::fgets(line, sizeof line, f)) {
        std::lock_guard l(mu_);
        if (std::strncmp(line, "xid ", 4) == 0) {
          xid_ = std::strtoul(line + 4, nullptr, 10);
        } else if (std::strncmp(line, "commit ", 7) == 0) {
          commits_.push_back(std::strtoll(line + 7, nullptr, 10));
        } else {
          times_.push_back(std::strtoll(line, nullptr, 10));
        }
        cv_.notify_all();
      }
      if (f) std::fclose(f);
    });
    std::unique_lock l(mu_);
    return cv_.wait_for(l, std::chrono::seconds(30), [&] { return xid_ != 0; });
  }
  ~gtkEntry() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    if (reader_.joinable()) reader_.join();
  }
  ::Window XWindow() {
    std::lock_guard l(mu_);
    return ::Window(xid_);
  }
  void Clear() {
    std::lock_guard l(mu_);
    times_.clear();
    commits_.clear();
  }
  // The first pre-edit change after t0, within the limit.
  std::optional<Clock::time_point> Next(Clock::time_point t0, std::chrono::milliseconds limit) {
    return next(times_, t0, limit);
  }
  // The first commit (a change of the entry's text) after t0, within the limit.
  std::optional<Clock::time_point> NextCommit(Clock::time_point t0, std::chrono::milliseconds limit) {
    return next(commits_, t0, limit);
  }

 private:
  pid_t pid_ = -1;
  std::thread reader_;
  std::mutex mu_;
  std::condition_variable cv_;
  unsigned long xid_ = 0;
  std::deque<long long> times_, commits_;

  std::optional<Clock::time_point> next(std::deque<long long>& q, Clock::time_point t0, std::chrono::milliseconds limit) {
    const long long from = std::chrono::duration_cast<std::chrono::microseconds>(t0.time_since_epoch()).count();
    std::unique_lock l(mu_);
    std::optional<Clock::time_point> at;
    cv_.wait_for(l, limit, [&] {
      while (!q.empty() && q.front() < from) q.pop_front();
      if (q.empty()) return false;
      at = Clock::time_point(std::chrono::microseconds(q.front()));
      q.pop_front();
      return true;
    });
    return at;
  }
};

void tap(Display* d, KeySym sym) {
  const KeyCode k = XKeysymToKeycode(d, sym);
  XTestFakeKeyEvent(d, k, True, 0);
  XTestFakeKeyEvent(d, k, False, 0);
  XFlush(d);
}

void focus(Display* d, ::Window w) {
  XRaiseWindow(d, w);
  XSetInputFocus(d, w, RevertToParent, CurrentTime);
  XSync(d, False);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the focus reaches the input method
}

// Starts the real daemon with libpinyin warmed up on the word, and points the windows made from
// now on at it; false, with a line saying why, when that cannot be done here.
bool startPinyin(const char* what, const std::string& display, realDaemon& daemon, const std::string& word) {
  if (std::system("command -v ibus-daemon >/dev/null") != 0 ||
      !std::filesystem::exists("/usr/share/ibus/component/libpinyin.xml")) {
    std::printf("%-11s skipped: ibus-daemon or ibus-libpinyin is not installed\n", what);
    return false;
  }
  std::vector<std::pair<uint32_t, uint32_t>> codes;
  Display* d = XOpenDisplay(display.c_str());
  for (char ch : word) codes.push_back({uint32_t(ch), uint32_t(XKeysymToKeycode(d, KeySym(ch))) - 8});
  XCloseDisplay(d);
  if (!daemon.Start(display) || !daemon.Warm(codes)) {
    std::printf("%-11s skipped: the daemon or its engine did not start\n", what);
    return false;
  }
  setenv("XMODIFIERS", "@im=ibus", 1);
  setenv("IBUS_ADDRESS", daemon.addr.c_str(), 1);
  return true;
}

// Key-to-pre-edit times of one word in each of the two editors, rounds alternating.
void pinyin(const std::string& display, int rounds) {
  realDaemon daemon;
  const std::string word = "shujuku";
  if (!startPinyin("pinyin", display, daemon, word)) return;
  Display* d = XOpenDisplay(display.c_str());
  gtkEntry gtk;
  if (!gtk.Start(daemon.session->Env())) {
    std::printf("pinyin      skipped: the GTK entry did not start\n");
    XCloseDisplay(d);
    return;
  }
  editorWindow ed;
  const ::Window kw = ed.XWindow();
  std::vector<double> korvel, reference, korvelCommit, referenceCommit;
  int lostK = 0, lostG = 0;
  for (int r = 0; r < rounds; ++r) {
    focus(d, kw);
    for (char ch : word) {
      const int seen = ed.Edits();
      const auto t0 = Clock::now();
      tap(d, KeySym(ch));
      auto at = ed.WaitEditFor(seen, std::chrono::milliseconds(3000));
      if (at) {
        korvel.push_back(Micros(*at - t0).count());
      } else {
        lostK++;
      }
    }
    // The space commits the word: key to the committed text in the field.
    {
      const int seen = ed.Edits();
      const auto t0 = Clock::now();
      tap(d, XK_space);
      if (auto at = ed.WaitEditFor(seen, std::chrono::milliseconds(3000))) korvelCommit.push_back(Micros(*at - t0).count());
    }

    focus(d, gtk.XWindow());
    for (char ch : word) {
      gtk.Clear();
      const auto t0 = Clock::now();
      tap(d, KeySym(ch));
      if (auto at = gtk.Next(t0, std::chrono::milliseconds(3000))) {
        reference.push_back(Micros(*at - t0).count());
      } else {
        lostG++;
      }
    }
    const auto t0 = Clock::now();
    tap(d, XK_space);
    if (auto at = gtk.NextCommit(t0, std::chrono::milliseconds(3000))) referenceCommit.push_back(Micros(*at - t0).count());
  }
  XCloseDisplay(d);
  if (korvel.empty() || reference.empty()) {
    std::printf("pinyin      no pre-edit seen (Korvel %d, GTK %d keys lost)\n", lostK, lostG);
    return;
  }
  // Neither list is empty here (see above).
  const Percentiles k = *percentiles(korvel), g = *percentiles(reference);
  std::printf("pinyin      keys=%zu+%zu  Korvel key to pre-edit p50 %.1f us p99 %.1f us | GTK entry p50 %.1f us p99 %.1f us | ratio p50 %.2f p99 %.2f | no pre-edit: Korvel %d, GTK %d\n",
              korvel.size(), reference.size(), k.p50, k.p99, g.p50, g.p99, k.p50 / g.p50, k.p99 / g.p99, lostK, lostG);
  if (korvelCommit.empty() || referenceCommit.empty()) {
    std::printf("commit      no commit seen (Korvel %zu, GTK %zu of %d)\n", korvelCommit.size(), referenceCommit.size(), rounds);
    return;
  }
  Percentiles kc = percentiles(korvelCommit), gc = percentiles(referenceCommit);
  std::printf("commit      words=%zu+%zu  Korvel space to committed text p50 %.1f us p99 %.1f us | GTK entry p50 %.1f us p99 %.1f us | ratio p50 %.2f p99 %.2f\n",
              korvelCommit.size(), referenceCommit.size(), kc.p50, kc.p99, gc.p50, gc.p99, kc.p50 / gc.p50, kc.p99 / gc.p99);
}

// The process whose parent is the given one and whose name starts with prefix; -1 when none.
pid_t childNamed(pid_t parent, std::string_view prefix) {
  for (const auto& e : std::filesystem::directory_iterator("/proc")) {
    std::ifstream f(e.path() / "stat");
    std::string stat;
    if (!std::getline(f, stat)) continue;
    // "pid (name) state ppid …"; the name may hold blanks and parentheses.
    const size_t open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close + 4 > stat.size()) continue;
    const std::string_view name = std::string_view(stat).substr(open + 1, close - open - 1);
    const long ppid = std::strtol(stat.c_str() + close + 4, nullptr, 10);
    if (ppid == parent && name.starts_with(prefix)) return pid_t(std::stol(stat));
  }
  return -1;
}

// The real engine stopped (SIGSTOP) for a while in the middle of a word: "shu" is composed, the
// engine stops, "juku" is typed 40 ms a key, the engine goes on (SIGCONT) after the stall, and a
// space ends the word. No letter may be lost: the field holds either the word the engine
// composed, or what the engine showed for the first b letters (taken from a pass without a stall
// just before) followed by the rest typed as it is. Then the next key must go to the engine
// again: "a" shows as a pre-edit. Each stall length is run that many times.
void stall(const std::string& display, int runs, const std::vector<int>& stalls) {
  realDaemon daemon;
  const std::string word = "shujuku";
  if (!startPinyin("stall", display, daemon, word)) return;
  const pid_t engine = childNamed(pid_t(std::stoi(daemon.pid)), "ibus-engine-lib");
  if (engine <= 0) {
    std::printf("stall       skipped: no engine process found under the daemon\n");
    return;
  }
  editorWindow ed;
  Display* d = XOpenDisplay(display.c_str());
  focus(d, ed.XWindow());
  using namespace std::chrono_literals;
  // Types a letter and waits for the pre-edit it brings (the same text again counts: "shuj" and
  // "shuju" may show alike), and a little more for a second update of the same key; the pre-edit,
  // if one came.
  auto compose = [&](char ch) -> std::optional<std::string> {
    const int seen = ed.Edits();
    tap(d, KeySym(ch));
    if (!ed.WaitEditFor(seen, 5000ms)) return std::nullopt;
    std::this_thread::sleep_for(150ms);
    std::string now = ed.Composing();
    return now.empty() ? std::nullopt : std::optional(now);
  };
  auto escape = [&] {
    tap(d, XK_Escape);
    ed.WaitState([](const std::string&, const std::string& c) { return c.empty(); }, 5000ms);
  };
  for (int ms : stalls) {
    int lost = 0, whole = 0, failed = 0, toEngine = 0;
    std::map<size_t, int> typedFrom;  // letters typed as they are from the b-th on
    for (int run = 0; run < runs; ++run) {
      std::vector<std::string> shows(word.size() + 1);
      bool ok = true;
      for (size_t i = 0; i < word.size() && ok; ++i) {
        auto p = compose(word[i]);
        ok = p.has_value();
        if (ok) shows[i + 1] = *p;
      }
      escape();
      for (size_t i = 0; i < 3 && ok; ++i) ok = compose(word[i]).has_value();
      if (!ok) {
        std::printf("stall %d ms, run %d: the engine showed no pre-edit without a stall (the field holds \"%s\")\n", ms,
                    run, ed.Text().c_str());
        failed++;
        escape();
        continue;
      }
      const std::string before = ed.Text();
      const std::string shu = ed.Composing();
      kill(engine, SIGSTOP);
      const auto t0 = Clock::now();
      for (size_t i = 3; i < word.size(); ++i) {
        tap(d, KeySym(word[i]));
        std::this_thread::sleep_until(t0 + 40ms * int(i - 2));
      }
      std::this_thread::sleep_until(t0 + std::chrono::milliseconds(ms));
      kill(engine, SIGCONT);
      std::this_thread::sleep_for(300ms);  // the engine's late answers
      // The space lands: it commits the pre-edit, or goes in itself.
      const std::string typed = ed.Text();
      const bool composing = !ed.Composing().empty();
      tap(d, XK_space);
      ed.WaitState([&](const std::string& t, const std::string& c) { return c.empty() && (composing || t != typed); },
                   5000ms);
      // The word's own text: the field had "shu"'s pre-edit at its end when the stall began.
      std::string got = ed.Text().substr(before.size() - shu.size());
      const bool next = compose('a').has_value();
      toEngine += next;
      escape();
      size_t from = 0;
      if (got == shows[word.size()]) {
        whole++;
      } else {
        for (size_t b = 3; b <= word.size() && from == 0; ++b) {
          if (got == shows[b] + word.substr(b) + " ") from = b;
        }
        if (from != 0) {
          typedFrom[from]++;
        } else {
          lost++;
        }
      }
      if (from == 0 && got != shows[word.size()]) {
        std::printf("stall %d ms, run %d: LOST: the field holds \"%s\" (pre-edits %s|%s|%s|%s|%s)\n", ms, run,
                    got.c_str(), shows[3].c_str(), shows[4].c_str(), shows[5].c_str(), shows[6].c_str(),
                    shows[7].c_str());
      }
      if (!next) std::printf("stall %d ms, run %d: the next key did not go to the engine\n", ms, run);
    }
    std::string from;
    for (auto [b, n] : typedFrom) from += fmt::format(" {}:{}", b, n);
    std::printf("stall %d ms  runs=%d  composed whole %d | typed as they are from letter%s%s | lost %d | no pre-edit %d | next key to the engine %d of %d\n",
                ms, runs, whole, from.empty() ? " (none)" : "", from.c_str(), lost, failed, toEngine, runs - failed);
  }
  XCloseDisplay(d);
}

// The windows made from now on open on the server, in a UTF-8 locale; false when it did not start.
bool useDisplay(const korvel::fixtures::display::Xvfb& x) {
  if (!x.Ok()) {
    std::fprintf(stderr, "Xvfb did not start\n");
    return false;
  }
  setenv("DISPLAY", x.Name().c_str(), 1);
  setenv("LANG", "en_US.UTF-8", 1);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const bench::countArgs args(argc, argv);
  if (args.text(0) != nullptr && std::string_view(args.text(0)) == "stall") {
    const int runs = args.count(1, 20, "runs");
    std::vector<int> stalls;
    for (std::string_view list = args.text(2) != nullptr ? args.text(2) : "500"; !list.empty();) {
      const size_t comma = list.find(',');
      const auto ms = bench::countArgs::parseCount(list.substr(0, comma));
      if (!ms || *ms < 0) {
        std::fprintf(stderr, "stalls: \"%s\" is not a list of milliseconds\n", args.text(2));
        return 2;
      }
      stalls.push_back(*ms);
      list.remove_prefix(comma == std::string_view::npos ? list.size() : comma + 1);
    }
    korvel::fixtures::display::Xvfb x(1024, 768);
    if (!useDisplay(x)) return 1;
    stall(x.Name(), runs, stalls);
    return 0;
  }
  const int keys = args.count(0, 10000, "keys");
  // Split in two halves of each case.
  const int x11 = args.count(1, 2000, "x11 keys");
  if (x11 < 2) {
    std::fprintf(stderr, "x11 keys: give at least 2, one for each half\n");
    return 2;
  }
  const int rounds = args.count(2, 30, "rounds");
  korvel::fixtures::dbus::Daemon bus;
  if (!bus.Ok()) {
    std::fprintf(stderr, "dbus-daemon did not start\n");
    return 1;
  }
  korvel::fixtures::dbus::FakeIBus ime(bus.Address());
  if (!ime.Ok()) {
    std::fprintf(stderr, "the fake IBus service did not start\n");
    return 1;
  }
  processKey(bus.Address(), ime, keys);

  korvel::fixtures::display::Xvfb x(1024, 768);
  if (!useDisplay(x)) return 1;
  // Each case twice, alternating, so that neither gets the warmer machine.
  std::vector<double> off, on;
  for (int round = 0; round < 2; ++round) {
    unsetenv("XMODIFIERS");
    auto o = x11Keys(x.Name(), x11 / 2);
    off.insert(off.end(), o.begin(), o.end());
    setenv("XMODIFIERS", "@im=ibus", 1);
    setenv("IBUS_ADDRESS", bus.Address().c_str(), 1);
    auto i = x11Keys(x.Name(), x11 / 2);
    on.insert(on.end(), i.begin(), i.end());
  }
  const auto offP = percentiles(off), onP = percentiles(on);
  if (offP && onP) {
    std::printf("x11 key     n=%d  IBus off p50 %.1f us p99 %.1f us | IBus on (not taken) p50 %.1f us p99 %.1f us\n", x11,
                offP->p50, offP->p99, onP->p50, onP->p99);
  } else {
    std::printf("x11 key     no samples\n");
  }
  unsetenv("IBUS_ADDRESS");
  pinyin(x.Name(), rounds);
  return 0;
}
