// The error model and the choice rules, as pure functions over lists a driver could report.
#include "toolkit/internal/vk/vk.h"

#include <gtest/gtest.h>

#include "toolkit/internal/vk/calls.h"

namespace vetra::internal::vk {
namespace {

TEST(Errors, ResultCodesAndWrapping) {
  EXPECT_FALSE(detail::vkErr(VK_SUCCESS));
  auto e = detail::vkErr(VK_SUBOPTIMAL_KHR);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->Message(), "error 1000001003");
  EXPECT_EQ(detail::vkErr(VK_NOT_READY)->Message(), "error 1");

  auto s = detail::check(VK_ERROR_OUT_OF_DATE_KHR, "vkAcquireNextImageKHR");
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().Message(), "vulkan: vkAcquireNextImageKHR: error -1000001004");
  ASSERT_NE(s.error().Cause(), nullptr);
  EXPECT_EQ(s.error().Cause()->Message(), "error -1000001004");
  EXPECT_EQ(Code(s.error()), VK_ERROR_OUT_OF_DATE_KHR);
  EXPECT_TRUE(s.error().Is(Error(VK_ERROR_OUT_OF_DATE_KHR)));
  EXPECT_FALSE(s.error().Is(Error(VK_ERROR_SURFACE_LOST_KHR)));
  // Through a further layer of wrapping, as the window layer adds one.
  base::Error outer = base::Wrap("app: frame", s.error());
  EXPECT_EQ(Code(outer), VK_ERROR_OUT_OF_DATE_KHR);
  EXPECT_EQ(Code(base::Error("vulkan: no suitable device found")), std::nullopt);
  EXPECT_TRUE(detail::check(VK_SUCCESS, "vkQueueSubmit"));
}

VkSurfaceFormatKHR srgb(VkFormat f) { return {f, VK_COLOR_SPACE_SRGB_NONLINEAR_KHR}; }

TEST(Choice, Formats) {
  struct Case {
    std::vector<VkSurfaceFormatKHR> formats;
    std::optional<VkFormat> want;
  };
  const Case cases[] = {
      {{srgb(VK_FORMAT_B8G8R8A8_SRGB), srgb(VK_FORMAT_R8G8B8A8_SRGB)}, VK_FORMAT_B8G8R8A8_SRGB},
      {{srgb(VK_FORMAT_R8G8B8A8_SRGB), srgb(VK_FORMAT_B8G8R8A8_SRGB)}, VK_FORMAT_R8G8B8A8_SRGB},
      {{srgb(VK_FORMAT_B8G8R8A8_UNORM), srgb(VK_FORMAT_R8G8B8A8_UNORM)}, std::nullopt},
      // The right format in another colour space does not count.
      {{{VK_FORMAT_B8G8R8A8_SRGB, VK_COLOR_SPACE_EXTENDED_SRGB_LINEAR_EXT}, srgb(VK_FORMAT_R8G8B8A8_SRGB)},
       VK_FORMAT_R8G8B8A8_SRGB},
      {{}, std::nullopt},
  };
  for (const Case& c : cases) {
    auto got = detail::chooseFormat(c.formats);
    EXPECT_EQ(got ? std::optional(got->format) : std::nullopt, c.want) << "first " << (c.formats.empty() ? -1 : c.formats[0].format);
  }
  EXPECT_EQ(int(VK_FORMAT_B8G8R8A8_SRGB), 50);
  EXPECT_EQ(int(VK_FORMAT_R8G8B8A8_SRGB), 43);
}

