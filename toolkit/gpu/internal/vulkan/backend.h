// The Vulkan back end of the GPU renderer's device interface.
//
// The window's Vulkan context owns the instance, the device, the queue and the swapchain; it
// hands the renderer a `driver::Vulkan` value and, every frame, a `driver::VulkanRenderTarget`
// for the acquired image. The back end records all of a frame's work into one command buffer
// and submits it at `EndFrame`, waiting on the target's acquire semaphore and signalling its
// rendering-done semaphore and fence. Frames without a window target (tests, the renderer's
// start-up bracket) use the back end's own fence and wait for it at `EndFrame`, so at most one
// frame is in flight and the next `BeginFrame` may reuse command buffers, staging space and
// descriptor sets and destroy what the previous frame released.
//
//   auto dev = driver::NewDevice(driver::Vulkan{...});      // this back end registers itself
//   driver::Texture* out = (*dev)->BeginFrame(&target, true, {w, h});
//   (*dev)->BeginRenderPass(out, {driver::LoadClear, colour});
//   ...
//   (*dev)->EndFrame();
//
// State tracking: every texture remembers the layout its recorded commands leave it in and the
// stage and access of its last use, and every buffer its last use, so each transition records
// one barrier naming the right source. Uniform values travel as push constants cut from the
// host bytes of a uniforms buffer; each shader texture binding b samples the texture bound to
// unit b, through a descriptor set written whenever the bound textures or pipeline changed.
//
// A window's image that takes copies (`VulkanRenderTarget::TransferDst`) is not drawn into:
// the frame draws into the back end's kept image of the window's size and format, which holds
// the last frame, and `EndFrame` copies it whole into the window's image. So a frame can redraw
// only what changed (`Scissor`, `KeptAge`) whatever the swapchain does with its images; a new
// size makes a new kept image, whose first frame is drawn whole. Other window images are drawn
// into directly, as before, and every frame into them is a full one.
//
// Scissor: set with `Scissor` before a render pass, it limits the pass's render area (so a
// clear clears only that rectangle) and the draws (a dynamic scissor, set with each `Viewport`).
//
// Errors: constructors return theirs, a lost device as `driver::ErrDeviceLost`. A lost device at
// command-buffer allocation, begin, end or submission makes the back end mark the device lost
// (`DeviceLost`) and record and submit nothing more; the window's context reports
// `ErrDeviceLost` at its next `RenderTarget` or `Present`, which makes the window build context
// and renderer anew. Any other failure of the device inside a frame (memory for staging space, a
// render pass, descriptor sets; a command buffer) also ends the recording, and `FrameError`
// returns it after `EndFrame`: the renderer's construction and frames return it, so the window
// closes saying why. Misuse stops the program.
//
// Choices of this back end: a shader's push-constant range runs from its first uniform to the
// end of the reflected block (the block size counts from offset 0, so the fragment stages push
// 16 or 32 bytes from offset 112 or 96, not a whole block from there); staging space handed out
// in a frame starts on a multiple of 4 bytes, as copies into images need; binding the same
// pipeline or the same texture again asks for no new descriptor set; a handle of another back
// end, a unit or binding above 3, a draw without a pipeline and a texture binding with nothing
// bound stop the program with a "vulkan: " message.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "toolkit/gpu/internal/driver/driver.h"
#include "toolkit/internal/vk/vk.h"

namespace vetra::gpu::vulkan {

namespace vk = internal::vk;

class Backend;

// The pipeline stage and access of a resource's last recorded use; zero when it has none.
struct useScope {
  VkPipelineStageFlags stage = 0;
  VkAccessFlags access = 0;
};

class Texture final : public driver::Texture {
 public:
  void Upload(image::Point offset, image::Point size, std::span<const uint8_t> pixels, int stride) override;
  void Release() override;
  // Records the transition to `layout` (or only the dependency, when the layout stays) after
  // the texture's last use.
  void imageBarrier(VkCommandBuffer cmd, VkImageLayout layout, VkPipelineStageFlags stage, VkAccessFlags access);

  Backend* backend = nullptr;
  VkImage img = VK_NULL_HANDLE;
  VkDeviceMemory mem = VK_NULL_HANDLE;
  VkImageView view = VK_NULL_HANDLE;
  VkSampler sampler = VK_NULL_HANDLE;
  VkFramebuffer fbo = VK_NULL_HANDLE;
  VkFormat format = VK_FORMAT_UNDEFINED;
  int mipmaps = 1;
  VkImageLayout layout = VK_IMAGE_LAYOUT_UNDEFINED;      // once the recorded commands have run
  VkImageLayout passLayout = VK_IMAGE_LAYOUT_UNDEFINED;  // what a render pass into it leaves
  int width = 0, height = 0;
  VkSemaphore acquire = VK_NULL_HANDLE;  // waited on before the first pass into it
  bool foreign = false;                  // a presentation image the back end does not own
  useScope scope;
};

class Buffer final : public driver::Buffer {
 public:
  void Upload(std::span<const uint8_t> data) override;
  void Release() override;
  void barrier(VkCommandBuffer cmd, VkPipelineStageFlags stage, VkAccessFlags access);

