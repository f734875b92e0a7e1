// Vulkan without linking it.
//
// Nothing in the toolkit links a Vulkan library. The first `CreateInstance` of the process
// opens "libvulkan.so.1" with the dynamic loader, looks up every entry point listed in
// entries.h and keeps the addresses in one process-wide table; the outcome of that load,
// good or bad, is kept and returned by every later `CreateInstance`. Every wrapper below calls
// through the table's typed pointers (the PFN_vk… types of the Khronos headers) and passes
// exactly what the toolkit needs: counts of 1, records it fills itself with every unnamed field
// zero, no allocation callbacks. Only the temporary name strings of the loader, of instance and
// device creation and of pipeline creation are allocated, and they are freed on every way out.
//
//   auto inst = vk::CreateInstance({"VK_KHR_surface", "VK_KHR_xlib_surface"});
//   if (!inst) return inst.error();          // "vulkan: libvulkan.so.1: cannot open shared …"
//   auto surf = vk::CreateXlibSurface(*inst, display, window);
//   auto dev = vk::ChoosePhysicalDevice(*inst, *surf);       // the first device that fits
//   auto device = vk::CreateDeviceAndQueue(dev->Device, dev->Family, {"VK_KHR_swapchain"});
//   auto sc = vk::CreateSwapchain(dev->Device, *device, *surf, 640, 480, VK_NULL_HANDLE);
//   auto [image, err] = vk::AcquireNextImage(*device, sc->Swapchain, sem, VK_NULL_HANDLE);
//   if (!err && vk::Code(err.error()) == VK_SUBOPTIMAL_KHR) …  // still acquired: render it
//
// Errors: a failing Vulkan call gives "vulkan: <entry point>: error <code>", whose cause is the
// result code as an error value (`Error`), found again with `Code` or `Is(Error(code))` through
// any further wrapping. A wrapper about to call a surface, swapchain or platform entry point the
// library did not export returns "vulkan: <entry point> not available" and calls nothing.
//
// Ownership: every handle made here belongs to the caller, who destroys it with the matching
// Destroy…/Free… (surfaces before their instance, swapchains before their device; memory after
// the image or buffer it backs). The wrappers keep no state and take no locks; Vulkan's own
// external-synchronisation rules are the caller's.
#pragma once

// Types only: no Vulkan function is ever linked. The platform parts are declared with the two
// platform defines, but from their own headers with the few X11 and Wayland types forward
// declared, so that including this header brings in no Xlib or Wayland header (and none of
// Xlib's macros, such as None, Bool or Status).
#ifndef VK_NO_PROTOTYPES
#define VK_NO_PROTOTYPES
#endif
#ifndef VK_USE_PLATFORM_WAYLAND_KHR
#define VK_USE_PLATFORM_WAYLAND_KHR
#endif
#ifndef VK_USE_PLATFORM_XLIB_KHR
#define VK_USE_PLATFORM_XLIB_KHR
#endif
#include <vulkan/vulkan_core.h>
struct wl_display;
struct wl_surface;
#include <vulkan/vulkan_wayland.h>
typedef struct _XDisplay Display;
typedef unsigned long XID;
typedef XID Window;
typedef unsigned long VisualID;
#include <vulkan/vulkan_xlib.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "toolkit/internal/vk/entries.h"