TEST(Choice, PresentModes) {
  struct Case {
    std::vector<VkPresentModeKHR> modes;
    std::optional<VkPresentModeKHR> want;
  };
  const Case cases[] = {
      {{VK_PRESENT_MODE_FIFO_KHR, VK_PRESENT_MODE_MAILBOX_KHR}, VK_PRESENT_MODE_FIFO_KHR},
      {{VK_PRESENT_MODE_MAILBOX_KHR, VK_PRESENT_MODE_FIFO_KHR}, VK_PRESENT_MODE_MAILBOX_KHR},
      {{VK_PRESENT_MODE_IMMEDIATE_KHR, VK_PRESENT_MODE_FIFO_RELAXED_KHR}, std::nullopt},
      {{VK_PRESENT_MODE_IMMEDIATE_KHR, VK_PRESENT_MODE_FIFO_KHR}, VK_PRESENT_MODE_FIFO_KHR},
      {{}, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(detail::choosePresentMode(c.modes), c.want);
}

TEST(Choice, QueueFamilies) {
  auto family = [](VkQueueFlags f) { return VkQueueFamilyProperties{f, 1, 0, {1, 1, 1}}; };
  const VkQueueFlags gc = VK_QUEUE_GRAPHICS_BIT | VK_QUEUE_COMPUTE_BIT;
  struct Case {
    std::vector<VkQueueFamilyProperties> families;
    std::vector<bool> presents;  // per family
    std::optional<uint32_t> want;
  };
  const Case cases[] = {
      {{family(gc)}, {true}, 0},
      {{family(VK_QUEUE_TRANSFER_BIT), family(VK_QUEUE_GRAPHICS_BIT), family(gc | VK_QUEUE_TRANSFER_BIT)},
       {true, true, true}, 2},
      {{family(gc), family(gc)}, {false, true}, 1},
      {{family(gc)}, {false}, std::nullopt},
      {{}, {}, std::nullopt},
  };
  for (const Case& c : cases) {
    std::vector<uint32_t> asked;
    auto got = detail::chooseQueue(c.families, gc, [&](uint32_t i) -> base::Result<bool> {
      asked.push_back(i);
      return bool(c.presents[i]);
    });
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, c.want);
    for (uint32_t i : asked) EXPECT_EQ(c.families[i].queueFlags & gc, gc) << "asked about a family without the flags";
  }
  // A failing support query ends the walk with its error.
  std::vector<VkQueueFamilyProperties> two{family(gc), family(gc)};
  int calls = 0;
  auto got = detail::chooseQueue(two, gc, [&](uint32_t) -> base::Result<bool> {
    calls++;
    return base::Fail("vulkan: vkGetPhysicalDeviceSurfaceSupportKHR: error -1000000000");
  });
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Message(), "vulkan: vkGetPhysicalDeviceSurfaceSupportKHR: error -1000000000");
  EXPECT_EQ(calls, 1);
}

