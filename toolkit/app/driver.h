// The contract between the window and its platform back ends (X11, Wayland) and between a back
// end and its GPU presentation contexts (EGL, Vulkan).
//
// At start the window tries the constructors of `windowConstructors` in order; the first that
// succeeds has called `SetDriver` of the `callbacks` it was given and runs the window from then
// on. The window drives the back end only through `driver`; the back end reaches the window only
// through `callbacks`. Every call in both directions happens on the event-loop thread, except
// `driver::Invalidate`, which any thread may call and which must not block.
//
//   base::Status newMyWindow(detail::callbacks& cb, const std::vector<Option>& opts) {
//     auto w = std::make_unique<myWindow>(cb);          // a driver
//     myWindow* self = w.get();
//     cb.SetDriver(std::move(w));
//     self->Configure(opts);                            // reports a ConfigEvent
//     cb.ProcessEvent(X11ViewEvent{display, id});
//     return {};
//   }
//
// A back end's `Event` loops on `callbacks::nextEvent` and dispatches native events while
// nothing is pending; once the ClosingEvent it returned comes back unaborted, it ends the
// window: an invalid view event, then a DestroyEvent.
#pragma once

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "toolkit/app/app.h"
#include "toolkit/app/editor_state.h"
#include "toolkit/gpu/internal/driver/driver.h"
#include "toolkit/io/key/event.h"
#include "toolkit/io/pointer/cursor.h"
#include "toolkit/io/system/action.h"

struct wl_display;
struct wl_surface;

namespace vetra::app::detail {

struct clipboardContent {
  std::string mime;
  std::string data;
  // Ask clipboard managers not to keep the data.
  bool sensitive = false;
};

// A GPU presentation surface of one back-end window, made by a context factory.
//
// The frame path locks the context around each frame (Lock, draw into the render target,
// Present, Unlock), refreshes it after a resize and on its first frame, and releases it when
// the GPU objects are dropped.
class context {
 public:
  virtual ~context() = default;
  // The device kind the renderer makes: OpenGL (all fields zero) for EGL, Vulkan for Vulkan.
  virtual const gpu::driver::API& API() const = 0;
  // Makes the surface current on the calling thread before any drawing.
  [[nodiscard]] virtual base::Status Lock() = 0;
  // Shows the drawn frame.
  [[nodiscard]] virtual base::Status Present() = 0;
  // Shows the drawn frame, telling the display server that only damage (top-left origin, empty:
  // say nothing) changed since the last one.
  [[nodiscard]] virtual base::Status PresentDamage(image::Rectangle damage) {
    (void)damage;
    return Present();
  }
  // How many frames ago the buffer drawn next was last drawn (1: the last frame); 0 when its
  // content is unknown or the surface cannot say. Asked between Lock and drawing.
  virtual int BufferAge() { return 0; }
  // The size of the frame drawn next, told after Lock and before RenderTarget and BufferAge,
  // for a context that sizes the picture it draws into itself.
  virtual void SetFrameSize(image::Point size) { (void)size; }
  // Adapts the surface to the window's current size; may report errSurfaceOutdated or the
  // renderer's device-lost error.
  [[nodiscard]] virtual base::Status Refresh() = 0;
  // Frees everything the context made; it is not used again.
  virtual void Release() = 0;
  // Where this frame is drawn; owned by the context, valid until the next call.
  [[nodiscard]] virtual base::Result<const gpu::driver::RenderTarget*> RenderTarget() = 0;
  // Undoes Lock.
  virtual void Unlock() = 0;
};

// A context's surface cannot be made or used now for a passing reason: the frame is skipped
// (or retried after a refresh).
extern const base::Error errSurfaceOutdated;

// The back end of one window, its operations in their slot order.
class driver {
 public:
  virtual ~driver() = default;
  // Applies the options to a copy of its configuration with its own metric, carries the changes
  // to the platform and reports a ConfigEvent with the whole configuration.
  virtual void Configure(const std::vector<app::Option>& options) = 0;
  // The focused editor's state changed: tell the input method.
  virtual void EditorStateChanged(const editorState& old, const editorState& now) = 0;
  // The window's event loop: the next event, blocking.
  virtual app::Event Event() = 0;
  // Submits the application's op list (calls ProcessFrame of the callbacks).
  virtual void Frame(op::Ops& ops) = 0;
  // Wakes the loop without blocking; the loop later calls Invalidate of the callbacks. Called
  // from any thread.
  virtual void Invalidate() = 0;
  // A GPU context from the back end's factories, in their order.
  virtual base::Result<std::unique_ptr<context>> NewContext() = 0;
  virtual void Perform(io::system::Action actions) = 0;
  // Hands the event to ProcessEvent of the callbacks.
  virtual void ProcessEvent(anyEvent e) = 0;
  // Starts reading the clipboard; false when no read started. The text arrives later as a
  // transfer DataEvent, or a DataEvent without Open when the read found nothing to paste.
  virtual bool ReadClipboard() = 0;
  // Runs f at once on the caller's thread.
  virtual void Run(const std::function<void()>& f) = 0;
  // While on, keeps producing frame requests.
  virtual void SetAnimating(bool on) = 0;
  virtual void SetCursor(io::pointer::Cursor c) = 0;
  virtual void SetInputHint(io::key::InputHint hint) = 0;
  virtual void ShowTextInput(bool show) = 0;
  virtual void WriteClipboard(clipboardContent content) = 0;
};

// The back end's way into its window; one per window.
class callbacks {
 public:
  explicit callbacks(Window* w) : w_(w) {}

