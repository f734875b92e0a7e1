#include "toolkit/gpu/renderer.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <deque>
#include <vector>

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

TEST(Packer, TheSquarestLaysManySmallAreasOutNearSquare) {
  // Runs of text of one height: the least area stacks them into a strip, the squarest into rows
  // of a page whose sides differ little, of little more area than the strip.
  packer strip, square;
  strip.maxDims = square.maxDims = {8192, 8192};
  square.squarest = true;
  for (int i = 0; i < 64; i++) {
    const image::Point run{100 + 7 * (i % 5), 15};
    strip.add(run);
    square.add(run);
  }
  ASSERT_EQ(square.sizes.size(), 1u);
  const image::Point s = square.sizes[0], t = strip.sizes[0];
  EXPECT_GT(std::max(t.X, t.Y), 4 * std::min(t.X, t.Y)) << t.X << "x" << t.Y;
  EXPECT_LT(std::max(s.X, s.Y), 2 * std::min(s.X, s.Y)) << s.X << "x" << s.Y;
  EXPECT_LE(int64_t(s.X) * s.Y, int64_t(t.X) * t.Y * 5 / 4) << s.X << "x" << s.Y;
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
  f.cache.staleCap = SIZE_MAX;  // the byte cap alone
  f.cache.byteCap = 3 * 192;    // three entries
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

// Of the entries without vertices (lines of text) that a frame did not draw, the most recently
// drawn stay up to the stale cap, by default none; entries with vertices stay under the byte cap.
TEST(PathCache, TextEntriesNotDrawnInAFrameStayUpToTheStaleCap) {
  PathFixture f;
  auto putText = [&](const opKey& k) { f.cache.put(k, opCacheValue{}); };  // 64 segment bytes
  f.cache.staleCap = 64;  // one entry
  putText(f.key(1));      // frame 1
  putText(f.key(2));
  f.putWithBuffer(f.key(9));
  f.cache.frame();
  putText(f.key(3));  // frame 2: 2 is stale, within the cap
  ASSERT_NE(f.cache.get(f.key(1)), nullptr);
  f.cache.frame();
  EXPECT_NE(f.cache.get(f.key(2)), nullptr);  // frame 3: 3 stale, within the cap
  ASSERT_NE(f.cache.get(f.key(1)), nullptr);
  f.cache.frame();
  ASSERT_NE(f.cache.get(f.key(1)), nullptr);  // frame 4: 2 and 3 stale, 3 drawn longest ago
  f.cache.frame();
  EXPECT_EQ(f.cache.get(f.key(3)), nullptr);
  EXPECT_NE(f.cache.get(f.key(2)), nullptr);
  EXPECT_NE(f.cache.get(f.key(9)), nullptr);  // not drawn since frame 1, under the byte cap
  f.cache.staleCap = opCache::kStaleCap;
  EXPECT_EQ(opCache::kStaleCap, 0u);
  f.cache.frame();  // frame 5: 2 and 9 drawn
  f.cache.frame();  // frame 6: nothing drawn
  EXPECT_EQ(f.cache.get(f.key(1)), nullptr);
  EXPECT_EQ(f.cache.get(f.key(2)), nullptr);
  EXPECT_NE(f.cache.get(f.key(9)), nullptr);
  EXPECT_EQ(f.state->Count("Release buf"), 0);
  f.cache.release();
  EXPECT_EQ(f.state->Unreleased(), 0);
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

// The stencil vertices of closed contours, one quad segment per edge: contour i's points in
// order, closing back to its first.
std::vector<uint8_t> contourVerts(const std::vector<std::vector<f32::Point>>& contours, std::vector<uint32_t>& ends) {
  std::vector<uint8_t> v;
  ends.clear();
  uint32_t segs = 0;
  for (size_t c = 0; c < contours.size(); c++) {
    const auto& pts = contours[c];
    for (size_t i = 0; i < pts.size(); i++) {
      const f32::Point a = pts[i], b = pts[(i + 1) % pts.size()];
      v.resize(v.size() + 128);
      encodeQuadTo(std::span<uint8_t>(v.data() + v.size() - 128, 128), uint32_t(c + 1), a, a.Add(b).Mul(0.5f), b);
      segs++;
    }
    ends.push_back(segs);
  }
  fillMaxY(v);
  return v;
}

TEST(KeptCoverage, SmallContoursOnTheGridAreKeptWithTheSameShapeWhereverWholePixelsMoveThem) {
  struct contourCase {
    const char* name;
    std::vector<f32::Point> pts;
    bool kept;
  };
  const f32::Point tri[3] = {{0.25f, 0.5f}, {6.125f, 1.0f}, {3.0f, 9.0009765625f}};  // 1/1024 grid
  auto at = [&](f32::Point o) { return std::vector<f32::Point>{tri[0].Add(o), tri[1].Add(o), tri[2].Add(o)}; };
  const contourCase cases[] = {
      {"on the grid", at({100, 40}), true},
      {"moved by whole pixels", at({1500, 3}), true},
      {"at another fraction", at({100.5f, 40}), true},
      {"off the grid", at({100.3f, 40}), false},
      {"too large", {{0, 0}, {80, 0}, {80, 10}}, false},
  };
  std::vector<uint32_t> ends;
  std::vector<std::vector<f32::Point>> all;
  for (const contourCase& c : cases) all.push_back(c.pts);
  opCacheValue v;
  const std::vector<uint8_t> verts = contourVerts(all, ends);
  buildPieces(verts, ends, v);
  ASSERT_EQ(v.pieces.size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); i++) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(v.pieces[i].kept, cases[i].kept);
    EXPECT_EQ(v.pieces[i].firstSeg, int(3 * i));
    EXPECT_EQ(v.pieces[i].segs, 3);
  }
  // The area reaches a pixel beyond the points; the moved copy has the same shape and hash.
  EXPECT_EQ(v.pieces[0].area, image::Rect(99, 39, 108, 51));
  auto shape = [&](int i) {
    const contourPiece& p = v.pieces[size_t(i)];
    return std::vector<float>(v.shapes.begin() + long(p.shapeOff), v.shapes.begin() + long(p.shapeOff) + 18);
  };
  EXPECT_EQ(shape(0), shape(1));
  EXPECT_EQ(v.pieces[0].hash, v.pieces[1].hash);
  EXPECT_NE(shape(0), shape(2));

  // A path whose contours are none of them kept has no pieces: it is stenciled whole.
  opCacheValue none;
  const std::vector<uint8_t> unkept = contourVerts({at({0.3f, 0}), cases[4].pts}, ends);
  buildPieces(unkept, ends, none);
  EXPECT_TRUE(none.pieces.empty());

  // A kept contour's stencil vertices made from its shape (at no offset) are the path's own
  // offset by minus its area's corner, bit for bit as the stencil adds them: the same coverage.
  for (size_t i : {size_t(0), size_t(2)}) {
    const contourPiece& p = v.pieces[i];
    std::vector<float> mine;
    appendStencilVerts(mine, std::span<const float>(v.shapes.data() + p.shapeOff, size_t(p.segs) * 6));
    ASSERT_EQ(mine.size(), size_t(p.segs) * 32);
    const float ox = -float(p.area.Min.X), oy = -float(p.area.Min.Y);
    for (size_t k = 0; k < mine.size(); k++) {
      float own;
      std::memcpy(&own, verts.data() + size_t(p.firstSeg) * 128 + 4 * k, 4);
      const size_t w = k % 8;  // corner, largest y, then from, control and to
      const float want = w == 0 ? own : own + (w % 2 ? oy : ox);
      EXPECT_EQ(std::bit_cast<uint32_t>(w == 0 ? mine[k] : mine[k] + 0.0f), std::bit_cast<uint32_t>(want))
          << "contour " << i << ", float " << k;
    }
  }
}

