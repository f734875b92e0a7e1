// Memory, images, buffers, pipelines, descriptors, commands and synchronisation.
#include "toolkit/internal/vk/vk.h"

#include <limits>

#include "base/panic.h"
#include "toolkit/internal/vk/calls.h"

namespace vetra::internal::vk {
namespace {

using detail::check;
const detail::Table& T() { return detail::table(); }

template <typename E>
const E* ptrOrNull(std::span<const E> s) {
  return s.empty() ? nullptr : s.data();
}

VkPhysicalDeviceMemoryProperties memoryProperties(VkPhysicalDevice physical) {
  VkPhysicalDeviceMemoryProperties p{};
  T().vkGetPhysicalDeviceMemoryProperties(physical, &p);
  return p;
}

// Allocates and binds memory for an object made by the caller. On failure the object is
// destroyed (and the memory freed), so nothing is left behind.
template <typename Handle, typename Bind, typename Destroy>
base::Result<VkDeviceMemory> backWithMemory(VkPhysicalDevice physical, VkDevice device, Handle object,
                                            const VkMemoryRequirements& req, VkMemoryPropertyFlags wanted,
                                            const char* noTypeMessage, Bind bind, const char* bindName,
                                            Destroy destroy) {
  auto type = detail::findMemoryTypeIndex(memoryProperties(physical), req.memoryTypeBits, wanted);
  if (!type) {
    destroy(device, object, nullptr);
    return base::Fail(noTypeMessage);
  }
  VkMemoryAllocateInfo alloc{};
  alloc.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
  alloc.allocationSize = req.size;
  alloc.memoryTypeIndex = *type;
  VkDeviceMemory mem = VK_NULL_HANDLE;
  if (auto ok = check(T().vkAllocateMemory(device, &alloc, nullptr, &mem), "vkAllocateMemory"); !ok) {
    destroy(device, object, nullptr);
    return std::unexpected(std::move(ok).error());
  }
  if (auto ok = check(bind(device, object, mem, 0), bindName); !ok) {
    T().vkFreeMemory(device, mem, nullptr);
    destroy(device, object, nullptr);
    return std::unexpected(std::move(ok).error());
  }
  return mem;
}

}  // namespace

namespace detail {

std::optional<uint32_t> findMemoryTypeIndex(const VkPhysicalDeviceMemoryProperties& props, uint32_t mask,
                                            VkMemoryPropertyFlags wanted) {
  for (uint32_t i = 0; i < props.memoryTypeCount && i < 32 && i < VK_MAX_MEMORY_TYPES; i++) {
    if ((mask & (1u << i)) == 0) continue;
    if ((props.memoryTypes[i].propertyFlags & wanted) == wanted) return i;
  }
  return std::nullopt;
}

}  // namespace detail

base::Result<Image> CreateImage(VkPhysicalDevice physical, VkDevice device, VkFormat format, int width, int height,
                                int mipLevels, VkImageUsageFlags usage) {
  VkImageCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
  info.imageType = VK_IMAGE_TYPE_2D;
  info.format = format;
  info.extent = {uint32_t(width), uint32_t(height), 1};
  info.mipLevels = uint32_t(mipLevels);
  info.arrayLayers = 1;
  info.samples = VK_SAMPLE_COUNT_1_BIT;
  info.tiling = VK_IMAGE_TILING_OPTIMAL;
  info.usage = usage;
  info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
  info.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
  Image out;
  TRY(check(T().vkCreateImage(device, &info, nullptr, &out.Image), "vkCreateImage"));
  VkMemoryRequirements req{};
  T().vkGetImageMemoryRequirements(device, out.Image, &req);
  TRY_ASSIGN(out.Memory, backWithMemory(physical, device, out.Image, req, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT,
                                        "vulkan: no memory type suitable for images found", T().vkBindImageMemory,
                                        "vkBindImageMemory", T().vkDestroyImage));
  return out;
}

base::Result<Buffer> CreateBuffer(VkPhysicalDevice physical, VkDevice device, VkDeviceSize size,
                                  VkBufferUsageFlags usage, VkMemoryPropertyFlags properties) {
  VkBufferCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
  info.size = size;
  info.usage = usage;
  info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
  Buffer out;
  TRY(check(T().vkCreateBuffer(device, &info, nullptr, &out.Buffer), "vkCreateBuffer"));
  VkMemoryRequirements req{};
  T().vkGetBufferMemoryRequirements(device, out.Buffer, &req);
  TRY_ASSIGN(out.Memory, backWithMemory(physical, device, out.Buffer, req, properties,
                                        "vulkan: no memory suitable for buffers found", T().vkBindBufferMemory,
                                        "vkBindBufferMemory", T().vkDestroyBuffer));
  return out;
}

base::Result<std::span<std::byte>> MapMemory(VkDevice device, VkDeviceMemory memory, VkDeviceSize offset,
                                             VkDeviceSize size) {
  void* p = nullptr;
  TRY(check(T().vkMapMemory(device, memory, offset, size, 0, &p), "vkMapMemory"));
  return std::span<std::byte>(static_cast<std::byte*>(p), size_t(size));
}

void UnmapMemory(VkDevice device, VkDeviceMemory memory) { T().vkUnmapMemory(device, memory); }

base::Result<VkImageView> CreateImageView(VkDevice device, VkImage image, VkFormat format) {
  VkImageViewCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
  info.image = image;
  info.viewType = VK_IMAGE_VIEW_TYPE_2D;
  info.format = format;
  info.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, VK_REMAINING_MIP_LEVELS, 0, VK_REMAINING_ARRAY_LAYERS};
  VkImageView v = VK_NULL_HANDLE;
  TRY(check(T().vkCreateImageView(device, &info, nullptr, &v), "vkCreateImageView"));
  return v;
}

