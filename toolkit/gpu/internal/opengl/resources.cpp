// Textures, buffers, shaders and pipelines of the OpenGL back end, the framebuffers of
// render-target textures, the uniform-block emulation, render passes and draws.
#include "toolkit/gpu/internal/opengl/backend.h"

#include <cstring>
#include <typeinfo>

#include <fmt/format.h>

#include "base/panic.h"
#include "base/quote.h"
#include "base/strings.h"

namespace vetra::gpu::opengl {

namespace {

// The back end's own object behind a handle; a handle of another kind stops the program.
template <typename T, typename H>
T* own(H* h, const char* what) {
  if (h == nullptr || typeid(*h) != typeid(T)) base::panic(fmt::format("opengl: {} not made by this back end", what));
  return static_cast<T*>(h);
}

gl::Enum toTexFilter(driver::TextureFilter f) {
  switch (f) {
    case driver::TexFilterNearest:
      return GL_NEAREST;
    case driver::TexFilterLinear:
      return GL_LINEAR;
    case driver::TexFilterLinearMipmap:
      return GL_LINEAR_MIPMAP_LINEAR;
  }
  base::panic("unsupported texture filter");
}

gl::Enum toGLBlendFactor(driver::BlendFactor f) {
  switch (f) {
    case driver::FactorOne:
      return GL_ONE;
    case driver::FactorOneMinusSrcAlpha:
      return GL_ONE_MINUS_SRC_ALPHA;
    case driver::FactorZero:
      return GL_ZERO;
    case driver::FactorDstColor:
      return GL_DST_COLOR;
  }
  base::panic("unsupported blend factor");
}

gl::Enum toGLDrawMode(driver::Topology t) {
  switch (t) {
    case driver::TopologyStrip:
      return GL_TRIANGLE_STRIP;
    case driver::TopologyList:
      return GL_TRIANGLES;
  }
  base::panic("unsupported draw mode");
}

gl::Enum glDataType(driver::DataType t) {
  switch (t) {
    case driver::DataFloat:
      return GL_FLOAT;
    case driver::DataShort:
      return GL_SHORT;
  }
  base::panic("unsupported data type");
}

gl::Enum firstBufferType(driver::BufferBinding typ) {
  if (typ & driver::BindingIndices) return GL_ELEMENT_ARRAY_BUFFER;
  if (typ & driver::BindingVertices) return GL_ARRAY_BUFFER;
  if (typ & driver::BindingUniforms) return GL_UNIFORM_BUFFER;
  if (typ & (driver::BindingShaderStorageRead | driver::BindingShaderStorageWrite)) return GL_SHADER_STORAGE_BUFFER;
  base::panic("unsupported buffer type");
}

// The number of mipmap levels of a full chain: the bit length of the larger side.
int mipLevels(int width, int height) {
  int n = 0;
  for (int m = std::max(width, height); m > 0; m >>= 1) n++;
  return n;
}

base::Error glError(gl::Enum code) { return base::Error(fmt::format("glGetError: {:#x}", code)); }

}  // namespace

// GL keeps one flag per kind of error; a lost context may answer CONTEXT_LOST on every call, so
// the loop is bounded.
void Backend::clearErrors() {
  for (int i = 0; i < 16 && funcs->GetError() != GL_NO_ERROR; i++) {
  }
}

// Textures.

base::Result<std::unique_ptr<driver::Texture>> Backend::NewTexture(driver::TextureFormat format, int width, int height,
                                                                   driver::TextureFilter minFilter,
                                                                   driver::TextureFilter magFilter,
                                                                   driver::BufferBinding bindings) {
  gl::Functions& f = *funcs;
  clearErrors();
  textureTriple triple;
  switch (format) {
    case driver::TexFormatSRGBA8:
      triple = srgbaTriple;
      break;
    case driver::TexFormatFloat:
      triple = floatTriple;
      break;
    case driver::TexFormatRGBA8:
      triple = {GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE};
      break;
    default:
      return base::Fail("unsupported texture format");
  }
  auto t = std::make_unique<texture>();
  t->backend = this;
  t->obj = f.CreateTexture();
  t->triple = triple;
  t->width = width;
  t->height = height;
  t->bindings = bindings;
  glstate.bindTexture(f, 0, t->obj);
  gl::Enum min = toTexFilter(minFilter);
  gl::Enum mag = toTexFilter(magFilter);
  // OpenGL ES 2 keeps the mipmapped filter without a chain.
  t->mipmap = minFilter == driver::TexFilterLinearMipmap && (!glver.ES || glver.Major >= 3);
  f.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, int(mag));
  f.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, int(min));
  f.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  f.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  if (t->mipmap) {
    f.TexStorage2D(GL_TEXTURE_2D, mipLevels(width, height), triple.internalFormat, width, height);
  } else {
    f.TexImage2D(GL_TEXTURE_2D, 0, triple.internalFormat, width, height, triple.format, triple.typ);
  }
  if (gl::Enum err = f.GetError(); err != GL_NO_ERROR) {
    t->Release();
    return base::Fail(glError(err));
  }
  return std::unique_ptr<driver::Texture>(std::move(t));
}

