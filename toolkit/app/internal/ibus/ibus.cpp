#include "toolkit/app/internal/ibus/ibus.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gio/gio.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <climits>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <vector>

#include "base/quote.h"
#include "base/strings.h"
#include "base/utf8.h"
#include "toolkit/internal/debug/debug.h"

namespace vetra::app::ibus {

namespace {

constexpr const char* busName = "org.freedesktop.IBus";
constexpr const char* contextIface = "org.freedesktop.IBus.InputContext";

std::mutex logMu;
detail::logSink& sink() {
  static detail::logSink s = [](std::string_view msg) {
    char when[32];
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    std::strftime(when, sizeof when, "%Y/%m/%d %H:%M:%S", &tm);
    std::string line = fmt::format("[ime] {} {}", when, msg);
    if (line.empty() || line.back() != '\n') line += '\n';
    std::fputs(line.c_str(), stderr);
  };
  return s;
}

// Writes the line to the "ime" log and returns it as the error.
base::Error logged(std::string msg) {
  if (internal::debug::DebugIME.load()) {
    std::lock_guard l(logMu);
    sink()(msg);
  }
  while (!msg.empty() && msg.back() == '\n') msg.pop_back();
  return base::Error(std::move(msg));
}

// Owns one reference of a GVariant.
struct gv {
  GVariant* v = nullptr;
  explicit gv(GVariant* p = nullptr) : v(p) {}
  ~gv() {
    if (v) g_variant_unref(v);
  }
  gv(gv&& o) noexcept : v(std::exchange(o.v, nullptr)) {}
  gv(const gv&) = delete;
  gv& operator=(const gv&) = delete;
  explicit operator bool() const { return v != nullptr; }
};

struct gerr {
  GError* e = nullptr;
  ~gerr() {
    if (e) g_error_free(e);
  }
  std::string msg() const { return e ? e->message : "unknown error"; }
};

std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  for (size_t at = 0;;) {
    const size_t next = s.find(sep, at);
    out.push_back(s.substr(at, next == std::string_view::npos ? std::string_view::npos : next - at));
    if (next == std::string_view::npos) return out;
    at = next + 1;
  }
}

bool isTuple(GVariant* v) { return g_variant_type_is_tuple(g_variant_get_type(v)); }

base::Result<std::string> readFile(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "re");
  if (!f) return base::Fail(fmt::format("open {}: {}", path, std::strerror(errno)));
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  const bool bad = std::ferror(f);
  std::fclose(f);
  if (bad) return base::Fail(fmt::format("read {}: input/output error", path));
  return out;
}

// The bus file when it is the user's own and nobody else may write it (anybody who can write
// it could point the client at a bus of their choosing).
base::Result<std::string> readBusFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return base::Fail(logged(fmt::format("error reading ibus bus at {}: open {}: {}", base::Quote(path), path,
                                         std::strerror(errno))));
  }
  struct stat st {};
  const bool ok = fstat(fd, &st) == 0;
  ::close(fd);
  if (!ok || st.st_uid != geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return base::Fail(logged(fmt::format(
        "ignoring ibus bus at {}: it must belong to the user and be writable by nobody else", base::Quote(path))));
  }
  auto text = readFile(path);
  if (!text) {
    return base::Fail(logged(fmt::format("error reading ibus bus at {}: {}", base::Quote(path), text.error().Message())));
  }
  return *text;
}

}  // namespace

