// The toolkit's top-level window. The application makes one `Window`, gives it options and
// actions (before or after it starts), and calls `Event` in a loop on one thread, the
// event-loop thread. The first `Event` call starts the window on the first platform back end
// that works (X11, then Wayland); every call returns the next window event, blocking inside the
// back end until there is one. Input never reaches the application as a window event: the
// window feeds it to its input router, and widgets read it through the `FrameEvent`'s Source.
//
//   app::Window w;
//   w.Option({app::Title("korvel"), app::Size(unit::Dp(1024), unit::Dp(768)), app::Decorated(false)});
//   op::Ops ops;
//   for (;;) {
//     app::Event e = w.Event();
//     if (auto* d = std::get_if<app::DestroyEvent>(&e)) return d->Err;   // always the last event
//     if (auto* f = std::get_if<app::FrameEvent>(&e)) {
//       layout::Context gtx = app::NewContext(ops, *f);
//       page.Layout(gtx);
//       f->Frame(ops);
//     }
//   }
//
// Any thread may call `Invalidate` to ask for a frame; widgets ask for later frames through
// the router, and a timer task wakes the loop when such a frame is due. Calls while a wake-up is
// outstanding make no more wake-ups, but one from another thread after the loop handed out a
// frame makes the next frame: that frame's layout may have read the state before the change.
//
// Pending events are coalesced into one slot per kind and returned in a fixed order: the
// native-view change, the close request, the destroy (which discards everything else), the
// configuration, the frame request (only the latest), and a bare wakeup. A `FrameEvent` that
// the application does not submit before it asks for the next event is submitted empty.
//
// Once the `DestroyEvent` is recorded the window never starts again: `Event` returns what is
// still pending and then the same `DestroyEvent` on every call.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include "base/error.h"
#include "toolkit/app/editor_state.h"
#include "toolkit/image/color/color.h"
#include "toolkit/image/image.h"
#include "toolkit/io/input/router.h"
#include "toolkit/io/pointer/cursor.h"
#include "toolkit/gpu/gpu.h"
#include "toolkit/io/system/action.h"
#include "toolkit/layout/layout.h"
#include "toolkit/op/op.h"
#include "toolkit/unit/unit.h"
#include "toolkit/widget/decorations.h"
#include "toolkit/widget/material/theme.h"

