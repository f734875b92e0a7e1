#include "toolkit/app/x11_window.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

#include "base/panic.h"
#include "toolkit/app/internal/ibus/ibus.h"
#include "toolkit/app/internal/xkb/xkb.h"
#include "toolkit/io/transfer/transfer.h"

namespace vetra::app::detail {
// Xlib defines InputHint as a macro; this name survives it.
using keyInputHint = io::key::InputHint;
}  // namespace vetra::app::detail

// Xlib last: its macros (None, Bool, Status) clash with the toolkit's headers.
#include "toolkit/app/x11_clipboard.h"
#include "toolkit/app/x11_display.h"
#include "toolkit/app/x11_frameless.h"
#include "toolkit/app/x11_ibus.h"
#include "toolkit/app/x11_input.h"
#include "toolkit/app/x11_wm.h"

#include <X11/XKBlib.h>
#include <X11/Xresource.h>
#include <X11/Xutil.h>

namespace vetra::app::detail {

namespace pointer = io::pointer;
namespace key = io::key;
namespace sys = io::system;

class x11Window;

// Hands what IBus composes, and its answers to keys, from the client's threads to the loop
// thread, without waiting. One handler per client: what a client sends after another replaced it
// is dropped by its generation.
class ibusEventHandler final : public app::ibus::EventHandler {
 public:
  ibusEventHandler(x11Window& w, uint64_t gen) : w_(w), gen_(gen) {}
  void Event(std::string text, key::Range sel, bool first, bool second) override;
  void KeyDone(uint64_t id, app::ibus::KeyOutcome outcome) override;
  void PreeditMode(app::ibus::PreeditFocusMode m) override { mode_ = m; }
  void Lost() override;

 private:
  x11Window& w_;
  uint64_t gen_;
  // The mode of the pre-edit update that comes next (the client's threads, one call at a time).
  app::ibus::PreeditFocusMode mode_ = app::ibus::PreeditFocusMode::Clear;
};

// Starts an IBus client off the loop thread, again and again until one connects (the daemon
// restarted, or was not up yet), and hands it to the loop.
class ibusRetry {
 public:
  using found = std::function<void(std::shared_ptr<ibusEventHandler>, std::unique_ptr<app::ibus::IBus>)>;
  ibusRetry(std::string display, std::string owner, std::function<std::shared_ptr<ibusEventHandler>()> handler,
            found f)
      : thread_([this, display = std::move(display), owner = std::move(owner), handler = std::move(handler),
                 f = std::move(f)](std::stop_token st) {
          std::mutex mu;
          std::condition_variable_any cv;
          std::unique_lock l(mu);
          for (;;) {
            cv.wait_for(l, st, retryEvery, [] { return false; });
            if (st.stop_requested()) return;
            auto h = handler();
            auto c = app::ibus::Start(display, h.get(), owner);
            if (c && *c) {
              f(std::move(h), std::move(*c));
              return;
            }
          }
        }) {}

  // How long between two tries: the daemon writes its new address within a second of a restart.
  static constexpr std::chrono::seconds retryEvery{1};

 private:
  std::jthread thread_;
};

// A key offered to the input method, kept until its answer (or its time-out) says whether the
// window is to deliver its events; keys behind it wait, so that every key keeps its place. A
// pointer event waits its turn among them too; a key behind a press is offered only once the
// press has reached the editor and the engine heard of the field it focused.
struct imeKey {
  uint64_t id = 0;  // 0: not offered, waits only for the keys before it
  std::vector<io::input::Event> events;
  bool done = false, deliver = false;
  bool pointer = false;  // a pointer event, in events
  bool press = false;    // a pointer press: the keys behind it wait for its frame
  // A key not offered yet (behind a press): what OfferKey is given once its turn comes.
  struct raw {
    uint32_t sym = 0, code = 0, state = 0;
    bool release = false;
  };
  std::optional<raw> offer = std::nullopt;
};

class x11Window final : public driver {
 public:
  explicit x11Window(callbacks& cb) : w(cb) {}
  ~x11Window() override { destroy(); }

  static base::Result<void> start(callbacks& cb, const std::vector<app::Option>& options);

