#include "toolkit/gpu/internal/opengl/backend.h"

#include <fmt/format.h>

#include "base/panic.h"

namespace vetra::gpu::opengl {

base::Result<std::unique_ptr<Backend>> Backend::New(const driver::OpenGL& api) {
  TRY_ASSIGN(auto funcs, gl::NewFunctions(api.Context, api.ES));
  gl::Functions& f = *funcs;
  auto exts = splitExtensions(f.GetString(GL_EXTENSIONS));
  TRY_ASSIGN(gl::Version ver, gl::ParseGLVersion(f.GetString(GL_VERSION)));

  std::unique_ptr<Backend> b(new Backend());
  b->funcs = std::move(funcs);
  b->glver = ver;
  b->sharedCtx = api.Shared;
  // A missing format only leaves its feature out; the renderer then refuses the device.
  if (auto ft = floatTripleFor(f, ver.Major, exts)) {
    b->floatTriple = *ft;
    b->feats.Features = b->feats.Features | driver::FeatureFloatTarget;
  }
  if (auto st = srgbTripleFor(ver.Major, exts)) {
    b->srgbaTriple = *st;
    b->feats.Features = b->feats.Features | driver::FeatureSRGBTexture;
  }
  if (hasExtension(exts, "GL_EXT_disjoint_timer_query_webgl2") || hasExtension(exts, "GL_EXT_disjoint_timer_query")) {
    b->feats.Features = b->feats.Features | driver::FeatureTimerQuery;
  }
  b->feats.Features = b->feats.Features | driver::FeatureScissor;
  b->feats.BottomLeftOrigin = true;
  b->feats.MaxTextureSize = f.GetInteger(GL_MAX_TEXTURE_SIZE);
  b->feats.Software = gl::SoftwareRenderer(f.GetString(GL_RENDERER));
  // A context of our own changes only through us: read it once so that the cache starts true.
  if (!b->sharedCtx) b->glstate = queryState(f, ver);
  b->output.backend = b.get();
  b->output.foreign = true;
  b->output.hasFBO = true;
  return b;
}

driver::Texture* Backend::BeginFrame(const driver::RenderTarget* target, bool clearFrame, image::Point viewport) {
  gl::Functions& f = *funcs;
  clear = clearFrame;
  if (sharedCtx) {
    glstate = queryState(f, glver);
    savedState = glstate;
  }
  state.pipe = nullptr;
  state.buffer = {};
  changed.reset();

  gl::Framebuffer fbo;
  if (target == nullptr) {
    fbo = {};
  } else if (typeid(*target) == typeid(texture)) {
    auto* t = const_cast<texture*>(static_cast<const texture*>(target));
    if (t->backend != this) base::panic("opengl: texture of another back end");
    if (!t->hasFBO) makeFBO(*t);
    fbo = t->fbo;
  } else if (typeid(*target) == typeid(driver::OpenGLRenderTarget)) {
    fbo = {static_cast<const driver::OpenGLRenderTarget*>(target)->V};
  } else {
    base::panic(fmt::format("opengl: invalid render target type: {}", target->KindName()));
  }
  outputFBO = fbo;
  glstate.bindFramebuffer(f, GL_FRAMEBUFFER, fbo);

  if (glver.ES) {
    bool srgbOutput = false;
    if (glver.Major >= 3) {
      gl::Enum attachment = fbo.V != 0 ? GL_COLOR_ATTACHMENT0 : GL_BACK;
      int enc = f.GetFramebufferAttachmentParameteri(GL_FRAMEBUFFER, attachment, GL_FRAMEBUFFER_ATTACHMENT_COLOR_ENCODING);
      srgbOutput = enc != GL_LINEAR;
    }
    // A viewport with a zero side cannot size the emulation: such a frame draws nothing
    // visible and goes without it, like a zero viewport.
    if (srgbOutput || viewport.X == 0 || viewport.Y == 0) {
      if (sRGBFBO) {
        sRGBFBO->Release();
        sRGBFBO.reset();
      }
    } else {
      if (!sRGBFBO) {
        auto s = SRGBFBO::New(f, glstate);
        if (!s) base::panic(s.error().Message());
        sRGBFBO = std::move(*s);
      }
      if (auto st = sRGBFBO->Refresh(viewport); !st) base::panic(st.error().Message());
      fbo = sRGBFBO->Framebuffer();
    }
  } else {
    glstate.setEnable(f, kFramebufferSRGB, true);
    if (!vertArray.Valid()) vertArray = f.CreateVertexArray();
    glstate.bindVertexArray(f, vertArray);
  }

  glstate.bindFramebuffer(f, GL_FRAMEBUFFER, fbo);
  if (sRGBFBO && !clear) {
    glstate.setClearColor(f, 0, 0, 0, 0);
    f.Clear(GL_COLOR_BUFFER_BIT);
  }
  output.obj = {};
  output.fbo = fbo;
  output.width = viewport.X;
  output.height = viewport.Y;
  return &output;
}

void Backend::EndFrame() {
  gl::Functions& f = *funcs;
  if (sRGBFBO) {
    glstate.bindFramebuffer(f, GL_FRAMEBUFFER, outputFBO);
    if (clear) {
      glstate.setEnable(f, GL_BLEND, false);
    } else {
      glstate.setBlendFuncSeparate(f, GL_ONE, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
      glstate.setEnable(f, GL_BLEND, true);
    }
    // The output holds what the emulation held where the frame changed nothing: the copy
    // covers only the changed part.
    const image::Point vp = sRGBFBO->Size();
    const bool part = changed && *changed != image::Rectangle{{0, 0}, vp};
    if (part && !changed->Empty()) {
      glstate.setScissor(f, changed->Min.X, changed->Min.Y, changed->Dx(), changed->Dy());
      glstate.setEnable(f, GL_SCISSOR_TEST, true);
    }
    if (!part || !changed->Empty()) sRGBFBO->Blit();
    if (part) glstate.setEnable(f, GL_SCISSOR_TEST, false);
  }
  if (sharedCtx) glstate.restore(f, savedState, glver);
}

void Backend::Release() {
  if (funcs == nullptr) return;
  if (sRGBFBO) sRGBFBO->Release();
  if (vertArray.Valid()) funcs->DeleteVertexArray(vertArray);
  funcs.reset();
  sRGBFBO.reset();
  clear = false;
  glstate = {};
  state = {};
  savedState = {};
  sharedCtx = false;
  glver = {};
  feats = {};
  floatTriple = srgbaTriple = {};
  outputFBO = {};
  vertArray = {};
  output = texture();
}

void Backend::Viewport(int x, int y, int width, int height) { glstate.setViewport(*funcs, x, y, width, height); }

void Backend::Scissor(image::Rectangle r) {
  gl::Functions& f = *funcs;
  if (r.Empty()) {
    glstate.setEnable(f, GL_SCISSOR_TEST, false);
    return;
  }
  glstate.setScissor(f, r.Min.X, r.Min.Y, r.Dx(), r.Dy());
  glstate.setEnable(f, GL_SCISSOR_TEST, true);
}

bool Backend::ReadOutput(image::Point size, std::vector<uint8_t>& out) {
  gl::Functions& f = *funcs;
  const size_t row = size_t(size.X) * 4;
  out.resize(row * size_t(size.Y));
  glstate.bindFramebuffer(f, GL_FRAMEBUFFER, output.fbo);
  glstate.pixelStorei(f, GL_PACK_ROW_LENGTH, 0);
  f.PixelStorei(GL_PACK_ALIGNMENT, 4);
  f.glReadPixels(0, 0, size.X, size.Y, GL_RGBA, GL_UNSIGNED_BYTE, out.data());
  // GL's rows come from the bottom.
  std::vector<uint8_t> tmp(row);
  for (size_t y = 0; y < size_t(size.Y) / 2; y++) {
    uint8_t* a = out.data() + y * row;
    uint8_t* b = out.data() + (size_t(size.Y) - 1 - y) * row;
    std::copy(a, a + row, tmp.data());
    std::copy(b, b + row, a);
    std::copy(tmp.begin(), tmp.end(), b);
  }
  return true;
}

void Register() {
  driver::SetOpenGLConstructor([](const driver::OpenGL& api) -> base::Result<std::unique_ptr<driver::Device>> {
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

}  // namespace vetra::gpu::opengl
