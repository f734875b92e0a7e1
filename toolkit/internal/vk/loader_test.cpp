// The one-time load against stand-in libraries, and the wrappers against the forwarding
// library, each case in a child process (testdata/vk_child.cpp): the load happens once per
// process and the dynamic loader reads LD_LIBRARY_PATH only when a process starts.
#include "toolkit/internal/vk/vk.h"

#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "tests/fixtures/display/xvfb.h"
#include "tests/fixtures/vulkan/forward.h"

namespace vetra::internal::vk {
namespace {

namespace fv = korvel::fixtures::vulkan;

std::string runChild(const std::string& folder, std::vector<std::string> args, std::vector<std::string> env = {}) {
  env.push_back("LD_LIBRARY_PATH=" + folder);
  return fv::RunChild(VETRA_VK_CHILD, std::move(args), env);
}

std::string libraryPath(const std::string& variant) { return fv::LibraryFolder(variant) + "/libvulkan.so.1"; }

TEST(Loader, FirstMissingNameIsReportedAndLaterNamesStillLoad) {
  EXPECT_EQ(runChild(fv::LibraryFolder("without-two"), {"load"}),
            "instance: vulkan: function \"vkCmdCopyImageToBuffer\" not found: " + libraryPath("without-two") +
                ": undefined symbol: vkCmdCopyImageToBuffer\n"
                "null: vkCmdCopyImageToBuffer vkCmdDispatch\n"
                "exit 0\n");
  EXPECT_EQ(runChild(fv::LibraryFolder("full"), {"load"}), "instance: ok\nnull:\nexit 0\n");
}

TEST(Loader, LibraryWithoutSurfaceNamesLoadsAndTheirWrappersReportThem) {
  EXPECT_EQ(runChild(fv::LibraryFolder("no-surface"), {"no-surface"}),
            "instance: ok\n"
            "vulkan: vkCreateWaylandSurfaceKHR not available\n"
            "vulkan: vkCreateXlibSurfaceKHR not available\n"
            "vulkan: vkGetPhysicalDeviceSurfaceSupportKHR not available\n"
            "vulkan: no suitable device found\n"
            "vulkan: vkGetPhysicalDeviceSurfaceCapabilitiesKHR not available\n"
            "vulkan: vkGetPhysicalDeviceSurfaceCapabilitiesKHR not available\n"
            "vulkan: vkAcquireNextImageKHR not available\n"
            "vulkan: vkQueuePresentKHR not available\n"
            "exit 0\n");
}

TEST(Loader, FailedOpenIsKeptEvenWhenAGoodLibraryAppears) {
  char tmpl[] = "/tmp/vetra-vk-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  std::string dir = tmpl;
  std::filesystem::copy_file(libraryPath("unresolved"), dir + "/libvulkan.so.1");
  const std::string err =
      "vulkan: " + dir + "/libvulkan.so.1: undefined symbol: vetra_stub_nowhere_defined\n";
  EXPECT_EQ(runChild(dir, {"swap", libraryPath("full")}), "first: " + err + "second: " + err + "mapped: no\nexit 0\n");
  std::filesystem::remove_all(dir);
}

// The forwarding library in front of lavapipe, with the validation layer on.
const std::vector<std::string> kValidation{"VK_INSTANCE_LAYERS=VK_LAYER_KHRONOS_validation"};

TEST(Forwarding, SuboptimalAcquireKeepsTheImageAndSuboptimalPresentIsAnError) {
  korvel::fixtures::display::Xvfb x(640, 480);
  ASSERT_TRUE(x.Ok()) << "Xvfb did not start";
  auto env = kValidation;
  env.push_back("DISPLAY=" + x.Name());
  std::string out = runChild(fv::LibraryFolder("forward"), {"suboptimal"}, env);
  EXPECT_EQ(out.find("Validation Error"), std::string::npos) << out;
  EXPECT_EQ(out,
            "instance: ok\n"
            "open: ok\n"
            "frame 0: ok (code 0), image in range, present ok (code 0)\n"
            "frame 1: vulkan: vkAcquireNextImageKHR: error 1000001003 (code 1000001003), image in range, "
            "present ok (code 0)\n"
            "frame 2: ok (code 0), image in range, present vulkan: vkQueuePresentKHR: error 1000001003 "
            "(code 1000001003)\n"
            "exit 0\n");
}

TEST(Forwarding, FailedImageStepsAreUndoneAndEmptyListsCallNothing) {
  std::string out = runChild(fv::LibraryFolder("forward"), {"undo"}, kValidation);
  EXPECT_EQ(out.find("Validation Error"), std::string::npos) << out;
  EXPECT_EQ(out,
            "device: ok\n"
            "allocate fails: vulkan: vkAllocateMemory: error -2; vkDestroyImage\n"
            "bind fails: vulkan: vkBindImageMemory: error -2; vkFreeMemory vkDestroyImage\n"
            "image: ok\n"
            "before: 0 0 0\n"
            "empty: ok ok\n"
            "after empty: 0 0 0\n"
            "after one viewport: 0 0 1\n"
            "exit 0\n");
}

}  // namespace
}  // namespace vetra::internal::vk
