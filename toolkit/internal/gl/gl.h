// OpenGL ES entry points loaded at run time.
//
// Nothing in the toolkit links a GL library. `NewFunctions` opens the system's OpenGL ES
// library with the dynamic loader ("libGLESv2.so.3.0", then "libGLESv2.so.2"), looks up every
// entry point it knows and keeps the addresses in one `Functions` table. Every GL call of the
// toolkit is an operation of that table: it narrows its arguments to GL's widths and calls
// through the stored, typed pointer (the types are the PFNGL…PROC types of the Khronos
// headers). The table never makes a context current: EGL does that before any operation runs.
//
//   auto f = gl::NewFunctions(nullptr, true);
//   if (!f) return f.error();                      // "gl: failed to load symbol \"glViewport\""
//   gl::Functions& gl = **f;
//   gl::Texture t = gl.CreateTexture();
//   gl.BindTexture(GL_TEXTURE_2D, t);
//   auto prog = gl::CreateProgram(gl, vertexSrc, fragmentSrc, {"pos", "uv"});
//
// Queries and single-object creates and deletes write through the table's own scratch arrays
// (`uints`, `ints`, `floats`), so the draw path allocates nothing; this also makes a table
// usable from one thread only, the one with its context current.
//
// The pointer fields are public so that tests and benchmarks can put counting shims in front
// of them (see counting.h). Of the optional entry points only `glInvalidateFramebuffer` may be
// null when its operation is called: `InvalidateFramebuffer` then does nothing. Every other
// operation calls its pointer unchecked; the caller decides from the version and extensions
// which optional operations it may use.
#pragma once