namespace vetra::internal::vk {

// ---- Errors ----

// A Vulkan result code as an error value: "error <code>". Every error made for one code shares
// one identity, so `e.Is(Error(VK_ERROR_OUT_OF_DATE_KHR))` holds through any wrapping.
base::Error Error(VkResult code);

// The result code that `e` or one of its causes carries, if any.
std::optional<VkResult> Code(const base::Error& e);

// ---- Instance, device and presentation ----

// Loads the library on the first call of the process (only this operation loads; the load's
// error is returned unchanged by this and every later call) and creates an instance for API
// version 1.0.0 with the given extensions and no layers.
[[nodiscard]] base::Result<VkInstance> CreateInstance(const std::vector<std::string>& extensions);
void DestroyInstance(VkInstance instance);

[[nodiscard]] base::Result<VkSurfaceKHR> CreateWaylandSurface(VkInstance instance, wl_display* display,
                                                              wl_surface* surface);
[[nodiscard]] base::Result<VkSurfaceKHR> CreateXlibSurface(VkInstance instance, Display* display, Window window);
void DestroySurface(VkInstance instance, VkSurfaceKHR surface);

[[nodiscard]] base::Result<std::vector<VkPhysicalDevice>> EnumeratePhysicalDevices(VkInstance instance);
std::vector<VkQueueFamilyProperties> GetPhysicalDeviceQueueFamilyProperties(VkPhysicalDevice device);

struct ChosenDevice {
  VkPhysicalDevice Device = VK_NULL_HANDLE;
  uint32_t Family = 0;  // a graphics-and-compute queue family that can present to the surface
};
// The first device, in the driver's order, with a graphics-and-compute family and, when a
// surface is given, one that presents to it with an sRGB format and a FIFO or MAILBOX mode.
// CPU devices are skipped when a surface is given. No scoring: the driver's order decides.
[[nodiscard]] base::Result<ChosenDevice> ChoosePhysicalDevice(VkInstance instance, VkSurfaceKHR surface);

// One queue of the family (priority 1.0), no layers, no features. Returns only the device;
// take the queue with GetDeviceQueue.
[[nodiscard]] base::Result<VkDevice> CreateDeviceAndQueue(VkPhysicalDevice device, uint32_t family,
                                                          const std::vector<std::string>& extensions);
VkQueue GetDeviceQueue(VkDevice device, uint32_t family, uint32_t index);
void DestroyDevice(VkDevice device);
[[nodiscard]] base::Status DeviceWaitIdle(VkDevice device);

// The optimal-tiling feature bits of the format.
uint32_t GetPhysicalDeviceFormatProperties(VkPhysicalDevice device, VkFormat format);

[[nodiscard]] base::Result<VkSurfaceCapabilitiesKHR> GetPhysicalDeviceSurfaceCapabilities(VkPhysicalDevice device,
                                                                                        VkSurfaceKHR surface);
std::pair<int, int> SurfaceCapabilitiesMinExtent(const VkSurfaceCapabilitiesKHR& caps);
std::pair<int, int> SurfaceCapabilitiesMaxExtent(const VkSurfaceCapabilitiesKHR& caps);

struct Swapchain {
  VkSwapchainKHR Swapchain = VK_NULL_HANDLE;
  std::vector<VkImage> Images;  // in the driver's order; they belong to the swapchain
  VkFormat Format = VK_FORMAT_UNDEFINED;
  bool TransferDst = false;  // its images can be copied into
};
// A swapchain of width × height (not the surface's current extent) with the surface's minimum
// image count, colour-attachment use (and transfers into it where the surface allows them),
// identity transform, the lowest composite-alpha mode
// and the first FIFO or MAILBOX mode and sRGB format the surface lists. `old` is only passed on:
// the caller destroys it afterwards.
[[nodiscard]] base::Result<Swapchain> CreateSwapchain(VkPhysicalDevice physical, VkDevice device, VkSurfaceKHR surface,
                                                      int width, int height, VkSwapchainKHR old);
void DestroySwapchain(VkDevice device, VkSwapchainKHR swapchain);

struct Acquired {
  uint32_t Image = 0;  // valid with success and with VK_SUBOPTIMAL_KHR
  base::Status Err;    // every result but VK_SUCCESS, VK_SUBOPTIMAL_KHR included
};
// Waits for ever for the next image.
Acquired AcquireNextImage(VkDevice device, VkSwapchainKHR swapchain, VkSemaphore signal, VkFence fence);
// Every result but VK_SUCCESS is an error, VK_SUBOPTIMAL_KHR included.
[[nodiscard]] base::Status PresentQueue(VkQueue queue, VkSwapchainKHR swapchain, VkSemaphore wait, uint32_t image);

// ---- Memory, images, buffers, views and samplers ----

struct Image {
  VkImage Image = VK_NULL_HANDLE;
  VkDeviceMemory Memory = VK_NULL_HANDLE;
};
struct Buffer {
  VkBuffer Buffer = VK_NULL_HANDLE;
  VkDeviceMemory Memory = VK_NULL_HANDLE;
};
// A 2D optimal-tiling image in device-local memory; on failure nothing is left behind.
[[nodiscard]] base::Result<Image> CreateImage(VkPhysicalDevice physical, VkDevice device, VkFormat format, int width,
                                              int height, int mipLevels, VkImageUsageFlags usage);
// A buffer in memory with the given properties; on failure nothing is left behind.
[[nodiscard]] base::Result<Buffer> CreateBuffer(VkPhysicalDevice physical, VkDevice device, VkDeviceSize size,
                                                VkBufferUsageFlags usage, VkMemoryPropertyFlags properties);
// A view of exactly `size` bytes; callers never map more than 1 GiB.
[[nodiscard]] base::Result<std::span<std::byte>> MapMemory(VkDevice device, VkDeviceMemory memory,
                                                           VkDeviceSize offset, VkDeviceSize size);
void UnmapMemory(VkDevice device, VkDeviceMemory memory);
[[nodiscard]] base::Result<VkImageView> CreateImageView(VkDevice device, VkImage image, VkFormat format);
[[nodiscard]] base::Result<VkSampler> CreateSampler(VkDevice device, VkFilter minFilter, VkFilter magFilter,
                                                    VkSamplerMipmapMode mipmapMode);

// ---- Shaders, layouts, pipelines, render passes and framebuffers ----

struct DescriptorSetLayoutBinding {
  uint32_t Binding = 0;
  VkDescriptorType DescriptorType = VK_DESCRIPTOR_TYPE_SAMPLER;
  VkShaderStageFlags StageFlags = 0;
};
struct VertexInputBindingDescription {
  uint32_t Binding = 0;
  uint32_t Stride = 0;
};
struct VertexInputAttributeDescription {
  uint32_t Location = 0;
  uint32_t Binding = 0;
  VkFormat Format = VK_FORMAT_UNDEFINED;
  uint32_t Offset = 0;
};

[[nodiscard]] base::Result<VkShaderModule> CreateShaderModule(VkDevice device, std::span<const std::byte> spirv);
[[nodiscard]] base::Result<VkDescriptorSetLayout> CreateDescriptorSetLayout(
    VkDevice device, std::span<const DescriptorSetLayoutBinding> bindings);
[[nodiscard]] base::Result<VkPipelineLayout> CreatePipelineLayout(VkDevice device,
                                                                  std::span<const VkPushConstantRange> ranges,
                                                                  std::span<const VkDescriptorSetLayout> sets);
// One pipeline of a vertex and a fragment stage ("main"), a dynamic viewport, an unbounded
// scissor (or, with dynamicScissor, one set by CmdSetScissor before each draw), no culling, one
// sample and one colour attachment blended as src·srcFactor + dst·dstFactor (colour and alpha
// alike) when `blend` is on.
[[nodiscard]] base::Result<VkPipeline> CreateGraphicsPipeline(
    VkDevice device, VkRenderPass pass, VkShaderModule vertex, VkShaderModule fragment, bool blend,
    VkBlendFactor srcFactor, VkBlendFactor dstFactor, VkPrimitiveTopology topology, VkPipelineLayout layout,
    std::span<const VertexInputBindingDescription> bindings,
    std::span<const VertexInputAttributeDescription> attributes, bool dynamicScissor = false);
// One colour attachment (stored) and one graphics subpass drawing into it.
[[nodiscard]] base::Result<VkRenderPass> CreateRenderPass(VkDevice device, VkFormat format,
                                                          VkAttachmentLoadOp loadOp, VkImageLayout initialLayout,
                                                          VkImageLayout finalLayout,
                                                          std::span<const VkSubpassDependency> dependencies);
[[nodiscard]] base::Result<VkFramebuffer> CreateFramebuffer(VkDevice device, VkRenderPass pass, VkImageView view,
                                                            int width, int height);

// ---- Descriptors ----

// `sizes` must not be empty; sets are never freed one by one.
[[nodiscard]] base::Result<VkDescriptorPool> CreateDescriptorPool(VkDevice device, uint32_t maxSets,
                                                                  std::span<const VkDescriptorPoolSize> sizes);
// `count` (at least 1) sets of one layout.
[[nodiscard]] base::Result<std::vector<VkDescriptorSet>> AllocateDescriptorSets(VkDevice device,
                                                                                VkDescriptorPool pool,
                                                                                VkDescriptorSetLayout layout,
                                                                                int count);
void UpdateDescriptorSet(VkDevice device, const VkWriteDescriptorSet& write);

// A write descriptor names the image or buffer record it points to; this one owns it, so it
// stays valid as long as the write is alive (and is re-pointed when the write is copied).
struct WriteDescriptorSet {
  VkWriteDescriptorSet Write{};
  VkDescriptorImageInfo ImageInfo{};
  VkDescriptorBufferInfo BufferInfo{};

