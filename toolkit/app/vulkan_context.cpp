#include "toolkit/app/vulkan_context.h"

#include <X11/Xlib.h>
#include <wayland-client.h>
// Xlib's macros clash with the toolkit's names.
#undef Status
#undef Bool
#undef None

#include <utility>

#include "toolkit/gpu/gpu.h"
#include "toolkit/gpu/internal/vulkan/backend.h"

namespace vetra::app::detail {
namespace {

// The renderer's Vulkan device comes from the back end's constructor; a program that draws
// through these contexts links it in from here.
const bool vulkanRegistered = [] {
  gpu::vulkan::Register();
  return true;
}();

template <typename T>
uint64_t handle(T h) {
  return reinterpret_cast<uint64_t>(h);
}

// The parts a window kind adds to a vkContext: its instance and surface.
class surfaceContext : public context {
 public:
  surfaceContext(VkInstance inst, VkSurfaceKHR surf, std::unique_ptr<vkContext> ctx)
      : inst_(inst), surf_(surf), ctx_(std::move(ctx)), api_(ctx_->api()) {}
  ~surfaceContext() override { Release(); }

  const gpu::driver::API& API() const override {
    api_ = ctx_->api();
    return api_;
  }
  base::Status Lock() override { return base::Ok(); }
  base::Status Present() override { return ctx_->present(); }
  void Release() override {
    if (ctx_) ctx_->release();
    ctx_.reset();
    if (surf_ != VK_NULL_HANDLE) vk::DestroySurface(inst_, surf_);
    if (inst_ != VK_NULL_HANDLE) vk::DestroyInstance(inst_);
    surf_ = VK_NULL_HANDLE;
    inst_ = VK_NULL_HANDLE;
  }
  base::Result<const gpu::driver::RenderTarget*> RenderTarget() override { return ctx_->RenderTarget(); }
  void Unlock() override {}
  vkContext* vk() const { return ctx_.get(); }
  VkSurfaceKHR surface() const { return surf_; }

 protected:
  VkInstance inst_;
  VkSurfaceKHR surf_;
  std::unique_ptr<vkContext> ctx_;
  mutable gpu::driver::Vulkan api_;
};

class wlVkContext final : public surfaceContext {
 public:
  wlVkContext(wlView& win, VkInstance inst, VkSurfaceKHR surf, std::unique_ptr<vkContext> ctx)
      : surfaceContext(inst, surf, std::move(ctx)), win_(&win) {}
  base::Status Refresh() override {
    if (win_->surface() == nullptr) return base::Fail("wayland: no surface");
    const image::Point sz = win_->size();
    const int scale = win_->scale();
    return ctx_->refresh(surf_, sz.X * scale, sz.Y * scale);
  }
  // A present that failed committed nothing, so the frame callback the window asked for before
  // drawing would stay pending and the redraw that the failure asks for would never come:
  // commit the surface's pending state without a new buffer.
  base::Status Present() override {
    base::Status s = surfaceContext::Present();
    if (!s && win_->surface() != nullptr) wl_surface_commit(win_->surface());
    return s;
  }
  void Release() override {
    surfaceContext::Release();
    win_ = nullptr;
  }

 private:
  wlView* win_;
};

class x11VkContext final : public surfaceContext {
 public:
  x11VkContext(const x11View& win, VkInstance inst, VkSurfaceKHR surf, std::unique_ptr<vkContext> ctx)
      : surfaceContext(inst, surf, std::move(ctx)), win_(win) {}
  // The window's current size, as its last ConfigureNotify (and so its Config) reported it.
  base::Status Refresh() override {
    XWindowAttributes a{};
    if (XGetWindowAttributes(static_cast<Display*>(win_.display), ::Window(win_.window), &a) == 0) {
      return base::Fail("x11: XGetWindowAttributes failed");
    }
    return ctx_->refresh(surf_, a.width, a.height);
  }
  void Release() override {
    surfaceContext::Release();
    win_ = {};
  }