TEST(KeptCoverage, PagesAreAsTallAsTheirShelvesInPowersOfTwo) {
  struct row {
    int side, bottom, rows;
  } rows[] = {
      {1024, 0, 64}, {1024, 64, 64}, {1024, 65, 128}, {1024, 300, 512}, {1024, 1000, 1024}, {1024, 1024, 1024},
      {128, 100, 128}, {100, 10, 100},  // a side that is no power of two keeps whole pages
  };
  for (const row& r : rows) {
    coverageCache c;
    c.pageSide = r.side;
    c.pageBottom = {r.bottom};
    EXPECT_EQ(c.pageRows(0), r.rows) << "side " << r.side << ", bottom " << r.bottom;
  }
}

TEST(KeptCoverage, EntriesAreFoundByShapeAndStartOverPastThePageLimit) {
  coverageCache c;
  c.pageSide = 128;
  c.maxPages = 2;
  auto piece = [](uint64_t hash, image::Point size) {
    contourPiece p;
    p.kept = true;
    p.hash = hash;
    p.segs = 1;
    p.area = {{0, 0}, size};
    return p;
  };
  const std::vector<float> a(6, 1.0f), b(6, 2.0f);
  contourPiece p = piece(7, {20, 30}), q = piece(7, {20, 30}), r = piece(7, {20, 30});
  const int ea = c.lookup(p, a);
  EXPECT_EQ(c.lookup(q, a), ea);  // the same shape in another path
  EXPECT_NE(c.lookup(r, b), ea);  // the same hash, another shape
  EXPECT_EQ(c.misses.size(), 2u);
  EXPECT_EQ(c.lookup(p, a), ea);  // found again through the piece's own note

  // Entries fill shelves of their rounded height across the page, then the next page; none
  // leaves its page or overlaps another.
  std::vector<contourPiece> many;
  for (int i = 0; i < 40; i++) many.push_back(piece(uint64_t(100 + i), {10 + i % 50, 5 + (i * 7) % 60}));
  for (int i = 0; i < 40; i++) c.lookup(many[size_t(i)], std::vector<float>(6, float(i)));
  for (size_t i = 0; i < c.entries.size(); i++) {
    const auto& e = c.entries[i];
    const image::Rectangle ri{e.pos, e.pos.Add(e.size)};
    EXPECT_TRUE(ri.In(image::Rect(0, 0, c.side(), c.side()))) << i;
    for (size_t j = 0; j < i; j++) {
      const auto& f = c.entries[j];
      EXPECT_FALSE(f.page == e.page && ri.Overlaps({f.pos, f.pos.Add(f.size)})) << i << " overlaps " << j;
    }
  }
  ASSERT_GT(c.pageBottom.size(), 2u);
  const uint32_t epoch = c.epoch;
  c.frame();
  EXPECT_EQ(c.epoch, epoch + 1);
  EXPECT_TRUE(c.entries.empty());
  EXPECT_TRUE(c.misses.empty());
  // A piece's note of the old epoch no longer counts: its shape is placed and rendered anew.
  c.lookup(p, a);
  EXPECT_EQ(c.misses.size(), 1u);
  ASSERT_FALSE(c.fresh.empty());
  EXPECT_TRUE(c.fresh[0]);  // its page is cleared before the entry is rendered
}

