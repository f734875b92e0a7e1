// Presentation on lavapipe for the tests: a device chosen for a surface (with the CPU-device
// switch on), a swapchain at a given size, and frames that clear and present, all made and
// destroyed through the wrappers, in the order the window layer uses them.
//
//   vk::detail::allowCPUDeviceWithSurface = true;
//   Presenter p;
//   ASSERT_TRUE(p.Open(instance, surface, 320, 240)) ...;
//   for (int i = 0; i < 10; i++) ASSERT_TRUE(p.Frame(0.2f, 0.4f, 0.6f));
//   p.Close();   // everything but the surface and the instance
#pragma once

#include <vector>

#include "toolkit/internal/vk/vk.h"

namespace vetra::internal::vk::testing {

// Lavapipe keeps a few allocations in its own globals for the life of the process. The Vulkan
// loader unloads the driver when the last instance goes, after which the leak checker finds
// them unreferenced and blames them on the test. Holding the driver mapped keeps them
// reachable; leaks of our own are still reported. Call before the first instance.
void KeepDriverMapped();

class Presenter {
 public:
  ~Presenter() { Close(); }

  base::Status Open(VkInstance instance, VkSurfaceKHR surface, int width, int height);
  // Waits for the previous frame, acquires, clears to the colour and presents. The acquire's
  // result (VK_SUBOPTIMAL_KHR included) comes back beside the image, which is always presented.
  struct FrameResult {
    uint32_t Image = 0;
    base::Status Acquire;
    base::Status Present;
  };
  FrameResult Frame(float red, float green, float blue);
  void Close();

  VkPhysicalDevice physical = VK_NULL_HANDLE;
  VkDevice device = VK_NULL_HANDLE;
  VkQueue queue = VK_NULL_HANDLE;
  Swapchain swapchain;
  int width = 0, height = 0;

 private:
  VkRenderPass pass_ = VK_NULL_HANDLE;
  std::vector<VkImageView> views_;
  std::vector<VkFramebuffer> framebuffers_;
  std::vector<VkSemaphore> rendered_;  // one per image: present may still wait on the last one
  VkSemaphore acquired_ = VK_NULL_HANDLE;
  VkFence done_ = VK_NULL_HANDLE;
  VkCommandPool pool_ = VK_NULL_HANDLE;
  VkCommandBuffer cmd_ = VK_NULL_HANDLE;
};

}  // namespace vetra::internal::vk::testing
