// Textures, buffers, shaders, pipelines, descriptor sets and draws of the Vulkan back end.
#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cstring>

#include "base/panic.h"
#include "toolkit/gpu/internal/vulkan/backend.h"

namespace vetra::gpu::vulkan {
namespace {

VkFormat formatFor(driver::TextureFormat f) {
  switch (f) {
    case driver::TexFormatSRGBA8: return VK_FORMAT_R8G8B8A8_SRGB;
    case driver::TexFormatFloat: return VK_FORMAT_R16_SFLOAT;
    case driver::TexFormatRGBA8: return VK_FORMAT_R8G8B8A8_UNORM;
    default: base::panic("unsupported texture format");
  }
}

VkFormat vertFormatFor(driver::DataType t, int components) {
  if (t == driver::DataFloat) {
    switch (components) {
      case 1: return VK_FORMAT_R32_SFLOAT;
      case 2: return VK_FORMAT_R32G32_SFLOAT;
      case 3: return VK_FORMAT_R32G32B32_SFLOAT;
      case 4: return VK_FORMAT_R32G32B32A32_SFLOAT;
      default: break;
    }
  }
  base::panic("unsupported data type");
}

VkBlendFactor blendFactor(driver::BlendFactor f) {
  switch (f) {
    case driver::FactorOne: return VK_BLEND_FACTOR_ONE;
    case driver::FactorOneMinusSrcAlpha: return VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA;
    case driver::FactorZero: return VK_BLEND_FACTOR_ZERO;
    case driver::FactorDstColor: return VK_BLEND_FACTOR_DST_COLOR;
  }
  base::panic("unknown blend factor");
}

VkFilter filterFor(driver::TextureFilter f) {
  return f == driver::TexFilterNearest ? VK_FILTER_NEAREST : VK_FILTER_LINEAR;
}

Backend& backendOf(Backend* b, const char* what) {
  if (b == nullptr) base::panic(fmt::format("vulkan: {} not made by this back end", what));
  return *b;
}

base::Result<descPool> createPipelineLayout(VkDevice dev, std::span<const VkPushConstantRange> ranges,
                                            const driver::ShaderSource& src) {
  descPool d;
  std::vector<vk::DescriptorSetLayoutBinding> binds;
  for (const driver::TextureBinding& t : src.Textures) {
    binds.push_back({uint32_t(t.Binding), VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, VK_SHADER_STAGE_FRAGMENT_BIT});
    d.texBinds.push_back(t.Binding);
  }
  for (int b : src.StorageImages) {
    binds.push_back({uint32_t(b), VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, VK_SHADER_STAGE_COMPUTE_BIT});
    d.imgBinds.push_back(b);
  }
  for (int b : src.StorageBuffers) {
    binds.push_back({uint32_t(b), VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, VK_SHADER_STAGE_COMPUTE_BIT});
    d.bufBinds.push_back(b);
  }
  if (!binds.empty()) {
    TRY_ASSIGN(d.descLayout, vk::CreateDescriptorSetLayout(dev, binds));
  }
  std::span<const VkDescriptorSetLayout> sets;
  if (d.descLayout != VK_NULL_HANDLE) sets = {&d.descLayout, 1};
  auto layout = vk::CreatePipelineLayout(dev, ranges, sets);
  if (!layout) {
    if (d.descLayout != VK_NULL_HANDLE) vk::DestroyDescriptorSetLayout(dev, d.descLayout);
    return base::Fail(layout.error());
  }
  d.layout = *layout;
  return d;
}

}  // namespace

// ---- Textures ----

base::Result<std::unique_ptr<driver::Texture>> Backend::NewTexture(driver::TextureFormat format, int width,
                                                                   int height, driver::TextureFilter minFilter,
                                                                   driver::TextureFilter magFilter,
                                                                   driver::BufferBinding bindings) {
  const VkFormat f = formatFor(format);
  int mipmaps = 1;
  if (minFilter == driver::TexFilterLinearMipmap) mipmaps = std::bit_width(unsigned(std::max(width, height)));
  if (minFilter > driver::TexFilterLinearMipmap || magFilter > driver::TexFilterLinearMipmap) {
    base::panic("unknown filter");
  }
  const VkSamplerMipmapMode mipmapMode =
      minFilter == driver::TexFilterLinearMipmap ? VK_SAMPLER_MIPMAP_MODE_LINEAR : VK_SAMPLER_MIPMAP_MODE_NEAREST;
  VkImageUsageFlags usage = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
  if (bindings & driver::BindingSampled) usage |= VK_IMAGE_USAGE_SAMPLED_BIT;
  if (bindings & driver::BindingTarget) usage |= VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
  if (bindings & (driver::BindingShaderStorageRead | driver::BindingShaderStorageWrite)) {
    usage |= VK_IMAGE_USAGE_STORAGE_BIT;
  }
  TRY_ASSIGN(std::unique_ptr<Texture> t,
             newTexture(f, width, height, mipmaps, filterFor(minFilter), filterFor(magFilter), mipmapMode, usage));
  t->passLayout = (bindings & driver::BindingSampled) ? VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL
                                                      : VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
  return std::unique_ptr<driver::Texture>(std::move(t));
}

base::Result<std::unique_ptr<Texture>> Backend::newTexture(VkFormat f, int width, int height, int mipmaps,
                                                           VkFilter minFilter, VkFilter magFilter,
                                                           VkSamplerMipmapMode mipmapMode, VkImageUsageFlags usage) {
  auto sampler = vk::CreateSampler(dev, minFilter, magFilter, mipmapMode);
  if (!sampler) return base::Fail(mapErr(sampler.error()));
  auto img = vk::CreateImage(physDev, dev, f, width, height, mipmaps, usage);
  if (!img) {
    vk::DestroySampler(dev, *sampler);
    return base::Fail(mapErr(img.error()));
  }
  auto destroyImage = [&] {
    vk::DestroySampler(dev, *sampler);
    vk::DestroyImage(dev, img->Image);
    vk::FreeMemory(dev, img->Memory);
  };
  auto view = vk::CreateImageView(dev, img->Image, f);
  if (!view) {
    destroyImage();
    return base::Fail(mapErr(view.error()));
  }

  auto t = std::make_unique<Texture>();
  t->backend = this;
  t->img = img->Image;
  t->mem = img->Memory;
  t->view = *view;
  t->sampler = *sampler;
  t->layout = VK_IMAGE_LAYOUT_UNDEFINED;
  t->width = width;
  t->height = height;
  t->format = f;
  t->mipmaps = mipmaps;
  if (usage & VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT) {
    // The framebuffer needs a render pass of the format; the cached ones are compatible with it.
    auto pass = vk::CreateRenderPass(dev, f, VK_ATTACHMENT_LOAD_OP_DONT_CARE, VK_IMAGE_LAYOUT_UNDEFINED,
                                     VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, {});
    base::Result<VkFramebuffer> fb = pass ? vk::CreateFramebuffer(dev, *pass, *view, width, height)
                                          : base::Result<VkFramebuffer>(base::Fail(pass.error()));
    if (pass) vk::DestroyRenderPass(dev, *pass);
    if (!fb) {
      destroyImage();
      vk::DestroyImageView(dev, *view);
      return base::Fail(mapErr(fb.error()));
    }
    t->fbo = *fb;
  }
  return t;
}

void Texture::Upload(image::Point offset, image::Point size, std::span<const uint8_t> pixels, int stride) {
  Backend& b = backendOf(backend, "texture");
  VkCommandBuffer cmd = b.ensureCmdBuf();
  if (cmd == VK_NULL_HANDLE) return;
  const size_t row = size_t(4) * size_t(size.X);
  if (stride == 0) stride = 4 * width;
  Backend::staged st = b.stagingBuffer(int(row) * size.Y);
  if (st.buf == nullptr) return;
  for (int r = 0; r < size.Y; r++) {
    std::span<const uint8_t> src = pixels.subspan(size_t(r) * size_t(stride));
    if (src.size() < row) base::panic("vulkan: texture upload shorter than its rows");
    std::memcpy(st.view.data() + size_t(r) * row, src.data(), row);
  }
  imageBarrier(cmd, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_PIPELINE_STAGE_TRANSFER_BIT,
               VK_ACCESS_TRANSFER_WRITE_BIT);
  vk::CmdCopyBufferToImage(
      cmd, st.buf->buf, img, layout,
      vk::BuildBufferImageCopy(VkDeviceSize(st.offset), uint32_t(size.X), offset.X, offset.Y, uint32_t(size.X),
                               uint32_t(size.Y)));
  if (mipmaps <= 1) return;
  auto levelDone = [&](uint32_t level) {
    const VkImageMemoryBarrier mb =
        vk::BuildImageMemoryBarrier(img, VK_ACCESS_TRANSFER_WRITE_BIT, VK_ACCESS_TRANSFER_READ_BIT,
                                    VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, level, 1);
    vk::CmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT,
                           VK_DEPENDENCY_BY_REGION_BIT, {}, {}, {&mb, 1});
  };
  int w = width, h = height;
  for (int i = 1; i < mipmaps; i++) {
    levelDone(uint32_t(i - 1));
    const int nw = std::max(w / 2, 1), nh = std::max(h / 2, 1);
    const VkImageBlit blit = vk::BuildImageBlit(uint32_t(i - 1), w, h, uint32_t(i), nw, nh);
    vk::CmdBlitImage(cmd, img, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, img, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                     {&blit, 1}, VK_FILTER_LINEAR);
    w = nw;
    h = nh;
  }
  levelDone(uint32_t(mipmaps - 1));
  layout = VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
}

