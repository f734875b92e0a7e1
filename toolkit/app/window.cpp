#include "toolkit/app/app.h"

#include <unistd.h>

#include <fstream>
#include <future>
#include <iterator>

#include "base/panic.h"
#include "base/utf8.h"
#include "toolkit/app/driver.h"
#include "toolkit/app/timer.h"
#include "toolkit/font/builtin/builtin.h"
#include "toolkit/internal/debug/debug.h"
#include "toolkit/text/shaper.h"
#include "toolkit/widget/material/decorations.h"

namespace vetra::app {
namespace {

namespace system = io::system;
using detail::inputKind;

// The base name of the program, read from the process's own command line.
std::string programName() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string arg0;
  std::getline(in, arg0, '\0');
  size_t slash = arg0.rfind('/');
  return slash == std::string::npos ? arg0 : arg0.substr(slash + 1);
}

}  // namespace

std::string AppID = programName();

Option WindowMode::Option() const {
  WindowMode m = *this;
  return [m](unit::Metric, Config& c) { c.Mode = m; };
}

Option Title(std::string title) {
  return [title = std::move(title)](unit::Metric, Config& c) { c.Title = title; };
}

Option Size(unit::Dp width, unit::Dp height) {
  return [width, height](unit::Metric m, Config& c) {
    c.Size = {m.Dp(width), m.Dp(height)};
    c.Mode = Windowed;
  };
}

Option MinSize(unit::Dp width, unit::Dp height) {
  return [width, height](unit::Metric m, Config& c) { c.MinSize = {m.Dp(width), m.Dp(height)}; };
}

Option Decorated(bool on) {
  return [on](unit::Metric, Config& c) { c.Decorated = on; };
}

Option detail::decoHeightOpt(unit::Dp h) {
  return [h](unit::Metric, Config& c) { c.decoHeight = h; };
}

layout::Context NewContext(op::Ops& ops, const FrameEvent& e) {
  ops.Reset();
  image::Point size = e.Size;
  const Insets& in = e.Insets;
  if (in.Top.V != 0 || in.Bottom.V != 0 || in.Left.V != 0 || in.Right.V != 0) {
    const int top = e.Metric.Dp(in.Top), bottom = e.Metric.Dp(in.Bottom);
    const int left = e.Metric.Dp(in.Left), right = e.Metric.Dp(in.Right);
    op::Offset({left, top}).Add(ops);
    size.X -= left + right;
    size.Y -= top + bottom;
  }
  layout::Context gtx;
  gtx.Constraints = layout::Exact(size);
  gtx.Metric = e.Metric;
  gtx.Now = e.Now;
  gtx.Source = e.Source;
  gtx.Ops = &ops;
  return gtx;
}

void Main() {
  for (;;) pause();
}

Window::Window() : callbacks_(std::make_unique<detail::callbacks>(this)) {}

Window::~Window() {
  // A window dropped while it runs: its timer task must not outlive it.
  if (timer_) timer_->Quit();
}

void Window::init() {
  started_ = true;
  internal::debug::Parse();

  // The bar height: a title bar without buttons or title, laid out in 0 × 200 px at 1 px per dp.
  decorationsState& deco = decorations_;
  deco.Theme = widget::material::NewTheme();
  deco.Theme->Shaper = std::make_shared<text::Shaper>(
      text::NewShaper({text::NoSystemFonts(), text::WithCollection(font::builtin::Regular())}));
  {
    op::Ops scratch;
    layout::Context gtx;
    gtx.Constraints.Max = {0, 200};
    gtx.Ops = &scratch;
    layout::Dimensions d = widget::material::Decorations(*deco.Theme, &deco.Decorations, {}, "").Layout(gtx);
    deco.height = unit::Dp(static_cast<float>(d.Size.Y));
  }

  std::vector<app::Option> options = {Size(unit::Dp(800), unit::Dp(600)), Title("Vetra"), Decorated(true)};
  options.insert(options.end(), std::make_move_iterator(initialOpts_.begin()),
                 std::make_move_iterator(initialOpts_.end()));
  initialOpts_.clear();
  Config cnf;
  for (const app::Option& o : options) o(unit::Metric{}, cnf);
  nocontext_ = cnf.CustomRenderer;
  deco.enabled = cnf.Decorated;
  // The bar's height only when the application allows decorations, as every later Option
  // passes it: a back end that makes room for the bar (Wayland) must not add it to a window
  // that never shows one.
  options.push_back(detail::decoHeightOpt(deco.enabled ? deco.height : unit::Dp(0)));

  imeState_.compose = {-1, -1};
  detail::newWindow(*callbacks_, options);

  std::vector<system::Action> actions = std::move(initialActions_);
  initialActions_.clear();
  for (system::Action a : actions) Perform(a);
}

