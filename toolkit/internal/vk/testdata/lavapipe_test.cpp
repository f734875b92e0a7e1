// The wrappers on Mesa's software device (lavapipe) with the validation layer on: the ctest
// entry fails on any "Validation Error" line the layer prints, and every test destroys what it
// made, so the layer's leak report and the address sanitizer's stay silent.
#include <wayland-client.h>

#include <cstring>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "tests/fixtures/display/weston.h"
#include "tests/fixtures/display/xvfb.h"
#include "toolkit/internal/vk/testdata/present.h"
#include "toolkit/internal/vk/testdata/xwindow.h"
#include "toolkit/internal/vk/vk.h"

namespace vetra::internal::vk {
namespace {

namespace display = korvel::fixtures::display;

[[maybe_unused]] const bool kDriverKept = (testing::KeepDriverMapped(), true);

struct Instance {
  explicit Instance(const std::vector<std::string>& extensions) : r(CreateInstance(extensions)) {}
  ~Instance() {
    if (r) DestroyInstance(*r);
  }
  base::Result<VkInstance> r;
};

struct CPUDeviceWithSurface {
  CPUDeviceWithSurface() { detail::allowCPUDeviceWithSurface = true; }
  ~CPUDeviceWithSurface() { detail::allowCPUDeviceWithSurface = false; }
};

std::vector<std::byte> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::byte> out(bytes.size());
  std::memcpy(out.data(), bytes.data(), bytes.size());
  return out;
}

TEST(Lavapipe, InstanceAndDeviceWithoutSurface) {
  Instance inst({});
  ASSERT_TRUE(inst.r) << inst.r.error().Message();
  auto devices = EnumeratePhysicalDevices(*inst.r);
  ASSERT_TRUE(devices);
  ASSERT_FALSE(devices->empty());
  auto chosen = ChoosePhysicalDevice(*inst.r, VK_NULL_HANDLE);
  ASSERT_TRUE(chosen) << chosen.error().Message();
  VkPhysicalDeviceProperties props{};
  detail::table().vkGetPhysicalDeviceProperties(chosen->Device, &props);
  EXPECT_NE(std::strstr(props.deviceName, "llvmpipe"), nullptr) << props.deviceName;
  EXPECT_EQ(props.deviceType, VK_PHYSICAL_DEVICE_TYPE_CPU);
  EXPECT_EQ(chosen->Family, 0u);
  EXPECT_NE(GetPhysicalDeviceFormatProperties(chosen->Device, VK_FORMAT_R8G8B8A8_UNORM) &
                VK_FORMAT_FEATURE_COLOR_ATTACHMENT_BIT,
            0u);

  auto dev = CreateDeviceAndQueue(chosen->Device, chosen->Family, {});
  ASSERT_TRUE(dev) << dev.error().Message();
  EXPECT_NE(GetDeviceQueue(*dev, chosen->Family, 0), VK_NULL_HANDLE);
  EXPECT_TRUE(DeviceWaitIdle(*dev));
  // An extension the device lacks fails with the driver's code.
  auto bad = CreateDeviceAndQueue(chosen->Device, chosen->Family, {"VK_vetra_no_such_extension"});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Message(), "vulkan: vkCreateDevice: error -7");
  EXPECT_EQ(Code(bad.error()), VK_ERROR_EXTENSION_NOT_PRESENT);
  DestroyDevice(*dev);
}

// An instance and a device on lavapipe, without a surface; a test destroys what it made on
// the device, the fixture the device and the instance.
class LavapipeDevice : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(inst.r) << inst.r.error().Message();
    auto chosen = ChoosePhysicalDevice(*inst.r, VK_NULL_HANDLE);
    ASSERT_TRUE(chosen) << chosen.error().Message();
    pd = chosen->Device;
    family = chosen->Family;
    auto d = CreateDeviceAndQueue(pd, family, {});
    ASSERT_TRUE(d) << d.error().Message();
    dev = *d;
    queue = GetDeviceQueue(dev, family, 0);
  }
  void TearDown() override {
    if (dev != VK_NULL_HANDLE) DestroyDevice(dev);
  }

  Instance inst{{}};
  VkPhysicalDevice pd = VK_NULL_HANDLE;
  uint32_t family = 0;
  VkDevice dev = VK_NULL_HANDLE;
  VkQueue queue = VK_NULL_HANDLE;
};

