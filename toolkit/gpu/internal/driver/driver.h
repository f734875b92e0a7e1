// The contract between the GPU renderer and its back ends.
//
// The renderer draws through one abstract `Device`; the OpenGL ES and Vulkan back ends implement
// it. A window context says which graphics API it offers by an `API` value (`OpenGL` or
// `Vulkan`) and what a frame draws into by a `RenderTarget`; `NewDevice` turns the `API` value
// into a device through the constructor that the matching back end registered.
//
//   driver::SetOpenGLConstructor(&newGLDevice);           // once, by the back end
//   auto dev = driver::NewDevice(driver::OpenGL{});       // Result<std::unique_ptr<Device>>
//   driver::Texture* out = (*dev)->BeginFrame(nullptr, true, {w, h});
//   ...
//   (*dev)->EndFrame();
//
// Ownership. Every resource handle (`Texture`, `Buffer`, `Pipeline`, the shaders) is made by a
// device and comes back as a `std::unique_ptr`; its native object is freed by an explicit
// `Release`, which must run on the thread where the device's context is current. Destroying the
// C++ object does not free the native object, because a destructor cannot know that the context
// is current. The output texture of `BeginFrame` belongs to the device and is never released.
//
// Order. Work happens in frames: `BeginFrame`, then resource creation, uploads, `PrepareTexture`
// and render passes, then `EndFrame`. Uploads and `PrepareTexture` happen outside render passes;
// binds, `Viewport` and draws inside one; `BindPipeline` precedes `BindUniforms` and every draw.
// `NewPipeline` may also come inside a render pass (the renderer makes a pipeline when a frame
// first binds it).
//
// Left out on purpose: the compute, storage-binding, copy and timer operations, `ReadPixels` of
// a texture and `Download` of a buffer. Nothing in the toolkit calls them and neither back end
// offers them. The optional operations (`SharedTextureDevice::NewSharedTexture`,
// `FilterSettable::SetFilter`, `SharedLockable`) are separate interfaces that the renderer tests
// for with a cast.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "toolkit/image/image.h"
#include "toolkit/internal/f32color/f32color.h"