void texture::Upload(image::Point offset, image::Point size, std::span<const uint8_t> pixels, int stride) {
  size_t need = 4 * size_t(size.X) * size_t(size.Y);
  if (pixels.size() < need) base::panic(fmt::format("size {} larger than data {}", need, pixels.size()));
  gl::Functions& f = *backend->funcs;
  backend->glstate.bindTexture(f, 0, obj);
  int rowLength = stride / 4;
  if (rowLength == size.X) rowLength = 0;
  backend->glstate.pixelStorei(f, GL_UNPACK_ROW_LENGTH, rowLength);
  f.TexSubImage2D(GL_TEXTURE_2D, 0, offset.X, offset.Y, size.X, size.Y, triple.format, triple.typ, pixels);
  if (mipmap) f.GenerateMipmap(GL_TEXTURE_2D);
}

void texture::Release() {
  if (foreign) base::panic("texture not created by NewTexture");
  gl::Functions& f = *backend->funcs;
  if (hasFBO) backend->glstate.deleteFramebuffer(f, fbo);
  backend->glstate.deleteTexture(f, obj);
  hasFBO = false;
  fbo = {};
  obj = {};
}

void Backend::makeFBO(texture& t) {
  gl::Functions& f = *funcs;
  clearErrors();
  gl::Framebuffer prev = glstate.drawFBO;
  gl::Framebuffer fb = f.CreateFramebuffer();
  glstate.bindFramebuffer(f, GL_FRAMEBUFFER, fb);
  if (gl::Enum err = f.GetError(); err != GL_NO_ERROR) {
    glstate.deleteFramebuffer(f, fb);
    glstate.bindFramebuffer(f, GL_FRAMEBUFFER, prev);
    base::panic(glError(err).Message());
  }
  f.FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, t.obj, 0);
  gl::Enum st = f.CheckFramebufferStatus(GL_FRAMEBUFFER);
  if (st != GL_FRAMEBUFFER_COMPLETE) {
    glstate.deleteFramebuffer(f, fb);
    gl::Enum err = f.GetError();
    glstate.bindFramebuffer(f, GL_FRAMEBUFFER, prev);
    base::panic(fmt::format("incomplete framebuffer, status = 0x{:x}, err = {}", st, err));
  }
  t.fbo = fb;
  t.hasFBO = true;
  glstate.bindFramebuffer(f, GL_FRAMEBUFFER, prev);
}

// Buffers.

