// The Vulkan window contexts on lavapipe with the validation layer on (a "Validation Error"
// line fails the ctest entry): the X11 context on an Xlib window under Xvfb, and the window's
// frame path through the Wayland context on weston's headless back end, behind the fake back
// end. The VulkanForwarded* tests run in a child process that loads the forwarding library, which
// makes chosen entry points fail.
#include <gtest/gtest.h>
#include <wayland-client.h>

#include <algorithm>
#include <cstdlib>
#include <optional>

#include "tests/fixtures/display/weston.h"
#include "tests/fixtures/display/xvfb.h"
#include "tests/fixtures/vulkan/forward.h"
#include "toolkit/app/testdata/gpu_window.h"
#include "toolkit/app/vulkan_context.h"
#include "toolkit/gpu/gpu.h"
#include "toolkit/gpu/internal/vulkan/backend.h"
#include "toolkit/layout/layout.h"
#include "toolkit/internal/vk/testdata/present.h"
#include "toolkit/op/clip/clip.h"
#include "toolkit/op/paint/paint.h"

// Last: Xlib's macros would break the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#undef Status

namespace {

using namespace gputest;
namespace detail = app::detail;
namespace fvk = korvel::fixtures::vulkan;
namespace display = korvel::fixtures::display;
namespace vk = internal::vk;

const char* const kForwardedEnv = "KORVEL_VK_FORWARDED";

// Lavapipe is a CPU device, which the device choice skips for a surface unless told.
struct CPUDevice {
  CPUDevice() {
    vk::testing::KeepDriverMapped();
    vk::detail::allowCPUDeviceWithSurface = true;
  }
  ~CPUDevice() { vk::detail::allowCPUDeviceWithSurface = false; }
};

void redBox(op::Ops& ops) {
  op::clip::Stack box = op::clip::Rect(image::Rect(10, 10, 74, 74)).Push(ops);
  op::paint::ColorOp{image::color::NRGBA{255, 0, 0, 255}}.Add(ops);
  op::paint::PaintOp{}.Add(ops);
  box.Pop();
}

TEST(VulkanContext, SurfaceResultCodes) {
  struct Case {
    VkResult code;
    const char* want;  // "" for no error
  };
  for (const Case& c : {
           Case{VK_SUBOPTIMAL_KHR, ""},
           Case{VK_ERROR_OUT_OF_DATE_KHR, "app: GPU surface out of date"},
           Case{VK_ERROR_SURFACE_LOST_KHR, "GPU device lost"},
           Case{VK_ERROR_DEVICE_LOST, "GPU device lost"},
           Case{VK_ERROR_OUT_OF_HOST_MEMORY, "vulkan: vkQueuePresentKHR: error -1"},
       }) {
    base::Status s = detail::mapSurfaceErr(base::Fail(base::Wrap("vulkan: vkQueuePresentKHR", vk::Error(c.code))));
    EXPECT_EQ(s ? std::string() : s.error().Message(), c.want) << c.code;
  }
  EXPECT_EQ(detail::mapSurfaceErr(base::Fail("x11: gone")).error().Message(), "x11: gone");
  EXPECT_TRUE(detail::mapSurfaceErr(base::Ok()));
}

// The X11 context presents frames drawn by the renderer; a refresh for a size other than the
// window's (an Xlib surface allows only that one) is out of date, and the frame after it draws
// nothing until a refresh for the right size.
TEST(VulkanContext, X11PresentsAndRefusesOtherSizes) {
  CPUDevice cpu;
  display::Xvfb x(640, 480);
  ASSERT_TRUE(x.Ok()) << "Xvfb did not start";
  Display* d = XOpenDisplay(x.Name().c_str());
  ASSERT_NE(d, nullptr);
  ::Window win = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 96, 80, 0, 0, 0);
  XMapWindow(d, win);
  XSync(d, False);
  {
    auto ctx = detail::x11VulkanFactory(detail::x11View{d, win});
    ASSERT_TRUE(ctx) << ctx.error().Message();
    detail::vkContext* vc = detail::vulkanContextOf(**ctx);
    ASSERT_NE(vc, nullptr);
    // No swapchain yet: the frame path refreshes first.
    auto none = (*ctx)->RenderTarget();
    ASSERT_FALSE(none);
    EXPECT_TRUE(none.error().Is(detail::errSurfaceOutdated));
    ASSERT_TRUE((*ctx)->Refresh());
    EXPECT_EQ(vc->extent, (image::Point{96, 80}));
    const auto& api = static_cast<const gpu::driver::Vulkan&>((*ctx)->API());
    EXPECT_EQ(api.Format, int(vc->format));
    EXPECT_TRUE(api.Format == VK_FORMAT_B8G8R8A8_SRGB || api.Format == VK_FORMAT_R8G8B8A8_SRGB) << api.Format;

    auto g = gpu::New(api);
    ASSERT_TRUE(g) << g.error().Message();
    op::Ops ops;
    redBox(ops);
    for (int i = 0; i < 3; i++) {
      auto t = (*ctx)->RenderTarget();
      ASSERT_TRUE(t) << t.error().Message();
      (*g)->Clear({255, 255, 255, 255});
      ASSERT_TRUE((*g)->Frame(ops, *t, {96, 80}));
      ASSERT_TRUE((*ctx)->Present());
    }
    // lavapipe's swapchain takes copies: the renderer keeps its picture and the unchanged
    // frames after the first drew nothing, only copied it in.
    EXPECT_TRUE(vc->transferDst);
    EXPECT_TRUE((*g)->Drawn().Empty());

    // What the last present showed reached the server.
    auto pixel = [&](int px, int py) {
      XImage* img = XGetImage(d, win, px, py, 1, 1, AllPlanes, ZPixmap);
      unsigned long v = XGetPixel(img, 0, 0);
      XDestroyImage(img);
      return v & 0xffffff;
    };
    ASSERT_TRUE(vk::DeviceWaitIdle(vc->dev));
    EXPECT_EQ(pixel(10, 10), 0xff0000u);
    EXPECT_EQ(pixel(73, 73), 0xff0000u);
    EXPECT_EQ(pixel(74, 40), 0xffffffu);

    const VkSurfaceKHR surf = detail::vulkanSurfaceOf(**ctx);
    for (image::Point sz : {image::Point{97, 80}, image::Point{96, 40}}) {
      base::Status s = vc->refresh(surf, sz.X, sz.Y);
      ASSERT_FALSE(s);
      EXPECT_TRUE(s.error().Is(detail::errSurfaceOutdated)) << s.error().Message();
      EXPECT_TRUE(vc->fbos.empty());
      auto t = (*ctx)->RenderTarget();
      ASSERT_FALSE(t);
      EXPECT_TRUE(t.error().Is(detail::errSurfaceOutdated));
    }
    ASSERT_TRUE((*ctx)->Refresh());
    auto t = (*ctx)->RenderTarget();
    ASSERT_TRUE(t) << t.error().Message();
    (*g)->Clear({255, 255, 255, 255});
    ASSERT_TRUE((*g)->Frame(ops, *t, {96, 80}));
    ASSERT_TRUE((*ctx)->Present());
    (*g)->Release();
    (*ctx)->Release();
  }
  XDestroyWindow(d, win);
  XCloseDisplay(d);
}


