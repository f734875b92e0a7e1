// The floors' window: a 1200 x 782 dp toolkit window without decorations that draws each frame
// with draw(ops, gtx) and submits it, until the window is closed. Header-only, so that the
// minimal window links nothing beyond the window and the op list.
#pragma once

#include <variant>

#include "toolkit/app/app.h"
#include "toolkit/op/op.h"

namespace korvel::bench {

template <typename Draw>
int runFloorWindow(Draw draw) {
  namespace app = vetra::app;
  namespace unit = vetra::unit;
  app::AppID = "minimal";
  app::Window w;
  w.Option({app::Title("minimal"), app::Size(unit::Dp(1200), unit::Dp(782)), app::Decorated(false)});
  vetra::op::Ops ops;
  for (;;) {
    app::Event e = w.Event();
    if (auto* d = std::get_if<app::DestroyEvent>(&e)) return d->Err ? 1 : 0;
    if (auto* f = std::get_if<app::FrameEvent>(&e)) {
      ops.Reset();
      draw(app::NewContext(ops, *f));
      f->Frame(ops);
    }
  }
}

}  // namespace korvel::bench