TEST(FBOSet, PagesAreMadeFivePercentOverWhatIsAskedGrowByAQuarterNeverShrinkAndOutliveIdleFrames) {
  auto state = std::make_shared<FakeState>();
  FakeDevice dev(state);
  fboSet s;
  std::vector<image::Point> sizes{{100, 100}};
  s.resize(&dev, driver::TexFormatFloat, sizes);
  EXPECT_EQ(s.fbos[0].size, (image::Point{105, 105}));
  s.fbos[0].size = {100, 100};  // as if made at exactly 100 x 100
  sizes = {{100, 120}};  // too small downwards only
  s.resize(&dev, driver::TexFormatFloat, sizes);
  EXPECT_EQ(s.fbos[0].size, (image::Point{105, 150}));
  sizes = {{50, 50}};
  s.resize(&dev, driver::TexFormatFloat, sizes);
  EXPECT_EQ(s.fbos[0].size, (image::Point{105, 150}));
  EXPECT_EQ(state->Count("NewTexture"), 2);
  // Capped at MaxTextureSize; a page beyond the asked count is kept while frames ask for it
  // again within kIdleFrames, and released once that many in a row have not.
  state->caps.MaxTextureSize = 1000;
  sizes = {{50, 50}, {990, 10}};
  s.resize(&dev, driver::TexFormatFloat, sizes);
  EXPECT_EQ(s.fbos[1].size, (image::Point{1000, 10}));
  const std::vector<image::Point> one{{50, 50}};
  for (int i = 0; i < 3 * fboSet::kIdleFrames; i++) s.resize(&dev, driver::TexFormatFloat, i % 2 ? sizes : one);
  EXPECT_EQ(s.fbos.size(), 2u);
  EXPECT_EQ(state->Count("NewTexture"), 3);  // never made anew
  for (int i = 0; i < fboSet::kIdleFrames; i++) s.resize(&dev, driver::TexFormatFloat, one);
  EXPECT_EQ(s.fbos.size(), 2u);
  s.resize(&dev, driver::TexFormatFloat, one);
  EXPECT_EQ(s.fbos.size(), 1u);
  s.delete_(0);
  EXPECT_EQ(state->Unreleased(), 0);
}

