// Frames per second of the Wayland window against the compositor's own pace, on one headless
// weston in one run:
// - floor: a minimal wl_shm client with a 256 × 256 toplevel that only answers frame callbacks
//   (attach the same buffer, damage, ask for the next callback, commit);
// - window: a 256 × 256 Window that animates (asks for a frame from every frame) and draws
//   through its real EGL context.
// The ratio window / floor should be about 1 and never above: the window draws once per
// compositor frame callback, no more.
//
//   out/release/bench/wayland/wayland_bench [seconds]
#include <sys/mman.h>
#include <unistd.h>

#include <wayland-client.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "tests/fixtures/display/weston.h"
#include "toolkit/app/app.h"
#include "toolkit/io/system/action.h"
#include "xdg-shell-client-protocol.h"

namespace {

using namespace vetra;
using Clock = std::chrono::steady_clock;

constexpr int side = 256;

// The minimal client.
struct shmClient {
  wl_display* d = nullptr;
  wl_compositor* compositor = nullptr;
  wl_shm* shm = nullptr;
  xdg_wm_base* wm = nullptr;
  wl_surface* surf = nullptr;
  xdg_surface* xsurf = nullptr;
  xdg_toplevel* top = nullptr;
  wl_buffer* buf = nullptr;
  bool configured = false;
  long callbacks = 0;
  Clock::time_point end;

  static void global(void* data, wl_registry* r, uint32_t name, const char* iface, uint32_t) {
    auto* c = static_cast<shmClient*>(data);
    if (std::strcmp(iface, "wl_compositor") == 0) {
      c->compositor = static_cast<wl_compositor*>(wl_registry_bind(r, name, &wl_compositor_interface, 4));
    } else if (std::strcmp(iface, "wl_shm") == 0) {
      c->shm = static_cast<wl_shm*>(wl_registry_bind(r, name, &wl_shm_interface, 1));
    } else if (std::strcmp(iface, "xdg_wm_base") == 0) {
      c->wm = static_cast<xdg_wm_base*>(wl_registry_bind(r, name, &xdg_wm_base_interface, 1));
    }
  }
  static void globalRemove(void*, wl_registry*, uint32_t) {}
  static void ping(void*, xdg_wm_base* wm, uint32_t serial) { xdg_wm_base_pong(wm, serial); }
  static void surfaceConfigure(void* data, xdg_surface* s, uint32_t serial) {
    xdg_surface_ack_configure(s, serial);
    static_cast<shmClient*>(data)->configured = true;
  }
  static void toplevelConfigure(void*, xdg_toplevel*, int32_t, int32_t, wl_array*) {}
  static void toplevelClose(void*, xdg_toplevel*) {}
  static void done(void* data, wl_callback* cb, uint32_t) {
    auto* c = static_cast<shmClient*>(data);
    wl_callback_destroy(cb);
    c->callbacks++;
    c->frame();
  }
  void frame() {
    static const wl_callback_listener l = {.done = done};
    wl_surface_attach(surf, buf, 0, 0);
    wl_surface_damage(surf, 0, 0, side, side);
    wl_callback_add_listener(wl_surface_frame(surf), &l, this);
    wl_surface_commit(surf);
  }

