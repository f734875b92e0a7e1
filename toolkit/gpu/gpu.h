// The GPU renderer: turns the op list of one frame into draw calls on one `driver::Device`.
//
// It draws by stencil and cover: every clip path is rendered as signed area coverage into a
// float atlas, nested clip paths are multiplied together into a second atlas, and every paint is
// one screen-aligned quad whose colour is multiplied by the coverage it samples. Opacity layers
// are drawn into offscreen sRGB textures and composited as textured quads.
//
// The window makes one renderer per graphics context and uses it only on the thread where that
// context is current:
//
//   auto g = gpu::New(driver::OpenGL{});                  // or NewWithDevice(device)
//   if (!g) return g.error();
//   (*g)->Clear(color::NRGBA{255, 255, 255, 255});
//   (*g)->Frame(ops, nullptr, {width, height});           // nullptr: the current surface
//   (*g)->Release();                                      // before the context goes
//
// A failure of the device while making the renderer's shaders and buffers is returned by `New`
// (a shader the driver does not compile, a device out of memory), so that the window can say
// why it cannot draw; misuse of the device stops the program. Each pipeline is made the first
// time a frame draws with it, so a first frame makes only the few it needs: a device failure
// then is returned by that `Frame`, which leaves out the draws that needed the pipeline, and
// by every `Frame` after. `Frame` also returns the failure for which the device dropped the
// frame's work. A lost device reaches the window through its context as `ErrDeviceLost`.
#pragma once

#include <memory>

#include "base/error.h"
#include "toolkit/gpu/internal/driver/driver.h"
#include "toolkit/image/color/color.h"
#include "toolkit/image/image.h"
#include "toolkit/op/op.h"

namespace vetra::gpu {

// "GPU device lost": the one error value by which a lost device is recognised.
inline const base::Error& ErrDeviceLost = driver::ErrDeviceLost;

class GPU {
 public:
  virtual ~GPU() = default;
  // Makes the next frame's output pass clear the target to the colour (sRGB bytes, straight
  // alpha). Without it the output keeps the target's contents.
  virtual void Clear(image::color::NRGBA color) = 0;
  // Says that the target of the next Frame holds what this renderer drew into it age frames
  // ago (1: the last frame), as a swap chain's buffer age does; 0, the default, says nothing is
  // known. That frame then draws only where the picture changed since, on a device that can
  // limit drawing to a rectangle, and leaves the rest of the target as it is. A clear of the
  // frame is needed for that (without one the frame draws over the target's content); a change
  // of viewport or clear colour draws everything. Holds for one frame.
  virtual void SetBufferAge(int age) = 0;
  // The rectangle the last Frame drew into, top-left origin: the whole viewport after a full
  // redraw, empty when nothing changed. What the swap reports as damaged.
  virtual image::Rectangle Drawn() const = 0;
  // Draws the op list into target (nullptr: the device's default target) of the viewport size.
  [[nodiscard]] virtual base::Result<void> Frame(const op::Ops& ops, const driver::RenderTarget* target,
                                                 image::Point viewport) = 0;
  // Frees every resource of the renderer, then the device. The renderer is unusable afterwards.
  virtual void Release() = 0;
};

// A renderer on the device of the back end registered for api's kind.
[[nodiscard]] base::Result<std::unique_ptr<GPU>> New(const driver::API& api);
// A renderer on dev; "no available GPU driver" when dev lacks float render targets or sRGB
// textures, else the device's error when a program or buffer could not be made. On an error
// dev has been released.
[[nodiscard]] base::Result<std::unique_ptr<GPU>> NewWithDevice(std::unique_ptr<driver::Device> dev);

}  // namespace vetra::gpu