namespace detail {

Env Env::Process() {
  return Env{.getenv = [](const char* k) {
    const char* v = std::getenv(k);
    return std::string(v ? v : "");
  }};
}

logSink setLogSink(logSink s) {
  std::lock_guard l(logMu);
  return std::exchange(sink(), std::move(s));
}

base::Result<std::optional<std::string>> busAddress(std::string_view display, const Env& env) {
  if (std::string a = env.getenv("IBUS_ADDRESS"); !a.empty()) return a;
  auto id = readFile(env.machineIDPath);
  if (!id) return base::Fail(logged(fmt::format("error reading machine-id: {}\n", id.error().Message())));
  const std::string machineID(base::TrimSpace(*id));

  const size_t colon = display.find(':');
  if (colon != std::string_view::npos && colon > 0) return std::nullopt;  // a remote display
  std::string_view num;
  int n = 0;
  bool parsed = false;
  if (colon != std::string_view::npos) {
    num = display.substr(colon + 1);
    num = num.substr(0, num.find('.'));
    auto [end, ec] = std::from_chars(num.data(), num.data() + num.size(), n);
    parsed = ec == std::errc() && end == num.data() + num.size() && !num.empty();
  }
  if (!parsed) return base::Fail(logged(fmt::format("error reading DISPLAY env: {}\n", base::Quote(display))));

  std::string folder = env.getenv("XDG_CONFIG_HOME");
  if (folder.empty()) folder = env.getenv("HOME") + "/.config/";
  const std::string path =
      (std::filesystem::path(folder) / "ibus" / "bus" / (machineID + "-unix-" + std::string(num))).string();
  TRY_ASSIGN(std::string file, readBusFile(path));
  for (std::string_view line : split(file, '\n')) {
    if (line.size() > 12 && line.starts_with("IBUS_ADDRESS=")) return std::string(line.substr(13));
  }
  return base::Fail(logged(fmt::format("no iBus address in {}", path)));
}

base::Status checkAddress(std::string_view addr) {
  if (addr.empty()) return base::Fail("empty address");
  for (std::string_view entry : split(addr, ';')) {
    if (entry.empty()) continue;
    if (!entry.starts_with("unix:")) {
      return base::Fail(fmt::format("transport {} refused: only local unix sockets are used",
                                    base::Quote(entry.substr(0, entry.find(':')))));
    }
    bool socket = false;
    for (std::string_view kv : split(entry.substr(5), ',')) {
      socket = socket || kv.starts_with("path=") || kv.starts_with("abstract=");
    }
    if (!socket) return base::Fail("unix address without path= or abstract= refused");
  }
  return base::Ok();
}

signalText readText(GVariant* body) {
  signalText out;
  if (!body || !isTuple(body) || g_variant_n_children(body) == 0) return out;
  gv first(g_variant_get_child_value(body, 0));
  if (!g_variant_is_of_type(first.v, G_VARIANT_TYPE_VARIANT)) return out;
  gv text(g_variant_get_variant(first.v));
  if (!isTuple(text.v) || g_variant_n_children(text.v) <= 2) return out;
  gv str(g_variant_get_child_value(text.v, 2));
  if (!g_variant_is_of_type(str.v, G_VARIANT_TYPE_STRING)) return out;
  out.text = g_variant_get_string(str.v, nullptr);
  if (g_variant_n_children(text.v) <= 3) return out;

  gv attrsVar(g_variant_get_child_value(text.v, 3));
  if (!g_variant_is_of_type(attrsVar.v, G_VARIANT_TYPE_VARIANT)) return out;
  gv attrs(g_variant_get_variant(attrsVar.v));
  if (!isTuple(attrs.v) || g_variant_n_children(attrs.v) <= 2) return out;
  gv list(g_variant_get_child_value(attrs.v, 2));
  if (!g_variant_is_of_type(list.v, G_VARIANT_TYPE("av"))) return out;
  int found = 0;
  const size_t n = g_variant_n_children(list.v);
  // Attribute ranges count characters of the text; one past its end (or beyond int) is cut to
  // the end, so a caller can add them to a position without overflow.
  const uint32_t runes = uint32_t(std::min<size_t>(base::utf8::RuneCount(*out.text), INT32_MAX));
  auto within = [runes](uint32_t v) { return int(std::min(v, runes)); };
  for (size_t i = 0; i < n; ++i) {
    gv item(g_variant_get_child_value(list.v, i));
    gv attr(g_variant_get_variant(item.v));
    if (!isTuple(attr.v) || g_variant_n_children(attr.v) != 6) continue;
    uint32_t u[4];
    bool ok = true;
    for (size_t k = 0; k < 4 && ok; ++k) {
      gv m(g_variant_get_child_value(attr.v, k + 2));
      ok = g_variant_is_of_type(m.v, G_VARIANT_TYPE_UINT32);
      if (ok) u[k] = g_variant_get_uint32(m.v);
    }
    if (!ok) continue;
    if (u[0] == 1 && u[1] == 2) {  // a double underline: the part being converted
      out.selection = ++found == 1 ? io::key::Range{within(u[2]), within(u[3])} : io::key::Range{-1, -1};
    }
  }
  return out;
}

}  // namespace detail

