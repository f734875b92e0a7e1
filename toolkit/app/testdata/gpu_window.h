// The frame path's test helpers shared by the GPU tests of the window: a window on the fake
// back end with its scripted context, the context calls of a frame, and a raw wl_surface seen
// as a back-end window.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <variant>
#include <vector>

#include "toolkit/app/app.h"
#include "toolkit/app/apptest.h"
#include "toolkit/app/driver.h"
#include "toolkit/io/system/action.h"

namespace gputest {

using namespace vetra;
using Calls = std::vector<std::string>;

// A window on the fake back end, started, with its GPU script.
struct gpuWindow {
  app::apptest::Installed fake;
  app::Window w;

  gpuWindow() {
    EXPECT_TRUE(std::holds_alternative<app::X11ViewEvent>(w.Event()));
    EXPECT_TRUE(std::holds_alternative<app::ConfigEvent>(w.Event()));
    fake->GPU->pbuffer = true;
  }
  app::apptest::GPUScript& gpu() { return *fake->GPU; }

  app::FrameEvent next() {
    for (;;) {
      app::Event e = w.Event();
      if (auto* f = std::get_if<app::FrameEvent>(&e)) return std::move(*f);
    }
  }
  // Asks for a frame and submits ops; returns the context calls the frame made.
  Calls frame(op::Ops& ops, bool sync = false) {
    fake->RequestFrame(sync);
    app::FrameEvent f = next();
    gpu().calls.clear();
    f.Frame(ops);
    return gpu().calls;
  }
  Calls frame(bool sync = false) {
    op::Ops ops;
    return frame(ops, sync);
  }
  // The error of the DestroyEvent that ends the window.
  std::string destroyed() {
    for (;;) {
      app::Event e = w.Event();
      if (auto* d = std::get_if<app::DestroyEvent>(&e)) return d->Err ? d->Err->Message() : "no error";
    }
  }
  bool closeAsked() { return !fake->Calls("Perform " + std::to_string(io::system::ActionClose.V)).empty(); }
};

const Calls drawn = {"Lock", "RenderTarget", "Present", "Unlock"};
const Calls dropped = {"Lock", "Unlock", "Release"};  // destroyGPU: renderer inside the lock, then context

inline Calls join(std::initializer_list<Calls> parts) {
  Calls out;
  for (const Calls& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// A raw wl_surface seen as a back-end window.
struct rawWaylandWindow final : app::detail::wlView {
  wl_display* d = nullptr;
  wl_surface* s = nullptr;
  image::Point sz;
  int sc = 1;
  wl_display* display() const override { return d; }
  wl_surface* surface() const override { return s; }
  image::Point size() const override { return sz; }
  int scale() const override { return sc; }
};

}  // namespace gputest
