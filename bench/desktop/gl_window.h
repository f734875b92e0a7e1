// The X11 window the frame benchmarks draw into: an Xvfb of their own, a window of the given
// size, the window's own X11 GPU context on it (as the toolkit's X11 back end makes it: on
// Mesa's software rasteriser, a picture put into the window where a frame changed it), kept
// current, and the renderer.
//
//   struct pageWindow : bench::glWindow {
//     pageWindow() : glWindow({1200, 782}) {
//       if (!err.empty()) return;  // nothing to draw into; err says why
//       ...
//     }
//   };
//   w.render(ops, {1200, 782}, /*whole=*/false);  // where the ops changed since the last frame
//   w.present();                                    // what the render drew, waited for at the server
#pragma once

#include <memory>
#include <string>

#include "tests/fixtures/display/xvfb.h"
#include "toolkit/app/driver.h"
#include "toolkit/gpu/gpu.h"
#include "toolkit/image/image.h"
#include "toolkit/op/op.h"

// Xlib's own names for these; its header's macros clash with the toolkit's names.
struct _XDisplay;

namespace korvel::bench {

struct glWindow {
  explicit glWindow(vetra::image::Point size);
  ~glWindow();
  glWindow(const glWindow&) = delete;
  glWindow& operator=(const glWindow&) = delete;

  // Draws the ops at size as the window's frame does: where they changed since the last frame
  // when the context knows what its buffer holds, all of them when whole is set.
  void render(const vetra::op::Ops& ops, vetra::image::Point size, bool whole);
  // Presents what the last render drew and waits for the server to have taken it.
  void present();

  korvel::fixtures::display::Xvfb x{1920, 1080};
  _XDisplay* d = nullptr;  // Display*
  unsigned long win = 0;   // ::Window
  std::unique_ptr<vetra::app::detail::context> ctx;
  std::unique_ptr<vetra::gpu::GPU> g;
  std::string err;  // empty once every part is made
};

}  // namespace korvel::bench