  WriteDescriptorSet() = default;
  WriteDescriptorSet(const WriteDescriptorSet& o) { *this = o; }
  WriteDescriptorSet& operator=(const WriteDescriptorSet& o);
  operator const VkWriteDescriptorSet&() const { return Write; }
};
WriteDescriptorSet BuildWriteDescriptorSetImage(VkDescriptorSet set, uint32_t binding, VkDescriptorType type,
                                                VkSampler sampler, VkImageView view, VkImageLayout layout);
WriteDescriptorSet BuildWriteDescriptorSetBuffer(VkDescriptorSet set, uint32_t binding, VkDescriptorType type,
                                                 VkBuffer buffer);

// ---- Commands ----

// Transient, and each command buffer may be re-begun (which resets it).
[[nodiscard]] base::Result<VkCommandPool> CreateCommandPool(VkDevice device, uint32_t family);
[[nodiscard]] base::Result<VkCommandBuffer> AllocateCommandBuffer(VkDevice device, VkCommandPool pool);
void FreeCommandBuffers(VkDevice device, VkCommandPool pool, std::span<const VkCommandBuffer> buffers);
// One-time submit.
[[nodiscard]] base::Status BeginCommandBuffer(VkCommandBuffer buffer);
[[nodiscard]] base::Status EndCommandBuffer(VkCommandBuffer buffer);
// One batch of one command buffer. Wait semaphores and stage masks go pairwise: a non-empty
// wait list of another length than the mask list stops the program; with no wait semaphores
// the masks are ignored. `fence` may be null.
[[nodiscard]] base::Status QueueSubmit(VkQueue queue, VkCommandBuffer buffer, std::span<const VkSemaphore> waitSems,
                                       std::span<const VkPipelineStageFlags> waitStages,
                                       std::span<const VkSemaphore> signalSems, VkFence fence);
void CmdBeginRenderPass(VkCommandBuffer buffer, VkRenderPass pass, VkFramebuffer framebuffer, int width, int height,
                        float red, float green, float blue, float alpha);
// The same within `area` only: a clear load clears that rectangle, and the pixels outside it
// keep what they held.
void CmdBeginRenderPass(VkCommandBuffer buffer, VkRenderPass pass, VkFramebuffer framebuffer, VkRect2D area,
                        float red, float green, float blue, float alpha);
void CmdEndRenderPass(VkCommandBuffer buffer);
void CmdPipelineBarrier(VkCommandBuffer buffer, VkPipelineStageFlags srcStages, VkPipelineStageFlags dstStages,
                        VkDependencyFlags flags, std::span<const VkMemoryBarrier> memory,
                        std::span<const VkBufferMemoryBarrier> buffers, std::span<const VkImageMemoryBarrier> images);
void CmdBindPipeline(VkCommandBuffer buffer, VkPipelineBindPoint point, VkPipeline pipeline);
// Records nothing for an empty list.
void CmdSetViewport(VkCommandBuffer buffer, uint32_t first, std::span<const VkViewport> viewports);
void CmdSetScissor(VkCommandBuffer buffer, VkRect2D scissor);
// Copies the width × height pixels at the origin of level 0 of src into dst (formats of one size).
void CmdCopyImage(VkCommandBuffer buffer, VkImage src, VkImageLayout srcLayout, VkImage dst, VkImageLayout dstLayout,
                  int width, int height);
void CmdBindIndexBuffer(VkCommandBuffer buffer, VkBuffer indices, VkDeviceSize offset, VkIndexType type);
// `buffers` and `offsets` have the same length.
void CmdBindVertexBuffers(VkCommandBuffer buffer, uint32_t first, std::span<const VkBuffer> buffers,
                          std::span<const VkDeviceSize> offsets);
void CmdBindDescriptorSets(VkCommandBuffer buffer, VkPipelineBindPoint point, VkPipelineLayout layout,
                           uint32_t firstSet, std::span<const VkDescriptorSet> sets);
void CmdPushConstants(VkCommandBuffer buffer, VkPipelineLayout layout, VkShaderStageFlags stages, uint32_t offset,
                      std::span<const std::byte> data);
void CmdDraw(VkCommandBuffer buffer, uint32_t vertexCount, uint32_t instanceCount, uint32_t firstVertex,
             uint32_t firstInstance);
void CmdDrawIndexed(VkCommandBuffer buffer, uint32_t indexCount, uint32_t instanceCount, uint32_t firstIndex,
                    int32_t vertexOffset, uint32_t firstInstance);
void CmdCopyBuffer(VkCommandBuffer buffer, VkBuffer src, VkBuffer dst, VkDeviceSize srcOffset, VkDeviceSize dstOffset,
                   VkDeviceSize size);
void CmdCopyBufferToImage(VkCommandBuffer buffer, VkBuffer src, VkImage dst, VkImageLayout layout,
                          const VkBufferImageCopy& region);
void CmdBlitImage(VkCommandBuffer buffer, VkImage src, VkImageLayout srcLayout, VkImage dst, VkImageLayout dstLayout,
                  std::span<const VkImageBlit> regions, VkFilter filter);

// ---- Synchronisation ----

[[nodiscard]] base::Result<VkSemaphore> CreateSemaphore(VkDevice device);
[[nodiscard]] base::Result<VkFence> CreateFence(VkDevice device, VkFenceCreateFlags flags);
// Waits for all, with no timeout; an empty list calls nothing.
[[nodiscard]] base::Status WaitForFences(VkDevice device, std::span<const VkFence> fences);
// An empty list calls nothing.
[[nodiscard]] base::Status ResetFences(VkDevice device, std::span<const VkFence> fences);

// ---- Destroy operations (no allocator, nothing reported) ----

void DestroyImage(VkDevice device, VkImage image);
void FreeMemory(VkDevice device, VkDeviceMemory memory);
void DestroyImageView(VkDevice device, VkImageView view);
void DestroySampler(VkDevice device, VkSampler sampler);
void DestroyBuffer(VkDevice device, VkBuffer buffer);
void DestroyShaderModule(VkDevice device, VkShaderModule module);
void DestroyDescriptorSetLayout(VkDevice device, VkDescriptorSetLayout layout);
void DestroyPipelineLayout(VkDevice device, VkPipelineLayout layout);
void DestroyPipeline(VkDevice device, VkPipeline pipeline);
void DestroyRenderPass(VkDevice device, VkRenderPass pass);
void DestroyFramebuffer(VkDevice device, VkFramebuffer framebuffer);
void DestroyDescriptorPool(VkDevice device, VkDescriptorPool pool);
void DestroyCommandPool(VkDevice device, VkCommandPool pool);
void DestroySemaphore(VkDevice device, VkSemaphore semaphore);
void DestroyFence(VkDevice device, VkFence fence);

// ---- Record builders (call nothing) ----

// Depth range 0 to 1.
VkViewport BuildViewport(float x, float y, float width, float height);
// Colour aspect, every layer from 0, no queue-family transfer.
VkImageMemoryBarrier BuildImageMemoryBarrier(VkImage image, VkAccessFlags srcAccess, VkAccessFlags dstAccess,
                                             VkImageLayout oldLayout, VkImageLayout newLayout, uint32_t baseMip,
                                             uint32_t mipCount);
// The whole buffer, no queue-family transfer.
VkBufferMemoryBarrier BuildBufferMemoryBarrier(VkBuffer buffer, VkAccessFlags srcAccess, VkAccessFlags dstAccess);
// Tightly packed rows of `rowLength` pixels into (x, y) of mip 0, layer 0.
VkBufferImageCopy BuildBufferImageCopy(VkDeviceSize bufferOffset, uint32_t rowLength, int32_t x, int32_t y,
                                       uint32_t width, uint32_t height);
// The whole source level onto the whole destination level, layer 0.
VkImageBlit BuildImageBlit(uint32_t srcMip, int32_t srcWidth, int32_t srcHeight, uint32_t dstMip, int32_t dstWidth,
                           int32_t dstHeight);

// ---- Internals that tests and benchmarks reach ----
namespace detail {

// The process-wide entry-point table, filled once by the load and read-only afterwards.
struct Table {
#define VETRA_VK_FIELD(name) PFN_##name name = nullptr;
  VETRA_VK_REQUIRED(VETRA_VK_FIELD)
  VETRA_VK_SURFACE(VETRA_VK_FIELD)
  VETRA_VK_PLATFORM(VETRA_VK_FIELD)
#undef VETRA_VK_FIELD
};
const Table& table();

// Runs the load at most once per process; returns its kept error on every call.
base::Status vkInit();

// Null for VK_SUCCESS, else the result as an `Error` (positive status codes included).
std::optional<base::Error> vkErr(VkResult result);

// A platform surface loader: stores the pointers it needs, looked up by name (null allowed).
using Lookup = void* (*)(const char* name, void* library);
using SurfaceLoader = void (*)(Table& table, void* library, Lookup lookup);
// The loaders the load runs, in order: Wayland, then Xlib.
std::span<const SurfaceLoader> surfaceLoaders();

// The dynamic loader with temporary NUL-terminated copies of the names (cut at a NUL byte).
void* dlopen(std::string_view name);
void* dlsym(void* library, std::string_view name);

// Native copies of texts, for Vulkan's arrays of names; freed element by element (each slot
// set to null) when the owner goes, on every way out of the wrapper that made it.
class CStringArr {
 public:
  explicit CStringArr(const std::vector<std::string>& texts);
  ~CStringArr();
  CStringArr(const CStringArr&) = delete;
  CStringArr& operator=(const CStringArr&) = delete;
  const char* const* data() const { return ptrs_.empty() ? nullptr : ptrs_.data(); }
  uint32_t size() const { return uint32_t(ptrs_.size()); }

