// Frames drawn with damage into the back end's kept image of a window, against the same frames
// drawn whole into the window's image: the scripted page (hover on and off a card, a toast
// fading in and leaving, scrolling) on lavapipe with the validation layer, compared pixel for
// pixel; the partial-frame check of test builds, which reads the kept image back.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <utility>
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

// A renderer that draws every frame whole, on a back end of its own, and one with the
// partial-frame check on, on the back end given; either is nullptr where it could not be made.
std::pair<std::unique_ptr<GPU>, std::unique_ptr<GPU>> wholeAndChecked(const driver::Vulkan& api,
                                                                      std::unique_ptr<Backend> b) {
  std::pair<std::unique_ptr<GPU>, std::unique_ptr<GPU>> r;
  if (auto dev = Backend::New(api)) {
    if (auto g = NewWithDevice(std::move(*dev))) r.first = std::move(*g);
  }
  setenv("VETRA_GPU_CHECK_PARTIAL", "1", 1);
  if (auto g = NewWithDevice(std::move(b))) r.second = std::move(*g);
  unsetenv("VETRA_GPU_CHECK_PARTIAL");
  return r;
}

TEST_F(Lavapipe, FramesDrawnWithDamageEqualFullRedraws) {
  // Two renderers on the one device: one draws every frame whole into the window's image, the
  // other into its kept image, which the window's image then receives whole; that one checks
  // its partial frames too.
  MakeBackend();
  Backend* keeper = b_.get();
  auto [whole, damaged] = wholeAndChecked(API(), std::move(b_));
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
    whole->Clear({255, 255, 255, 255});
    ASSERT_TRUE(whole->Frame(o, &direct, kSize));
    EXPECT_EQ(whole->Drawn(), full);  // a window image without copies is drawn whole
    const std::vector<uint8_t> want = Read();

    // The acquire and present semaphores as a window's swapchain gives them.
    const driver::VulkanRenderTarget kept = Target(true, true);
    damaged->Clear({255, 255, 255, 255});
    ASSERT_TRUE(damaged->Frame(o, &kept, kSize));
    const image::Rectangle d = damaged->Drawn();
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
    damaged->Clear({255, 255, 255, 255});
    ASSERT_TRUE(damaged->Frame(o, &kept, {100, 90}));
    EXPECT_EQ(damaged->Drawn(), first ? image::Rect(0, 0, 100, 90) : image::Rectangle{});
  }
  const std::vector<uint8_t> kept = Read();
  const driver::VulkanRenderTarget direct = Target();
  whole->Clear({255, 255, 255, 255});
  ASSERT_TRUE(whole->Frame(o, &direct, {100, 90}));
  EXPECT_EQ(kept, Read());
  whole->Release();
  damaged->Release();
}

// The scene table and the random scenes of the partial-redraw tests: each frame drawn into the
// kept image where it changed equals the frame drawn whole into the window's image. The
// renderer that draws partially has the partial-frame check on as well, so each of its partial
// frames is also read back, drawn again whole into the kept image and compared there.
TEST_F(Lavapipe, SceneTableAndRandomScenesDrawPartiallyAsWhole) {
  MakeBackend();
  auto [whole, damaged] = wholeAndChecked(API(), std::move(b_));
  ASSERT_TRUE(whole && damaged);
  MakeTarget(gpu::testing::kSceneSize.X, gpu::testing::kSceneSize.Y);
  text::Shaper shaper = text::NewShaper({text::NoSystemFonts(), text::WithCollection(font::builtin::Collection())});
  const image::Rectangle full{{0, 0}, gpu::testing::kSceneSize};
  auto both = [&](const op::Ops& o) {
    const driver::VulkanRenderTarget direct = Target();
    whole->Clear({255, 255, 255, 255});
    EXPECT_TRUE(whole->Frame(o, &direct, gpu::testing::kSceneSize));
    EXPECT_EQ(whole->Drawn(), full);
    const std::vector<uint8_t> want = Read();
    const driver::VulkanRenderTarget kept = Target(true, true);
    damaged->Clear({255, 255, 255, 255});
    EXPECT_TRUE(damaged->Frame(o, &kept, gpu::testing::kSceneSize));
    return std::pair{gpu::testing::firstPixelOff(Read(), want, gpu::testing::kSceneSize), damaged->Drawn()};
  };
  std::vector<gpu::testing::scenePair> pairs = gpu::testing::sceneTable();
  for (gpu::testing::scenePair& p : gpu::testing::randomScenes(1, 120)) pairs.push_back(std::move(p));
  int partialFrames = 0;
  for (const std::string& f : gpu::testing::drawPairs(both, shaper, pairs, partialFrames)) ADD_FAILURE() << f;
  EXPECT_GE(partialFrames, int(pairs.size()));
  whole->Release();
  damaged->Release();
}

// With the check on, the back end reads its output back for the comparison: a right partial
// frame passes it, and one drawn into an image that does not hold the last frame stops the
// program at the first pixel outside the drawn area. The wrong age here is the caller's: the
// window's image is said to hold the last frame, but the whole renderer drew a black one there.
TEST_F(Lavapipe, PartialCheckReadsTheOutputBack) {
  // The child starts afresh: a forked one would lack the driver's threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::vector<gpu::testing::scenePair> table = gpu::testing::sceneTable();
  const gpu::testing::scenePair& hover = table.front();
  text::Shaper shaper = text::NewShaper({text::NoSystemFonts(), text::WithCollection(font::builtin::Collection())});
  const image::Point size = gpu::testing::kSceneSize;
  auto drawTwice = [&](bool wrongImage) {
    MakeBackend();
    auto [whole, checked] = wholeAndChecked(API(), std::move(b_));
    ASSERT_TRUE(whole && checked);
    MakeTarget(size.X, size.Y);
    op::Ops o;
    gpu::testing::recordScene(o, shaper, hover.before);
    const driver::VulkanRenderTarget first = Target(true, true);
    checked->Clear({255, 255, 255, 255});
    ASSERT_TRUE(checked->Frame(o, &first, size));
    const std::vector<uint8_t> before = Read();
    gpu::testing::recordScene(o, shaper, hover.after);
    if (wrongImage) {
      const driver::VulkanRenderTarget direct = Target();
      whole->Clear({0, 0, 0, 255});
      op::Ops empty;
      ASSERT_TRUE(whole->Frame(empty, &direct, size));
      const driver::VulkanRenderTarget again = Target();
      checked->SetBufferAge(1);
      checked->Clear({255, 255, 255, 255});
      ASSERT_TRUE(checked->Frame(o, &again, size));
    } else {
      const driver::VulkanRenderTarget kept = Target(true, true);
      checked->Clear({255, 255, 255, 255});
      ASSERT_TRUE(checked->Frame(o, &kept, size));
      EXPECT_NE(checked->Drawn(), (image::Rectangle{{0, 0}, size}));
      // The read-back left the frame whole: the window's image got the kept image after it.
      const std::vector<uint8_t> after = Read();
      EXPECT_NE(after, before);
      const driver::VulkanRenderTarget direct = Target();
      whole->Clear({255, 255, 255, 255});
      ASSERT_TRUE(whole->Frame(o, &direct, size));
      EXPECT_EQ(gpu::testing::firstPixelOff(after, Read(), size), "");
    }
    whole->Release();
    checked->Release();
  };
  drawTwice(false);
  EXPECT_DEATH(drawTwice(true), "gpu: a partial frame differs from the same frame drawn whole at pixel 0,0 "
                                "\\(outside the drawn area");
}

}  // namespace
}  // namespace vetra::gpu::vulkan