namespace vetra::app {

using Time = std::chrono::steady_clock::time_point;

struct Config;
// Edits a configuration; lengths in dp become pixels with the metric given.
using Option = std::function<void(unit::Metric, Config&)>;

struct WindowMode {
  uint8_t V = 0;
  // "windowed", "fullscreen", "minimized", "maximized"; "" for any other value.
  std::string_view String() const;
  // The option that sets this mode.
  app::Option Option() const;
  friend bool operator==(WindowMode, WindowMode) = default;
};
inline constexpr WindowMode Windowed{0}, Fullscreen{1}, Minimized{2}, Maximized{3};

struct Orientation {
  uint8_t V = 0;
  // "any", "landscape", "portrait"; "" for any other value.
  std::string_view String() const;
  friend bool operator==(Orientation, Orientation) = default;
};
inline constexpr Orientation AnyOrientation{0}, LandscapeOrientation{1}, PortraitOrientation{2};

// A window's configuration. Options set Size, MinSize, Title, Mode, Decorated and decoHeight;
// the back ends set Focused; the other fields stay zero on X11 and Wayland.
struct Config {
  image::Point Size, MaxSize, MinSize;  // pixels
  std::string Title;
  WindowMode Mode;
  image::color::NRGBA StatusColor, NavigationColor;
  app::Orientation Orientation;
  // No GPU context or renderer is ever made.
  bool CustomRenderer = false;
  // The application allows decorations (reported: the platform draws them).
  bool Decorated = false;
  bool TopMost = false;
  bool Focused = false;
  // The height of the toolkit's own title bar, set by the window itself.
  unit::Dp decoHeight;
  friend bool operator==(const Config&, const Config&) = default;
};

Option Title(std::string title);
// Sets the size and puts the window back into Windowed mode.
Option Size(unit::Dp width, unit::Dp height);
Option MinSize(unit::Dp width, unit::Dp height);
// Whether the window may be decorated: by the platform, or else by the toolkit's title bar.
Option Decorated(bool on);

// The frame's edges covered by system UI; always zero on X11 and Wayland.
struct Insets {
  unit::Dp Top{}, Bottom{}, Left{}, Right{};
};

// A frame to draw: lay out with a Context from `NewContext`, then hand the op list to `Frame`.
struct FrameEvent {
  Time Now{};
  unit::Metric Metric{};
  // Pixels, below the toolkit title bar when it shows.
  image::Point Size{};
  app::Insets Insets{};
  std::function<void(op::Ops&)> Frame{};
  io::input::Source Source{};
};

// The configuration in effect (the size below the toolkit title bar).
struct ConfigEvent {
  app::Config Config;
};

// The window has ended; always its last event. Err is why, when it ended on an error.
struct DestroyEvent {
  std::optional<base::Error> Err;
};

// The user or the platform asked to close the window; it closes on the next `Event` call.
// The back end hands out one shared record per request.
struct ClosingEvent {
  bool abort = false;
};

// The native handles of the window on X11 (zero when the window ended).
struct X11ViewEvent {
  void* Display = nullptr;
  uintptr_t Window = 0;
  bool Valid() const { return Display != nullptr || Window != 0; }
};

// The native handles of the window on Wayland (zero when the window ended).
struct WaylandViewEvent {
  void* Display = nullptr;
  void* Surface = nullptr;
  void* Toplevel = nullptr;
  bool Valid() const { return Display != nullptr || Surface != nullptr || Toplevel != nullptr; }
};

using ViewEvent = std::variant<X11ViewEvent, WaylandViewEvent>;
inline bool Valid(const ViewEvent& v) {
  return std::visit([](const auto& e) { return e.Valid(); }, v);
}

namespace detail {
// Only a wakeup was pending; the application ignores it.
struct wakeupEvent {};
class callbacks;
class driver;
class context;
class redrawTimer;
}  // namespace detail

// What `Event` returns.
using Event = std::variant<FrameEvent, ConfigEvent, DestroyEvent, std::shared_ptr<ClosingEvent>, X11ViewEvent,
                           WaylandViewEvent, detail::wakeupEvent>;

namespace detail {
// A back end's request for a frame; Sync asks to refresh the GPU surface before drawing.
struct frameEvent {
  app::FrameEvent FrameEvent;
  bool Sync = false;
};
// Everything a back end hands the window: the window events and the input for the router. The
// empty alternative asks for a redraw and nothing else.
// How an input waits for the inputs before it (window.cpp): free (never moves an editor), a key
// or a paste's text, pointer input that can move the caret (a press starts a gesture of its
// own), text the window inserts (it reads the editor state).
enum class inputKind { free, key, pointer, press, text };
using anyEvent = std::variant<std::monostate, wakeupEvent, std::shared_ptr<ClosingEvent>, DestroyEvent, frameEvent,
                              ConfigEvent, X11ViewEvent, WaylandViewEvent, io::input::Event>;
}  // namespace detail

// The application identifier the back ends give the platform. At program start it is the base
// name of the program; the desktop sets its own.
extern std::string AppID;

// Resets ops and makes the frame's layout Context: exact constraints of the size less the
// insets, and an offset (without push) by the left and top insets when any inset is set.
layout::Context NewContext(op::Ops& ops, const FrameEvent& e);

// Blocks the calling thread forever; the entry point calls it after starting the event loop's
// thread.
[[noreturn]] void Main();

class Window {
 public:
  Window();
  ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  // The next event, blocking. Starts the window on the first call.
  app::Event Event();
  // Applies options: queued until the start, applied at once after it.
  void Option(std::vector<app::Option> options);
  // Performs a set of actions; the mode bits become options.
  void Perform(io::system::Action actions);
  // Asks for a frame; any thread may call it.
  void Invalidate();
  // Runs f on the back end's thread and waits for it (both back ends run it at once).
  void Run(const std::function<void()>& f);

 private:
  friend class detail::callbacks;

  struct eventSummary {
    bool wakeup = false;
    std::optional<ConfigEvent> cfg;
    std::optional<ViewEvent> view;
    std::optional<FrameEvent> frame;
    bool framePending = false;
    std::shared_ptr<ClosingEvent> closing;
    std::optional<DestroyEvent> destroy;
  };
  struct decorationsState {
    op::Ops Ops;
    bool enabled = false;
    app::Config Config;
    unit::Dp height;
    int currentHeight = 0;
    std::unique_ptr<widget::material::Theme> Theme;
    widget::Decorations Decorations;
  };
  struct lastFrameState {
    bool sync = false;
    image::Point size, off;
    op::CallOp deco;
  };

