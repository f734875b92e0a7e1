#include "bench/desktop/gl_window.h"

#include <cstdlib>

#include <X11/Xlib.h>

namespace korvel::bench {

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
  auto c = vetra::app::detail::newX11EGLContext(vetra::app::detail::x11View{d, win, nullptr});
  if (!c) {
    err = c.error().Message();
    return;
  }
  ctx = std::move(*c);
  if (auto s = ctx->Lock(); !s) {
    err = s.error().Message();
    return;
  }
  auto gg = vetra::gpu::New(ctx->API());
  if (!gg) {
    err = gg.error().Message();
    return;
  }
  g = std::move(*gg);
}

void glWindow::render(const vetra::op::Ops& ops, vetra::image::Point size, bool whole) {
  ctx->SetFrameSize(size);
  auto target = ctx->RenderTarget();
  if (!target) std::abort();
  g->SetBufferAge(whole ? 0 : ctx->BufferAge());
  g->Clear({255, 255, 255, 255});
  if (!g->Frame(ops, *target, size)) std::abort();
}

void glWindow::present() {
  if (!ctx->PresentDamage(g->Drawn())) std::abort();
  XSync(d, False);
}

glWindow::~glWindow() {
  if (g) g->Release();
  g.reset();
  if (ctx) {
    ctx->Unlock();
    ctx->Release();
    ctx.reset();
  }
  if (d != nullptr) {
    XDestroyWindow(d, win);
    XCloseDisplay(d);
  }
}

}  // namespace korvel::bench