void Texture::Release() {
  if (foreign) base::panic("external textures cannot be released");
  Backend& b = backendOf(backend, "texture");
  b.deferFunc([fbo = fbo, sampler = sampler, view = view, img = img, mem = mem](VkDevice d) {
    if (fbo != VK_NULL_HANDLE) vk::DestroyFramebuffer(d, fbo);
    vk::DestroySampler(d, sampler);
    vk::DestroyImageView(d, view);
    vk::DestroyImage(d, img);
    vk::FreeMemory(d, mem);
  });
  *this = Texture();
}

void Backend::PrepareTexture(driver::Texture* t) {
  auto* tex = dynamic_cast<Texture*>(t);
  if (tex == nullptr) base::panic("vulkan: texture not made by this back end");
  VkCommandBuffer cmd = ensureCmdBuf();
  if (cmd == VK_NULL_HANDLE) return;
  tex->imageBarrier(cmd, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT,
                    VK_ACCESS_SHADER_READ_BIT);
}

void Backend::BindTexture(int unit, driver::Texture* t) {
  if (unit < 0 || unit > 3) base::panic(fmt::format("vulkan: texture unit {} out of range", unit));
  auto* tex = dynamic_cast<Texture*>(t);
  if (t != nullptr && tex == nullptr) base::panic("vulkan: texture not made by this back end");
  // The same texture again changes nothing in the set already written and bound; within a
  // frame a different texture always has another view, since destruction waits for the next.
  const VkImageView view = tex != nullptr ? tex->view : VK_NULL_HANDLE;
  if (desc.texBinds[unit] == tex && desc.texViews[unit] == view && tex != nullptr) return;
  desc.texBinds[unit] = tex;
  desc.texViews[unit] = view;
  desc.dirty = true;
}

