// Frames drawn with damage into targets that keep their pixels, against the same frames drawn
// whole: a scripted page (hover on and off a card, a toast fading in and leaving, scrolling) on
// the OpenGL ES back end in a surfaceless pbuffer, compared pixel for pixel.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "toolkit/font/builtin/builtin.h"
#include "toolkit/gpu/gpu.h"
#include "toolkit/gpu/internal/opengl/backend.h"
#include "toolkit/gpu/internal/opengl/testing.h"
#include "toolkit/gpu/testdata/damage_scene.h"
#include "toolkit/op/clip/clip.h"
#include "toolkit/op/paint/paint.h"
#include "toolkit/text/shaper.h"

namespace vetra::gpu {
namespace {

namespace gl = vetra::internal::gl;
using testing::firstDiff;
using testing::pageScript;
using testing::pageState;
using testing::recordPage;
using testing::samePage;
constexpr image::Point kSize = testing::kPageSize;

// Two renderers and the test's own calls share the context: each renderer reads the state at
// the start of its frame.
driver::OpenGL sharedContext() {
  driver::OpenGL api;
  api.Shared = true;
  return api;
}

// A framebuffer with one renderbuffer of the format.
struct target {
  gl::Framebuffer fbo;
  unsigned rb = 0;
};

class Damage : public opengl::testing::ContextTest {
 protected:
  target makeTarget(gl::Enum format) {
    target t;
    t.fbo = f_->CreateFramebuffer();
    f_->glGenRenderbuffers(1, &t.rb);
    f_->glBindRenderbuffer(GL_RENDERBUFFER, t.rb);
    f_->glRenderbufferStorage(GL_RENDERBUFFER, format, kSize.X, kSize.Y);
    f_->BindFramebuffer(GL_FRAMEBUFFER, t.fbo);
    f_->glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, t.rb);
    EXPECT_EQ(f_->CheckFramebufferStatus(GL_FRAMEBUFFER), gl::Enum(GL_FRAMEBUFFER_COMPLETE));
    return t;
  }

  std::vector<uint8_t> read(const target& t) {
    std::vector<uint8_t> px(size_t(kSize.X * kSize.Y * 4));
    f_->BindFramebuffer(GL_FRAMEBUFFER, t.fbo);
    f_->PixelStorei(GL_PACK_ROW_LENGTH, 0);
    f_->glReadPixels(0, 0, kSize.X, kSize.Y, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
    return px;
  }
};

TEST_F(Damage, FramesDrawnWithDamageEqualFullRedraws) {
  opengl::Register();
  text::Shaper shaper = text::NewShaper({text::NoSystemFonts(), text::WithCollection(font::builtin::Collection())});
  const std::vector<pageState>& script = pageScript();
  // sRGB renderbuffers are drawn into directly; plain RGBA8 ones through the back end's sRGB
  // copy. One kept buffer (age 1), and a pair swapped in turn (age 2).
  struct mode {
    const char* name;
    gl::Enum format;
    int buffers;
  };
  for (mode m : {mode{"srgb, one buffer", GL_SRGB8_ALPHA8, 1}, mode{"srgb, two buffers", GL_SRGB8_ALPHA8, 2},
                 mode{"rgba8, one buffer", GL_RGBA8, 1}}) {
    SCOPED_TRACE(m.name);
    auto whole = New(sharedContext());
    auto damaged = New(sharedContext());
    ASSERT_TRUE(whole && damaged);
    const target ref = makeTarget(m.format);
    std::vector<target> bufs;
    for (int i = 0; i < m.buffers; i++) bufs.push_back(makeTarget(m.format));
    op::Ops o;
    int partial = 0;
    for (size_t n = 0; n < script.size(); n++) {
      SCOPED_TRACE(fmt::format("frame {}", n));
      recordPage(o, shaper, script[n]);
      const driver::OpenGLRenderTarget refTarget(ref.fbo.V);
      (*whole)->Clear({255, 255, 255, 255});
      ASSERT_TRUE((*whole)->Frame(o, &refTarget, kSize).has_value());
      EXPECT_EQ((*whole)->Drawn(), (image::Rectangle{{0, 0}, kSize}));

      const target& buf = bufs[n % bufs.size()];
      const driver::OpenGLRenderTarget bufTarget(buf.fbo.V);
      if (n >= size_t(m.buffers)) (*damaged)->SetBufferAge(m.buffers);
      (*damaged)->Clear({255, 255, 255, 255});
      ASSERT_TRUE((*damaged)->Frame(o, &bufTarget, kSize).has_value());
      const image::Rectangle d = (*damaged)->Drawn();
      if (d != image::Rectangle{{0, 0}, kSize}) partial++;
      // The same page again draws nothing into a kept buffer.
      if (m.buffers == 1 && n > 0 && samePage(script[n], script[n - 1])) {
        EXPECT_TRUE(d.Empty()) << d.Min.X << "," << d.Min.Y << " " << d.Max.X << "," << d.Max.Y;
      }
      // A hover change redraws about its card, not the page.
      if (m.buffers == 1 && n == 1) {
        EXPECT_LE(d.Dx() * d.Dy(), kSize.X * kSize.Y / 4);
      }
      EXPECT_EQ(firstDiff(read(buf), read(ref), true), "");
    }
    EXPECT_GE(partial, int(script.size()) - 4);
    (*whole)->Release();
    (*damaged)->Release();
  }
}

// A renderer without an age, or after a resize, draws everything.
TEST_F(Damage, UnknownAgeOrNewSizeRedrawsAll) {
  opengl::Register();
  text::Shaper shaper = text::NewShaper({text::NoSystemFonts(), text::WithCollection(font::builtin::Collection())});
  auto g = New(sharedContext());
  ASSERT_TRUE(g);
  const target t = makeTarget(GL_SRGB8_ALPHA8);
  const driver::OpenGLRenderTarget rt(t.fbo.V);
  op::Ops o;
  recordPage(o, shaper, {});
  const image::Rectangle full{{0, 0}, kSize};
  for (int age : {0, 1, 0, 5}) {
    (*g)->SetBufferAge(age);
    (*g)->Clear({255, 255, 255, 255});
    ASSERT_TRUE((*g)->Frame(o, &rt, kSize).has_value());
    // The first frame has nothing to compare with; age 5 is further back than remembered.
    EXPECT_EQ((*g)->Drawn(), age == 1 ? image::Rectangle{} : full) << "age " << age;
  }
  (*g)->SetBufferAge(1);
  (*g)->Clear({255, 255, 255, 255});
  ASSERT_TRUE((*g)->Frame(o, &rt, {100, 100}).has_value());
  EXPECT_EQ((*g)->Drawn(), (image::Rectangle{{0, 0}, {100, 100}}));
  (*g)->Release();
}

}  // namespace
}  // namespace vetra::gpu
