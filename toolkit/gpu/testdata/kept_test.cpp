// Kept contour coverage on the OpenGL ES back end in a surfaceless pbuffer: seeded random text
// (lines of glyphs of many sizes, at whole and fractional pixels, under clips that cut them,
// some scaled so that their points leave the grid) drawn over many frames by a renderer whose
// cache keeps coverage from earlier frames, on small pages that fill and start over, against
// the same frames drawn by a renderer whose cache is emptied before each frame (pixel for
// pixel), and against every path stenciled whole without the cache (within a step of 8 bits);
// and the same text drawn by a renderer that keeps whole lines' coverage (lineCache) against one
// that renders every line's coverage anew in each frame's atlas, pixel for pixel.
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <vector>

#include "toolkit/font/builtin/builtin.h"
#include "toolkit/gpu/renderer.h"
#include "toolkit/gpu/testdata/partial_frames.h"
#include "toolkit/op/clip/clip.h"
#include "toolkit/op/paint/paint.h"
#include "toolkit/text/shaper.h"

namespace vetra::gpu {
namespace {

constexpr image::Point kSize{256, 160};

struct line {
  std::string text;
  int px = 13;
  f32::Point at;
  float scale = 1;
  image::Rectangle clip;
  image::color::NRGBA color;
};

class textScenes {
 public:
  explicit textScenes(uint32_t seed) : rng_(seed) {
    for (int i = 0; i < 10; i++) lines_.push_back(newLine());
  }

  // The next frame's scene: a few lines moved by whole pixels or by fractions, retyped, or new.
  const std::vector<line>& Next() {
    for (int k = 0; k < 3; k++) {
      line& l = lines_[pick(lines_.size())];
      switch (pick(4)) {
        case 0:
          l.at = l.at.Add(f32::Pt(float(int(pick(21)) - 10), float(int(pick(9)) - 4)));
          break;
        case 1:
          l.at.X += float(int(pick(129)) - 64) / 64;
          break;
        case 2:
          l.text.insert(pick(l.text.size() + 1), 1, glyph());
          break;
        default:
          l = newLine();
      }
    }
    return lines_;
  }

 private:
  size_t pick(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng_); }

  char glyph() {
    static const std::string set =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 {}()[];:.,<>/|!?@#$%&*-+=\"'";
    return set[pick(set.size())];
  }

  line newLine() {
    static const int sizes[] = {8, 10, 13, 13, 14, 20, 32, 48, 90};
    line l;
    for (size_t n = 3 + pick(20); n > 0; n--) l.text.push_back(glyph());
    l.px = sizes[pick(std::size(sizes))];
    // Mostly at fractions of 1/64 px, as text lies; some anywhere, off the grid.
    const float fx = pick(5) == 0 ? std::uniform_real_distribution<float>(0, 1)(rng_) : float(pick(64)) / 64;
    l.at = f32::Pt(float(int(pick(kSize.X)) - 40) + fx, float(pick(kSize.Y)) + float(pick(4)) / 4);
    l.scale = pick(6) == 0 ? 1.5f : 1;
    const int x = int(pick(kSize.X)), y = int(pick(kSize.Y));
    l.clip = pick(3) == 0 ? image::Rect(x, y, x + 20 + int(pick(200)), y + 8 + int(pick(80)))
                          : image::Rect(0, 0, kSize.X, kSize.Y);
    l.color = {uint8_t(pick(256)), uint8_t(pick(256)), uint8_t(pick(256)), uint8_t(128 + pick(128))};
    return l;
  }