  void init();
  std::pair<app::Event, bool> nextEvent();
  // Whether the event asks for a redraw.
  bool processEvent(detail::anyEvent e);
  bool processInput(const io::input::Event& e);
  void moveFocus(io::input::FocusDirection dir);
  // Input from the back end, in the order it arrived (window.cpp): each input reaches the
  // editor in the state the input before it left, whatever the frame rate.
  bool input(io::input::Event e);
  // Runs f at once when an input of its kind may go now, else holds it behind the inputs held
  // so far until a frame lets it go.
  void inOrder(std::function<void()> f, detail::inputKind kind);
  bool mayRun(detail::inputKind kind) const;
  void noteInput(detail::inputKind kind);
  // After a frame: runs the held inputs that may now run (frame.cpp's updateState).
  void releaseHeld();
  void setNextFrame(Time t);
  void updateAnimation();
  void scheduleInvalidate(Time t);
  app::Config effectiveConfig() const;

  // The frame path (frame.cpp).
  void prepareFrame(detail::frameEvent e);
  image::Point decorate(FrameEvent& e, op::Ops& list);
  void processFrame(op::Ops& ops);
  base::Status validateAndProcess(image::Point size, bool sync, op::Ops& list);
  base::Status frame(op::Ops& list, image::Point size);
  void destroyGPU();
  void releaseRenderer();
  void updateState();
  void updateCursor();

  std::vector<app::Option> initialOpts_;
  std::vector<io::system::Action> initialActions_;
  std::unique_ptr<detail::context> ctx_;
  std::unique_ptr<gpu::GPU> gpu_;
  // The last Refresh found the surface out of date: refresh before the next draw, Sync or not.
  bool refreshPending_ = false;
  std::unique_ptr<detail::redrawTimer> timer_;
  bool animating_ = false;
  bool hasNextFrame_ = false;
  Time nextFrame_{};
  image::Rectangle viewport_;
  unit::Metric metric_;
  io::input::Router queue_;
  io::pointer::Cursor cursor_;
  decorationsState decorations_;
  bool nocontext_ = false;
  detail::editorState imeState_;
  // Input the editor has not seen yet, in order. An input that can move the editor's text or
  // caret makes imeState_ stale until the next frame has let the editor take it; text typed or
  // composed after it waits for that frame, so that it goes where the caret then is. While a
  // paste is read, everything after it waits for its text (or for pasteDeadline_).
  struct heldInput {
    std::function<void()> run;
    detail::inputKind kind;
  };
  std::deque<heldInput> held_;
  bool editorStale_ = false;
  // The kind of the inputs the router holds for the editor since the last frame: none (free),
  // keys and text (key), or pointer input.
  detail::inputKind pending_ = detail::inputKind::free;
  // Text went to the router since the last frame. A key after it waits for the next frame: a
  // page reads its shortcuts (a save, a close) before the editor takes the frame's text, and
  // must see the text typed before them.
  bool textPending_ = false;
  // A paste's shortcut went to the router since the last frame; a paste is under way.
  bool mayPaste_ = false;
  bool pasting_ = false;
  Time pasteDeadline_{};
  // The back end while it runs; owned by backend_, which outlives the destroy so that the back
  // end's own call that recorded it can return.
  detail::driver* driver_ = nullptr;
  std::unique_ptr<detail::driver> backend_;
  std::unique_ptr<detail::callbacks> callbacks_;
  std::optional<base::Error> gpuErr_;
  std::mutex invMu_;
  bool mayInvalidate_ = false;
  // Under invMu_: a FrameEvent went out since the loop was last idle; an Invalidate from another
  // thread than the event loop's came after it while a wake-up was outstanding.
  bool frameOut_ = false;
  bool missedInvalidate_ = false;
  std::thread::id eventThread_;
  eventSummary coalesced_;
  lastFrameState lastFrame_;
  // The window started once; it never starts again.
  bool started_ = false;
  // The DestroyEvent once returned, for every later call.
  std::optional<DestroyEvent> destroyed_;
};

}  // namespace vetra::app
