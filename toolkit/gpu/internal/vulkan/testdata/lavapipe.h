// Test support of the Vulkan back end on lavapipe: an instance and a device without a surface,
// a back end on them, and an offscreen target handed in the way a window's swapchain image is
// (a `VulkanRenderTarget` whose image ends in PRESENT_SRC_KHR), read back through a host buffer.
// Tests only.
#pragma once

#include <cstdint>
#include <cstring>
#include <span>
#include <utility>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "toolkit/gpu/internal/vulkan/backend.h"
#include "toolkit/internal/vk/testdata/present.h"
#include "toolkit/internal/vk/vk.h"

namespace vetra::gpu::vulkan::testing {

// One device for a test; everything made on it is destroyed by the test or here.
class Lavapipe : public ::testing::Test {
 protected:
  static constexpr VkFormat kFormat = VK_FORMAT_R8G8B8A8_SRGB;

  void SetUp() override {
    vk::testing::KeepDriverMapped();
    auto inst = vk::CreateInstance({"VK_KHR_surface"});  // which the swapchain extension needs
    ASSERT_TRUE(inst) << inst.error().Message();
    inst_ = *inst;
    auto chosen = vk::ChoosePhysicalDevice(inst_, VK_NULL_HANDLE);
    ASSERT_TRUE(chosen) << chosen.error().Message();
    pd_ = chosen->Device;
    family_ = chosen->Family;
    auto d = vk::CreateDeviceAndQueue(pd_, family_, {"VK_KHR_swapchain"});
    ASSERT_TRUE(d) << d.error().Message();
    dev_ = *d;
    queue_ = vk::GetDeviceQueue(dev_, family_, 0);
    auto pool = vk::CreateCommandPool(dev_, family_);
    ASSERT_TRUE(pool);
    pool_ = *pool;
    auto cmd = vk::AllocateCommandBuffer(dev_, pool_);
    ASSERT_TRUE(cmd);
    cmd_ = *cmd;
    auto f = vk::CreateFence(dev_, 0);
    ASSERT_TRUE(f);
    fence_ = *f;
  }

  void TearDown() override {
    if (b_) b_->Release();
    b_.reset();
    if (dev_ == VK_NULL_HANDLE) return;
    (void)vk::DeviceWaitIdle(dev_);
    DropTarget();
    for (VkSemaphore s : sems_) vk::DestroySemaphore(dev_, s);
    vk::DestroyFence(dev_, fence_);
    vk::DestroyCommandPool(dev_, pool_);
    vk::DestroyDevice(dev_);
    vk::DestroyInstance(inst_);
  }

  driver::Vulkan API() const {
    driver::Vulkan api;
    api.PhysDevice = pd_;
    api.Device = dev_;
    api.QueueFamily = int(family_);
    api.Format = kFormat;
    return api;
  }

  void MakeBackend() {
    auto b = Backend::New(API());
    ASSERT_TRUE(b) << b.error().Message();
    b_ = std::move(*b);
  }

