// Frames drawn with damage into the back end's kept image of a window, against the same frames
// drawn whole into the window's image: the scripted page (hover on and off a card, a toast
// fading in and leaving, scrolling) on lavapipe with the validation layer, compared pixel for
// pixel.
#include <gtest/gtest.h>

#include <vector>

#include "toolkit/font/builtin/builtin.h"
#include "toolkit/gpu/gpu.h"
#include "toolkit/gpu/internal/vulkan/testdata/lavapipe.h"
#include "toolkit/gpu/testdata/damage_scene.h"
#include "toolkit/gpu/testdata/partial_scenes.h"
#include "toolkit/text/shaper.h"

namespace vetra::gpu::vulkan {
namespace {

using gpu::testing::firstDiff;
using gpu::testing::pageScript;
using gpu::testing::pageState;
using gpu::testing::recordPage;
using gpu::testing::samePage;
using testing::Lavapipe;
constexpr image::Point kSize = gpu::testing::kPageSize;

TEST_F(Lavapipe, FramesDrawnWithDamageEqualFullRedraws) {
  // Two renderers on the one device: one draws every frame whole into the window's image, the
  // other into its kept image, which the window's image then receives whole.
  auto wholeDev = Backend::New(API());
  ASSERT_TRUE(wholeDev) << wholeDev.error().Message();
  auto whole = NewWithDevice(std::move(*wholeDev));
  MakeBackend();
  Backend* keeper = b_.get();
  auto damaged = NewWithDevice(std::move(b_));
  ASSERT_TRUE(whole && damaged);
  MakeTarget(kSize.X, kSize.Y);
  text::Shaper shaper = text::NewShaper({text::NoSystemFonts(), text::WithCollection(font::builtin::Collection())});
  const std::vector<pageState>& script = pageScript();
  const image::Rectangle full{{0, 0}, kSize};
  op::Ops o;
  int partial = 0;
  for (size_t n = 0; n < script.size(); n++) {
    SCOPED_TRACE(fmt::format("frame {}", n));
    recordPage(o, shaper, script[n]);
    const driver::VulkanRenderTarget direct = Target();
    (*whole)->Clear({255, 255, 255, 255});
    ASSERT_TRUE((*whole)->Frame(o, &direct, kSize));
    EXPECT_EQ((*whole)->Drawn(), full);  // a window image without copies is drawn whole
    const std::vector<uint8_t> want = Read();

    // The acquire and present semaphores as a window's swapchain gives them.
    const driver::VulkanRenderTarget kept = Target(true, true);
    (*damaged)->Clear({255, 255, 255, 255});
    ASSERT_TRUE((*damaged)->Frame(o, &kept, kSize));
    const image::Rectangle d = (*damaged)->Drawn();
    if (n == 0) {
      EXPECT_EQ(d, full);
    }
    if (d != full) partial++;
    if (n > 0 && samePage(script[n], script[n - 1])) {
      EXPECT_TRUE(d.Empty()) << d.Min.X << "," << d.Min.Y << " " << d.Max.X << "," << d.Max.Y;
    }
    if (n == 1) {
      EXPECT_LE(d.Dx() * d.Dy(), kSize.X * kSize.Y / 4);
    }
    EXPECT_EQ(firstDiff(Read(), want, false), "");
  }
  EXPECT_GE(partial, int(script.size()) - 4);
  EXPECT_NE(keeper->kept, nullptr);

  // A new size makes a new kept image and draws it whole; the frame after draws nothing.
  MakeTarget(100, 90);
  recordPage(o, shaper, {});
  for (bool first : {true, false}) {
    const driver::VulkanRenderTarget kept = Target(false, true);
    EXPECT_EQ(keeper->KeptAge(&kept, {100, 90}), first ? 0 : 1);
    (*damaged)->Clear({255, 255, 255, 255});
    ASSERT_TRUE((*damaged)->Frame(o, &kept, {100, 90}));
    EXPECT_EQ((*damaged)->Drawn(), first ? image::Rect(0, 0, 100, 90) : image::Rectangle{});
  }
  const std::vector<uint8_t> kept = Read();
  const driver::VulkanRenderTarget direct = Target();
  (*whole)->Clear({255, 255, 255, 255});
  ASSERT_TRUE((*whole)->Frame(o, &direct, {100, 90}));
  EXPECT_EQ(kept, Read());
  (*whole)->Release();
  (*damaged)->Release();
}

// The scene table and the random scenes of the partial-redraw tests: each frame drawn into the
// kept image where it changed equals the frame drawn whole into the window's image.
TEST_F(Lavapipe, SceneTableAndRandomScenesDrawPartiallyAsWhole) {
  auto wholeDev = Backend::New(API());
  ASSERT_TRUE(wholeDev) << wholeDev.error().Message();
  auto whole = NewWithDevice(std::move(*wholeDev));
  MakeBackend();
  auto damaged = NewWithDevice(std::move(b_));
  ASSERT_TRUE(whole && damaged);
  MakeTarget(gpu::testing::kSceneSize.X, gpu::testing::kSceneSize.Y);
  text::Shaper shaper = text::NewShaper({text::NoSystemFonts(), text::WithCollection(font::builtin::Collection())});
  const image::Rectangle full{{0, 0}, gpu::testing::kSceneSize};
  auto both = [&](const op::Ops& o) {
    const driver::VulkanRenderTarget direct = Target();
    (*whole)->Clear({255, 255, 255, 255});
    EXPECT_TRUE((*whole)->Frame(o, &direct, gpu::testing::kSceneSize));
    EXPECT_EQ((*whole)->Drawn(), full);
    const std::vector<uint8_t> want = Read();
    const driver::VulkanRenderTarget kept = Target(true, true);
    (*damaged)->Clear({255, 255, 255, 255});
    EXPECT_TRUE((*damaged)->Frame(o, &kept, gpu::testing::kSceneSize));
    return std::pair{gpu::testing::firstPixelOff(Read(), want, gpu::testing::kSceneSize), (*damaged)->Drawn()};
  };
  std::vector<gpu::testing::scenePair> pairs = gpu::testing::sceneTable();
  for (gpu::testing::scenePair& p : gpu::testing::randomScenes(1, 120)) pairs.push_back(std::move(p));
  int partialFrames = 0;
  for (const std::string& f : gpu::testing::drawPairs(both, shaper, pairs, partialFrames)) ADD_FAILURE() << f;
  EXPECT_GE(partialFrames, int(pairs.size()));
  (*whole)->Release();
  (*damaged)->Release();
}

}  // namespace
}  // namespace vetra::gpu::vulkan