  void Configure(const std::vector<app::Option>& options) override;
  void EditorStateChanged(const editorState& old, const editorState& now) override;
  app::Event Event() override;
  void Frame(op::Ops& ops) override {
    inFrame = true;
    w.ProcessFrame(ops);
    inFrame = false;
    // A frame tells whether text input is wanted and the focused field's hint one after the
    // other; IBus hears of the pair only, so a focus that moves between a password field and
    // anything else never passes through a moment with one field's wish and the other's hint.
    updateIBusFocus();
    keysDelivered = false;
    // The presses that reached the editor in this frame focused what they focus, and the
    // engine heard of it above: the keys behind them go to it now.
    if (pressesReached > 0) {
      pressesWaiting -= std::exchange(pressesReached, 0);
      flushKeys();
    }
    // After the frame that laid out the focused field: the candidate window follows the caret
    // drawn, never a state half made (the focus moved, its field not yet laid out).
    sendCaret(w.EditorState());
  }
  void Invalidate() override;
  base::Result<std::unique_ptr<context>> NewContext() override;
  void Perform(sys::Action actions) override;
  void ProcessEvent(anyEvent e) override { w.ProcessEvent(std::move(e)); }
  bool ReadClipboard() override {
    if (!clipboard) return false;
    // The own text is handed over from the loop, as any other paste is, not from within the
    // frame that asked for it.
    if (auto own = clipboard->Read(CurrentTime)) {
      runOnLoop([this, s = std::move(*own)] { deliverPaste(s); });
      return true;
    }
    return clipboard->Reading();
  }
  void Run(const std::function<void()>& f) override { f(); }
  void SetAnimating(bool on) override { animating = on; }
  void SetCursor(pointer::Cursor c) override;
  void SetInputHint(keyInputHint hint) override;
  void ShowTextInput(bool show) override {
    textInput = show;
    if (!inFrame) updateIBusFocus();
  }
  void WriteClipboard(clipboardContent content) override;

  // Queues f to run on the loop thread (the input method's signals) and wakes the loop. Never
  // blocks and never drops: a commit that waits behind a busy loop still lands, in order.
  void runOnLoop(std::function<void()> f);
  // Hands a pasted text to the router as a transfer DataEvent.
  void deliverPaste(std::string text) {
    w.ProcessEvent(io::input::Event{io::transfer::DataEvent{
        .Type = "application/text", .Open = [s = std::move(text)] { return io::transfer::StringReader(s); }}});
  }
  // Applies an update of the input method on the loop thread.
  // It goes where the keys before it left the caret, once the editor has taken them.
  void applyIBus(uint64_t gen, std::string text, key::Range sel, bool first, bool second, bool clear) {
    if (gen != ibusGen || !ibus) return;
    w.EditInOrder([this, gen, text = std::move(text), sel, first, second, clear] {
      if (gen == ibusGen && ibus) applyIBusUpdate(w, text, sel, first, second, clear);
    });
  }
  // The input method's answer to an offered key (loop thread).
  void ibusKeyDone(uint64_t gen, uint64_t id, app::ibus::KeyOutcome outcome);
  // The input method's daemon went away: its keys are delivered, and a new client is looked for.
  void ibusLost(uint64_t gen);

  Display* display() const { return x; }
  ::Window window() const { return xw; }

 private:
  void dispatch();
  bool handleEvents();
  void handleKey(const XKeyEvent& e);
  void deliverKey(std::vector<io::input::Event>& events);
  // Delivers a pointer event, or queues it behind the keys the engine has not answered.
  void deliverPointer(io::input::Event e);
  void sendPointer(io::input::Event e);
  // Offers a key to the engine; false when it is not taken over (deliver it as typed).
  bool offerKey(uint64_t id, const imeKey::raw& k);
  // Delivers the keys whose outcome is known, from the oldest, up to the first still waiting.
  void flushKeys();
  // Installs a started client (loop thread).
  void useIBus(std::shared_ptr<ibusEventHandler> h, std::unique_ptr<app::ibus::IBus> c);
  void retryIBus();
  // Tells IBus whether an editor that takes input-method text has the keyboard.
  void updateIBusFocus();
  // Tells IBus where the caret of the editor state is on the screen, when that changed.
  void sendCaret(const editorState& s);
  void handleButton(const XButtonEvent& e);
  void shutdown(std::optional<base::Error> err);
  void destroy();
  void close();
  void invalidate();
  void defineXCursor(pointer::Cursor c);
  // Frameless move and resize.
  int resizeDirAt(int px, int py) const;
  void trackResizeCursor(int px, int py);
  void beginDrag(const XButtonEvent& e);
  void endDrag();
  void setTitle(const app::Config& prev, const app::Config& cnf);