app::Event Window::Event() {
  {
    std::lock_guard l(invMu_);
    eventThread_ = std::this_thread::get_id();
  }
  if (driver_ == nullptr && !started_) init();
  app::Event e;
  if (driver_ != nullptr) {
    e = driver_->Event();
  } else if (auto [next, ok] = nextEvent(); ok) {
    e = std::move(next);
  } else if (destroyed_) {
    return *destroyed_;
  } else {
    base::panic("window initialization failed without a DestroyEvent");
  }
  if (auto* d = std::get_if<DestroyEvent>(&e)) destroyed_ = *d;
  return e;
}

void Window::Option(std::vector<app::Option> options) {
  if (options.empty()) return;
  if (driver_ == nullptr) {
    initialOpts_.insert(initialOpts_.end(), std::make_move_iterator(options.begin()),
                        std::make_move_iterator(options.end()));
    return;
  }
  Run([&] {
    Config cnf;
    cnf.Decorated = decorations_.enabled;
    for (const app::Option& o : options) o(metric_, cnf);
    decorations_.enabled = cnf.Decorated;
    options.push_back(detail::decoHeightOpt(decorations_.enabled ? decorations_.height : unit::Dp(0)));
    driver_->Configure(options);
    setNextFrame(Time{});
    updateAnimation();
  });
}

void Window::Perform(system::Action actions) {
  auto [modes, rest] = detail::splitModes(actions);
  Option(std::move(modes));
  if (!rest) return;
  if (driver_ == nullptr) {
    initialActions_.push_back(rest);
    return;
  }
  Run([&] { driver_->Perform(actions); });
}

void Window::Invalidate() {
  std::lock_guard l(invMu_);
  if (mayInvalidate_ && driver_ != nullptr) {
    mayInvalidate_ = false;
    driver_->Invalidate();
  } else if (frameOut_ && std::this_thread::get_id() != eventThread_) {
    // The outstanding wake-up's frame is with the application, which may have read the state
    // this call announces a change of. The loop's own calls during a frame are left as they
    // are: a layout that asks on every frame would otherwise never let the loop rest.
    missedInvalidate_ = true;
  }
}

void Window::Run(const std::function<void()>& f) {
  if (driver_ == nullptr) {
    f();
    return;
  }
  std::promise<void> done;
  driver_->Run([&] {
    f();
    done.set_value();
  });
  done.get_future().wait();
}

Config Window::effectiveConfig() const {
  Config c = decorations_.Config;
  c.Size.Y -= decorations_.currentHeight;
  c.Decorated = decorations_.enabled || c.Decorated;
  return c;
}

bool Window::processEvent(detail::anyEvent ev) {
  return std::visit(
      [&](auto& e) -> bool {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, std::monostate>) {
          return true;
        } else if constexpr (std::is_same_v<E, detail::wakeupEvent>) {
          coalesced_.wakeup = true;
          return true;
        } else if constexpr (std::is_same_v<E, std::shared_ptr<ClosingEvent>>) {
          coalesced_.closing = e;
          return true;
        } else if constexpr (std::is_same_v<E, DestroyEvent>) {
          if (gpuErr_) e.Err = gpuErr_;
          destroyGPU();
          {
            std::lock_guard l(invMu_);
            mayInvalidate_ = false;
            driver_ = nullptr;
          }
          // The task may be calling Invalidate, which takes invMu: never wait for it under the lock.
          if (timer_) {
            timer_->Quit();
            timer_.reset();
          }
          coalesced_.destroy = std::move(e);
          return true;
        } else if constexpr (std::is_same_v<E, detail::frameEvent>) {
          prepareFrame(std::move(e));
          return true;
        } else if constexpr (std::is_same_v<E, ConfigEvent>) {
          decorations_.Decorations.Maximized = e.Config.Mode == Maximized;
          const bool wasFocused = decorations_.Config.Focused;
          decorations_.Config = e.Config;
          e.Config = effectiveConfig();
          coalesced_.cfg = std::move(e);
          if (const bool focused = decorations_.Config.Focused; focused != wasFocused) {
            if (!focused) queue_.Queue(io::pointer::Event{.Kind = io::pointer::Cancel});
            queue_.Queue(io::key::FocusEvent{focused});
          }
          auto [t, wanted] = queue_.WakeupTime();
          if (wanted) {
            setNextFrame(t);
            updateAnimation();
          }
          return wanted;
        } else if constexpr (std::is_same_v<E, X11ViewEvent> || std::is_same_v<E, WaylandViewEvent>) {
          // An ended native window also ends the renderer made for it; the context stays, and the
          // next frame makes a new renderer on it.
          if (!e.Valid()) releaseRenderer();
          coalesced_.view = e;
          return true;
        } else {
          return input(std::move(e));
        }
      },
      ev);
}

