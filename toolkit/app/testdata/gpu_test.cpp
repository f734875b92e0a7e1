// The window's GPU frame path on real contexts: the scripted context over a surfaceless pbuffer
// behind the fake back end (the failure table), the EGL factory on a raw Xlib window under Xvfb,
// the X11 back end presenting through it, the X11 picture context's partial frames against the
// window surface's swap of whole ones, and the Wayland EGL factory on weston's headless back end.
#include "toolkit/app/app.h"

#include <gtest/gtest.h>
#include <wayland-client.h>
#include <wayland-egl.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "tests/fixtures/display/weston.h"
#include "tests/fixtures/display/xvfb.h"
#include "toolkit/app/apptest.h"
#include "toolkit/app/driver.h"
#include "toolkit/app/egl_context.h"
#include "toolkit/app/testdata/gpu_window.h"
#include "toolkit/gpu/broken_shader.h"
#include "toolkit/gpu/gpu.h"
#include "toolkit/gpu/internal/opengl/backend.h"
#include "toolkit/io/system/action.h"
#include "toolkit/op/clip/clip.h"
#include "toolkit/op/paint/paint.h"

// Last: Xlib's macros would break the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#undef Status

namespace {

using namespace vetra;
using namespace gputest;
namespace system = io::system;

void actionArea(op::Ops& o, image::Rectangle r, system::Action a) {
  op::clip::Stack s = op::clip::Rect(r).Push(o);
  system::ActionInputOp{a}.Add(o);
  s.Pop();
}

TEST(WindowGPU, FirstFrameMakesContextAndRendererTheSecondNothing) {
  gpuWindow g;
  EXPECT_EQ(g.frame(), join({{"Refresh"}, drawn}));
  EXPECT_EQ(g.frame(), drawn);
  EXPECT_EQ(g.gpu().made, 1);
  EXPECT_EQ(g.fake->Calls("NewContext").size(), 1u);
}

TEST(WindowGPU, OutdatedRefreshSkipsTheFrameAndRefreshesAgainBeforeTheNextDraw) {
  gpuWindow g;
  op::Ops first;
  actionArea(first, image::Rect(0, 0, 50, 50), system::ActionRaise);
  g.frame(first);
  ASSERT_EQ(g.fake->Callbacks().ActionAt({5, 5}), system::ActionRaise);

  g.gpu().refresh.push_back(base::Fail(app::detail::errSurfaceOutdated));
  EXPECT_EQ(g.frame(/*sync=*/true), Calls{"Refresh"});
  // Nothing drawn, nothing presented, and the router kept the previous frame's handlers.
  EXPECT_EQ(g.fake->Callbacks().ActionAt({5, 5}), system::ActionRaise);
  EXPECT_FALSE(g.closeAsked());

  // The next frame refreshes first although it does not ask for Sync.
  EXPECT_EQ(g.frame(), join({{"Refresh"}, drawn}));
  EXPECT_EQ(g.fake->Callbacks().ActionAt({5, 5}), std::nullopt);
  EXPECT_EQ(g.frame(), drawn);
}

TEST(WindowGPU, LostDeviceIsRebuiltWithinTheFrame) {
  gpuWindow g;
  g.frame();
  g.gpu().refresh.push_back(base::Fail(gpu::ErrDeviceLost));
  EXPECT_EQ(g.frame(true), join({{"Refresh"}, dropped, {"Refresh"}, drawn}));
  EXPECT_EQ(g.gpu().made, 2);

  g.gpu().target.push_back(base::Fail(gpu::ErrDeviceLost));
  EXPECT_EQ(g.frame(), join({{"Lock", "RenderTarget", "Unlock"}, dropped, {"Refresh"}, drawn}));
  EXPECT_EQ(g.gpu().made, 3);
  EXPECT_FALSE(g.closeAsked());
}

TEST(WindowGPU, OutdatedRenderTargetRefreshesAndRetriesAtOnce) {
  gpuWindow g;
  g.frame();
  g.gpu().target.push_back(base::Fail(app::detail::errSurfaceOutdated));
  EXPECT_EQ(g.frame(), join({{"Lock", "RenderTarget", "Unlock", "Refresh"}, drawn}));
  EXPECT_EQ(g.gpu().made, 1);
}

TEST(WindowGPU, PresentLostAsksForAnImmediateRedraw) {
  gpuWindow g;
  g.frame();
  g.gpu().present.push_back(base::Fail(gpu::ErrDeviceLost));
  EXPECT_EQ(g.frame(), join({drawn, dropped}));
  EXPECT_FALSE(g.closeAsked());
  EXPECT_FALSE(g.fake->Calls("SetAnimating true").empty());
  // The redraw comes from the back end by itself and makes new GPU objects.
  app::FrameEvent f = g.next();
  op::Ops ops;
  f.Frame(ops);
  EXPECT_EQ(g.gpu().made, 2);
}

// A present that finds the surface out of date keeps the window: the next frame refreshes
// first, and it comes at once.
TEST(WindowGPU, OutdatedPresentRefreshesTheNextFrame) {
  gpuWindow g;
  g.frame();
  g.gpu().present.push_back(base::Fail(app::detail::errSurfaceOutdated));
  EXPECT_EQ(g.frame(), drawn);
  EXPECT_FALSE(g.closeAsked());
  EXPECT_FALSE(g.fake->Calls("SetAnimating true").empty());
  app::FrameEvent f = g.next();
  g.gpu().calls.clear();
  op::Ops ops;
  f.Frame(ops);
  EXPECT_EQ(g.gpu().calls, join({{"Refresh"}, drawn}));
  EXPECT_EQ(g.gpu().made, 1);
}

TEST(WindowGPU, FourLossesInARowCloseTheWindow) {
  gpuWindow g;
  for (int i = 0; i < 4; i++) g.gpu().refresh.push_back(base::Fail(gpu::ErrDeviceLost));
  g.frame();
  EXPECT_EQ(g.gpu().made, 4);  // the first context and three rebuilds
  EXPECT_TRUE(g.closeAsked());
  EXPECT_EQ(g.destroyed(), "GPU device lost");
}

TEST(WindowGPU, OtherErrorsCloseTheWindowWithThem) {
  using Script = app::apptest::GPUScript;
  using Queue = std::deque<base::Status>;
  struct {
    const char* where;
    Queue Script::*queue;
  } cases[] = {
      {"refresh", &app::apptest::GPUScript::refresh},
      {"lock", &app::apptest::GPUScript::lock},
      {"target", &app::apptest::GPUScript::target},
      {"present", &app::apptest::GPUScript::present},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.where);
    gpuWindow g;
    g.frame();
    (g.gpu().*c.queue).push_back(base::Fail(std::string("boom ") + c.where));
    g.frame(true);
    EXPECT_TRUE(g.closeAsked());
    EXPECT_EQ(g.destroyed(), std::string("boom ") + c.where);
    EXPECT_EQ(g.gpu().calls.back(), "Release");
  }
}

