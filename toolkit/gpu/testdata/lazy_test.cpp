// Pipelines made the first time a frame binds them: on the recording device, each frame makes
// exactly the pipelines it binds for the first time (none for a frame that only clears), and a
// pipeline that cannot be made is that frame's error; on the OpenGL ES back end in a
// surfaceless pbuffer, the scene table and seeded random scenes drawn by renderers that make
// their pipelines as frames need them, a new one for each seed, against one that made every
// pipeline up front, pixel for pixel.
#include <gtest/gtest.h>

#include <set>
#include <utility>
#include <string>
#include <vector>

#include "toolkit/font/builtin/builtin.h"
#include "toolkit/gpu/fake_device.h"
#include "toolkit/gpu/gpu.h"
#include "toolkit/gpu/renderer.h"
#include "toolkit/gpu/testdata/partial_frames.h"
#include "toolkit/gpu/testdata/partial_scenes.h"
#include "toolkit/op/clip/clip.h"
#include "toolkit/op/paint/paint.h"
#include "toolkit/text/shaper.h"

namespace vetra::gpu {
namespace {

using fake::FakeDevice;
using fake::FakeState;
using testing::kSceneSize;

text::Shaper builtinShaper() {
  return text::NewShaper({text::NoSystemFonts(), text::WithCollection(font::builtin::Collection())});
}

// The pipelines named by the frame's calls of the kind ("NewPipeline", "BindPipeline").
std::set<std::string> pipelinesIn(const std::vector<std::string>& calls, std::string_view kind) {
  std::set<std::string> out;
  for (const std::string& c : calls) {
    if (!c.starts_with(kind)) continue;
    const size_t at = c.find("pipeline#");
    if (at != std::string::npos) out.insert(c.substr(at, c.find(' ', at) - at));
  }
  return out;
}

TEST(LazyPipelines, EachFrameMakesThePipelinesItFirstBinds) {
  auto state = std::make_shared<FakeState>();
  auto g = NewWithDevice(std::make_unique<FakeDevice>(state));
  ASSERT_TRUE(g) << g.error().Message();
  EXPECT_EQ(state->Made("pipeline"), 0);
  op::Ops o;
  state->calls.clear();
  (*g)->Clear({255, 255, 255, 255});
  ASSERT_TRUE((*g)->Frame(o, nullptr, kSceneSize));
  EXPECT_EQ(state->Made("pipeline"), 0) << "a frame that only clears";

  text::Shaper shaper = builtinShaper();
  std::vector<testing::scenePair> pairs = testing::sceneTable();
  for (auto& p : testing::randomScenes(1, 100)) pairs.push_back(std::move(p));
  std::set<std::string> bound;
  int framesMaking = 0;
  for (const testing::scenePair& p : pairs) {
    for (const testing::scene* s : {&p.before, &p.after}) {
      SCOPED_TRACE(p.name + (s == &p.before ? ", before" : ", after"));
      testing::recordScene(o, shaper, *s);
      state->calls.clear();
      (*g)->Clear({255, 255, 255, 255});
      ASSERT_TRUE((*g)->Frame(o, nullptr, kSceneSize));
      std::set<std::string> first;
      for (const std::string& b : pipelinesIn(state->calls, "BindPipeline")) {
        if (bound.insert(b).second) first.insert(b);
      }
      EXPECT_EQ(pipelinesIn(state->calls, "NewPipeline"), first);
      EXPECT_EQ(state->Count("BindPipeline none"), 0);
      framesMaking += !first.empty();
    }
  }
  // The scenes draw with more than half of the pipelines, each made in the frame that first
  // drew with it.
  EXPECT_GE(state->Made("pipeline"), 10);
  EXPECT_GT(framesMaking, 1);
  (*g)->Release();
  EXPECT_EQ(state->unreleasedAtDeviceRelease, 0);
}

TEST(LazyPipelines, APipelineThatCannotBeMadeIsTheFramesError) {
  // The first pipeline made fails, in the first frame that draws and then in one that draws
  // other things: each such Frame returns the device's error, leaves out the draws that
  // needed it, binds nothing it does not have, and everything is still released.
  text::Shaper shaper = builtinShaper();
  const std::vector<testing::scenePair> pairs = testing::sceneTable();
  for (int at = 0; at < 3; at++) {
    SCOPED_TRACE(at);
    auto state = std::make_shared<FakeState>();
    state->failKind = "pipeline";
    state->failAt = at;
    auto g = NewWithDevice(std::make_unique<FakeDevice>(state));
    ASSERT_TRUE(g) << g.error().Message();
    op::Ops o;
    bool failed = false;
    for (const testing::scenePair& p : pairs) {
      testing::recordScene(o, shaper, p.before);
      auto r = (*g)->Frame(o, nullptr, kSceneSize);
      failed = failed || !r;
      if (failed) {
        ASSERT_FALSE(r) << p.name << ": a frame after the failure";
        EXPECT_EQ(r.error().Message(), "fake: pipeline failed");
      }
      EXPECT_EQ(state->Count("BindPipeline none"), 0);
    }
    EXPECT_TRUE(failed);
    (*g)->Release();
    EXPECT_EQ(state->unreleasedAtDeviceRelease, 0);
  }
}

// Seeds of the real-driver comparison; each gets renderers of its own, so that pipelines are
// made in the middle of frames of every kind of scene.
void drawLikeMadeUpFront(const std::vector<testing::scenePair>& pairs) {
  testing::partialFrames pf(kSceneSize);
  ASSERT_TRUE(pf.Ok()) << pf.Error();
  pf.SecondDrawsWhole();
  bool first = true;
  pf.BeforeEachFrame([&](detail::gpu& upFront, detail::gpu&) {
    if (!std::exchange(first, false)) return;
    upFront.ctx->BeginFrame(nullptr, false, {0, 0});
    base::Status s = detail::makeEveryPipeline(*upFront.renderer);
    upFront.ctx->EndFrame();
    ASSERT_TRUE(s) << s.error().Message();
  });
  text::Shaper shaper = builtinShaper();
  auto both = [&](const op::Ops& o) { return std::pair{pf.Frame(o), pf.Drawn()}; };
  int partialFrames = 0;
  for (const std::string& f : testing::drawPairs(both, shaper, pairs, partialFrames)) ADD_FAILURE() << f;
}

TEST(LazyPipelines, DrawLikePipelinesMadeUpFront) {
  drawLikeMadeUpFront(testing::sceneTable());
  for (uint32_t seed = 1000; seed < 1240; seed += 20) {
    SCOPED_TRACE(seed);
    drawLikeMadeUpFront(testing::randomScenes(seed, 20));
  }
}

}  // namespace
}  // namespace vetra::gpu
