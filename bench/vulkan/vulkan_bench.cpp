// Command recording on lavapipe through the wrappers and through the raw entry points, side by
// side: each iteration records one command buffer of 10,000 (bind pipeline, push constants,
// draw) triples inside a render pass, the way the renderer records a frame of draws.
//
//   BM_RecordTriples/wrappers   vk::CmdBindPipeline, vk::CmdPushConstants, vk::CmdDraw
//   BM_RecordTriples/raw        the table's vkCmdBindPipeline, vkCmdPushConstants, vkCmdDraw
//
// Counters: per_triple (time of the whole iteration, begin and end of the command buffer and the
// render pass included, divided by 10,000; printed in seconds with an SI prefix) and allocs_per_triple (operator new calls of the
// process: the wrappers' own; lavapipe records with malloc, which this does not count, so both
// rows pay the driver's cost alike).
//   out/release/bench/vulkan/vulkan_bench
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/alloc_count.h"
#include "toolkit/internal/vk/vk.h"

namespace vk = vetra::internal::vk;

namespace {

constexpr int kTriples = 10000;

std::vector<std::byte> readFile(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::byte> out(bytes.size());
  for (size_t i = 0; i < bytes.size(); i++) out[i] = std::byte(bytes[i]);
  return out;
}

// One device with everything a draw needs, made once for the whole run.
struct Scene {
  VkInstance instance = VK_NULL_HANDLE;
  VkDevice device = VK_NULL_HANDLE;
  VkCommandPool pool = VK_NULL_HANDLE;
  VkCommandBuffer cmd = VK_NULL_HANDLE;
  VkRenderPass pass = VK_NULL_HANDLE;
  VkFramebuffer fb = VK_NULL_HANDLE;
  VkPipelineLayout layout = VK_NULL_HANDLE;
  VkPipeline pipeline = VK_NULL_HANDLE;
  bool ok = false;