// A raw wl_surface with buffer scale 2 on weston's headless back end, drawn by the window's
// frame path through the Wayland Vulkan factory.
struct waylandWindow {
  display::Weston weston{{.width = 640, .height = 480, .scale = 2}};
  wl_display* d = nullptr;
  display::Bound bound{};
  rawWaylandWindow win;
  gpuWindow g;
  detail::vkContext* vc = nullptr;  // the last context made
  int made = 0;

  waylandWindow() {
    EXPECT_TRUE(weston.Ok()) << weston.Log();
    d = wl_display_connect(weston.Socket().c_str());
    EXPECT_NE(d, nullptr);
    if (d == nullptr) return;
    bound = display::BindCompositor(d);
    win.d = d;
    win.s = wl_compositor_create_surface(bound.compositor);
    wl_surface_set_buffer_scale(win.s, 2);
    win.sz = g.fake->Config().Size.Div(2);
    win.sc = 2;
    g.fake->NewContextFn = [this]() -> base::Result<std::unique_ptr<detail::context>> {
      auto c = detail::waylandVulkanFactory(win);
      if (c) {
        vc = detail::vulkanContextOf(**c);
        made++;
      }
      return c;
    };
  }
  ~waylandWindow() {
    if (d == nullptr) return;
    // The window drops its context before the surface and the connection go.
    g.w.Perform(io::system::ActionClose);
    g.destroyed();
    wl_surface_destroy(win.s);
    wl_compositor_destroy(bound.compositor);
    wl_registry_destroy(bound.registry);
    wl_display_disconnect(d);
  }
};

