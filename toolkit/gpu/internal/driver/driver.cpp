#include "toolkit/gpu/internal/driver/driver.h"

#include <fmt/format.h>

#include "base/panic.h"

namespace vetra::gpu::driver {

const base::Error ErrDeviceLost = base::Error::Sentinel("GPU device lost");

namespace {

OpenGLConstructor& openGLConstructor() {
  static OpenGLConstructor ctor;
  return ctor;
}

VulkanConstructor& vulkanConstructor() {
  static VulkanConstructor ctor;
  return ctor;
}

}  // namespace

bool BlendDesc::IsEnabled() const {
  bool copyOnly = SrcFactor == FactorOne || SrcFactor == FactorOneMinusSrcAlpha || SrcFactor == FactorZero;
  return !(DstFactor == FactorZero && copyOnly);
}

void SetOpenGLConstructor(OpenGLConstructor ctor) { openGLConstructor() = std::move(ctor); }

void SetVulkanConstructor(VulkanConstructor ctor) { vulkanConstructor() = std::move(ctor); }

base::Result<std::unique_ptr<Device>> NewDevice(const API& api) {
  if (auto* gl = dynamic_cast<const OpenGL*>(&api); gl && openGLConstructor()) return openGLConstructor()(*gl);
  if (auto* vk = dynamic_cast<const Vulkan*>(&api); vk && vulkanConstructor()) return vulkanConstructor()(*vk);
  return std::unexpected(base::Error(fmt::format("driver: no driver available for the API {}", api.KindName())));
}

void UploadImage(Texture* tex, image::Point offset, const image::RGBA& img) {
  image::Point size = img.Rect.Size();
  if (size.X <= 0 || size.Y <= 0) return;
  size_t n = size_t(size.Y - 1) * size_t(img.Stride) + 4 * size_t(size.X);
  if (img.Pix.size() < n) {
    base::panic(fmt::format("UploadImage: image of {} bytes is shorter than its {}x{} rectangle with stride {}",
                            img.Pix.size(), size.X, size.Y, img.Stride));
  }
  tex->Upload(offset, size, std::span<const uint8_t>(img.Pix.data(), n), img.Stride);
}

}  // namespace vetra::gpu::driver