  callbacks& w;
  Display* x = nullptr;
  std::unique_ptr<xkb::Context> xkb;
  int xkbEventBase = 0;
  ::Window xw = 0;
  // Another client destroyed xw (the contexts made on it see it too).
  std::shared_ptr<std::atomic<bool>> destroyed = std::make_shared<std::atomic<bool>>(false);
  // The handler outlives the client, which calls it until it stops.
  std::shared_ptr<ibusEventHandler> ibusHandler;
  std::unique_ptr<app::ibus::IBus> ibus;
  uint64_t ibusGen = 0;
  std::unique_ptr<ibusRetry> ibusRetrying;
  // The program the input-method service must be ("" any: XMODIFIERS asked for IBus).
  std::string imOwner;
  std::deque<imeKey> imeKeys;
  uint64_t imeKeySeq = 0;
  // Presses delivered whose frame has not yet told the engine of the field they focused, and
  // those of them that reached the editor (counted down at the end of the frame).
  int pressesWaiting = 0, pressesReached = 0;
  // The focus moved to another field in this frame: the engine hears FocusOut and FocusIn.
  bool fieldChanged = false;
  // IBus has the focus: the window has the keyboard and an editor that takes input-method text
  // has the window's focus (a password never goes through the input method).
  bool ibusFocused = false;
  bool textInput = false;
  // The caret last sent, in screen pixels, and the window's place on the screen when known.
  std::optional<ibusRect> caretSent;
  std::optional<std::pair<int, int>> origin;
  // A frame is being processed: its editor state is complete only once it is done.
  bool inFrame = false;
  // Keys went to the editor since the last frame: those the engine saw it did not take (or was
  // reset for when it did not answer in time), and while it did not answer no key reaches it, so
  // an edit they made needs no Reset.
  bool keysDelivered = false;
  keyInputHint inputHint{};
  x11Atoms atoms;
  unit::Metric metric;
  int notify[2] = {-1, -1};
  bool animating = false;
  pointer::Buttons pointerBtns{};
  int64_t lastMoveAt = 0;
  f32::Point lastMovePos{};
  bool dragging = false;
  int dragOffX = 0, dragOffY = 0;
  int edgeDir = 0;
  std::unique_ptr<x11Clipboard> clipboard;
  pointer::Cursor cursor{};
  x11Cursor xcursor;
  app::Config config;
  std::shared_ptr<ClosingEvent> closing, delivered;
  // The wake-up token and the pipe's write end, shared with Invalidate's threads.
  std::mutex wakeMu;
  std::condition_variable wakeCv;
  bool wakeup = false;
  std::mutex fnMu;
  std::deque<std::function<void()>> dispatchFns;
  XEvent xev{};
  char buf[100] = {};
};

namespace {

// XInitThreads once per process, before any display opens; its result holds for every start.
bool initThreads() {
  static const bool ok = [] {
    if (!XInitThreads()) return false;
    XrmInitialize();
    XSetErrorHandler(x11LogError);
    return true;
  }();
  return ok;
}

std::chrono::nanoseconds msTime(::Time t) { return std::chrono::milliseconds(t); }

}  // namespace

base::Result<void> x11Window::start(callbacks& cb, const std::vector<app::Option>& options) {
  int fds[2];
  if (pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0) {
    return base::Fail(base::Wrap("NewX11Window: failed to create pipe", base::Error(std::strerror(errno))));
  }
  auto closePipe = [&] {
    ::close(fds[0]);
    ::close(fds[1]);
  };
  if (!initThreads()) {
    closePipe();
    return base::Fail("x11: threads init failed");
  }
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) {
    closePipe();
    return base::Fail("x11: cannot connect to the X server");
  }
  auto base = x11SelectXkbEvents(dpy);
  if (!base) {
    XCloseDisplay(dpy);
    closePipe();
    return base::Fail(base.error());
  }
  auto kb = xkb::Context::New();
  if (!kb) {
    XCloseDisplay(dpy);
    closePipe();
    return base::Fail(base::Error("x11: " + kb.error().Message()));
  }
  const float scale = x11DetectUIScale(dpy);
  const unit::Metric m{scale, scale};
  app::Config first;
  for (const app::Option& o : options) o(m, first);

  XSetWindowAttributes swa{};
  swa.background_pixmap = None;
  swa.override_redirect = False;
  swa.event_mask = KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask |
                   ExposureMask | StructureNotifyMask | FocusChangeMask | PropertyChangeMask;
  ::Window root = DefaultRootWindow(dpy);
  ::Window win = XCreateWindow(dpy, root, 0, 0, unsigned(std::max(1, first.Size.X)), unsigned(std::max(1, first.Size.Y)),
                               0, CopyFromParent, InputOutput, CopyFromParent,
                               CWBackPixmap | CWOverrideRedirect | CWEventMask, &swa);

  auto owned = std::make_unique<x11Window>(cb);
  x11Window* self = owned.get();
  self->x = dpy;
  self->xw = win;
  self->metric = m;
  self->xkb = std::move(*kb);
  self->xkbEventBase = *base;
  self->config.Size = first.Size;
  self->notify[0] = fds[0];
  self->notify[1] = fds[1];
  cb.SetDriver(std::move(owned));

