// The Wayland window on weston's headless back end with its real EGL context: frames paced by
// the compositor's frame callbacks (which only the EGL swap's commit brings), and a clean close.
#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/fixtures/display/weston.h"
#include "toolkit/app/app.h"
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

}  // namespace
}  // namespace vetra
