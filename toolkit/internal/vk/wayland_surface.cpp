// The Wayland part: its surface loader and surface.
#include "toolkit/internal/vk/vk.h"

#include "toolkit/internal/vk/calls.h"

namespace vetra::internal::vk {
namespace detail {

void loadWaylandSurface(Table& table, void* library, Lookup lookup) {
  table.vkCreateWaylandSurfaceKHR = reinterpret_cast<PFN_vkCreateWaylandSurfaceKHR>(
      lookup("vkCreateWaylandSurfaceKHR", library));
}

}  // namespace detail

base::Result<VkSurfaceKHR> CreateWaylandSurface(VkInstance instance, wl_display* display, wl_surface* surface) {
  TRY(detail::need(detail::table().vkCreateWaylandSurfaceKHR, "vkCreateWaylandSurfaceKHR"));
  VkWaylandSurfaceCreateInfoKHR info{};
  info.sType = VK_STRUCTURE_TYPE_WAYLAND_SURFACE_CREATE_INFO_KHR;
  info.display = display;
  info.surface = surface;
  VkSurfaceKHR s = VK_NULL_HANDLE;
  TRY(detail::check(detail::table().vkCreateWaylandSurfaceKHR(instance, &info, nullptr, &s),
                    "vkCreateWaylandSurfaceKHR"));
  return s;
}

}  // namespace vetra::internal::vk
