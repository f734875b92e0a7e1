#include "toolkit/gpu/internal/opengl/srgb.h"

#include <cstring>

#include <fmt/format.h>

#include "base/panic.h"

namespace vetra::gpu::opengl {

namespace {

constexpr const char* kBlitVertex = R"(#version 100
precision highp float;

attribute vec2 pos;
attribute vec2 uv;

varying vec2 vUV;

void main() {
  gl_Position = vec4(pos, 0.0, 1.0);
  vUV = uv;
}
)";

// The texture decodes to linear light on sampling; this encodes it again for a linear output.
constexpr const char* kBlitFragment = R"(#version 100
precision mediump float;

uniform sampler2D tex;
varying vec2 vUV;

float sRGBFromLinear(float x) {
  if (x < 0.0031308) {
    return 12.92 * x;
  }
  return 1.055 * pow(x, 0.41666) - 0.055;
}

void main() {
  vec4 c = texture2D(tex, vUV);
  gl_FragColor = vec4(sRGBFromLinear(c.r), sRGBFromLinear(c.g), sRGBFromLinear(c.b), c.a);
}
)";

// Position and texture coordinate of the full-screen quad, as a triangle strip.
constexpr float kQuad[16] = {-1, 1, 0, 1, 1, 1, 1, 1, -1, -1, 0, 0, 1, -1, 1, 0};

}  // namespace

base::Result<std::unique_ptr<SRGBFBO>> SRGBFBO::New(gl::Functions& f, glState& state) {
  TRY_ASSIGN(gl::Version ver, gl::ParseGLVersion(f.GetString(GL_VERSION)));
  auto exts = splitExtensions(f.GetString(GL_EXTENSIONS));
  std::unique_ptr<SRGBFBO> s(new SRGBFBO(f, state));
  s->format_ = srgbTripleFor(ver.Major, exts).value_or(textureTriple{GL_RGBA, GL_RGBA, GL_UNSIGNED_BYTE});
  s->fbo_ = f.CreateFramebuffer();
  s->tex_ = f.CreateTexture();
  state.bindTexture(f, 0, s->tex_);
  f.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  f.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  f.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  f.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  return s;
}

base::Status SRGBFBO::Refresh(image::Point size) {
  if (size.X == 0 || size.Y == 0) return base::Fail("srgb: zero-sized framebuffer");
  if (size == viewport_) return base::Ok();
  viewport_ = size;
  gl::Functions& f = *c_;
  state_->bindTexture(f, 0, tex_);
  f.TexImage2D(GL_TEXTURE_2D, 0, format_.internalFormat, size.X, size.Y, format_.format, format_.typ);
  state_->bindFramebuffer(f, GL_FRAMEBUFFER, fbo_);
  f.FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, tex_, 0);
  gl::Enum st = f.CheckFramebufferStatus(GL_FRAMEBUFFER);
  if (st != GL_FRAMEBUFFER_COMPLETE) {
    gl::Enum err = f.GetError();
    return base::Fail(
        fmt::format("sRGB framebuffer incomplete ({}x{}), status: {:#x} error: {:x}", size.X, size.Y, st, err));
  }
  return base::Ok();
}

void SRGBFBO::Blit() {
  gl::Functions& f = *c_;
  if (!blitted_) {
    auto prog = gl::CreateProgram(f, kBlitVertex, kBlitFragment, {"pos", "uv"});
    if (!prog) base::panic(prog.error().Message());
    prog_ = *prog;
    state_->useProgram(f, prog_);
    f.Uniform1i(f.GetUniformLocation(prog_, "tex"), 0);
    quad_ = f.CreateBuffer();
    state_->bindBuffer(f, GL_ARRAY_BUFFER, quad_);
    std::uint8_t bytes[sizeof kQuad];
    std::memcpy(bytes, kQuad, sizeof kQuad);
    f.BufferData(GL_ARRAY_BUFFER, int(sizeof bytes), GL_STATIC_DRAW, bytes);
    blitted_ = true;
  }
  state_->useProgram(f, prog_);
  state_->bindTexture(f, 0, tex_);
  state_->vertexAttribPointer(f, quad_, 0, 2, GL_FLOAT, false, 4 * 4, 0);
  state_->vertexAttribPointer(f, quad_, 1, 2, GL_FLOAT, false, 4 * 4, 4 * 2);
  state_->setVertexAttribArray(f, 0, true);
  state_->setVertexAttribArray(f, 1, true);
  // The emulation keeps its picture after the blit: a frame that redraws only what changed
  // finds the rest there.
  f.DrawArrays(GL_TRIANGLE_STRIP, 0, 4);
}

void SRGBFBO::Release() {
  if (c_ == nullptr) return;
  gl::Functions& f = *c_;
  state_->deleteFramebuffer(f, fbo_);
  state_->deleteTexture(f, tex_);
  if (blitted_) {
    state_->deleteBuffer(f, quad_);
    state_->deleteProgram(f, prog_);
  }
  c_ = nullptr;
}

}  // namespace vetra::gpu::opengl
