#include "toolkit/gpu/renderer.h"

#include <gtest/gtest.h>

#include <deque>

#include "toolkit/gpu/fake_device.h"

namespace vetra::gpu::detail {
namespace {

using fake::FakeDevice;
using fake::FakeState;

TEST(Packer, PlacesBelowOnEqualAreasAndRefusesTheFullPage) {
  packer p;
  p.maxDims = {8192, 8192};
  p.clear();
  EXPECT_FALSE(p.tryAdd({10, 10}).has_value());  // no page yet
  EXPECT_EQ(p.add({100, 50}), (placement{0, {0, 0}}));
  EXPECT_EQ(p.sizes.back(), (image::Point{100, 50}));
  EXPECT_EQ(p.add({100, 50}), (placement{0, {0, 50}}));
  EXPECT_EQ(p.sizes.back(), (image::Point{100, 100}));

  packer q;
  q.maxDims = {8192, 8192};
  EXPECT_FALSE(q.add({8192, 8192}).has_value());
  q.clear();
  EXPECT_EQ(q.add({8192, 8191}), (placement{0, {0, 0}}));
}

TEST(Packer, OverflowOpensTheNextPage) {
  packer p;
  p.maxDims = {100, 100};
  EXPECT_EQ(p.add({60, 60}), (placement{0, {0, 0}}));
  EXPECT_EQ(p.add({60, 60}), (placement{1, {0, 0}}));
  // Earlier pages are not used again, though page 0 has room for this one.
  EXPECT_EQ(p.add({30, 30}), (placement{1, {0, 60}}));
  EXPECT_EQ(p.sizes, (std::vector<image::Point>{{60, 60}, {60, 90}}));
}

struct TexFixture {
  std::shared_ptr<FakeState> state = std::make_shared<FakeState>();
  FakeDevice dev{state};
  renderer r;
  textureCache cache;
  TexFixture() { r.ctx = &dev; }