namespace vetra::gpu::driver {

using RGBA = internal::f32color::RGBA;

// The error by which a lost device is recognised everywhere: "GPU device lost".
extern const base::Error ErrDeviceLost;

// A set of device features.
struct Features {
  uint64_t Bits = 0;
  // True when every bit of f is set.
  constexpr bool Has(Features f) const { return (Bits & f.Bits) == f.Bits; }
  constexpr Features operator|(Features f) const { return {Bits | f.Bits}; }
  friend constexpr bool operator==(Features, Features) = default;
};

inline constexpr Features FeatureTimerQuery{1};
inline constexpr Features FeatureFloatTarget{2};
// Bit 4 (reported by Vulkan, read by nobody) has no name.
inline constexpr Features FeatureSRGBTexture{8};
// Scissor limits draws and render-pass clears to a rectangle.
inline constexpr Features FeatureScissor{16};

struct Caps {
  bool BottomLeftOrigin = false;
  driver::Features Features;
  int MaxTextureSize = 0;
  // The device rasterises on the CPU (Mesa's llvmpipe): its frames allocate and free their
  // working memory on the drawing thread.
  bool Software = false;
};

enum TextureFormat : uint8_t {
  TexFormatSRGBA8 = 0,
  TexFormatFloat = 1,
  TexFormatRGBA8 = 2,
  // The format of the presentation target; only a pipeline's PixelFormat.
  TexFormatOutput = 3,
};

enum TextureFilter : uint8_t {
  TexFilterNearest = 0,
  TexFilterLinear = 1,
  TexFilterLinearMipmap = 2,
};

enum BufferBinding : uint8_t {
  BindingIndices = 1,
  BindingVertices = 2,
  BindingUniforms = 4,  // excludes every other bit
  BindingSampled = 8,
  BindingTarget = 16,
  // Two shader-storage bindings; no caller sets them.
  BindingShaderStorageRead = 32,
  BindingShaderStorageWrite = 64,
};

constexpr BufferBinding operator|(BufferBinding a, BufferBinding b) { return BufferBinding(uint8_t(a) | uint8_t(b)); }

enum BlendFactor : uint8_t {
  FactorOne = 0,
  FactorOneMinusSrcAlpha = 1,
  FactorZero = 2,
  FactorDstColor = 3,
};

struct BlendDesc {
  BlendFactor SrcFactor = FactorOne;
  BlendFactor DstFactor = FactorOne;
  // False exactly when the destination factor is zero and the source factor one of the three
  // lowest codes: then blending would only copy (or clear) and is switched off.
  bool IsEnabled() const;
  friend bool operator==(const BlendDesc&, const BlendDesc&) = default;
};

enum DataType : uint8_t {
  DataFloat = 0,
  DataShort = 2,  // OpenGL only
};

struct InputDesc {
  DataType Type = DataFloat;
  int Size = 0;    // components, 1 to 4
  int Offset = 0;  // bytes from the start of a vertex
  friend bool operator==(const InputDesc&, const InputDesc&) = default;
};

struct VertexLayout {
  std::vector<InputDesc> Inputs;  // in the order of the vertex shader's inputs
  int Stride = 0;
  friend bool operator==(const VertexLayout&, const VertexLayout&) = default;
};

enum Topology : uint8_t {
  TopologyStrip = 0,
  TopologyList = 1,
};

enum LoadAction : uint8_t {
  LoadKeep = 0,
  LoadClear = 1,
  LoadInvalidate = 2,
};

struct LoadDesc {
  LoadAction Action = LoadKeep;
  RGBA ClearColor;  // linear, premultiplied
  friend bool operator==(const LoadDesc&, const LoadDesc&) = default;
};

// Records of the compiled shader tables. They point at static data of the generated tables.
struct InputLocation {
  std::string_view Name;
  int Location = 0;
  std::string_view Semantic;
  int SemanticIndex = 0;
  DataType Type = DataFloat;
  int Size = 0;
};

struct UniformLocation {
  std::string_view Name;
  DataType Type = DataFloat;
  int Size = 0;    // components
  int Offset = 0;  // bytes from the start of the block
};

struct UniformsReflection {
  std::span<const UniformLocation> Locations;
  int Size = 0;  // bytes of the whole block
};

struct TextureBinding {
  std::string_view Name;  // the sampler
  int Binding = 0;        // the texture unit
};

struct ShaderSource {
  std::string_view Name;
  std::string_view GLSL100ES;
  std::string_view GLSL150;
  std::span<const uint8_t> SPIRV;  // 4-byte aligned
  std::span<const InputLocation> Inputs;
  UniformsReflection Uniforms;
  std::span<const TextureBinding> Textures;
  std::span<const int> StorageImages;   // empty for every shader of the toolkit
  std::span<const int> StorageBuffers;  // empty for every shader of the toolkit
};

// What a frame draws into. The kinds are OpenGLRenderTarget, VulkanRenderTarget and a Texture
// made with BindingTarget by the same device.
class RenderTarget {
 public:
  virtual ~RenderTarget() = default;
  // The name of the kind, for messages.
  virtual std::string_view KindName() const = 0;
};

struct OpenGLRenderTarget final : RenderTarget {
  unsigned V = 0;  // a GL framebuffer name; 0 is the current surface's default framebuffer
  OpenGLRenderTarget() = default;
  explicit OpenGLRenderTarget(unsigned v) : V(v) {}
  std::string_view KindName() const override { return "driver::OpenGLRenderTarget"; }
};

struct VulkanRenderTarget final : RenderTarget {
  uint64_t WaitSem = 0;
  uint64_t SignalSem = 0;
  uint64_t Fence = 0;  // or 0
  uint64_t Image = 0;
  uint64_t Framebuffer = 0;
  // Image takes copies (it was made with transfer-destination use): the device may then draw
  // into an image of its own, which keeps its picture from frame to frame, and copy that in.
  bool TransferDst = false;
  std::string_view KindName() const override { return "driver::VulkanRenderTarget"; }
};

class Texture : public RenderTarget {
 public:
  // Writes the rectangle at offset of the given size; stride is bytes per row of pixels.
  virtual void Upload(image::Point offset, image::Point size, std::span<const uint8_t> pixels, int stride) = 0;
  virtual void Release() = 0;
  std::string_view KindName() const override { return "driver::Texture"; }
};

// Offered by a texture whose filters can change after creation.
class FilterSettable {
 public:
  virtual ~FilterSettable() = default;
  [[nodiscard]] virtual base::Result<void> SetFilter(TextureFilter min, TextureFilter mag) = 0;
};

// Offered by a shared texture that must be locked while a frame samples it.
class SharedLockable {
 public:
  virtual ~SharedLockable() = default;
  [[nodiscard]] virtual base::Result<void> AcquireShared() = 0;
  virtual void ReleaseShared() = 0;
};

class Buffer {
 public:
  virtual ~Buffer() = default;
  // Replaces the contents from the start.
  virtual void Upload(std::span<const uint8_t> data) = 0;
  virtual void Release() = 0;
};

class Pipeline {
 public:
  virtual ~Pipeline() = default;
  virtual void Release() = 0;
};

class VertexShader {
 public:
  virtual ~VertexShader() = default;
  virtual void Release() = 0;
};

class FragmentShader {
 public:
  virtual ~FragmentShader() = default;
  virtual void Release() = 0;
};

struct PipelineDesc {
  driver::VertexShader* VertexShader = nullptr;      // made by this device
  driver::FragmentShader* FragmentShader = nullptr;  // made by this device
  driver::VertexLayout VertexLayout;
  driver::BlendDesc BlendDesc;
  TextureFormat PixelFormat = TexFormatSRGBA8;  // the target's format; ignored by OpenGL
  driver::Topology Topology = TopologyStrip;
};

class Device {
 public:
  virtual ~Device() = default;

