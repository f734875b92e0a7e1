// The least a toolkit program does before its window shows: open a 1200 x 782 dp window and
// submit one empty frame (the renderer's clear), then wait for the window to be closed. The
// floor that desktop_startup compares the desktop role's start-up with.
#include <variant>

#include "toolkit/app/app.h"
#include "toolkit/op/op.h"

namespace app = vetra::app;
namespace unit = vetra::unit;

int main() {
  app::AppID = "minimal";
  app::Window w;
  w.Option({app::Title("minimal"), app::Size(unit::Dp(1200), unit::Dp(782)), app::Decorated(false)});
  vetra::op::Ops ops;
  for (;;) {
    app::Event e = w.Event();
    if (auto* d = std::get_if<app::DestroyEvent>(&e)) return d->Err ? 1 : 0;
    if (auto* f = std::get_if<app::FrameEvent>(&e)) {
      ops.Reset();
      f->Frame(ops);
    }
  }
}
