/* A stand-in for the OpenGL ES library, for the loader tests. It exports the entry points the
 * loader requires as functions that do nothing, minus the ones a variant leaves out:
 *   STUB_WITHOUT_ACTIVE_TEXTURE_VIEWPORT  no glActiveTexture and no glViewport
 *   STUB_EXT_ONLY                         glDiscardFramebufferEXT and the EXT query names in
 *                                         place of glInvalidateFramebuffer and the core ones
 *   STUB_ONLY_VIEWPORT                    glViewport alone (a second library beside a full one)
 * The few entry points the tests call print what they received, with STUB_NAME, on stdout. */
#include <stdio.h>

#define STUB(name) \
  void name(void);  \
  void name(void) {}

#ifndef STUB_ONLY_VIEWPORT
#ifndef STUB_WITHOUT_ACTIVE_TEXTURE_VIEWPORT
STUB(glActiveTexture)
#endif
STUB(glAttachShader)
STUB(glBindAttribLocation)
STUB(glBindBuffer)
STUB(glBindFramebuffer)
STUB(glBindRenderbuffer)
STUB(glBindTexture)
STUB(glBlendEquation)
STUB(glBlendFuncSeparate)
STUB(glBufferData)
STUB(glBufferSubData)
STUB(glCheckFramebufferStatus)
STUB(glClearColor)
STUB(glClearDepthf)
STUB(glCompileShader)
STUB(glCopyTexSubImage2D)
STUB(glCreateProgram)
STUB(glCreateShader)
STUB(glDeleteBuffers)
STUB(glDeleteFramebuffers)
STUB(glDeleteProgram)
STUB(glDeleteRenderbuffers)
STUB(glDeleteShader)
STUB(glDeleteTextures)
STUB(glDepthFunc)
STUB(glDepthMask)
STUB(glDisable)
STUB(glDisableVertexAttribArray)
STUB(glDrawArrays)
STUB(glDrawElements)
STUB(glEnable)
STUB(glEnableVertexAttribArray)
STUB(glFinish)
STUB(glFlush)
STUB(glFramebufferRenderbuffer)
STUB(glFramebufferTexture2D)
STUB(glGenBuffers)
STUB(glGenerateMipmap)
STUB(glGenFramebuffers)
STUB(glGenRenderbuffers)
STUB(glGenTextures)
STUB(glGetError)
STUB(glGetFramebufferAttachmentParameteriv)
STUB(glGetIntegerv)
STUB(glGetFloatv)
STUB(glGetProgramiv)
STUB(glGetProgramInfoLog)
STUB(glGetRenderbufferParameteriv)
STUB(glGetShaderiv)
STUB(glGetShaderInfoLog)
STUB(glGetString)
STUB(glGetUniformLocation)
STUB(glGetVertexAttribiv)
STUB(glGetVertexAttribPointerv)
STUB(glIsEnabled)
STUB(glLinkProgram)
STUB(glPixelStorei)
STUB(glReadPixels)
STUB(glRenderbufferStorage)
STUB(glScissor)
STUB(glShaderSource)
STUB(glTexImage2D)
STUB(glTexParameteri)
STUB(glTexSubImage2D)
STUB(glUniform1f)
STUB(glUniform1i)
STUB(glUniform2f)
STUB(glUniform3f)
STUB(glUniform4f)
STUB(glUseProgram)
STUB(glVertexAttribPointer)

void glClear(unsigned mask);
void glClear(unsigned mask) { printf("glClear 0x%x from %s\n", mask, STUB_NAME); }

#ifdef STUB_EXT_ONLY
void glDiscardFramebufferEXT(unsigned target, int count, const unsigned* attachments);
void glDiscardFramebufferEXT(unsigned target, int count, const unsigned* attachments) {
  printf("glDiscardFramebufferEXT 0x%x %d 0x%x\n", target, count, attachments[0]);
}
STUB(glBeginQueryEXT)
STUB(glDeleteQueriesEXT)
STUB(glEndQueryEXT)
STUB(glGenQueriesEXT)
STUB(glGetQueryObjectuivEXT)
#endif
#endif

#ifndef STUB_WITHOUT_ACTIVE_TEXTURE_VIEWPORT
void glViewport(int x, int y, int w, int h);
void glViewport(int x, int y, int w, int h) { printf("glViewport %d %d %d %d from %s\n", x, y, w, h, STUB_NAME); }
#endif