  if (auto st = x11UpdateXkbKeymap(dpy, *self->xkb); !st) {
    self->destroy();
    return base::Fail(st.error());
  }
  XWMHints hints{};
  hints.flags = InputHint;
  hints.input = True;
  XSetWMHints(dpy, win, &hints);
  std::string id = app::AppID;
  XClassHint ch{id.data(), id.data()};
  XSetClassHint(dpy, win, &ch);
  self->atoms = x11InternAtoms(dpy);
  XSetWMProtocols(dpy, win, &self->atoms.evDelWindow, 1);
  self->clipboard = std::make_unique<x11Clipboard>(dpy, win, self->atoms);
  if (auto owner = x11InputMethodOwner(std::getenv("XMODIFIERS"))) {
    // A failure was logged under the "ime" switch; the window works without an input method
    // until a daemon is found. A remote display has none (no client and no error), and neither
    // has fcitx's setting when another program serves the bus.
    self->imOwner = *owner;
    auto h = std::make_shared<ibusEventHandler>(*self, ++self->ibusGen);
    if (auto c = app::ibus::Start(XDisplayString(dpy), h.get(), self->imOwner); c && *c) {
      self->useIBus(std::move(h), std::move(*c));
    } else if (!c) {
      self->retryIBus();
    }
  }
  self->Configure(options);
  if (!self->config.Decorated) x11SetMotifDecorations(dpy, win, false);
  XMapWindow(dpy, win);
  self->w.ProcessEvent(X11ViewEvent{.Display = dpy, .Window = uintptr_t(win)});
  return {};
}

app::Event x11Window::Event() {
  if (delivered) {
    auto d = std::exchange(delivered, nullptr);
    if (!d->abort) shutdown(std::nullopt);
  }
  for (;;) {
    auto [e, ok] = w.nextEvent();
    if (ok) {
      if (auto* c = std::get_if<std::shared_ptr<ClosingEvent>>(&e); c && closing && *c == closing) {
        delivered = std::exchange(closing, nullptr);
      }
      return e;
    }
    dispatch();
  }
}

void x11Window::shutdown(std::optional<base::Error> err) {
  w.ProcessEvent(X11ViewEvent{});
  w.ProcessEvent(DestroyEvent{std::move(err)});
  destroy();
}

void x11Window::destroy() {
  ibusRetrying.reset();
  ibus.reset();  // joins its signal thread before the queue and the pipe go
  ibusHandler.reset();
  {
    std::lock_guard l(wakeMu);
    for (int& fd : {std::ref(notify[1]), std::ref(notify[0])}) {
      if (fd >= 0) ::close(fd);
      fd = -1;
    }
  }
  if (xkb) xkb->Destroy();
  xkb.reset();
  clipboard.reset();
  if (x) {
    if (xw != 0) XDestroyWindow(x, xw);
    XCloseDisplay(x);
  }
  x = nullptr;
}

void x11Window::Invalidate() {
  std::lock_guard l(wakeMu);
  wakeup = true;
  wakeCv.notify_all();
  invalidate();
}

// With wakeMu held.
void x11Window::invalidate() {
  if (notify[1] < 0) return;
  const char b = char(notifyByte[0]);
  if (write(notify[1], &b, 1) < 0 && errno != EAGAIN) {
    base::panic(fmt::format("failed to write to pipe: {}", std::strerror(errno)));
  }
}

void ibusEventHandler::Event(std::string text, key::Range sel, bool first, bool second) {
  const bool clear = mode_ == app::ibus::PreeditFocusMode::Clear;
  w_.runOnLoop([w = &w_, gen = gen_, text = std::move(text), sel, first, second, clear] {
    w->applyIBus(gen, text, sel, first, second, clear);
  });
}

void ibusEventHandler::KeyDone(uint64_t id, app::ibus::KeyOutcome outcome) {
  w_.runOnLoop([w = &w_, gen = gen_, id, outcome] { w->ibusKeyDone(gen, id, outcome); });
}

void ibusEventHandler::Lost() {
  w_.runOnLoop([w = &w_, gen = gen_] { w->ibusLost(gen); });
}

void x11Window::useIBus(std::shared_ptr<ibusEventHandler> h, std::unique_ptr<app::ibus::IBus> c) {
  ibusRetrying.reset();
  ibus = std::move(c);
  ibus->CommitsOnFocusOut(ibus->OwnerProgram() == x11FcitxProgram);
  ibusHandler = std::move(h);
  ibusFocused = false;
  caretSent.reset();
  updateIBusFocus();
}

void x11Window::retryIBus() {
  if (!x || ibusRetrying) return;
  const uint64_t gen = ++ibusGen;
  ibusRetrying = std::make_unique<ibusRetry>(
      XDisplayString(x), imOwner, [this, gen] { return std::make_shared<ibusEventHandler>(*this, gen); },
      [this, gen](std::shared_ptr<ibusEventHandler> h, std::unique_ptr<app::ibus::IBus> c) {
        // Boxed, since a queued function must be copyable; a function never run drops it.
        auto box = std::make_shared<std::unique_ptr<app::ibus::IBus>>(std::move(c));
        runOnLoop([this, gen, h, box]() mutable {
          if (gen == ibusGen && x) useIBus(std::move(h), std::move(*box));
        });
      });
}

void x11Window::ibusLost(uint64_t gen) {
  if (gen != ibusGen || !ibus) return;
  ibus.reset();
  ibusHandler.reset();
  ibusFocused = false;
  // What was composing stays as the editor shows it.
  if (w.EditorState().compose.Start != -1) w.SetComposingRegion({-1, -1});
  flushKeys();
  retryIBus();
}

