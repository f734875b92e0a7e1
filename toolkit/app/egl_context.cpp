// The EGL presentation contexts of the two back ends: on an X11 window `x11Context` (the
// window surface's swap) or `x11PictureContext` (a picture of its own, put into the window where
// a frame changed it), and `wlContext` on a Wayland EGL window, all OpenGL ES through one
// `egl::Context`.
//
// The context is current only between Lock and Unlock, on the event-loop thread. On X11 the
// swap waits for the vertical blank (interval 1; the picture context has no swap to wait in);
// on Wayland it does not (interval 0), because a hidden surface gets no frame callbacks and a
// waiting swap would stall the loop.
//
// Why the picture context: on a software rasteriser, the X11 swap sends the whole window to the
// server in every frame (its buffers offer neither ages nor swaps of a region), and that copy
// costs more than drawing a typed key. The picture context draws into a renderbuffer that only
// the frames change, reads back the rectangle a frame drew and puts just that into the window
// (x11_image.h); a new size, or an Expose (the server lost the window's pixels), makes the next
// present put the whole picture.
// A GPU keeps the swap: its present is cheap, and reading back would stall it.
#include "toolkit/app/egl_context.h"

#include <wayland-client.h>
#include <wayland-egl.h>

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "toolkit/app/driver.h"
#include "toolkit/app/x11_image.h"
#include "toolkit/gpu/internal/opengl/backend.h"
#include "toolkit/internal/egl/egl.h"
#include "toolkit/internal/gl/gl.h"

// Last: Xlib's macros would break the headers above.
#include <X11/Xlib-xcb.h>
#undef Status
#undef Bool
#undef None

namespace vetra::app::detail {
namespace {

namespace egl = internal::egl;
namespace gl = internal::gl;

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

// A frame drawn into a renderbuffer of the context's own (sRGB-encoding, as the window surface
// would be) with the EGL context current without a surface, and put into the window by x11Image.
// The renderbuffer holds the last frame until the frame size changes, so its age is 1 from the
// second frame of a size on; each present reads back only what the frame drew. A Refresh (the
// first frame, a resize, an Expose) makes the next present put the whole picture.
class x11PictureContext final : public context {
 public:
  x11PictureContext(x11View win, egl::Context c, std::unique_ptr<gl::Functions> f, std::unique_ptr<x11Image> img)
      : win_(std::move(win)), ctx_(std::move(c)), gl_(std::move(f)), img_(std::move(img)) {}
  ~x11PictureContext() override { Release(); }

  const gpu::driver::API& API() const override { return api_; }
  base::Status Lock() override { return ctx_.MakeCurrent(); }
  base::Status Present() override {
    whole_ = true;
    return PresentDamage({});
  }
  base::Status PresentDamage(image::Rectangle damage) override;
  int BufferAge() override { return kept_ && want_ == size_ ? 1 : 0; }
  void SetFrameSize(image::Point size) override { want_ = size; }
  base::Status Refresh() override {
    whole_ = true;
    return base::Ok();
  }
  void Release() override;
  base::Result<const gpu::driver::RenderTarget*> RenderTarget() override;
  void Unlock() override { ctx_.ReleaseCurrent(); }

 private:
  bool gone() const { return win_.destroyed && win_.destroyed->load(); }

