// The EGL presentation contexts of the two back ends: `x11Context` on an X11 window and
// `wlContext` on a Wayland EGL window, both OpenGL ES through one `egl::Context`.
//
// The context is current only between Lock and Unlock, on the event-loop thread. On X11 the
// swap waits for the vertical blank (interval 1); on Wayland it does not (interval 0), because a
// hidden surface gets no frame callbacks and a waiting swap would stall the loop.
#include "toolkit/app/egl_context.h"

#include <wayland-client.h>
#include <wayland-egl.h>

#include <utility>

#include "toolkit/app/driver.h"
#include "toolkit/gpu/internal/opengl/backend.h"
#include "toolkit/internal/egl/egl.h"

namespace vetra::app::detail {
namespace {

namespace egl = internal::egl;

// The renderer's OpenGL device comes from the back end's constructor; a program that draws
// through these contexts links it in from here.
const bool openglRegistered = [] {
  gpu::opengl::Register();
  return true;
}();

class x11Context final : public context {
 public:
  x11Context(x11View win, egl::Context c) : win_(win), ctx_(std::move(c)) {}
  ~x11Context() override { Release(); }

  const gpu::driver::API& API() const override { return api_; }
  base::Status Lock() override {
    // A window destroyed from outside has no drawable to make current: the surface goes first
    // and the context is made current without one.
    if (win_.destroyed && win_.destroyed->load()) ctx_.ReleaseSurface();
    return ctx_.MakeCurrent();
  }
  base::Status Present() override { return ctx_.Present(); }
  base::Status PresentDamage(image::Rectangle damage) override { return ctx_.Present(damage); }
  int BufferAge() override { return ctx_.BufferAge(); }
  base::Status Refresh() override { return base::Ok(); }
  void Release() override { ctx_.Release(); }
  base::Result<const gpu::driver::RenderTarget*> RenderTarget() override { return &target_; }
  void Unlock() override { ctx_.ReleaseCurrent(); }

 private:
  x11View win_;
  egl::Context ctx_;
  gpu::driver::OpenGL api_;
  gpu::driver::OpenGLRenderTarget target_{0};
};

class wlContext final : public context {
 public:
  wlContext(wlView& win, egl::Context c, wl_egl_window* eglWin) : win_(win), ctx_(std::move(c)), eglWin_(eglWin) {}
  ~wlContext() override { Release(); }

  const gpu::driver::API& API() const override { return api_; }
  base::Status Lock() override { return ctx_.MakeCurrent(); }
  // A swap that failed committed nothing, so the frame callback the window asked for before
  // drawing would stay pending and the redraw that the failure asks for would never come:
  // commit the surface's pending state without a new buffer.
  base::Status Present() override { return PresentDamage({}); }
  base::Status PresentDamage(image::Rectangle damage) override {
    base::Status s = ctx_.Present(damage);
    if (!s && win_.surface() != nullptr) wl_surface_commit(win_.surface());
    return s;
  }
  int BufferAge() override { return ctx_.BufferAge(); }
  // Follows the window's size; the EGL surface takes the new size at its next swap.
  base::Status Refresh() override {
    if (win_.surface() == nullptr) return base::Fail("wayland: no surface");
    const image::Point sz = win_.size();
    const int scale = win_.scale();
    wl_egl_window_resize(eglWin_, sz.X * scale, sz.Y * scale, 0, 0);
    return base::Ok();
  }
  void Release() override {
    ctx_.Release();
    if (eglWin_ != nullptr) {
      wl_egl_window_destroy(eglWin_);
      eglWin_ = nullptr;
    }
  }
  base::Result<const gpu::driver::RenderTarget*> RenderTarget() override { return &target_; }
  void Unlock() override { ctx_.ReleaseCurrent(); }
  wl_egl_window* eglWindow() const { return eglWin_; }

 private:
  wlView& win_;
  egl::Context ctx_;
  wl_egl_window* eglWin_;
  gpu::driver::OpenGL api_;
  gpu::driver::OpenGLRenderTarget target_{0};
};

}  // namespace

wl_egl_window* wlEGLWindow(context& c) {
  auto* w = dynamic_cast<wlContext*>(&c);
  return w != nullptr ? w->eglWindow() : nullptr;
}

base::Result<std::unique_ptr<context>> newX11EGLContext(const x11View& w) {
  (void)openglRegistered;
  TRY_ASSIGN(egl::Context c, egl::NewContext(w.display));
  if (base::Status s = c.CreateSurface(w.window); !s) {
    c.Release();
    return base::Fail(s.error());
  }
  if (base::Status s = c.MakeCurrent(); !s) {
    c.Release();
    return base::Fail(s.error());
  }
  c.EnableVSync(true);
  auto ctx = std::make_unique<x11Context>(w, std::move(c));
  ctx->Unlock();
  return ctx;
}

base::Result<std::unique_ptr<context>> newWaylandEGLContext(wlView& w) {
  (void)openglRegistered;
  TRY_ASSIGN(egl::Context c, egl::NewContext(w.display()));
  wl_surface* surf = w.surface();
  if (surf == nullptr) {
    c.Release();
    return base::Fail("wayland: no surface");
  }
  const image::Point sz = w.size();
  const int scale = w.scale();
  wl_egl_window* eglWin = wl_egl_window_create(surf, sz.X * scale, sz.Y * scale);
  if (eglWin == nullptr) {
    c.Release();
    return base::Fail("wayland: wl_egl_window_create failed");
  }
  if (base::Status s = c.CreateSurface(reinterpret_cast<uintptr_t>(eglWin)); !s) {
    c.Release();
    wl_egl_window_destroy(eglWin);
    return base::Fail(s.error());
  }
  // The swap interval belongs to the surface current on the thread: set it while current, and
  // leave nothing current.
  if (base::Status s = c.MakeCurrent(); !s) {
    c.Release();
    wl_egl_window_destroy(eglWin);
    return base::Fail(s.error());
  }
  c.EnableVSync(false);
  c.ReleaseCurrent();
  return std::make_unique<wlContext>(w, std::move(c), eglWin);
}

}  // namespace vetra::app::detail
