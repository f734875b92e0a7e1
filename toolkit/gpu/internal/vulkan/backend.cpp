// The back end's record, its frame cycle, deferred destruction, staging, barriers and render
// passes. The resources and draws are in resources.cpp.
#include "toolkit/gpu/internal/vulkan/backend.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <set>
#include <typeinfo>

#include "base/panic.h"

namespace vetra::gpu::vulkan {
namespace {

// Devices that a back end found lost, until their context destroys them.
struct lostDevices {
  std::mutex mu;
  std::set<VkDevice> devs;
};
lostDevices& lostSet() {
  static auto* s = new lostDevices();
  return *s;
}

constexpr VkImageLayout kPresentSrc = VK_IMAGE_LAYOUT_PRESENT_SRC_KHR;

}  // namespace

base::Error mapErr(base::Error e) {
  if (vk::Code(e) == VK_ERROR_DEVICE_LOST) return driver::ErrDeviceLost;
  return e;
}

driver::Features featuresFor(uint32_t r16f, uint32_t srgba8) {
  auto has = [](uint32_t word, uint32_t bits) { return (word & bits) == bits; };
  driver::Features f{4};
  // The coverage pass blends (one, one) into the float atlas, so rendering alone is not enough.
  if (has(r16f, VK_FORMAT_FEATURE_SAMPLED_IMAGE_BIT | VK_FORMAT_FEATURE_COLOR_ATTACHMENT_BIT |
                    VK_FORMAT_FEATURE_COLOR_ATTACHMENT_BLEND_BIT)) {
    f = f | driver::FeatureFloatTarget;
  }
  if (has(srgba8, VK_FORMAT_FEATURE_SAMPLED_IMAGE_BIT | VK_FORMAT_FEATURE_COLOR_ATTACHMENT_BLEND_BIT |
                      VK_FORMAT_FEATURE_SAMPLED_IMAGE_FILTER_LINEAR_BIT)) {
    f = f | driver::FeatureSRGBTexture;
  }
  return f;
}

bool DeviceLost(VkDevice dev) {
  lostDevices& s = lostSet();
  std::lock_guard lock(s.mu);
  return s.devs.contains(dev);
}

void ForgetDevice(VkDevice dev) {
  lostDevices& s = lostSet();
  std::lock_guard lock(s.mu);
  s.devs.erase(dev);
}

base::Result<std::unique_ptr<Backend>> Backend::New(const driver::Vulkan& api) {
  std::unique_ptr<Backend> b(new Backend());
  b->physDev = static_cast<VkPhysicalDevice>(api.PhysDevice);
  b->dev = static_cast<VkDevice>(api.Device);
  b->outFormat = VkFormat(api.Format);
  b->caps = driver::Features{4};
  b->queue = vk::GetDeviceQueue(b->dev, uint32_t(api.QueueFamily), uint32_t(api.QueueIndex));
  TRY_ASSIGN(b->cmdPool.pool, vk::CreateCommandPool(b->dev, uint32_t(api.QueueFamily)));
  b->caps = featuresFor(vk::GetPhysicalDeviceFormatProperties(b->physDev, VK_FORMAT_R16_SFLOAT),
                        vk::GetPhysicalDeviceFormatProperties(b->physDev, VK_FORMAT_R8G8B8A8_SRGB)) |
            driver::FeatureScissor;
  auto f = vk::CreateFence(b->dev, 0);
  if (!f) {
    vk::DestroyCommandPool(b->dev, b->cmdPool.pool);
    return base::Fail(mapErr(f.error()));
  }
  b->fence = *f;
  return b;
}

bool Backend::frameFailed(const base::Error& e) {
  if (vk::Code(e) != VK_ERROR_DEVICE_LOST) {
    if (!failure) failure = e;
    cmdPool.current = VK_NULL_HANDLE;
    return true;
  }
  lost = true;
  lostDevices& s = lostSet();
  std::lock_guard lock(s.mu);
  s.devs.insert(dev);
  return true;
}

driver::Texture* Backend::BeginFrame(const driver::RenderTarget* target, bool clear, image::Point viewport) {
  staging.size = 0;
  cmdPool.used = 0;
  // A new command buffer has no pipeline or descriptor set bound.
  pipe = nullptr;
  desc.dirty = false;
  runDefers();
  resetPipes();
  copyOut = false;
  inFrame = true;
  frameOut = nullptr;
  if (target == nullptr) return nullptr;
  frames++;
  if (typeid(*target) == typeid(Texture)) {
    auto* t = const_cast<Texture*>(static_cast<const Texture*>(target));
    if (t->backend == this) return frameOut = t;
  } else if (typeid(*target) == typeid(driver::VulkanRenderTarget)) {
    const auto& vt = static_cast<const driver::VulkanRenderTarget&>(*target);
    frameSig = reinterpret_cast<VkSemaphore>(vt.SignalSem);
    frameFence = reinterpret_cast<VkFence>(vt.Fence);
    output_ = Texture();
    output_.img = reinterpret_cast<VkImage>(vt.Image);
    output_.fbo = reinterpret_cast<VkFramebuffer>(vt.Framebuffer);
    output_.width = viewport.X;
    output_.height = viewport.Y;
    // Without a clear the image must hold the last frame, which only a render pass into it
    // left in COLOR_ATTACHMENT_OPTIMAL. An image just acquired from a swapchain is in no such
    // layout, so the window always clears.
    output_.layout = clear ? VK_IMAGE_LAYOUT_UNDEFINED : VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
    output_.passLayout = kPresentSrc;
    output_.format = outFormat;
    output_.acquire = reinterpret_cast<VkSemaphore>(vt.WaitSem);
    output_.foreign = true;
    if (vt.TransferDst && viewport.X > 0 && viewport.Y > 0) {
      if (Texture* k = keptFor(viewport)) {
        copyOut = true;
        keptAt = frames;
        return frameOut = k;
      }
    }
    return frameOut = &output_;
  }
  base::panic(fmt::format("vulkan: unsupported render target type: {}", target->KindName()));
}

int Backend::KeptAge(const driver::RenderTarget* target, image::Point viewport) const {
  if (target == nullptr || typeid(*target) != typeid(driver::VulkanRenderTarget)) return 0;
  if (!static_cast<const driver::VulkanRenderTarget&>(*target).TransferDst) return 0;
  if (!kept || keptAt == 0 || kept->width != viewport.X || kept->height != viewport.Y) return 0;
  return int(std::min<uint64_t>(frames + 1 - keptAt, 1 << 20));
}

bool Backend::ReadOutput(image::Point size, std::vector<uint8_t>& out) {
  Texture* t = frameOut;
  if (t == nullptr || stopped() || size.X <= 0 || size.Y <= 0 || size.X > t->width || size.Y > t->height) return false;
  VkCommandBuffer cmd = ensureCmdBuf();
  if (cmd == VK_NULL_HANDLE) return false;
  const VkDeviceSize bytes = VkDeviceSize(size.X) * VkDeviceSize(size.Y) * 4;
  auto rb = newBuffer(bytes, VK_BUFFER_USAGE_TRANSFER_DST_BIT,
                      VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
  if (!rb) return false;
  const VkImageLayout was = t->layout;
  t->imageBarrier(cmd, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, VK_PIPELINE_STAGE_TRANSFER_BIT,
                  VK_ACCESS_TRANSFER_READ_BIT);
  const VkBufferImageCopy region = vk::BuildBufferImageCopy(0, uint32_t(size.X), 0, 0, uint32_t(size.X), uint32_t(size.Y));
  // The wrappers have no copy into a buffer: nothing but this read-back needs one.
  vk::detail::table().vkCmdCopyImageToBuffer(cmd, t->img, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, (*rb)->buf, 1, &region);
  const VkBufferMemoryBarrier host = vk::BuildBufferMemoryBarrier((*rb)->buf, VK_ACCESS_TRANSFER_WRITE_BIT, VK_ACCESS_HOST_READ_BIT);
  vk::CmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_HOST_BIT, 0, {}, {&host, 1}, {});
  // A window's image goes back to the layout its last pass left, which the frame's end expects.
  if (t->foreign && was != VK_IMAGE_LAYOUT_UNDEFINED) {
    t->imageBarrier(cmd, was, VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT, 0);
  }
  submitCmdBuf(fence);
  if (stopped()) {
    (*rb)->Release();
    return false;
  }
  (void)vk::WaitForFences(dev, {&fence, 1});
  (void)vk::ResetFences(dev, {&fence, 1});
  // The next command buffer starts with nothing bound.
  pipe = nullptr;
  desc.dirty = false;
  out.resize(size_t(bytes));
  auto m = vk::MapMemory(dev, (*rb)->mem, 0, bytes);
  if (!m) {
    (*rb)->Release();
    return false;
  }
  std::memcpy(out.data(), m->data(), out.size());
  vk::UnmapMemory(dev, (*rb)->mem);
  (*rb)->Release();
  if (t->format == VK_FORMAT_B8G8R8A8_SRGB || t->format == VK_FORMAT_B8G8R8A8_UNORM) {
    for (size_t i = 0; i < out.size(); i += 4) std::swap(out[i], out[i + 2]);
  }
  return true;
}

Texture* Backend::keptFor(image::Point viewport) {
  if (kept && kept->width == viewport.X && kept->height == viewport.Y) return kept.get();
  if (kept) kept->Release();
  kept.reset();
  keptAt = 0;
  auto t = newTexture(outFormat, viewport.X, viewport.Y, 1, VK_FILTER_NEAREST, VK_FILTER_NEAREST,
                      VK_SAMPLER_MIPMAP_MODE_NEAREST,
                      VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT);
  // Without memory for it the frame draws into the window's image, whole, as before.
  if (!t) return nullptr;
  kept = std::move(*t);
  kept->passLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
  return kept.get();
}

void Backend::copyKept(VkCommandBuffer cmd) {
  if (output_.acquire != VK_NULL_HANDLE) {
    waitSems.push_back(output_.acquire);
    waitStages.push_back(VK_PIPELINE_STAGE_TRANSFER_BIT);
    output_.acquire = VK_NULL_HANDLE;
  }
  kept->imageBarrier(cmd, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, VK_PIPELINE_STAGE_TRANSFER_BIT,
                     VK_ACCESS_TRANSFER_READ_BIT);
  // The window's image is written after the acquire semaphore's wait, at the transfer stage;
  // what it held is of no use.
  output_.layout = VK_IMAGE_LAYOUT_UNDEFINED;
  output_.scope = {VK_PIPELINE_STAGE_TRANSFER_BIT, 0};
  output_.imageBarrier(cmd, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_PIPELINE_STAGE_TRANSFER_BIT,
                       VK_ACCESS_TRANSFER_WRITE_BIT);
  vk::CmdCopyImage(cmd, kept->img, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, output_.img,
                   VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, kept->width, kept->height);
  output_.imageBarrier(cmd, kPresentSrc, VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT, 0);
}

void Backend::EndFrame() {
  inFrame = false;
  if (copyOut) {
    copyOut = false;
    if (VkCommandBuffer cmd = ensureCmdBuf(); cmd != VK_NULL_HANDLE) copyKept(cmd);
  }
  if (frameSig != VK_NULL_HANDLE) {
    sigSems.push_back(frameSig);
    frameSig = VK_NULL_HANDLE;
  }
  const VkFence f = frameFence != VK_NULL_HANDLE ? frameFence : fence;
  submitCmdBuf(f);
  if (frameFence != VK_NULL_HANDLE) {
    frameFence = VK_NULL_HANDLE;
    return;
  }
  if (stopped()) return;
  (void)vk::WaitForFences(dev, {&fence, 1});
  (void)vk::ResetFences(dev, {&fence, 1});
}

void Backend::submitCmdBuf(VkFence f) {
  auto done = [this] {
    waitSems.clear();
    waitStages.clear();
    sigSems.clear();
  };
  if (stopped()) {
    cmdPool.current = VK_NULL_HANDLE;
    done();
    return;
  }
  if (cmdPool.current == VK_NULL_HANDLE && f == VK_NULL_HANDLE) return;
  VkCommandBuffer cmd = ensureCmdBuf();
  cmdPool.current = VK_NULL_HANDLE;
  if (cmd == VK_NULL_HANDLE) {
    done();
    return;
  }
  if (base::Status s = vk::EndCommandBuffer(cmd); !s) {
    frameFailed(s.error());
  } else if (base::Status s = vk::QueueSubmit(queue, cmd, waitSems, waitStages, sigSems, f); !s) {
    frameFailed(s.error());
  }
  done();
}

VkCommandBuffer Backend::ensureCmdBuf() {
  if (stopped()) return VK_NULL_HANDLE;
  if (cmdPool.current != VK_NULL_HANDLE) return cmdPool.current;
  if (size_t(cmdPool.used) < cmdPool.buffers.size()) {
    cmdPool.current = cmdPool.buffers[size_t(cmdPool.used)];
  } else {
    auto c = vk::AllocateCommandBuffer(dev, cmdPool.pool);
    if (!c) {
      frameFailed(c.error());
      return VK_NULL_HANDLE;
    }
    cmdPool.buffers.push_back(*c);
    cmdPool.current = *c;
  }
  cmdPool.used++;
  if (base::Status s = vk::BeginCommandBuffer(cmdPool.current); !s) {
    cmdPool.current = VK_NULL_HANDLE;
    frameFailed(s.error());
    return VK_NULL_HANDLE;
  }
  return cmdPool.current;
}

VkCommandBuffer Backend::currentCmdBuf() {
  if (stopped()) return VK_NULL_HANDLE;
  if (cmdPool.current == VK_NULL_HANDLE) base::panic("vulkan: invalid operation outside a render or compute pass");
  return cmdPool.current;
}

void Backend::deferFunc(std::function<void(VkDevice)> op) { defers.push_back(std::move(op)); }

void Backend::runDefers() {
  // An operation may defer another (a pipeline releasing its pool): those run next time.
  std::vector<std::function<void(VkDevice)>> ops = std::move(defers);
  defers.clear();
  for (auto& op : ops) op(dev);
}

void Backend::resetPipes() {
  for (size_t i = allPipes.size(); i-- > 0;) {
    pipelineState& p = *allPipes[i];
    if (p.pipe == VK_NULL_HANDLE) {
      if (pipe == &p) pipe = nullptr;
      allPipes.erase(allPipes.begin() + std::ptrdiff_t(i));
    } else if (p.desc.size > 0) {
      p.desc.size = 0;
    }
  }
}

Backend::staged Backend::stagingBuffer(int n) {
  // Copies into images start at a multiple of the texel size.
  const int start = (staging.size + 3) & ~3;
  if (staging.cap < start + n) {
    if (staging.buf) {
      vk::UnmapMemory(dev, staging.buf->mem);
      staging.buf->Release();
      staging.buf.reset();
      staging.cap = 0;
    }
    const int c = 2 * (start + n);
    auto nb = newBuffer(VkDeviceSize(c), VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT,
                        VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
    if (!nb) {
      frameFailed(nb.error());
      return {};
    }
    auto m = vk::MapMemory(dev, (*nb)->mem, 0, VkDeviceSize(c));
    if (!m) {
      (*nb)->Release();
      frameFailed(m.error());
      return {};
    }
    staging.buf = std::move(*nb);
    staging.mem = *m;
    staging.size = 0;
    staging.cap = c;
  }
  const int off = staging.size == 0 ? 0 : start;
  staging.size = off + n;
  return {staging.buf.get(), staging.mem.subspan(size_t(off), size_t(n)), off};
}

void Texture::imageBarrier(VkCommandBuffer cmd, VkImageLayout to, VkPipelineStageFlags stage, VkAccessFlags access) {
  if (scope.stage != 0 || to != layout) {
    const VkImageMemoryBarrier b =
        vk::BuildImageMemoryBarrier(img, scope.access, access, layout, to, 0, VK_REMAINING_MIP_LEVELS);
    const VkPipelineStageFlags src = scope.stage != 0 ? scope.stage : VkPipelineStageFlags(VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT);
    vk::CmdPipelineBarrier(cmd, src, stage, VK_DEPENDENCY_BY_REGION_BIT, {}, {}, {&b, 1});
    layout = to;
  }
  scope = {stage, access};
}

void Buffer::barrier(VkCommandBuffer cmd, VkPipelineStageFlags stage, VkAccessFlags access) {
  if (scope.stage != 0) {
    const VkBufferMemoryBarrier b = vk::BuildBufferMemoryBarrier(buf, scope.access, access);
    vk::CmdPipelineBarrier(cmd, scope.stage, stage, VK_DEPENDENCY_BY_REGION_BIT, {}, {&b, 1}, {});
  }
  scope = {stage, access};
}

void Backend::BeginRenderPass(driver::Texture* t, const driver::LoadDesc& load) {
  auto* tex = dynamic_cast<Texture*>(t);
  if (tex == nullptr || (!tex->foreign && tex->backend != this)) base::panic("vulkan: texture not made by this back end");
  VkAttachmentLoadOp op = VK_ATTACHMENT_LOAD_OP_LOAD;
  if (load.Action == driver::LoadClear) op = VK_ATTACHMENT_LOAD_OP_CLEAR;
  if (load.Action == driver::LoadInvalidate) op = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
  VkCommandBuffer cmd = ensureCmdBuf();
  if (cmd == VK_NULL_HANDLE) return;
  if (tex->acquire != VK_NULL_HANDLE) {
    waitSems.push_back(tex->acquire);
    waitStages.push_back(VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT);
    tex->acquire = VK_NULL_HANDLE;
  }
  tex->imageBarrier(cmd, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT,
                    VK_ACCESS_COLOR_ATTACHMENT_READ_BIT | VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT);
  VkRenderPass pass = lookupPass(tex->format, op, tex->layout, tex->passLayout);
  if (pass == VK_NULL_HANDLE) return;
  const driver::RGBA& c = load.ClearColor;
  // Within the scissor the pass's load (its clear) touches only that rectangle.
  const image::Rectangle area =
      scissor.Empty() ? image::Rect(0, 0, tex->width, tex->height) : scissor.Intersect(image::Rect(0, 0, tex->width, tex->height));
  vk::CmdBeginRenderPass(cmd, pass, tex->fbo,
                         VkRect2D{{area.Min.X, area.Min.Y}, {uint32_t(area.Dx()), uint32_t(area.Dy())}}, c.R, c.G,
                         c.B, c.A);
  tex->layout = tex->passLayout;
  tex->scope.stage |= VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT;
}

VkRenderPass Backend::lookupPass(VkFormat fmt, VkAttachmentLoadOp load, VkImageLayout init, VkImageLayout final) {
  const passKey k{uint32_t(fmt), uint32_t(load), uint32_t(init), uint32_t(final)};
  if (auto it = passes.find(k); it != passes.end()) return it->second;
  auto p = vk::CreateRenderPass(dev, fmt, load, init, final, {});
  if (!p) {
    frameFailed(p.error());
    return VK_NULL_HANDLE;
  }
  passes.emplace(k, *p);
  return *p;
}

void Backend::EndRenderPass() {
  if (cmdPool.current != VK_NULL_HANDLE && !stopped()) vk::CmdEndRenderPass(cmdPool.current);
}

void Backend::Viewport(int x, int y, int width, int height) {
  // Also outside a pass within a frame: a frame that redraws nothing still sets the viewport.
  VkCommandBuffer cmd = inFrame ? ensureCmdBuf() : currentCmdBuf();
  if (cmd == VK_NULL_HANDLE) return;
  const VkViewport vp = vk::BuildViewport(float(x), float(y), float(width), float(height));
  vk::CmdSetViewport(cmd, 0, {&vp, 1});
  // The pipelines' scissor is dynamic: it goes with every viewport.
  VkRect2D sc{{0, 0}, {uint32_t(INT32_MAX), uint32_t(INT32_MAX)}};
  if (!scissor.Empty()) sc = {{scissor.Min.X, scissor.Min.Y}, {uint32_t(scissor.Dx()), uint32_t(scissor.Dy())}};
  vk::CmdSetScissor(cmd, sc);
}

void Backend::Release() {
  (void)vk::DeviceWaitIdle(dev);
  if (kept) kept->Release();
  kept.reset();
  frames = keptAt = 0;
  copyOut = false;
  frameOut = nullptr;
  scissor = {};
  if (staging.buf) {
    vk::UnmapMemory(dev, staging.buf->mem);
    staging.buf->Release();
    staging.buf.reset();
  }
  staging = {};
  // A released pipeline defers the release of its pool from its own deferred operation.
  while (!defers.empty()) runDefers();
  for (auto& [k, p] : passes) vk::DestroyRenderPass(dev, p);
  passes.clear();
  if (fence != VK_NULL_HANDLE) vk::DestroyFence(dev, fence);
  if (!cmdPool.buffers.empty()) vk::FreeCommandBuffers(dev, cmdPool.pool, cmdPool.buffers);
  if (cmdPool.pool != VK_NULL_HANDLE) vk::DestroyCommandPool(dev, cmdPool.pool);
  physDev = VK_NULL_HANDLE;
  dev = VK_NULL_HANDLE;
  queue = VK_NULL_HANDLE;
  cmdPool = {};
  outFormat = VK_FORMAT_UNDEFINED;
  frameSig = VK_NULL_HANDLE;
  frameFence = VK_NULL_HANDLE;
  waitSems.clear();
  waitStages.clear();
  sigSems.clear();
  fence = VK_NULL_HANDLE;
  allPipes.clear();
  pipe = nullptr;
  bindings.clear();
  offsets.clear();
  desc = {};
  caps = {};
  output_ = Texture();
}

void Register() {
  driver::SetVulkanConstructor([](const driver::Vulkan& api) -> base::Result<std::unique_ptr<driver::Device>> {
    TRY_ASSIGN(auto b, Backend::New(api));
    return std::unique_ptr<driver::Device>(std::move(b));
  });
}

namespace {
const bool registered = [] {
  Register();
  return true;
}();
}  // namespace

}  // namespace vetra::gpu::vulkan