  struct Image {
    std::shared_ptr<image::RGBA> img;
    std::shared_ptr<const void> handle = std::make_shared<int>(0);
  };
  static Image newImage(int w, int h) { return {std::make_shared<image::RGBA>(image::Rect(0, 0, w, h))}; }
  driver::Texture* draw(const Image& im, uint8_t filter) {
    imageOpData d{im.img.get(), nullptr, &im.handle, filter};
    return r.texHandle(cache, d);
  }
};

TEST(TextureCache, ImagesLiveWhileDrawnThenBecomeSpares) {
  TexFixture f;
  auto a = TexFixture::newImage(16, 8);
  driver::Texture* ta = f.draw(a, 0);
  f.cache.frame();
  EXPECT_EQ(f.draw(a, 0), ta);  // frame 2: the same texture, not uploaded again
  EXPECT_EQ(f.state->Count("TextureUpload"), 1);
  f.cache.frame();
  // Frame 3 without it: a spare after the frame.
  f.cache.frame();
  EXPECT_EQ(f.cache.spare.size(), 1u);
  EXPECT_EQ(f.state->Count("Release tex"), 0);
  // Frame 4: a new image of that size and filter takes the spare and is uploaded into it.
  auto b = TexFixture::newImage(16, 8);
  int made = f.state->Count("NewTexture");
  EXPECT_EQ(f.draw(b, 0), ta);
  EXPECT_EQ(f.state->Count("NewTexture"), made);
  EXPECT_EQ(f.state->Count("TextureUpload"), 2);
  EXPECT_TRUE(f.cache.spare.empty());
  f.cache.frame();
  f.cache.frame();  // b dropped: spare
  f.cache.frame();  // not reused: released
  EXPECT_TRUE(f.cache.spare.empty());
  EXPECT_EQ(f.state->Count("Release tex"), 1);
}

TEST(TextureCache, AtMostTwoSpares) {
  TexFixture f;
  auto a = TexFixture::newImage(4, 4), b = TexFixture::newImage(5, 5), c = TexFixture::newImage(6, 6);
  f.draw(a, 0), f.draw(b, 0), f.draw(c, 0);
  f.cache.frame();
  f.cache.frame();
  EXPECT_EQ(f.cache.spare.size(), 2u);
  EXPECT_EQ(f.state->Count("Release tex"), 1);
  EXPECT_TRUE(f.cache.res.empty());
  f.cache.release();
  EXPECT_EQ(f.state->Unreleased(), 0);
}

TEST(TextureCache, FilterIsPartOfTheKey) {
  TexFixture f;
  auto a = TexFixture::newImage(4, 4);
  driver::Texture* linear = f.draw(a, 0);
  driver::Texture* nearest = f.draw(a, 1);
  EXPECT_NE(linear, nearest);
  EXPECT_EQ(f.state->Matching("NewTexture"),
            (std::vector<std::string>{"NewTexture tex#1 format=0 4x4 filters=2,1 binding=8",
                                      "NewTexture tex#2 format=0 4x4 filters=0,0 binding=8"}));
  // A spare of the other filter is not taken.
  f.cache.frame();
  f.cache.frame();
  auto b = TexFixture::newImage(4, 4);
  int made = f.state->Count("NewTexture");
  f.draw(b, 1);
  EXPECT_EQ(f.state->Count("NewTexture"), made);
  EXPECT_EQ(f.cache.spare.size(), 1u);
  EXPECT_EQ(f.cache.spare[0]->filter, 0);
}

TEST(TextureCache, SharedTexturesAreLockedPerFrameAndOutliveAFewIdleFrames) {
  auto state = std::make_shared<FakeState>();
  fake::FakeSharedDevice dev(state);
  renderer r;
  r.ctx = &dev;
  textureCache cache;
  op::paint::SharedImage shared{7, 16, 16};
  auto handle = std::shared_ptr<const void>(std::make_shared<int>(0));
  imageOpData d{nullptr, &shared, &handle, 1};
  driver::Texture* t = r.texHandle(cache, d);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(state->Matching("NewSharedTexture"),
            std::vector<std::string>{"NewSharedTexture tex#1 shared 7 16x16 filters=0,0"});
  cache.frame();
  EXPECT_EQ(state->Count("ReleaseShared"), 1);
  // Present: the filter is set anew (linear for 0), no new texture.
  d.filter = 0;
  EXPECT_EQ(r.texHandle(cache, d), t);
  EXPECT_EQ(state->Matching("SetFilter"), std::vector<std::string>{"SetFilter tex#1 1,1"});
  cache.frame();
  // Eight idle frames keep it; the ninth removes and releases it.
  for (int i = 0; i < 8; i++) cache.frame();
  EXPECT_EQ(state->Count("Release tex"), 0);
  cache.frame();
  EXPECT_EQ(state->Count("Release tex"), 1);
  EXPECT_TRUE(cache.spare.empty());  // a shared texture never becomes a spare

  // A new size drops the old texture; a failed lock gives no texture this frame.
  EXPECT_NE(r.texHandle(cache, d), nullptr);
  shared.Width = 32;
  dev.failAcquire = true;
  EXPECT_EQ(r.texHandle(cache, d), nullptr);
  EXPECT_EQ(state->Count("NewSharedTexture"), 3);
  EXPECT_EQ(state->Count("Release tex"), 2);
  cache.release();
  EXPECT_EQ(state->Unreleased(), 0);
}

TEST(TextureCache, SharedImagesNeedADeviceThatOffersThem) {
  TexFixture f;
  op::paint::SharedImage shared{7, 16, 16};
  auto handle = std::shared_ptr<const void>(std::make_shared<int>(0));
  imageOpData d{nullptr, &shared, &handle, 0};
  EXPECT_DEATH(f.r.texHandle(f.cache, d), "gpu: shared images are not supported by this renderer");
}

struct PathFixture {
  std::shared_ptr<FakeState> state = std::make_shared<FakeState>();
  FakeDevice dev{state};
  opCache cache;
  std::deque<std::vector<uint8_t>> segments;  // the frames' op bytes the keys view

