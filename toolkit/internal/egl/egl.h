// EGL display, rendering context and window surface of one window.
//
// A `Context` holds the three EGL objects a window draws through: the display connection, the
// OpenGL ES rendering context with its framebuffer configuration, and the window surface.
// `NewContext` initialises the display and makes the rendering context; the window layer then
// makes the surface on its native window (an X11 window id or a wl_egl_window) and brackets each
// frame with `MakeCurrent` and `ReleaseCurrent`:
//
//   auto c = egl::NewContext(xdisplay);                  // Result<egl::Context>
//   if (!c) return c.error();                            // "eglInitialize failed: 0x3001"
//   TRY(c->CreateSurface(xwindow));
//   TRY(c->MakeCurrent());
//   ... draw into c->RenderTarget() ...
//   TRY(c->Present());
//   c->ReleaseCurrent();
//   c->Release();                                        // surface, context, display
//
// The surface asks for the sRGB colour space wherever EGL can give one (EGL 1.5, or the
// "EGL_KHR_gl_colorspace" extension) and falls back to a plain surface where the driver refuses;
// `SRGB` tells which one was made, for the renderer's sRGB emulation.
//
// EGL is linked at build time. Every EGL call goes through one table of function pointers
// (`detail::calls`), which defaults to the linked functions; tests replace entries to take the
// fallbacks that Mesa never takes. The table is read on the event-loop thread only.
//
// Threads: EGL makes a context current per thread. The whole window runs on its event-loop
// thread, which is an operating-system thread of its own, so the context stays current where it
// was made current with nothing further to pin; it is current only between `MakeCurrent` and
// `ReleaseCurrent`.
#pragma once

#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "toolkit/gpu/internal/driver/driver.h"

namespace vetra::internal::egl {

namespace detail {

// The rendering context and what was learnt making it.
struct eglContext {
  EGLConfig config = nullptr;  // the chosen configuration, or none (EGL_NO_CONFIG_KHR)
  EGLContext ctx = EGL_NO_CONTEXT;
  int visualID = 0;            // the configuration's native visual id; 0 without a configuration
  bool srgb = false;           // the window surface asks for sRGB; cleared when that fails
  bool surfaceless = false;    // the display lists "EGL_KHR_surfaceless_context"
  bool bufferAge = false;      // the display lists "EGL_EXT_buffer_age"
  bool preserved = false;      // the surface keeps its pixels across swaps (no buffer ages)
  bool swapped = false;        // the surface has been swapped since it was made
  // A preserved surface's size as BufferAge last read it, and how many reads in a row (up to
  // three) found that size.
  EGLint width = 0, height = 0;
  int sameSize = 0;
  // eglSwapBuffersWithDamageKHR or ...EXT where the display lists either; none elsewhere.
  PFNEGLSWAPBUFFERSWITHDAMAGEKHRPROC swapWithDamage = nullptr;
};

// The EGL entry points the package calls, with the C signatures of the published functions.
// Native handles are plain `void*` (display) and `uintptr_t` (window) here, because the EGL
// header's native types change with the headers included before it (wayland-egl.h makes them
// Wayland pointers).
struct functions {
  std::function<EGLDisplay(void*)> GetDisplay;
  std::function<EGLBoolean(EGLDisplay, EGLint*, EGLint*)> Initialize;
  std::function<const char*(EGLDisplay, EGLint)> QueryString;
  std::function<EGLBoolean(EGLDisplay, const EGLint*, EGLConfig*, EGLint, EGLint*)> ChooseConfig;
  std::function<EGLBoolean(EGLDisplay, EGLConfig, EGLint, EGLint*)> GetConfigAttrib;
  std::function<EGLContext(EGLDisplay, EGLConfig, EGLContext, const EGLint*)> CreateContext;
  std::function<EGLSurface(EGLDisplay, EGLConfig, uintptr_t, const EGLint*)> CreateWindowSurface;
  std::function<EGLBoolean(EGLDisplay, EGLSurface, EGLSurface, EGLContext)> MakeCurrent;
  std::function<EGLBoolean(EGLDisplay, EGLSurface)> SwapBuffers;
  std::function<EGLBoolean(EGLDisplay, EGLSurface, EGLint, EGLint*)> QuerySurface;
  std::function<EGLBoolean(EGLDisplay, EGLSurface, EGLint, EGLint)> SurfaceAttrib;
  std::function<void*(const char*)> GetProcAddress;
  std::function<EGLBoolean(EGLDisplay, EGLint)> SwapInterval;
  std::function<EGLBoolean()> WaitClient;
  std::function<EGLBoolean(EGLDisplay, EGLSurface)> DestroySurface;
  std::function<EGLBoolean(EGLDisplay, EGLContext)> DestroyContext;
  std::function<EGLBoolean(EGLDisplay)> Terminate;
  std::function<EGLint()> GetError;
};

// The linked EGL functions.
functions linked();

// The table every call goes through; `linked()` until a test replaces entries.
functions& calls();

// Whether the space-separated extension list holds name as a whole entry.
bool hasExtension(const std::vector<std::string>& list, std::string_view name);

// Initialises disp and makes the rendering context (no surface yet). On an error after
// eglInitialize the display stays initialised.
base::Result<std::unique_ptr<eglContext>> createContext(EGLDisplay disp);

// A window surface on win with the record's configuration, in sRGB while the record asks for it;
// a refused sRGB surface clears `srgb` and is retried once without it.
base::Result<EGLSurface> createSurface(EGLDisplay disp, eglContext& c, uintptr_t win);

}  // namespace detail

class Context {
 public:
  Context() = default;
  Context(EGLDisplay disp, std::unique_ptr<detail::eglContext> c) : disp(disp), eglCtx(std::move(c)) {}
  Context(Context&& o) noexcept;
  Context& operator=(Context&& o) noexcept;
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;
  // Releases what is still held.
  ~Context();