  Backend* backend = nullptr;
  VkBuffer buf = VK_NULL_HANDLE;  // none for a host-only uniforms buffer
  std::vector<uint8_t> store;     // the bytes of a uniforms buffer
  VkDeviceMemory mem = VK_NULL_HANDLE;
  VkBufferUsageFlags usage = 0;
  useScope scope;
};

class Shader final : public driver::VertexShader, public driver::FragmentShader {
 public:
  void Release() override;

  VkDevice dev = VK_NULL_HANDLE;
  VkShaderModule module = VK_NULL_HANDLE;
  VkPushConstantRange pushRange{};  // all zero without uniforms
  driver::ShaderSource src;
};

// The layouts and descriptor sets of one pipeline.
struct descPool {
  VkPipelineLayout layout = VK_NULL_HANDLE;
  VkDescriptorSetLayout descLayout = VK_NULL_HANDLE;  // none when the pipeline binds nothing
  VkDescriptorPool pool = VK_NULL_HANDLE;             // none before the first bind
  std::vector<VkDescriptorSet> sets;
  int size = 0;  // sets used this frame
  std::vector<int> texBinds, imgBinds, bufBinds;

  // False when no set could be had: the frame has failed (Backend::frameFailed).
  bool bindDescriptorSet(Backend& b, VkCommandBuffer cmd, VkPipelineBindPoint point,
                         std::span<Texture* const> textures, std::span<Buffer* const> buffers);
  void release(VkDevice dev);
};

// A pipeline's Vulkan state, shared by its handle and the back end's list of pipelines, which
// outlives the handle until the next frame drops the released ones.
struct pipelineState {
  VkPipeline pipe = VK_NULL_HANDLE;  // none once released
  std::vector<VkPushConstantRange> pushRanges;
  int ninputs = 0;
  descPool desc;
};

class Pipeline final : public driver::Pipeline {
 public:
  void Release() override;

  Backend* backend = nullptr;
  std::shared_ptr<pipelineState> state;
};

struct passKey {
  uint32_t fmt = 0;
  uint32_t loadAct = 0;
  uint32_t initLayout = 0;
  uint32_t finalLayout = 0;
  friend auto operator<=>(const passKey&, const passKey&) = default;
};

class Backend final : public driver::Device {
 public:
  [[nodiscard]] static base::Result<std::unique_ptr<Backend>> New(const driver::Vulkan& api);
  ~Backend() override = default;

  driver::Texture* BeginFrame(const driver::RenderTarget* target, bool clear, image::Point viewport) override;
  void BeginRenderPass(driver::Texture* tex, const driver::LoadDesc& load) override;
  void BindIndexBuffer(driver::Buffer* buf) override;
  void BindPipeline(driver::Pipeline* p) override;
  void BindTexture(int unit, driver::Texture* tex) override;
  void BindUniforms(driver::Buffer* buf) override;
  void BindVertexBuffer(driver::Buffer* buf, int offset) override;
  driver::Caps Caps() const override { return {false, caps, 4096}; }
  void DrawArrays(int off, int count) override;
  void DrawElements(int off, int count) override;
  void EndFrame() override;
  void EndRenderPass() override;
  base::Result<std::unique_ptr<driver::Buffer>> NewBuffer(driver::BufferBinding binding, int size) override;
  base::Result<std::unique_ptr<driver::FragmentShader>> NewFragmentShader(const driver::ShaderSource& src) override;
  base::Result<std::unique_ptr<driver::Buffer>> NewImmutableBuffer(driver::BufferBinding binding,
                                                                   std::span<const uint8_t> data) override;
  base::Result<std::unique_ptr<driver::Pipeline>> NewPipeline(const driver::PipelineDesc& desc) override;
  base::Result<std::unique_ptr<driver::Texture>> NewTexture(driver::TextureFormat format, int width, int height,
                                                            driver::TextureFilter minFilter,
                                                            driver::TextureFilter magFilter,
                                                            driver::BufferBinding bindings) override;
  base::Result<std::unique_ptr<driver::VertexShader>> NewVertexShader(const driver::ShaderSource& src) override;
  void PrepareTexture(driver::Texture* tex) override;
  void Release() override;
  void Viewport(int x, int y, int width, int height) override;
  void Scissor(image::Rectangle r) override { scissor = r; }
  int KeptAge(const driver::RenderTarget* target, image::Point viewport) const override;
  // Copies the frame's output into a buffer of its own, submits what the frame recorded so
  // far and waits for it; the frame goes on in a new command buffer.
  bool ReadOutput(image::Point size, std::vector<uint8_t>& out) override;