  // The back end runs the window from now on; a null one stops the program with "nil driver".
  void SetDriver(std::unique_ptr<driver> d);
  // Whether the event asks for a redraw.
  bool ProcessEvent(anyEvent e);
  void ProcessFrame(op::Ops& ops);
  // The next pending event, if any; re-arms the wakeup token when there is none.
  std::pair<app::Event, bool> nextEvent();
  // The back end's loop took its wakeup token.
  void Invalidate();
  std::optional<io::system::Action> ActionAt(f32::Point p) const;
  editorState EditorState() const;
  // clearOnBlur: the editor drops the composed text when it loses the focus before a commit.
  void SetComposingRegion(io::key::Range r, bool clearOnBlur = false);
  void SetEditorSelection(io::key::Range r);
  void EditorReplace(io::key::Range r, std::string_view text);
  // Typed text in place of the selection, the caret after it. It goes where the inputs before
  // it left the caret: when one of them has not reached the editor yet, it waits for the frame
  // that shows it the editor.
  void EditorInsert(std::string_view text);
  void SetEditorSnippet(io::key::Range r);
  // Runs f, which reads the editor state and edits through the operations above (an input
  // method's commit or pre-edit), once the inputs before it have reached the editor: at once,
  // or after the frame that lets the editor take them.
  void EditInOrder(std::function<void()> f);

 private:
  void deliver(io::input::Event e);
  void insert(std::string_view text);
  Window* w_;
};

// Makes a back end for a window, or returns why it could not.
using windowConstructor = std::function<base::Status(callbacks&, const std::vector<app::Option>&)>;

// The back ends in the order they are tried: the X11 back end first, then Wayland. Each back end
// adds its constructor in driver.cpp, so that it is linked in with the window.
std::vector<windowConstructor>& windowConstructors();

// Starts the first back end that works, or records a DestroyEvent with the first constructor's
// error ("app: no window driver available" when none reported one).
void newWindow(callbacks& cb, const std::vector<app::Option>& options);

// The back ends' windows, defined by the back ends; the context factories take them.
class x11Window;
class window;

// What a context factory sees of an X11 back-end window: its Xlib display and window id.
struct x11View {
  void* display = nullptr;  // Display*
  uintptr_t window = 0;
  // Set once another client destroyed the window: its drawable is gone, and what is left to do
  // on the context (releasing the renderer) is done without it.
  std::shared_ptr<const std::atomic<bool>> destroyed;
};

// What a context factory sees of a Wayland back-end window, read again at every Refresh. The
// window outlives the contexts made on it.
class wlView {
 public:
  virtual ~wlView() = default;
  virtual wl_display* display() const = 0;
  // Null once the window's surface is gone.
  virtual wl_surface* surface() const = 0;
  // The window's size in surface coordinates and its integer buffer scale.
  virtual image::Point size() const = 0;
  virtual int scale() const = 0;
};

// The EGL contexts (egl_context.cpp). On X11, a software rasteriser draws into a picture of
// the context's own, which each frame puts into the window where it changed
// (newX11EGLPictureContext); elsewhere the frame goes through the window surface's swap
// (newX11EGLSurfaceContext). newX11EGLContext chooses.
base::Result<std::unique_ptr<context>> newX11EGLContext(const x11View& w);
base::Result<std::unique_ptr<context>> newX11EGLSurfaceContext(const x11View& w);
base::Result<std::unique_ptr<context>> newX11EGLPictureContext(const x11View& w);
base::Result<std::unique_ptr<context>> newWaylandEGLContext(wlView& w);

// The Vulkan contexts (vulkan_context.cpp).
base::Result<std::unique_ptr<context>> newX11VulkanContext(const x11View& w);
base::Result<std::unique_ptr<context>> newWaylandVulkanContext(wlView& w);

// The context factories, filled once at program start and read by the back ends' NewContext:
// X11 uses EGL only; Wayland tries EGL, then Vulkan. Tests replace them.
template <typename W>
using contextFactory = std::function<base::Result<std::unique_ptr<context>>(W&)>;
inline contextFactory<const x11View> x11EGLFactory = newX11EGLContext;
inline contextFactory<const x11View> x11VulkanFactory = newX11VulkanContext;
inline contextFactory<wlView> waylandEGLFactory = newWaylandEGLContext;
inline contextFactory<wlView> waylandVulkanFactory = newWaylandVulkanContext;

// The cursor-theme name of a pointer cursor; "" for CursorNone, which the back ends show by
// hiding the pointer. A value above 25 stops the program with "unknown cursor".
std::string_view cursorName(io::pointer::Cursor c);

// Edge codes of hitResize.
enum edge : int { edgeNone = 0, edgeNW, edgeN, edgeNE, edgeE, edgeSE, edgeS, edgeSW, edgeW };
// The resize edge under (x, y) of a w × h window with a border of b pixels.
int hitResize(int x, int y, int w, int h, int b);

// The byte the X11 back end writes to its notify pipe.
inline constexpr std::array<uint8_t, 1> notifyByte{0};

// The mode options of the mode bits of actions (minimise, maximise, unmaximise, fullscreen,
// lowest bit first) and the remaining bits.
std::pair<std::vector<app::Option>, io::system::Action> splitModes(io::system::Action actions);

// The internal option that sets the toolkit bar height.
app::Option decoHeightOpt(unit::Dp h);

}  // namespace vetra::app::detail
