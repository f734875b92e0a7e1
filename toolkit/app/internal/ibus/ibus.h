// The IBus input-method client of the X11 back end, spoken to directly over D-Bus (GDBus).
//
// Start finds the daemon's bus from IBUS_ADDRESS or the bus file of the display, connects,
// creates an input context named "dadizor" with pre-edit and focus capabilities, and from then
// on every key press and release is offered with OfferKey. The daemon answers whether it took the
// key and sends what it composes as signals (pre-edit updates, commits), which reach the
// EventHandler.
//
//   class win : public ibus::EventHandler {
//     void Event(...) override { queue it to the loop }
//     void KeyDone(uint64_t id, ibus::KeyOutcome o) override { queue it: deliver the key unless taken }
//     void Lost() override { queue it: drop the client, start another }
//   };
//   auto c = ibus::Start(XDisplayString(dpy), &w);   // null client: no IBus here
//   if (!(c && *c && (*c)->OfferKey(++id, sym, xcode, state, release))) deliver the key now;
//   (*c)->SetCursorLocation(x0, y0, x1, y1);          // after the frame that drew the pre-edit
//   (*c)->Stop();
//
// Threads. The X11 loop is no GLib loop, so each client owns a thread that runs a GMainContext
// of its own for its timers and the connection's closing. Answers and signals are
// handled on GDBus's reader thread as they are read, so that each signal is told apart by the
// answers around it; the handler is called from these two threads, one call at a time. Every
// other operation runs on the caller's (the X11 loop's) thread and never waits for the daemon,
// except the start, which waits at most CallTimeout for each answer. `Stop` quits and joins the
// thread and closes the connection: once it returns, the handler is not called again.
//
// Trust. Only a bus on a local socket is used (unix:path= or unix:abstract=, from IBUS_ADDRESS
// or a bus file that is the user's own and writable by nobody else), the daemon behind the
// socket must run as the user, and a signal counts only when it comes from the owner of
// "org.freedesktop.IBus" as recorded at start and names this client's input context: no other
// program on the bus can type into the window.
//
// Keys are offered without waiting: OfferKey hands the key over and returns, and the daemon's
// answer reaches the EventHandler later (KeyDone), so the window goes on drawing meanwhile. One key
// is with the daemon at a time: keys offered while one waits for its answer queue behind it, in
// order, and each goes to the daemon as the one before it is answered; calls made meanwhile
// (Reset, focus, caret) keep their place among them. Signals are handed on in the order they
// arrive, whichever key waits for its answer: one daemon sends what a key composes before its
// answer, another right after it, when the next key may already be with it, and an engine that
// was loading answers keys false and commits them later. They count from the first key sent
// after a Reset or a focus change until the next one: what the daemon sent before it took a
// Reset or a focus change (its answer tells) is of the composition that ended, and is dropped,
// so a late commit never reaches another field.
//
// A daemon that hangs cannot freeze the window: connecting waits at most CallTimeout for the
// daemon's answer. A slow engine keeps the word whole: however long it takes over a key, the keys
// behind it wait their turn. Only when it answered nothing for KeyTimeout is the key with it done
// (KeyDone TimedOut), and so is every key queued behind it, in order: they all go as typed. The
// engine is reset behind them, and the late answer and the signals that come before it are
// dropped, so a late composition never lands. Until the engine has answered, keys are not offered
// (they go as typed, after them); from its late answer on, keys go to it again. A daemon that goes
// away (its connection closes, or it gives up "org.freedesktop.IBus") makes the client lost
// (EventHandler::Lost): the owner then starts a new one.
//
// Failures of Start are logged under the toolkit's "ime" debug switch and returned.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <mutex>
#include <thread>
#include <vector>

#include "base/error.h"
#include "toolkit/io/key/event.h"

typedef struct _GDBusConnection GDBusConnection;
typedef struct _GDBusMessage GDBusMessage;
typedef struct _GSource GSource;
typedef struct _GMainContext GMainContext;
typedef struct _GMainLoop GMainLoop;
typedef struct _GVariant GVariant;