base::Result<VkSampler> CreateSampler(VkDevice device, VkFilter minFilter, VkFilter magFilter,
                                      VkSamplerMipmapMode mipmapMode) {
  VkSamplerCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO;
  info.magFilter = magFilter;
  info.minFilter = minFilter;
  info.mipmapMode = mipmapMode;
  info.addressModeU = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
  info.addressModeV = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
  info.addressModeW = VK_SAMPLER_ADDRESS_MODE_REPEAT;
  info.maxLod = 1000.0f;
  VkSampler s = VK_NULL_HANDLE;
  TRY(check(T().vkCreateSampler(device, &info, nullptr, &s), "vkCreateSampler"));
  return s;
}

base::Result<VkShaderModule> CreateShaderModule(VkDevice device, std::span<const std::byte> spirv) {
  VkShaderModuleCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO;
  info.codeSize = spirv.size();
  info.pCode = reinterpret_cast<const uint32_t*>(spirv.data());
  VkShaderModule m = VK_NULL_HANDLE;
  TRY(check(T().vkCreateShaderModule(device, &info, nullptr, &m), "vkCreateShaderModule"));
  return m;
}

base::Result<VkDescriptorSetLayout> CreateDescriptorSetLayout(VkDevice device,
                                                              std::span<const DescriptorSetLayoutBinding> bindings) {
  std::vector<VkDescriptorSetLayoutBinding> vb(bindings.size());
  for (size_t i = 0; i < bindings.size(); i++) {
    vb[i].binding = bindings[i].Binding;
    vb[i].descriptorType = bindings[i].DescriptorType;
    vb[i].descriptorCount = 1;
    vb[i].stageFlags = bindings[i].StageFlags;
  }
  VkDescriptorSetLayoutCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO;
  info.bindingCount = uint32_t(vb.size());
  info.pBindings = vb.empty() ? nullptr : vb.data();
  VkDescriptorSetLayout l = VK_NULL_HANDLE;
  TRY(check(T().vkCreateDescriptorSetLayout(device, &info, nullptr, &l), "vkCreateDescriptorSetLayout"));
  return l;
}

