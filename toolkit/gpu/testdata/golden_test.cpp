#include "toolkit/gpu/gpu.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <utility>
#include <vector>

#include "toolkit/font/builtin/builtin.h"
#include "toolkit/gpu/testdata/golden_scene.h"
#include "toolkit/gpu/internal/opengl/backend.h"
#include "toolkit/gpu/internal/opengl/testing.h"
#include "toolkit/op/clip/clip.h"
#include "toolkit/op/paint/paint.h"
#include "toolkit/text/shaper.h"

namespace vetra::gpu {
namespace {

using testing::kGoldenSize;
using testing::Pixels;
using testing::readPNG;
using testing::writePNG;
constexpr int kSize = kGoldenSize;
const char* const kGolden = KORVEL_GPU_TESTDATA "/golden.png";

class Golden : public opengl::testing::ContextTest {};

TEST_F(Golden, SceneMatchesTheReferenceImage) {
  opengl::Register();
  auto g = New(driver::OpenGL{});
  ASSERT_TRUE(g.has_value()) << g.error().Message();
  text::Shaper shaper = text::NewShaper({text::NoSystemFonts(), text::WithCollection(font::builtin::Collection())});
  op::Ops o;
  testing::recordGolden(o, shaper);
  (*g)->Clear({255, 255, 255, 255});
  ASSERT_TRUE((*g)->Frame(o, nullptr, {kSize, kSize}).has_value());

  // Rows from the top; GL reads from the bottom.
  Pixels got(kSize * kSize * 4);
  for (int y = 0; y < kSize; y++) {
    for (int x = 0; x < kSize; x++) {
      auto p = Pixel(x, kSize - 1 - y);
      for (int c = 0; c < 4; c++) got[(y * kSize + x) * 4 + c] = uint8_t(p[c]);
    }
  }
  (*g)->Release();
  auto at = [&](int x, int y) {
    const uint8_t* p = &got[(y * kSize + x) * 4];
    return std::array<int, 3>{p[0], p[1], p[2]};
  };
  auto near = [](std::array<int, 3> a, std::array<int, 3> b) {
    for (int c = 0; c < 3; c++) {
      if (std::abs(a[c] - b[c]) > 2) return false;
    }
    return true;
  };
  // Worked out by hand: red at 0.5 over white is linear (1, 0.5, 0.5), sRGB (255, 188, 188).
  EXPECT_TRUE(near(at(15, 34), {255, 188, 188})) << at(15, 34)[0] << "," << at(15, 34)[1] << "," << at(15, 34)[2];
  for (auto [x, y] : {std::pair{0, 0}, {3, 3}, {63, 63}, {60, 3}, {1, 30}}) {
    EXPECT_TRUE(near(at(x, y), {255, 255, 255})) << "outside the rounded clip at " << x << "," << y;
  }
  if (std::getenv("KORVEL_UPDATE_GOLDEN")) {
    ASSERT_TRUE(writePNG(kGolden, got));
  }

  Pixels want;
  ASSERT_TRUE(readPNG(kGolden, want)) << kGolden;
  EXPECT_EQ(testing::countOff(got, want), 0);
}

}  // namespace
}  // namespace vetra::gpu