 private:
  x11View win_;
};

// Instance, surface and context, each freed again when a later step fails.
template <typename Make, typename Wrap>
base::Result<std::unique_ptr<context>> newContext(const char* platformExt, Make makeSurface, Wrap wrap) {
  (void)vulkanRegistered;
  TRY_ASSIGN(VkInstance inst, vk::CreateInstance({"VK_KHR_surface", platformExt}));
  auto surf = makeSurface(inst);
  if (!surf) {
    vk::DestroyInstance(inst);
    return base::Fail(surf.error());
  }
  auto ctx = vkContext::New(inst, *surf);
  if (!ctx) {
    vk::DestroySurface(inst, *surf);
    vk::DestroyInstance(inst);
    return base::Fail(ctx.error());
  }
  return wrap(inst, *surf, std::move(*ctx));
}

}  // namespace

base::Error mapErr(base::Error e) { return gpu::vulkan::mapErr(std::move(e)); }

base::Status mapSurfaceErr(base::Status s) {
  if (s) return s;
  const std::optional<VkResult> code = vk::Code(s.error());
  if (!code) return s;
  switch (*code) {
    case VK_SUBOPTIMAL_KHR: return base::Ok();
    case VK_ERROR_OUT_OF_DATE_KHR: return base::Fail(errSurfaceOutdated);
    case VK_ERROR_SURFACE_LOST_KHR: return base::Fail(gpu::ErrDeviceLost);
    default: return base::Fail(mapErr(s.error()));
  }
}

base::Result<std::unique_ptr<vkContext>> vkContext::New(VkInstance inst, VkSurfaceKHR surf) {
  TRY_ASSIGN(vk::ChosenDevice chosen, vk::ChoosePhysicalDevice(inst, surf));
  TRY_ASSIGN(VkDevice dev, vk::CreateDeviceAndQueue(chosen.Device, chosen.Family, {"VK_KHR_swapchain"}));
  auto c = std::make_unique<vkContext>();
  c->physDev = chosen.Device;
  c->inst = inst;
  c->dev = dev;
  c->queueFam = int(chosen.Family);
  auto fail = [&](const base::Error& e) {
    c->release();
    return base::Fail(e);
  };
  auto a = vk::CreateSemaphore(dev);
  if (!a) return fail(a.error());
  c->acquireSem = *a;
  auto p = vk::CreateSemaphore(dev);
  if (!p) return fail(p.error());
  c->presentSem = *p;
  auto f = vk::CreateFence(dev, VK_FENCE_CREATE_SIGNALED_BIT);
  if (!f) return fail(f.error());
  c->fence = *f;
  c->queue = vk::GetDeviceQueue(dev, chosen.Family, 0);
  return c;
}

gpu::driver::Vulkan vkContext::api() const {
  gpu::driver::Vulkan v;
  v.PhysDevice = physDev;
  v.Device = dev;
  v.QueueFamily = queueFam;
  v.QueueIndex = 0;
  v.Format = int(format);
  return v;
}

base::Status vkContext::refresh(VkSurfaceKHR surf, int width, int height) {
  (void)vk::DeviceWaitIdle(dev);
  destroyImageViews();
  if (presentFailed_) {
    auto s = vk::CreateSemaphore(dev);
    if (!s) return base::Fail(mapErr(s.error()));
    vk::DestroySemaphore(dev, presentSem);
    presentSem = *s;
    presentFailed_ = false;
  }
  auto caps = vk::GetPhysicalDeviceSurfaceCapabilities(physDev, surf);
  if (!caps) return mapSurfaceErr(base::Fail(caps.error()));
  const auto [minW, minH] = vk::SurfaceCapabilitiesMinExtent(*caps);
  const auto [maxW, maxH] = vk::SurfaceCapabilitiesMaxExtent(*caps);
  if (width < minW || width > maxW || height < minH || height > maxH) return base::Fail(errSurfaceOutdated);
  auto sc = vk::CreateSwapchain(physDev, dev, surf, width, height, swchain);
  if (swchain != VK_NULL_HANDLE) {
    vk::DestroySwapchain(dev, swchain);
    swchain = VK_NULL_HANDLE;
    imgs.clear();
  }
  if (!sc) return mapSurfaceErr(base::Fail(sc.error()));
  swchain = sc->Swapchain;
  imgs = std::move(sc->Images);
  format = sc->Format;
  transferDst = sc->TransferDst;
  extent = {width, height};
  TRY_ASSIGN(VkRenderPass pass, [&]() -> base::Result<VkRenderPass> {
    auto p = vk::CreateRenderPass(dev, format, VK_ATTACHMENT_LOAD_OP_CLEAR, VK_IMAGE_LAYOUT_UNDEFINED,
                                  VK_IMAGE_LAYOUT_PRESENT_SRC_KHR, {});
    if (!p) return base::Fail(mapErr(p.error()));
    return *p;
  }());
  base::Status out = base::Ok();
  for (VkImage img : imgs) {
    auto v = vk::CreateImageView(dev, img, format);
    if (!v) {
      out = base::Fail(mapErr(v.error()));
      break;
    }
    views.push_back(*v);
    auto fb = vk::CreateFramebuffer(dev, pass, *v, width, height);
    if (!fb) {
      out = base::Fail(mapErr(fb.error()));
      break;
    }
    fbos.push_back(*fb);
  }
  vk::DestroyRenderPass(dev, pass);
  // A partial list would let a frame index a missing framebuffer.
  if (!out) destroyImageViews();
  return out;
}

base::Result<const gpu::driver::RenderTarget*> vkContext::RenderTarget() {
  if (gpu::vulkan::DeviceLost(dev)) return base::Fail(gpu::ErrDeviceLost);
  if (swchain == VK_NULL_HANDLE || fbos.empty()) return base::Fail(errSurfaceOutdated);
  if (base::Status s = vk::WaitForFences(dev, {&fence, 1}); !s) return base::Fail(mapErr(s.error()));
  vk::Acquired a = vk::AcquireNextImage(dev, swchain, acquireSem, VK_NULL_HANDLE);
  if (base::Status s = mapSurfaceErr(std::move(a.Err)); !s) return base::Fail(s.error());
  if (base::Status s = vk::ResetFences(dev, {&fence, 1}); !s) return base::Fail(mapErr(s.error()));
  presentIdx = int(a.Image);
  target_.WaitSem = handle(acquireSem);
  target_.SignalSem = handle(presentSem);
  target_.Fence = handle(fence);
  target_.Image = handle(imgs[a.Image]);
  target_.Framebuffer = handle(fbos[a.Image]);
  target_.TransferDst = transferDst;
  return &target_;
}

base::Status vkContext::present() {
  if (gpu::vulkan::DeviceLost(dev)) return base::Fail(gpu::ErrDeviceLost);
  base::Status s = vk::PresentQueue(queue, swchain, presentSem, uint32_t(presentIdx));
  if (!s) presentFailed_ = vk::Code(s.error()) != VK_SUBOPTIMAL_KHR;
  return mapSurfaceErr(std::move(s));
}

void vkContext::release() {
  if (dev == VK_NULL_HANDLE) return;
  (void)vk::DeviceWaitIdle(dev);
  destroySwapchain();
  if (fence != VK_NULL_HANDLE) vk::DestroyFence(dev, fence);
  if (acquireSem != VK_NULL_HANDLE) vk::DestroySemaphore(dev, acquireSem);
  if (presentSem != VK_NULL_HANDLE) vk::DestroySemaphore(dev, presentSem);
  gpu::vulkan::ForgetDevice(dev);
  vk::DestroyDevice(dev);
  *this = vkContext();
}

void vkContext::destroySwapchain() {
  (void)vk::DeviceWaitIdle(dev);
  destroyImageViews();
  if (swchain != VK_NULL_HANDLE) vk::DestroySwapchain(dev, swchain);
  swchain = VK_NULL_HANDLE;
  imgs.clear();
}

void vkContext::destroyImageViews() {
  for (VkFramebuffer fb : fbos) vk::DestroyFramebuffer(dev, fb);
  for (VkImageView v : views) vk::DestroyImageView(dev, v);
  fbos.clear();
  views.clear();
}

base::Result<std::unique_ptr<context>> newWaylandVulkanContext(wlView& w) {
  return newContext(
      "VK_KHR_wayland_surface",
      [&](VkInstance inst) -> base::Result<VkSurfaceKHR> {
        if (w.surface() == nullptr) return base::Fail("wayland: no surface");
        return vk::CreateWaylandSurface(inst, w.display(), w.surface());
      },
      [&](VkInstance inst, VkSurfaceKHR surf, std::unique_ptr<vkContext> ctx) -> std::unique_ptr<context> {
        return std::make_unique<wlVkContext>(w, inst, surf, std::move(ctx));
      });
}

base::Result<std::unique_ptr<context>> newX11VulkanContext(const x11View& w) {
  return newContext(
      "VK_KHR_xlib_surface",
      [&](VkInstance inst) {
        return vk::CreateXlibSurface(inst, static_cast<Display*>(w.display), ::Window(w.window));
      },
      [&](VkInstance inst, VkSurfaceKHR surf, std::unique_ptr<vkContext> ctx) -> std::unique_ptr<context> {
        return std::make_unique<x11VkContext>(w, inst, surf, std::move(ctx));
      });
}

vkContext* vulkanContextOf(context& c) {
  auto* s = dynamic_cast<surfaceContext*>(&c);
  return s != nullptr ? s->vk() : nullptr;
}

VkSurfaceKHR vulkanSurfaceOf(context& c) {
  auto* s = dynamic_cast<surfaceContext*>(&c);
  return s != nullptr ? s->surface() : VK_NULL_HANDLE;
}

}  // namespace vetra::app::detail
