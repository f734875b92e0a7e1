// The X11 window the frame benchmarks draw into: an Xvfb of their own, a window of the given
// size, an EGL context current on it with its swap not waiting, and the renderer.
//
//   struct pageWindow : bench::glWindow {
//     pageWindow() : glWindow({1200, 782}) {
//       if (!err.empty()) return;  // nothing to draw into; err says why
//       ...
//     }
//   };
#pragma once

#include <memory>
#include <string>

#include "tests/fixtures/display/xvfb.h"
#include "toolkit/gpu/gpu.h"
#include "toolkit/image/image.h"
#include "toolkit/internal/egl/egl.h"

// Xlib's own names for these; its header's macros clash with the toolkit's names.
struct _XDisplay;

namespace korvel::bench {

struct glWindow {
  explicit glWindow(vetra::image::Point size);
  ~glWindow();
  glWindow(const glWindow&) = delete;
  glWindow& operator=(const glWindow&) = delete;

  korvel::fixtures::display::Xvfb x{1920, 1080};
  _XDisplay* d = nullptr;  // Display*
  unsigned long win = 0;   // ::Window
  vetra::internal::egl::Context ctx;
  std::unique_ptr<vetra::gpu::GPU> g;
  std::string err;  // empty once every part is made
};

}  // namespace korvel::bench