// One pixel drawn over a cleared target through a pipeline of the build's test shaders, read
// back: blending on with One and OneMinusSrcAlpha gives src + dst·(1 − src alpha) in colour and
// alpha alike; blending off gives src alone, with the same factors in the record.
TEST_F(LavapipeDevice, PipelineDrawsAndBlends) {
  auto vert = CreateShaderModule(dev, readFile(VETRA_VK_SHADERS "/fill.vert.spv"));
  auto frag = CreateShaderModule(dev, readFile(VETRA_VK_SHADERS "/fill.frag.spv"));
  ASSERT_TRUE(vert && frag);
  const VkPushConstantRange range{VK_SHADER_STAGE_FRAGMENT_BIT, 0, 16};
  auto layout = CreatePipelineLayout(dev, {&range, 1}, {});
  ASSERT_TRUE(layout);
  const VkFormat format = VK_FORMAT_R8G8B8A8_UNORM;
  auto pass = CreateRenderPass(dev, format, VK_ATTACHMENT_LOAD_OP_CLEAR, VK_IMAGE_LAYOUT_UNDEFINED,
                               VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, {});
  ASSERT_TRUE(pass);
  auto target = CreateImage(pd, dev, format, 4, 4, 1,
                            VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT);
  ASSERT_TRUE(target) << target.error().Message();
  auto view = CreateImageView(dev, target->Image, format);
  ASSERT_TRUE(view);
  auto fb = CreateFramebuffer(dev, *pass, *view, 4, 4);
  ASSERT_TRUE(fb);
  auto readback = CreateBuffer(pd, dev, 64, VK_BUFFER_USAGE_TRANSFER_DST_BIT,
                               VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
  ASSERT_TRUE(readback) << readback.error().Message();
  auto pool = CreateCommandPool(dev, family);
  ASSERT_TRUE(pool);
  auto cmd = AllocateCommandBuffer(dev, *pool);
  ASSERT_TRUE(cmd);
  auto fence = CreateFence(dev, 0);
  ASSERT_TRUE(fence);

  struct Case {
    bool blend;
    uint8_t want[4];
  };
  for (const Case& c : {Case{true, {128, 0, 128, 255}}, Case{false, {128, 0, 0, 128}}}) {
    auto pipeline = CreateGraphicsPipeline(dev, *pass, *vert, *frag, c.blend, VK_BLEND_FACTOR_ONE,
                                           VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA, VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST,
                                           *layout, {}, {});
    ASSERT_TRUE(pipeline) << pipeline.error().Message();
    ASSERT_TRUE(BeginCommandBuffer(*cmd));
    CmdBeginRenderPass(*cmd, *pass, *fb, 4, 4, 0, 0, 1, 1);
    CmdBindPipeline(*cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, *pipeline);
    const VkViewport vp[] = {BuildViewport(0, 0, 4, 4)};
    CmdSetViewport(*cmd, 0, vp);
    const float colour[4] = {0.5f, 0, 0, 0.5f};  // premultiplied
    CmdPushConstants(*cmd, *layout, VK_SHADER_STAGE_FRAGMENT_BIT, 0, std::as_bytes(std::span(colour)));
    CmdDraw(*cmd, 3, 1, 0, 0);
    CmdEndRenderPass(*cmd);
    const VkBufferImageCopy region = BuildBufferImageCopy(0, 4, 0, 0, 4, 4);
    detail::table().vkCmdCopyImageToBuffer(*cmd, target->Image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                                           readback->Buffer, 1, &region);
    const VkBufferMemoryBarrier toHost[] = {
        BuildBufferMemoryBarrier(readback->Buffer, VK_ACCESS_TRANSFER_WRITE_BIT, VK_ACCESS_HOST_READ_BIT)};
    CmdPipelineBarrier(*cmd, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_HOST_BIT, 0, {}, toHost, {});
    ASSERT_TRUE(EndCommandBuffer(*cmd));
    ASSERT_TRUE(QueueSubmit(queue, *cmd, {}, {}, {}, *fence));
    const VkFence fences[] = {*fence};
    ASSERT_TRUE(WaitForFences(dev, fences));
    ASSERT_TRUE(ResetFences(dev, fences));
    auto bytes = MapMemory(dev, readback->Memory, 0, 64);
    ASSERT_TRUE(bytes);
    ASSERT_EQ(bytes->size(), 64u);
    for (int ch = 0; ch < 4; ch++) {
      EXPECT_NEAR(int((*bytes)[4 * 5 + ch]), c.want[ch], 1) << "blend " << c.blend << " channel " << ch;
    }
    UnmapMemory(dev, readback->Memory);
    DestroyPipeline(dev, *pipeline);
  }

  DestroyFence(dev, *fence);
  DestroyCommandPool(dev, *pool);
  DestroyBuffer(dev, readback->Buffer);
  FreeMemory(dev, readback->Memory);
  DestroyFramebuffer(dev, *fb);
  DestroyImageView(dev, *view);
  DestroyImage(dev, target->Image);
  FreeMemory(dev, target->Memory);
  DestroyRenderPass(dev, *pass);
  DestroyPipelineLayout(dev, *layout);
  DestroyShaderModule(dev, *vert);
  DestroyShaderModule(dev, *frag);
}

// Descriptors, samplers and the rest of the command wrappers, recorded and run once.
TEST_F(LavapipeDevice, DescriptorsAndTransfers) {
  const DescriptorSetLayoutBinding bindings[] = {
      {0, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, VK_SHADER_STAGE_FRAGMENT_BIT},
      {1, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, VK_SHADER_STAGE_VERTEX_BIT}};
  auto setLayout = CreateDescriptorSetLayout(dev, bindings);
  ASSERT_TRUE(setLayout);
  const VkDescriptorPoolSize sizes[] = {{VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 2},
                                        {VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 2}};
  auto dpool = CreateDescriptorPool(dev, 2, sizes);
  ASSERT_TRUE(dpool);
  auto sets = AllocateDescriptorSets(dev, *dpool, *setLayout, 2);
  ASSERT_TRUE(sets);
  ASSERT_EQ(sets->size(), 2u);
  auto sampler = CreateSampler(dev, VK_FILTER_LINEAR, VK_FILTER_LINEAR, VK_SAMPLER_MIPMAP_MODE_LINEAR);
  ASSERT_TRUE(sampler);
  auto tex = CreateImage(pd, dev, VK_FORMAT_R8G8B8A8_UNORM, 8, 8, 2,
                         VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT);
  ASSERT_TRUE(tex);
  auto texView = CreateImageView(dev, tex->Image, VK_FORMAT_R8G8B8A8_UNORM);
  ASSERT_TRUE(texView);
  auto staging = CreateBuffer(pd, dev, 256, VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT,
                              VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
  ASSERT_TRUE(staging);
  auto uniforms = CreateBuffer(pd, dev, 256,
                               VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT |
                                   VK_BUFFER_USAGE_INDEX_BUFFER_BIT | VK_BUFFER_USAGE_VERTEX_BUFFER_BIT,
                               VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
  ASSERT_TRUE(uniforms);
  for (VkDescriptorSet s : *sets) {
    UpdateDescriptorSet(dev, BuildWriteDescriptorSetImage(s, 0, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, *sampler,
                                                          *texView, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL));
    UpdateDescriptorSet(dev, BuildWriteDescriptorSetBuffer(s, 1, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, uniforms->Buffer));
  }

  auto pool = CreateCommandPool(dev, family);
  ASSERT_TRUE(pool);
  auto cmd = AllocateCommandBuffer(dev, *pool);
  ASSERT_TRUE(cmd);
  ASSERT_TRUE(BeginCommandBuffer(*cmd));
  const VkImageMemoryBarrier toDst[] = {BuildImageMemoryBarrier(tex->Image, 0, VK_ACCESS_TRANSFER_WRITE_BIT,
                                                                VK_IMAGE_LAYOUT_UNDEFINED,
                                                                VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 0, 2)};
  CmdPipelineBarrier(*cmd, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, {}, {}, toDst);
  CmdCopyBufferToImage(*cmd, staging->Buffer, tex->Image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                       BuildBufferImageCopy(0, 8, 0, 0, 8, 8));
  const VkImageMemoryBarrier level0ToSrc[] = {BuildImageMemoryBarrier(
      tex->Image, VK_ACCESS_TRANSFER_WRITE_BIT, VK_ACCESS_TRANSFER_READ_BIT, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
      VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, 0, 1)};
  CmdPipelineBarrier(*cmd, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, {}, {}, level0ToSrc);
  const VkImageBlit blit[] = {BuildImageBlit(0, 8, 8, 1, 4, 4)};
  CmdBlitImage(*cmd, tex->Image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, tex->Image,
               VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, blit, VK_FILTER_LINEAR);
  const VkImageMemoryBarrier toRead[] = {
      BuildImageMemoryBarrier(tex->Image, VK_ACCESS_TRANSFER_READ_BIT, VK_ACCESS_SHADER_READ_BIT,
                              VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, 0, 1),
      BuildImageMemoryBarrier(tex->Image, VK_ACCESS_TRANSFER_WRITE_BIT, VK_ACCESS_SHADER_READ_BIT,
                              VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, 1, 1)};
  CmdPipelineBarrier(*cmd, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT, 0, {}, {}, toRead);
  CmdCopyBuffer(*cmd, staging->Buffer, uniforms->Buffer, 0, 64, 128);
  ASSERT_TRUE(EndCommandBuffer(*cmd));
  auto fence = CreateFence(dev, 0);
  ASSERT_TRUE(fence);
  // No wait semaphores: the stage masks are ignored.
  const VkPipelineStageFlags ignored[] = {VK_PIPELINE_STAGE_ALL_COMMANDS_BIT};
  ASSERT_TRUE(QueueSubmit(queue, *cmd, {}, ignored, {}, *fence));
  const VkFence fences[] = {*fence};
  ASSERT_TRUE(WaitForFences(dev, fences));

  FreeCommandBuffers(dev, *pool, std::span(&*cmd, 1));
  DestroyFence(dev, *fence);
  DestroyCommandPool(dev, *pool);
  DestroyBuffer(dev, uniforms->Buffer);
  FreeMemory(dev, uniforms->Memory);
  DestroyBuffer(dev, staging->Buffer);
  FreeMemory(dev, staging->Memory);
  DestroyImageView(dev, *texView);
  DestroyImage(dev, tex->Image);
  FreeMemory(dev, tex->Memory);
  DestroySampler(dev, *sampler);
  DestroyDescriptorPool(dev, *dpool);
  DestroyDescriptorSetLayout(dev, *setLayout);
}

// The window size, as the swapchain is asked for it.
constexpr int kWidth = 320, kHeight = 240;

void presentTenFrames(VkInstance instance, VkSurfaceKHR surface) {
  CPUDeviceWithSurface seam;
  testing::Presenter p;
  auto ok = p.Open(instance, surface, kWidth, kHeight);
  ASSERT_TRUE(ok) << ok.error().Message();
  EXPECT_EQ(p.swapchain.Format, VK_FORMAT_B8G8R8A8_SRGB);
  EXPECT_FALSE(p.swapchain.Images.empty());
  auto caps = GetPhysicalDeviceSurfaceCapabilities(p.physical, surface);
  ASSERT_TRUE(caps);
  auto [minW, minH] = SurfaceCapabilitiesMinExtent(*caps);
  auto [maxW, maxH] = SurfaceCapabilitiesMaxExtent(*caps);
  EXPECT_LE(minW, kWidth);
  EXPECT_LE(minH, kHeight);
  EXPECT_GE(maxW, kWidth);
  EXPECT_GE(maxH, kHeight);
  for (int i = 0; i < 10; i++) {
    auto f = p.Frame(0.1f * float(i), 0.5f, 0.9f);
    ASSERT_TRUE(f.Acquire) << f.Acquire.error().Message();
    ASSERT_TRUE(f.Present) << f.Present.error().Message();
  }
}

TEST(Lavapipe, XlibSurfaceOnXvfb) {
  display::Xvfb x(640, 480);
  ASSERT_TRUE(x.Ok()) << "Xvfb did not start";
  testing::XWindow xw(x.Name(), kWidth, kHeight);
  ASSERT_NE(xw.display, nullptr);
  {
    Instance inst({"VK_KHR_surface", "VK_KHR_xlib_surface"});
    ASSERT_TRUE(inst.r) << inst.r.error().Message();
    auto surface = CreateXlibSurface(*inst.r, xw.display, xw.window);
    ASSERT_TRUE(surface) << surface.error().Message();

    // Presentation skips CPU devices, and lavapipe is one.
    auto none = ChoosePhysicalDevice(*inst.r, *surface);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().Message(), "vulkan: no suitable device found");
    {
      CPUDeviceWithSurface seam;
      auto chosen = ChoosePhysicalDevice(*inst.r, *surface);
      ASSERT_TRUE(chosen) << chosen.error().Message();
      // Lavapipe lists MAILBOX before FIFO here, so MAILBOX is the mode the swapchain gets.
      uint32_t n = 0;
      detail::table().vkGetPhysicalDeviceSurfacePresentModesKHR(chosen->Device, *surface, &n, nullptr);
      std::vector<VkPresentModeKHR> modes(n);
      detail::table().vkGetPhysicalDeviceSurfacePresentModesKHR(chosen->Device, *surface, &n, modes.data());
      EXPECT_EQ(detail::choosePresentMode(modes), VK_PRESENT_MODE_MAILBOX_KHR);
    }
    presentTenFrames(*inst.r, *surface);
    DestroySurface(*inst.r, *surface);
  }
}

TEST(Lavapipe, WaylandSurfaceOnWeston) {
  display::Weston weston({.width = 640, .height = 480});
  ASSERT_TRUE(weston.Ok()) << weston.Log();
  wl_display* d = wl_display_connect(weston.Socket().c_str());
  ASSERT_NE(d, nullptr);
  display::Bound b = display::BindCompositor(d);
  ASSERT_NE(b.compositor, nullptr);
  wl_surface* s = wl_compositor_create_surface(b.compositor);
  {
    Instance inst({"VK_KHR_surface", "VK_KHR_wayland_surface"});
    ASSERT_TRUE(inst.r) << inst.r.error().Message();
    auto surface = CreateWaylandSurface(*inst.r, d, s);
    ASSERT_TRUE(surface) << surface.error().Message();
    presentTenFrames(*inst.r, *surface);
    DestroySurface(*inst.r, *surface);
  }
  wl_surface_destroy(s);
  wl_compositor_destroy(b.compositor);
  wl_registry_destroy(b.registry);
  wl_display_disconnect(d);
}

}  // namespace
}  // namespace vetra::internal::vk
