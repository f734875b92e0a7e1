// The Xlib part: its surface loader and surface.
#include "toolkit/internal/vk/vk.h"

#include "toolkit/internal/vk/calls.h"

namespace vetra::internal::vk {
namespace detail {

void loadXlibSurface(Table& table, void* library, Lookup lookup) {
  table.vkCreateXlibSurfaceKHR = reinterpret_cast<PFN_vkCreateXlibSurfaceKHR>(lookup("vkCreateXlibSurfaceKHR", library));
}

}  // namespace detail

base::Result<VkSurfaceKHR> CreateXlibSurface(VkInstance instance, Display* display, Window window) {
  TRY(detail::need(detail::table().vkCreateXlibSurfaceKHR, "vkCreateXlibSurfaceKHR"));
  VkXlibSurfaceCreateInfoKHR info{};
  info.sType = VK_STRUCTURE_TYPE_XLIB_SURFACE_CREATE_INFO_KHR;
  info.dpy = display;
  info.window = window;
  VkSurfaceKHR s = VK_NULL_HANDLE;
  TRY(detail::check(detail::table().vkCreateXlibSurfaceKHR(instance, &info, nullptr, &s), "vkCreateXlibSurfaceKHR"));
  return s;
}

}  // namespace vetra::internal::vk