 private:
  std::vector<char*> ptrs_;
};

// Lavapipe, the software device the tests run on, is a CPU device, which the choice skips
// when a surface is given: presentation needs a real GPU in the program. Tests set this to let
// a CPU device be chosen with a surface. No environment variable reaches it, so an installed
// program never takes it.
inline std::atomic<bool> allowCPUDeviceWithSurface{false};

// The choice rules, over the lists the driver reported.
// The first family with all `wanted` flags that `presents` (called only with a surface) accepts;
// an error from `presents` ends the walk.
template <typename Presents>
base::Result<std::optional<uint32_t>> chooseQueue(std::span<const VkQueueFamilyProperties> families,
                                                  VkQueueFlags wanted, Presents&& presents) {
  for (uint32_t i = 0; i < families.size(); i++) {
    if ((families[i].queueFlags & wanted) != wanted) continue;
    auto ok = presents(i);
    if (!ok) return std::unexpected(std::move(ok).error());
    if (*ok) return i;
  }
  return std::optional<uint32_t>{};
}
// The first R8G8B8A8_SRGB or B8G8R8A8_SRGB entry in the sRGB non-linear colour space.
std::optional<VkSurfaceFormatKHR> chooseFormat(std::span<const VkSurfaceFormatKHR> formats);
// The first MAILBOX or FIFO entry.
std::optional<VkPresentModeKHR> choosePresentMode(std::span<const VkPresentModeKHR> modes);
// The lowest bit set.
VkCompositeAlphaFlagBitsKHR chooseCompositeAlpha(VkCompositeAlphaFlagsKHR supported);
// The create record of a swapchain (no pNext, no queue family list), or the error of a surface
// that offers no acceptable format and mode, or no identity transform, in that order.
base::Result<VkSwapchainCreateInfoKHR> swapchainCreateInfo(const VkSurfaceCapabilitiesKHR& caps,
                                                           std::span<const VkSurfaceFormatKHR> formats,
                                                           std::span<const VkPresentModeKHR> modes,
                                                           VkSurfaceKHR surface, int width, int height,
                                                           VkSwapchainKHR old);
// The first type below the count and below 32 allowed by `mask` with all `wanted` flags.
std::optional<uint32_t> findMemoryTypeIndex(const VkPhysicalDeviceMemoryProperties& props, uint32_t mask,
                                            VkMemoryPropertyFlags wanted);

}  // namespace detail
}  // namespace vetra::internal::vk
