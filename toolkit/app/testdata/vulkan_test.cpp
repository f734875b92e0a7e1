// The Vulkan window contexts on lavapipe with the validation layer on (a "Validation Error"
// line fails the ctest entry): the X11 context on an Xlib window under Xvfb, and the window's
// frame path through the Wayland context on weston's headless back end, behind the fake back
// end. The VulkanForwarded* tests run in a child process that loads the forwarding library, which
// makes chosen entry points fail.
#include <gtest/gtest.h>
#include <wayland-client.h>

#include <cstdlib>

#include "tests/fixtures/display/weston.h"
#include "tests/fixtures/display/xvfb.h"
#include "tests/fixtures/vulkan/forward.h"
#include "toolkit/app/testdata/gpu_window.h"
#include "toolkit/app/vulkan_context.h"
#include "toolkit/gpu/gpu.h"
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

}  // namespace