namespace vetra::app::ibus {

// The longest wait for the daemon's answer to a call of the start.
inline constexpr std::chrono::milliseconds CallTimeout{500};
// How long the engine may answer nothing before the keys waiting for it go as typed: longer than
// a fresh engine's first key or a busy machine's pause, so that a word is not split, and short
// enough that a hung engine does not eat what is typed.
inline constexpr std::chrono::milliseconds KeyTimeout{3000};
// The state bit of a key release in ProcessKeyEvent.
inline constexpr uint32_t ReleaseMask = 1u << 30;

// What became of an offered key.
enum class KeyOutcome { Taken, NotTaken, TimedOut };
// What the engine wants done with an unfinished pre-edit when the field loses the focus: drop it
// (IBus's default) or commit it as it stands.
enum class PreeditFocusMode { Clear, Commit };

// Receives composed text and the answers to keys, on the client's threads (the D-Bus reader's
// and the signal thread), one call at a time and in the order the daemon sent them. A commit is
// (text, {-1, -1}, true, false); hiding the pre-edit is ("", {-1, -1}, false, false); a pre-edit
// update is (text or "", the selection in the pre-edit, shown, true). Only both flags true is a
// visible pre-edit. The selection of a shown pre-edit is the double-underlined part the engine
// converts when there is one, else the engine's cursor ({c, c}).
class EventHandler {
 public:
  virtual ~EventHandler() = default;
  virtual void Event(std::string text, io::key::Range selection, bool first, bool second) = 0;
  // What became of the key offered with this id; a taken key's own Events came just before.
  virtual void KeyDone(uint64_t /*id*/, KeyOutcome /*outcome*/) {}
  // Called just before each pre-edit update (second flag true) with the engine's wish for it.
  virtual void PreeditMode(PreeditFocusMode /*mode*/) {}
  // The daemon went away; keys still waiting were answered NotTaken first. No call follows.
  virtual void Lost() {}
};

class IBus {
 public:
  ~IBus();
  IBus(const IBus&) = delete;
  IBus& operator=(const IBus&) = delete;

  // Offers a key press or release (the X key code as received; IBus is sent the code less 8
  // and the release bit in the state, as its clients do) without waiting: sent now, or queued
  // behind the keys still waiting. False when it was not taken over (not active, or the send
  // failed): the key is the caller's to deliver. Else the outcome comes to KeyDone with the id.
  bool OfferKey(uint64_t id, uint32_t keysym, uint32_t xKeyCode, uint32_t state, bool release);
  // The caret rectangle in screen pixels, by its corners.
  void SetCursorLocation(int x0, int y0, int x1, int y1);
  void Focused(bool focused);
  // Ends the composition: later signals are ignored until IBus takes a key again.
  void Reset();
  // Closes the connection; every operation then does nothing.
  void Stop();

  bool Connected() const { return connected_.load(); }
  // Keys are offered: connected, not lost, and no key that timed out is still unanswered.
  bool Active() const;
  // IBus took a key since the last reset.
  bool Compositing() const { return compositing_.load(); }
  // Keys offered and not yet done (with the daemon or queued behind it).
  size_t Waiting() const;
  // The input context's object path.
  const std::string& InputContextPath() const { return path_; }
  // The program that owns the service (as /proc/PID/comm names it), "" when it could not be
  // told.
  const std::string& OwnerProgram() const { return ownerProgram_; }
  // For a daemon that commits the pre-edit itself when its field loses the focus, whatever mode
  // it sends with it (fcitx5's IBus front end): every pre-edit comes as one to keep on a focus
  // loss, and the daemon's own commit of it, sent before it took the FocusOut, is dropped as
  // the end of that composition. The field keeps the pre-edit as the daemon's GTK clients do.
  // Set before the first key.
  void CommitsOnFocusOut(bool on) { commitsOnFocusOut_ = on; }

  // Message handling, on the D-Bus reader's thread (public for the GDBus trampolines).
  GDBusMessage* filter(GDBusMessage* m);
  void lose();

 private:
  friend base::Result<std::unique_ptr<IBus>> startWithAddr(const std::string& addr, EventHandler* h,
                                                           std::string_view ownerProgram);
  explicit IBus(EventHandler* h) : h_(h) {}
  void runSignalThread(std::promise<unsigned>* subscribed);
  // Sends a method call of the input context without waiting for an answer (mu_ held).
  void send(const char* method, GVariant* args);
  // Sends it now, or queues it behind the keys not yet sent, so that the daemon sees the calls
  // in the order they were made.
  void call(const char* method, GVariant* args);
  struct event {
    std::string text;
    io::key::Range selection;
    bool first, second;
    PreeditFocusMode mode = PreeditFocusMode::Clear;
  };
  void deliver(event& e);
  // A key offered and not yet answered, or a call behind such a key, in the order made. Only
  // the first key is with the daemon; the entries behind it wait until it is answered.
  struct waitingKey {
    uint64_t id = 0;
    uint32_t sym = 0, code = 0, state = 0;
    // A call of another method (id 0): its name and its arguments (owned).
    const char* method = nullptr;
    GVariant* args = nullptr;
    bool sent = false;
    uint32_t serial = 0;
    bool expired = false;      // done as TimedOut; its late answer is dropped
    GSource* timer = nullptr;  // null once it is of no use
  };
  // Sends the entries at the front up to and with the first key (mu_ held).
  void pump();
  // Sends the key and starts its timer; false when the send failed.
  bool sendKey(waitingKey& k);
  void drop(waitingKey& k);
  // Signal handling and time-outs (mu_ held).
  void signal(const char* member, GVariant* body);
  void answer(uint32_t serial, bool took);
  void expire(uint64_t id);
  bool offering() const;
  void emit(event e);

