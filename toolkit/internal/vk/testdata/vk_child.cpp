// The loader's cases that need a process of their own: the library is loaded once per process,
// and LD_LIBRARY_PATH is read only when a process starts. Each mode prints what it saw on
// standard output, one fact a line, for the test to compare.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "tests/fixtures/vulkan/forward.h"
#include "toolkit/internal/vk/testdata/present.h"
#include "toolkit/internal/vk/testdata/xwindow.h"
#include "toolkit/internal/vk/vk.h"

namespace vk = vetra::internal::vk;
using korvel::fixtures::vulkan::Forward;

namespace {

template <typename R>
std::string text(const R& r) {
  return r ? "ok" : r.error().Message();
}

bool vulkanMapped() {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    if (line.find("libvulkan") != std::string::npos) return true;
  }
  return false;
}

// The entry-point names of the log lines, blank-separated (the arguments are addresses).
std::string names(const std::string& log) {
  std::istringstream in(log);
  std::string line, out;
  while (std::getline(in, line)) out += (out.empty() ? "" : " ") + line.substr(0, line.find('('));
  return out;
}

int load() {
  std::cout << "instance: " << text(vk::CreateInstance({})) << "\n";
  std::string nulls;
  const auto& t = vk::detail::table();
#define VETRA_VK_NULL(name) \
  if (t.name == nullptr) nulls += " " #name;
  VETRA_VK_REQUIRED(VETRA_VK_NULL)
#undef VETRA_VK_NULL
  std::cout << "null:" << nulls << "\n";
  return 0;
}

int noSurface() {
  auto inst = vk::CreateInstance({});
  std::cout << "instance: " << text(inst) << "\n";
  if (!inst) return 1;
  auto fake = reinterpret_cast<VkSurfaceKHR>(uintptr_t(1));
  std::cout << text(vk::CreateWaylandSurface(*inst, nullptr, nullptr)) << "\n"
            << text(vk::CreateXlibSurface(*inst, nullptr, 0)) << "\n"
            << text(vk::ChoosePhysicalDevice(*inst, fake)) << "\n"
            << text(vk::ChoosePhysicalDevice(*inst, VK_NULL_HANDLE)) << "\n"
            << text(vk::GetPhysicalDeviceSurfaceCapabilities(nullptr, fake)) << "\n"
            << text(vk::CreateSwapchain(nullptr, nullptr, fake, 64, 64, VK_NULL_HANDLE)) << "\n"
            << text(vk::AcquireNextImage(nullptr, VK_NULL_HANDLE, VK_NULL_HANDLE, VK_NULL_HANDLE).Err) << "\n"
            << text(vk::PresentQueue(nullptr, VK_NULL_HANDLE, VK_NULL_HANDLE, 0)) << "\n";
  vk::DestroySurface(*inst, fake);  // no entry point: nothing to destroy, nothing called
  vk::DestroyInstance(*inst);
  return 0;
}

// The library in LD_LIBRARY_PATH cannot be opened; a good one takes its place between two loads.
int swap(const std::string& good) {
  std::cout << "first: " << text(vk::CreateInstance({})) << "\n";
  std::filesystem::copy_file(good, std::string(std::getenv("LD_LIBRARY_PATH")) + "/libvulkan.so.1",
                             std::filesystem::copy_options::overwrite_existing);
  std::cout << "second: " << text(vk::CreateInstance({})) << "\n";
  std::cout << "mapped: " << (vulkanMapped() ? "yes" : "no") << "\n";
  return 0;
}