TEST(Choice, SwapchainRecord) {
  VkSurfaceCapabilitiesKHR caps{};
  caps.minImageCount = 3;
  caps.currentExtent = {999, 999};
  caps.supportedTransforms = VK_SURFACE_TRANSFORM_IDENTITY_BIT_KHR | VK_SURFACE_TRANSFORM_ROTATE_90_BIT_KHR;
  caps.supportedCompositeAlpha = 0x8 | 0x2;
  const std::vector<VkSurfaceFormatKHR> formats{srgb(VK_FORMAT_B8G8R8A8_SRGB)};
  const std::vector<VkPresentModeKHR> modes{VK_PRESENT_MODE_MAILBOX_KHR};
  auto surface = reinterpret_cast<VkSurfaceKHR>(uintptr_t(7));
  auto old = reinterpret_cast<VkSwapchainKHR>(uintptr_t(9));

  auto info = detail::swapchainCreateInfo(caps, formats, modes, surface, 640, 480, old);
  ASSERT_TRUE(info) << info.error().Message();
  EXPECT_EQ(info->sType, 1000001000);
  EXPECT_EQ(info->surface, surface);
  EXPECT_EQ(info->minImageCount, 3u);
  EXPECT_EQ(info->imageFormat, VK_FORMAT_B8G8R8A8_SRGB);
  EXPECT_EQ(info->imageColorSpace, VK_COLOR_SPACE_SRGB_NONLINEAR_KHR);
  EXPECT_EQ(info->imageExtent.width, 640u);  // the asked size, not the current extent
  EXPECT_EQ(info->imageExtent.height, 480u);
  EXPECT_EQ(info->imageArrayLayers, 1u);
  EXPECT_EQ(info->imageUsage, 0x10u);
  EXPECT_EQ(info->imageSharingMode, VK_SHARING_MODE_EXCLUSIVE);
  EXPECT_EQ(info->queueFamilyIndexCount, 0u);
  EXPECT_EQ(info->preTransform, VK_SURFACE_TRANSFORM_IDENTITY_BIT_KHR);
  EXPECT_EQ(info->compositeAlpha, 0x2);
  EXPECT_EQ(info->presentMode, VK_PRESENT_MODE_MAILBOX_KHR);
  EXPECT_EQ(info->clipped, VK_TRUE);
  EXPECT_EQ(info->oldSwapchain, old);
  // Copies into the images where the surface allows them; no other use is asked for.
  caps.supportedUsageFlags = VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT | 0x10;
  auto copies = detail::swapchainCreateInfo(caps, formats, modes, surface, 640, 480, old);
  ASSERT_TRUE(copies);
  EXPECT_EQ(copies->imageUsage, 0x10u | 0x2u);

  struct Case {
    VkSurfaceTransformFlagsKHR transforms;
    bool withFormat, withMode;
    const char* want;
  };
  const Case cases[] = {
      {VK_SURFACE_TRANSFORM_ROTATE_90_BIT_KHR, true, true, "vulkan: VK_SURFACE_TRANSFORM_IDENTITY_BIT_KHR not supported"},
      {VK_SURFACE_TRANSFORM_ROTATE_90_BIT_KHR, false, true, "vulkan: no valid format and present mode found"},
      {VK_SURFACE_TRANSFORM_IDENTITY_BIT_KHR, true, false, "vulkan: no valid format and present mode found"},
  };
  for (const Case& c : cases) {
    caps.supportedTransforms = c.transforms;
    auto r = detail::swapchainCreateInfo(caps, c.withFormat ? formats : std::vector<VkSurfaceFormatKHR>{},
                                         c.withMode ? modes : std::vector<VkPresentModeKHR>{}, surface, 1, 1, {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Message(), c.want);
  }
  for (auto [bits, want] : {std::pair{0x8u | 0x2u, 0x2u}, {0x1u, 0x1u}, {0x8u, 0x8u}, {0xCu, 0x4u}}) {
    EXPECT_EQ(uint32_t(detail::chooseCompositeAlpha(bits)), want) << bits;
  }
}

TEST(Choice, MemoryTypes) {
  const VkMemoryPropertyFlags host = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
  const VkMemoryPropertyFlags local = VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT;
  auto props = [](std::vector<VkMemoryPropertyFlags> types, uint32_t count) {
    VkPhysicalDeviceMemoryProperties p{};
    for (size_t i = 0; i < types.size(); i++) p.memoryTypes[i].propertyFlags = types[i];
    p.memoryTypeCount = count;
    return p;
  };
  std::vector<VkMemoryPropertyFlags> all32(32, host);
  all32[31] = local;
  struct Case {
    VkPhysicalDeviceMemoryProperties props;
    uint32_t mask;
    VkMemoryPropertyFlags wanted;
    std::optional<uint32_t> want;
  };
  const Case cases[] = {
      {props({host, local}, 2), 0b11, local, 1},
      {props({host, local}, 2), 0b01, local, std::nullopt},
      {props({host, local}, 2), 0b11, host, 0},
      {props({host | local, local}, 2), 0b11, local, 0},
      {props({host, local}, 1), 0b11, local, std::nullopt},  // beyond the type count
      {props(all32, 32), 0xFFFFFFFF, local, 31},
      {props(all32, 32), 0x7FFFFFFF, local, std::nullopt},
      {props({host}, 1), 0b1, 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(detail::findMemoryTypeIndex(c.props, c.mask, c.wanted), c.want) << "mask " << c.mask;
  }
}

TEST(Records, Builders) {
  VkViewport v = BuildViewport(1, 2, 3, 4);
  EXPECT_EQ(v.x, 1);
  EXPECT_EQ(v.height, 4);
  EXPECT_EQ(v.minDepth, 0);
  EXPECT_EQ(v.maxDepth, 1);

  auto image = reinterpret_cast<VkImage>(uintptr_t(5));
  VkImageMemoryBarrier ib = BuildImageMemoryBarrier(image, 1, 2, VK_IMAGE_LAYOUT_UNDEFINED,
                                                    VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 3, 4);
  EXPECT_EQ(ib.sType, VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER);
  EXPECT_EQ(ib.image, image);
  EXPECT_EQ(ib.subresourceRange.aspectMask, VK_IMAGE_ASPECT_COLOR_BIT);
  EXPECT_EQ(ib.subresourceRange.baseMipLevel, 3u);
  EXPECT_EQ(ib.subresourceRange.levelCount, 4u);
  EXPECT_EQ(ib.subresourceRange.baseArrayLayer, 0u);
  EXPECT_EQ(ib.subresourceRange.layerCount, VK_REMAINING_ARRAY_LAYERS);
  EXPECT_EQ(ib.srcQueueFamilyIndex, 0u);
  EXPECT_EQ(ib.dstQueueFamilyIndex, 0u);

  VkBufferMemoryBarrier bb = BuildBufferMemoryBarrier(VK_NULL_HANDLE, 1, 2);
  EXPECT_EQ(bb.offset, 0u);
  EXPECT_EQ(bb.size, VK_WHOLE_SIZE);

  VkBufferImageCopy c = BuildBufferImageCopy(64, 100, 3, 4, 10, 20);
  EXPECT_EQ(c.bufferRowLength, 100u);
  EXPECT_EQ(c.bufferImageHeight, 0u);
  EXPECT_EQ(c.imageSubresource.layerCount, 1u);
  EXPECT_EQ(c.imageOffset.x, 3);
  EXPECT_EQ(c.imageOffset.z, 0);
  EXPECT_EQ(c.imageExtent.depth, 1u);

  VkImageBlit b = BuildImageBlit(0, 64, 32, 1, 32, 16);
  EXPECT_EQ(b.srcOffsets[1].x, 64);
  EXPECT_EQ(b.srcOffsets[1].z, 1);
  EXPECT_EQ(b.dstSubresource.mipLevel, 1u);
  EXPECT_EQ(b.dstOffsets[0].x, 0);
  EXPECT_EQ(b.dstOffsets[1].y, 16);

  // A write owns the record it points to, also in a copy that outlives the original.
  auto view = reinterpret_cast<VkImageView>(uintptr_t(6));
  WriteDescriptorSet copy;
  {
    WriteDescriptorSet w = BuildWriteDescriptorSetImage(VK_NULL_HANDLE, 2, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER,
                                                        VK_NULL_HANDLE, view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    copy = w;
  }
  const VkWriteDescriptorSet& write = copy;
  EXPECT_EQ(write.dstBinding, 2u);
  EXPECT_EQ(write.descriptorCount, 1u);
  ASSERT_EQ(write.pImageInfo, &copy.ImageInfo);
  EXPECT_EQ(write.pImageInfo->imageView, view);
  EXPECT_EQ(write.pBufferInfo, nullptr);
  WriteDescriptorSet wb = BuildWriteDescriptorSetBuffer(VK_NULL_HANDLE, 0, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, VK_NULL_HANDLE);
  EXPECT_EQ(wb.Write.pBufferInfo, &wb.BufferInfo);
  EXPECT_EQ(wb.BufferInfo.range, VK_WHOLE_SIZE);
}

TEST(CStringArr, CopiesCutAtNULAndEmpty) {
  detail::CStringArr none({});
  EXPECT_EQ(none.size(), 0u);
  EXPECT_EQ(none.data(), nullptr);
  detail::CStringArr names({"VK_KHR_surface", std::string("VK_KHR\0tail", 11)});
  ASSERT_EQ(names.size(), 2u);
  EXPECT_STREQ(names.data()[0], "VK_KHR_surface");
  EXPECT_STREQ(names.data()[1], "VK_KHR");
}

TEST(QueueSubmitDeathTest, WaitListsOfTwoLengths) {
  const VkSemaphore sems[] = {reinterpret_cast<VkSemaphore>(uintptr_t(1)), reinterpret_cast<VkSemaphore>(uintptr_t(2))};
  const VkPipelineStageFlags stages[] = {VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT};
  EXPECT_DEATH((void)QueueSubmit(nullptr, nullptr, sems, stages, {}, VK_NULL_HANDLE),
               "len\\(waitSems\\) != len\\(waitStages\\)");
}

}  // namespace
}  // namespace vetra::internal::vk