  EventHandler* h_;
  GDBusConnection* conn_ = nullptr;
  std::string path_;
  // The unique name that owned "org.freedesktop.IBus" when the context was made.
  std::string owner_;
  std::atomic<bool> connected_{false};
  std::atomic<bool> compositing_{false};
  std::string ownerProgram_;
  std::atomic<bool> commitsOnFocusOut_{false};
  mutable std::mutex mu_;  // everything below; every handler call is made with it held
  std::deque<waitingKey> keys_;
  bool visible_ = false;
  bool lost_ = false;
  // The serials of the Resets and focus changes sent and not yet answered: while one is, the
  // daemon's signals are of the composition it ended.
  std::vector<uint32_t> fences_;
  // A key went to the daemon since the last Reset or focus change: its signals are this field's.
  bool live_ = false;
  GMainContext* ctx_ = nullptr;
  GMainLoop* loop_ = nullptr;
  unsigned subscription_ = 0, ownerWatch_ = 0;
  unsigned filter_ = 0;
  unsigned long closedHandler_ = 0;
  std::thread thread_;
};

// Finds the bus address for the display and connects (see the file comment). A remote display
// ("host:0") gives a null client and no error. With ownerProgram, the service must be that
// program's: the process that owns "org.freedesktop.IBus" on the bus found has that name (as
// /proc/PID/comm gives it; "fcitx5" serves the same protocol); another owner gives a null
// client and no error, and no input context is made on it.
base::Result<std::unique_ptr<IBus>> Start(std::string_view display, EventHandler* h, std::string_view ownerProgram = {});
// Connects to a known address.
base::Result<std::unique_ptr<IBus>> startWithAddr(const std::string& addr, EventHandler* h,
                                                  std::string_view ownerProgram = {});

namespace detail {

// How long an offered key waits for its answer: KeyTimeout, except in tests on a loaded machine
// whose daemon may answer later than that (a real engine, or a fake whose time-outs are not what
// the test is about). Read at each offered key, so a test may change it while a window runs.
inline std::atomic<std::chrono::milliseconds> keyTimeout{KeyTimeout};
// Sets keyTimeout while it lives; the time before comes back when it goes.
class keyTimeoutFor {
 public:
  explicit keyTimeoutFor(std::chrono::milliseconds t) : before_(keyTimeout.exchange(t)) {}
  ~keyTimeoutFor() { keyTimeout = before_; }
  keyTimeoutFor(const keyTimeoutFor&) = delete;
  keyTimeoutFor& operator=(const keyTimeoutFor&) = delete;

 private:
  std::chrono::milliseconds before_;
};

// Where Start looks: the environment and the machine-id file.
struct Env {
  std::function<std::string(const char*)> getenv;
  std::string machineIDPath = "/etc/machine-id";
  static Env Process();
};

// The bus address for the display: nullopt for a remote display; an error (already logged)
// when there is none to be had.
base::Result<std::optional<std::string>> busAddress(std::string_view display, const Env& env);

// Whether a D-Bus address names only local sockets (unix:path= or unix:abstract=); the reason
// when it does not.
base::Status checkAddress(std::string_view addr);

// Where the "ime" log lines go (without the "[ime] " prefix and the time). The default writes
// them to standard error with the prefix and the local date and time. Returns the previous sink.
using logSink = std::function<void(std::string_view)>;
logSink setLogSink(logSink s);

// The text and the selection of an IBus text value in a signal body (the first value).
struct signalText {
  std::optional<std::string> text;
  io::key::Range selection{-1, -1};
};
signalText readText(GVariant* body);

}  // namespace detail

}  // namespace vetra::app::ibus
