// The IBus input-method client of the X11 back end, spoken to directly over D-Bus (GDBus).
//
// Start finds the daemon's bus from IBUS_ADDRESS or the bus file of the display, connects,
// creates an input context named "dadizor" with pre-edit and focus capabilities, and from then
// on every key press is offered with ProcessKey. The daemon answers whether it took the key and
// sends what it composes as signals (pre-edit updates, commits), which reach the EventHandler.
//
//   class win : public ibus::EventHandler { void Event(...) override { queue it to the loop } };
//   auto c = ibus::Start(XDisplayString(dpy), &w);   // null client: no IBus here
//   if (c && *c && (*c)->ProcessKey(sym, code, state)) (*c)->SetCursorLocation(x0, y0, x1, y1);
//   (*c)->Stop();
//
// Threads. The X11 loop is no GLib loop, so each client owns a thread that runs a GMainContext
// of its own; the signal subscription is made there, so signals are delivered on that thread
// and EventHandler::Event is called there. Every other operation runs on the caller's (the X11
// loop's) thread and waits for the daemon at most CallTimeout. `Stop` quits and joins the thread:
// once it returns, the handler is not called again.
//
// Trust. Only a bus on a local socket is used (unix:path= or unix:abstract=, from IBUS_ADDRESS
// or a bus file that is the user's own and writable by nobody else), the daemon behind the
// socket must run as the user, and a signal counts only when it comes from the owner of
// "org.freedesktop.IBus" as recorded at start and names this client's input context: no other
// program on the bus can type into the window.
//
// Signals count while IBus composes: after it took a key, until a reset. A daemon sends what a
// key composes before it answers that it took the key, so the signals that arrive while a key
// waits for its answer count when the key was taken (a commit of the key's own would otherwise be
// lost) and are dropped when it was not.
//
// A daemon that hangs cannot freeze the window: connecting waits at most CallTimeout for the
// daemon's answer, like every call; a ProcessKeyEvent that is not answered within
// CallTimeout counts as not taken and resets the client (signals of that late composition are
// then ignored); after MaxTimeouts such keys in a row the client stops and keys go to xkb alone.
//
// Failures of Start are logged under the toolkit's "ime" debug switch and returned; nothing is
// retried.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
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
typedef struct _GMainContext GMainContext;
typedef struct _GMainLoop GMainLoop;
typedef struct _GVariant GVariant;

namespace vetra::app::ibus {

// The longest wait for the daemon's answer to any call.
inline constexpr std::chrono::milliseconds CallTimeout{500};
// ProcessKeyEvent time-outs in a row that stop the client.
inline constexpr int MaxTimeouts = 3;

// Receives composed text, on the client's signal thread. A commit is (text, {-1, -1}, true,
// false); hiding the pre-edit is ("", {-1, -1}, false, false); a pre-edit update is (text or "",
// the selection in the pre-edit, shown, true). Only both flags true is a visible pre-edit.
class EventHandler {
 public:
  virtual ~EventHandler() = default;
  virtual void Event(std::string text, io::key::Range selection, bool first, bool second) = 0;
};

class IBus {
 public:
  ~IBus();
  IBus(const IBus&) = delete;
  IBus& operator=(const IBus&) = delete;

  // Offers a key press; true when IBus took it. A failed or timed-out call counts as false.
  bool ProcessKey(uint32_t keysym, uint32_t keyCode, uint32_t state);
  // The caret rectangle in screen pixels, by its corners.
  void SetCursorLocation(int x0, int y0, int x1, int y1);
  void Focused(bool focused);
  // Ends the composition: later signals are ignored until IBus takes a key again.
  void Reset();
  // Closes the connection; every operation then does nothing.
  void Stop();

  bool Connected() const { return connected_.load(); }
  // IBus took a key since the last reset.
  bool Compositing() const { return compositing_.load(); }
  // The input context's object path.
  const std::string& InputContextPath() const { return path_; }

  // Returns once the signal thread handled every signal that reached the client before the
  // call: after a waited call, the signals the daemon sent before answering it have been handled.
  void SyncSignals();

  // Signal delivery, on the signal thread (public for the GDBus trampoline).
  void deliverSignal(const char* sender, const char* path, const char* iface, const char* member, GVariant* body);
  // Signals of the context GDBus read, and those the signal thread handled: when they agree,
  // SyncSignals has nothing to wait for.
  std::atomic<uint64_t> signalsArrived{0}, signalsHandled{0};

 private:
  friend base::Result<std::unique_ptr<IBus>> startWithAddr(const std::string& addr, EventHandler* h);
  explicit IBus(EventHandler* h) : h_(h) {}
  void runSignalThread(std::promise<unsigned>* subscribed);
  // Calls a method of the input context with the time limit; the reply or the error.
  base::Result<GVariant*> call(const char* method, GVariant* args);
  // Sends a method call without waiting for its answer.
  void send(const char* method, GVariant* args);
  // The identity of a call's time-out error.
  static const base::Error& errTimedOut();

  EventHandler* h_;
  GDBusConnection* conn_ = nullptr;
  std::string path_;
  // The unique name that owned "org.freedesktop.IBus" when the context was made.
  std::string owner_;
  std::atomic<bool> connected_{false};
  std::atomic<bool> compositing_{false};
  // While a ProcessKeyEvent call waits for its answer, what its signals compose waits here: the
  // daemon sends what a key composes before it answers, so it is applied when the key was taken
  // and dropped when it was not.
  struct event {
    std::string text;
    io::key::Range selection;
    bool first, second;
  };
  std::mutex pendingMu_;
  bool keyPending_ = false;
  std::vector<event> pending_;
  // Ends the wait for a key's answer (loop thread).
  void keyAnswered(bool took);
  // Hands an event to h_, or keeps it for the key that is waiting (signal thread, pendingMu_ held).
  void emit(event e);
  bool visible_ = false;  // signal thread only
  int timeouts_ = 0;      // loop thread only
  GMainContext* ctx_ = nullptr;
  GMainLoop* loop_ = nullptr;
  unsigned subscription_ = 0;
  unsigned filter_ = 0;
  std::thread thread_;
};

// Finds the bus address for the display and connects (see the file comment). A remote display
// ("host:0") gives a null client and no error.
base::Result<std::unique_ptr<IBus>> Start(std::string_view display, EventHandler* h);
// Connects to a known address.
base::Result<std::unique_ptr<IBus>> startWithAddr(const std::string& addr, EventHandler* h);

namespace detail {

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