base::Result<std::unique_ptr<driver::Buffer>> Backend::NewBuffer(driver::BufferBinding typ, int size) {
  gl::Functions& f = *funcs;
  clearErrors();
  auto b = std::make_unique<buffer>();
  b->backend = this;
  b->typ = typ;
  b->size = size;
  if (typ & driver::BindingUniforms) {
    if (typ != driver::BindingUniforms) return base::Fail("uniforms buffers cannot be bound as anything else");
    b->data.resize(size_t(size));
    return std::unique_ptr<driver::Buffer>(std::move(b));
  }
  gl::Enum target = firstBufferType(typ);
  b->obj = f.CreateBuffer();
  if (gl::Enum err = f.GetError(); err != GL_NO_ERROR) {
    glstate.deleteBuffer(f, b->obj);
    return base::Fail(glError(err));
  }
  b->hasBuffer = true;
  glstate.bindBuffer(f, target, b->obj);
  f.BufferData(target, size, GL_DYNAMIC_DRAW);
  return std::unique_ptr<driver::Buffer>(std::move(b));
}

base::Result<std::unique_ptr<driver::Buffer>> Backend::NewImmutableBuffer(driver::BufferBinding typ,
                                                                          std::span<const uint8_t> data) {
  gl::Functions& f = *funcs;
  clearErrors();
  auto b = std::make_unique<buffer>();
  b->backend = this;
  b->typ = typ;
  b->size = int(data.size());
  b->immutable = true;
  gl::Enum target = firstBufferType(typ);
  b->obj = f.CreateBuffer();
  b->hasBuffer = true;
  glstate.bindBuffer(f, target, b->obj);
  f.BufferData(target, int(data.size()), GL_STATIC_DRAW, data);
  if (gl::Enum err = f.GetError(); err != GL_NO_ERROR) {
    glstate.deleteBuffer(f, b->obj);
    return base::Fail(glError(err));
  }
  return std::unique_ptr<driver::Buffer>(std::move(b));
}

void buffer::Upload(std::span<const uint8_t> d) {
  if (immutable) base::panic("immutable buffer");
  if (d.size() > size_t(size)) base::panic("buffer size overflow");
  if (!data.empty() && d.data() != data.data()) std::memcpy(data.data(), d.data(), d.size());
  if (!hasBuffer) return;
  gl::Functions& f = *backend->funcs;
  gl::Enum target = firstBufferType(typ);
  backend->glstate.bindBuffer(f, target, obj);
  if (int(d.size()) == size) {
    // Re-specifying the whole store lets the driver hand out fresh memory instead of waiting.
    f.BufferData(target, size, GL_DYNAMIC_DRAW, d);
  } else {
    f.BufferSubData(target, 0, d);
  }
}

void buffer::Release() {
  if (hasBuffer) backend->glstate.deleteBuffer(*backend->funcs, obj);
  hasBuffer = false;
  obj = {};
}

// Shaders and pipelines.

base::Result<std::unique_ptr<glshader>> Backend::newShader(gl::Enum type, const driver::ShaderSource& src) {
  std::string_view text = glver.ES ? src.GLSL100ES : src.GLSL150;
  TRY_ASSIGN(gl::Shader sh, gl::CreateShader(*funcs, type, text));
  auto s = std::make_unique<glshader>();
  s->backend = this;
  s->obj = sh;
  s->src = src;
  return s;
}

base::Result<std::unique_ptr<driver::VertexShader>> Backend::NewVertexShader(const driver::ShaderSource& src) {
  TRY_ASSIGN(auto s, newShader(GL_VERTEX_SHADER, src));
  return std::unique_ptr<driver::VertexShader>(std::move(s));
}

base::Result<std::unique_ptr<driver::FragmentShader>> Backend::NewFragmentShader(const driver::ShaderSource& src) {
  TRY_ASSIGN(auto s, newShader(GL_FRAGMENT_SHADER, src));
  return std::unique_ptr<driver::FragmentShader>(std::move(s));
}

void glshader::Release() {
  if (obj.Valid()) backend->funcs->DeleteShader(obj);
  obj = {};
}

