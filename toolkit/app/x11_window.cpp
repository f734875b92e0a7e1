#include "toolkit/app/x11_window.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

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

// Hands what IBus composes from its signal thread to the loop thread, without waiting.
class ibusEventHandler final : public app::ibus::EventHandler {
 public:
  explicit ibusEventHandler(x11Window& w) : w_(w) {}
  void Event(std::string text, key::Range sel, bool first, bool second) override;

 private:
  x11Window& w_;
};

class x11Window final : public driver {
 public:
  explicit x11Window(callbacks& cb) : w(cb) {}
  ~x11Window() override { destroy(); }

  static base::Result<void> start(callbacks& cb, const std::vector<app::Option>& options);

  void Configure(const std::vector<app::Option>& options) override;
  void EditorStateChanged(const editorState& old, const editorState& now) override;
  app::Event Event() override;
  void Frame(op::Ops& ops) override { w.ProcessFrame(ops); }
  void Invalidate() override;
  base::Result<std::unique_ptr<context>> NewContext() override;
  void Perform(sys::Action actions) override;
  void ProcessEvent(anyEvent e) override { w.ProcessEvent(std::move(e)); }
  void ReadClipboard() override {
    if (clipboard) clipboard->Read(CurrentTime);
  }
  void Run(const std::function<void()>& f) override { f(); }
  void SetAnimating(bool on) override { animating = on; }
  void SetCursor(pointer::Cursor c) override;
  void SetInputHint(keyInputHint hint) override;
  void ShowTextInput(bool) override {}
  void WriteClipboard(clipboardContent content) override;

  // Queues f to run on the loop thread (the input method's signals) and wakes the loop. Never
  // blocks and never drops: a commit that waits behind a busy loop still lands, in order.
  void runOnLoop(std::function<void()> f);
  // Applies an update of the input method on the loop thread.
  void applyIBus(const std::string& text, key::Range sel, bool first, bool second) {
    applyIBusUpdate(w, text, sel, first, second);
  }

  Display* display() const { return x; }
  ::Window window() const { return xw; }

 private:
  void dispatch();
  bool handleEvents();
  void handleKey(const XKeyEvent& e);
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
  // The handler outlives the client, which calls it until it stops.
  ibusEventHandler ibusHandler{*this};
  std::unique_ptr<app::ibus::IBus> ibus;
  // The focused editor's kind of text: a password never goes through the input method.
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
                   ExposureMask | StructureNotifyMask | FocusChangeMask;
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
  if (const char* mods = std::getenv("XMODIFIERS"); mods && std::strstr(mods, "@im=ibus")) {
    // A failure was logged under the "ime" switch; the window works without an input method.
    if (auto c = app::ibus::Start(XDisplayString(dpy), &self->ibusHandler); c && *c) self->ibus = std::move(*c);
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
  ibus.reset();  // joins its signal thread before the queue and the pipe go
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
    XDestroyWindow(x, xw);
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
  w_.runOnLoop([w = &w_, text = std::move(text), sel, first, second] { w->applyIBus(text, sel, first, second); });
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
        w.ProcessEvent(io::input::Event{pointer::Event{.Kind = pointer::Move,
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
        if (ibus) ibus->Focused(config.Focused);
        break;
      case Expose:
        redraw = xev.xexpose.count == 0;
        break;
      case ConfigureNotify:
        if (xev.xconfigure.width != config.Size.X || xev.xconfigure.height != config.Size.Y) {
          config.Size = {xev.xconfigure.width, xev.xconfigure.height};
          w.ProcessEvent(ConfigEvent{config});
        }
        break;
      case SelectionRequest:
      case SelectionNotify:
      case PropertyNotify:
        if (auto text = clipboard->Handle(xev)) {
          std::string s = std::move(*text);
          w.ProcessEvent(io::input::Event{io::transfer::DataEvent{
              .Type = "application/text", .Open = [s] { return io::transfer::StringReader(s); }}});
        }
        break;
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
  const auto st = e.type == KeyPress ? key::Press : key::Release;
  auto r = xkb->DispatchKey(e.keycode, st);
  if (st == key::Press && ibus && ibus->Connected() && inputHint != key::HintPassword &&
      ibus->ProcessKey(r.Sym, e.keycode, e.state)) {
    int rx = 0, ry = 0;
    ::Window child;
    XTranslateCoordinates(x, xw, DefaultRootWindow(x), 0, 0, &rx, &ry, &child);
    const ibusRect c = ibusCaretRect(w.EditorState(), rx, ry);
    ibus->SetCursorLocation(c.x0, c.y0, c.x1, c.y1);
    return;
  }
  for (io::input::Event& ev : r.Events) {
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
  w.ProcessEvent(io::input::Event{pointer::Event{.Kind = b->Kind,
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
  if (old.EditorState.Selection.Range == now.EditorState.Selection.Range &&
      areSnippetsConsistent(old.EditorState.Snippet, now.EditorState.Snippet)) {
    return;
  }
  if (ibus) ibus->Reset();
  w.SetComposingRegion({-1, -1});  // delivers the CompositionEvent {-1, -1}
}

void x11Window::SetInputHint(keyInputHint hint) {
  const bool toPassword = hint == key::HintPassword && inputHint != key::HintPassword;
  inputHint = hint;
  if (!toPassword || !ibus) return;
  // A composition under way ends before the password's first key.
  if (ibus->Compositing() || w.EditorState().compose.Start != -1) {
    ibus->Reset();
    w.SetComposingRegion({-1, -1});
  }
}

base::Result<std::unique_ptr<context>> x11Window::NewContext() {
  if (!x11EGLFactory) return base::Fail("x11: no available GPU backends");
  return x11EGLFactory(x11View{x, xw});
}

void x11Window::Perform(sys::Action actions) {
  if (!x) return;
  if (actions.Contain(sys::ActionRaise)) x11Raise(x, xw, atoms);
  if (actions.Contain(sys::ActionCenter)) x11Center(x, xw, config.Size.X, config.Size.Y);
  if (actions.Contain(sys::ActionClose)) close();
  XFlush(x);
}

void x11Window::close() {
  ibus.reset();
  Atom protocols = XInternAtom(x, "WM_PROTOCOLS", True);
  x11SendClientMessage(x, xw, xw, protocols, {long(atoms.evDelWindow), CurrentTime, 0, 0, 0}, NoEventMask);
}

base::Result<void> newX11Window(callbacks& cb, const std::vector<app::Option>& options) {
  return x11Window::start(cb, options);
}

}  // namespace vetra::app::detail
