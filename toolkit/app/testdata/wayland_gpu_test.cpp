// The Wayland window on weston's headless back end with its real EGL context: frames paced by
// the compositor's frame callbacks (which only a commit brings), a failed swap, and a clean close.
#include <gtest/gtest.h>

#include <EGL/egl.h>

#include <atomic>
#include <cstdlib>

#include "tests/fixtures/display/weston.h"
#include "toolkit/app/app.h"
#include "toolkit/internal/egl/egl.h"
#include "toolkit/io/system/action.h"
#include "toolkit/layout/layout.h"

namespace vetra {
namespace {

TEST(WaylandGPU, AnimatingWindowDrawsOnFrameCallbacksAndClosesCleanly) {
  korvel::fixtures::display::Weston weston({.width = 640, .height = 480, .scale = 2});
  ASSERT_TRUE(weston.Ok()) << weston.Log();
  unsetenv("DISPLAY");
  setenv("XDG_RUNTIME_DIR", weston.RuntimeDir().c_str(), 1);
  setenv("WAYLAND_DISPLAY", weston.Name().c_str(), 1);
  app::Window w;
  w.Option({app::Size(unit::Dp(100), unit::Dp(80)), app::Decorated(false)});
  op::Ops ops;
  int frames = 0;
  bool view = false;
  for (;;) {
    app::Event e = w.Event();
    if (auto* v = std::get_if<app::WaylandViewEvent>(&e)) {
      view = view || v->Valid();
    } else if (auto* f = std::get_if<app::FrameEvent>(&e)) {
      layout::Context gtx = app::NewContext(ops, *f);
      // Five frames that each ask for the next: the later ones come only with a frame
      // callback, which the compositor sends after the EGL swap committed the surface.
      if (++frames < 5) gtx.Execute(op::InvalidateCmd{});
      f->Frame(ops);
      if (frames == 5) w.Perform(io::system::ActionClose);
    } else if (auto* d = std::get_if<app::DestroyEvent>(&e)) {
      EXPECT_FALSE(d->Err) << d->Err->Message();
      break;
    }
  }
  EXPECT_TRUE(view);
  EXPECT_GE(frames, 5);
}

// A swap that fails sends nothing to the compositor, so the frame callback the animating window
// asked for comes only if the context commits the surface itself. A lost context is made anew
// and the window goes on presenting; any other failure closes the window with its error. Either
// way the window ends: a hang runs into the test's time limit.
TEST(WaylandGPU, FailedSwapIsFollowedByTheNextFrame) {
  namespace egl = internal::egl;
  struct Case {
    EGLint err;
    const char* closedWith;  // the window's error, or none when it goes on presenting
  };
  for (const Case& c : {Case{EGL_CONTEXT_LOST, nullptr}, Case{EGL_BAD_SURFACE, "eglSwapBuffers failed (300d)"}}) {
    SCOPED_TRACE(c.err);
    korvel::fixtures::display::Weston weston({.width = 640, .height = 480, .scale = 2});
    ASSERT_TRUE(weston.Ok()) << weston.Log();
    unsetenv("DISPLAY");
    setenv("XDG_RUNTIME_DIR", weston.RuntimeDir().c_str(), 1);
    setenv("WAYLAND_DISPLAY", weston.Name().c_str(), 1);

    // The third swap fails without reaching the driver; the others swap for real.
    constexpr int failAt = 3;
    std::atomic<int> swaps = 0, presented = 0;
    std::atomic<bool> failed = false;
    egl::detail::functions& f = egl::detail::calls();
    f.SwapBuffers = [&, real = f.SwapBuffers](EGLDisplay d, EGLSurface s) -> EGLBoolean {
      if (++swaps == failAt) {
        failed = true;
        return EGL_FALSE;
      }
      if (real(d, s) != EGL_TRUE) return EGL_FALSE;
      ++presented;
      return EGL_TRUE;
    };
    f.GetError = [&, real = f.GetError]() -> EGLint { return failed.exchange(false) ? c.err : real(); };

    app::Window w;
    w.Option({app::Size(unit::Dp(100), unit::Dp(80)), app::Decorated(false)});
    op::Ops ops;
    bool closing = false;
    std::optional<base::Error> err;
    for (;;) {
      app::Event e = w.Event();
      if (auto* fe = std::get_if<app::FrameEvent>(&e)) {
        layout::Context gtx = app::NewContext(ops, *fe);
        gtx.Execute(op::InvalidateCmd{});
        fe->Frame(ops);
        // Five frames presented after the failed one.
        if (!closing && presented >= failAt - 1 + 5) {
          closing = true;
          w.Perform(io::system::ActionClose);
        }
      } else if (auto* d = std::get_if<app::DestroyEvent>(&e)) {
        err = d->Err;
        break;
      }
    }
    egl::detail::calls() = egl::detail::linked();

    EXPECT_GE(swaps, failAt);
    if (c.closedWith == nullptr) {
      EXPECT_TRUE(closing);
      EXPECT_FALSE(err) << err->Message();
    } else {
      EXPECT_FALSE(closing);
      ASSERT_TRUE(err);
      EXPECT_EQ(err->Message(), c.closedWith);
    }
  }
}

}  // namespace
}  // namespace vetra