base::Result<program> Backend::linkProgram(const glshader& vs, const glshader& fs) {
  gl::Functions& f = *funcs;
  gl::Program p = f.CreateProgram();
  if (!p.Valid()) return base::Fail("opengl: glCreateProgram failed");
  f.AttachShader(p, vs.obj);
  f.AttachShader(p, fs.obj);
  for (const driver::InputLocation& in : vs.src.Inputs) f.BindAttribLocation(p, in.Location, in.Name);
  f.LinkProgram(p);
  if (f.GetProgrami(p, GL_LINK_STATUS) == 0) {
    std::string log = f.GetProgramInfoLog(p);
    f.DeleteProgram(p);
    return base::Fail(fmt::format("opengl: program link failed: {}", base::TrimSpace(log)));
  }
  program prog;
  prog.backend = this;
  prog.obj = p;
  glstate.useProgram(f, p);
  for (const glshader* s : {&vs, &fs}) {
    for (const driver::TextureBinding& tb : s->src.Textures) {
      gl::Uniform u = f.GetUniformLocation(p, tb.Name);
      if (u.Valid()) f.Uniform1i(u, tb.Binding);
    }
  }
  auto lookup = [&](const glshader& s, uniforms& out) {
    out.size = s.src.Uniforms.Size;
    for (const driver::UniformLocation& ul : s.src.Uniforms.Locations) {
      out.locs.push_back({f.GetUniformLocation(p, ul.Name), ul.Offset, ul.Type, ul.Size});
    }
  };
  lookup(vs, prog.vertUniforms);
  lookup(fs, prog.fragUniforms);
  return prog;
}

base::Result<std::unique_ptr<driver::Pipeline>> Backend::NewPipeline(const driver::PipelineDesc& desc) {
  glshader* vs = own<glshader>(desc.VertexShader, "vertex shader");
  glshader* fs = own<glshader>(desc.FragmentShader, "fragment shader");
  TRY_ASSIGN(program prog, linkProgram(*vs, *fs));
  const auto& inputs = vs->src.Inputs;
  const auto& layout = desc.VertexLayout;
  // A layout that does not fit the shader leaves no program behind.
  auto fail = [&](std::string msg) -> base::Result<std::unique_ptr<driver::Pipeline>> {
    glstate.deleteProgram(*funcs, prog.obj);
    return base::Fail(std::move(msg));
  };
  if (layout.Inputs.size() != inputs.size()) {
    return fail(fmt::format("opengl: got {} inputs, expected {}", layout.Inputs.size(), inputs.size()));
  }
  for (size_t i = 0; i < inputs.size(); i++) {
    if (layout.Inputs[i].Size != inputs[i].Size) {
      return fail(fmt::format("opengl: data size mismatch for {}: got {} expected {}", base::Quote(inputs[i].Name),
                              layout.Inputs[i].Size, inputs[i].Size));
    }
  }
  auto p = std::make_unique<pipeline>();
  p->prog = std::move(prog);
  p->inputs.assign(inputs.begin(), inputs.end());
  p->layout = layout;
  p->blend = desc.BlendDesc;
  p->topology = desc.Topology;
  return std::unique_ptr<driver::Pipeline>(std::move(p));
}

void pipeline::Release() {
  if (prog.obj.Valid()) prog.backend->glstate.deleteProgram(*prog.backend->funcs, prog.obj);
  prog.obj = {};
}

// Render passes and draws.

void Backend::BeginRenderPass(driver::Texture* tex, const driver::LoadDesc& load) {
  gl::Functions& f = *funcs;
  texture* t = own<texture>(tex, "texture");
  if (!t->hasFBO) makeFBO(*t);
  glstate.bindFramebuffer(f, GL_FRAMEBUFFER, t->fbo);
  switch (load.Action) {
    case driver::LoadClear: {
      const driver::RGBA& c = load.ClearColor;
      glstate.setClearColor(f, c.R, c.G, c.B, c.A);
      f.Clear(GL_COLOR_BUFFER_BIT);
      break;
    }
    case driver::LoadInvalidate:
      f.InvalidateFramebuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0);
      break;
    case driver::LoadKeep:
      break;
  }
}

