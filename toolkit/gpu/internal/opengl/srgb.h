// sRGB output on an OpenGL ES context whose framebuffer is linear.
//
// The renderer works in linear light and relies on the output to encode to sRGB on write.
// Where the output does not (OpenGL ES 2, or an OpenGL ES 3 surface with linear colour
// encoding), the frame draws into `SRGBFBO`'s sRGB texture instead, and `Blit` draws that
// texture onto the real output through a shader that applies the sRGB transfer function.
//
//   auto s = SRGBFBO::New(f, state);     // texture and framebuffer, no storage yet
//   TRY(s->Refresh({w, h}));             // storage of the frame's size
//   state.bindFramebuffer(f, GL_FRAMEBUFFER, s->Framebuffer());
//   ... draw ...
//   state.bindFramebuffer(f, GL_FRAMEBUFFER, output);
//   s->Blit();
//   s->Release();
//
// Bindings go through the back end's state cache. The blit program and its quad are made at
// the first blit.
#pragma once

#include <memory>

#include "base/error.h"
#include "toolkit/gpu/internal/opengl/formats.h"
#include "toolkit/gpu/internal/opengl/glstate.h"
#include "toolkit/image/image.h"

namespace vetra::gpu::opengl {

class SRGBFBO {
 public:
  [[nodiscard]] static base::Result<std::unique_ptr<SRGBFBO>> New(gl::Functions& f, glState& state);

  // Gives the texture storage of the size; nothing when the size is the current one.
  [[nodiscard]] base::Status Refresh(image::Point size);
  gl::Framebuffer Framebuffer() const { return fbo_; }
  // Draws the texture onto the framebuffer bound now, with the blending set now.
  void Blit();
  void Release();

  image::Point Size() const { return viewport_; }
  textureTriple Format() const { return format_; }

 private:
  SRGBFBO(gl::Functions& f, glState& state) : c_(&f), state_(&state) {}

  gl::Functions* c_;
  glState* state_;
  image::Point viewport_;
  gl::Framebuffer fbo_;
  gl::Texture tex_;
  bool blitted_ = false;
  gl::Buffer quad_;
  gl::Program prog_;
  textureTriple format_;
};

}  // namespace vetra::gpu::opengl
