// Pipelines made the first time a frame binds them, on lavapipe (which compiles each pipeline
// when it is made) with the validation layer: the scene table and seeded random scenes drawn
// by renderers that make their pipelines as frames need them, a new one for each seed, against
// one that made every pipeline up front, pixel for pixel.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "toolkit/font/builtin/builtin.h"
#include "toolkit/gpu/gpu.h"
#include "toolkit/gpu/internal/vulkan/testdata/lavapipe.h"
#include "toolkit/gpu/renderer.h"
#include "toolkit/gpu/testdata/partial_scenes.h"
#include "toolkit/text/shaper.h"

namespace vetra::gpu::vulkan {
namespace {

using testing::Lavapipe;
constexpr image::Point kSize = gpu::testing::kSceneSize;

TEST_F(Lavapipe, PipelinesMadeOnFirstUseDrawAsMadeUpFront) {
  MakeBackend();
  auto upFront = NewWithDevice(std::move(b_));
  ASSERT_TRUE(upFront) << upFront.error().Message();
  auto& made = dynamic_cast<detail::gpu&>(**upFront);
  made.ctx->BeginFrame(nullptr, false, {0, 0});
  base::Status all = detail::makeEveryPipeline(*made.renderer);
  made.ctx->EndFrame();
  ASSERT_TRUE(all) << all.error().Message();
  MakeTarget(kSize.X, kSize.Y);
  text::Shaper shaper = text::NewShaper({text::NoSystemFonts(), text::WithCollection(font::builtin::Collection())});
  std::vector<std::vector<gpu::testing::scenePair>> groups{gpu::testing::sceneTable()};
  for (uint32_t seed = 2000; seed < 2160; seed += 20) groups.push_back(gpu::testing::randomScenes(seed, 20));
  for (const auto& pairs : groups) {
    auto dev = Backend::New(API());
    ASSERT_TRUE(dev) << dev.error().Message();
    auto lazy = NewWithDevice(std::move(*dev));
    ASSERT_TRUE(lazy) << lazy.error().Message();
    auto both = [&](const op::Ops& o) {
      const driver::VulkanRenderTarget t = Target();
      (*upFront)->Clear({255, 255, 255, 255});
      EXPECT_TRUE((*upFront)->Frame(o, &t, kSize));
      const std::vector<uint8_t> want = Read();
      (*lazy)->Clear({255, 255, 255, 255});
      EXPECT_TRUE((*lazy)->Frame(o, &t, kSize));
      return std::pair{gpu::testing::firstPixelOff(Read(), want, kSize), (*lazy)->Drawn()};
    };
    int partialFrames = 0;
    for (const std::string& f : gpu::testing::drawPairs(both, shaper, pairs, partialFrames)) ADD_FAILURE() << f;
    (*lazy)->Release();
  }
  (*upFront)->Release();
}

}  // namespace
}  // namespace vetra::gpu::vulkan