// Makes the renderer's devices as registered, keeping the format each was given; the back end's
// registration puts the plain constructor back.
void watchRendererFormat(int& format) {
  gpu::driver::SetVulkanConstructor(
      [&format](const gpu::driver::Vulkan& api) -> base::Result<std::unique_ptr<gpu::driver::Device>> {
        format = api.Format;
        TRY_ASSIGN(auto b, gpu::vulkan::Backend::New(api));
        return std::unique_ptr<gpu::driver::Device>(std::move(b));
      });
}

TEST(VulkanWindow, WaylandSwapchainFollowsTheBufferScale) {
  CPUDevice cpu;
  int rendererFormat = 0;
  watchRendererFormat(rendererFormat);
  {
    waylandWindow w;
    ASSERT_NE(w.d, nullptr);
    op::Ops ops;
    redBox(ops);
    for (int i = 0; i < 3; i++) w.g.frame(ops);
    EXPECT_FALSE(w.g.closeAsked());
    ASSERT_EQ(w.made, 1);
    EXPECT_EQ(w.vc->extent, w.win.sz.Mul(2));
    EXPECT_EQ(w.vc->format, VK_FORMAT_B8G8R8A8_SRGB);
    EXPECT_EQ(rendererFormat, VK_FORMAT_B8G8R8A8_SRGB);
  }
  gpu::vulkan::Register();
}


// This process's windows go to weston, whose EGL cannot start (no vendor library).
void useWestonWithoutEGL(const display::Weston& weston) {
  setenv("__EGL_VENDOR_LIBRARY_FILENAMES", "/nonexistent/korvel-egl-vendor.json", 1);
  unsetenv("DISPLAY");
  setenv("XDG_RUNTIME_DIR", weston.RuntimeDir().c_str(), 1);
  setenv("WAYLAND_DISPLAY", weston.Name().c_str(), 1);
}

// The whole path: a Window on weston at scale 2 whose EGL cannot start (no vendor library)
// presents through the Wayland back end's second factory.
TEST(VulkanWindow, WaylandWindowWithoutEGLDrawsThroughVulkan) {
  CPUDevice cpu;
  display::Weston weston({.width = 1024, .height = 768, .scale = 2});
  ASSERT_TRUE(weston.Ok()) << weston.Log();
  useWestonWithoutEGL(weston);

  // The factories as installed, watched.
  const auto egl = detail::waylandEGLFactory, vulkan = detail::waylandVulkanFactory;
  std::string eglErr;
  detail::vkContext* vc = nullptr;
  image::Point windowPixels, extent;
  detail::waylandEGLFactory = [&](detail::wlView& v) {
    auto c = egl(v);
    if (!c) eglErr = c.error().Message();
    return c;
  };
  detail::waylandVulkanFactory = [&](detail::wlView& v) {
    auto c = vulkan(v);
    windowPixels = v.size().Mul(v.scale());
    if (c) vc = detail::vulkanContextOf(**c);
    return c;
  };
  int rendererFormat = 0;
  watchRendererFormat(rendererFormat);
  {
    app::Window w;
    w.Option({app::Size(unit::Dp(200), unit::Dp(100)), app::Decorated(true)});
    op::Ops ops;
    redBox(ops);
    int frames = 0;
    for (;;) {
      app::Event e = w.Event();
      if (auto* f = std::get_if<app::FrameEvent>(&e)) {
        f->Frame(ops);
        if (++frames == 1) {
          EXPECT_EQ(f->Size, (image::Point{400, 200}));
          ASSERT_NE(vc, nullptr);
          extent = vc->extent;
          w.Perform(io::system::ActionClose);
        }
      } else if (auto* gone = std::get_if<app::DestroyEvent>(&e)) {
        EXPECT_FALSE(gone->Err) << gone->Err->Message();
        break;
      }
    }
    EXPECT_GE(frames, 1);
  }
  detail::waylandEGLFactory = egl;
  detail::waylandVulkanFactory = vulkan;
  gpu::vulkan::Register();
  unsetenv("__EGL_VENDOR_LIBRARY_FILENAMES");

  EXPECT_NE(eglErr, "");
  // The window's size in pixels: 200 dp wide at 2 px per dp, and the title bar above the content.
  EXPECT_EQ(windowPixels.X, 400);
  EXPECT_GT(windowPixels.Y, 200);
  EXPECT_EQ(extent, windowPixels);
  EXPECT_EQ(rendererFormat, VK_FORMAT_B8G8R8A8_SRGB);
}

