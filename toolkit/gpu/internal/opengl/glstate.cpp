#include "toolkit/gpu/internal/opengl/glstate.h"

#include "base/panic.h"

namespace vetra::gpu::opengl {

void glState::bindFramebuffer(gl::Functions& f, gl::Enum target, gl::Framebuffer fbo) {
  switch (target) {
    case GL_READ_FRAMEBUFFER:
      if (readFBO == fbo) return;
      readFBO = fbo;
      break;
    case GL_DRAW_FRAMEBUFFER:
      if (drawFBO == fbo) return;
      drawFBO = fbo;
      break;
    case GL_FRAMEBUFFER:
      if (readFBO == fbo && drawFBO == fbo) return;
      readFBO = drawFBO = fbo;
      break;
    default:
      base::panic("unknown target");
  }
  f.BindFramebuffer(target, fbo);
}

namespace {

gl::Buffer* bufferSlot(glState& s, gl::Enum target) {
  switch (target) {
    case GL_ARRAY_BUFFER:
      return &s.arrayBuf;
    case GL_ELEMENT_ARRAY_BUFFER:
      return &s.elemBuf;
    case GL_UNIFORM_BUFFER:
      return &s.uniBuf;
    case GL_SHADER_STORAGE_BUFFER:
      return &s.storeBuf;
  }
  base::panic("unknown buffer target");
}

}  // namespace

void glState::bindBuffer(gl::Functions& f, gl::Enum target, gl::Buffer buf) {
  gl::Buffer* slot = bufferSlot(*this, target);
  if (*slot == buf) return;
  *slot = buf;
  f.BindBuffer(target, buf);
}

void glState::bindBufferBase(gl::Functions& f, gl::Enum target, int index, gl::Buffer buf) {
  gl::Buffer* generic = nullptr;
  gl::Buffer* indexed = nullptr;
  if (target == GL_UNIFORM_BUFFER && index >= 0 && index < int(uniBufs.size())) {
    generic = &uniBuf;
    indexed = &uniBufs[size_t(index)];
  } else if (target == GL_SHADER_STORAGE_BUFFER && index >= 0 && index < int(storeBufs.size())) {
    generic = &storeBuf;
    indexed = &storeBufs[size_t(index)];
  } else {
    base::panic("unknown buffer target");
  }
  if (*generic == buf && *indexed == buf) return;
  *generic = *indexed = buf;
  f.BindBufferBase(target, index, buf);
}

void glState::activeTexture(gl::Functions& f, gl::Enum unit) {
  if (texUnits.active == unit) return;
  texUnits.active = unit;
  f.ActiveTexture(unit);
}

void glState::bindTexture(gl::Functions& f, int unit, gl::Texture tex) {
  if (unit < 0 || unit >= int(texUnits.binds.size())) base::panic("unknown texture unit");
  activeTexture(f, GL_TEXTURE0 + gl::Enum(unit));
  if (texUnits.binds[size_t(unit)] == tex) return;
  texUnits.binds[size_t(unit)] = tex;
  f.BindTexture(GL_TEXTURE_2D, tex);
}

void glState::setEnable(gl::Functions& f, gl::Enum cap, bool enable) {
  bool* slot = nullptr;
  switch (cap) {
    case GL_BLEND:
      slot = &blend.enable;
      break;
    case kFramebufferSRGB:
      slot = &srgb;
      break;
    case GL_SCISSOR_TEST:
      slot = &scissorTest;
      break;
    default:
      base::panic("unknown enable");
  }
  if (*slot == enable) return;
  *slot = enable;
  if (enable) {
    f.Enable(cap);
  } else {
    f.Disable(cap);
  }
}

void glState::setBlendFuncSeparate(gl::Functions& f, gl::Enum srcRGB, gl::Enum dstRGB, gl::Enum srcA, gl::Enum dstA) {
  if (blend.srcRGB == srcRGB && blend.dstRGB == dstRGB && blend.srcA == srcA && blend.dstA == dstA) return;
  blend.srcRGB = srcRGB;
  blend.dstRGB = dstRGB;
  blend.srcA = srcA;
  blend.dstA = dstA;
  f.BlendFuncSeparate(srcRGB, dstRGB, srcA, dstA);
}

void glState::pixelStorei(gl::Functions& f, gl::Enum pname, int value) {
  int* slot = nullptr;
  switch (pname) {
    case GL_UNPACK_ROW_LENGTH:
      slot = &unpack_row_length;
      break;
    case GL_PACK_ROW_LENGTH:
      slot = &pack_row_length;
      break;
    default:
      base::panic("unsupported PixelStorei pname");
  }
  if (*slot == value) return;
  *slot = value;
  f.PixelStorei(pname, value);
}

void glState::setClearColor(gl::Functions& f, float r, float g, float b, float a) {
  std::array<float, 4> c{r, g, b, a};
  if (clearColor == c) return;
  clearColor = c;
  f.ClearColor(r, g, b, a);
}

void glState::setScissor(gl::Functions& f, int x, int y, int width, int height) {
  std::array<int, 4> v{x, y, width, height};
  if (scissor == v) return;
  scissor = v;
  f.glScissor(x, y, width, height);
}

void glState::setViewport(gl::Functions& f, int x, int y, int width, int height) {
  std::array<int, 4> v{x, y, width, height};
  if (viewport == v) return;
  viewport = v;
  f.Viewport(x, y, width, height);
}

void glState::useProgram(gl::Functions& f, gl::Program p) {
  if (prog == p) return;
  prog = p;
  f.UseProgram(p);
}

void glState::bindVertexArray(gl::Functions& f, gl::VertexArray a) {
  if (vertArray == a) return;
  vertArray = a;
  f.BindVertexArray(a);
}

void glState::setVertexAttribArray(gl::Functions& f, int index, bool enable) {
  if (index < 0 || index >= int(vertAttribs.size())) base::panic("unknown vertex attribute");
  vertAttrib& a = vertAttribs[size_t(index)];
  if (a.enabled == enable) return;
  a.enabled = enable;
  if (enable) {
    f.EnableVertexAttribArray(index);
  } else {
    f.DisableVertexAttribArray(index);
  }
}

void glState::vertexAttribPointer(gl::Functions& f, gl::Buffer buf, int index, int size, gl::Enum typ,
                                  bool normalized, int stride, std::uintptr_t offset) {
  if (index < 0 || index >= int(vertAttribs.size())) base::panic("unknown vertex attribute");
  bindBuffer(f, GL_ARRAY_BUFFER, buf);
  vertAttrib& a = vertAttribs[size_t(index)];
  a.obj = buf;
  a.size = size;
  a.typ = typ;
  a.normalized = normalized;
  a.stride = stride;
  a.offset = offset;
  f.VertexAttribPointer(index, size, typ, normalized, stride, offset);
}

void glState::deleteFramebuffer(gl::Functions& f, gl::Framebuffer fbo) {
  f.DeleteFramebuffer(fbo);
  if (drawFBO == fbo) drawFBO = {};
  if (readFBO == fbo) readFBO = {};
}

void glState::deleteBuffer(gl::Functions& f, gl::Buffer buf) {
  f.DeleteBuffer(buf);
  auto forget = [&](gl::Buffer& slot) {
    if (slot == buf) slot = {};
  };
  forget(arrayBuf);
  forget(elemBuf);
  forget(uniBuf);
  for (auto& b : uniBufs) forget(b);
  forget(storeBuf);
  for (auto& b : storeBufs) forget(b);
}

void glState::deleteProgram(gl::Functions& f, gl::Program p) {
  f.DeleteProgram(p);
  if (prog == p) prog = {};
}

void glState::deleteTexture(gl::Functions& f, gl::Texture tex) {
  f.DeleteTexture(tex);
  for (auto& b : texUnits.binds) {
    if (b == tex) b = {};
  }
}

void glState::restore(gl::Functions& f, const glState& dst, gl::Version ver) {
  for (int u = 0; u < int(dst.texUnits.binds.size()); u++) bindTexture(f, u, dst.texUnits.binds[size_t(u)]);
  activeTexture(f, dst.texUnits.active);
  bindFramebuffer(f, GL_FRAMEBUFFER, dst.drawFBO);
  // OpenGL ES 2 has no separate read framebuffer; the query left it zero there.
  if (hasES3Features(ver)) bindFramebuffer(f, GL_READ_FRAMEBUFFER, dst.readFBO);
  setEnable(f, GL_BLEND, dst.blend.enable);
  setBlendFuncSeparate(f, dst.blend.srcRGB, dst.blend.dstRGB, dst.blend.srcA, dst.blend.dstA);
  setEnable(f, kFramebufferSRGB, dst.srgb);
  bindVertexArray(f, dst.vertArray);
  useProgram(f, dst.prog);
  bindBuffer(f, GL_ELEMENT_ARRAY_BUFFER, dst.elemBuf);
  for (int i = 0; i < int(dst.uniBufs.size()); i++) bindBufferBase(f, GL_UNIFORM_BUFFER, i, dst.uniBufs[size_t(i)]);
  bindBuffer(f, GL_UNIFORM_BUFFER, dst.uniBuf);
  for (int i = 0; i < int(dst.storeBufs.size()); i++) {
    bindBufferBase(f, GL_SHADER_STORAGE_BUFFER, i, dst.storeBufs[size_t(i)]);
  }
  bindBuffer(f, GL_SHADER_STORAGE_BUFFER, dst.storeBuf);
  setClearColor(f, dst.clearColor[0], dst.clearColor[1], dst.clearColor[2], dst.clearColor[3]);
  for (int i = 0; i < int(dst.vertAttribs.size()); i++) {
    const vertAttrib& a = dst.vertAttribs[size_t(i)];
    setVertexAttribArray(f, i, a.enabled);
    vertexAttribPointer(f, a.obj, i, a.size, a.typ, a.normalized, a.stride, a.offset);
  }
  bindBuffer(f, GL_ARRAY_BUFFER, dst.arrayBuf);
  setViewport(f, dst.viewport[0], dst.viewport[1], dst.viewport[2], dst.viewport[3]);
  setScissor(f, dst.scissor[0], dst.scissor[1], dst.scissor[2], dst.scissor[3]);
  setEnable(f, GL_SCISSOR_TEST, dst.scissorTest);
  pixelStorei(f, GL_UNPACK_ROW_LENGTH, dst.unpack_row_length);
  pixelStorei(f, GL_PACK_ROW_LENGTH, dst.pack_row_length);
}

glState queryState(gl::Functions& f, gl::Version ver) {
  glState s;
  s.prog = {f.GetBinding(GL_CURRENT_PROGRAM)};
  s.arrayBuf = {f.GetBinding(GL_ARRAY_BUFFER_BINDING)};
  s.elemBuf = {f.GetBinding(GL_ELEMENT_ARRAY_BUFFER_BINDING)};
  s.drawFBO = {f.GetBinding(GL_FRAMEBUFFER_BINDING)};
  s.clearColor = f.GetFloat4(GL_COLOR_CLEAR_VALUE);
  s.viewport = f.GetInteger4(GL_VIEWPORT);
  s.scissor = f.GetInteger4(GL_SCISSOR_BOX);
  s.scissorTest = f.IsEnabled(GL_SCISSOR_TEST);
  s.blend.enable = f.IsEnabled(GL_BLEND);
  s.blend.srcRGB = gl::Enum(f.GetInteger(GL_BLEND_SRC_RGB));
  s.blend.dstRGB = gl::Enum(f.GetInteger(GL_BLEND_DST_RGB));
  s.blend.srcA = gl::Enum(f.GetInteger(GL_BLEND_SRC_ALPHA));
  s.blend.dstA = gl::Enum(f.GetInteger(GL_BLEND_DST_ALPHA));
  s.texUnits.active = gl::Enum(f.GetInteger(GL_ACTIVE_TEXTURE));
  for (int u = 0; u < int(s.texUnits.binds.size()); u++) {
    f.ActiveTexture(GL_TEXTURE0 + gl::Enum(u));
    s.texUnits.binds[size_t(u)] = {f.GetBinding(GL_TEXTURE_BINDING_2D)};
  }
  f.ActiveTexture(s.texUnits.active);
  for (int i = 0; i < int(s.vertAttribs.size()); i++) {
    vertAttrib& a = s.vertAttribs[size_t(i)];
    a.enabled = f.GetVertexAttrib(i, GL_VERTEX_ATTRIB_ARRAY_ENABLED) != 0;
    a.obj = {f.GetVertexAttribBinding(i, GL_VERTEX_ATTRIB_ARRAY_BUFFER_BINDING)};
    a.size = f.GetVertexAttrib(i, GL_VERTEX_ATTRIB_ARRAY_SIZE);
    a.typ = gl::Enum(f.GetVertexAttrib(i, GL_VERTEX_ATTRIB_ARRAY_TYPE));
    a.normalized = f.GetVertexAttrib(i, GL_VERTEX_ATTRIB_ARRAY_NORMALIZED) != 0;
    a.stride = f.GetVertexAttrib(i, GL_VERTEX_ATTRIB_ARRAY_STRIDE);
    a.offset = f.GetVertexAttribPointer(i, GL_VERTEX_ATTRIB_ARRAY_POINTER);
  }
  if (hasES3Features(ver)) {
    s.unpack_row_length = f.GetInteger(GL_UNPACK_ROW_LENGTH);
    s.pack_row_length = f.GetInteger(GL_PACK_ROW_LENGTH);
    s.vertArray = {f.GetBinding(GL_VERTEX_ARRAY_BINDING)};
    s.readFBO = {f.GetBinding(GL_READ_FRAMEBUFFER_BINDING)};
    s.uniBuf = {f.GetBinding(GL_UNIFORM_BUFFER_BINDING)};
    for (int i = 0; i < int(s.uniBufs.size()); i++) s.uniBufs[size_t(i)] = {f.GetBindingi(GL_UNIFORM_BUFFER_BINDING, i)};
  }
  if (!ver.ES) s.srgb = f.IsEnabled(kFramebufferSRGB);
  if (ver.ES && (ver.Major > 3 || (ver.Major == 3 && ver.Minor >= 1))) {
    s.storeBuf = {f.GetBinding(GL_SHADER_STORAGE_BUFFER_BINDING)};
    for (int i = 0; i < int(s.storeBufs.size()); i++) {
      s.storeBufs[size_t(i)] = {f.GetBindingi(GL_SHADER_STORAGE_BUFFER_BINDING, i)};
    }
  }
  return s;
}

}  // namespace vetra::gpu::opengl
