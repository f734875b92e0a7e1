// The Wayland back end of the Window: one wl_surface with the xdg_surface and xdg_toplevel
// roles, an optional server-side decoration object and a cursor surface, over a wlDisplay of
// its own.
//
// Nothing is drawn before the compositor's first configure; every configure acknowledgement,
// decoration change and scale change brings one synchronous frame; while animating, frames
// follow the compositor's frame callbacks with at most one outstanding. Pending state (the
// toplevel's size) takes effect at the xdg_surface configure that closes the sequence.
//
// The window's size is kept twice: `size` in surface units, which the compositor speaks, and
// `config.Size` in buffer pixels (surface units × the integer buffer scale), which the window
// core and the GPU contexts see.
//
// A close request (toplevel close, ActionClose) becomes one ClosingEvent; once the application
// has seen it, the next Event ends the window: a zero WaylandViewEvent, a DestroyEvent, then
// every native object destroyed. A display failure ends it the same way with its error.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "base/error.h"
#include "toolkit/app/driver.h"
#include "toolkit/app/wayland_display.h"
#include "toolkit/app/wayland_input.h"
#include "toolkit/io/pointer/cursor.h"

struct wl_cursor;
struct wl_cursor_theme;

namespace vetra::app::detail {

// Connects, makes the window and hands it to cb (SetDriver). Errors: those of wlDisplay::New,
// "wayland: no compositor available", "wayland: no xdg_wm_base available", "wayland: no wl_shm
// available", "wayland: no outputs available", and "wayland: … failed" of the native calls.
base::Status newWLWindow(callbacks& cb, const std::vector<app::Option>& options);

class window final : public driver, public wlView {
 public:
  explicit window(callbacks& cb) : w(cb) {}
  ~window() override;

  // The contract.
  void Configure(const std::vector<app::Option>& options) override;
  void EditorStateChanged(const editorState& old, const editorState& now) override;
  app::Event Event() override;
  void Frame(op::Ops& ops) override;
  void Invalidate() override;
  base::Result<std::unique_ptr<context>> NewContext() override;
  void Perform(io::system::Action actions) override;
  void ProcessEvent(anyEvent e) override { w.ProcessEvent(std::move(e)); }
  bool ReadClipboard() override;
  void Run(const std::function<void()>& f) override { f(); }
  void SetAnimating(bool on) override;
  void SetCursor(io::pointer::Cursor c) override;
  void SetInputHint(io::key::InputHint hint) override;
  void ShowTextInput(bool show) override;
  void WriteClipboard(clipboardContent c) override;

  // What the GPU contexts see.
  wl_display* display() const override { return disp ? disp->disp : nullptr; }
  wl_surface* surface() const override { return surf; }
  image::Point size() const override { return size_; }
  int scale() const override { return scale_; }

  // Native handlers.
  void onSurfaceEnter(wl_output* out);
  void onSurfaceLeave(wl_output* out);
  void onXdgSurfaceConfigure(uint32_t serial);
  // The size and the states of a toplevel configure; they take effect with the xdg_surface
  // configure that completes it.
  void onToplevelConfigure(int32_t width, int32_t height, bool maximized, bool fullscreen);
  void onToplevelClose() { requestClose(); }
  void onDecorationConfigure(uint32_t mode);
  void onFrameDone(wl_callback* cb, uint32_t time);
  // Recomputes the buffer scale from the outputs the surface lies on, then draws.
  void updateOutputs();

  // For the pointer code: the cursor and resize edge of a press at lastPos, and the
  // compositor-driven move and resize.
  std::pair<wl_cursor*, uint32_t> systemGesture() const;
  void move(uint32_t serial);
  void resize(uint32_t serial, uint32_t edge);
  void updateCursor();

  // For the seat's input code (wayland_seat_input.cpp).
  void pointerEnter(wl_pointer* p, uint32_t serial, wl_fixed_t x, wl_fixed_t y);
  void pointerLeave();
  void onPointerMotion(wl_fixed_t x, wl_fixed_t y, std::chrono::nanoseconds t);
  void pointerButton(uint32_t serial, std::chrono::nanoseconds t, io::pointer::Buttons b, uint32_t state);
  // Hands pending scroll input (and the running fling's share) to the window core.
  void flushScroll();
  // Starts a fling after an axis stop; the frames it needs follow.
  void flushFling();
  void touch(io::pointer::Kind kind, int32_t id, f32::Point pos, std::chrono::nanoseconds t);
  void setFocused(bool focused);
  // A key's event: text to the focused editor, the rest to the router.
  void deliverKeyEvent(io::input::Event e);
  // Hands a finished paste to the window core.
  void takeClipboard();

  wlPointerInput input;

  // Text input (wayland_textinput.cpp): whether the window wants it and with which hint, the
  // Window's input-method operations, and the seat when it has text input focused here.
  bool textInput = false;
  io::key::InputHint inputHint;
  windowIME ime() { return windowIME(w); }
  wlSeat* textInputSeat();
  // Within a frame the wish for text input and the hint are only recorded (a change of each
  // noted), and carried out together once the frame is done.
  bool inFrame = false, showAsked = false, hintChanged = false;
  void applyTextInput();

 private:
  friend base::Status newWLWindow(callbacks& cb, const std::vector<app::Option>& options);

  base::Status create();
  void draw(bool sync);
  int decoHeight() const;
  void setWindowConstraints();
  void setTitle(const app::Config& prev, const app::Config& cnf);
  void updateOpaqueRegion();
  wl_cursor* loadCursor(io::pointer::Cursor c) const;
  void setCursor(wl_pointer* p, uint32_t serial);
  void requestClose();
  void close(std::optional<base::Error> err);
  void destroy();
  void dispatch();
  unit::Metric metric() const { return {ppdp * float(scale_), ppsp * float(scale_)}; }

  callbacks& w;
  std::unique_ptr<wlDisplay> disp;
  wl_surface* surf = nullptr;
  xdg_surface* wmSurf = nullptr;
  xdg_toplevel* topLvl = nullptr;
  zxdg_toplevel_decoration_v1* decor = nullptr;
  float ppdp = 1, ppsp = 1;
  // In buffer pixels.
  f32::Point lastPos{};
  struct {
    wl_cursor_theme* theme = nullptr;
    wl_cursor* cursor = nullptr;
    wl_cursor* system = nullptr;
    wl_surface* surf = nullptr;
    // pointer, resizeNorth, resizeSouth, resizeWest, resizeEast, resizeNorthWest,
    // resizeNorthEast, resizeSouthWest, resizeSouthEast.
    wl_cursor* cursors[9] = {};
  } cursor;
  bool configured = false;
  wl_callback* lastFrameCallback = nullptr;
  // Frame callbacks superseded by a newer one, destroyed at their done.
  std::vector<wl_callback*> olderFrameCallbacks;
  bool animating = false;
  uint32_t serial = 0;
  int scale_ = 1;
  image::Point size_{};
  app::Config config;
  image::Point wsize{};
  // The toplevel configure not yet completed by its xdg_surface configure.
  struct toplevelConfigure {
    image::Point size{};
    bool maximized = false, fullscreen = false;
  };
  std::optional<toplevelConfigure> pending;
  bool inCompositor = false;
  // The wake-up token (capacity one) and whether the display may be woken, shared with the
  // threads that call Invalidate.
  std::mutex wakeMu;
  std::condition_variable wakeCv;
  bool wakeup = false;
  bool displayOpen = false;
  bool closing = false;
  std::shared_ptr<ClosingEvent> closeEvent, delivered;
};

}  // namespace vetra::app::detail