  Scene() {
    auto fail = [](const base::Error& e) { std::fprintf(stderr, "vulkan_bench: %s\n", e.what()); };
#define SCENE_TRY(decl, expr)  \
  auto decl##_r = (expr);      \
  if (!decl##_r) {             \
    fail(decl##_r.error());    \
    return;                    \
  }                            \
  auto decl = *decl##_r;
    SCENE_TRY(inst, vk::CreateInstance({}));
    instance = inst;
    SCENE_TRY(chosen, vk::ChoosePhysicalDevice(instance, VK_NULL_HANDLE));
    SCENE_TRY(dev, vk::CreateDeviceAndQueue(chosen.Device, chosen.Family, {}));
    device = dev;
    SCENE_TRY(vert, vk::CreateShaderModule(device, readFile(VETRA_VK_SHADERS "/fill.vert.spv")));
    SCENE_TRY(frag, vk::CreateShaderModule(device, readFile(VETRA_VK_SHADERS "/fill.frag.spv")));
    const VkPushConstantRange range{VK_SHADER_STAGE_FRAGMENT_BIT, 0, 16};
    SCENE_TRY(lay, vk::CreatePipelineLayout(device, {&range, 1}, {}));
    layout = lay;
    SCENE_TRY(rp, vk::CreateRenderPass(device, VK_FORMAT_R8G8B8A8_UNORM, VK_ATTACHMENT_LOAD_OP_CLEAR,
                                       VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, {}));
    pass = rp;
    SCENE_TRY(pipe, vk::CreateGraphicsPipeline(device, pass, vert, frag, true, VK_BLEND_FACTOR_ONE,
                                               VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA,
                                               VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST, layout, {}, {}));
    pipeline = pipe;
    vk::DestroyShaderModule(device, vert);
    vk::DestroyShaderModule(device, frag);
    SCENE_TRY(img, vk::CreateImage(chosen.Device, device, VK_FORMAT_R8G8B8A8_UNORM, 64, 64, 1,
                                   VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT));
    image = img;
    SCENE_TRY(v, vk::CreateImageView(device, image.Image, VK_FORMAT_R8G8B8A8_UNORM));
    view = v;
    SCENE_TRY(f, vk::CreateFramebuffer(device, pass, view, 64, 64));
    fb = f;
    SCENE_TRY(p, vk::CreateCommandPool(device, chosen.Family));
    pool = p;
    SCENE_TRY(c, vk::AllocateCommandBuffer(device, pool));
    cmd = c;
#undef SCENE_TRY
    ok = true;
  }

  ~Scene() {
    if (device != VK_NULL_HANDLE) {
      (void)vk::DeviceWaitIdle(device);
      if (pool) vk::DestroyCommandPool(device, pool);
      if (fb) vk::DestroyFramebuffer(device, fb);
      if (view) vk::DestroyImageView(device, view);
      if (image.Image) vk::DestroyImage(device, image.Image);
      if (image.Memory) vk::FreeMemory(device, image.Memory);
      if (pipeline) vk::DestroyPipeline(device, pipeline);
      if (pass) vk::DestroyRenderPass(device, pass);
      if (layout) vk::DestroyPipelineLayout(device, layout);
      vk::DestroyDevice(device);
    }
    if (instance != VK_NULL_HANDLE) vk::DestroyInstance(instance);
  }

  vk::Image image;
  VkImageView view = VK_NULL_HANDLE;
};

Scene& scene() {
  static Scene s;
  return s;
}

const float kColour[4] = {0.5f, 0.25f, 0.125f, 0.5f};

void wrappers(const Scene& s) {
  const auto bytes = std::as_bytes(std::span(kColour));
  for (int i = 0; i < kTriples; i++) {
    vk::CmdBindPipeline(s.cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, s.pipeline);
    vk::CmdPushConstants(s.cmd, s.layout, VK_SHADER_STAGE_FRAGMENT_BIT, 0, bytes);
    vk::CmdDraw(s.cmd, 3, 1, 0, 0);
  }
}

void raw(const Scene& s) {
  const auto& t = vk::detail::table();
  for (int i = 0; i < kTriples; i++) {
    t.vkCmdBindPipeline(s.cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, s.pipeline);
    t.vkCmdPushConstants(s.cmd, s.layout, VK_SHADER_STAGE_FRAGMENT_BIT, 0, sizeof kColour, kColour);
    t.vkCmdDraw(s.cmd, 3, 1, 0, 0);
  }
}

void BM_RecordTriples(benchmark::State& state, void (*record)(const Scene&)) {
  Scene& s = scene();
  if (!s.ok) {
    state.SkipWithError("no lavapipe device");
    return;
  }
  long allocs = 0;
  for (auto _ : state) {
    if (!vk::BeginCommandBuffer(s.cmd)) {
      state.SkipWithError("vkBeginCommandBuffer failed");
      return;
    }
    vk::CmdBeginRenderPass(s.cmd, s.pass, s.fb, 64, 64, 0, 0, 0, 1);
    const VkViewport vp[] = {vk::BuildViewport(0, 0, 64, 64)};
    vk::CmdSetViewport(s.cmd, 0, vp);
    long before = bench::Allocations();
    record(s);
    allocs += bench::Allocations() - before;
    vk::CmdEndRenderPass(s.cmd);
    if (!vk::EndCommandBuffer(s.cmd)) {
      state.SkipWithError("vkEndCommandBuffer failed");
      return;
    }
  }
  state.counters["per_triple"] = benchmark::Counter(
      kTriples, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.counters["allocs_per_triple"] =
      benchmark::Counter(double(allocs) / double(kTriples) / double(state.iterations()));
}

BENCHMARK_CAPTURE(BM_RecordTriples, raw, raw)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_RecordTriples, wrappers, wrappers)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_RecordTriples, raw_again, raw)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_RecordTriples, wrappers_again, wrappers)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