TEST(WindowGPU, NewContextErrorClosesTheWindow) {
  gpuWindow g;
  g.fake->NewContextFn = [] { return base::Fail("x11: no available GPU backends"); };
  g.frame();
  EXPECT_TRUE(g.closeAsked());
  EXPECT_EQ(g.destroyed(), "x11: no available GPU backends");
}

TEST(WindowGPU, InvalidViewDropsOnlyTheRenderer) {
  gpuWindow g;
  g.frame();
  g.gpu().calls.clear();
  g.fake->Send(app::X11ViewEvent{});
  EXPECT_EQ(g.gpu().calls, (Calls{"Lock", "Unlock"}));
  EXPECT_EQ(g.frame(), drawn);  // a new renderer on the old context
  EXPECT_EQ(g.gpu().made, 1);
}

// The X11 EGL factory on a raw Xlib window, behind the fake back end.
TEST(WindowGPU, X11EGLDrawsAndPresentsIntoAnXlibWindow) {
  korvel::fixtures::display::Xvfb x(1024, 768);
  ASSERT_TRUE(x.Ok()) << "Xvfb did not start";
  Display* d = XOpenDisplay(x.Name().c_str());
  ASSERT_NE(d, nullptr);
  {
    gpuWindow g;
    const image::Point size = g.fake->Config().Size;
    ::Window win = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, size.X, size.Y, 0, 0, 0);
    XMapWindow(d, win);
    XSync(d, False);
    int made = 0;
    g.fake->NewContextFn = [&] {
      made++;
      return app::detail::x11EGLFactory(app::detail::x11View{d, win});
    };
    auto pixel = [&](int px, int py) {
      XImage* img = XGetImage(d, win, px, py, 1, 1, AllPlanes, ZPixmap);
      unsigned long v = XGetPixel(img, 0, 0);
      XDestroyImage(img);
      return v & 0xffffff;
    };

    op::Ops ops;
    {
      op::clip::Stack box = op::clip::Rect(image::Rect(10, 10, 74, 74)).Push(ops);
      op::paint::ColorOp{image::color::NRGBA{255, 0, 0, 255}}.Add(ops);
      op::paint::PaintOp{}.Add(ops);
      box.Pop();
    }
    g.frame(ops);
    EXPECT_EQ(made, 1);
    EXPECT_EQ(pixel(10, 10), 0xff0000u);
    EXPECT_EQ(pixel(73, 73), 0xff0000u);
    EXPECT_EQ(pixel(9, 40), 0xffffffu);
    EXPECT_EQ(pixel(74, 40), 0xffffffu);

    g.frame(ops);
    EXPECT_EQ(made, 1);

    // An unsubmitted frame is drawn empty: all white.
    g.fake->RequestFrame();
    g.next();
    g.fake->RequestFrame();
    g.next();
    EXPECT_EQ(pixel(40, 40), 0xffffffu);
    EXPECT_EQ(made, 1);
  }
  XCloseDisplay(d);
}