namespace {

// Events the window makes itself from the input method's operations: they carry ranges of the
// window's own editor state, which already counts them.
bool windowMade(const io::input::Event& e) {
  return std::holds_alternative<io::key::EditEvent>(e) || std::holds_alternative<io::key::SnippetEvent>(e) ||
         std::holds_alternative<io::key::SelectionEvent>(e) || std::holds_alternative<io::key::CompositionEvent>(e);
}

// What an input is to the focused editor, which takes a frame's pointer input before its keys
// and text, and its clicks before the drags and releases: keys and text may share a frame, in
// order, and so may one press and the pointer input after it, but the two kinds may not. A key
// after text waits too (textPending_), for the page that reads its shortcuts before the editor.
detail::inputKind kindOf(const io::input::Event& e) {
  using K = detail::inputKind;
  if (auto* k = std::get_if<io::key::Event>(&e)) {
    // A key that types (its text follows it) or a bare modifier moves no editor: typing never
    // waits for a frame.
    namespace key = io::key;
    const bool chord = k->Modifiers.Contain(key::ModCtrl) || k->Modifiers.Contain(key::ModCommand) ||
                       k->Modifiers.Contain(key::ModAlt) || k->Modifiers.Contain(key::ModSuper);
    const std::string_view n = k->Name;
    const bool typing = (n.size() == 1 && n[0] > ' ' && n[0] < 0x7f) || n == key::NameSpace || n == key::NameShift ||
                        n == key::NameCtrl || n == key::NameAlt || n == key::NameSuper;
    return k->State == key::Press && (chord || !typing) ? K::key : K::free;
  }
  if (auto* p = std::get_if<io::pointer::Event>(&e)) {
    if (p->Kind == io::pointer::Press) return K::press;
    const bool moves = p->Kind == io::pointer::Release || p->Kind == io::pointer::Drag || p->Kind == io::pointer::Scroll;
    return moves ? K::pointer : K::free;
  }
  return std::holds_alternative<io::transfer::DataEvent>(e) ? K::key : K::free;
}

// Whether the key may make the focused widget ask for the clipboard (a paste's shortcut): what
// comes after it waits until the frame that shows it to the widget tells whether a paste began.
bool mayPaste(const io::input::Event& e) {
  auto* k = std::get_if<io::key::Event>(&e);
  return k && k->State == io::key::Press && k->Name == "V" && k->Modifiers.Contain(io::key::ModCtrl);
}

}  // namespace

bool Window::input(io::input::Event e) {
  if (windowMade(e)) return processInput(e);
  if (auto* d = std::get_if<io::transfer::DataEvent>(&e); d && (pasting_ || !d->Open)) {
    // The text of the paste that the inputs behind it wait for: it goes first, and they follow
    // once the editor has taken it. Without data the read found nothing to paste, and no widget
    // hears of it.
    pasting_ = false;
    bool wanted = false;
    if (d->Open) {
      noteInput(inputKind::key);
      wanted = processInput(e);
    }
    if (!held_.empty()) {
      setNextFrame(Time{});
      updateAnimation();
    }
    return wanted || !held_.empty();
  }
  const inputKind kind = kindOf(e);
  if (held_.empty() && mayRun(kind)) {
    noteInput(kind);
    if (mayPaste(e)) mayPaste_ = true;
    return processInput(e);
  }
  inOrder(
      [this, e = std::move(e)] {
        if (mayPaste(e)) mayPaste_ = true;
        processInput(e);
      },
      kind);
  return true;
}