// With every way to draw failing (EGL without its vendor library, Vulkan with only a CPU
// device, which a window does not take), the window ends with each way's error, EGL's first, so
// that a user can tell what is missing.
TEST(VulkanWindow, WaylandWindowWithNoWayToDrawSaysWhy) {
  vk::testing::KeepDriverMapped();
  display::Weston weston({.width = 640, .height = 480});
  ASSERT_TRUE(weston.Ok()) << weston.Log();
  useWestonWithoutEGL(weston);
  std::optional<base::Error> err;
  {
    app::Window w;
    w.Option({app::Size(unit::Dp(200), unit::Dp(100))});
    op::Ops ops;
    for (;;) {
      app::Event e = w.Event();
      if (auto* f = std::get_if<app::FrameEvent>(&e)) {
        redBox(ops);
        f->Frame(ops);
      } else if (auto* gone = std::get_if<app::DestroyEvent>(&e)) {
        err = gone->Err;
        break;
      }
    }
  }
  unsetenv("__EGL_VENDOR_LIBRARY_FILENAMES");
  ASSERT_TRUE(err);
  const std::string& msg = err->Message();
  EXPECT_TRUE(msg.starts_with("wayland: no GPU backend could start: EGL: ")) << msg;
  EXPECT_TRUE(msg.ends_with("; Vulkan: vulkan: no suitable device found")) << msg;
  EXPECT_EQ(std::count(msg.begin(), msg.end(), ';'), 1) << msg;
}

// ---- Failures through the forwarding library ----

TEST(VulkanWindow, FailuresInAChildProcess) {
  if (std::getenv(kForwardedEnv) != nullptr) GTEST_SKIP() << "the child itself";
  const std::string out =
      fvk::RunChild("/proc/self/exe", {"--gtest_filter=VulkanForwarded*"},
                    {"LD_LIBRARY_PATH=" + fvk::LibraryFolder("forward"), std::string(kForwardedEnv) + "=1"});
  EXPECT_NE(out.find("[  PASSED  ]"), std::string::npos) << out;
  EXPECT_EQ(out.find("[  FAILED  ]"), std::string::npos) << out;
  EXPECT_EQ(out.find("Validation Error"), std::string::npos) << out;
  EXPECT_NE(out.find("\nexit 0"), std::string::npos) << out;
}

