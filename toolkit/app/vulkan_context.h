// The Vulkan presentation contexts: `wlVkContext` on a Wayland window (the Wayland back end's
// second choice, when EGL cannot be used) and `x11VkContext` on an X11 window (registered, though
// the X11 back end asks only for EGL). Both own an instance and a surface and draw through one
// `vkContext`: a device with one queue, the objects of one frame in flight and a swapchain
// with a view and a framebuffer per image. Exposed here for tests.
//
// Frame cycle: `refresh` rebuilds the swapchain for the window's size (the old one is destroyed
// after the new one is made, so the platform can hand images over); `RenderTarget` waits for
// the previous frame's fence and acquires the next image; the renderer submits waiting on
// `acquireSem` and signalling `presentSem` and `fence`; `present` shows the image.
//
// Choices: the fence is reset only after an image was acquired, so a failed acquire never leaves
// the next frame waiting on a fence nothing will signal; without a swapchain or framebuffers (the
// first frame, or after a refresh that failed or found the size outside the surface's limits)
// `RenderTarget` reports `errSurfaceOutdated`, so the frame path refreshes first; a device that
// the renderer found lost is reported as `ErrDeviceLost` by `RenderTarget` and `present`; after
// a present that failed, the next refresh makes `presentSem` anew, since the failed present may
// have left it signalled.
#pragma once

#include <memory>
#include <vector>

#include "toolkit/app/driver.h"
#include "toolkit/gpu/internal/driver/driver.h"
#include "toolkit/internal/vk/vk.h"

namespace vetra::app::detail {

namespace vk = internal::vk;

class vkContext {
 public:
  [[nodiscard]] static base::Result<std::unique_ptr<vkContext>> New(VkInstance inst, VkSurfaceKHR surf);
  ~vkContext() { release(); }

  [[nodiscard]] base::Result<const gpu::driver::RenderTarget*> RenderTarget();
  [[nodiscard]] base::Status present();
  [[nodiscard]] base::Status refresh(VkSurfaceKHR surf, int width, int height);
  void release();
  void destroySwapchain();
  void destroyImageViews();
  // The value the renderer is made with.
  gpu::driver::Vulkan api() const;

  VkPhysicalDevice physDev = VK_NULL_HANDLE;
  VkInstance inst = VK_NULL_HANDLE;
  VkDevice dev = VK_NULL_HANDLE;
  int queueFam = 0;
  VkQueue queue = VK_NULL_HANDLE;
  VkSemaphore acquireSem = VK_NULL_HANDLE;
  VkSemaphore presentSem = VK_NULL_HANDLE;
  VkFence fence = VK_NULL_HANDLE;
  VkSwapchainKHR swchain = VK_NULL_HANDLE;
  std::vector<VkImage> imgs;
  std::vector<VkImageView> views;
  std::vector<VkFramebuffer> fbos;
  VkFormat format = VK_FORMAT_UNDEFINED;
  bool transferDst = false;  // the swapchain's images take copies (the renderer's kept picture)
  int presentIdx = 0;
  // The size the swapchain was last made for.
  image::Point extent;

 private:
  bool presentFailed_ = false;
  gpu::driver::VulkanRenderTarget target_;
};

// The vkContext of a context made by a Vulkan factory; null for any other context.
vkContext* vulkanContextOf(context& c);
// Its surface; none for any other context.
VkSurfaceKHR vulkanSurfaceOf(context& c);

// Result codes of acquire, present and surface calls as the frame path needs them: suboptimal
// is no error, out of date is errSurfaceOutdated, a lost surface or device is ErrDeviceLost.
base::Status mapSurfaceErr(base::Status s);
// A lost device is ErrDeviceLost; anything else is returned unchanged.
base::Error mapErr(base::Error e);

}  // namespace vetra::app::detail