  // Frees the surface, the rendering context and the display, in that order. Safe to repeat.
  void Release();
  // Swaps the surface's buffers: "eglSwapBuffers failed (300d)"; a lost context is
  // gpu::driver::ErrDeviceLost.
  [[nodiscard]] base::Status Present();
  // Swaps with only damage (top-left origin) changed since the last frame, where the display
  // can be told so; elsewhere, or for an empty damage, as Present.
  [[nodiscard]] base::Status Present(image::Rectangle damage);
  // How many swaps ago the buffer drawn next was last drawn (1: the last frame), as
  // "EGL_EXT_buffer_age" tells, or 1 after the first swap of a surface made to keep its pixels
  // (EGL_BUFFER_PRESERVED) where the display has no buffer ages, while its size stays; 0 when
  // unknown. Asked once a frame, after MakeCurrent and before drawing.
  int BufferAge() const;
  // The surface's default framebuffer.
  gpu::driver::OpenGLRenderTarget RenderTarget() const { return gpu::driver::OpenGLRenderTarget{0}; }
  // An OpenGL ES device on the context current on the calling thread.
  gpu::driver::OpenGL API() const { return gpu::driver::OpenGL{}; }
  // Waits for the client's drawing, releases the context from the thread and destroys the
  // surface, when there is one.
  void ReleaseSurface();
  // Makes nothing current on the calling thread (while the display is set).
  void ReleaseCurrent();
  // Makes the context and its surface current on the calling thread; without a surface only
  // where the display supports surfaceless contexts.
  [[nodiscard]] base::Status MakeCurrent();
  // Swap interval 1 (wait for the vertical blank) or 0.
  void EnableVSync(bool on);
  // Makes the window surface on the native window.
  [[nodiscard]] base::Status CreateSurface(uintptr_t win);

  // Whether the surface encodes to sRGB (valid after CreateSurface).
  bool SRGB() const { return eglCtx != nullptr && eglCtx->srgb; }

  EGLDisplay disp = EGL_NO_DISPLAY;
  std::unique_ptr<detail::eglContext> eglCtx;
  EGLSurface eglSurf = EGL_NO_SURFACE;

 private:
  int preservedAge() const;
};

// Connects to the EGL display of the native display (EGL's default display when that gives
// none) and makes an OpenGL ES 3 context, or 2 where 3 is not offered.
[[nodiscard]] base::Result<Context> NewContext(void* native);

}  // namespace vetra::internal::egl
