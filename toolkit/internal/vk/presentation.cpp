// Instance, device choice, device, swapchain, acquire and present.
#include "toolkit/internal/vk/vk.h"

#include <limits>

#include "toolkit/internal/vk/calls.h"

namespace vetra::internal::vk {
namespace {

using detail::check;
using detail::need;
const detail::Table& T() { return detail::table(); }

// The two-call query of a list: count, then fill.
template <typename Elem, typename Call>
base::Result<std::vector<Elem>> queryList(Call&& call, std::string_view name) {
  uint32_t n = 0;
  TRY(check(call(&n, static_cast<Elem*>(nullptr)), name));
  std::vector<Elem> out(n);
  if (n == 0) return out;
  TRY(check(call(&n, out.data()), name));
  out.resize(n);
  return out;
}

base::Result<std::vector<VkSurfaceFormatKHR>> surfaceFormats(VkPhysicalDevice d, VkSurfaceKHR s) {
  return queryList<VkSurfaceFormatKHR>(
      [&](uint32_t* n, VkSurfaceFormatKHR* out) { return T().vkGetPhysicalDeviceSurfaceFormatsKHR(d, s, n, out); },
      "vkGetPhysicalDeviceSurfaceFormatsKHR");
}

base::Result<std::vector<VkPresentModeKHR>> presentModes(VkPhysicalDevice d, VkSurfaceKHR s) {
  return queryList<VkPresentModeKHR>(
      [&](uint32_t* n, VkPresentModeKHR* out) {
        return T().vkGetPhysicalDeviceSurfacePresentModesKHR(d, s, n, out);
      },
      "vkGetPhysicalDeviceSurfacePresentModesKHR");
}

}  // namespace

base::Result<VkInstance> CreateInstance(const std::vector<std::string>& extensions) {
  TRY(detail::vkInit());
  VkApplicationInfo app{};
  app.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
  app.apiVersion = VK_MAKE_API_VERSION(0, 1, 0, 0);
  detail::CStringArr names(extensions);
  VkInstanceCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
  info.pApplicationInfo = &app;
  info.enabledExtensionCount = names.size();
  info.ppEnabledExtensionNames = names.data();
  VkInstance inst = VK_NULL_HANDLE;
  TRY(check(T().vkCreateInstance(&info, nullptr, &inst), "vkCreateInstance"));
  return inst;
}

void DestroyInstance(VkInstance instance) { T().vkDestroyInstance(instance, nullptr); }

void DestroySurface(VkInstance instance, VkSurfaceKHR surface) {
  // A library without the entry point made no surface to destroy.
  if (T().vkDestroySurfaceKHR != nullptr) T().vkDestroySurfaceKHR(instance, surface, nullptr);
}

base::Result<std::vector<VkPhysicalDevice>> EnumeratePhysicalDevices(VkInstance instance) {
  return queryList<VkPhysicalDevice>(
      [&](uint32_t* n, VkPhysicalDevice* out) { return T().vkEnumeratePhysicalDevices(instance, n, out); },
      "vkEnumeratePhysicalDevices");
}

std::vector<VkQueueFamilyProperties> GetPhysicalDeviceQueueFamilyProperties(VkPhysicalDevice device) {
  uint32_t n = 0;
  T().vkGetPhysicalDeviceQueueFamilyProperties(device, &n, nullptr);
  std::vector<VkQueueFamilyProperties> out(n);
  if (n > 0) T().vkGetPhysicalDeviceQueueFamilyProperties(device, &n, out.data());
  out.resize(n);
  return out;
}

base::Result<ChosenDevice> ChoosePhysicalDevice(VkInstance instance, VkSurfaceKHR surface) {
  const bool withSurface = surface != VK_NULL_HANDLE;
  if (withSurface) {
    TRY(need(T().vkGetPhysicalDeviceSurfaceSupportKHR, "vkGetPhysicalDeviceSurfaceSupportKHR"));
    TRY(need(T().vkGetPhysicalDeviceSurfaceFormatsKHR, "vkGetPhysicalDeviceSurfaceFormatsKHR"));
    TRY(need(T().vkGetPhysicalDeviceSurfacePresentModesKHR, "vkGetPhysicalDeviceSurfacePresentModesKHR"));
  }
  TRY_ASSIGN(auto devices, EnumeratePhysicalDevices(instance));
  for (VkPhysicalDevice d : devices) {
    VkPhysicalDeviceProperties props{};
    T().vkGetPhysicalDeviceProperties(d, &props);
    if (withSurface && props.deviceType == VK_PHYSICAL_DEVICE_TYPE_CPU && !detail::allowCPUDeviceWithSurface) continue;

    auto families = GetPhysicalDeviceQueueFamilyProperties(d);
    TRY_ASSIGN(auto family,
               detail::chooseQueue(families, VK_QUEUE_GRAPHICS_BIT | VK_QUEUE_COMPUTE_BIT,
                                   [&](uint32_t i) -> base::Result<bool> {
                                     if (!withSurface) return true;
                                     VkBool32 ok = VK_FALSE;
                                     TRY(check(T().vkGetPhysicalDeviceSurfaceSupportKHR(d, i, surface, &ok),
                                               "vkGetPhysicalDeviceSurfaceSupportKHR"));
                                     return ok == VK_TRUE;
                                   }));
    if (!family) continue;

    if (withSurface) {
      TRY_ASSIGN(auto formats, surfaceFormats(d, surface));
      TRY_ASSIGN(auto modes, presentModes(d, surface));
      if (!detail::chooseFormat(formats) || !detail::choosePresentMode(modes)) continue;
    }
    return ChosenDevice{d, *family};
  }
  return base::Fail("vulkan: no suitable device found");
}

base::Result<VkDevice> CreateDeviceAndQueue(VkPhysicalDevice device, uint32_t family,
                                            const std::vector<std::string>& extensions) {
  const float priority = 1.0f;
  VkDeviceQueueCreateInfo queue{};
  queue.sType = VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO;
  queue.queueFamilyIndex = family;
  queue.queueCount = 1;
  queue.pQueuePriorities = &priority;
  detail::CStringArr names(extensions);
  VkDeviceCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO;
  info.queueCreateInfoCount = 1;
  info.pQueueCreateInfos = &queue;
  info.enabledExtensionCount = names.size();
  info.ppEnabledExtensionNames = names.data();
  VkDevice dev = VK_NULL_HANDLE;
  TRY(check(T().vkCreateDevice(device, &info, nullptr, &dev), "vkCreateDevice"));
  return dev;
}

VkQueue GetDeviceQueue(VkDevice device, uint32_t family, uint32_t index) {
  VkQueue q = VK_NULL_HANDLE;
  T().vkGetDeviceQueue(device, family, index, &q);
  return q;
}

void DestroyDevice(VkDevice device) { T().vkDestroyDevice(device, nullptr); }

base::Status DeviceWaitIdle(VkDevice device) { return check(T().vkDeviceWaitIdle(device), "vkDeviceWaitIdle"); }

uint32_t GetPhysicalDeviceFormatProperties(VkPhysicalDevice device, VkFormat format) {
  VkFormatProperties p{};
  T().vkGetPhysicalDeviceFormatProperties(device, format, &p);
  return p.optimalTilingFeatures;
}

base::Result<VkSurfaceCapabilitiesKHR> GetPhysicalDeviceSurfaceCapabilities(VkPhysicalDevice device,
                                                                          VkSurfaceKHR surface) {
  TRY(need(T().vkGetPhysicalDeviceSurfaceCapabilitiesKHR, "vkGetPhysicalDeviceSurfaceCapabilitiesKHR"));
  VkSurfaceCapabilitiesKHR caps{};
  TRY(check(T().vkGetPhysicalDeviceSurfaceCapabilitiesKHR(device, surface, &caps),
            "vkGetPhysicalDeviceSurfaceCapabilitiesKHR"));
  return caps;
}

std::pair<int, int> SurfaceCapabilitiesMinExtent(const VkSurfaceCapabilitiesKHR& caps) {
  return {int(caps.minImageExtent.width), int(caps.minImageExtent.height)};
}

std::pair<int, int> SurfaceCapabilitiesMaxExtent(const VkSurfaceCapabilitiesKHR& caps) {
  return {int(caps.maxImageExtent.width), int(caps.maxImageExtent.height)};
}

base::Result<Swapchain> CreateSwapchain(VkPhysicalDevice physical, VkDevice device, VkSurfaceKHR surface, int width,
                                        int height, VkSwapchainKHR old) {
  // Everything this may call, before anything is made.
  TRY(need(T().vkGetPhysicalDeviceSurfaceCapabilitiesKHR, "vkGetPhysicalDeviceSurfaceCapabilitiesKHR"));
  TRY(need(T().vkGetPhysicalDeviceSurfacePresentModesKHR, "vkGetPhysicalDeviceSurfacePresentModesKHR"));
  TRY(need(T().vkGetPhysicalDeviceSurfaceFormatsKHR, "vkGetPhysicalDeviceSurfaceFormatsKHR"));
  TRY(need(T().vkCreateSwapchainKHR, "vkCreateSwapchainKHR"));
  TRY(need(T().vkGetSwapchainImagesKHR, "vkGetSwapchainImagesKHR"));
  TRY(need(T().vkDestroySwapchainKHR, "vkDestroySwapchainKHR"));

  TRY_ASSIGN(auto caps, GetPhysicalDeviceSurfaceCapabilities(physical, surface));
  TRY_ASSIGN(auto modes, presentModes(physical, surface));
  TRY_ASSIGN(auto formats, surfaceFormats(physical, surface));
  TRY_ASSIGN(auto info, detail::swapchainCreateInfo(caps, formats, modes, surface, width, height, old));

  Swapchain out;
  out.Format = info.imageFormat;
  out.TransferDst = (info.imageUsage & VK_IMAGE_USAGE_TRANSFER_DST_BIT) != 0;
  TRY(check(T().vkCreateSwapchainKHR(device, &info, nullptr, &out.Swapchain), "vkCreateSwapchainKHR"));
  auto images = queryList<VkImage>(
      [&](uint32_t* n, VkImage* imgs) { return T().vkGetSwapchainImagesKHR(device, out.Swapchain, n, imgs); },
      "vkGetSwapchainImagesKHR");
  if (images && images->empty()) images = base::Fail("vulkan: vkGetSwapchainImagesKHR returned no images");
  if (!images) {
    T().vkDestroySwapchainKHR(device, out.Swapchain, nullptr);
    return std::unexpected(std::move(images).error());
  }
  out.Images = std::move(*images);
  return out;
}

void DestroySwapchain(VkDevice device, VkSwapchainKHR swapchain) {
  // A library without the entry point made no swapchain to destroy.
  if (T().vkDestroySwapchainKHR != nullptr) T().vkDestroySwapchainKHR(device, swapchain, nullptr);
}

Acquired AcquireNextImage(VkDevice device, VkSwapchainKHR swapchain, VkSemaphore signal, VkFence fence) {
  Acquired a;
  if (auto ok = need(T().vkAcquireNextImageKHR, "vkAcquireNextImageKHR"); !ok) {
    a.Err = std::move(ok);
    return a;
  }
  VkResult r = T().vkAcquireNextImageKHR(device, swapchain, std::numeric_limits<uint64_t>::max(), signal, fence,
                                         &a.Image);
  a.Err = check(r, "vkAcquireNextImageKHR");
  return a;
}

base::Status PresentQueue(VkQueue queue, VkSwapchainKHR swapchain, VkSemaphore wait, uint32_t image) {
  TRY(need(T().vkQueuePresentKHR, "vkQueuePresentKHR"));
  VkPresentInfoKHR info{};
  info.sType = VK_STRUCTURE_TYPE_PRESENT_INFO_KHR;
  info.waitSemaphoreCount = wait != VK_NULL_HANDLE ? 1 : 0;
  info.pWaitSemaphores = wait != VK_NULL_HANDLE ? &wait : nullptr;
  info.swapchainCount = 1;
  info.pSwapchains = &swapchain;
  info.pImageIndices = &image;
  return check(T().vkQueuePresentKHR(queue, &info), "vkQueuePresentKHR");
}

namespace detail {

std::optional<VkSurfaceFormatKHR> chooseFormat(std::span<const VkSurfaceFormatKHR> formats) {
  for (const auto& f : formats) {
    if (f.colorSpace == VK_COLOR_SPACE_SRGB_NONLINEAR_KHR &&
        (f.format == VK_FORMAT_R8G8B8A8_SRGB || f.format == VK_FORMAT_B8G8R8A8_SRGB)) {
      return f;
    }
  }
  return std::nullopt;
}

std::optional<VkPresentModeKHR> choosePresentMode(std::span<const VkPresentModeKHR> modes) {
  for (VkPresentModeKHR m : modes) {
    if (m == VK_PRESENT_MODE_MAILBOX_KHR || m == VK_PRESENT_MODE_FIFO_KHR) return m;
  }
  return std::nullopt;
}

VkCompositeAlphaFlagBitsKHR chooseCompositeAlpha(VkCompositeAlphaFlagsKHR supported) {
  return VkCompositeAlphaFlagBitsKHR(supported & (~supported + 1));
}

base::Result<VkSwapchainCreateInfoKHR> swapchainCreateInfo(const VkSurfaceCapabilitiesKHR& caps,
                                                           std::span<const VkSurfaceFormatKHR> formats,
                                                           std::span<const VkPresentModeKHR> modes,
                                                           VkSurfaceKHR surface, int width, int height,
                                                           VkSwapchainKHR old) {
  auto mode = choosePresentMode(modes);
  auto format = chooseFormat(formats);
  if (!mode || !format) return base::Fail("vulkan: no valid format and present mode found");
  if ((caps.supportedTransforms & VK_SURFACE_TRANSFORM_IDENTITY_BIT_KHR) == 0) {
    return base::Fail("vulkan: VK_SURFACE_TRANSFORM_IDENTITY_BIT_KHR not supported");
  }
  VkSwapchainCreateInfoKHR info{};
  info.sType = VK_STRUCTURE_TYPE_SWAPCHAIN_CREATE_INFO_KHR;
  info.surface = surface;
  info.minImageCount = caps.minImageCount;
  info.imageFormat = format->format;
  info.imageColorSpace = format->colorSpace;
  info.imageExtent = {uint32_t(width), uint32_t(height)};
  info.imageArrayLayers = 1;
  // Copies into the images let the renderer keep its picture in an image of its own.
  info.imageUsage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | (caps.supportedUsageFlags & VK_IMAGE_USAGE_TRANSFER_DST_BIT);
  info.imageSharingMode = VK_SHARING_MODE_EXCLUSIVE;
  info.preTransform = VK_SURFACE_TRANSFORM_IDENTITY_BIT_KHR;
  info.compositeAlpha = chooseCompositeAlpha(caps.supportedCompositeAlpha);
  info.presentMode = *mode;
  info.clipped = VK_TRUE;
  info.oldSwapchain = old;
  return info;
}

}  // namespace detail
}  // namespace vetra::internal::vk