TEST(FBOSet, PagesAskedForByTurnsInTwoShapesAreMadeOnceEachAndGrowOverWhatTheyHeld) {
  auto state = std::make_shared<FakeState>();
  FakeDevice dev(state);
  fboSet s;
  const std::vector<image::Point> wide{{2000, 60}}, tall{{300, 400}};
  for (int i = 0; i < 10; i++) s.resize(&dev, driver::TexFormatFloat, i % 2 ? tall : wide);
  EXPECT_EQ(state->Count("NewTexture"), 2);  // the other shape waits as a spare
  EXPECT_EQ(s.fbos[0].size, (image::Point{315, 500}));
  ASSERT_EQ(s.spares.size(), 1u);
  EXPECT_EQ(s.spares[0].size, (image::Point{2100, 63}));
  // A size a little larger each way than the page: a page that holds both replaces it.
  const std::vector<image::Point> wider{{330, 410}};
  s.resize(&dev, driver::TexFormatFloat, wider);
  EXPECT_EQ(s.fbos[0].size, (image::Point{412, 500}));
  s.resize(&dev, driver::TexFormatFloat, tall);
  EXPECT_EQ(state->Count("NewTexture"), 3);
  // A spare not taken for kIdleFrames frames is released.
  for (int i = 0; i < fboSet::kIdleFrames - 2; i++) s.resize(&dev, driver::TexFormatFloat, tall);
  EXPECT_EQ(s.spares.size(), 1u);
  s.resize(&dev, driver::TexFormatFloat, tall);
  EXPECT_TRUE(s.spares.empty());
  s.resize(&dev, driver::TexFormatFloat, wide);
  ASSERT_EQ(s.spares.size(), 1u);
  s.delete_(0);
  EXPECT_TRUE(s.spares.empty());
  EXPECT_EQ(state->Unreleased(), 0);
}

TEST(FBOSet, PageSidesAreNoPowersOfTwoBelowTheLargestTexture) {
  auto state = std::make_shared<FakeState>();
  state->caps.MaxTextureSize = 256;
  FakeDevice dev(state);
  fboSet s;
  // 5 % over 61 and 122 are 64 and 128; 1 is a power of two too, and so is 2; 256 is the limit.
  const std::vector<image::Point> sizes{{61, 122}, {1, 1}, {250, 10}};
  s.resize(&dev, driver::TexFormatFloat, sizes);
  EXPECT_EQ(s.fbos[0].size, (image::Point{65, 129}));
  EXPECT_EQ(s.fbos[1].size, (image::Point{3, 3}));
  EXPECT_EQ(s.fbos[2].size, (image::Point{256, 10}));
  EXPECT_EQ(npotSide(0, 256), 0);
  s.delete_(0);
}

}  // namespace
}  // namespace vetra::gpu::detail
