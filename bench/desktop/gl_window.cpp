#include "bench/desktop/gl_window.h"

#include "toolkit/gpu/internal/opengl/backend.h"

#include <X11/Xlib.h>

namespace korvel::bench {

namespace egl = vetra::internal::egl;

glWindow::glWindow(vetra::image::Point size) {
  if (!x.Ok()) {
    err = "Xvfb did not start";
    return;
  }
  d = XOpenDisplay(x.Name().c_str());
  if (d == nullptr) {
    err = "XOpenDisplay failed";
    return;
  }
  win = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, unsigned(size.X), unsigned(size.Y), 0, 0, 0);
  XMapWindow(d, win);
  XSync(d, False);
  auto c = egl::NewContext(d);
  if (!c) {
    err = c.error().Message();
    return;
  }
  ctx = std::move(*c);
  if (auto s = ctx.CreateSurface(uintptr_t(win)); !s) {
    err = s.error().Message();
    return;
  }
  if (auto s = ctx.MakeCurrent(); !s) {
    err = s.error().Message();
    return;
  }
  ctx.EnableVSync(false);
  vetra::gpu::opengl::Register();
  auto gg = vetra::gpu::New(ctx.API());
  if (!gg) {
    err = gg.error().Message();
    return;
  }
  g = std::move(*gg);
}

glWindow::~glWindow() {
  if (g) g->Release();
  g.reset();
  ctx.Release();
  if (d != nullptr) {
    XDestroyWindow(d, win);
    XCloseDisplay(d);
  }
}

}  // namespace korvel::bench