  // Frame callbacks per second over the given time.
  double run(const std::string& socket, double seconds) {
    d = wl_display_connect(socket.c_str());
    if (d == nullptr) return -1;
    static const wl_registry_listener rl = {.global = global, .global_remove = globalRemove};
    static const xdg_wm_base_listener wl = {.ping = ping};
    static const xdg_surface_listener sl = {.configure = surfaceConfigure};
    static const xdg_toplevel_listener tl = {
        .configure = toplevelConfigure, .close = toplevelClose, .configure_bounds = nullptr, .wm_capabilities = nullptr};
    wl_registry* reg = wl_display_get_registry(d);
    wl_registry_add_listener(reg, &rl, this);
    wl_display_roundtrip(d);
    if (!compositor || !shm || !wm) return -1;
    xdg_wm_base_add_listener(wm, &wl, this);
    const int stride = side * 4, size = stride * side;
    int fd = memfd_create("frame", MFD_CLOEXEC);
    if (fd < 0 || ftruncate(fd, size) != 0) return -1;
    void* px = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    std::memset(px, 0x80, size);
    wl_shm_pool* pool = wl_shm_create_pool(shm, fd, size);
    buf = wl_shm_pool_create_buffer(pool, 0, side, side, stride, WL_SHM_FORMAT_XRGB8888);
    surf = wl_compositor_create_surface(compositor);
    xsurf = xdg_wm_base_get_xdg_surface(wm, surf);
    xdg_surface_add_listener(xsurf, &sl, this);
    top = xdg_surface_get_toplevel(xsurf);
    xdg_toplevel_add_listener(top, &tl, this);
    wl_surface_commit(surf);
    while (!configured && wl_display_dispatch(d) >= 0) {
    }
    frame();
    // The first callbacks settle the repaint loop; count from the tenth.
    while (callbacks < 10 && wl_display_dispatch(d) >= 0) {
    }
    const long start = callbacks;
    const Clock::time_point t0 = Clock::now();
    end = t0 + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    while (Clock::now() < end && wl_display_dispatch(d) >= 0) {
    }
    const double fps = double(callbacks - start) / std::chrono::duration<double>(Clock::now() - t0).count();
    xdg_toplevel_destroy(top);
    xdg_surface_destroy(xsurf);
    wl_surface_destroy(surf);
    wl_buffer_destroy(buf);
    wl_shm_pool_destroy(pool);
    munmap(px, size);
    close(fd);
    xdg_wm_base_destroy(wm);
    wl_shm_destroy(shm);
    wl_compositor_destroy(compositor);
    wl_registry_destroy(reg);
    wl_display_disconnect(d);
    return fps;
  }
};

// FrameEvents per second of an animating 256 × 256 window over the given time.
double windowFPS(double seconds) {
  app::Window w;
  w.Option({app::Size(unit::Dp(side), unit::Dp(side)), app::Decorated(false)});
  op::Ops ops;
  long frames = 0;
  Clock::time_point t0{}, end{};
  long start = 0;
  bool closing = false;
  double fps = -1;
  for (;;) {
    app::Event e = w.Event();
    if (auto* f = std::get_if<app::FrameEvent>(&e)) {
      frames++;
      if (frames == 10) {
        start = frames;
        t0 = Clock::now();
        end = t0 + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
      }
      layout::Context gtx = app::NewContext(ops, *f);
      const bool timing = frames >= 10;
      if (timing && Clock::now() >= end && !closing) {
        fps = double(frames - start) / std::chrono::duration<double>(Clock::now() - t0).count();
        closing = true;
        w.Perform(io::system::ActionClose);
      } else if (!closing) {
        gtx.Execute(op::InvalidateCmd{});
      }
      f->Frame(ops);
    } else if (auto* d = std::get_if<app::DestroyEvent>(&e)) {
      if (d->Err) std::fprintf(stderr, "window: %s\n", d->Err->Message().c_str());
      return fps;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 10;
  korvel::fixtures::display::Weston weston({.width = 640, .height = 480});
  if (!weston.Ok()) {
    std::fprintf(stderr, "weston did not start: %s\n", weston.Log().c_str());
    return 2;
  }
  unsetenv("DISPLAY");
  setenv("XDG_RUNTIME_DIR", weston.RuntimeDir().c_str(), 1);
  setenv("WAYLAND_DISPLAY", weston.Name().c_str(), 1);
  const double floor = shmClient{}.run(weston.Socket(), seconds);
  const double win = windowFPS(seconds);
  std::printf("%-46s %6.1f frames/s\n", "floor: wl_shm client answering frame callbacks", floor);
  std::printf("%-46s %6.1f frames/s\n", "Window 256 x 256, animating, EGL", win);
  std::printf("%-46s %6.2f\n", "ratio window / floor", win / floor);
  return floor > 0 && win > 0 && win / floor <= 1.05 ? 0 : 1;
}