void x11Window::ibusKeyDone(uint64_t gen, uint64_t id, app::ibus::KeyOutcome outcome) {
  if (gen != ibusGen) return;
  auto k = std::find_if(imeKeys.begin(), imeKeys.end(), [&](const imeKey& k) { return k.id == id; });
  if (k == imeKeys.end()) return;
  k->done = true;
  k->deliver = outcome != app::ibus::KeyOutcome::Taken;
  // The engine did not answer in time: its composition ends as the editor shows it, and the key
  // goes in as typed after it. Its late answer never arrives here.
  if (outcome == app::ibus::KeyOutcome::TimedOut && w.EditorState().compose.Start != -1) {
    w.SetComposingRegion({-1, -1});
  }
  flushKeys();
}

void x11Window::flushKeys() {
  while (!imeKeys.empty()) {
    imeKey& f = imeKeys.front();
    if (f.offer) {
      // Its turn came: offered now, unless a press before it has not reached its frame yet.
      if (pressesWaiting > 0) return;
      const imeKey::raw r = *f.offer;
      f.offer.reset();
      if (ibus && ibusFocused && offerKey(++imeKeySeq, r)) {
        f.id = imeKeySeq;
        return;
      }
      f.done = f.deliver = true;
    }
    // A lost client answers nothing more: the keys it still held go as typed.
    if (!f.done && ibus) return;
    imeKey k = std::move(f);
    imeKeys.pop_front();
    if (k.pointer) {
      sendPointer(std::move(k.events.front()));
    } else if (k.deliver || !k.done) {
      deliverKey(k.events);
    }
  }
}

bool x11Window::offerKey(uint64_t id, const imeKey::raw& k) {
  return ibus->OfferKey(id, k.sym, k.code, k.state, k.release);
}

void x11Window::deliverPointer(io::input::Event e) {
  if (imeKeys.empty()) {
    sendPointer(std::move(e));
    return;
  }
  const bool press = std::get<pointer::Event>(e).Kind == pointer::Press;
  imeKeys.push_back({.events = {}, .done = true, .deliver = true, .pointer = true, .press = press});
  imeKeys.back().events.push_back(std::move(e));
}

void x11Window::sendPointer(io::input::Event e) {
  const bool press = std::get<pointer::Event>(e).Kind == pointer::Press;
  w.ProcessEvent(std::move(e));
  if (!press || !ibus) return;
  // The keys after a press wait for the frame in which the editor takes it: a press into
  // another field is a change of field for the engine, told before the keys after it.
  pressesWaiting++;
  w.EditInOrder([this] {
    pressesReached++;
    if (!inFrame) {
      pressesWaiting -= std::exchange(pressesReached, 0);
      flushKeys();
    }
  });
}

void x11Window::updateIBusFocus() {
  if (!ibus) return;
  const bool want = config.Focused && textInput && inputHint != key::HintPassword;
  const bool moved = std::exchange(fieldChanged, false) && want && ibusFocused;
  if (want == ibusFocused && !moved) return;
  ibusFocused = want;
  // The field that loses the keys (to another field, or with the window) drops or keeps its
  // pre-edit as the engine asked (the mode came with the composing range); the engine hears
  // FocusOut, and FocusIn for the field that has them, never a Reset: it keeps or commits its
  // composition as it does for any program.
  if (!want && w.EditorState().compose.Start != -1) w.SetComposingRegion({-1, -1});
  if (moved) ibus->Focused(false);
  ibus->Focused(want);
  if (want) {
    // IBus hears of the caret after every FocusIn; within a frame, once the frame is done.
    caretSent.reset();
    if (!inFrame) sendCaret(w.EditorState());
  }
}

void x11Window::sendCaret(const editorState& s) {
  if (!ibus || !ibusFocused || !x) return;
  // A caret without height is none: the field with the focus has not been laid out yet.
  const auto& caret = s.EditorState.Selection.Caret;
  if (caret.Ascent + caret.Descent <= 0) return;
  if (!origin) {
    int rx = 0, ry = 0;
    ::Window child;
    XTranslateCoordinates(x, xw, DefaultRootWindow(x), 0, 0, &rx, &ry, &child);
    origin = {rx, ry};
  }
  const ibusRect r = ibusCaretRect(s, origin->first, origin->second);
  if (caretSent == r) return;
  caretSent = r;
  ibus->SetCursorLocation(r.x0, r.y0, r.x1, r.y1);
}

void x11Window::runOnLoop(std::function<void()> f) {
  {
    std::lock_guard l(fnMu);
    dispatchFns.push_back(std::move(f));
  }
  std::lock_guard l(wakeMu);
  invalidate();
}