bool Window::mayRun(inputKind k) const {
  if (pasting_ || mayPaste_) return false;
  switch (k) {
    case inputKind::free: return true;
    case inputKind::key: return pending_ != inputKind::pointer && !textPending_;
    case inputKind::pointer: return pending_ != inputKind::key;
    case inputKind::press: return pending_ == inputKind::free;
    case inputKind::text: return !editorStale_ && pending_ != inputKind::pointer;
  }
  return true;
}

void Window::noteInput(inputKind k) {
  if (k == inputKind::free) return;
  // Text the window inserts leaves its editor state current; a key or a click may move the
  // editor's caret in ways only the editor knows.
  if (k != inputKind::text) editorStale_ = true;
  if (k == inputKind::text) textPending_ = true;
  pending_ = k == inputKind::pointer || k == inputKind::press ? inputKind::pointer : inputKind::key;
}

void Window::inOrder(std::function<void()> f, inputKind kind) {
  if (held_.empty() && mayRun(kind)) {
    noteInput(kind);
    f();
    return;
  }
  held_.push_back({std::move(f), kind});
  // The frame that lets the editor take what came before; a paste's text brings its own, or
  // its deadline ends the wait.
  setNextFrame(pasting_ ? pasteDeadline_ : Time{});
  updateAnimation();
}

void Window::releaseHeld() {
  editorStale_ = mayPaste_ = textPending_ = false;
  pending_ = inputKind::free;
  if (pasting_ && std::chrono::steady_clock::now() >= pasteDeadline_) pasting_ = false;
  while (!held_.empty() && mayRun(held_.front().kind)) {
    heldInput h = std::move(held_.front());
    held_.pop_front();
    noteInput(h.kind);
    h.run();
  }
  if (held_.empty()) return;
  setNextFrame(pasting_ ? pasteDeadline_ : Time{});
}

bool Window::processInput(const io::input::Event& e) {
  std::optional<io::input::FocusDirection> dir;
  if (auto* k = std::get_if<io::key::Event>(&e); k && k->State == io::key::Press && k->Name == io::key::NameTab) {
    if (k->Modifiers == io::key::Modifiers{}) dir = io::input::FocusForward;
    if (k->Modifiers == io::key::ModShift) dir = io::input::FocusBackward;
  }
  if (dir) {
    // Only a key filter that names Tab takes it; else it moves the focus.
    queue_.Queue(io::input::SystemEvent{std::get<io::key::Event>(e)});
  } else {
    queue_.Queue(std::span<const io::input::Event>(&e, 1));
  }
  auto [t, wanted] = queue_.WakeupTime();
  if (dir && !wanted) {
    moveFocus(*dir);
    std::tie(t, wanted) = queue_.WakeupTime();
  }
  updateCursor();
  if (wanted) {
    setNextFrame(t);
    updateAnimation();
  }
  return wanted;
}

void Window::moveFocus(io::input::FocusDirection dir) {
  queue_.MoveFocus(dir);
  if (queue_.WakeupTime().second) queue_.RevealFocus(viewport_);
}

std::pair<app::Event, bool> Window::nextEvent() {
  struct clearWakeup {
    bool& w;
    ~clearWakeup() { w = false; }
  } clear{coalesced_.wakeup};
  eventSummary& s = coalesced_;
  if (s.framePending) {
    op::Ops empty;
    processFrame(empty);
  }
  if (s.view) {
    ViewEvent v = *s.view;
    s.view.reset();
    return {std::visit([](auto& e) -> app::Event { return e; }, v), true};
  }
  if (s.closing) return {std::exchange(s.closing, nullptr), true};
  if (s.destroy) {
    DestroyEvent d = std::move(*s.destroy);
    s = eventSummary{};
    return {std::move(d), true};
  }
  if (s.cfg) {
    ConfigEvent c = std::move(*s.cfg);
    s.cfg.reset();
    return {std::move(c), true};
  }
  if (s.frame) {
    FrameEvent f = std::move(*s.frame);
    s.frame.reset();
    s.framePending = true;
    std::lock_guard l(invMu_);
    frameOut_ = true;
    return {std::move(f), true};
  }
  if (s.wakeup) return {detail::wakeupEvent{}, true};
  std::lock_guard l(invMu_);
  frameOut_ = false;
  if (std::exchange(missedInvalidate_, false) && driver_ != nullptr) {
    driver_->Invalidate();  // the wake-up stays outstanding
  } else {
    mayInvalidate_ = driver_ != nullptr;
  }
  return {detail::wakeupEvent{}, false};
}