  // Internal operations, shared by the resources and reached by tests.
  // The command buffer being recorded, begun on demand; none once the device is lost.
  VkCommandBuffer ensureCmdBuf();
  // The command buffer being recorded; without one the program stops. None once the device
  // is lost.
  VkCommandBuffer currentCmdBuf();
  void submitCmdBuf(VkFence fence);
  void deferFunc(std::function<void(VkDevice)> op);
  void runDefers();
  void resetPipes();
  struct staged {
    Buffer* buf = nullptr;
    std::span<std::byte> view;
    int offset = 0;
  };
  staged stagingBuffer(int n);
  VkRenderPass lookupPass(VkFormat fmt, VkAttachmentLoadOp load, VkImageLayout init, VkImageLayout final);
  base::Result<std::unique_ptr<Buffer>> newBuffer(VkDeviceSize size, VkBufferUsageFlags usage,
                                                  VkMemoryPropertyFlags flags);
  // An image with its sampler, view and (for colour-attachment use) framebuffer.
  base::Result<std::unique_ptr<Texture>> newTexture(VkFormat f, int width, int height, int mipmaps,
                                                    VkFilter minFilter, VkFilter magFilter,
                                                    VkSamplerMipmapMode mipmapMode, VkImageUsageFlags usage);

  VkPhysicalDevice physDev = VK_NULL_HANDLE;
  VkDevice dev = VK_NULL_HANDLE;
  VkQueue queue = VK_NULL_HANDLE;
  struct {
    VkCommandBuffer current = VK_NULL_HANDLE;
    VkCommandPool pool = VK_NULL_HANDLE;
    int used = 0;
    std::vector<VkCommandBuffer> buffers;
  } cmdPool;
  VkFormat outFormat = VK_FORMAT_UNDEFINED;
  struct {
    std::unique_ptr<Buffer> buf;
    std::span<std::byte> mem;
    int size = 0;
    int cap = 0;
  } staging;
  std::vector<std::function<void(VkDevice)>> defers;
  VkSemaphore frameSig = VK_NULL_HANDLE;
  VkFence frameFence = VK_NULL_HANDLE;
  std::vector<VkSemaphore> waitSems;
  std::vector<VkPipelineStageFlags> waitStages;
  std::vector<VkSemaphore> sigSems;
  VkFence fence = VK_NULL_HANDLE;
  std::vector<std::shared_ptr<pipelineState>> allPipes;
  pipelineState* pipe = nullptr;
  std::map<passKey, VkRenderPass> passes;
  std::vector<VkBuffer> bindings;
  std::vector<VkDeviceSize> offsets;
  struct {
    bool dirty = false;
    Texture* texBinds[4] = {};
    VkImageView texViews[4] = {};  // the views of texBinds when they were bound
    Buffer* bufBinds[4] = {};
  } desc;
  driver::Features caps;
  image::Rectangle scissor;  // the limit of the passes and draws that follow; empty: none
  // The kept image of the window's picture, and when it was last drawn: frames counts the
  // frames into a target, keptAt the one that drew the kept image (0: none yet).
  std::unique_ptr<Texture> kept;
  uint64_t frames = 0, keptAt = 0;
  bool copyOut = false;  // this frame draws into kept and copies it into output_'s image
  Texture* frameOut = nullptr;  // what BeginFrame returned for this frame's target
  bool inFrame = false;  // between BeginFrame and EndFrame
  // Set by a lost device at command-buffer allocation, begin, end or submission.
  bool lost = false;
  // The first other failure in a frame (no memory for staging space, a render pass or
  // descriptor sets; a command buffer that would not begin, end or submit).
  std::optional<base::Error> failure;

  // Marks the device lost, or records any other failure; either way the back end records and
  // submits nothing more.
  bool frameFailed(const base::Error& e);
  bool stopped() const { return lost || failure.has_value(); }
  base::Status FrameError() const override {
    if (failure) return base::Fail(*failure);
    return base::Ok();
  }

 private:
  Backend() = default;
  // Writes and binds a descriptor set when the bound textures or pipeline changed; false when
  // the frame failed.
  bool bindDirtySet(VkCommandBuffer cmd);
  // The kept image for a window's frame of the size, made anew when the size changed.
  Texture* keptFor(image::Point viewport);
  // Records the copy of the kept image into the window's image, ready to present.
  void copyKept(VkCommandBuffer cmd);
  Texture output_;  // the foreign texture of a window target
};

// Maps a lost device to driver::ErrDeviceLost; any other error is returned unchanged.
base::Error mapErr(base::Error e);

// The optimal-tiling feature words of R16_SFLOAT and R8G8B8A8_SRGB give these features: a float
// target needs sampling, rendering and blending, an sRGB texture sampling, blending and linear
// filtering. Bit 4 is always there.
driver::Features featuresFor(uint32_t r16f, uint32_t srgba8);

// Whether a back end on this device found it lost; the window's context asks before it waits or
// presents, and forgets the device when it destroys it.
bool DeviceLost(VkDevice dev);
void ForgetDevice(VkDevice dev);

// Registers Backend::New as the Vulkan constructor of driver::NewDevice (also done at start).
void Register();

}  // namespace vetra::gpu::vulkan