namespace {

// The match rules only: the messages themselves are handled in order by the filter.
void ignoreSignal(GDBusConnection*, const char*, const char*, const char*, const char*, GVariant*, gpointer) {}

GDBusMessage* onMessage(GDBusConnection*, GDBusMessage* m, gboolean incoming, gpointer self) {
  return incoming ? static_cast<IBus*>(self)->filter(m) : m;
}

void onClosed(GDBusConnection*, gboolean, GError*, gpointer self) { static_cast<IBus*>(self)->lose(); }

// Connects to a bus within the time limit (a daemon that accepts but never answers must not hold
// the window's start); the connection, or why there is none. The connection is made in ctx, so
// that it reports its closing there.
GDBusConnection* connectWithin(const std::string& addr, std::chrono::milliseconds limit, GMainContext* ctx,
                               std::string* why) {
  struct attempt {
    GDBusConnection* conn = nullptr;
    gerr err;
    bool done = false;
  } a;
  g_main_context_push_thread_default(ctx);
  GCancellable* cancel = g_cancellable_new();
  g_dbus_connection_new_for_address(
      addr.c_str(),
      GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                           G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, cancel,
      [](GObject*, GAsyncResult* res, gpointer p) {
        auto* at = static_cast<attempt*>(p);
        at->conn = g_dbus_connection_new_for_address_finish(res, &at->err.e);
        at->done = true;
      },
      &a);
  GSource* timer = g_timeout_source_new(guint(limit.count()));
  g_source_set_callback(
      timer,
      [](gpointer c) -> gboolean {
        g_cancellable_cancel(static_cast<GCancellable*>(c));
        return G_SOURCE_REMOVE;
      },
      cancel, nullptr);
  g_source_attach(timer, ctx);
  while (!a.done) g_main_context_iteration(ctx, TRUE);
  const bool late = g_cancellable_is_cancelled(cancel);
  g_source_destroy(timer);
  g_source_unref(timer);
  g_object_unref(cancel);
  g_main_context_pop_thread_default(ctx);
  if (!a.conn) *why = late ? fmt::format("no answer within {} ms", limit.count()) : a.err.msg();
  return a.conn;
}

// The uid of the process behind the connection's socket, when it can be told.
std::optional<uid_t> peerUID(GDBusConnection* c) {
  GIOStream* stream = g_dbus_connection_get_stream(c);
  if (!G_IS_SOCKET_CONNECTION(stream)) return std::nullopt;
  GSocket* sock = g_socket_connection_get_socket(G_SOCKET_CONNECTION(stream));
  gerr err;
  GCredentials* cred = g_socket_get_credentials(sock, &err.e);
  if (!cred) return std::nullopt;
  gerr uerr;
  const uid_t uid = g_credentials_get_unix_user(cred, &uerr.e);
  g_object_unref(cred);
  if (uerr.e) return std::nullopt;
  return uid;
}

// The name of the process that owns the input-method service on the bus (its /proc/PID/comm).
base::Result<std::string> ownerProgramOf(GDBusConnection* c) {
  auto call = [&](const char* method, GVariant* args, const char* type) -> base::Result<gv> {
    gerr err;
    gv r(g_dbus_connection_call_sync(c, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", method,
                                     args, G_VARIANT_TYPE(type), G_DBUS_CALL_FLAGS_NONE, int(CallTimeout.count()),
                                     nullptr, &err.e));
    if (!r) return base::Fail(logged(fmt::format("ibus: could not find the owner of {}: {}", busName, err.msg())));
    return r;
  };
  TRY_ASSIGN(gv owner, call("GetNameOwner", g_variant_new("(s)", busName), "(s)"));
  gv name(g_variant_get_child_value(owner.v, 0));
  TRY_ASSIGN(gv pid, call("GetConnectionUnixProcessID", g_variant_new("(s)", g_variant_get_string(name.v, nullptr)), "(u)"));
  uint32_t p = 0;
  g_variant_get(pid.v, "(u)", &p);
  auto comm = readFile(fmt::format("/proc/{}/comm", p));
  if (!comm) return base::Fail(logged(fmt::format("ibus: the owner of {}: {}", busName, comm.error().Message())));
  std::string s = *comm;
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

void dropTimer(GSource* t) {
  g_source_destroy(t);
  g_source_unref(t);
}

// A GLib source's callback for one offered key.
struct keyTimer {
  IBus* c;
  uint64_t id;
};

}  // namespace

base::Result<std::unique_ptr<IBus>> Start(std::string_view display, EventHandler* h, std::string_view ownerProgram) {
  TRY_ASSIGN(std::optional<std::string> addr, detail::busAddress(display, detail::Env::Process()));
  if (!addr) return nullptr;
  return startWithAddr(*addr, h, ownerProgram);
}

base::Result<std::unique_ptr<IBus>> startWithAddr(const std::string& addr, EventHandler* h, std::string_view ownerProgram) {
  std::unique_ptr<IBus> c(new IBus(h));
  auto connectFailed = [&](const std::string& why) {
    return base::Fail(logged(fmt::format("could not connect to ibus addr {}: {}", base::Quote(addr), why)));
  };
  if (auto ok = detail::checkAddress(addr); !ok) return connectFailed(ok.error().Message());
  c->ctx_ = g_main_context_new();
  c->loop_ = g_main_loop_new(c->ctx_, FALSE);
  {
    std::string why;
    c->conn_ = connectWithin(addr, CallTimeout, c->ctx_, &why);
    if (!c->conn_) return connectFailed(why);
  }
  // Until the client runs, a failure closes the connection as the record goes.
  auto uid = peerUID(c->conn_);
  if (!uid || *uid != geteuid()) return connectFailed("the bus does not belong to the user");
  if (!ownerProgram.empty()) {
    TRY_ASSIGN(std::string program, ownerProgramOf(c->conn_));
    if (program != ownerProgram) {
      logged(fmt::format("ibus: {} is served by {}, not {}", busName, base::Quote(program), base::Quote(ownerProgram)));
      return nullptr;
    }
    c->ownerProgram_ = std::move(program);
  } else if (auto program = ownerProgramOf(c->conn_)) {
    c->ownerProgram_ = std::move(*program);  // for the owner's ways; unknown is any daemon
  }

  {
    gerr err;
    gv r(g_dbus_connection_call_sync(c->conn_, busName, "/org/freedesktop/IBus", busName, "CreateInputContext",
                                     g_variant_new("(s)", "dadizor"), nullptr, G_DBUS_CALL_FLAGS_NONE,
                                     int(CallTimeout.count()), nullptr, &err.e));
    std::optional<std::string> path;
    if (r && g_variant_n_children(r.v) == 1) {
      gv p(g_variant_get_child_value(r.v, 0));
      if (g_variant_is_of_type(p.v, G_VARIANT_TYPE_STRING) || g_variant_is_of_type(p.v, G_VARIANT_TYPE_OBJECT_PATH)) {
        path = g_variant_get_string(p.v, nullptr);
      }
    }
    if (!path) {
      const std::string why = r ? fmt::format("reply of type {} is no object path", g_variant_get_type_string(r.v))
                                : err.msg();
      return base::Fail(logged(fmt::format("ibus: could not create input context: {}\n", why)));
    }
    if (path->find('/') == std::string::npos) {
      return base::Fail(logged(fmt::format("ibus: invalid return value for CreateInputContext: {}\n", base::Quote(*path))));
    }
    c->path_ = *path;
  }
  {
    gerr err;
    gv r(g_dbus_connection_call_sync(c->conn_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                     "GetNameOwner", g_variant_new("(s)", busName), G_VARIANT_TYPE("(s)"),
                                     G_DBUS_CALL_FLAGS_NONE, int(CallTimeout.count()), nullptr, &err.e));
    if (!r) return base::Fail(logged(fmt::format("ibus: could not find the owner of {}: {}", busName, err.msg())));
    gv o(g_variant_get_child_value(r.v, 0));
    c->owner_ = g_variant_get_string(o.v, nullptr);
  }
  {
    gerr err;
    gv r(g_dbus_connection_call_sync(c->conn_, busName, c->path_.c_str(), contextIface, "SetCapabilities",
                                     g_variant_new("(u)", 9u), nullptr, G_DBUS_CALL_FLAGS_NONE,
                                     int(CallTimeout.count()), nullptr, &err.e));
    if (!r) return base::Fail(logged(fmt::format("ibus: SetCapabilities: {}", err.msg())));
  }
  {
    // The client decides what becomes of a pre-edit when the focus goes, as the engine asks with
    // each update (UpdatePreeditTextWithMode). A daemon without the property keeps its own way.
    gerr err;
    gv r(g_dbus_connection_call_sync(
        c->conn_, busName, c->path_.c_str(), "org.freedesktop.DBus.Properties", "Set",
        g_variant_new("(ssv)", contextIface, "ClientCommitPreedit", g_variant_new("(b)", TRUE)), nullptr,
        G_DBUS_CALL_FLAGS_NONE, int(CallTimeout.count()), nullptr, &err.e));
    if (!r) logged(fmt::format("ibus: ClientCommitPreedit: {}", err.msg()));
  }

  c->filter_ = g_dbus_connection_add_filter(c->conn_, onMessage, c.get(), nullptr);
  c->closedHandler_ = g_signal_connect(c->conn_, "closed", G_CALLBACK(onClosed), c.get());
  std::promise<unsigned> subscribed;
  std::future<unsigned> sub = subscribed.get_future();
  c->thread_ = std::thread([self = c.get(), p = &subscribed] { self->runSignalThread(p); });
  c->subscription_ = sub.get();
  if (c->subscription_ == 0) return base::Fail(logged("ibus: could not match signal: subscription refused"));
  c->connected_ = true;
  c->Reset();
  return c;
}

void IBus::runSignalThread(std::promise<unsigned>* subscribed) {
  g_main_context_push_thread_default(ctx_);
  // Subscribed from inside the running loop, so that a Stop at any time finds it running.
  GSource* idle = g_idle_source_new();
  g_source_set_callback(
      idle,
      [](gpointer data) -> gboolean {
        auto* s = static_cast<std::pair<IBus*, std::promise<unsigned>*>*>(data);
        IBus* self = s->first;
        // The daemon giving up its name is watched as well as the connection: on a shared bus the
        // connection outlives the daemon.
        self->ownerWatch_ = g_dbus_connection_signal_subscribe(
            self->conn_, "org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged", "/org/freedesktop/DBus",
            busName, G_DBUS_SIGNAL_FLAGS_NONE, ignoreSignal, nullptr, nullptr);
        s->second->set_value(g_dbus_connection_signal_subscribe(self->conn_, nullptr, contextIface, nullptr,
                                                                self->path_.c_str(), nullptr,
                                                                G_DBUS_SIGNAL_FLAGS_NONE, ignoreSignal, nullptr,
                                                                nullptr));
        delete s;
        return G_SOURCE_REMOVE;
      },
      new std::pair<IBus*, std::promise<unsigned>*>(this, subscribed), nullptr);
  g_source_attach(idle, ctx_);
  g_source_unref(idle);
  g_main_loop_run(loop_);
  g_main_context_pop_thread_default(ctx_);
}

IBus::~IBus() {
  Stop();
  if (thread_.joinable()) {  // a start that failed after the thread began
    g_main_loop_quit(loop_);
    thread_.join();
  }
  if (conn_) {
    if (closedHandler_) g_signal_handler_disconnect(conn_, closedHandler_);
    if (subscription_) g_dbus_connection_signal_unsubscribe(conn_, subscription_);
    if (ownerWatch_) g_dbus_connection_signal_unsubscribe(conn_, ownerWatch_);
    g_dbus_connection_close_sync(conn_, nullptr, nullptr);
    if (filter_) g_dbus_connection_remove_filter(conn_, filter_);
    g_object_unref(conn_);
  }
  if (loop_) g_main_loop_unref(loop_);
  if (ctx_) g_main_context_unref(ctx_);  // drops the timers still attached
}

void IBus::Stop() {
  if (!connected_.exchange(false)) return;
  g_main_loop_quit(loop_);
  thread_.join();
  g_signal_handler_disconnect(conn_, closedHandler_);
  closedHandler_ = 0;
  g_dbus_connection_signal_unsubscribe(conn_, subscription_);
  subscription_ = 0;
  if (ownerWatch_) g_dbus_connection_signal_unsubscribe(conn_, ownerWatch_);
  ownerWatch_ = 0;
  g_dbus_connection_close_sync(conn_, nullptr, nullptr);  // no message is read after it
  g_dbus_connection_remove_filter(conn_, filter_);
  {
    std::lock_guard l(mu_);
    for (waitingKey& k : keys_) drop(k);
    keys_.clear();
    lost_ = true;
  }
  g_object_unref(conn_);
  conn_ = nullptr;
}

bool IBus::Active() const {
  std::lock_guard l(mu_);
  return offering();
}

size_t IBus::Waiting() const {
  std::lock_guard l(mu_);
  return size_t(std::count_if(keys_.begin(), keys_.end(), [](const waitingKey& k) { return k.id != 0 && !k.expired; }));
}

bool IBus::offering() const {
  // Behind a key that timed out the engine is still stuck: keys go as typed until it answered.
  return connected_ && !lost_ &&
         std::none_of(keys_.begin(), keys_.end(), [](const waitingKey& k) { return k.expired; });
}

void IBus::drop(waitingKey& k) {
  if (k.timer) dropTimer(k.timer);
  k.timer = nullptr;
  if (k.args) g_variant_unref(k.args);
  k.args = nullptr;
}

void IBus::send(const char* method, GVariant* args) {
  const bool reset = std::strcmp(method, "Reset") == 0;
  // A Reset or a focus change ends the composition: what the daemon sent before it took the
  // call is of the composition ended, and its answer marks where that stops.
  const bool ends = reset || std::strcmp(method, "FocusIn") == 0 || std::strcmp(method, "FocusOut") == 0;
  if (reset) compositing_ = false;
  GDBusMessage* m = g_dbus_message_new_method_call(busName, path_.c_str(), contextIface, method);
  if (args) g_dbus_message_set_body(m, args);
  if (!ends) g_dbus_message_set_flags(m, G_DBUS_MESSAGE_FLAGS_NO_REPLY_EXPECTED);
  guint32 serial = 0;
  if (g_dbus_connection_send_message(conn_, m, G_DBUS_SEND_MESSAGE_FLAGS_NONE, &serial, nullptr) && ends) {
    fences_.push_back(serial);
    live_ = false;
  }
  g_object_unref(m);
}

void IBus::call(const char* method, GVariant* args) {
  std::lock_guard l(mu_);
  if (!connected_) {
    if (args) g_variant_unref(g_variant_ref_sink(args));
    return;
  }
  if (std::any_of(keys_.begin(), keys_.end(), [](const waitingKey& k) { return !k.sent; })) {
    keys_.push_back({.method = method, .args = args ? g_variant_ref_sink(args) : nullptr});
    return;
  }
  send(method, args);
}

bool IBus::sendKey(waitingKey& k) {
  GDBusMessage* m = g_dbus_message_new_method_call(busName, path_.c_str(), contextIface, "ProcessKeyEvent");
  g_dbus_message_set_body(m, g_variant_new("(uuu)", k.sym, k.code, k.state));
  guint32 serial = 0;
  const bool sent = g_dbus_connection_send_message(conn_, m, G_DBUS_SEND_MESSAGE_FLAGS_NONE, &serial, nullptr);
  g_object_unref(m);
  if (!sent) return false;
  k.sent = true;
  k.serial = serial;
  live_ = true;
  // The engine has answered nothing since this key went to it: the time runs from here.
  GSource* t = g_timeout_source_new(guint(detail::keyTimeout.load().count()));
  g_source_set_callback(
      t,
      [](gpointer p) -> gboolean {
        auto* k = static_cast<keyTimer*>(p);
        std::lock_guard l(k->c->mu_);
        k->c->expire(k->id);
        return G_SOURCE_REMOVE;
      },
      new keyTimer{this, k.id}, [](gpointer p) { delete static_cast<keyTimer*>(p); });
  g_source_attach(t, ctx_);
  k.timer = t;  // holds a reference
  return true;
}

void IBus::pump() {
  while (!keys_.empty() && !keys_.front().sent) {
    waitingKey& k = keys_.front();
    if (k.id == 0) {
      send(k.method, k.args);
      drop(k);
      keys_.pop_front();
      continue;
    }
    if (sendKey(k)) return;
    // The bus is gone: the key is the owner's to deliver, and the loss is on its way.
    const uint64_t id = k.id;
    keys_.pop_front();
    h_->KeyDone(id, KeyOutcome::NotTaken);
  }
}

bool IBus::OfferKey(uint64_t id, uint32_t keysym, uint32_t xKeyCode, uint32_t state, bool release) {
  if (!connected_) return false;
  std::lock_guard l(mu_);
  if (!offering()) return false;
  // IBus numbers keys as the kernel does: X key codes less 8.
  waitingKey k{.id = id,
               .sym = keysym,
               .code = xKeyCode >= 8 ? xKeyCode - 8 : 0u,
               .state = release ? state | ReleaseMask : state & ~ReleaseMask};
  if (!keys_.empty()) {
    // Behind a key the engine has not answered yet: it goes when its turn comes.
    keys_.push_back(std::move(k));
    return true;
  }
  // Under the lock: the answer, read on another thread, finds the key already waiting.
  if (!sendKey(k)) return false;
  keys_.push_back(std::move(k));
  return true;
}

void IBus::expire(uint64_t id) {
  if (keys_.empty() || keys_.front().id != id || keys_.front().expired) return;
  // The engine is stuck: the key with it and every key queued behind it go as typed, in order, and
  // what the engine makes of the key is dropped with its late answer. The Reset that follows it on
  // the wire wipes the composition it started, and no key is offered until the engine answered,
  // so it never reaches a composition begun after it. The other calls queued behind the keys go
  // after the Reset, in their order.
  waitingKey& stuck = keys_.front();
  stuck.expired = true;
  visible_ = false;
  send("Reset", nullptr);
  std::vector<uint64_t> done{stuck.id};
  while (keys_.size() > 1) {
    waitingKey k = std::move(keys_[1]);
    keys_.erase(keys_.begin() + 1);
    if (k.id == 0) {
      send(k.method, k.args);
    } else {
      done.push_back(k.id);
    }
    drop(k);
  }
  for (uint64_t d : done) h_->KeyDone(d, KeyOutcome::TimedOut);
}

void IBus::lose() {
  std::lock_guard l(mu_);
  if (lost_) return;
  lost_ = true;
  for (waitingKey& k : keys_) {
    drop(k);
    if (k.id != 0 && !k.expired) h_->KeyDone(k.id, KeyOutcome::NotTaken);
  }
  keys_.clear();
  compositing_ = false;
  logged("ibus: the daemon went away");
  h_->Lost();
}

GDBusMessage* IBus::filter(GDBusMessage* m) {
  const GDBusMessageType type = g_dbus_message_get_message_type(m);
  if (type == G_DBUS_MESSAGE_TYPE_METHOD_RETURN || type == G_DBUS_MESSAGE_TYPE_ERROR) {
    const uint32_t serial = g_dbus_message_get_reply_serial(m);
    std::lock_guard l(mu_);
    if (auto f = std::find(fences_.begin(), fences_.end(), serial); f != fences_.end()) {
      // The daemon took the Reset or the focus change: what it sends from now on is new.
      fences_.erase(f);
      g_object_unref(m);
      return nullptr;
    }
    if (std::none_of(keys_.begin(), keys_.end(), [&](const waitingKey& k) { return k.sent && k.serial == serial; })) {
      return m;
    }
    bool took = false;
    if (GVariant* b = g_dbus_message_get_body(m); type == G_DBUS_MESSAGE_TYPE_METHOD_RETURN && b &&
                                                  g_variant_is_of_type(b, G_VARIANT_TYPE("(b)"))) {
      gboolean v = FALSE;
      g_variant_get(b, "(b)", &v);
      took = v;
    }
    answer(serial, took);
    g_object_unref(m);
    return nullptr;
  }
  if (type != G_DBUS_MESSAGE_TYPE_SIGNAL) return m;
  const char* sender = g_dbus_message_get_sender(m);
  const char* path = g_dbus_message_get_path(m);
  const char* iface = g_dbus_message_get_interface(m);
  const char* member = g_dbus_message_get_member(m);
  if (!iface || !member) return m;
  if (std::strcmp(iface, "org.freedesktop.DBus") == 0 && std::strcmp(member, "NameOwnerChanged") == 0) {
    const char *name = nullptr, *newOwner = nullptr;
    GVariant* b = g_dbus_message_get_body(m);
    if (b && g_variant_is_of_type(b, G_VARIANT_TYPE("(sss)"))) g_variant_get(b, "(&s&s&s)", &name, nullptr, &newOwner);
    if (name && std::strcmp(name, busName) == 0 && owner_ != newOwner) lose();
    return m;
  }
  // The sender and path are checked here, because buses differ in how they filter a well-known
  // sender name.
  if (!sender || owner_ != sender || !path || path_ != path || std::strcmp(iface, contextIface) != 0) return m;
  {
    std::lock_guard l(mu_);
    signal(member, g_dbus_message_get_body(m));
  }
  g_object_unref(m);
  return nullptr;
}

void IBus::answer(uint32_t serial, bool took) {
  auto k = std::find_if(keys_.begin(), keys_.end(), [&](const waitingKey& w) { return w.sent && w.serial == serial; });
  waitingKey key = std::move(*k);
  keys_.erase(k);
  drop(key);
  if (key.expired || lost_) return;  // already done; what it composed came too late
  if (took) compositing_ = true;
  h_->KeyDone(key.id, took ? KeyOutcome::Taken : KeyOutcome::NotTaken);
  pump();  // the next key's turn
}

void IBus::deliver(event& e) {
  if (e.second) h_->PreeditMode(e.mode);
  h_->Event(std::move(e.text), e.selection, e.first, e.second);
}

void IBus::emit(event e) {
  // In the order it came, whichever key waits for its answer: a daemon may send what a key
  // composes before its answer or after it, when the next key is already with it. Dropped: what
  // comes before the daemon took the last Reset or focus change (the composition they ended), what
  // comes for a key that timed out (the Reset behind it is on its way), and what comes when no key
  // went to the daemon since (nothing of this field composes).
  if (!fences_.empty() || !live_) return;
  if (!keys_.empty() && keys_.front().sent && keys_.front().expired) return;
  deliver(e);
}

void IBus::signal(const char* member, GVariant* body) {
  if (!connected_ || lost_) return;
  // What arrives for a key that timed out, or while nothing composes, is dropped; the pre-edit
  // state still follows every signal.
  const std::string_view m = member;
  if (m == "CommitText") {
    auto t = detail::readText(body);
    if (t.text) emit({std::move(*t.text), {-1, -1}, true, false, PreeditFocusMode::Clear});
  } else if (m == "HidePreeditText") {
    if (visible_) {
      emit({"", {-1, -1}, false, false, PreeditFocusMode::Clear});
      visible_ = false;
    }
  } else if (m == "UpdatePreeditText" || m == "UpdatePreeditTextWithMode") {
    auto t = detail::readText(body);
    if (!t.text) return;
    bool shown = false;
    int cursor = -1;
    if (body && g_variant_n_children(body) > 2) {
      gv c(g_variant_get_child_value(body, 1));
      if (g_variant_is_of_type(c.v, G_VARIANT_TYPE_UINT32)) cursor = int(std::min<uint32_t>(g_variant_get_uint32(c.v), 1u << 30));
      gv v(g_variant_get_child_value(body, 2));
      if (g_variant_is_of_type(v.v, G_VARIANT_TYPE_BOOLEAN)) shown = g_variant_get_boolean(v.v);
    }
    // Without a part under conversion the caret goes where the engine puts its cursor.
    if (shown && t.selection.Start < 0 && cursor >= 0) {
      const int c = std::min(cursor, int(base::utf8::RuneCount(*t.text)));
      t.selection = {c, c};
    }
    PreeditFocusMode mode = commitsOnFocusOut_ ? PreeditFocusMode::Commit : PreeditFocusMode::Clear;
    if (!commitsOnFocusOut_ && body && g_variant_n_children(body) > 3) {
      gv md(g_variant_get_child_value(body, 3));
      if (g_variant_is_of_type(md.v, G_VARIANT_TYPE_UINT32) && g_variant_get_uint32(md.v) == 1) {
        mode = PreeditFocusMode::Commit;
      }
    }
    if (visible_ || shown) {
      emit({shown ? std::move(*t.text) : std::string(), t.selection, shown, true, mode});
      visible_ = shown;
    }
  }
}

void IBus::SetCursorLocation(int x0, int y0, int x1, int y1) {
  if (!connected_) return;
  call("SetCursorLocation", g_variant_new("(iiii)", x0, y0, x1 - x0, y1 - y0));
}

void IBus::Focused(bool focused) {
  if (!connected_) return;
  call(focused ? "FocusIn" : "FocusOut", nullptr);
}

void IBus::Reset() {
  if (!connected_) return;
  compositing_ = false;
  call("Reset", nullptr);
}

}  // namespace vetra::app::ibus
