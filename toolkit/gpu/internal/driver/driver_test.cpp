#include "toolkit/gpu/internal/driver/driver.h"

#include <gtest/gtest.h>

#include <vector>

namespace vetra::gpu::driver {
namespace {

struct UploadCall {
  image::Point offset, size;
  std::vector<uint8_t> pixels;
  int stride;
};

class RecordingTexture final : public Texture {
 public:
  void Upload(image::Point offset, image::Point size, std::span<const uint8_t> pixels, int stride) override {
    calls.push_back({offset, size, {pixels.begin(), pixels.end()}, stride});
  }
  void Release() override {}
  std::vector<UploadCall> calls;
};

struct OtherAPI final : API {
  std::string_view KindName() const override { return "test::OtherAPI"; }
};

TEST(Driver, NewDeviceSelectsTheHookOfTheKind) {
  SetOpenGLConstructor(nullptr);
  SetVulkanConstructor(nullptr);
  auto none = NewDevice(Vulkan{});
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().Message(), "driver: no driver available for the API driver::Vulkan");
  EXPECT_EQ(NewDevice(OtherAPI{}).error().Message(), "driver: no driver available for the API test::OtherAPI");

  bool sawShared = false;
  SetOpenGLConstructor([&](const OpenGL& gl) -> base::Result<std::unique_ptr<Device>> {
    sawShared = gl.Shared;
    return std::unexpected(base::Error("gl: from the hook"));
  });
  OpenGL gl;
  gl.Shared = true;
  EXPECT_EQ(NewDevice(gl).error().Message(), "gl: from the hook");
  EXPECT_TRUE(sawShared);
  // The OpenGL hook does not serve Vulkan values.
  EXPECT_EQ(NewDevice(Vulkan{}).error().Message(), "driver: no driver available for the API driver::Vulkan");
  SetOpenGLConstructor(nullptr);
}

TEST(Driver, BlendIsEnabled) {
  struct Case {
    BlendFactor src, dst;
    bool enabled;
  };
  for (Case c : {Case{FactorOne, FactorZero, false}, Case{FactorZero, FactorZero, false},
                 Case{FactorOneMinusSrcAlpha, FactorZero, false}, Case{FactorDstColor, FactorZero, true},
                 Case{FactorOne, FactorOne, true}, Case{FactorOne, FactorOneMinusSrcAlpha, true}}) {
    EXPECT_EQ((BlendDesc{c.src, c.dst}.IsEnabled()), c.enabled) << int(c.src) << "," << int(c.dst);
  }
}

TEST(Driver, FeaturesHasAll) {
  Features f = FeatureFloatTarget | FeatureSRGBTexture;
  EXPECT_TRUE(f.Has(FeatureFloatTarget));
  EXPECT_TRUE(f.Has(FeatureFloatTarget | FeatureSRGBTexture));
  EXPECT_FALSE(f.Has(FeatureFloatTarget | FeatureTimerQuery));
  EXPECT_FALSE(FeatureSRGBTexture.Has(FeatureFloatTarget));
}

TEST(Driver, UploadImagePassesStrideAndBytesUpToTheLastRow) {
  // A 3 x 2 view into rows of 10 pixels: stride 40, the last row ends after 12 bytes.
  image::RGBA img;
  img.Rect = image::Rect(4, 7, 7, 9);
  img.Stride = 40;
  img.Pix.resize(80);
  for (size_t i = 0; i < img.Pix.size(); i++) img.Pix[i] = uint8_t(i);
  RecordingTexture tex;
  UploadImage(&tex, {2, 3}, img);
  ASSERT_EQ(tex.calls.size(), 1u);
  const UploadCall& c = tex.calls[0];
  EXPECT_EQ(c.offset, (image::Point{2, 3}));
  EXPECT_EQ(c.size, (image::Point{3, 2}));
  EXPECT_EQ(c.stride, 40);
  ASSERT_EQ(c.pixels.size(), 52u);
  EXPECT_EQ(c.pixels.back(), 51);

  // Tightly packed: exactly the storage.
  image::RGBA packed(image::Rect(0, 0, 2, 2));
  UploadImage(&tex, {}, packed);
  EXPECT_EQ(tex.calls[1].pixels.size(), 16u);
  EXPECT_EQ(tex.calls[1].stride, 8);
}

TEST(DriverDeathTest, UploadImageOfShortStorageStops) {
  image::RGBA img;
  img.Rect = image::Rect(0, 0, 3, 2);
  img.Stride = 40;
  img.Pix.resize(51);
  RecordingTexture tex;
  EXPECT_DEATH(UploadImage(&tex, {}, img), "shorter");
}

}  // namespace
}  // namespace vetra::gpu::driver
