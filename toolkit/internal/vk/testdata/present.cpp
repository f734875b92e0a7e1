#include "toolkit/internal/vk/testdata/present.h"

#include <dlfcn.h>

namespace vetra::internal::vk::testing {

void KeepDriverMapped() { (void)dlopen("libvulkan_lvp.so", RTLD_NOW | RTLD_NODELETE); }

base::Status Presenter::Open(VkInstance instance, VkSurfaceKHR surface, int w, int h) {
  width = w;
  height = h;
  TRY_ASSIGN(auto chosen, ChoosePhysicalDevice(instance, surface));
  physical = chosen.Device;
  TRY_ASSIGN(device, CreateDeviceAndQueue(physical, chosen.Family, {"VK_KHR_swapchain"}));
  queue = GetDeviceQueue(device, chosen.Family, 0);
  TRY_ASSIGN(acquired_, CreateSemaphore(device));
  TRY_ASSIGN(done_, CreateFence(device, VK_FENCE_CREATE_SIGNALED_BIT));
  TRY_ASSIGN(pool_, CreateCommandPool(device, chosen.Family));
  TRY_ASSIGN(cmd_, AllocateCommandBuffer(device, pool_));
  TRY(DeviceWaitIdle(device));
  TRY(GetPhysicalDeviceSurfaceCapabilities(physical, surface));
  TRY_ASSIGN(swapchain, CreateSwapchain(physical, device, surface, w, h, VK_NULL_HANDLE));
  TRY_ASSIGN(pass_, CreateRenderPass(device, swapchain.Format, VK_ATTACHMENT_LOAD_OP_CLEAR, VK_IMAGE_LAYOUT_UNDEFINED,
                                     VK_IMAGE_LAYOUT_PRESENT_SRC_KHR, {}));
  for (VkImage image : swapchain.Images) {
    TRY_ASSIGN(VkImageView view, CreateImageView(device, image, swapchain.Format));
    views_.push_back(view);
    TRY_ASSIGN(VkFramebuffer fb, CreateFramebuffer(device, pass_, view, w, h));
    framebuffers_.push_back(fb);
    TRY_ASSIGN(VkSemaphore sem, CreateSemaphore(device));
    rendered_.push_back(sem);
  }
  return base::Ok();
}

Presenter::FrameResult Presenter::Frame(float red, float green, float blue) {
  FrameResult r;
  const VkFence fences[] = {done_};
  if (r.Acquire = WaitForFences(device, fences); !r.Acquire) return r;
  if (r.Acquire = ResetFences(device, fences); !r.Acquire) return r;
  auto [image, err] = AcquireNextImage(device, swapchain.Swapchain, acquired_, VK_NULL_HANDLE);
  r.Image = image;
  r.Acquire = err;
  if (!err && Code(err.error()) != VK_SUBOPTIMAL_KHR) return r;
  if (r.Present = BeginCommandBuffer(cmd_); !r.Present) return r;
  CmdBeginRenderPass(cmd_, pass_, framebuffers_[image], width, height, red, green, blue, 1.0f);
  CmdEndRenderPass(cmd_);
  if (r.Present = EndCommandBuffer(cmd_); !r.Present) return r;
  const VkSemaphore waits[] = {acquired_};
  const VkPipelineStageFlags stages[] = {VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT};
  const VkSemaphore signals[] = {rendered_[image]};
  if (r.Present = QueueSubmit(queue, cmd_, waits, stages, signals, done_); !r.Present) return r;
  r.Present = PresentQueue(queue, swapchain.Swapchain, rendered_[image], image);
  return r;
}

void Presenter::Close() {
  if (device == VK_NULL_HANDLE) return;
  (void)DeviceWaitIdle(device);
  for (VkFramebuffer fb : framebuffers_) DestroyFramebuffer(device, fb);
  for (VkImageView v : views_) DestroyImageView(device, v);
  for (VkSemaphore s : rendered_) DestroySemaphore(device, s);
  framebuffers_.clear();
  views_.clear();
  rendered_.clear();
  if (pass_) DestroyRenderPass(device, pass_);
  if (swapchain.Swapchain) DestroySwapchain(device, swapchain.Swapchain);
  if (pool_) DestroyCommandPool(device, pool_);
  if (done_) DestroyFence(device, done_);
  if (acquired_) DestroySemaphore(device, acquired_);
  DestroyDevice(device);
  device = VK_NULL_HANDLE;
  pass_ = VK_NULL_HANDLE;
  swapchain = {};
  pool_ = VK_NULL_HANDLE;
  done_ = VK_NULL_HANDLE;
  acquired_ = VK_NULL_HANDLE;
}

}  // namespace vetra::internal::vk::testing