  // The offscreen image of w × h that the frames draw into, as a window's image.
  void MakeTarget(int w, int h) {
    DropTarget();
    w_ = w;
    h_ = h;
    auto img = vk::CreateImage(pd_, dev_, kFormat, w, h, 1,
                               VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT |
                                   VK_IMAGE_USAGE_TRANSFER_DST_BIT);
    ASSERT_TRUE(img) << img.error().Message();
    img_ = *img;
    auto view = vk::CreateImageView(dev_, img_.Image, kFormat);
    ASSERT_TRUE(view);
    view_ = *view;
    auto pass = vk::CreateRenderPass(dev_, kFormat, VK_ATTACHMENT_LOAD_OP_CLEAR, VK_IMAGE_LAYOUT_UNDEFINED,
                                     VK_IMAGE_LAYOUT_PRESENT_SRC_KHR, {});
    ASSERT_TRUE(pass);
    auto fb = vk::CreateFramebuffer(dev_, *pass, view_, w, h);
    vk::DestroyRenderPass(dev_, *pass);
    ASSERT_TRUE(fb);
    fb_ = *fb;
    auto rb = vk::CreateBuffer(pd_, dev_, VkDeviceSize(w) * h * 4, VK_BUFFER_USAGE_TRANSFER_DST_BIT,
                               VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
    ASSERT_TRUE(rb);
    readback_ = *rb;
  }

  // The target of one frame; with semaphores, the wait semaphore is signalled first and the
  // signal semaphore waited on by the read-back. With transferDst the image says it takes
  // copies, as a window's does where the surface allows them.
  driver::VulkanRenderTarget Target(bool semaphores = false, bool transferDst = false) {
    driver::VulkanRenderTarget t;
    t.TransferDst = transferDst;
    t.Image = reinterpret_cast<uint64_t>(img_.Image);
    t.Framebuffer = reinterpret_cast<uint64_t>(fb_);
    if (semaphores) {
      VkSemaphore ready = NewSemaphore(), done = NewSemaphore();
      Submit({}, {&ready, 1});
      t.WaitSem = reinterpret_cast<uint64_t>(ready);
      t.SignalSem = reinterpret_cast<uint64_t>(done);
      pendingSignal_ = done;
    }
    return t;
  }

  VkSemaphore NewSemaphore() {
    auto s = vk::CreateSemaphore(dev_);
    EXPECT_TRUE(s);
    sems_.push_back(*s);
    return *s;
  }

  // RGBA rows from the top, after the frames drawn so far. Leaves the image in
  // COLOR_ATTACHMENT_OPTIMAL, where a frame without clear expects it.
  std::vector<uint8_t> Read() {
    const VkImageMemoryBarrier b = vk::BuildImageMemoryBarrier(
        img_.Image, VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT, VK_ACCESS_TRANSFER_READ_BIT,
        VK_IMAGE_LAYOUT_PRESENT_SRC_KHR, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, 0, 1);
    const VkBufferImageCopy region = vk::BuildBufferImageCopy(0, uint32_t(w_), 0, 0, uint32_t(w_), uint32_t(h_));
    const VkImageMemoryBarrier back = vk::BuildImageMemoryBarrier(
        img_.Image, VK_ACCESS_TRANSFER_READ_BIT, VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT,
        VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, 0, 1);
    std::vector<VkSemaphore> wait;
    if (pendingSignal_ != VK_NULL_HANDLE) wait.push_back(std::exchange(pendingSignal_, VK_NULL_HANDLE));
    Submit(wait, {}, [&] {
      vk::CmdPipelineBarrier(cmd_, VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, {},
                             {}, {&b, 1});
      vk::detail::table().vkCmdCopyImageToBuffer(cmd_, img_.Image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                                                 readback_.Buffer, 1, &region);
      vk::CmdPipelineBarrier(cmd_, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT, 0, {},
                             {}, {&back, 1});
    });
    auto m = vk::MapMemory(dev_, readback_.Memory, 0, VkDeviceSize(w_) * h_ * 4);
    EXPECT_TRUE(m);
    std::vector<uint8_t> px(size_t(w_) * h_ * 4);
    if (m) std::memcpy(px.data(), m->data(), px.size());
    vk::UnmapMemory(dev_, readback_.Memory);
    return px;
  }

  // Runs the recorded commands (none, or what `record` adds) and waits for them.
  template <typename F = void (*)()>
  void Submit(std::span<const VkSemaphore> wait, std::span<const VkSemaphore> signal, F record = [] {}) {
    ASSERT_TRUE(vk::BeginCommandBuffer(cmd_));
    record();
    ASSERT_TRUE(vk::EndCommandBuffer(cmd_));
    std::vector<VkPipelineStageFlags> stages(wait.size(), VK_PIPELINE_STAGE_ALL_COMMANDS_BIT);
    ASSERT_TRUE(vk::QueueSubmit(queue_, cmd_, wait, stages, signal, fence_));
    ASSERT_TRUE(vk::WaitForFences(dev_, {&fence_, 1}));
    ASSERT_TRUE(vk::ResetFences(dev_, {&fence_, 1}));
  }

  void DropTarget() {
    if (fb_ != VK_NULL_HANDLE) vk::DestroyFramebuffer(dev_, fb_);
    if (view_ != VK_NULL_HANDLE) vk::DestroyImageView(dev_, view_);
    if (img_.Image != VK_NULL_HANDLE) {
      vk::DestroyImage(dev_, img_.Image);
      vk::FreeMemory(dev_, img_.Memory);
    }
    if (readback_.Buffer != VK_NULL_HANDLE) {
      vk::DestroyBuffer(dev_, readback_.Buffer);
      vk::FreeMemory(dev_, readback_.Memory);
    }
    fb_ = VK_NULL_HANDLE;
    view_ = VK_NULL_HANDLE;
    img_ = {};
    readback_ = {};
  }

  VkInstance inst_ = VK_NULL_HANDLE;
  VkPhysicalDevice pd_ = VK_NULL_HANDLE;
  uint32_t family_ = 0;
  VkDevice dev_ = VK_NULL_HANDLE;
  VkQueue queue_ = VK_NULL_HANDLE;
  VkCommandPool pool_ = VK_NULL_HANDLE;
  VkCommandBuffer cmd_ = VK_NULL_HANDLE;
  VkFence fence_ = VK_NULL_HANDLE;
  std::vector<VkSemaphore> sems_;
  VkSemaphore pendingSignal_ = VK_NULL_HANDLE;
  std::unique_ptr<Backend> b_;
  int w_ = 0, h_ = 0;
  vk::Image img_;
  VkImageView view_ = VK_NULL_HANDLE;
  VkFramebuffer fb_ = VK_NULL_HANDLE;
  vk::Buffer readback_;
};

}  // namespace vetra::gpu::vulkan::testing
