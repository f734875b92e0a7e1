// The OpenGL back end's cache of the GL state it changes.
//
// Every setter compares with the cache and issues its GL call only on a change, then records
// the new value; attribute pointers are the exception and are always set. Deleting an object
// through the cache also forgets every binding that names it. On a context that other code
// shares, the back end reads the real state at the start of each frame (`queryState`) and
// puts it back at the end (`restore`).
//
//   glState s = queryState(f, ver);   // a cache that starts true
//   s.bindTexture(f, 0, tex);         // glActiveTexture and glBindTexture, once
//   s.bindTexture(f, 0, tex);         // nothing
#pragma once

#include <array>
#include <cstdint>

#include "toolkit/internal/gl/gl.h"

namespace vetra::gpu::opengl {

namespace gl = vetra::internal::gl;

// GL enumerants the OpenGL ES headers lack (desktop OpenGL).
inline constexpr gl::Enum kFramebufferSRGB = 0x8DB9;

struct vertAttrib {
  gl::Buffer obj;
  bool enabled = false;
  int size = 0;
  gl::Enum typ = 0;
  bool normalized = false;
  int stride = 0;
  std::uintptr_t offset = 0;
  friend bool operator==(const vertAttrib&, const vertAttrib&) = default;
};

struct glState {
  gl::Framebuffer drawFBO, readFBO;
  std::array<vertAttrib, 5> vertAttribs{};
  gl::Program prog;
  struct texUnitState {
    gl::Enum active = 0;  // GL_TEXTURE0 + n
    std::array<gl::Texture, 2> binds{};
    friend bool operator==(const texUnitState&, const texUnitState&) = default;
  } texUnits;
  gl::Buffer arrayBuf, elemBuf, uniBuf;
  std::array<gl::Buffer, 2> uniBufs{};
  gl::Buffer storeBuf;
  std::array<gl::Buffer, 4> storeBufs{};
  gl::VertexArray vertArray;
  bool srgb = false;
  struct blendState {
    bool enable = false;
    gl::Enum srcRGB = 0, dstRGB = 0, srcA = 0, dstA = 0;
    friend bool operator==(const blendState&, const blendState&) = default;
  } blend;
  std::array<float, 4> clearColor{};
  std::array<int, 4> viewport{};
  bool scissorTest = false;
  std::array<int, 4> scissor{};
  int unpack_row_length = 0;
  int pack_row_length = 0;

  void bindFramebuffer(gl::Functions& f, gl::Enum target, gl::Framebuffer fbo);
  void bindBuffer(gl::Functions& f, gl::Enum target, gl::Buffer buf);
  void bindBufferBase(gl::Functions& f, gl::Enum target, int index, gl::Buffer buf);
  void activeTexture(gl::Functions& f, gl::Enum unit);
  void bindTexture(gl::Functions& f, int unit, gl::Texture tex);
  void setEnable(gl::Functions& f, gl::Enum cap, bool enable);
  void setBlendFuncSeparate(gl::Functions& f, gl::Enum srcRGB, gl::Enum dstRGB, gl::Enum srcA, gl::Enum dstA);
  void pixelStorei(gl::Functions& f, gl::Enum pname, int value);
  void setClearColor(gl::Functions& f, float r, float g, float b, float a);
  void setViewport(gl::Functions& f, int x, int y, int width, int height);
  void setScissor(gl::Functions& f, int x, int y, int width, int height);
  void useProgram(gl::Functions& f, gl::Program p);
  void bindVertexArray(gl::Functions& f, gl::VertexArray a);
  void setVertexAttribArray(gl::Functions& f, int index, bool enable);
  void vertexAttribPointer(gl::Functions& f, gl::Buffer buf, int index, int size, gl::Enum typ, bool normalized,
                           int stride, std::uintptr_t offset);

  void deleteFramebuffer(gl::Functions& f, gl::Framebuffer fbo);
  void deleteBuffer(gl::Functions& f, gl::Buffer buf);
  void deleteProgram(gl::Functions& f, gl::Program p);
  void deleteTexture(gl::Functions& f, gl::Texture tex);

  // Sets the context's state to dst through this cache.
  void restore(gl::Functions& f, const glState& dst, gl::Version ver);

  friend bool operator==(const glState&, const glState&) = default;
};

// The context's current state, as far as the version has it; the rest stays zero.
glState queryState(gl::Functions& f, gl::Version ver);

// Desktop OpenGL, or OpenGL ES 3.0 or later.
inline bool hasES3Features(gl::Version v) { return !v.ES || v.Major >= 3; }

}  // namespace vetra::gpu::opengl