void x11Window::dispatch() {
  if (!x) {
    std::unique_lock l(wakeMu);
    wakeCv.wait(l, [&] { return wakeup; });
    wakeup = false;
    l.unlock();
    w.Invalidate();
    return;
  }
  bool took = false;
  {
    std::lock_guard l(wakeMu);
    took = std::exchange(wakeup, false);
  }
  if (took) w.Invalidate();
  for (;;) {
    std::function<void()> f;
    {
      std::lock_guard l(fnMu);
      if (dispatchFns.empty()) break;
      f = std::move(dispatchFns.front());
      dispatchFns.pop_front();
    }
    f();
  }
  bool redraw = handleEvents();
  if (!x) return;
  if (!redraw && !animating) {
    pollfd fds[2] = {{ConnectionNumber(x), POLLIN | POLLERR, 0}, {notify[0], POLLIN | POLLERR, 0}};
    if (poll(fds, 2, -1) < 0 && errno != EINTR) {
      base::panic(fmt::format("x11 loop: poll failed: {}", std::strerror(errno)));
    }
    if (fds[0].revents) {
      redraw = handleEvents();
      if (!x) return;
    }
  }
  for (;;) {
    ssize_t n = read(notify[0], buf, sizeof buf);
    if (n > 0) continue;
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) {
      base::panic(fmt::format("x11 loop: read from notify pipe failed: {}", std::strerror(errno)));
    }
    break;
  }
  if ((animating || redraw) && config.Size.X != 0 && config.Size.Y != 0) {
    w.ProcessEvent(frameEvent{
        .FrameEvent = app::FrameEvent{.Now = std::chrono::steady_clock::now(), .Metric = metric, .Size = config.Size},
        .Sync = redraw});
  }
}

bool x11Window::handleEvents() {
  bool redraw = false;
  while (x && XPending(x)) {
    XNextEvent(x, &xev);
    if (XFilterEvent(&xev, None)) continue;
    if (xev.type == xkbEventBase) {
      if (auto st = x11HandleXkbEvent(x, *xkb, xev); !st) fmt::print(stderr, "{}\n", st.error().Message());
      continue;
    }
    switch (xev.type) {
      case KeyPress:
      case KeyRelease:
        handleKey(xev.xkey);
        break;
      case ButtonPress:
      case ButtonRelease:
        handleButton(xev.xbutton);
        break;
      case MotionNotify: {
        const XMotionEvent& m = xev.xmotion;
        if (dragging) {
          XMoveWindow(x, xw, m.x_root - dragOffX, m.y_root - dragOffY);
          break;
        }
        trackResizeCursor(m.x, m.y);
        deliverPointer(io::input::Event{pointer::Event{.Kind = pointer::Move,
                                                       .Source = pointer::Mouse,
                                                       .Time = msTime(m.time),
                                                       .Buttons = pointerBtns,
                                                       .Position = {float(m.x), float(m.y)},
                                                       .Modifiers = xkb->Modifiers()}});
        break;
      }
      case FocusIn:
      case FocusOut:
        config.Focused = xev.type == FocusIn;
        w.ProcessEvent(ConfigEvent{config});
        updateIBusFocus();
        break;
      case Expose:
        redraw = xev.xexpose.count == 0;
        break;
      case ConfigureNotify:
        if (xev.xconfigure.width != config.Size.X || xev.xconfigure.height != config.Size.Y) {
          config.Size = {xev.xconfigure.width, xev.xconfigure.height};
          w.ProcessEvent(ConfigEvent{config});
        }
        // The window may have moved: the candidate window moves with the caret.
        origin.reset();
        sendCaret(w.EditorState());
        break;
      case SelectionRequest:
      case SelectionNotify:
      case PropertyNotify: {
        const bool reading = clipboard->Reading();
        if (auto text = clipboard->Handle(xev)) {
          deliverPaste(std::move(*text));
        } else if (reading && !clipboard->Reading()) {
          // The paste ended with nothing to paste (refused, or not text): what waits goes on.
          w.ProcessEvent(io::input::Event{io::transfer::DataEvent{.Type = "application/text", .Open = nullptr}});
        }
        break;
      }
      case DestroyNotify:
        // Another client destroyed the window: it is gone for good, so the window ends as after a
        // close, without a question (nothing is left to ask in).
        if (xev.xdestroywindow.window != xw) break;
        xw = 0;
        destroyed->store(true);
        shutdown(std::nullopt);
        return false;
      case ClientMessage:
        // Any client may send the window a message; only the whole close request counts.
        if (!x11IsCloseRequest(xev.xclient, atoms)) break;
        if (!closing) {
          closing = std::make_shared<ClosingEvent>();
          w.ProcessEvent(closing);
        }
        return true;
      default:
        break;
    }
  }
  return redraw;
}