  std::mt19937 rng_;
  std::vector<line> lines_;
};

void record(op::Ops& o, text::Shaper& shaper, const std::vector<line>& lines) {
  o.Reset();
  op::paint::FillShape(o, {236, 238, 242, 255}, op::clip::Rect(image::Rect(0, 0, kSize.X, kSize.Y - 4)).Op());
  for (const line& l : lines) {
    text::Parameters params;
    params.PxPerEm = l.px * 64;
    shaper.LayoutString(params, l.text);
    std::vector<text::Glyph> glyphs;
    while (auto g = shaper.NextGlyph()) glyphs.push_back(*g);
    op::clip::Stack clip = op::clip::Rect(l.clip).Push(o);
    op::TransformStack t = op::Affine(f32::AffineId().Scale({0, 0}, {l.scale, l.scale}).Offset(l.at)).Push(o);
    op::clip::Stack outline = op::clip::Outline{shaper.Shape(glyphs)}.Op().Push(o);
    op::paint::Fill(o, l.color);
    outline.Pop();
    t.Pop();
    clip.Pop();
  }
}

detail::coverageCache& kept(detail::gpu& g) { return g.renderer->pather->stenciler->kept; }

// Seeds of 30 frames each through the pair; every frame's first difference is reported.
void drawScenes(testing::partialFrames& pf, int tolerance) {
  text::Shaper shaper = text::NewShaper({text::NoSystemFonts(), text::WithCollection(font::builtin::Collection())});
  op::Ops o;
  for (uint32_t seed = 1; seed <= 6; seed++) {
    textScenes scenes(seed);
    for (int frame = 0; frame < 30; frame++) {
      record(o, shaper, scenes.Next());
      ASSERT_EQ(pf.Frame(o, tolerance), "") << "seed " << seed << ", frame " << frame;
    }
  }
}

TEST(KeptCoverage, FramesFromKeptCoverageEqualFramesRenderedAnew) {
  testing::partialFrames pf(kSize);
  ASSERT_TRUE(pf.Ok()) << pf.Error();
  // The first renderer starts from an empty cache each frame; the second keeps its entries,
  // on pages small enough that a frame's glyphs spread over several and the cache starts over.
  // Its pages' textures start a strip tall and grow, their texels copied into the taller ones.
  kept(pf.Renderer(1)).pageSide = 128;
  kept(pf.Renderer(1)).maxPages = 2;
  std::set<int> rows;  // the heights of the first page's texture before the frames
  pf.BeforeEachFrame([&rows](detail::gpu& anew, detail::gpu& keeping) {
    kept(anew).release();
    for (const detail::FBO& pg : kept(keeping).pages) {
      if (pg.tex) rows.insert(pg.size.Y);
    }
  });
  drawScenes(pf, 0);
  const detail::coverageCache& c = kept(pf.Renderer(1));
  EXPECT_GT(c.entries.size(), 50u) << "the text kept no coverage";
  EXPECT_GT(c.epoch, 3u) << "the cache never started over";
  EXPECT_EQ(rows, (std::set<int>{64, 128})) << "no page grew from a strip";
}

TEST(KeptCoverage, ABurstOfNewEntriesLeavesNoStreamBehind) {
  testing::partialFrames pf(kSize);
  ASSERT_TRUE(pf.Ok()) << pf.Error();
  pf.BeforeEachFrame([](detail::gpu& anew, detail::gpu&) { kept(anew).release(); });
  text::Shaper shaper = text::NewShaper({text::NoSystemFonts(), text::WithCollection(font::builtin::Collection())});
  const detail::stenciler& s = *pf.Renderer(1).renderer->pather->stenciler;
  const image::Rectangle all = image::Rect(0, 0, kSize.X, kSize.Y);
  op::Ops o;
  // A window's first screenful: lines of new glyphs at several sizes and fractions of a pixel.
  std::vector<line> lines;
  const int sizes[] = {10, 13, 14, 20, 32};
  for (int i = 0; i < 60; i++) {
    lines.push_back({"Sphinx of black quartz, judge my vow 0123456789", sizes[i % 5],
                     f32::Pt(float(i % 3 * 80) + float(i) / 64, float(10 + i * 5 % 150)), 1, all, {20, 30, 40, 255}});
  }
  record(o, shaper, lines);
  ASSERT_EQ(pf.Frame(o), "");
  EXPECT_EQ(s.missVerts.capacity(), 0u) << "the burst's stream was kept";
  EXPECT_EQ(s.missBuf, nullptr) << "the burst's device buffer was kept";
  EXPECT_FALSE(s.burst);
  // A key's worth of new entries keeps its stream for the next frame.
  lines.push_back({"Q", 13, f32::Pt(5.25f, 150), 1, all, {20, 30, 40, 255}});
  record(o, shaper, lines);
  ASSERT_EQ(pf.Frame(o), "");
  EXPECT_GT(s.missVerts.capacity(), 0u);
}

detail::lineCache& lines(detail::gpu& g) { return g.renderer->pather->stenciler->lines; }

TEST(KeptCoverage, FramesFromKeptLinesEqualFramesRenderedAnew) {
  testing::partialFrames pf(kSize);
  ASSERT_TRUE(pf.Ok()) << pf.Error();
  // The first renderer takes every path's coverage from the frame's atlas; the second keeps
  // lines' coverage across frames and draws only where a frame changed, on pages small enough
  // that the large sizes do not fit and the cache starts over.
  lines(pf.Renderer(0)).enabled = false;
  lines(pf.Renderer(1)).pageSize = {160, 128};
  lines(pf.Renderer(1)).maxPages = 2;
  drawScenes(pf, 0);
  const detail::lineCache& c = lines(pf.Renderer(1));
  EXPECT_GT(c.found, 500u) << "no line found its coverage again";
  EXPECT_GT(c.epoch, 3u) << "the cache never started over";
  EXPECT_TRUE(lines(pf.Renderer(0)).entries.empty());
}

TEST(KeptCoverage, FramesThatFillTheLinePagesAloneKeepTheirTextures) {
  testing::partialFrames pf(kSize);
  ASSERT_TRUE(pf.Ok()) << pf.Error();
  lines(pf.Renderer(0)).enabled = false;
  detail::lineCache& c = lines(pf.Renderer(1));
  c.pageSize = {16, 16};
  c.maxPages = 1;
  text::Shaper shaper = text::NewShaper({text::NoSystemFonts(), text::WithCollection(font::builtin::Collection())});
  const image::Rectangle all = image::Rect(0, 0, kSize.X, kSize.Y);
  op::Ops o;
  std::vector<const driver::Texture*> before;
  // Every frame moves each line by a fraction of a pixel: all new paths, more than a page.
  for (int frame = 0; frame < 4; frame++) {
    std::vector<line> ls;
    for (int i = 0; i < 12; i++) {
      ls.push_back({"quick fox " + std::to_string(i), 13, f32::Pt(4 + float(frame) / 4, float(4 + i * 12)), 1, all, {20, 30, 40, 255}});
    }
    record(o, shaper, ls);
    ASSERT_EQ(pf.Frame(o), "") << "frame " << frame;
    std::vector<const driver::Texture*> now;
    for (const detail::FBO& pg : c.pages) now.push_back(pg.tex.get());
    ASSERT_GT(now.size(), 2u);
    if (frame > 1) {
      EXPECT_EQ(now, before) << "frame " << frame << " made its pages anew";
    }
    before = now;
  }
}

TEST(KeptCoverage, KeptCoverageDrawsAsPathsStenciledWhole) {
  testing::partialFrames pf(kSize);
  ASSERT_TRUE(pf.Ok()) << pf.Error();
  kept(pf.Renderer(0)).enabled = false;
  pf.SecondDrawsWhole();
  // The copies add a contour's coverage as one sum, the stencil segment by segment into the
  // same half floats: the last bits of a sum may differ.
  drawScenes(pf, 1);
  EXPECT_GT(kept(pf.Renderer(1)).entries.size(), 50u);
  EXPECT_TRUE(kept(pf.Renderer(0)).entries.empty());
}

}  // namespace
}  // namespace vetra::gpu