// The whole path: a Window on the X11 back end presents through its EGL context.
TEST(WindowGPU, X11WindowPresentsThroughItsEGLContext) {
  korvel::fixtures::display::Xvfb x(1024, 768);
  ASSERT_TRUE(x.Ok()) << "Xvfb did not start";
  setenv("DISPLAY", x.Name().c_str(), 1);
  app::Window w;
  w.Option({app::Size(unit::Dp(200), unit::Dp(100))});
  op::Ops ops;
  {
    op::clip::Stack box = op::clip::Rect(image::Rect(10, 10, 74, 74)).Push(ops);
    op::paint::ColorOp{image::color::NRGBA{255, 0, 0, 255}}.Add(ops);
    op::paint::PaintOp{}.Add(ops);
    box.Pop();
  }
  // The window's own connection: its presented frames reach the server before a later request.
  Display* d = nullptr;
  ::Window xw = 0;
  auto pixel = [&](int px, int py) {
    XImage* img = XGetImage(d, xw, px, py, 1, 1, AllPlanes, ZPixmap);
    unsigned long v = XGetPixel(img, 0, 0);
    XDestroyImage(img);
    return v & 0xffffff;
  };
  bool drawn = false;
  for (;;) {
    app::Event e = w.Event();
    if (auto* v = std::get_if<app::X11ViewEvent>(&e); v && v->Valid()) {
      d = static_cast<Display*>(v->Display);
      xw = ::Window(v->Window);
    } else if (auto* f = std::get_if<app::FrameEvent>(&e)) {
      f->Frame(ops);
      if (drawn) continue;
      drawn = true;
      ASSERT_NE(d, nullptr);
      EXPECT_EQ(f->Size, (image::Point{200, 100}));
      EXPECT_EQ(pixel(10, 10), 0xff0000u);
      EXPECT_EQ(pixel(73, 73), 0xff0000u);
      EXPECT_EQ(pixel(9, 40), 0xffffffu);
      EXPECT_EQ(pixel(74, 40), 0xffffffu);
      EXPECT_EQ(pixel(199, 99), 0xffffffu);
      w.Perform(system::ActionClose);
    } else if (auto* gone = std::get_if<app::DestroyEvent>(&e)) {
      EXPECT_FALSE(gone->Err) << gone->Err->Message();
      break;
    }
  }
  EXPECT_TRUE(drawn);
}

// A renderer that cannot be made (a shader the driver does not compile) closes the window with
// the driver's reason, which the program prints.
TEST(WindowGPU, X11WindowWithAShaderThatDoesNotCompileClosesSayingWhy) {
  korvel::fixtures::display::Xvfb x(1024, 768);
  ASSERT_TRUE(x.Ok()) << "Xvfb did not start";
  setenv("DISPLAY", x.Name().c_str(), 1);
  gpu::driver::SetOpenGLConstructor(
      [](const gpu::driver::OpenGL& api) -> base::Result<std::unique_ptr<gpu::driver::Device>> {
        TRY_ASSIGN(auto dev, gpu::opengl::Backend::New(api));
        return std::make_unique<gpu::testing::BrokenShaderDevice>(std::move(dev), "stencil.frag");
      });
  app::Window w;
  w.Option({app::Size(unit::Dp(200), unit::Dp(100))});
  op::Ops ops;
  std::optional<base::Error> err;
  for (bool done = false; !done;) {
    app::Event e = w.Event();
    if (auto* f = std::get_if<app::FrameEvent>(&e)) {
      f->Frame(ops);
    } else if (auto* gone = std::get_if<app::DestroyEvent>(&e)) {
      err = gone->Err;
      done = true;
    }
  }
  gpu::opengl::Register();
  ASSERT_TRUE(err.has_value());
  EXPECT_TRUE(err->Message().starts_with("shader compilation failed: ")) << err->Message();
}