base::Result<VkPipelineLayout> CreatePipelineLayout(VkDevice device, std::span<const VkPushConstantRange> ranges,
                                                    std::span<const VkDescriptorSetLayout> sets) {
  VkPipelineLayoutCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO;
  info.setLayoutCount = uint32_t(sets.size());
  info.pSetLayouts = ptrOrNull(sets);
  info.pushConstantRangeCount = uint32_t(ranges.size());
  info.pPushConstantRanges = ptrOrNull(ranges);
  VkPipelineLayout l = VK_NULL_HANDLE;
  TRY(check(T().vkCreatePipelineLayout(device, &info, nullptr, &l), "vkCreatePipelineLayout"));
  return l;
}

base::Result<VkPipeline> CreateGraphicsPipeline(VkDevice device, VkRenderPass pass, VkShaderModule vertex,
                                                VkShaderModule fragment, bool blend, VkBlendFactor srcFactor,
                                                VkBlendFactor dstFactor, VkPrimitiveTopology topology,
                                                VkPipelineLayout layout,
                                                std::span<const VertexInputBindingDescription> bindings,
                                                std::span<const VertexInputAttributeDescription> attributes,
                                                bool dynamicScissor) {
  const std::string entry = "main";  // the stages' native name, freed when the call returns
  VkPipelineShaderStageCreateInfo stages[2]{};
  stages[0].sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
  stages[0].stage = VK_SHADER_STAGE_VERTEX_BIT;
  stages[0].module = vertex;
  stages[0].pName = entry.c_str();
  stages[1] = stages[0];
  stages[1].stage = VK_SHADER_STAGE_FRAGMENT_BIT;
  stages[1].module = fragment;

  std::vector<VkVertexInputBindingDescription> vb(bindings.size());
  for (size_t i = 0; i < bindings.size(); i++) {
    vb[i] = {bindings[i].Binding, bindings[i].Stride, VK_VERTEX_INPUT_RATE_VERTEX};
  }
  std::vector<VkVertexInputAttributeDescription> va(attributes.size());
  for (size_t i = 0; i < attributes.size(); i++) {
    va[i] = {attributes[i].Location, attributes[i].Binding, attributes[i].Format, attributes[i].Offset};
  }
  VkPipelineVertexInputStateCreateInfo vertexInput{};
  vertexInput.sType = VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO;
  vertexInput.vertexBindingDescriptionCount = uint32_t(vb.size());
  vertexInput.pVertexBindingDescriptions = vb.empty() ? nullptr : vb.data();
  vertexInput.vertexAttributeDescriptionCount = uint32_t(va.size());
  vertexInput.pVertexAttributeDescriptions = va.empty() ? nullptr : va.data();

  VkPipelineInputAssemblyStateCreateInfo assembly{};
  assembly.sType = VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO;
  assembly.topology = topology;

  // One viewport, set per frame; a scissor that cuts nothing.
  VkRect2D scissor{{0, 0}, {2147483647u, 2147483647u}};
  VkPipelineViewportStateCreateInfo viewport{};
  viewport.sType = VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO;
  viewport.viewportCount = 1;
  viewport.scissorCount = 1;
  viewport.pScissors = &scissor;

  VkPipelineRasterizationStateCreateInfo raster{};
  raster.sType = VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO;
  raster.polygonMode = VK_POLYGON_MODE_FILL;
  raster.cullMode = VK_CULL_MODE_NONE;
  raster.frontFace = VK_FRONT_FACE_COUNTER_CLOCKWISE;
  raster.lineWidth = 1.0f;

  VkPipelineMultisampleStateCreateInfo multisample{};
  multisample.sType = VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO;
  multisample.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;

  VkPipelineColorBlendAttachmentState attachment{};
  attachment.blendEnable = blend ? VK_TRUE : VK_FALSE;
  attachment.srcColorBlendFactor = srcFactor;
  attachment.dstColorBlendFactor = dstFactor;
  attachment.colorBlendOp = VK_BLEND_OP_ADD;
  attachment.srcAlphaBlendFactor = srcFactor;
  attachment.dstAlphaBlendFactor = dstFactor;
  attachment.alphaBlendOp = VK_BLEND_OP_ADD;
  attachment.colorWriteMask =
      VK_COLOR_COMPONENT_R_BIT | VK_COLOR_COMPONENT_G_BIT | VK_COLOR_COMPONENT_B_BIT | VK_COLOR_COMPONENT_A_BIT;
  VkPipelineColorBlendStateCreateInfo colorBlend{};
  colorBlend.sType = VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO;
  colorBlend.attachmentCount = 1;
  colorBlend.pAttachments = &attachment;

  const VkDynamicState dynamicStates[] = {VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR};
  VkPipelineDynamicStateCreateInfo dynamic{};
  dynamic.sType = VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO;
  dynamic.dynamicStateCount = dynamicScissor ? 2 : 1;
  dynamic.pDynamicStates = dynamicStates;

  VkGraphicsPipelineCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO;
  info.stageCount = 2;
  info.pStages = stages;
  info.pVertexInputState = &vertexInput;
  info.pInputAssemblyState = &assembly;
  info.pViewportState = &viewport;
  info.pRasterizationState = &raster;
  info.pMultisampleState = &multisample;
  info.pColorBlendState = &colorBlend;
  info.pDynamicState = &dynamic;
  info.layout = layout;
  info.renderPass = pass;
  info.subpass = 0;
  VkPipeline p = VK_NULL_HANDLE;
  TRY(check(T().vkCreateGraphicsPipelines(device, VK_NULL_HANDLE, 1, &info, nullptr, &p), "vkCreateGraphicsPipelines"));
  return p;
}

