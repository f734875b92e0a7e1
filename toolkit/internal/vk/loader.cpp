// The one-time load of the Vulkan library, the entry-point table and the error model.
#include "toolkit/internal/vk/vk.h"

#include <dlfcn.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include <fmt/format.h>

#include "base/quote.h"

namespace vetra::internal::vk {
namespace {

detail::Table g_table;
std::optional<base::Error> g_initErr;
std::once_flag g_once;

// One identity per result code, made on the first error with that code and kept for the
// process; only error paths reach the lock.
struct Codes {
  std::mutex mu;
  std::map<VkResult, base::Error> errors;
};
Codes& codes() {
  static Codes* c = new Codes;  // never destroyed: errors may be made during exit
  return *c;
}

std::string loaderError() {
  const char* e = ::dlerror();
  return e != nullptr ? e : "";
}

void* lookup(const char* name, void* library) { return detail::dlsym(library, name); }

void load() {
  void* lib = detail::dlopen("libvulkan.so.1");
  if (lib == nullptr) {
    g_initErr = base::Error(fmt::format("vulkan: {}", loaderError()));
    return;
  }
  // Only the first missing name is reported, but every name is looked up.
  auto must = [&](auto& field, const char* name) {
    field = reinterpret_cast<std::remove_reference_t<decltype(field)>>(detail::dlsym(lib, name));
    if (field == nullptr && !g_initErr) {
      g_initErr = base::Error(fmt::format("vulkan: function {} not found: {}", base::Quote(name), loaderError()));
    }
  };
  auto may = [&](auto& field, const char* name) {
    field = reinterpret_cast<std::remove_reference_t<decltype(field)>>(detail::dlsym(lib, name));
  };
#define VETRA_VK_MUST(name) must(g_table.name, #name);
#define VETRA_VK_MAY(name) may(g_table.name, #name);
  VETRA_VK_REQUIRED(VETRA_VK_MUST)
  VETRA_VK_SURFACE(VETRA_VK_MAY)
#undef VETRA_VK_MUST
#undef VETRA_VK_MAY
  for (detail::SurfaceLoader l : detail::surfaceLoaders()) l(g_table, lib, lookup);
  // The library stays open for the life of the process.
}

}  // namespace

base::Error Error(VkResult code) {
  Codes& c = codes();
  std::lock_guard lock(c.mu);
  auto it = c.errors.find(code);
  if (it == c.errors.end()) {
    it = c.errors.emplace(code, base::Error::Sentinel(fmt::format("error {}", int32_t(code)))).first;
  }
  return it->second;
}

std::optional<VkResult> Code(const base::Error& e) {
  Codes& c = codes();
  std::lock_guard lock(c.mu);
  for (const base::Error* cause = &e; cause != nullptr; cause = cause->Cause()) {
    for (const auto& [code, sentinel] : c.errors) {
      if (WithIdentity(base::Error(), *cause).Is(sentinel)) return code;
    }
  }
  return std::nullopt;
}

namespace detail {

const Table& table() { return g_table; }

// Defined by the platform parts (wayland_surface.cpp, xlib_surface.cpp). The list is built here
// rather than by registrars in those files: a static library drops an object file that nothing
// refers to, and a registrar with it.
void loadWaylandSurface(Table& table, void* library, Lookup lookup);
void loadXlibSurface(Table& table, void* library, Lookup lookup);

std::span<const SurfaceLoader> surfaceLoaders() {
  static constexpr SurfaceLoader loaders[] = {loadWaylandSurface, loadXlibSurface};
  return loaders;
}

base::Status vkInit() {
  std::call_once(g_once, load);
  if (g_initErr) return base::Fail(*g_initErr);
  return base::Ok();
}

std::optional<base::Error> vkErr(VkResult result) {
  if (result == VK_SUCCESS) return std::nullopt;
  return Error(result);
}

void* dlopen(std::string_view name) { return ::dlopen(std::string(name).c_str(), RTLD_NOW); }

void* dlsym(void* library, std::string_view name) { return ::dlsym(library, std::string(name).c_str()); }

CStringArr::CStringArr(const std::vector<std::string>& texts) {
  ptrs_.reserve(texts.size());
  for (const std::string& t : texts) {
    size_t n = strnlen(t.data(), t.size());  // the native side sees the text up to a NUL
    char* p = static_cast<char*>(std::malloc(n + 1));
    if (p == nullptr) std::abort();
    std::memcpy(p, t.data(), n);
    p[n] = '\0';
    ptrs_.push_back(p);
  }
}

CStringArr::~CStringArr() {
  for (char*& p : ptrs_) {
    std::free(p);
    p = nullptr;
  }
}

}  // namespace detail
}  // namespace vetra::internal::vk
