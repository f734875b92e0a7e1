// Test support of the OpenGL back end: a surfaceless GL ES 3 context with a loaded table, and
// reading back pixels. Tests only.
#pragma once

#include <stdlib.h>

#include <array>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

// The leak checker is there only in builds with AddressSanitizer or LeakSanitizer; a plain
// build of the tests has nothing to call.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_LEAK__)
#define VETRA_TESTING_LSAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(leak_sanitizer)
#define VETRA_TESTING_LSAN 1
#endif
#endif
#ifdef VETRA_TESTING_LSAN
#include <sanitizer/lsan_interface.h>
#endif

#include "tests/fixtures/gl/egl.h"
#include "toolkit/internal/gl/gl.h"

namespace vetra::gpu::opengl::testing {

namespace gl = vetra::internal::gl;

// A pbuffer context current on the test thread, and its own table; no display server.
//
// Leaks are checked at the end of each test while the context still lives: once a context has
// drawn, Mesa's llvmpipe leaves a few allocations behind when the context and display go, which
// the leak checker would blame on the test. So contexts are kept until the process ends.
class ContextTest : public ::testing::Test {
 protected:
  void SetUp() override { MakeContext(64, 64, false); }
  void TearDown() override {
#ifdef VETRA_TESTING_LSAN
    EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0) << "leaks";
#endif
    Keep();
  }

  void MakeContext(int width, int height, bool srgb) {
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    Keep();
    auto ctx = korvel::fixtures::gl::Pbuffer::Make(width, height, srgb);
    ASSERT_TRUE(ctx) << ctx.error().Message();
    ctx_ = std::move(*ctx);
    auto f = gl::NewFunctions(nullptr, true);
    ASSERT_TRUE(f) << f.error().Message();
    f_ = std::move(*f);
  }

  void Keep() {
    // Never freed: a global root keeps the contexts reachable until the end.
    static auto* kept = new std::vector<std::unique_ptr<korvel::fixtures::gl::Pbuffer>>();
    if (ctx_) kept->push_back(std::move(ctx_));
    f_.reset();
  }

  // The RGBA bytes of one pixel of the framebuffer bound for reading.
  std::array<int, 4> Pixel(int x, int y) {
    unsigned char p[4] = {};
    f_->PixelStorei(GL_PACK_ROW_LENGTH, 0);
    f_->glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, p);
    return {p[0], p[1], p[2], p[3]};
  }

  std::unique_ptr<korvel::fixtures::gl::Pbuffer> ctx_;
  std::unique_ptr<gl::Functions> f_;
};

}  // namespace vetra::gpu::opengl::testing