base::Result<VkRenderPass> CreateRenderPass(VkDevice device, VkFormat format, VkAttachmentLoadOp loadOp,
                                            VkImageLayout initialLayout, VkImageLayout finalLayout,
                                            std::span<const VkSubpassDependency> dependencies) {
  VkAttachmentDescription attachment{};
  attachment.format = format;
  attachment.samples = VK_SAMPLE_COUNT_1_BIT;
  attachment.loadOp = loadOp;
  attachment.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
  attachment.stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
  attachment.stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
  attachment.initialLayout = initialLayout;
  attachment.finalLayout = finalLayout;
  VkAttachmentReference ref{0, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
  VkSubpassDescription subpass{};
  subpass.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
  subpass.colorAttachmentCount = 1;
  subpass.pColorAttachments = &ref;
  VkRenderPassCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO;
  info.attachmentCount = 1;
  info.pAttachments = &attachment;
  info.subpassCount = 1;
  info.pSubpasses = &subpass;
  info.dependencyCount = uint32_t(dependencies.size());
  info.pDependencies = ptrOrNull(dependencies);
  VkRenderPass p = VK_NULL_HANDLE;
  TRY(check(T().vkCreateRenderPass(device, &info, nullptr, &p), "vkCreateRenderPass"));
  return p;
}

base::Result<VkFramebuffer> CreateFramebuffer(VkDevice device, VkRenderPass pass, VkImageView view, int width,
                                              int height) {
  VkFramebufferCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO;
  info.renderPass = pass;
  info.attachmentCount = 1;
  info.pAttachments = &view;
  info.width = uint32_t(width);
  info.height = uint32_t(height);
  info.layers = 1;
  VkFramebuffer f = VK_NULL_HANDLE;
  TRY(check(T().vkCreateFramebuffer(device, &info, nullptr, &f), "vkCreateFramebuffer"));
  return f;
}

base::Result<VkDescriptorPool> CreateDescriptorPool(VkDevice device, uint32_t maxSets,
                                                    std::span<const VkDescriptorPoolSize> sizes) {
  VkDescriptorPoolCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO;
  info.maxSets = maxSets;
  info.poolSizeCount = uint32_t(sizes.size());
  info.pPoolSizes = ptrOrNull(sizes);
  VkDescriptorPool p = VK_NULL_HANDLE;
  TRY(check(T().vkCreateDescriptorPool(device, &info, nullptr, &p), "vkCreateDescriptorPool"));
  return p;
}

base::Result<std::vector<VkDescriptorSet>> AllocateDescriptorSets(VkDevice device, VkDescriptorPool pool,
                                                                  VkDescriptorSetLayout layout, int count) {
  std::vector<VkDescriptorSetLayout> layouts(size_t(count), layout);
  VkDescriptorSetAllocateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO;
  info.descriptorPool = pool;
  info.descriptorSetCount = uint32_t(count);
  info.pSetLayouts = layouts.data();
  std::vector<VkDescriptorSet> sets(static_cast<size_t>(count));
  TRY(check(T().vkAllocateDescriptorSets(device, &info, sets.data()), "vkAllocateDescriptorSets"));
  return sets;
}

void UpdateDescriptorSet(VkDevice device, const VkWriteDescriptorSet& write) {
  T().vkUpdateDescriptorSets(device, 1, &write, 0, nullptr);
}

WriteDescriptorSet& WriteDescriptorSet::operator=(const WriteDescriptorSet& o) {
  Write = o.Write;
  ImageInfo = o.ImageInfo;
  BufferInfo = o.BufferInfo;
  if (Write.pImageInfo != nullptr) Write.pImageInfo = &ImageInfo;
  if (Write.pBufferInfo != nullptr) Write.pBufferInfo = &BufferInfo;
  return *this;
}

static WriteDescriptorSet oneDescriptor(VkDescriptorSet set, uint32_t binding, VkDescriptorType type) {
  WriteDescriptorSet w;
  w.Write.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
  w.Write.dstSet = set;
  w.Write.dstBinding = binding;
  w.Write.dstArrayElement = 0;
  w.Write.descriptorCount = 1;
  w.Write.descriptorType = type;
  return w;
}

WriteDescriptorSet BuildWriteDescriptorSetImage(VkDescriptorSet set, uint32_t binding, VkDescriptorType type,
                                                VkSampler sampler, VkImageView view, VkImageLayout layout) {
  WriteDescriptorSet w = oneDescriptor(set, binding, type);
  w.ImageInfo = {sampler, view, layout};
  w.Write.pImageInfo = &w.ImageInfo;
  return w;  // the copy re-points pImageInfo at its own record
}

WriteDescriptorSet BuildWriteDescriptorSetBuffer(VkDescriptorSet set, uint32_t binding, VkDescriptorType type,
                                                 VkBuffer buffer) {
  WriteDescriptorSet w = oneDescriptor(set, binding, type);
  w.BufferInfo = {buffer, 0, VK_WHOLE_SIZE};
  w.Write.pBufferInfo = &w.BufferInfo;
  return w;
}

base::Result<VkCommandPool> CreateCommandPool(VkDevice device, uint32_t family) {
  VkCommandPoolCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
  info.flags = VK_COMMAND_POOL_CREATE_TRANSIENT_BIT | VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
  info.queueFamilyIndex = family;
  VkCommandPool p = VK_NULL_HANDLE;
  TRY(check(T().vkCreateCommandPool(device, &info, nullptr, &p), "vkCreateCommandPool"));
  return p;
}

base::Result<VkCommandBuffer> AllocateCommandBuffer(VkDevice device, VkCommandPool pool) {
  VkCommandBufferAllocateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
  info.commandPool = pool;
  info.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
  info.commandBufferCount = 1;
  VkCommandBuffer b = VK_NULL_HANDLE;
  TRY(check(T().vkAllocateCommandBuffers(device, &info, &b), "vkAllocateCommandBuffers"));
  return b;
}

void FreeCommandBuffers(VkDevice device, VkCommandPool pool, std::span<const VkCommandBuffer> buffers) {
  T().vkFreeCommandBuffers(device, pool, uint32_t(buffers.size()), ptrOrNull(buffers));
}

base::Status BeginCommandBuffer(VkCommandBuffer buffer) {
  VkCommandBufferBeginInfo info{};
  info.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
  info.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
  return check(T().vkBeginCommandBuffer(buffer, &info), "vkBeginCommandBuffer");
}

base::Status EndCommandBuffer(VkCommandBuffer buffer) {
  return check(T().vkEndCommandBuffer(buffer), "vkEndCommandBuffer");
}

base::Status QueueSubmit(VkQueue queue, VkCommandBuffer buffer, std::span<const VkSemaphore> waitSems,
                         std::span<const VkPipelineStageFlags> waitStages, std::span<const VkSemaphore> signalSems,
                         VkFence fence) {
  VkSubmitInfo info{};
  info.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
  if (!waitSems.empty()) {
    if (waitSems.size() != waitStages.size()) base::panic("len(waitSems) != len(waitStages)");
    info.waitSemaphoreCount = uint32_t(waitSems.size());
    info.pWaitSemaphores = waitSems.data();
    info.pWaitDstStageMask = waitStages.data();
  }
  info.commandBufferCount = 1;
  info.pCommandBuffers = &buffer;
  info.signalSemaphoreCount = uint32_t(signalSems.size());
  info.pSignalSemaphores = ptrOrNull(signalSems);
  return check(T().vkQueueSubmit(queue, 1, &info, fence), "vkQueueSubmit");
}

void CmdBeginRenderPass(VkCommandBuffer buffer, VkRenderPass pass, VkFramebuffer framebuffer, int width, int height,
                        float red, float green, float blue, float alpha) {
  CmdBeginRenderPass(buffer, pass, framebuffer, VkRect2D{{0, 0}, {uint32_t(width), uint32_t(height)}}, red, green,
                     blue, alpha);
}

void CmdBeginRenderPass(VkCommandBuffer buffer, VkRenderPass pass, VkFramebuffer framebuffer, VkRect2D area,
                        float red, float green, float blue, float alpha) {
  VkClearValue clear{};
  clear.color.float32[0] = red;
  clear.color.float32[1] = green;
  clear.color.float32[2] = blue;
  clear.color.float32[3] = alpha;
  VkRenderPassBeginInfo info{};
  info.sType = VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO;
  info.renderPass = pass;
  info.framebuffer = framebuffer;
  info.renderArea = area;
  info.clearValueCount = 1;
  info.pClearValues = &clear;
  T().vkCmdBeginRenderPass(buffer, &info, VK_SUBPASS_CONTENTS_INLINE);
}

void CmdEndRenderPass(VkCommandBuffer buffer) { T().vkCmdEndRenderPass(buffer); }

void CmdPipelineBarrier(VkCommandBuffer buffer, VkPipelineStageFlags srcStages, VkPipelineStageFlags dstStages,
                        VkDependencyFlags flags, std::span<const VkMemoryBarrier> memory,
                        std::span<const VkBufferMemoryBarrier> buffers, std::span<const VkImageMemoryBarrier> images) {
  T().vkCmdPipelineBarrier(buffer, srcStages, dstStages, flags, uint32_t(memory.size()), ptrOrNull(memory),
                           uint32_t(buffers.size()), ptrOrNull(buffers), uint32_t(images.size()), ptrOrNull(images));
}

void CmdBindPipeline(VkCommandBuffer buffer, VkPipelineBindPoint point, VkPipeline pipeline) {
  T().vkCmdBindPipeline(buffer, point, pipeline);
}

void CmdSetViewport(VkCommandBuffer buffer, uint32_t first, std::span<const VkViewport> viewports) {
  if (viewports.empty()) return;
  T().vkCmdSetViewport(buffer, first, uint32_t(viewports.size()), viewports.data());
}

void CmdSetScissor(VkCommandBuffer buffer, VkRect2D scissor) { T().vkCmdSetScissor(buffer, 0, 1, &scissor); }

void CmdCopyImage(VkCommandBuffer buffer, VkImage src, VkImageLayout srcLayout, VkImage dst, VkImageLayout dstLayout,
                  int width, int height) {
  VkImageCopy region{};
  region.srcSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  region.dstSubresource = region.srcSubresource;
  region.extent = {uint32_t(width), uint32_t(height), 1};
  T().vkCmdCopyImage(buffer, src, srcLayout, dst, dstLayout, 1, &region);
}

void CmdBindIndexBuffer(VkCommandBuffer buffer, VkBuffer indices, VkDeviceSize offset, VkIndexType type) {
  T().vkCmdBindIndexBuffer(buffer, indices, offset, type);
}

void CmdBindVertexBuffers(VkCommandBuffer buffer, uint32_t first, std::span<const VkBuffer> buffers,
                          std::span<const VkDeviceSize> offsets) {
  if (buffers.size() != offsets.size()) base::panic("len(buffers) != len(offsets)");
  T().vkCmdBindVertexBuffers(buffer, first, uint32_t(buffers.size()), ptrOrNull(buffers), ptrOrNull(offsets));
}

void CmdBindDescriptorSets(VkCommandBuffer buffer, VkPipelineBindPoint point, VkPipelineLayout layout,
                           uint32_t firstSet, std::span<const VkDescriptorSet> sets) {
  T().vkCmdBindDescriptorSets(buffer, point, layout, firstSet, uint32_t(sets.size()), ptrOrNull(sets), 0, nullptr);
}

void CmdPushConstants(VkCommandBuffer buffer, VkPipelineLayout layout, VkShaderStageFlags stages, uint32_t offset,
                      std::span<const std::byte> data) {
  T().vkCmdPushConstants(buffer, layout, stages, offset, uint32_t(data.size()), data.data());
}

void CmdDraw(VkCommandBuffer buffer, uint32_t vertexCount, uint32_t instanceCount, uint32_t firstVertex,
             uint32_t firstInstance) {
  T().vkCmdDraw(buffer, vertexCount, instanceCount, firstVertex, firstInstance);
}

void CmdDrawIndexed(VkCommandBuffer buffer, uint32_t indexCount, uint32_t instanceCount, uint32_t firstIndex,
                    int32_t vertexOffset, uint32_t firstInstance) {
  T().vkCmdDrawIndexed(buffer, indexCount, instanceCount, firstIndex, vertexOffset, firstInstance);
}

void CmdCopyBuffer(VkCommandBuffer buffer, VkBuffer src, VkBuffer dst, VkDeviceSize srcOffset, VkDeviceSize dstOffset,
                   VkDeviceSize size) {
  VkBufferCopy region{srcOffset, dstOffset, size};
  T().vkCmdCopyBuffer(buffer, src, dst, 1, &region);
}

void CmdCopyBufferToImage(VkCommandBuffer buffer, VkBuffer src, VkImage dst, VkImageLayout layout,
                          const VkBufferImageCopy& region) {
  T().vkCmdCopyBufferToImage(buffer, src, dst, layout, 1, &region);
}

void CmdBlitImage(VkCommandBuffer buffer, VkImage src, VkImageLayout srcLayout, VkImage dst, VkImageLayout dstLayout,
                  std::span<const VkImageBlit> regions, VkFilter filter) {
  T().vkCmdBlitImage(buffer, src, srcLayout, dst, dstLayout, uint32_t(regions.size()), ptrOrNull(regions), filter);
}

base::Result<VkSemaphore> CreateSemaphore(VkDevice device) {
  VkSemaphoreCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO;
  VkSemaphore s = VK_NULL_HANDLE;
  TRY(check(T().vkCreateSemaphore(device, &info, nullptr, &s), "vkCreateSemaphore"));
  return s;
}

base::Result<VkFence> CreateFence(VkDevice device, VkFenceCreateFlags flags) {
  VkFenceCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_FENCE_CREATE_INFO;
  info.flags = flags;
  VkFence f = VK_NULL_HANDLE;
  TRY(check(T().vkCreateFence(device, &info, nullptr, &f), "vkCreateFence"));
  return f;
}

base::Status WaitForFences(VkDevice device, std::span<const VkFence> fences) {
  if (fences.empty()) return base::Ok();
  return check(T().vkWaitForFences(device, uint32_t(fences.size()), fences.data(), VK_TRUE,
                                   std::numeric_limits<uint64_t>::max()),
               "vkWaitForFences");
}

base::Status ResetFences(VkDevice device, std::span<const VkFence> fences) {
  if (fences.empty()) return base::Ok();
  return check(T().vkResetFences(device, uint32_t(fences.size()), fences.data()), "vkResetFences");
}

void DestroyImage(VkDevice d, VkImage o) { T().vkDestroyImage(d, o, nullptr); }
void FreeMemory(VkDevice d, VkDeviceMemory o) { T().vkFreeMemory(d, o, nullptr); }
void DestroyImageView(VkDevice d, VkImageView o) { T().vkDestroyImageView(d, o, nullptr); }
void DestroySampler(VkDevice d, VkSampler o) { T().vkDestroySampler(d, o, nullptr); }
void DestroyBuffer(VkDevice d, VkBuffer o) { T().vkDestroyBuffer(d, o, nullptr); }
void DestroyShaderModule(VkDevice d, VkShaderModule o) { T().vkDestroyShaderModule(d, o, nullptr); }
void DestroyDescriptorSetLayout(VkDevice d, VkDescriptorSetLayout o) { T().vkDestroyDescriptorSetLayout(d, o, nullptr); }
void DestroyPipelineLayout(VkDevice d, VkPipelineLayout o) { T().vkDestroyPipelineLayout(d, o, nullptr); }
void DestroyPipeline(VkDevice d, VkPipeline o) { T().vkDestroyPipeline(d, o, nullptr); }
void DestroyRenderPass(VkDevice d, VkRenderPass o) { T().vkDestroyRenderPass(d, o, nullptr); }
void DestroyFramebuffer(VkDevice d, VkFramebuffer o) { T().vkDestroyFramebuffer(d, o, nullptr); }
void DestroyDescriptorPool(VkDevice d, VkDescriptorPool o) { T().vkDestroyDescriptorPool(d, o, nullptr); }
void DestroyCommandPool(VkDevice d, VkCommandPool o) { T().vkDestroyCommandPool(d, o, nullptr); }
void DestroySemaphore(VkDevice d, VkSemaphore o) { T().vkDestroySemaphore(d, o, nullptr); }
void DestroyFence(VkDevice d, VkFence o) { T().vkDestroyFence(d, o, nullptr); }

VkViewport BuildViewport(float x, float y, float width, float height) { return {x, y, width, height, 0.0f, 1.0f}; }

VkImageMemoryBarrier BuildImageMemoryBarrier(VkImage image, VkAccessFlags srcAccess, VkAccessFlags dstAccess,
                                             VkImageLayout oldLayout, VkImageLayout newLayout, uint32_t baseMip,
                                             uint32_t mipCount) {
  VkImageMemoryBarrier b{};
  b.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER;
  b.srcAccessMask = srcAccess;
  b.dstAccessMask = dstAccess;
  b.oldLayout = oldLayout;
  b.newLayout = newLayout;
  b.srcQueueFamilyIndex = 0;
  b.dstQueueFamilyIndex = 0;
  b.image = image;
  b.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, baseMip, mipCount, 0, VK_REMAINING_ARRAY_LAYERS};
  return b;
}