  // A key of 64 segment bytes filled with b, viewing bytes of its own as a fresh op list would.
  opKey key(uint8_t b) {
    opKey k;
    k.outline = true;
    segments.emplace_back(64, b);
    return k.SetTransform(f32::NewAffine2D(2, 0, 5, 0, 2, 7)).WithSegments(segments.back());
  }
  // An entry of 64 segment bytes and 128 vertex bytes.
  void putWithBuffer(const opKey& k) {
    opCacheValue v;
    v.data.ncurves = 4;
    v.data.data = *dev.NewImmutableBuffer(driver::BindingVertices, std::vector<uint8_t>(128));
    cache.put(k, std::move(v));
  }
};

TEST(PathCache, EntriesOutliveIdleFramesUntilTheCapThenTheLeastRecentlyDrawnGo) {
  PathFixture f;
  f.cache.byteCap = 3 * 192;  // three entries
  f.putWithBuffer(f.key(1));  // frame 1
  f.putWithBuffer(f.key(2));
  f.cache.frame();
  f.putWithBuffer(f.key(3));  // frame 2
  f.cache.frame();
  ASSERT_NE(f.cache.get(f.key(1)), nullptr);  // frame 3: 1 drawn again
  EXPECT_EQ(f.cache.get(f.key(1))->data.ncurves, 4);
  f.cache.frame();
  EXPECT_EQ(f.state->Count("Release buf"), 0);  // idle entries under the cap stay
  EXPECT_EQ(f.cache.bytes, 3u * 192);
  f.putWithBuffer(f.key(4));  // frame 4: over the cap, 2 is the least recently drawn
  f.cache.frame();
  EXPECT_EQ(f.state->Count("Release buf"), 1);
  EXPECT_EQ(f.cache.get(f.key(2)), nullptr);
  EXPECT_NE(f.cache.get(f.key(3)), nullptr);
  EXPECT_EQ(f.cache.freelist, std::vector<int>{1});
  f.cache.frame();
  // Frame 6: a new entry reuses the free slot; all drawn in the frame stay past the cap.
  f.cache.byteCap = 0;
  f.putWithBuffer(f.key(5));
  EXPECT_NE(f.cache.get(f.key(1)), nullptr);
  f.cache.frame();
  EXPECT_EQ(f.cache.cache.size(), 4u);
  EXPECT_NE(f.cache.get(f.key(5)), nullptr);
  EXPECT_NE(f.cache.get(f.key(1)), nullptr);
  EXPECT_EQ(f.cache.get(f.key(3)), nullptr);
  EXPECT_EQ(f.cache.get(f.key(4)), nullptr);
  f.cache.release();
  EXPECT_EQ(f.state->Unreleased(), 0);
  EXPECT_EQ(f.cache.bytes, 0u);
}

TEST(PathCache, KeysCompareContentAndFloatsAsNumbers) {
  PathFixture f;
  opKey a = f.key(1), b = f.key(1);
  ASSERT_NE(a.segments.data(), b.segments.data());
  EXPECT_EQ(a, b);
  EXPECT_EQ(opKeyHash()(a), opKeyHash()(b));
  f.putWithBuffer(a);
  f.segments.front().assign(64, 9);  // the list a viewed is rewritten: the entry kept its copy
  EXPECT_NE(f.cache.get(b), nullptr);
  EXPECT_FALSE(f.key(2) == b);

  opKey c, d;
  c.strokeWidth = 0.0f;
  d.strokeWidth = -0.0f;
  EXPECT_EQ(c, d);
  EXPECT_EQ(opKeyHash()(c), opKeyHash()(d));
  // The fraction of a pixel the vertices were built at matters; the integer offset does not.
  EXPECT_EQ(c.SetTransform(f32::NewAffine2D(1, 0, 0, 0, 1, 0)), d.SetTransform(f32::NewAffine2D(1, 0, 0, 0, 1, 0)));
  EXPECT_FALSE(c.SetTransform(f32::NewAffine2D(1, 0, 0.5f, 0, 1, 0)) ==
               d.SetTransform(f32::NewAffine2D(1, 0, 0, 0, 1, 0)));
  d.rect = {{0, 0}, {1, 1}};
  EXPECT_FALSE(c == d);
}

TEST(FBOSet, PagesGrowByFivePercentAndNeverShrink) {
  auto state = std::make_shared<FakeState>();
  FakeDevice dev(state);
  fboSet s;
  std::vector<image::Point> sizes{{100, 100}};
  s.resize(&dev, driver::TexFormatFloat, sizes);
  EXPECT_EQ(s.fbos[0].size, (image::Point{105, 105}));
  s.fbos[0].size = {100, 100};  // as if made at exactly 100 x 100
  sizes = {{100, 120}};
  s.resize(&dev, driver::TexFormatFloat, sizes);
  EXPECT_EQ(s.fbos[0].size, (image::Point{105, 126}));
  sizes = {{50, 50}};
  s.resize(&dev, driver::TexFormatFloat, sizes);
  EXPECT_EQ(s.fbos[0].size, (image::Point{105, 126}));
  EXPECT_EQ(state->Count("NewTexture"), 2);
  // Capped at MaxTextureSize; pages beyond the asked count are released.
  state->caps.MaxTextureSize = 1000;
  sizes = {{50, 50}, {990, 10}};
  s.resize(&dev, driver::TexFormatFloat, sizes);
  EXPECT_EQ(s.fbos[1].size, (image::Point{1000, 10}));
  sizes = {{50, 50}};
  s.resize(&dev, driver::TexFormatFloat, sizes);
  EXPECT_EQ(s.fbos.size(), 1u);
  s.delete_(0);
  EXPECT_EQ(state->Unreleased(), 0);
}

}  // namespace
}  // namespace vetra::gpu::detail