// ---- Buffers ----

base::Result<std::unique_ptr<Buffer>> Backend::newBuffer(VkDeviceSize size, VkBufferUsageFlags usage,
                                                         VkMemoryPropertyFlags flags) {
  TRY_ASSIGN(vk::Buffer vb, vk::CreateBuffer(physDev, dev, size, usage, flags));
  auto b = std::make_unique<Buffer>();
  b->backend = this;
  b->buf = vb.Buffer;
  b->mem = vb.Memory;
  b->usage = usage;
  return b;
}

base::Result<std::unique_ptr<driver::Buffer>> Backend::NewBuffer(driver::BufferBinding binding, int size) {
  if (binding & driver::BindingUniforms) {
    auto b = std::make_unique<Buffer>();
    b->backend = this;
    b->store.assign(size_t(size), 0);
    return std::unique_ptr<driver::Buffer>(std::move(b));
  }
  VkBufferUsageFlags usage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT;
  if (binding & driver::BindingIndices) usage |= VK_BUFFER_USAGE_INDEX_BUFFER_BIT;
  if (binding & driver::BindingVertices) usage |= VK_BUFFER_USAGE_VERTEX_BUFFER_BIT;
  if (binding & (driver::BindingShaderStorageRead | driver::BindingShaderStorageWrite)) {
    usage |= VK_BUFFER_USAGE_STORAGE_BUFFER_BIT;
  }
  auto b = newBuffer(VkDeviceSize(size), usage, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
  if (!b) return base::Fail(mapErr(b.error()));
  return std::unique_ptr<driver::Buffer>(std::move(*b));
}

base::Result<std::unique_ptr<driver::Buffer>> Backend::NewImmutableBuffer(driver::BufferBinding binding,
                                                                          std::span<const uint8_t> data) {
  TRY_ASSIGN(auto b, NewBuffer(binding, int(data.size())));
  b->Upload(data);  // a failure of the upload ends the frame: FrameError tells it
  return b;
}

void Buffer::Upload(std::span<const uint8_t> data) {
  if (buf == VK_NULL_HANDLE) {
    std::memcpy(store.data(), data.data(), std::min(data.size(), store.size()));
    return;
  }
  Backend& b = backendOf(backend, "buffer");
  Backend::staged st = b.stagingBuffer(int(data.size()));
  if (st.buf == nullptr) return;
  std::memcpy(st.view.data(), data.data(), data.size());
  VkCommandBuffer cmd = b.ensureCmdBuf();
  if (cmd == VK_NULL_HANDLE) return;
  barrier(cmd, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_ACCESS_TRANSFER_WRITE_BIT);
  vk::CmdCopyBuffer(cmd, st.buf->buf, buf, VkDeviceSize(st.offset), 0, VkDeviceSize(data.size()));
  VkAccessFlags read = 0;
  if (usage & VK_BUFFER_USAGE_INDEX_BUFFER_BIT) read |= VK_ACCESS_INDEX_READ_BIT;
  if (usage & VK_BUFFER_USAGE_VERTEX_BUFFER_BIT) read |= VK_ACCESS_VERTEX_ATTRIBUTE_READ_BIT;
  if (read != 0) barrier(cmd, VK_PIPELINE_STAGE_VERTEX_INPUT_BIT, read);
}

void Buffer::Release() {
  if (buf != VK_NULL_HANDLE) {
    backendOf(backend, "buffer").deferFunc([buf = buf, mem = mem](VkDevice d) {
      vk::DestroyBuffer(d, buf);
      vk::FreeMemory(d, mem);
    });
  }
  *this = Buffer();
}

void Backend::BindVertexBuffer(driver::Buffer* b, int offset) {
  VkCommandBuffer cmd = currentCmdBuf();
  if (cmd == VK_NULL_HANDLE) return;
  auto* vb = dynamic_cast<Buffer*>(b);
  if (vb == nullptr || pipe == nullptr) base::panic("vulkan: vertex buffer bound without a pipeline or buffer");
  bindings.assign(size_t(pipe->ninputs), vb->buf);
  offsets.assign(size_t(pipe->ninputs), VkDeviceSize(offset));
  if (pipe->ninputs > 0) vk::CmdBindVertexBuffers(cmd, 0, bindings, offsets);
}

void Backend::BindIndexBuffer(driver::Buffer* b) {
  VkCommandBuffer cmd = currentCmdBuf();
  if (cmd == VK_NULL_HANDLE) return;
  auto* ib = dynamic_cast<Buffer*>(b);
  if (ib == nullptr) base::panic("vulkan: buffer not made by this back end");
  vk::CmdBindIndexBuffer(cmd, ib->buf, 0, VK_INDEX_TYPE_UINT16);
}

void Backend::BindUniforms(driver::Buffer* b) {
  VkCommandBuffer cmd = currentCmdBuf();
  if (cmd == VK_NULL_HANDLE) return;
  auto* ub = dynamic_cast<Buffer*>(b);
  if (ub == nullptr || pipe == nullptr) base::panic("vulkan: uniforms bound without a pipeline or buffer");
  const std::span<const std::byte> bytes = std::as_bytes(std::span(ub->store));
  for (const VkPushConstantRange& r : pipe->pushRanges) {
    if (size_t(r.offset) + r.size > bytes.size()) base::panic("vulkan: uniforms buffer shorter than a push range");
    vk::CmdPushConstants(cmd, pipe->desc.layout, r.stageFlags, r.offset, bytes.subspan(r.offset, r.size));
  }
}

// ---- Shaders and pipelines ----

namespace {

base::Result<std::unique_ptr<Shader>> newShader(VkDevice dev, VkShaderStageFlags stage,
                                                const driver::ShaderSource& src) {
  TRY_ASSIGN(VkShaderModule m, vk::CreateShaderModule(dev, std::as_bytes(src.SPIRV)));
  auto s = std::make_unique<Shader>();
  s->dev = dev;
  s->module = m;
  s->src = src;
  if (!src.Uniforms.Locations.empty()) {
    int off = src.Uniforms.Locations[0].Offset;
    for (const driver::UniformLocation& u : src.Uniforms.Locations) off = std::min(off, u.Offset);
    // The reflected block size counts from the start of the block, so a stage whose uniforms
    // start further in (the fragment stages at 96 or 112) pushes only the bytes from there on.
    const int size = src.Uniforms.Size > off ? src.Uniforms.Size - off : src.Uniforms.Size;
    s->pushRange = {stage, uint32_t(off), uint32_t(size)};
  }
  return s;
}

bool isZero(const VkPushConstantRange& r) { return r.stageFlags == 0 && r.offset == 0 && r.size == 0; }

}  // namespace

base::Result<std::unique_ptr<driver::VertexShader>> Backend::NewVertexShader(const driver::ShaderSource& src) {
  auto s = newShader(dev, VK_SHADER_STAGE_VERTEX_BIT, src);
  if (!s) return base::Fail(mapErr(s.error()));
  return std::unique_ptr<driver::VertexShader>(std::move(*s));
}

base::Result<std::unique_ptr<driver::FragmentShader>> Backend::NewFragmentShader(const driver::ShaderSource& src) {
  auto s = newShader(dev, VK_SHADER_STAGE_FRAGMENT_BIT, src);
  if (!s) return base::Fail(mapErr(s.error()));
  return std::unique_ptr<driver::FragmentShader>(std::move(*s));
}

void Shader::Release() {
  if (module != VK_NULL_HANDLE) vk::DestroyShaderModule(dev, module);
  *this = Shader();
}

base::Result<std::unique_ptr<driver::Pipeline>> Backend::NewPipeline(const driver::PipelineDesc& d) {
  auto* vs = dynamic_cast<Shader*>(d.VertexShader);
  auto* fs = dynamic_cast<Shader*>(d.FragmentShader);
  if (vs == nullptr || fs == nullptr) base::panic("vulkan: shader not made by this back end");
  std::vector<VkPushConstantRange> ranges;
  if (!isZero(vs->pushRange)) ranges.push_back(vs->pushRange);
  if (!isZero(fs->pushRange)) ranges.push_back(fs->pushRange);
  auto layout = createPipelineLayout(dev, ranges, fs->src);
  if (!layout) return base::Fail(mapErr(layout.error()));
  descPool dp = std::move(*layout);

  VkPrimitiveTopology topology;
  switch (d.Topology) {
    case driver::TopologyStrip: topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP; break;
    case driver::TopologyList: topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST; break;
    default: base::panic("unknown topology");
  }
  const std::vector<driver::InputDesc>& inputs = d.VertexLayout.Inputs;
  if (inputs.size() > vs->src.Inputs.size()) base::panic("vulkan: vertex layout has more inputs than the shader");
  std::vector<vk::VertexInputBindingDescription> binds;
  std::vector<vk::VertexInputAttributeDescription> attrs;
  for (size_t j = 0; j < inputs.size(); j++) {
    const driver::InputLocation& in = vs->src.Inputs[j];
    binds.push_back({uint32_t(j), uint32_t(d.VertexLayout.Stride)});
    attrs.push_back({uint32_t(in.Location), uint32_t(j), vertFormatFor(in.Type, in.Size), uint32_t(inputs[j].Offset)});
  }
  const VkFormat target = d.PixelFormat == driver::TexFormatOutput ? outFormat : formatFor(d.PixelFormat);
  const bool blend = d.BlendDesc.IsEnabled();
  const VkBlendFactor src = blendFactor(d.BlendDesc.SrcFactor);
  const VkBlendFactor dst = blendFactor(d.BlendDesc.DstFactor);

  auto pass = vk::CreateRenderPass(dev, target, VK_ATTACHMENT_LOAD_OP_DONT_CARE, VK_IMAGE_LAYOUT_UNDEFINED,
                                   VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, {});
  if (!pass) {
    dp.release(dev);
    return base::Fail(mapErr(pass.error()));
  }
  auto p = vk::CreateGraphicsPipeline(dev, *pass, vs->module, fs->module, blend, src, dst, topology, dp.layout, binds,
                                      attrs, /*dynamicScissor=*/true);
  vk::DestroyRenderPass(dev, *pass);
  if (!p) {
    dp.release(dev);
    return base::Fail(mapErr(p.error()));
  }
  auto st = std::make_shared<pipelineState>();
  st->pipe = *p;
  st->desc = std::move(dp);
  st->pushRanges = std::move(ranges);
  st->ninputs = int(inputs.size());
  allPipes.push_back(st);
  auto h = std::make_unique<Pipeline>();
  h->backend = this;
  h->state = std::move(st);
  return std::unique_ptr<driver::Pipeline>(std::move(h));
}

void Pipeline::Release() {
  if (!state) return;
  backendOf(backend, "pipeline").deferFunc([pipe = state->pipe, desc = std::move(state->desc)](VkDevice d) mutable {
    desc.release(d);
    vk::DestroyPipeline(d, pipe);
  });
  state->pipe = VK_NULL_HANDLE;
  state->desc = descPool();
  state.reset();
  backend = nullptr;
}

void descPool::release(VkDevice dev) {
  if (pool != VK_NULL_HANDLE) vk::DestroyDescriptorPool(dev, pool);
  if (descLayout != VK_NULL_HANDLE) vk::DestroyDescriptorSetLayout(dev, descLayout);
  if (layout != VK_NULL_HANDLE) vk::DestroyPipelineLayout(dev, layout);
  *this = descPool();
}

void Backend::BindPipeline(driver::Pipeline* p) {
  auto* h = dynamic_cast<Pipeline*>(p);
  if (h == nullptr || h->backend != this || !h->state) base::panic("vulkan: pipeline not made by this back end");
  // Binding the pipeline again leaves its bound set in place: only a change asks for a new one.
  if (pipe != h->state.get()) {
    pipe = h->state.get();
    desc.dirty = pipe->desc.descLayout != VK_NULL_HANDLE;
  }
  VkCommandBuffer cmd = currentCmdBuf();
  if (cmd == VK_NULL_HANDLE) return;
  vk::CmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, pipe->pipe);
}