TEST(WindowGPU, WaylandEGLWindowFollowsSizeAndBufferScale) {
  korvel::fixtures::display::Weston weston({.width = 640, .height = 480, .scale = 2});
  ASSERT_TRUE(weston.Ok()) << weston.Log();
  wl_display* d = wl_display_connect(weston.Socket().c_str());
  ASSERT_NE(d, nullptr);
  auto [reg, comp] = korvel::fixtures::display::BindCompositor(d);
  ASSERT_NE(comp, nullptr);

  rawWaylandWindow win;
  win.d = d;
  wl_surface* surface = wl_compositor_create_surface(comp);
  win.s = surface;
  wl_surface_set_buffer_scale(win.s, 2);
  win.sz = {40, 30};
  win.sc = 2;
  {
    auto ctx = app::detail::waylandEGLFactory(win);
    ASSERT_TRUE(ctx) << ctx.error().Message();
    // The size the surface's buffers have after the next swap.
    auto attached = [&] {
      EXPECT_TRUE((*ctx)->Lock());
      EXPECT_TRUE((*ctx)->Present());
      (*ctx)->Unlock();
      image::Point p;
      wl_egl_window_get_attached_size(app::detail::wlEGLWindow(**ctx), &p.X, &p.Y);
      return p;
    };
    ASSERT_TRUE((*ctx)->Refresh());
    EXPECT_EQ(attached(), (image::Point{80, 60}));
    win.sz = {50, 20};
    ASSERT_TRUE((*ctx)->Refresh());
    EXPECT_EQ(attached(), (image::Point{100, 40}));
    win.s = nullptr;
    auto gone = (*ctx)->Refresh();
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error().Message(), "wayland: no surface");
    (*ctx)->Release();
  }
  wl_surface_destroy(surface);
  wl_compositor_destroy(comp);
  wl_registry_destroy(reg);
  wl_display_disconnect(d);
}

// One X11 context and its renderer, drawing into a raw Xlib window of its own at x, where no
// other window covers it (a covered part would keep no pixels).
struct x11Drawn {
  Display* d;
  ::Window win;
  std::unique_ptr<app::detail::context> ctx;
  std::unique_ptr<gpu::GPU> g;

  x11Drawn(Display* d, int x, image::Point size, bool picture) : d(d) {
    win = XCreateSimpleWindow(d, DefaultRootWindow(d), x, 0, size.X, size.Y, 0, 0, 0);
    XMapWindow(d, win);
    XSync(d, False);
    const app::detail::x11View view{d, win};
    auto c = picture ? app::detail::newX11EGLPictureContext(view) : app::detail::newX11EGLSurfaceContext(view);
    if (!c) {
      ADD_FAILURE() << c.error().Message();
      return;
    }
    ctx = std::move(*c);
    EXPECT_TRUE(ctx->Lock());
    auto made = gpu::New(ctx->API());
    if (!made) {
      ADD_FAILURE() << made.error().Message();
      return;
    }
    g = std::move(*made);
    ctx->Unlock();
  }
  ~x11Drawn() {
    if (ctx) {
      (void)ctx->Lock();
      if (g) g->Release();
      ctx->Unlock();
      ctx->Release();
    }
    XDestroyWindow(d, win);
    XSync(d, False);
  }
  // A frame as the window draws it: where it changed when whole is off, then presented.
  void frame(const op::Ops& ops, image::Point size, bool whole) {
    ASSERT_TRUE(ctx->Lock());
    ctx->SetFrameSize(size);
    auto target = ctx->RenderTarget();
    ASSERT_TRUE(target) << target.error().Message();
    g->SetBufferAge(whole ? 0 : ctx->BufferAge());
    g->Clear(image::color::NRGBA{255, 255, 255, 255});
    ASSERT_TRUE(g->Frame(ops, *target, size));
    ASSERT_TRUE(ctx->PresentDamage(g->Drawn()));
    ctx->Unlock();
    XSync(d, False);
  }
  // The window's pixels as the server holds them, 0xRRGGBB.
  std::vector<uint32_t> pixels(image::Point size) {
    XImage* img = XGetImage(d, win, 0, 0, size.X, size.Y, AllPlanes, ZPixmap);
    std::vector<uint32_t> out;
    for (int y = 0; y < size.Y; y++) {
      for (int x = 0; x < size.X; x++) out.push_back(uint32_t(XGetPixel(img, x, y) & 0xffffff));
    }
    XDestroyImage(img);
    return out;
  }
};