  x11View win_;
  egl::Context ctx_;
  std::unique_ptr<gl::Functions> gl_;
  std::unique_ptr<x11Image> img_;
  gl::Framebuffer fbo_;
  GLuint rb_ = 0;
  image::Point size_, want_;  // the renderbuffer's size; the size of the frame drawn next
  bool kept_ = false;         // the renderbuffer holds the last frame drawn at its size
  bool whole_ = true;         // the next present puts the whole picture
  std::vector<uint8_t> rows_;  // read-back pixels, R, G, B, A, rows from the bottom
  gpu::driver::OpenGL api_;
  gpu::driver::OpenGLRenderTarget target_{0};
};

base::Result<const gpu::driver::RenderTarget*> x11PictureContext::RenderTarget() {
  gl::Functions& f = *gl_;
  if (!fbo_.Valid()) {
    fbo_ = f.CreateFramebuffer();
    f.glGenRenderbuffers(1, &rb_);
    target_ = gpu::driver::OpenGLRenderTarget{fbo_.V};
  }
  if (want_ != size_) {
    const GLint rb = f.GetInteger(GL_RENDERBUFFER_BINDING);
    const GLint fb = f.GetInteger(GL_FRAMEBUFFER_BINDING);
    f.glBindRenderbuffer(GL_RENDERBUFFER, rb_);
    f.glRenderbufferStorage(GL_RENDERBUFFER, GL_SRGB8_ALPHA8, std::max(want_.X, 1), std::max(want_.Y, 1));
    f.BindFramebuffer(GL_FRAMEBUFFER, fbo_);
    f.glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, rb_);
    const GLenum status = f.CheckFramebufferStatus(GL_FRAMEBUFFER);
    f.glBindRenderbuffer(GL_RENDERBUFFER, GLuint(rb));
    f.BindFramebuffer(GL_FRAMEBUFFER, {GLuint(fb)});
    if (status != GL_FRAMEBUFFER_COMPLETE) {
      return base::Fail(fmt::format("x11: the window picture's framebuffer is incomplete ({:#x})", status));
    }
    TRY(img_->Resize(want_));
    size_ = want_;
    kept_ = false;
    whole_ = true;
  }
  return &target_;
}

base::Status x11PictureContext::PresentDamage(image::Rectangle damage) {
  // Whatever was drawn stays the picture's content, shown or not.
  kept_ = true;
  if (gone() || !fbo_.Valid()) return base::Ok();
  const image::Rectangle full{{0, 0}, size_};
  const image::Rectangle r = whole_ ? full : damage.Intersect(full);
  if (r.Empty()) return base::Ok();
  gl::Functions& f = *gl_;
  // The renderer's state cache knows these bindings and pack settings: they are put back.
  const GLint read = f.GetInteger(GL_READ_FRAMEBUFFER_BINDING);
  const GLint pack = f.GetInteger(GL_PIXEL_PACK_BUFFER_BINDING);
  const GLint rowLength = f.GetInteger(GL_PACK_ROW_LENGTH);
  const GLint align = f.GetInteger(GL_PACK_ALIGNMENT);
  f.BindFramebuffer(GL_READ_FRAMEBUFFER, fbo_);
  f.glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
  f.PixelStorei(GL_PACK_ROW_LENGTH, 0);
  f.PixelStorei(GL_PACK_ALIGNMENT, 4);
  const size_t row = size_t(r.Dx()) * 4;
  rows_.resize(row * size_t(r.Dy()));
  // GL counts rows from the bottom.
  f.glReadPixels(r.Min.X, size_.Y - r.Max.Y, r.Dx(), r.Dy(), GL_RGBA, GL_UNSIGNED_BYTE, rows_.data());
  f.BindFramebuffer(GL_READ_FRAMEBUFFER, {GLuint(read)});
  f.glBindBuffer(GL_PIXEL_PACK_BUFFER, GLuint(pack));
  f.PixelStorei(GL_PACK_ROW_LENGTH, rowLength);
  f.PixelStorei(GL_PACK_ALIGNMENT, align);

  TRY_ASSIGN(uint8_t * px, img_->Pixels());
  const size_t stride = size_t(img_->Stride());
  for (int i = 0; i < r.Dy(); i++) {
    const uint8_t* src = rows_.data() + size_t(i) * row;
    uint8_t* dst = px + size_t(r.Max.Y - 1 - i) * stride + size_t(r.Min.X) * 4;
    for (size_t x = 0; x < row; x += 4) {
      uint32_t v;
      std::memcpy(&v, src + x, 4);
      // R, G, B, A in memory to B, G, R, A.
      v = (v & 0xff00ff00u) | ((v & 0xffu) << 16) | ((v >> 16) & 0xffu);
      std::memcpy(dst + x, &v, 4);
    }
  }
  TRY(img_->Put(r));
  whole_ = false;
  return base::Ok();
}

void x11PictureContext::Release() {
  if (gl_ && fbo_.Valid() && ctx_.MakeCurrent()) {
    gl_->DeleteFramebuffer(fbo_);
    gl_->glDeleteRenderbuffers(1, &rb_);
    ctx_.ReleaseCurrent();
  }
  fbo_ = {};
  rb_ = 0;
  gl_.reset();
  img_.reset();
  ctx_.Release();
}

// The picture context on the window, or why there is none: the display cannot make the context
// current without a surface, the context is not OpenGL ES 3 (an sRGB renderbuffer), the
// renderer is not a software one (softwareOnly), or the window's pixels are not laid out as the
// picture's.
base::Result<std::unique_ptr<context>> newPicture(const x11View& w, bool softwareOnly) {
  (void)openglRegistered;
  TRY_ASSIGN(egl::Context c, egl::NewContext(w.display));
  auto fail = [&](base::Error e) -> base::Result<std::unique_ptr<context>> {
    c.ReleaseCurrent();
    c.Release();
    return base::Fail(std::move(e));
  };
  if (!c.eglCtx->surfaceless) return fail(base::Error("x11: EGL cannot make a context current without a surface"));
  if (base::Status s = c.MakeCurrent(); !s) return fail(s.error());
  auto f = gl::NewFunctions(nullptr, true);
  if (!f) return fail(f.error());
  auto ver = gl::ParseGLVersion((*f)->GetString(GL_VERSION));
  if (!ver || !ver->ES || ver->Major < 3) return fail(base::Error("x11: the window picture needs OpenGL ES 3"));
  if (softwareOnly && !gl::SoftwareRenderer((*f)->GetString(GL_RENDERER))) return fail(base::Error("x11: the renderer draws on a GPU"));
  auto img = x11Image::New(XGetXCBConnection(static_cast<Display*>(w.display)), xcb_window_t(w.window));
  if (!img) return fail(img.error());
  c.ReleaseCurrent();
  return std::unique_ptr<context>(std::make_unique<x11PictureContext>(w, std::move(c), std::move(*f), std::move(*img)));
}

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
  if (auto c = newPicture(w, /*softwareOnly=*/true)) return c;
  return newX11EGLSurfaceContext(w);
}

base::Result<std::unique_ptr<context>> newX11EGLPictureContext(const x11View& w) {
  (void)openglRegistered;
  return newPicture(w, /*softwareOnly=*/false);
}

base::Result<std::unique_ptr<context>> newX11EGLSurfaceContext(const x11View& w) {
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