  // Starts a frame into target (or none). clear says the final pass clears the whole output.
  // Returns the output texture, owned by the device and valid until EndFrame (none on Vulkan
  // without a target).
  virtual Texture* BeginFrame(const RenderTarget* target, bool clear, image::Point viewport) = 0;
  virtual void BeginRenderPass(Texture* tex, const LoadDesc& load) = 0;
  virtual void BindIndexBuffer(Buffer* buf) = 0;
  virtual void BindPipeline(Pipeline* p) = 0;
  virtual void BindTexture(int unit, Texture* tex) = 0;
  virtual void BindUniforms(Buffer* buf) = 0;
  virtual void BindVertexBuffer(Buffer* buf, int offset) = 0;
  virtual driver::Caps Caps() const = 0;
  virtual void DrawArrays(int off, int count) = 0;
  // off is an index position, not bytes.
  virtual void DrawElements(int off, int count) = 0;
  virtual void EndFrame() = 0;
  virtual void EndRenderPass() = 0;
  [[nodiscard]] virtual base::Result<std::unique_ptr<Buffer>> NewBuffer(BufferBinding binding, int size) = 0;
  [[nodiscard]] virtual base::Result<std::unique_ptr<FragmentShader>> NewFragmentShader(const ShaderSource& src) = 0;
  [[nodiscard]] virtual base::Result<std::unique_ptr<Buffer>> NewImmutableBuffer(BufferBinding binding,
                                                                                 std::span<const uint8_t> data) = 0;
  [[nodiscard]] virtual base::Result<std::unique_ptr<Pipeline>> NewPipeline(const PipelineDesc& desc) = 0;
  // A texture with undefined contents, sampled clamped to its edges.
  [[nodiscard]] virtual base::Result<std::unique_ptr<Texture>> NewTexture(TextureFormat format, int width, int height,
                                                                          TextureFilter minFilter,
                                                                          TextureFilter magFilter,
                                                                          BufferBinding bindings) = 0;
  [[nodiscard]] virtual base::Result<std::unique_ptr<VertexShader>> NewVertexShader(const ShaderSource& src) = 0;
  // Announces that tex, written earlier, is about to be sampled; outside render passes.
  virtual void PrepareTexture(Texture* tex) = 0;
  // Frees what the device holds itself; resources the caller made are released before.
  virtual void Release() = 0;
  // A failure that made the device drop the work of the frame, read after EndFrame: what the
  // frame drew is lost, and so is the device's use. A lost device is not reported here but by
  // the window's context; a device whose every call reports its failures has none.
  virtual base::Status FrameError() const { return base::Ok(); }
  virtual void Viewport(int x, int y, int width, int height) = 0;
  // Limits the draws and the clears of render passes that follow to r, in the coordinates of
  // Viewport; an empty r lifts the limit. A device without FeatureScissor ignores it, so only
  // callers that checked the feature use it.
  virtual void Scissor(image::Rectangle r) { (void)r; }
  // The part of the output the frame changed (empty: none of it), in the coordinates of
  // Scissor, told before EndFrame. A device that copies a picture of its own onto the output
  // at the end of the frame may copy only that part; a frame that tells nothing changed all.
  virtual void Changed(image::Rectangle r) { (void)r; }
  // Test support: the output that BeginFrame returned, viewport-sized, as four bytes a pixel
  // in rows from the top, read after its passes ended; waits for the device. False when the
  // device cannot read its output.
  virtual bool ReadOutput(image::Point size, std::vector<uint8_t>& out) {
    (void)size;
    (void)out;
    return false;
  }
  // How many frames ago the output that the next BeginFrame(target, …, viewport) returns was
  // last drawn (1: the last frame), where the device keeps that picture itself; 0 when it does
  // not or its content is unknown. Other targets' ages are the caller's to know.
  virtual int KeptAge(const RenderTarget* target, image::Point viewport) const {
    (void)target;
    (void)viewport;
    return 0;
  }
};

// Offered by a device that can wrap a texture shared from outside.
class SharedTextureDevice {
 public:
  virtual ~SharedTextureDevice() = default;
  [[nodiscard]] virtual base::Result<std::unique_ptr<Texture>> NewSharedTexture(uint64_t handle, int width, int height,
                                                                                TextureFilter minFilter,
                                                                                TextureFilter magFilter) = 0;
};

// What a window context offers; the kind selects the back end.
class API {
 public:
  virtual ~API() = default;
  virtual std::string_view KindName() const = 0;
};

struct OpenGL final : API {
  bool ES = false;
  void* Context = nullptr;  // native context, or none: the one current on the calling thread
  bool Shared = false;      // the context is also used by other code
  std::string_view KindName() const override { return "driver::OpenGL"; }
};

struct Vulkan final : API {
  void* PhysDevice = nullptr;
  void* Device = nullptr;
  int QueueFamily = 0;
  int QueueIndex = 0;
  int Format = 0;  // the Vulkan format number of the presentation images
  std::string_view KindName() const override { return "driver::Vulkan"; }
};

using OpenGLConstructor = std::function<base::Result<std::unique_ptr<Device>>(const OpenGL&)>;
using VulkanConstructor = std::function<base::Result<std::unique_ptr<Device>>(const Vulkan&)>;

// The per-kind constructor hooks. A back end sets its hook once at start-up, before the first
// NewDevice; an empty function unregisters. Not synchronised: set them before windows run.
void SetOpenGLConstructor(OpenGLConstructor ctor);
void SetVulkanConstructor(VulkanConstructor ctor);

// The device of the back end registered for api's kind, or "driver: no driver available for the
// API <kind>".
[[nodiscard]] base::Result<std::unique_ptr<Device>> NewDevice(const API& api);

// Uploads img at offset: its rectangle's size, its stride, and the pixel bytes up to the end of
// its last row (an empty image uploads nothing). Stops the program when img's storage is
// shorter than that.
void UploadImage(Texture* tex, image::Point offset, const image::RGBA& img);

}  // namespace vetra::gpu::driver