// Each case fails one call of an entry point after a first frame and checks that the window
// stays open, that the next frames present, and how many contexts it took.
TEST(VulkanForwarded, FramePathSurvives) {
  if (std::getenv(kForwardedEnv) == nullptr) GTEST_SKIP() << "runs in the child of VulkanWindow.FailuresInAChildProcess";
  CPUDevice cpu;
  struct Case {
    const char* what;
    const char* entry;
    int nth;  // which call from the window's start on
    VkResult result;
    bool redraw;   // the failing frame asks for a redraw at once
    int presents;  // calls of vkQueuePresentKHR over the frames, the failing one included
    int contexts;
  };
  for (const Case& c : {
           // F3: the window stays; the redraw makes a new swapchain and presents.
           Case{"present out of date", "vkQueuePresentKHR", 2, VK_ERROR_OUT_OF_DATE_KHR, true, 4, 1},
           // F4: the frame refreshes and draws at once: its fence is still signalled.
           Case{"acquire out of date", "vkAcquireNextImageKHR", 2, VK_ERROR_OUT_OF_DATE_KHR, false, 3, 1},
           // F5: the first frame is skipped, the next refreshes and draws.
           Case{"swapchain out of date", "vkCreateSwapchainKHR", 1, VK_ERROR_OUT_OF_DATE_KHR, false, 2, 1},
           // F6: the second frame's submission (after the renderer's start-up and the first
           // frame's); device, context and renderer anew, and the redraw presents.
           Case{"submission lost", "vkQueueSubmit", 3, VK_ERROR_DEVICE_LOST, true, 3, 2},
       }) {
    SCOPED_TRACE(c.what);
    auto fw = fvk::Forward::Open();
    ASSERT_TRUE(fw.Ok());
    const int presents = fw.Calls("vkQueuePresentKHR");
    {
      waylandWindow w;
      ASSERT_NE(w.d, nullptr);
      fw.Replace(c.entry, fw.Calls(c.entry) + c.nth, c.result);
      op::Ops ops;
      redBox(ops);
      w.g.frame(ops);
      w.g.frame(ops);
      if (c.redraw) {
        app::FrameEvent f = w.g.next();
        f.Frame(ops);
      }
      w.g.frame(ops);
      EXPECT_FALSE(w.g.closeAsked());
      EXPECT_EQ(w.made, c.contexts);
    }
    EXPECT_EQ(fw.Calls("vkQueuePresentKHR") - presents, c.presents);
  }
}

// The same failures in a Window on the Wayland back end, which animates: each case ends once
// five frames were presented after the failure, with the window still open.
TEST(VulkanForwarded, WaylandWindowSurvives) {
  if (std::getenv(kForwardedEnv) == nullptr) GTEST_SKIP() << "runs in the child of VulkanWindow.FailuresInAChildProcess";
  CPUDevice cpu;
  struct Case {
    const char* entry;
    int nth;
    VkResult result;
  };
  for (const Case& c : {Case{"vkQueuePresentKHR", 3, VK_ERROR_OUT_OF_DATE_KHR},
                        Case{"vkAcquireNextImageKHR", 3, VK_ERROR_OUT_OF_DATE_KHR},
                        Case{"vkCreateSwapchainKHR", 1, VK_ERROR_OUT_OF_DATE_KHR},
                        Case{"vkQueueSubmit", 4, VK_ERROR_DEVICE_LOST}}) {
    SCOPED_TRACE(c.entry);
    display::Weston weston({.width = 1024, .height = 768, .scale = 2});
    ASSERT_TRUE(weston.Ok()) << weston.Log();
    useWestonWithoutEGL(weston);
    auto fw = fvk::Forward::Open();
    ASSERT_TRUE(fw.Ok());
    const int failAt = fw.Calls(c.entry) + c.nth;
    fw.Replace(c.entry, failAt, c.result);
    app::Window w;
    w.Option({app::Size(unit::Dp(120), unit::Dp(80))});
    op::Ops ops;
    int presentsAfter = -1;
    bool closed = false;
    for (;;) {
      app::Event e = w.Event();
      if (auto* f = std::get_if<app::FrameEvent>(&e)) {
        layout::Context gtx = app::NewContext(ops, *f);
        redBox(ops);
        gtx.Execute(op::InvalidateCmd{});
        f->Frame(ops);
        if (presentsAfter < 0 && fw.Calls(c.entry) >= failAt) presentsAfter = fw.Calls("vkQueuePresentKHR");
        if (presentsAfter >= 0 && fw.Calls("vkQueuePresentKHR") >= presentsAfter + 5 && !closed) {
          closed = true;
          w.Perform(io::system::ActionClose);
        }
      } else if (auto* gone = std::get_if<app::DestroyEvent>(&e)) {
        EXPECT_FALSE(gone->Err) << gone->Err->Message();
        break;
      }
    }
    EXPECT_TRUE(closed);
  }
  unsetenv("__EGL_VENDOR_LIBRARY_FILENAMES");
}

}  // namespace
