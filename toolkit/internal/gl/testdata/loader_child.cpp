// The child process of the loader tests: it loads a table from whatever OpenGL ES library
// the dynamic loader finds (the test points LD_LIBRARY_PATH at a stub) and reports on stdout.
#include <cstdio>

#include "toolkit/internal/gl/gl.h"

namespace gl = vetra::internal::gl;

int main() {
  auto f = gl::NewFunctions(nullptr, true);
  if (!f) {
    std::printf("error: %s\n", f.error().Message().c_str());
    return 0;
  }
  gl::Functions& t = **f;
  std::printf("loaded\n");
  std::printf("invalidate %s\n", t.glInvalidateFramebuffer != nullptr ? "set" : "null");
  std::printf("queries %s\n", t.glBeginQuery != nullptr && t.glDeleteQueries != nullptr && t.glEndQuery != nullptr &&
                                      t.glGenQueries != nullptr && t.glGetQueryObjectuiv != nullptr
                                  ? "set"
                                  : "null");
  t.InvalidateFramebuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0);
  t.Viewport(1, 2, 3, 4);
  t.Clear(GL_COLOR_BUFFER_BIT);
  return 0;
}
