// The Vulkan entry points the toolkit calls, as X-macro lists in the order the loader looks
// them up. Shared by the loader, by the test libraries that stand in for the system's Vulkan
// library, and by the forwarding library in front of it.
//
//   #define DECLARE(name) PFN_##name name = nullptr;
//   VETRA_VK_REQUIRED(DECLARE) VETRA_VK_SURFACE(DECLARE) VETRA_VK_PLATFORM(DECLARE)
#pragma once

// The 79 entry points a library must export for the load to succeed.
#define VETRA_VK_REQUIRED(X)                   \
  X(vkCreateInstance)                          \
  X(vkDestroyInstance)                         \
  X(vkEnumeratePhysicalDevices)                \
  X(vkGetPhysicalDeviceQueueFamilyProperties)  \
  X(vkGetPhysicalDeviceFormatProperties)       \
  X(vkCreateDevice)                            \
  X(vkDestroyDevice)                           \
  X(vkGetDeviceQueue)                          \
  X(vkCreateImageView)                         \
  X(vkDestroyImageView)                        \
  X(vkCreateFramebuffer)                       \
  X(vkDestroyFramebuffer)                      \
  X(vkDeviceWaitIdle)                          \
  X(vkQueueWaitIdle)                           \
  X(vkCreateSemaphore)                         \
  X(vkDestroySemaphore)                        \
  X(vkCreateRenderPass)                        \
  X(vkDestroyRenderPass)                       \
  X(vkCreateCommandPool)                       \
  X(vkDestroyCommandPool)                      \
  X(vkAllocateCommandBuffers)                  \
  X(vkFreeCommandBuffers)                      \
  X(vkBeginCommandBuffer)                      \
  X(vkEndCommandBuffer)                        \
  X(vkQueueSubmit)                             \
  X(vkCmdBeginRenderPass)                      \
  X(vkCmdEndRenderPass)                        \
  X(vkCmdCopyBuffer)                           \
  X(vkCmdCopyBufferToImage)                    \
  X(vkCmdPipelineBarrier)                      \
  X(vkCmdPushConstants)                        \
  X(vkCmdBindPipeline)                         \
  X(vkCmdBindVertexBuffers)                    \
  X(vkCmdSetViewport)                          \
  X(vkCmdBindIndexBuffer)                      \
  X(vkCmdDraw)                                 \
  X(vkCmdDrawIndexed)                          \
  X(vkCmdBindDescriptorSets)                   \
  X(vkCmdCopyImageToBuffer)                    \
  X(vkCmdDispatch)                             \
  X(vkCreateImage)                             \
  X(vkDestroyImage)                            \
  X(vkGetImageMemoryRequirements)              \
  X(vkAllocateMemory)                          \
  X(vkBindImageMemory)                         \
  X(vkFreeMemory)                              \
  X(vkGetPhysicalDeviceMemoryProperties)       \
  X(vkCreateSampler)                           \
  X(vkDestroySampler)                          \
  X(vkCreateBuffer)                            \
  X(vkDestroyBuffer)                           \
  X(vkGetBufferMemoryRequirements)             \
  X(vkBindBufferMemory)                        \
  X(vkCreateShaderModule)                      \
  X(vkDestroyShaderModule)                     \
  X(vkCreateGraphicsPipelines)                 \
  X(vkDestroyPipeline)                         \
  X(vkCreatePipelineLayout)                    \
  X(vkDestroyPipelineLayout)                   \
  X(vkCreateDescriptorSetLayout)               \
  X(vkDestroyDescriptorSetLayout)              \
  X(vkMapMemory)                               \
  X(vkUnmapMemory)                             \
  X(vkResetCommandBuffer)                      \
  X(vkCreateDescriptorPool)                    \
  X(vkDestroyDescriptorPool)                   \
  X(vkAllocateDescriptorSets)                  \
  X(vkFreeDescriptorSets)                      \
  X(vkUpdateDescriptorSets)                    \
  X(vkResetDescriptorPool)                     \
  X(vkCmdBlitImage)                            \
  X(vkCmdCopyImage)                            \
  X(vkCreateComputePipelines)                  \
  X(vkCreateFence)                             \
  X(vkDestroyFence)                            \
  X(vkWaitForFences)                           \
  X(vkResetFences)                             \
  X(vkGetPhysicalDeviceProperties)             \
  X(vkCmdSetScissor)

// The 10 surface and swapchain entry points: looked up, but a library may lack them.
#define VETRA_VK_SURFACE(X)                        \
  X(vkGetPhysicalDeviceSurfaceSupportKHR)          \
  X(vkDestroySurfaceKHR)                           \
  X(vkGetPhysicalDeviceSurfaceFormatsKHR)          \
  X(vkGetPhysicalDeviceSurfacePresentModesKHR)     \
  X(vkGetPhysicalDeviceSurfaceCapabilitiesKHR)     \
  X(vkCreateSwapchainKHR)                          \
  X(vkDestroySwapchainKHR)                         \
  X(vkGetSwapchainImagesKHR)                       \
  X(vkAcquireNextImageKHR)                         \
  X(vkQueuePresentKHR)

// The platform surface entry points, stored by the Wayland and the Xlib surface loaders.
#define VETRA_VK_PLATFORM(X)   \
  X(vkCreateWaylandSurfaceKHR) \
  X(vkCreateXlibSurfaceKHR)