#ifndef GL_GLES_PROTOTYPES
// Types and enumerants only: no GL function is ever linked.
#define GL_GLES_PROTOTYPES 0
#endif
#include <GLES3/gl32.h>
#include <GLES2/gl2ext.h>

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace vetra::internal::gl {

// A GL enumerant; narrowed to GLenum when passed.
using Enum = unsigned int;

// GL object names and uniform locations. The zero value (-1 for `Uniform`) is what GL returns
// when it could not create the object or find the uniform.
struct Buffer {
  unsigned V = 0;
  friend bool operator==(const Buffer&, const Buffer&) = default;
};
struct Texture {
  unsigned V = 0;
  friend bool operator==(const Texture&, const Texture&) = default;
};
struct Framebuffer {
  unsigned V = 0;
  bool Valid() const { return V != 0; }
  friend bool operator==(const Framebuffer&, const Framebuffer&) = default;
};
struct Program {
  unsigned V = 0;
  bool Valid() const { return V != 0; }
  friend bool operator==(const Program&, const Program&) = default;
};
struct Shader {
  unsigned V = 0;
  bool Valid() const { return V != 0; }
  friend bool operator==(const Shader&, const Shader&) = default;
};
struct VertexArray {
  unsigned V = 0;
  bool Valid() const { return V != 0; }
  friend bool operator==(const VertexArray&, const VertexArray&) = default;
};
// A zero-initialised Uniform is location 0, which is a valid location.
struct Uniform {
  int V = 0;
  bool Valid() const { return V != -1; }
  friend bool operator==(const Uniform&, const Uniform&) = default;
};

// A native context handle; on this platform there is none and it must be null.
using Context = void*;

// Every entry point of the table, in field order: X(field name, PFNGL…PROC type).
#define VETRA_GL_ENTRY_POINTS(X) \
  X(glActiveTexture, PFNGLACTIVETEXTUREPROC) \
  X(glAttachShader, PFNGLATTACHSHADERPROC) \
  X(glBindAttribLocation, PFNGLBINDATTRIBLOCATIONPROC) \
  X(glBindBuffer, PFNGLBINDBUFFERPROC) \
  X(glBindFramebuffer, PFNGLBINDFRAMEBUFFERPROC) \
  X(glBindRenderbuffer, PFNGLBINDRENDERBUFFERPROC) \
  X(glBindTexture, PFNGLBINDTEXTUREPROC) \
  X(glBlendEquation, PFNGLBLENDEQUATIONPROC) \
  X(glBlendFuncSeparate, PFNGLBLENDFUNCSEPARATEPROC) \
  X(glBufferData, PFNGLBUFFERDATAPROC) \
  X(glBufferSubData, PFNGLBUFFERSUBDATAPROC) \
  X(glCheckFramebufferStatus, PFNGLCHECKFRAMEBUFFERSTATUSPROC) \
  X(glClear, PFNGLCLEARPROC) \
  X(glClearColor, PFNGLCLEARCOLORPROC) \
  X(glClearDepthf, PFNGLCLEARDEPTHFPROC) \
  X(glCompileShader, PFNGLCOMPILESHADERPROC) \
  X(glCopyTexSubImage2D, PFNGLCOPYTEXSUBIMAGE2DPROC) \
  X(glCreateProgram, PFNGLCREATEPROGRAMPROC) \
  X(glCreateShader, PFNGLCREATESHADERPROC) \
  X(glDeleteBuffers, PFNGLDELETEBUFFERSPROC) \
  X(glDeleteFramebuffers, PFNGLDELETEFRAMEBUFFERSPROC) \
  X(glDeleteProgram, PFNGLDELETEPROGRAMPROC) \
  X(glDeleteRenderbuffers, PFNGLDELETERENDERBUFFERSPROC) \
  X(glDeleteShader, PFNGLDELETESHADERPROC) \
  X(glDeleteTextures, PFNGLDELETETEXTURESPROC) \
  X(glDepthFunc, PFNGLDEPTHFUNCPROC) \
  X(glDepthMask, PFNGLDEPTHMASKPROC) \
  X(glDisable, PFNGLDISABLEPROC) \
  X(glDisableVertexAttribArray, PFNGLDISABLEVERTEXATTRIBARRAYPROC) \
  X(glDrawArrays, PFNGLDRAWARRAYSPROC) \
  X(glDrawElements, PFNGLDRAWELEMENTSPROC) \
  X(glEnable, PFNGLENABLEPROC) \
  X(glEnableVertexAttribArray, PFNGLENABLEVERTEXATTRIBARRAYPROC) \
  X(glFinish, PFNGLFINISHPROC) \
  X(glFlush, PFNGLFLUSHPROC) \
  X(glFramebufferRenderbuffer, PFNGLFRAMEBUFFERRENDERBUFFERPROC) \
  X(glFramebufferTexture2D, PFNGLFRAMEBUFFERTEXTURE2DPROC) \
  X(glGenBuffers, PFNGLGENBUFFERSPROC) \
  X(glGenerateMipmap, PFNGLGENERATEMIPMAPPROC) \
  X(glGenFramebuffers, PFNGLGENFRAMEBUFFERSPROC) \
  X(glGenRenderbuffers, PFNGLGENRENDERBUFFERSPROC) \
  X(glGenTextures, PFNGLGENTEXTURESPROC) \
  X(glGetError, PFNGLGETERRORPROC) \
  X(glGetFramebufferAttachmentParameteriv, PFNGLGETFRAMEBUFFERATTACHMENTPARAMETERIVPROC) \
  X(glGetFloatv, PFNGLGETFLOATVPROC) \
  X(glGetIntegerv, PFNGLGETINTEGERVPROC) \
  X(glGetIntegeri_v, PFNGLGETINTEGERI_VPROC) \
  X(glGetProgramiv, PFNGLGETPROGRAMIVPROC) \
  X(glGetProgramInfoLog, PFNGLGETPROGRAMINFOLOGPROC) \
  X(glGetRenderbufferParameteriv, PFNGLGETRENDERBUFFERPARAMETERIVPROC) \
  X(glGetShaderiv, PFNGLGETSHADERIVPROC) \
  X(glGetShaderInfoLog, PFNGLGETSHADERINFOLOGPROC) \
  X(glGetString, PFNGLGETSTRINGPROC) \
  X(glGetUniformLocation, PFNGLGETUNIFORMLOCATIONPROC) \
  X(glGetVertexAttribiv, PFNGLGETVERTEXATTRIBIVPROC) \
  X(glGetVertexAttribPointerv, PFNGLGETVERTEXATTRIBPOINTERVPROC) \
  X(glIsEnabled, PFNGLISENABLEDPROC) \
  X(glLinkProgram, PFNGLLINKPROGRAMPROC) \
  X(glPixelStorei, PFNGLPIXELSTOREIPROC) \
  X(glReadPixels, PFNGLREADPIXELSPROC) \
  X(glRenderbufferStorage, PFNGLRENDERBUFFERSTORAGEPROC) \
  X(glScissor, PFNGLSCISSORPROC) \
  X(glShaderSource, PFNGLSHADERSOURCEPROC) \
  X(glTexImage2D, PFNGLTEXIMAGE2DPROC) \
  X(glTexParameteri, PFNGLTEXPARAMETERIPROC) \
  X(glTexSubImage2D, PFNGLTEXSUBIMAGE2DPROC) \
  X(glUniform1f, PFNGLUNIFORM1FPROC) \
  X(glUniform1i, PFNGLUNIFORM1IPROC) \
  X(glUniform2f, PFNGLUNIFORM2FPROC) \
  X(glUniform3f, PFNGLUNIFORM3FPROC) \
  X(glUniform4f, PFNGLUNIFORM4FPROC) \
  X(glUseProgram, PFNGLUSEPROGRAMPROC) \
  X(glVertexAttribPointer, PFNGLVERTEXATTRIBPOINTERPROC) \
  X(glViewport, PFNGLVIEWPORTPROC) \
  X(glBindVertexArray, PFNGLBINDVERTEXARRAYPROC) \
  X(glBindBufferBase, PFNGLBINDBUFFERBASEPROC) \
  X(glGetUniformBlockIndex, PFNGLGETUNIFORMBLOCKINDEXPROC) \
  X(glUniformBlockBinding, PFNGLUNIFORMBLOCKBINDINGPROC) \
  X(glInvalidateFramebuffer, PFNGLINVALIDATEFRAMEBUFFERPROC) \
  X(glBeginQuery, PFNGLBEGINQUERYPROC) \
  X(glDeleteQueries, PFNGLDELETEQUERIESPROC) \
  X(glDeleteVertexArrays, PFNGLDELETEVERTEXARRAYSPROC) \
  X(glEndQuery, PFNGLENDQUERYPROC) \
  X(glGenQueries, PFNGLGENQUERIESPROC) \
  X(glGenVertexArrays, PFNGLGENVERTEXARRAYSPROC) \
  X(glGetProgramBinary, PFNGLGETPROGRAMBINARYPROC) \
  X(glGetQueryObjectuiv, PFNGLGETQUERYOBJECTUIVPROC) \
  X(glGetStringi, PFNGLGETSTRINGIPROC) \
  X(glDispatchCompute, PFNGLDISPATCHCOMPUTEPROC) \
  X(glMemoryBarrier, PFNGLMEMORYBARRIERPROC) \
  X(glMapBufferRange, PFNGLMAPBUFFERRANGEPROC) \
  X(glUnmapBuffer, PFNGLUNMAPBUFFERPROC) \
  X(glBindImageTexture, PFNGLBINDIMAGETEXTUREPROC) \
  X(glTexStorage2D, PFNGLTEXSTORAGE2DPROC) \
  X(glBlitFramebuffer, PFNGLBLITFRAMEBUFFERPROC)


class Functions {
 public:
  // Scratch space for GL out-parameters; contents between calls are meaningless.
  std::array<GLuint, 100> uints{};
  std::array<GLint, 100> ints{};
  std::array<GLfloat, 100> floats{};

#define VETRA_GL_FIELD(name, type) type name = nullptr;
  VETRA_GL_ENTRY_POINTS(VETRA_GL_FIELD)
#undef VETRA_GL_FIELD

  void ActiveTexture(Enum texture) { glActiveTexture(texture); }
  void AttachShader(Program p, Shader s) { glAttachShader(p.V, s.V); }
  void BindAttribLocation(Program p, int index, std::string_view name);
  void BindBuffer(Enum target, Buffer b) { glBindBuffer(target, b.V); }
  void BindBufferBase(Enum target, int index, Buffer b) { glBindBufferBase(target, GLuint(index), b.V); }
  void BindFramebuffer(Enum target, Framebuffer fb) { glBindFramebuffer(target, fb.V); }
  void BindTexture(Enum target, Texture t) { glBindTexture(target, t.V); }
  void BindVertexArray(VertexArray a) { glBindVertexArray(a.V); }
  void BlendFuncSeparate(Enum srcRGB, Enum dstRGB, Enum srcA, Enum dstA) {
    glBlendFuncSeparate(srcRGB, dstRGB, srcA, dstA);
  }
  // `data` with a null pointer allocates `size` bytes without contents.
  void BufferData(Enum target, int size, Enum usage, std::span<const std::uint8_t> data = {}) {
    glBufferData(target, GLsizeiptr(size), data.data(), usage);
  }
  void BufferSubData(Enum target, int offset, std::span<const std::uint8_t> data) {
    glBufferSubData(target, GLintptr(offset), GLsizeiptr(data.size()), data.data());
  }
  Enum CheckFramebufferStatus(Enum target) { return glCheckFramebufferStatus(target); }
  void Clear(Enum mask) { glClear(mask); }
  void ClearColor(float r, float g, float b, float a) { glClearColor(r, g, b, a); }
  void CompileShader(Shader s) { glCompileShader(s.V); }
  Buffer CreateBuffer() {
    glGenBuffers(1, uints.data());
    return {uints[0]};
  }
  Framebuffer CreateFramebuffer() {
    glGenFramebuffers(1, uints.data());
    return {uints[0]};
  }
  Program CreateProgram() { return {glCreateProgram()}; }
  Shader CreateShader(Enum type) { return {glCreateShader(type)}; }
  Texture CreateTexture() {
    glGenTextures(1, uints.data());
    return {uints[0]};
  }
  VertexArray CreateVertexArray() {
    glGenVertexArrays(1, uints.data());
    return {uints[0]};
  }
  void DeleteBuffer(Buffer b) {
    uints[0] = b.V;
    glDeleteBuffers(1, uints.data());
  }
  void DeleteFramebuffer(Framebuffer fb) {
    uints[0] = fb.V;
    glDeleteFramebuffers(1, uints.data());
  }
  void DeleteProgram(Program p) { glDeleteProgram(p.V); }
  void DeleteShader(Shader s) { glDeleteShader(s.V); }
  void DeleteTexture(Texture t) {
    uints[0] = t.V;
    glDeleteTextures(1, uints.data());
  }
  void DeleteVertexArray(VertexArray a) {
    uints[0] = a.V;
    glDeleteVertexArrays(1, uints.data());
  }
  void Disable(Enum cap) { glDisable(cap); }
  void DisableVertexAttribArray(int index) { glDisableVertexAttribArray(GLuint(index)); }
  void DrawArrays(Enum mode, int first, int count) { glDrawArrays(mode, first, count); }
  // `offset` is a byte offset into the bound index buffer.
  void DrawElements(Enum mode, int count, Enum type, std::uintptr_t offset) {
    glDrawElements(mode, count, type, reinterpret_cast<const void*>(offset));
  }
  void Enable(Enum cap) { glEnable(cap); }
  void EnableVertexAttribArray(int index) { glEnableVertexAttribArray(GLuint(index)); }
  void FramebufferTexture2D(Enum target, Enum attachment, Enum texTarget, Texture t, int level) {
    glFramebufferTexture2D(target, attachment, texTarget, t.V, level);
  }
  void GenerateMipmap(Enum target) { glGenerateMipmap(target); }
  // A binding point's object name.
  unsigned GetBinding(Enum pname) { return unsigned(GetInteger(pname)); }
  unsigned GetBindingi(Enum pname, int index) { return unsigned(GetIntegeri(pname, index)); }
  Enum GetError() { return glGetError(); }
  std::array<float, 4> GetFloat4(Enum pname) {
    glGetFloatv(pname, floats.data());
    return {floats[0], floats[1], floats[2], floats[3]};
  }
  int GetFramebufferAttachmentParameteri(Enum target, Enum attachment, Enum pname) {
    glGetFramebufferAttachmentParameteriv(target, attachment, pname, ints.data());
    return ints[0];
  }
  int GetInteger(Enum pname) {
    glGetIntegerv(pname, ints.data());
    return ints[0];
  }
  std::array<int, 4> GetInteger4(Enum pname) {
    glGetIntegerv(pname, ints.data());
    return {ints[0], ints[1], ints[2], ints[3]};
  }
  int GetIntegeri(Enum pname, int index) {
    glGetIntegeri_v(pname, GLuint(index), ints.data());
    return ints[0];
  }
  std::string GetProgramInfoLog(Program p);
  int GetProgrami(Program p, Enum pname) {
    glGetProgramiv(p.V, pname, ints.data());
    return ints[0];
  }
  std::string GetShaderInfoLog(Shader s);
  int GetShaderi(Shader s, Enum pname) {
    glGetShaderiv(s.V, pname, ints.data());
    return ints[0];
  }
  // A copy of GL's text; empty when GL answers null.
  std::string GetString(Enum name);
  // `V` is -1 when the program has no active uniform of that name.
  Uniform GetUniformLocation(Program p, std::string_view name);
  int GetVertexAttrib(int index, Enum pname) {
    glGetVertexAttribiv(GLuint(index), pname, ints.data());
    return ints[0];
  }
  unsigned GetVertexAttribBinding(int index, Enum pname) { return unsigned(GetVertexAttrib(index, pname)); }
  // The attribute's pointer: a byte offset into its buffer.
  std::uintptr_t GetVertexAttribPointer(int index, Enum pname) {
    void* p = nullptr;
    glGetVertexAttribPointerv(GLuint(index), pname, &p);
    return reinterpret_cast<std::uintptr_t>(p);
  }
  // Declares one attachment's contents undefined; nothing when the library has neither
  // glInvalidateFramebuffer nor glDiscardFramebufferEXT.
  void InvalidateFramebuffer(Enum target, Enum attachment) {
    if (glInvalidateFramebuffer == nullptr) return;
    GLenum a = attachment;
    glInvalidateFramebuffer(target, 1, &a);
  }
  bool IsEnabled(Enum cap) { return glIsEnabled(cap) == GL_TRUE; }
  void LinkProgram(Program p) { glLinkProgram(p.V); }
  void PixelStorei(Enum pname, int param) { glPixelStorei(pname, param); }
  // The text is passed with its length: it is neither copied nor needs a terminating NUL.
  void ShaderSource(Shader s, std::string_view src) {
    const GLchar* text = src.data();
    GLint length = GLint(src.size());
    glShaderSource(s.V, 1, &text, &length);
  }
  // Allocates storage without uploading pixels.
  void TexImage2D(Enum target, int level, Enum internalFormat, int width, int height, Enum format, Enum type) {
    glTexImage2D(target, level, GLint(internalFormat), width, height, 0, format, type, nullptr);
  }
  void TexParameteri(Enum target, Enum pname, int param) { glTexParameteri(target, pname, param); }
  void TexStorage2D(Enum target, int levels, Enum internalFormat, int width, int height) {
    glTexStorage2D(target, levels, internalFormat, width, height);
  }
  void TexSubImage2D(Enum target, int level, int x, int y, int width, int height, Enum format, Enum type,
                     std::span<const std::uint8_t> pixels) {
    glTexSubImage2D(target, level, x, y, width, height, format, type, pixels.data());
  }
  void Uniform1f(Uniform u, float v0) { glUniform1f(u.V, v0); }
  void Uniform1i(Uniform u, int v0) { glUniform1i(u.V, v0); }
  void Uniform2f(Uniform u, float v0, float v1) { glUniform2f(u.V, v0, v1); }
  void Uniform3f(Uniform u, float v0, float v1, float v2) { glUniform3f(u.V, v0, v1, v2); }
  void Uniform4f(Uniform u, float v0, float v1, float v2, float v3) { glUniform4f(u.V, v0, v1, v2, v3); }
  void UseProgram(Program p) { glUseProgram(p.V); }
  // `offset` is a byte offset into the bound array buffer.
  void VertexAttribPointer(int index, int size, Enum type, bool normalized, int stride, std::uintptr_t offset) {
    glVertexAttribPointer(GLuint(index), size, type, normalized ? GL_TRUE : GL_FALSE, stride,
                          reinterpret_cast<const void*>(offset));
  }
  void Viewport(int x, int y, int width, int height) { glViewport(x, y, width, height); }

 private:
  friend base::Result<std::unique_ptr<Functions>> NewFunctions(Context ctx, bool forceES);
  base::Status load();
};

// Opens the OpenGL ES library and loads a table. `forceES` does not change what is loaded:
// the OpenGL ES library is loaded in every case. A non-null context stops the program.
[[nodiscard]] base::Result<std::unique_ptr<Functions>> NewFunctions(Context ctx, bool forceES);

// Compiles one shader; a failed compilation deletes it and returns the trimmed log.
[[nodiscard]] base::Result<Shader> CreateShader(Functions& f, Enum type, std::string_view src);

// Compiles both stages and links them, binding attribs[i] to location i. Both shaders are
// deleted on every way out; a linked program keeps working without them.
[[nodiscard]] base::Result<Program> CreateProgram(Functions& f, std::string_view vertexSrc, std::string_view fragmentSrc,
                                                  const std::vector<std::string>& attribs);

// The version of a GL_VERSION text: "OpenGL ES 3.2 …", "WebGL 2.0 …" (OpenGL ES 3.0) or a
// desktop "4.6.0 …".
struct Version {
  int Major = 0;
  int Minor = 0;
  bool ES = false;
  friend bool operator==(const Version&, const Version&) = default;
};
[[nodiscard]] base::Result<Version> ParseGLVersion(std::string_view version);

// Whether a GL_RENDERER text names a software rasteriser (llvmpipe, softpipe, swrast).
bool SoftwareRenderer(std::string_view renderer);

}  // namespace vetra::internal::gl
