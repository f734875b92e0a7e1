// Partial redraws on the OpenGL ES back end in a surfaceless pbuffer: the scene table and the
// random scenes, each changed in one place and drawn into a framebuffer that kept the frame
// before, against the same frames drawn whole, pixel for pixel; and the partial-frame check of
// test builds, which stops the program where a partial frame would differ.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "toolkit/font/builtin/builtin.h"
#include "toolkit/gpu/gpu.h"
#include "toolkit/gpu/internal/opengl/backend.h"
#include "toolkit/gpu/internal/opengl/testing.h"
#include "toolkit/gpu/testdata/partial_frames.h"
#include "toolkit/gpu/testdata/partial_scenes.h"
#include "toolkit/text/shaper.h"

namespace vetra::gpu {
namespace {

namespace gl = vetra::internal::gl;
using testing::kSceneSize;

// The pairs drawn whole and partially; each frame's failure is reported.
void drawAll(const std::vector<testing::scenePair>& pairs) {
  testing::partialFrames pf(kSceneSize);
  ASSERT_TRUE(pf.Ok()) << pf.Error();
  text::Shaper shaper = text::NewShaper({text::NoSystemFonts(), text::WithCollection(font::builtin::Collection())});
  auto both = [&](const op::Ops& o) { return std::pair{pf.Frame(o), pf.Drawn()}; };
  int partialFrames = 0;
  for (const std::string& f : testing::drawPairs(both, shaper, pairs, partialFrames)) ADD_FAILURE() << f;
  // Nearly every frame after the first is drawn partially (a change can cover the window).
  EXPECT_GE(partialFrames, int(pairs.size()));
}

TEST(Partial, SceneTableDrawsPartiallyAsWhole) { drawAll(testing::sceneTable()); }

TEST(Partial, RandomScenesDrawPartiallyAsWhole) { drawAll(testing::randomScenes(1, 300)); }

class PartialCheck : public opengl::testing::ContextTest {
 protected:
  struct target {
    gl::Framebuffer fbo;
    unsigned rb = 0;
  };

  target makeTarget() {
    target t;
    t.fbo = f_->CreateFramebuffer();
    f_->glGenRenderbuffers(1, &t.rb);
    f_->glBindRenderbuffer(GL_RENDERBUFFER, t.rb);
    f_->glRenderbufferStorage(GL_RENDERBUFFER, GL_SRGB8_ALPHA8, kSceneSize.X, kSceneSize.Y);
    f_->BindFramebuffer(GL_FRAMEBUFFER, t.fbo);
    f_->glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, t.rb);
    EXPECT_EQ(f_->CheckFramebufferStatus(GL_FRAMEBUFFER), gl::Enum(GL_FRAMEBUFFER_COMPLETE));
    return t;
  }

  static std::unique_ptr<GPU> renderer() {
    driver::OpenGL api;
    api.Shared = true;
    auto g = New(api);
    EXPECT_TRUE(g) << g.error().Message();
    return g ? std::move(*g) : nullptr;
  }
};

// With the check on, a partial frame is drawn again whole and compared; a frame that differs
// stops the program with the first differing pixel. The fault here is a wrong age: the frame
// is told its target holds the last frame, but it is another, black target.
TEST_F(PartialCheck, StopsAtAPartialFrameThatDiffers) {
  // The child starts afresh: a forked one would lack the driver's threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  opengl::Register();
  text::Shaper shaper = text::NewShaper({text::NoSystemFonts(), text::WithCollection(font::builtin::Collection())});
  const testing::scenePair hover = testing::sceneTable().front();
  auto drawTwice = [&](bool wrongTarget) {
    setenv("VETRA_GPU_CHECK_PARTIAL", "1", 1);
    std::unique_ptr<GPU> g = renderer();
    unsetenv("VETRA_GPU_CHECK_PARTIAL");
    const target a = makeTarget(), b = makeTarget();
    f_->BindFramebuffer(GL_FRAMEBUFFER, b.fbo);
    f_->glClearColor(0, 0, 0, 1);
    f_->glClear(GL_COLOR_BUFFER_BIT);
    const driver::OpenGLRenderTarget ra(a.fbo.V), rb(b.fbo.V);
    op::Ops o;
    testing::recordScene(o, shaper, hover.before);
    g->Clear({255, 255, 255, 255});
    ASSERT_TRUE(g->Frame(o, &ra, kSceneSize).has_value());
    testing::recordScene(o, shaper, hover.after);
    g->SetBufferAge(1);
    g->Clear({255, 255, 255, 255});
    ASSERT_TRUE(g->Frame(o, wrongTarget ? &rb : &ra, kSceneSize).has_value());
    EXPECT_NE(g->Drawn(), (image::Rectangle{{0, 0}, kSceneSize}));
    g->Release();
  };
  drawTwice(false);  // a right partial frame passes the check
  EXPECT_DEATH(drawTwice(true), "gpu: a partial frame differs from the same frame drawn whole at pixel 0,0 "
                                "\\(outside the drawn area");
}

}  // namespace
}  // namespace vetra::gpu