void Window::setNextFrame(Time t) {
  if (!hasNextFrame_ || t < nextFrame_) {
    hasNextFrame_ = true;
    nextFrame_ = t;
  }
}

void Window::updateAnimation() {
  if (driver_ == nullptr) return;
  const bool due = hasNextFrame_ && nextFrame_ <= std::chrono::steady_clock::now();
  if (hasNextFrame_ && !due) scheduleInvalidate(nextFrame_);
  if (due != animating_) {
    animating_ = due;
    driver_->SetAnimating(due);
  }
}

void Window::scheduleInvalidate(Time t) {
  if (!timer_) timer_ = std::make_unique<detail::redrawTimer>([this] { Invalidate(); });
  timer_->Update(t);
}

namespace detail {

std::pair<std::vector<app::Option>, system::Action> splitModes(system::Action actions) {
  std::vector<app::Option> modes;
  system::Action rest = actions;
  const std::pair<system::Action, WindowMode> table[] = {
      {system::ActionMinimize, Minimized},
      {system::ActionMaximize, Maximized},
      {system::ActionUnmaximize, Windowed},
      {system::ActionFullscreen, Fullscreen},
  };
  for (auto [bit, mode] : table) {
    if (actions.Contain(bit)) {
      modes.push_back(mode.Option());
      rest &= ~bit;
    }
  }
  return {std::move(modes), rest};
}

void callbacks::SetDriver(std::unique_ptr<driver> d) {
  if (!d) base::panic("nil driver");
  std::lock_guard l(w_->invMu_);
  w_->backend_ = std::move(d);
  w_->driver_ = w_->backend_.get();
}

bool callbacks::ProcessEvent(anyEvent e) { return w_->processEvent(std::move(e)); }

void callbacks::ProcessFrame(op::Ops& ops) { w_->processFrame(ops); }

std::pair<app::Event, bool> callbacks::nextEvent() { return w_->nextEvent(); }

void callbacks::Invalidate() {
  w_->setNextFrame(Time{});
  w_->updateAnimation();
  w_->processEvent(wakeupEvent{});
}

std::optional<io::system::Action> callbacks::ActionAt(f32::Point p) const { return w_->queue_.ActionAt(p); }

editorState callbacks::EditorState() const { return w_->imeState_; }

void callbacks::deliver(io::input::Event e) { w_->driver_->ProcessEvent(std::move(e)); }

void callbacks::SetComposingRegion(io::key::Range r, bool clearOnBlur) {
  w_->imeState_.compose = r;
  deliver(io::key::CompositionEvent{r.Start, r.End, clearOnBlur});
}

void callbacks::SetEditorSelection(io::key::Range r) {
  w_->imeState_.EditorState.Selection.Range = r;
  deliver(io::key::SelectionEvent{r.Start, r.End});
}

void callbacks::EditorReplace(io::key::Range r, std::string_view text) {
  w_->imeState_.Replace(r.Start, r.End, text);
  deliver(io::key::EditEvent{.Range = r, .Text = std::string(text)});
  const io::key::Range sn = w_->imeState_.EditorState.Snippet.Range;
  deliver(io::key::SnippetEvent{sn.Start, sn.End});
}

void callbacks::EditorInsert(std::string_view text) {
  w_->inOrder([this, t = std::string(text)] { insert(t); }, inputKind::text);
}

void callbacks::insert(std::string_view text) {
  const io::key::Range sel = w_->imeState_.EditorState.Selection.Range;
  EditorReplace(sel, text);
  const int caret = std::min(sel.Start, sel.End) + static_cast<int>(base::utf8::RuneCount(text));
  w_->imeState_.EditorState.Selection.Range = {caret, caret};
  deliver(io::key::SelectionEvent{caret, caret});
}

void callbacks::EditInOrder(std::function<void()> f) { w_->inOrder(std::move(f), inputKind::text); }

void callbacks::SetEditorSnippet(io::key::Range r) {
  if (r == w_->imeState_.EditorState.Snippet.Range) return;
  deliver(io::key::SnippetEvent{r.Start, r.End});
}

}  // namespace detail
}  // namespace vetra::app