// ---- Descriptor sets and draws ----

bool descPool::bindDescriptorSet(Backend& b, VkCommandBuffer cmd, VkPipelineBindPoint point,
                                 std::span<Texture* const> textures, std::span<Buffer* const> buffers) {
  if (size_t(size) == sets.size()) {
    if (descLayout == VK_NULL_HANDLE) base::panic("vulkan: descriptor set is dirty, but pipeline has empty layout");
    if (pool != VK_NULL_HANDLE) {
      b.deferFunc([old = pool](VkDevice d) { vk::DestroyDescriptorPool(d, old); });
    }
    const int n = std::max(100, 2 * int(sets.size()));
    std::vector<VkDescriptorPoolSize> sizes;
    if (!texBinds.empty()) sizes.push_back({VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, uint32_t(texBinds.size() * n)});
    if (!imgBinds.empty()) sizes.push_back({VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, uint32_t(imgBinds.size() * n)});
    if (!bufBinds.empty()) sizes.push_back({VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, uint32_t(bufBinds.size() * n)});
    auto p = vk::CreateDescriptorPool(b.dev, uint32_t(n), sizes);
    if (!p) {
      pool = VK_NULL_HANDLE;
      sets.clear();
      size = 0;
      b.frameFailed(base::Wrapf(fmt::format("vulkan: failed to allocate descriptor pool with {} descriptors: {}", n,
                                            p.error().Message()),
                                p.error()));
      return false;
    }
    pool = *p;
    auto s = vk::AllocateDescriptorSets(b.dev, pool, descLayout, n);
    if (!s) {
      b.frameFailed(base::Wrapf(fmt::format("vulkan: failed to allocate descriptor with {} sets: {}", n,
                                            s.error().Message()),
                                s.error()));
      return false;
    }
    sets = std::move(*s);
    size = 0;
  }
  VkDescriptorSet set = sets[size_t(size)];
  size++;
  auto slot = [](auto slots, int binding) {
    if (binding < 0 || binding > 3) base::panic(fmt::format("vulkan: binding {} out of range", binding));
    auto* r = slots[size_t(binding)];
    if (r == nullptr) base::panic(fmt::format("vulkan: nothing bound to binding {}", binding));
    return r;
  };
  for (int bnd : texBinds) {
    Texture* t = slot(textures, bnd);
    vk::UpdateDescriptorSet(b.dev, vk::BuildWriteDescriptorSetImage(set, uint32_t(bnd),
                                                                    VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER,
                                                                    t->sampler, t->view,
                                                                    VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL));
  }
  for (int bnd : imgBinds) {
    Texture* t = slot(textures, bnd);
    vk::UpdateDescriptorSet(b.dev, vk::BuildWriteDescriptorSetImage(set, uint32_t(bnd), VK_DESCRIPTOR_TYPE_STORAGE_IMAGE,
                                                                    VK_NULL_HANDLE, t->view, VK_IMAGE_LAYOUT_GENERAL));
  }
  for (int bnd : bufBinds) {
    Buffer* buf = slot(buffers, bnd);
    vk::UpdateDescriptorSet(b.dev, vk::BuildWriteDescriptorSetBuffer(set, uint32_t(bnd),
                                                                     VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, buf->buf));
  }
  vk::CmdBindDescriptorSets(cmd, point, layout, 0, {&set, 1});
  return true;
}

bool Backend::bindDirtySet(VkCommandBuffer cmd) {
  if (!desc.dirty) return true;
  if (pipe == nullptr) base::panic("vulkan: draw without a pipeline");
  if (!pipe->desc.bindDescriptorSet(*this, cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, desc.texBinds, desc.bufBinds)) {
    return false;
  }
  desc.dirty = false;
  return true;
}

void Backend::DrawArrays(int off, int count) {
  VkCommandBuffer cmd = currentCmdBuf();
  if (cmd == VK_NULL_HANDLE || !bindDirtySet(cmd)) return;
  vk::CmdDraw(cmd, uint32_t(count), 1, uint32_t(off), 0);
}

void Backend::DrawElements(int off, int count) {
  VkCommandBuffer cmd = currentCmdBuf();
  if (cmd == VK_NULL_HANDLE || !bindDirtySet(cmd)) return;
  vk::CmdDrawIndexed(cmd, uint32_t(count), 1, uint32_t(off), 0, 0);
}

}  // namespace vetra::gpu::vulkan