VkBufferMemoryBarrier BuildBufferMemoryBarrier(VkBuffer buffer, VkAccessFlags srcAccess, VkAccessFlags dstAccess) {
  VkBufferMemoryBarrier b{};
  b.sType = VK_STRUCTURE_TYPE_BUFFER_MEMORY_BARRIER;
  b.srcAccessMask = srcAccess;
  b.dstAccessMask = dstAccess;
  b.buffer = buffer;
  b.offset = 0;
  b.size = VK_WHOLE_SIZE;
  return b;
}

VkBufferImageCopy BuildBufferImageCopy(VkDeviceSize bufferOffset, uint32_t rowLength, int32_t x, int32_t y,
                                       uint32_t width, uint32_t height) {
  VkBufferImageCopy c{};
  c.bufferOffset = bufferOffset;
  c.bufferRowLength = rowLength;
  c.bufferImageHeight = 0;
  c.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  c.imageOffset = {x, y, 0};
  c.imageExtent = {width, height, 1};
  return c;
}

VkImageBlit BuildImageBlit(uint32_t srcMip, int32_t srcWidth, int32_t srcHeight, uint32_t dstMip, int32_t dstWidth,
                           int32_t dstHeight) {
  VkImageBlit b{};
  b.srcSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, srcMip, 0, 1};
  b.srcOffsets[1] = {srcWidth, srcHeight, 1};
  b.dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, dstMip, 0, 1};
  b.dstOffsets[1] = {dstWidth, dstHeight, 1};
  return b;
}

}  // namespace vetra::internal::vk
