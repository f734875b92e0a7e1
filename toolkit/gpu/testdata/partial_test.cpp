// Partial redraws on the OpenGL ES back end in a surfaceless pbuffer: the scene table and the
// random scenes, each changed in one place and drawn into a framebuffer that kept the frame
// before, against the same frames drawn whole, pixel for pixel; and the partial-frame check of
// test builds, which stops the program where a partial frame would differ.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "toolkit/font/builtin/builtin.h"
#include "toolkit/gpu/gpu.h"
#include "toolkit/gpu/internal/opengl/backend.h"
#include "toolkit/gpu/internal/opengl/testing.h"
#include "toolkit/gpu/testdata/partial_frames.h"
#include "toolkit/gpu/testdata/partial_scenes.h"
#include "toolkit/op/clip/clip.h"
#include "toolkit/op/paint/paint.h"
#include "toolkit/text/shaper.h"

namespace vetra::gpu {
namespace {

namespace gl = vetra::internal::gl;
using testing::kSceneSize;

// The pairs drawn whole and partially; each frame's failure is reported.
void drawAll(const std::vector<testing::scenePair>& pairs, bool linearOutput = false, image::Point pages = {}) {
  testing::partialFrames pf(kSceneSize, linearOutput);
  ASSERT_TRUE(pf.Ok()) << pf.Error();
  if (pages.X > 0) pf.LimitPages(pages);
  text::Shaper shaper = text::NewShaper({text::NoSystemFonts(), text::WithCollection(font::builtin::Collection())});
  auto both = [&](const op::Ops& o) { return std::pair{pf.Frame(o), pf.Drawn()}; };
  int partialFrames = 0;
  for (const std::string& f : testing::drawPairs(both, shaper, pairs, partialFrames)) ADD_FAILURE() << f;
  // Nearly every frame after the first is drawn partially (a change can cover the window).
  EXPECT_GE(partialFrames, int(pairs.size()));
}

TEST(Partial, SceneTableDrawsPartiallyAsWhole) { drawAll(testing::sceneTable()); }

TEST(Partial, RandomScenesDrawPartiallyAsWhole) { drawAll(testing::randomScenes(1, 300)); }

// Into a linear target the frame goes through the back end's sRGB emulation, whose copy onto
// the target covers only what the frame changed.
TEST(Partial, RandomScenesDrawPartiallyAsWholeThroughTheSRGBCopy) { drawAll(testing::randomScenes(301, 100), true); }

// Atlas pages hardly larger than the scene: a frame's coverage lies on many pages, and new
// coverage goes onto earlier pages beside kept coverage.
TEST(Partial, RandomScenesDrawPartiallyAsWholeOnSmallAtlasPages) {
  drawAll(testing::randomScenes(401, 100), false, {kSceneSize.X + 4, kSceneSize.Y + 4});
}

// A colour painted under a fraction of a pixel, a scale or a turn whose rectangle's edges lie
// outside the pixels it paints gets no clip path: the random scenes drawn so, and drawn with
// every such rectangle stenciled and multiplied into its op's intersection, both whole, are
// alike to the last bit.
TEST(Partial, PaintsCoveringTheirPixelsDrawAsTheirRectanglesStenciled) {
  testing::partialFrames pf(kSceneSize);
  ASSERT_TRUE(pf.Ok()) << pf.Error();
  pf.SecondDrawsWhole();
  pf.Renderer(0).drawOps.paintedRectsArePaths = true;
  text::Shaper shaper = text::NewShaper({text::NoSystemFonts(), text::WithCollection(font::builtin::Collection())});
  size_t paths[2] = {0, 0};
  auto both = [&](const op::Ops& o) {
    std::string off = pf.Frame(o);
    for (int i = 0; i < 2; i++) paths[i] += pf.Renderer(i).drawOps.pathOps.size();
    return std::pair{off, pf.Drawn()};
  };
  int partialFrames = 0;
  for (const std::string& f : testing::drawPairs(both, shaper, testing::randomScenes(501, 200), partialFrames)) {
    ADD_FAILURE() << f;
  }
  EXPECT_LT(paths[1] * 10, paths[0] * 9) << "the scenes' paints kept their paths";
}

// Scenes that live for many frames, each frame changing one op's size (a clip, an image, a
// stroke, a label's text) or the scene in one place, also on small atlas pages: a resized path
// moves the places of the paths after it, on its page or onto another, and the ops whose paths
// moved are not redrawn; every frame, drawn where it changed, equals the frame drawn whole.
TEST(Partial, ScenesWhoseOpsChangeSizeDrawPartiallyAsWhole) {
  for (const image::Point pages : {image::Point{}, image::Point{kSceneSize.X + 4, kSceneSize.Y + 4}}) {
    testing::partialFrames pf(kSceneSize);
    ASSERT_TRUE(pf.Ok()) << pf.Error();
    if (pages.X > 0) pf.LimitPages(pages);
    text::Shaper shaper = text::NewShaper({text::NoSystemFonts(), text::WithCollection(font::builtin::Collection())});
    op::Ops o;
    int partial = 0, frames = 0;
    for (uint32_t seed = 501; seed < 531; seed++) {
      testing::sceneGen g(seed);
      testing::scene s = g.Scene();
      for (int step = 0; step < 16; step++) {
        if (step > 0) s = step % 4 == 0 ? g.Change(std::move(s)) : g.Resize(std::move(s));
        testing::recordScene(o, shaper, s);
        ASSERT_EQ(pf.Frame(o), "") << "seed " << seed << ", step " << step << ", pages " << pages.X;
        partial += pf.LastPartial();
        frames++;
      }
    }
    // Most frames after a scene's first are drawn partially.
    EXPECT_GE(partial, frames / 2) << "pages " << pages.X;
  }
}

// A page of cards as the host grid draws them: rounded cards too large for the kept coverage,
// each holding two rounded buttons under clickable rectangles, and per frame a seeded random set
// of one to three buttons hovered, near each other or far apart, in one card or in several, so
// that a frame's areas are one or several and may overlap. A partial frame stencils each path
// only where its areas meet it; every frame equals the frame drawn whole, and the paths'
// stenciled area is a small part of their clips'.
TEST(Partial, CardsHoveredDrawPartiallyAsWholeStencilingOnlyTheirAreas) {
  constexpr image::Point kPage{420, 300};
  constexpr int kCols = 4, kRows = 3, kCardW = 96, kCardH = 90, kGap = 8;
  testing::partialFrames pf(kPage);
  ASSERT_TRUE(pf.Ok()) << pf.Error();
  auto record = [&](op::Ops& o, const std::vector<bool>& hovered) {
    o.Reset();
    for (int c = 0; c < kCols * kRows; c++) {
      const int x = kGap + (c % kCols) * (kCardW + kGap), y = kGap + (c / kCols) * (kCardH + kGap);
      op::clip::Stack card = op::clip::UniformRRect(image::Rect(x, y, x + kCardW, y + kCardH), 8).Push(o);
      op::paint::Fill(o, {246, 247, 248, 255});
      for (int b = 0; b < 2; b++) {
        const int bx = x + 8 + b * 44, by = y + kCardH - 30;
        op::clip::Stack hit = op::clip::Rect(image::Rect(bx, by, bx + 36, by + 22)).Push(o);
        op::clip::Stack button = op::clip::UniformRRect(image::Rect(bx, by, bx + 36, by + 22), 5).Push(o);
        op::paint::Fill(o, hovered[size_t(c * 2 + b)] ? image::color::NRGBA{0, 113, 255, 255}
                                                       : image::color::NRGBA{255, 255, 255, 255});
        button.Pop();
        hit.Pop();
      }
      card.Pop();
    }
  };
  std::mt19937 rng(7);
  op::Ops o;
  std::vector<bool> hovered(kCols * kRows * 2, false);
  double stenciled = 0, clips = 0;
  int partial = 0;
  for (int frame = 0; frame < 120; frame++) {
    if (frame > 0) {
      std::fill(hovered.begin(), hovered.end(), false);
      const int n = std::uniform_int_distribution<int>(1, 3)(rng);
      const int first = std::uniform_int_distribution<int>(0, int(hovered.size()) - 1)(rng);
      for (int i = 0; i < n; i++) {
        // Beside the first (the same card or the next), or anywhere.
        const int at = std::uniform_int_distribution<int>(0, 1)(rng) == 0
                           ? std::min(first + i, int(hovered.size()) - 1)
                           : std::uniform_int_distribution<int>(0, int(hovered.size()) - 1)(rng);
        hovered[size_t(at)] = true;
      }
    }
    record(o, hovered);
    ASSERT_EQ(pf.Frame(o), "") << "frame " << frame;
    if (!pf.LastPartial()) continue;
    partial++;
    const detail::gpu& g = pf.Renderer(1);
    for (const detail::pathOp* p : g.drawOps.pathOps) {
      if (!p->placed || !p->used) continue;
      const image::Rectangle part = detail::sampledPart(*p, g.damage.areas);
      stenciled += double(part.Dx()) * part.Dy();
      clips += double(p->clip.Dx()) * p->clip.Dy();
    }
  }
  EXPECT_GE(partial, 100);
  EXPECT_LT(stenciled * 2, clips) << "the cards' paths were stenciled whole";
}

// Lines of text in a rounded surface of the size, the line i with its baseline at
// kTop + kStep * i.
constexpr int kTop = 20, kStep = 16;
void recordLines(op::Ops& o, text::Shaper& shaper, const std::vector<std::string>& lines, image::Point size) {
  o.Reset();
  op::clip::Stack surface = op::clip::UniformRRect(image::Rect(4, 4, size.X - 4, size.Y - 4), 8).Push(o);
  op::paint::Fill(o, {250, 250, 250, 255});
  for (size_t i = 0; i < lines.size(); i++) {
    text::Parameters p;
    p.PxPerEm = 12 * 64;
    p.MaxWidth = 1000;
    shaper.LayoutString(p, lines[i]);
    std::vector<text::Glyph> gs;
    while (auto g = shaper.NextGlyph()) gs.push_back(*g);
    op::TransformStack t = op::Offset({10, kTop + kStep * int(i)}).Push(o);
    op::clip::Stack outline = op::clip::Outline{shaper.Shape(gs)}.Op().Push(o);
    op::paint::Fill(o, {30, 30, 30, 255});
    outline.Pop();
    t.Pop();
  }
  surface.Pop();
}

// 24 lines of text drawn whole and partially.
struct textPage {
  image::Point size{320, 420};
  testing::partialFrames pf{size};
  text::Shaper shaper = text::NewShaper({text::NoSystemFonts(), text::WithCollection(font::builtin::Collection())});
  std::vector<std::string> lines;
  op::Ops o;
  textPage() {
    for (int i = 0; i < 24; i++) lines.push_back(fmt::format("line {} of the text, 文本 {}", i, i * 7));
  }
  // The lines drawn by both renderers: "" when the pictures are alike.
  std::string frame() {
    recordLines(o, shaper, lines, size);
    return pf.Frame(o);
  }
};

// Lines of text in a rounded surface, one line edited per frame at a random place: each frame
// draws as the same frame whole (its coverage rendered afresh), and redraws the edited line's
// rows only. The coverage of the lines after it moves to other places in the atlas, which
// draw the same pixels, so nothing below the edit counts as changed.
TEST(Partial, AnEditedLineDamagesItsLineOnly) {
  textPage t;
  ASSERT_TRUE(t.pf.Ok()) << t.pf.Error();
  ASSERT_EQ(t.frame(), "");
  std::vector<std::string>& lines = t.lines;
  std::mt19937 rng(5);
  for (int frame = 0; frame < 40; frame++) {
    const size_t k = rng() % lines.size();
    std::string& l = lines[k];
    l.insert(rng() % (l.size() + 1), 1, char('a' + rng() % 26));
    ASSERT_EQ(t.frame(), "") << "frame " << frame << ", line " << k;
    const image::Rectangle d = t.pf.Drawn();
    const int baseline = kTop + kStep * int(k);
    EXPECT_TRUE(t.pf.LastPartial()) << frame;
    EXPECT_GE(d.Min.Y, baseline - kStep) << "frame " << frame << ", line " << k;
    EXPECT_LE(d.Max.Y, baseline + kStep / 2) << "frame " << frame << ", line " << k;
  }
}

// Lines edited far apart in one frame (a key that moves the wrap of lines below it): each
// frame draws as the same frame whole, in rectangles that leave the lines between alone.
TEST(Partial, LinesEditedFarApartRedrawTheirRowsOnly) {
  textPage t;
  ASSERT_TRUE(t.pf.Ok()) << t.pf.Error();
  ASSERT_EQ(t.frame(), "");
  std::vector<std::string>& lines = t.lines;
  std::mt19937 rng(17);
  for (int frame = 0; frame < 40; frame++) {
    std::vector<bool> edited(lines.size());
    for (int e = 2 + int(rng() % 3); e > 0; e--) {
      const size_t k = rng() % lines.size();
      edited[k] = true;
      std::string& l = lines[k];
      l.insert(rng() % (l.size() + 1), 1, char('a' + rng() % 26));
    }
    ASSERT_EQ(t.frame(), "") << "frame " << frame;
    const std::vector<image::Rectangle>& areas = t.pf.Renderer(1).damage.areas;
    ASSERT_FALSE(areas.empty()) << frame;
    EXPECT_LE(areas.size(), detail::damageTracker::kMaxRects);
    // A line with no edit on it or beside it: no rectangle meets the middle of its row.
    for (size_t k = 1; k + 1 < lines.size(); k++) {
      if (edited[k - 1] || edited[k] || edited[k + 1]) continue;
      const image::Rectangle row{{0, kTop + kStep * int(k) - 6}, {t.size.X, kTop + kStep * int(k) - 4}};
      for (const image::Rectangle& a : areas) {
        EXPECT_FALSE(a.Overlaps(row)) << "frame " << frame << ", line " << k << " lies in (" << a.Min.X << ","
                                      << a.Min.Y << ")-(" << a.Max.X << "," << a.Max.Y << ")";
      }
    }
  }
}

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

using Placement = PartialCheck;

// A path's coverage is the same wherever it lies in the atlas: frames drawn whole, in which the
// first path grows and so moves the places of the paths after it, draw those paths' pixels
// alike to the last bit. Damage leaves the places out of its fingerprints on this.
TEST_F(Placement, CoverageIsAlikeAtAnyPlaceInTheAtlas) {
  opengl::Register();
  text::Shaper shaper = text::NewShaper({text::NoSystemFonts(), text::WithCollection(font::builtin::Collection())});
  std::unique_ptr<GPU> g = renderer();
  ASSERT_TRUE(g);
  const target t = makeTarget();
  const driver::OpenGLRenderTarget rt(t.fbo.V);
  constexpr int kTop = 24;  // the rows below the growing path
  std::vector<uint8_t> first;
  for (int grow = 0; grow < 24; grow++) {
    const testing::NRGBA ink{30, 40, 200, 255};
    const testing::scene s{
        testing::clipRRect(image::Rect(2, 2, 12 + 3 * grow % 80, 9 + grow % 7), 4, {testing::filled({200, 60, 0, 255})}),
        testing::clipRRect(image::Rect(5, kTop + 2, 60, 60), 9, {testing::filled({0, 150, 90, 200})}),
        testing::turned(0.2f, {48, 40}, {testing::clipRRect(image::Rect(40, 30, 90, 70), 7, {testing::filled(ink)})}),
        testing::labelled({8, 70}, "Ag host-1", {0, 0, 0, 255}),
        testing::stroked(image::Rect(50, kTop + 10, 92, 78), {120, 0, 160, 255}),
    };
    op::Ops o;
    testing::recordScene(o, shaper, s);
    g->Clear({255, 255, 255, 255});
    ASSERT_TRUE(g->Frame(o, &rt, kSceneSize).has_value());
    // Rows from the bottom in GL: the ones below kTop are the first kSceneSize.Y - kTop.
    std::vector<uint8_t> px(size_t(kSceneSize.X) * size_t(kSceneSize.Y - kTop) * 4);
    f_->BindFramebuffer(GL_FRAMEBUFFER, t.fbo);
    f_->PixelStorei(GL_PACK_ROW_LENGTH, 0);
    f_->glReadPixels(0, 0, kSceneSize.X, kSceneSize.Y - kTop, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
    if (grow == 0) {
      first = px;
      continue;
    }
    const image::Point size{kSceneSize.X, kSceneSize.Y - kTop};
    ASSERT_EQ(testing::firstPixelOff(px, first, size), "") << "the first path grown " << grow << " times (rows from the bottom)";
  }
  g->Release();
}

}  // namespace
}  // namespace vetra::gpu
