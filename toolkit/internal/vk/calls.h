// What every wrapper shares: a result turned into "vulkan: <entry point>: error <code>", and
// the check that an optional entry point was exported before it is called.
#pragma once

#include <string_view>

#include <fmt/format.h>

#include "toolkit/internal/vk/vk.h"

namespace vetra::internal::vk::detail {

// "vulkan: <name>: %w" around the result's `Error`, or success.
inline base::Status check(VkResult result, std::string_view name) {
  if (auto e = vkErr(result)) return base::Fail(base::Wrap(fmt::format("vulkan: {}", name), std::move(*e)));
  return base::Ok();
}

// "vulkan: <name> not available" for an entry point the library did not export.
template <typename F>
base::Status need(F* pointer, std::string_view name) {
  if (pointer == nullptr) return base::Fail(fmt::format("vulkan: {} not available", name));
  return base::Ok();
}

}  // namespace vetra::internal::vk::detail