void Backend::BindPipeline(driver::Pipeline* pl) {
  gl::Functions& f = *funcs;
  pipeline* p = own<pipeline>(pl, "pipeline");
  state.pipe = p;
  glstate.useProgram(f, p->prog.obj);
  glstate.setEnable(f, GL_BLEND, p->blend.IsEnabled());
  gl::Enum src = toGLBlendFactor(p->blend.SrcFactor);
  gl::Enum dst = toGLBlendFactor(p->blend.DstFactor);
  glstate.setBlendFuncSeparate(f, src, dst, src, dst);
}

void Backend::BindVertexBuffer(driver::Buffer* b, int offset) {
  buffer* buf = own<buffer>(b, "buffer");
  if (!(buf->typ & driver::BindingVertices)) base::panic("not a vertex buffer");
  state.buffer.obj = buf->obj;
  state.buffer.offset = offset;
}

void Backend::BindIndexBuffer(driver::Buffer* b) {
  buffer* buf = own<buffer>(b, "buffer");
  if (!(buf->typ & driver::BindingIndices)) base::panic("not an index buffer");
  glstate.bindBuffer(*funcs, GL_ELEMENT_ARRAY_BUFFER, buf->obj);
}

void Backend::BindTexture(int unit, driver::Texture* tex) {
  texture* t = own<texture>(tex, "texture");
  glstate.bindTexture(*funcs, unit, t->obj);
}

void Backend::BindUniforms(driver::Buffer* b) {
  buffer* buf = own<buffer>(b, "buffer");
  if (buf->typ != driver::BindingUniforms) base::panic("not a uniform buffer");
  drawCheck("BindUniforms");
  gl::Functions& f = *funcs;
  for (const uniforms* u : {&state.pipe->prog.vertUniforms, &state.pipe->prog.fragUniforms}) {
    if (buf->size < u->size) base::panic(fmt::format("uniform buffer too small, got {} need {}", buf->size, u->size));
    for (const uniformLocation& l : u->locs) {
      if (!l.uniform.Valid()) continue;
      if (l.typ != driver::DataFloat || l.size < 1 || l.size > 4) base::panic("unsupported uniform data type or size");
      float v[4];
      std::memcpy(v, buf->data.data() + l.offset, 4 * size_t(l.size));
      switch (l.size) {
        case 1:
          f.Uniform1f(l.uniform, v[0]);
          break;
        case 2:
          f.Uniform2f(l.uniform, v[0], v[1]);
          break;
        case 3:
          f.Uniform3f(l.uniform, v[0], v[1], v[2]);
          break;
        case 4:
          f.Uniform4f(l.uniform, v[0], v[1], v[2], v[3]);
          break;
      }
    }
  }
}

void Backend::drawCheck(const char* op) const {
  if (state.pipe == nullptr) base::panic(fmt::format("opengl: {} without a bound pipeline", op));
}

void Backend::setupVertexArrays() {
  const pipeline& p = *state.pipe;
  if (p.inputs.empty()) return;
  gl::Functions& f = *funcs;
  bool used[5] = {};
  for (size_t i = 0; i < p.inputs.size(); i++) {
    const driver::InputLocation& in = p.inputs[i];
    const driver::InputDesc& d = p.layout.Inputs[i];
    int l = in.Location;
    if (l < 0 || l >= 5) base::panic("opengl: vertex input location out of range");
    glstate.vertexAttribPointer(f, state.buffer.obj, l, d.Size, glDataType(in.Type), false, p.layout.Stride,
                                std::uintptr_t(state.buffer.offset + d.Offset));
    used[l] = true;
  }
  for (int l = 0; l < 5; l++) glstate.setVertexAttribArray(f, l, used[l]);
}

void Backend::DrawArrays(int off, int count) {
  drawCheck("DrawArrays");
  setupVertexArrays();
  funcs->DrawArrays(toGLDrawMode(state.pipe->topology), off, count);
}

void Backend::DrawElements(int off, int count) {
  drawCheck("DrawElements");
  setupVertexArrays();
  funcs->DrawElements(toGLDrawMode(state.pipe->topology), count, GL_UNSIGNED_SHORT, std::uintptr_t(2 * off));
}

}  // namespace vetra::gpu::opengl