void x11Window::handleKey(const XKeyEvent& e) {
  const bool release = e.type == KeyRelease;
  auto r = xkb->DispatchKey(e.keycode, release ? key::Release : key::Press);
  const imeKey::raw raw{.sym = r.Sym, .code = e.keycode, .state = e.state, .release = release};
  if (ibus && (pressesWaiting > 0 || std::ranges::any_of(imeKeys, [](const imeKey& k) { return k.press; }))) {
    // Behind a click whose field the engine has not heard of yet: offered in its turn.
    imeKeys.push_back({.events = std::move(r.Events), .offer = raw});
    return;
  }
  // Presses and releases go to IBus while an editor that takes its text has the focus; the
  // window decides what to deliver once IBus answered, and goes on drawing meanwhile.
  if (ibus && ibusFocused && offerKey(++imeKeySeq, raw)) {
    imeKeys.push_back({.id = imeKeySeq, .events = std::move(r.Events)});
    return;
  }
  if (!imeKeys.empty()) {
    imeKeys.push_back({.id = 0, .events = std::move(r.Events), .done = true, .deliver = true});
    return;
  }
  deliverKey(r.Events);
}

void x11Window::deliverKey(std::vector<io::input::Event>& events) {
  keysDelivered = true;
  for (io::input::Event& ev : events) {
    if (auto* t = std::get_if<key::EditEvent>(&ev)) {
      w.EditorInsert(t->Text);
    } else {
      w.ProcessEvent(std::move(ev));
    }
  }
}

void x11Window::handleButton(const XButtonEvent& e) {
  const bool press = e.type == ButtonPress;
  const key::Modifiers mods = xkb->Modifiers();
  auto b = x11ButtonOf(e.button, press, mods);
  if (!b) return;
  const f32::Point pos{float(e.x), float(e.y)};
  if (press) {
    pointerBtns |= b->Button;
    if (e.button == 1) {
      if (int code = resizeDirAt(e.x, e.y); code != 0) {
        x11BeginResize(x, xw, atoms, e.x_root, e.y_root, code, e.button, e.time);
        pointerBtns &= ~b->Button;  // its release goes to the window manager, never to us
        return;
      }
      auto action = w.ActionAt(pos);
      if (action && *action == sys::ActionMove && config.Mode != Fullscreen) {
        const int64_t t = int64_t(e.time) * 1'000'000;
        if (x11IsDoubleClick(lastMoveAt, lastMovePos.X, lastMovePos.Y, t, pos.X, pos.Y)) {
          lastMoveAt = 0;
          Configure({config.Mode == Maximized ? Windowed.Option() : Maximized.Option()});
        } else {
          lastMoveAt = t;
          lastMovePos = pos;
          if (config.Mode == Windowed) beginDrag(e);
        }
        return;
      }
    }
  } else {
    pointerBtns &= ~b->Button;
    if (e.button == 1) endDrag();
  }
  deliverPointer(io::input::Event{pointer::Event{.Kind = b->Kind,
                                                 .Source = pointer::Mouse,
                                                 .Time = msTime(e.time),
                                                 .Buttons = pointerBtns,
                                                 .Position = pos,
                                                 .Scroll = b->Scroll,
                                                 .Modifiers = mods}});
}

int x11Window::resizeDirAt(int px, int py) const {
  if (config.Mode != Windowed || config.Decorated) return 0;
  return hitResize(px, py, config.Size.X, config.Size.Y, x11ResizeBorder(metric.PxPerDp));
}

void x11Window::trackResizeCursor(int px, int py) {
  int code = resizeDirAt(px, py);
  if (code == edgeDir) return;
  edgeDir = code;
  defineXCursor(code == 0 ? cursor : x11EdgeCursor(code));
}

void x11Window::beginDrag(const XButtonEvent& e) {
  dragging = true;
  dragOffX = e.x;
  dragOffY = e.y;
  XGrabPointer(x, xw, False, ButtonPressMask | ButtonReleaseMask | PointerMotionMask, GrabModeAsync, GrabModeAsync,
               None, None, CurrentTime);
}

void x11Window::endDrag() {
  if (!dragging) return;
  dragging = false;
  XUngrabPointer(x, CurrentTime);
  XFlush(x);
}

void x11Window::defineXCursor(pointer::Cursor c) { xcursor.Show(x, xw, cursorName(c)); }

void x11Window::SetCursor(pointer::Cursor c) {
  if (!x) return;
  if (c == pointer::CursorNone) {
    cursor = c;
    if (edgeDir == 0) xcursor.Show(x, xw, "");
    return;
  }
  std::string_view name = cursorName(c);  // stops the program for values above 25
  if (edgeDir != 0) {
    cursor = c;  // shown when the pointer leaves the edge
    return;
  }
  cursor = xcursor.Show(x, xw, name) ? c : pointer::CursorDefault;
}

void x11Window::WriteClipboard(clipboardContent content) {
  if (clipboard) clipboard->Write(std::move(content.data), content.sensitive, CurrentTime);
}

void x11Window::setTitle(const app::Config& prev, const app::Config& cnf) {
  if (prev.Title == cnf.Title) return;
  config.Title = cnf.Title;
  x11SetTitle(x, xw, atoms, cnf.Title);
}