// Three frames on an Xlib window of DISPLAY; the forwarding library turns the second acquire
// and the third present into VK_SUBOPTIMAL_KHR. The image it reports is presented: the validation layer rejects an
// image that was not acquired.
int suboptimal() {
  vk::testing::KeepDriverMapped();
  Forward fw = Forward::Open();
  if (!fw.Ok()) return 2;
  fw.Replace("vkAcquireNextImageKHR", 2, VK_SUBOPTIMAL_KHR);
  fw.Replace("vkQueuePresentKHR", 3, VK_SUBOPTIMAL_KHR);
  vk::testing::XWindow x("", 160, 120);
  if (x.display == nullptr) return 3;
  int rc = 0;
  auto inst = vk::CreateInstance({"VK_KHR_surface", "VK_KHR_xlib_surface"});
  std::cout << "instance: " << text(inst) << "\n";
  auto surf = inst ? vk::CreateXlibSurface(*inst, x.display, x.window) : base::Fail("no instance");
  if (surf) {
    vk::detail::allowCPUDeviceWithSurface = true;
    vk::testing::Presenter p;
    auto ok = p.Open(*inst, *surf, 160, 120);
    std::cout << "open: " << text(ok) << "\n";
    for (int i = 0; ok && i < 3; i++) {
      auto f = p.Frame(0.1f, 0.2f, 0.3f);
      auto code = [](const base::Status& s) {
        auto c = s ? std::optional<VkResult>() : vk::Code(s.error());
        return " (code " + std::to_string(c ? int(*c) : 0) + ")";
      };
      std::cout << "frame " << i << ": " << text(f.Acquire) << code(f.Acquire) << ", image "
                << (f.Image < p.swapchain.Images.size() ? "in range" : "out of range") << ", present "
                << text(f.Present) << code(f.Present) << "\n";
    }
    p.Close();
    vk::DestroySurface(*inst, *surf);
  } else {
    std::cout << "surface: " << text(surf) << "\n";
    rc = 1;
  }
  if (inst) vk::DestroyInstance(*inst);
  return rc;
}

// The undo paths of CreateImage, and the wrappers that call nothing for empty lists.
int undo() {
  vk::testing::KeepDriverMapped();
  Forward fw = Forward::Open();
  if (!fw.Ok()) return 2;
  auto inst = vk::CreateInstance({});
  if (!inst) return 1;
  auto chosen = vk::ChoosePhysicalDevice(*inst, VK_NULL_HANDLE);
  auto dev = chosen ? vk::CreateDeviceAndQueue(chosen->Device, chosen->Family, {}) : base::Fail("no device");
  std::cout << "device: " << text(dev) << "\n";
  if (!dev) return 1;
  fw.Log("vkFreeMemory");
  fw.Log("vkDestroyImage");
  auto make = [&] {
    return vk::CreateImage(chosen->Device, *dev, VK_FORMAT_R8G8B8A8_UNORM, 16, 16, 1, VK_IMAGE_USAGE_SAMPLED_BIT);
  };
  fw.Replace("vkAllocateMemory", fw.Calls("vkAllocateMemory") + 1, VK_ERROR_OUT_OF_DEVICE_MEMORY);
  std::cout << "allocate fails: " << text(make()) << "; " << names(fw.TakeLog()) << "\n";
  fw.Replace("vkBindImageMemory", fw.Calls("vkBindImageMemory") + 1, VK_ERROR_OUT_OF_DEVICE_MEMORY);
  std::cout << "bind fails: " << text(make()) << "; " << names(fw.TakeLog()) << "\n";
  auto img = make();
  std::cout << "image: " << text(img) << "\n";
  if (img) {
    vk::DestroyImage(*dev, img->Image);
    vk::FreeMemory(*dev, img->Memory);
    fw.TakeLog();
  }

  // Empty lists call nothing; a list of one calls once, which shows the counts are live.
  auto pool = vk::CreateCommandPool(*dev, chosen->Family);
  auto cmd = pool ? vk::AllocateCommandBuffer(*dev, *pool) : base::Fail("no pool");
  if (!cmd || !vk::BeginCommandBuffer(*cmd)) return 1;
  auto counts = [&] {
    return std::to_string(fw.Calls("vkWaitForFences")) + " " + std::to_string(fw.Calls("vkResetFences")) + " " +
           std::to_string(fw.Calls("vkCmdSetViewport"));
  };
  std::cout << "before: " << counts() << "\n";
  std::cout << "empty: " << text(vk::WaitForFences(*dev, {})) << " " << text(vk::ResetFences(*dev, {})) << "\n";
  vk::CmdSetViewport(*cmd, 0, {});
  std::cout << "after empty: " << counts() << "\n";
  const VkViewport one[] = {vk::BuildViewport(0, 0, 16, 16)};
  vk::CmdSetViewport(*cmd, 0, one);
  std::cout << "after one viewport: " << counts() << "\n";
  if (!vk::EndCommandBuffer(*cmd)) return 1;
  vk::DestroyCommandPool(*dev, *pool);
  vk::DestroyDevice(*dev);
  vk::DestroyInstance(*inst);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "load") return load();
  if (mode == "no-surface") return noSurface();
  if (mode == "swap" && argc > 2) return swap(argv[2]);
  if (mode == "suboptimal") return suboptimal();
  if (mode == "undo") return undo();
  std::cerr << "unknown mode\n";
  return 2;
}