// A seeded scene of boxes, rounded boxes and ellipses in translucent colours; each frame moves
// or recolours a few of them.
struct boxScene {
  struct shape {
    image::Rectangle r;
    image::color::NRGBA c;
    int kind;
  };
  std::mt19937 rng;
  std::vector<shape> shapes;
  explicit boxScene(uint32_t seed, image::Point size) : rng(seed) {
    for (int i = 0; i < 12; i++) shapes.push_back(random(size));
  }
  shape random(image::Point size) {
    const int x = int(rng() % uint32_t(size.X)) - 20, y = int(rng() % uint32_t(size.Y)) - 20;
    return {{{x, y}, {x + 4 + int(rng() % 90), y + 4 + int(rng() % 70)}},
            {uint8_t(rng()), uint8_t(rng()), uint8_t(rng()), uint8_t(64 + rng() % 192)},
            int(rng() % 3)};
  }
  void step(image::Point size) {
    const int n = 1 + int(rng() % 3);
    for (int i = 0; i < n; i++) shapes[rng() % shapes.size()] = random(size);
  }
  void ops(op::Ops& o) const {
    o.Reset();
    for (const shape& s : shapes) {
      op::clip::Stack st = s.kind == 0   ? op::clip::Rect(s.r).Push(o)
                           : s.kind == 1 ? op::clip::UniformRRect(s.r, 9).Push(o)
                                         : op::clip::Ellipse(s.r).Push(o);
      op::paint::ColorOp{s.c}.Add(o);
      op::paint::PaintOp{}.Add(o);
      st.Pop();
    }
  }
};

// The picture context's frames, drawn where they changed and put where they were drawn, leave
// the window exactly as the window surface's swap of the same frames drawn whole does, at
// every frame of seeded scenes, across a resize, and after the window lost its pixels.
TEST(WindowGPU, X11PictureFramesShowAsTheSurfaceSwapOfWholeFrames) {
  korvel::fixtures::display::Xvfb x(1024, 768);
  ASSERT_TRUE(x.Ok()) << "Xvfb did not start";
  Display* d = XOpenDisplay(x.Name().c_str());
  ASSERT_NE(d, nullptr);
  {
    image::Point size{240, 160};
    x11Drawn picture(d, 0, size, true), swapped(d, 400, size, false);
    ASSERT_TRUE(picture.g && swapped.g);
    for (uint32_t seed : {1u, 2u, 3u}) {
      SCOPED_TRACE(::testing::Message() << "seed " << seed);
      boxScene scene(seed, size);
      for (int frame = 0; frame < 16; frame++) {
        if (frame == 8) {
          // A resize: the picture starts again at the new size.
          size = seed % 2 == 0 ? image::Point{200, 180} : image::Point{260, 140};
          XResizeWindow(d, picture.win, size.X, size.Y);
          XResizeWindow(d, swapped.win, size.X, size.Y);
          XSync(d, False);
          ASSERT_TRUE(picture.ctx->Refresh());
        }
        if (frame == 12) {
          // The server lost the window's pixels (as behind an Expose); the refresh that the
          // Expose brings puts the whole picture again, though the frame changes nothing.
          XClearArea(d, picture.win, 0, 0, 0, 0, False);
          XSync(d, False);
          ASSERT_TRUE(picture.ctx->Refresh());
        } else {
          scene.step(size);
        }
        op::Ops ops;
        scene.ops(ops);
        picture.frame(ops, size, false);
        swapped.frame(ops, size, true);
        if (frame > 1 && frame != 8 && frame != 12) {
          EXPECT_NE(picture.g->Drawn(), (image::Rectangle{{0, 0}, size})) << "frame " << frame << " drew all";
        }
        ASSERT_EQ(picture.pixels(size), swapped.pixels(size)) << "frame " << frame;
      }
    }
  }
  XCloseDisplay(d);
}

}  // namespace