void x11Window::Configure(const std::vector<app::Option>& options) {
  if (!x) return;
  const app::Config prev = config;
  app::Config cnf = config;
  for (const app::Option& o : options) o(metric, cnf);
  const WindowMode want = cnf.Mode, cur = prev.Mode;
  auto state = [&](bool add, Atom a, Atom b) { x11SendWMState(x, xw, atoms, add, a, b); };
  bool acted = true;
  if (want == Windowed) {
    if (cur == Fullscreen) {
      state(false, atoms.wmStateFullscreen, 0);
      XResizeWindow(x, xw, unsigned(std::max(1, cnf.Size.X)), unsigned(std::max(1, cnf.Size.Y)));
    } else if (cur == Minimized) {
      x11Raise(x, xw, atoms);
    } else if (cur == Maximized) {
      state(false, atoms.wmStateMaximizedHorz, atoms.wmStateMaximizedVert);
    }
  } else if (want == Fullscreen) {
    if (cur == Fullscreen) acted = false;
    else {
      if (cur == Minimized) x11Raise(x, xw, atoms);
      state(true, atoms.wmStateFullscreen, 0);
    }
  } else if (want == Minimized) {
    if (cur == Windowed || cur == Maximized) XIconifyWindow(x, xw, DefaultScreen(x));
    else acted = false;
  } else if (want == Maximized) {
    if (cur == Fullscreen) acted = false;
    else {
      if (cur == Minimized) x11Raise(x, xw, atoms);
      state(true, atoms.wmStateMaximizedHorz, atoms.wmStateMaximizedVert);
      setTitle(prev, cnf);
    }
  }
  if (acted) config.Mode = want;
  if (want == Windowed) {
    setTitle(prev, cnf);
    if (cnf.Size != prev.Size) {
      config.Size = cnf.Size;
      XResizeWindow(x, xw, unsigned(std::max(1, cnf.Size.X)), unsigned(std::max(1, cnf.Size.Y)));
    }
    bool hints = false;
    if (cnf.MinSize != prev.MinSize) {
      config.MinSize = cnf.MinSize;
      hints = true;
    }
    if (cnf.MaxSize != prev.MaxSize) {
      config.MaxSize = cnf.MaxSize;
      hints = true;
    }
    if (hints) x11SetSizeLimits(x, xw, config.MinSize.X, config.MinSize.Y, config.MaxSize.X, config.MaxSize.Y);
  }
  if (cnf.Decorated != prev.Decorated) {
    config.Decorated = cnf.Decorated;
    x11SetMotifDecorations(x, xw, cnf.Decorated);
  }
  XFlush(x);
  w.ProcessEvent(ConfigEvent{config});
}

void x11Window::EditorStateChanged(const editorState& old, const editorState& now) {
  if (old.focus != now.focus) {
    // Another field has the keys: the engine hears of it at the end of the frame (FocusOut and
    // FocusIn), and the old field ended its composition as the engine asked when it lost them.
    fieldChanged = true;
    w.SetComposingRegion({-1, -1});
    return;
  }
  if (old.EditorState.Selection.Range == now.EditorState.Selection.Range &&
      areSnippetsConsistent(old.EditorState.Snippet, now.EditorState.Snippet)) {
    return;
  }
  // An edit from outside ends the composition. A Reset now would reach the engine behind the
  // keys offered since, so it is sent only for edits the engine knows nothing of: not for those
  // of keys it saw, which it did not take or was reset for already.
  if (ibus && ibusFocused && !keysDelivered) ibus->Reset();
  w.SetComposingRegion({-1, -1});  // delivers the CompositionEvent {-1, -1}
}

void x11Window::SetInputHint(keyInputHint hint) {
  inputHint = hint;
  if (!inFrame) updateIBusFocus();
}

base::Result<std::unique_ptr<context>> x11Window::NewContext() {
  if (!x11EGLFactory) return base::Fail("x11: no available GPU backends");
  return x11EGLFactory(x11View{x, xw, destroyed});
}

void x11Window::Perform(sys::Action actions) {
  if (!x) return;
  if (actions.Contain(sys::ActionRaise)) x11Raise(x, xw, atoms);
  if (actions.Contain(sys::ActionCenter)) x11Center(x, xw, config.Size.X, config.Size.Y);
  if (actions.Contain(sys::ActionClose)) close();
  XFlush(x);
}

void x11Window::close() {
  ibusRetrying.reset();
  ibus.reset();
  Atom protocols = XInternAtom(x, "WM_PROTOCOLS", True);
  x11SendClientMessage(x, xw, xw, protocols, {long(atoms.evDelWindow), CurrentTime, 0, 0, 0}, NoEventMask);
}

std::optional<std::string> x11InputMethodOwner(const char* xmodifiers) {
  if (!xmodifiers) return std::nullopt;
  if (std::strstr(xmodifiers, "@im=ibus")) return std::string();
  if (std::strstr(xmodifiers, "@im=fcitx")) return x11FcitxProgram;
  return std::nullopt;
}

base::Result<void> newX11Window(callbacks& cb, const std::vector<app::Option>& options) {
  return x11Window::start(cb, options);
}

}  // namespace vetra::app::detail
