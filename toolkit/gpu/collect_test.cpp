#include "toolkit/gpu/renderer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "toolkit/gpu/fake_device.h"
#include "toolkit/internal/ops/format.h"
#include "toolkit/op/clip/clip.h"
#include "toolkit/op/paint/paint.h"

namespace vetra::gpu::detail {
namespace {

namespace clip = op::clip;
namespace paint = op::paint;
namespace iops = internal::ops;
using f32::Pt;
using fake::FakeDevice;
using fake::FakeState;
using image::color::NRGBA;

const NRGBA red{255, 0, 0, 255};

struct Renderer {
  std::shared_ptr<FakeState> state = std::make_shared<FakeState>();
  std::unique_ptr<GPU> g;

  explicit Renderer(int maxTex = 16384) {
    state->caps.MaxTextureSize = maxTex;
    g = std::move(*NewWithDevice(std::make_unique<FakeDevice>(state)));
  }
  ~Renderer() { g->Release(); }
  gpu& impl() { return dynamic_cast<gpu&>(*g); }
  detail::drawOps& ops() { return impl().drawOps; }
  void collect(const op::Ops& o, image::Point vp = {200, 200}) { impl().collect(vp, &o.Internal); }
  void frame(const op::Ops& o, image::Point vp = {200, 200}) {
    state->calls.clear();
    ASSERT_TRUE(g->Frame(o, nullptr, vp).has_value());
  }
  // The calls of the output pass (the last pass on the output texture).
  std::vector<std::string> outputPass() const {
    const auto& c = state->calls;
    size_t begin = 0;
    for (size_t i = 0; i < c.size(); i++) {
      if (c[i].starts_with("BeginRenderPass tex#0 ")) begin = i;
    }
    std::vector<std::string> out;
    for (size_t i = begin; i < c.size() && c[i] != "EndRenderPass"; i++) out.push_back(c[i]);
    return out;
  }
};

int count(const std::vector<std::string>& calls, std::string_view prefix) {
  return int(std::count_if(calls.begin(), calls.end(), [&](const std::string& s) { return s.starts_with(prefix); }));
}

void fillRect(op::Ops& o, image::Rectangle r, NRGBA c) {
  clip::Stack s = clip::Rect(r).Push(o);
  paint::Fill(o, c);
  s.Pop();
}

void writeU32Op(op::Ops& o, uint8_t type, uint32_t v) {
  auto d = o.Internal.Write(iops::Size(type));
  d[0] = type;
  iops::PutU32(d.data() + 1, v);
}

// Path records of (contour, command) pairs, as the clip package writes them.
std::vector<uint8_t> records(std::initializer_list<std::pair<uint32_t, iops::Command>> cmds) {
  std::vector<uint8_t> out;
  for (const auto& [contour, cmd] : cmds) {
    size_t at = out.size();
    out.resize(at + iops::kSegmentSize);
    iops::PutU32(out.data() + at, contour);
    iops::EncodeCommand(std::span<uint8_t>(out.data() + at + 4, iops::kCommandSize), cmd);
  }
  return out;
}

struct Vertex {
  float corner, maxy;
  f32::Point from, ctrl, to;
};

Vertex vertexAt(const std::vector<uint8_t>& cache, size_t i) {
  const uint8_t* p = cache.data() + 32 * i;
  auto f = [&](int off) { return iops::GetF32(p + off); };
  return {f(0), f(4), {f(8), f(12)}, {f(16), f(20)}, {f(24), f(28)}};
}

TEST(Collect, PaintsAndTheFullViewportShortcut) {
  // A clipped opaque paint: one image op through the rectangle's node, no path.
  {
    Renderer r;
    op::Ops o;
    fillRect(o, image::Rect(0, 0, 100, 100), red);
    r.collect(o);
    auto& d = r.ops();
    ASSERT_EQ(d.imageOps.size(), 1u);
    EXPECT_EQ(d.imageOps[0].clip, image::Rect(0, 0, 100, 100));
    ASSERT_NE(d.imageOps[0].path, nullptr);
    EXPECT_TRUE(d.imageOps[0].path->rect);
    EXPECT_TRUE(d.pathOps.empty());
    EXPECT_EQ(d.imageOps[0].material.color, (RGBA{1, 0, 0, 1}));
    EXPECT_FALSE(d.clear);
  }
  // An opaque paint over everything: a clear, and what came before is dropped.
  {
    Renderer r;
    op::Ops o;
    fillRect(o, image::Rect(0, 0, 10, 10), red);
    paint::OpacityStack l = paint::PushOpacity(o, 0.5f);
    fillRect(o, image::Rect(0, 0, 10, 10), red);
    l.Pop();
    paint::Fill(o, {0, 0, 255, 255});
    r.collect(o);
    EXPECT_TRUE(r.ops().imageOps.empty());
    EXPECT_TRUE(r.ops().layers.empty());
    EXPECT_TRUE(r.ops().clear);
    EXPECT_EQ(r.ops().clearColor, (RGBA{0, 0, 1, 1}));
  }
  // Not opaque, inside a layer, or under a path clip: a normal image op.
  struct Case {
    const char* name;
    std::function<void(op::Ops&)> record;
  };
  std::vector<Case> cases = {
      {"alpha 254", [](op::Ops& o) { paint::Fill(o, {0, 0, 255, 254}); }},
      {"open layer",
       [](op::Ops& o) {
         paint::OpacityStack l = paint::PushOpacity(o, 0.5f);
         paint::Fill(o, {0, 0, 255, 255});
         l.Pop();
       }},
      {"path clip",
       [](op::Ops& o) {
         clip::Stack s = clip::UniformRRect(image::Rect(-10, -10, 300, 300), 5).Push(o);
         paint::Fill(o, {0, 0, 255, 255});
         s.Pop();
       }},
      {"under half a pixel",
       [](op::Ops& o) {
         op::TransformStack t = op::Affine(f32::AffineId().Offset(Pt(0.5f, 0))).Push(o);
         paint::Fill(o, {0, 0, 255, 255});
         t.Pop();
       }},
  };
  for (const Case& c : cases) {
    Renderer r;
    op::Ops o;
    c.record(o);
    r.collect(o);
    EXPECT_EQ(r.ops().imageOps.size(), 1u) << c.name;
    EXPECT_FALSE(r.ops().clear) << c.name;
  }
  // The paint under half a pixel covers the viewport whole: its rectangle is no path.
  Renderer r;
  op::Ops o;
  cases.back().record(o);
  r.collect(o);
  EXPECT_TRUE(r.ops().pathOps.empty());
  EXPECT_EQ(r.ops().imageOps[0].path, nullptr);
}

TEST(Collect, PaintOutsideTheViewportMakesNothing) {
  Renderer r;
  op::Ops o;
  op::TransformStack t = op::Affine(f32::AffineId().Offset(Pt(1000.5f, 0))).Push(o);
  fillRect(o, image::Rect(0, 0, 10, 10), red);
  t.Pop();
  r.collect(o);
  EXPECT_TRUE(r.ops().imageOps.empty());
  EXPECT_EQ(r.ops().pathOpCache.size(), 1u);  // the clip's own node; no node for the paint
}

TEST(Collect, TranslationsSplitIntoOffsetAndFraction) {
  struct Case {
    f32::Point t, off;
    float frac;
  };
  for (Case c : {Case{Pt(10.5f, 3), Pt(10, 3), 0.5f}, Case{Pt(-2.25f, 0), Pt(-2, 0), -0.25f}}) {
    auto [t, off] = transformOffset(f32::AffineId().Offset(c.t));
    EXPECT_EQ(off, c.off);
    EXPECT_EQ(t.c, c.frac);
    EXPECT_EQ(t.f, 0.0f);
  }
}

TEST(Collect, ImagePaintMapsOntoTheWholeImage) {
  Renderer r;
  op::Ops o;
  auto img = std::make_shared<image::RGBA>(image::Rect(0, 0, 64, 32));
  op::TransformStack t = op::Offset({5, 5}).Push(o);
  paint::NewImageOp(img).Add(o);
  paint::PaintOp{}.Add(o);
  t.Pop();
  r.collect(o);
  ASSERT_EQ(r.ops().imageOps.size(), 1u);
  const imageOp& op = r.ops().imageOps[0];
  EXPECT_EQ(op.clip, image::Rect(5, 5, 69, 37));
  EXPECT_EQ(op.material.material, matTexture);
  EXPECT_EQ(op.material.data.src, img.get());
  EXPECT_EQ(op.material.uvTrans.Transform(Pt(0, 0)), Pt(0, 0));
  EXPECT_EQ(op.material.uvTrans.Transform(Pt(1, 1)), Pt(1, 1));
}

TEST(Collect, SaveAndLoad) {
  // A saved transform comes back with the colour and clip reset; an id never saved loads the
  // identity instead of reading past the saved list.
  Renderer r;
  op::Ops o;
  op::TransformStack t = op::Offset({10, 0}).Push(o);
  writeU32Op(o, iops::OpSave, 0);
  t.Pop();
  clip::Stack s = clip::Rect(image::Rect(0, 0, 50, 50)).Push(o);
  paint::ColorOp{{0, 255, 0, 255}}.Add(o);
  writeU32Op(o, iops::OpLoad, 0);
  clip::Stack s2 = clip::Rect(image::Rect(0, 0, 20, 20)).Push(o);
  paint::PaintOp{}.Add(o);
  s2.Pop();
  writeU32Op(o, iops::OpLoad, 7);
  clip::Stack s3 = clip::Rect(image::Rect(0, 0, 20, 20)).Push(o);
  paint::PaintOp{}.Add(o);
  s3.Pop();
  s.Pop();
  r.frame(o);
  auto& ops = r.ops().imageOps;
  ASSERT_EQ(ops.size(), 2u);
  EXPECT_EQ(ops[0].clip, image::Rect(10, 0, 30, 20));
  EXPECT_EQ(ops[0].material.color, (RGBA{0, 0, 0, 1}));
  EXPECT_EQ(ops[0].path->parent, nullptr);  // the outer clip was reset too
  EXPECT_EQ(ops[1].clip, image::Rect(0, 0, 20, 20));
}

TEST(Collect, PathVerticesBuiltOnceAndCachedAcrossFrames) {
  Renderer r;
  op::Ops o;
  clip::Op rounded = clip::UniformRRect(image::Rect(0, 0, 40, 40), 8).Op(o);
  for (int i = 0; i < 2; i++) {
    clip::Stack s = rounded.Push(o);
    paint::Fill(o, red);
    s.Pop();
  }
  r.collect(o);
  ASSERT_EQ(r.ops().pathOps.size(), 2u);
  EXPECT_EQ(r.ops().pathOps[0]->pathKey, r.ops().pathOps[1]->pathKey);
  EXPECT_GT(r.ops().pathOps[0]->vertLen, 0u);
  EXPECT_EQ(r.ops().pathOps[1]->vertLen, 0u);  // found in the cache: not built again
}

// Stencil vertex buffers made so far (the 64-byte quad is the renderer's own).
// The paths' vertex buffers: the immutable ones but the shared quad (64 bytes); the batch stream
// is a buffer of its own.
int vertexBuffers(const FakeState& state) {
  int n = 0;
  for (const auto& h : state.handles) {
    n += h->kind == "buffer" && h->binding == driver::BindingVertices && h->size != 64 && h->what.starts_with("immutable");
  }
  return n;
}

// Cards and a line of glyphs recorded afresh into the list, as a window does every frame; the
// card outlines sit at the origin under offsets, and one card sits half a pixel off.
void recordCards(op::Ops& o, bool hover) {
  o.Reset();
  for (int i = 0; i < 3; i++) {
    op::TransformStack t = op::Affine(f32::AffineId().Offset(Pt(10 + 60 * i + (i == 2 ? 0.5f : 0), 10))).Push(o);
    clip::Stack s = clip::UniformRRect(image::Rect(0, 0, 50, 40), 8).Push(o);
    paint::Fill(o, hover && i == 1 ? NRGBA{0, 0, 255, 255} : red);
    s.Pop();
    t.Pop();
  }
  op::TransformStack t = op::Affine(f32::AffineId().Scale(Pt(0, 0), Pt(2, 2))).Push(o);
  fillRect(o, image::Rect(0, 60, 20, 70), red);  // a rectangle under a scale: a path too
  t.Pop();
}

TEST(Collect, PathsAreKnownByContentAcrossFreshLists) {
  Renderer r;
  op::Ops o;
  recordCards(o, false);
  r.frame(o);
  // One outline for the two whole-pixel cards; the half-pixel card's outline; the scaled
  // rectangle's clip. The fills are not paths: their rectangles' edges lie outside the pixels
  // they paint.
  EXPECT_EQ(vertexBuffers(*r.state), 3);
  recordCards(o, false);
  r.frame(o);  // the same frame from a fresh list: nothing uploaded
  EXPECT_EQ(vertexBuffers(*r.state), 3);
  EXPECT_EQ(count(r.state->calls, "NewImmutableBuffer"), 0);
  recordCards(o, true);
  r.frame(o);  // a hover changes a colour, not a path
  EXPECT_EQ(count(r.state->calls, "NewImmutableBuffer"), 0);
  op::Ops empty;
  r.frame(empty);
  r.frame(empty);  // idle frames under the cap keep the buffers
  EXPECT_EQ(r.state->Count("Release buf#"), 0);
  r.frame(o);
  EXPECT_EQ(count(r.state->calls, "NewImmutableBuffer"), 0);
}

// A page of kept coverage that outgrows its texture is copied into the taller one, not rendered
// again: the frame that grows it renders only its own new entries from their shapes. (The GL
// back end's kept-coverage test compares the pixels of such frames with frames drawn anew.)
TEST(Collect, AKeptPageThatGrowsIsCopiedNotRenderedAgain) {
  Renderer r;
  const stenciler& s = *r.impl().renderer->pather->stenciler;
  // Triangles of a height each, small and on the grid: each height a shelf of the page.
  auto triangles = [](op::Ops& o, std::initializer_list<int> heights) {
    float x = 4;
    for (int h : heights) {
      clip::Path p;
      p.Begin(o);
      p.MoveTo(Pt(x, 2));
      p.LineTo(Pt(x + 6.5f, 2));
      p.LineTo(Pt(x + 1.25f, 2 + float(h)));
      p.Close();
      clip::Stack st = clip::Outline{p.End()}.Op().Push(o);
      paint::Fill(o, red);
      st.Pop();
      x += 12;
    }
  };
  op::Ops o;
  triangles(o, {18, 22});  // shelves of 20 and 24 rows: a texture of 64
  r.frame(o);
  const size_t before = s.kept.entries.size();
  ASSERT_EQ(before, 2u);
  ASSERT_EQ(s.kept.pages[0].size.Y, 64);
  o.Reset();
  triangles(o, {18, 22, 26, 30});  // and of 28 and 32: 104 rows, a texture of 128
  r.frame(o);
  ASSERT_EQ(s.kept.entries.size(), 4u);
  EXPECT_EQ(s.kept.pages[0].size.Y, 128);
  size_t newSegs = 0;
  for (size_t e = before; e < s.kept.entries.size(); e++) newSegs += s.kept.entries[e].shape.size() / 6;
  EXPECT_EQ(s.missVerts.size(), newSegs * 32) << "entries of the grown page were rendered again";
  // The taller texture's first pass: one quad drawn from the old texture.
  const auto& calls = r.state->calls;
  const auto made = std::ranges::find_if(calls, [](const std::string& c) {
    return c.starts_with("NewTexture ") && c.find(" 1024x128 ") != std::string::npos;
  });
  ASSERT_NE(made, calls.end());
  const std::string tex = made->substr(11, made->find(' ', 11) - 11);
  auto pass = std::ranges::find_if(calls, [&](const std::string& c) { return c.starts_with("BeginRenderPass " + tex + " "); });
  ASSERT_NE(pass, calls.end());
  std::vector<std::string> draws;
  for (auto c = pass; c != calls.end() && *c != "EndRenderPass"; ++c) {
    if (c->starts_with("Draw")) draws.push_back(*c);
  }
  ASSERT_EQ(draws.size(), 1u) << "no copy of the old texture";
  EXPECT_TRUE(draws[0].starts_with("DrawArrays ") && draws[0].ends_with(" 6")) << draws[0];
}

TEST(Collect, PathsPastTheCapAreUploadedAgain) {
  Renderer r;
  op::Ops o;
  recordCards(o, false);
  r.frame(o);
  r.ops().pathCache.byteCap = 0;
  op::Ops empty;
  r.frame(empty);  // nothing drawn: everything goes
  EXPECT_EQ(r.ops().pathCache.bytes, 0u);
  recordCards(o, false);
  r.frame(o);
  EXPECT_EQ(vertexBuffers(*r.state), 6);
}

TEST(Encode, LineBecomesOneSegmentOfFourCorners) {
  Renderer r;
  auto& d = r.ops();
  auto aux = records({{1, iops::LineCmd(Pt(0, 0), Pt(10, 0))}});
  auto [verts, bounds] = d.buildVerts(aux, f32::AffineId(), true, 0);
  ASSERT_EQ(verts.len, 128u);
  const float corners[] = {0.5f, 0.75f, 0.0f, 0.25f};
  for (int i = 0; i < 4; i++) {
    Vertex v = vertexAt(d.vertCache, i);
    EXPECT_EQ(v.corner, corners[i]);
    EXPECT_EQ(v.ctrl, Pt(5, 0));
    EXPECT_EQ(v.maxy, 0.0f);
  }
  EXPECT_EQ(bounds, (f32::Rectangle{{0, 0}, {10, 0}}));
}

TEST(Encode, QuadSplitAtItsXExtremum) {
  Renderer r;
  auto& d = r.ops();
  auto aux = records({{1, iops::QuadCmd(Pt(0, 0), Pt(10, 10), Pt(0, 20))}});
  auto [verts, bounds] = d.buildVerts(aux, f32::AffineId(), true, 0);
  ASSERT_EQ(verts.len, 256u);
  Vertex a = vertexAt(d.vertCache, 0), b = vertexAt(d.vertCache, 4);
  EXPECT_EQ(a.from, Pt(0, 0));
  EXPECT_EQ(a.ctrl, Pt(5, 5));
  EXPECT_EQ(a.to, Pt(5, 10));
  EXPECT_EQ(b.from, Pt(5, 10));
  EXPECT_EQ(b.ctrl, Pt(5, 15));
  EXPECT_EQ(b.to, Pt(0, 20));
  EXPECT_EQ(bounds, (f32::Rectangle{{0, 0}, {5, 20}}));
}

TEST(Encode, EachContourGetsItsOwnLargestY) {
  Renderer r;
  auto& d = r.ops();
  auto aux = records({{1, iops::LineCmd(Pt(0, 0), Pt(10, 5))},
                      {1, iops::LineCmd(Pt(10, 5), Pt(0, 0))},
                      {2, iops::LineCmd(Pt(0, 30), Pt(10, 40))},
                      {2, iops::LineCmd(Pt(10, 40), Pt(0, 30))}});
  auto [verts, bounds] = d.buildVerts(aux, f32::AffineId(), true, 0);
  ASSERT_EQ(verts.len, 4 * 128u);
  for (size_t i = 0; i < 16; i++) EXPECT_EQ(vertexAt(d.vertCache, i).maxy, i < 8 ? 5.0f : 40.0f) << i;
}

// A filled outline is decoded into segments, from which buildPaths makes the pieces and, where
// a path needs them, the stencil vertices: over seeded random outlines (lines, gaps, quads and
// cubics, on the glyphs' grid or off it, contours of several segments, under a translation
// whole or by a fraction, a scale, a shear), the same vertices, contour ends, bounds and pieces
// as the vertices written whole.
TEST(Encode, SegmentsGiveTheVerticesAndPiecesOfTheWholeEncoding) {
  std::mt19937 rng(20261225);
  auto pick = [&](int n) { return int(rng() % uint32_t(n)); };
  auto coord = [&](bool grid, float span) {
    const float v = float(pick(int(span * 1024))) / 1024.0f;
    return grid ? v : v + float(pick(1000) + 1) / 7777.0f;
  };
  int kept = 0, stenciled = 0;
  for (int iter = 0; iter < 300; iter++) {
    SCOPED_TRACE(iter);
    const bool grid = pick(4) != 0;
    const float span = pick(3) == 0 ? 200.0f : 40.0f;  // contours past the kept size too
    std::vector<uint8_t> aux;
    uint32_t contour = uint32_t(pick(3));
    const int segs = 1 + pick(40);
    f32::Point at{coord(grid, span), coord(grid, span)};
    for (int k = 0; k < segs; k++) {
      if (k > 0 && pick(6) == 0) contour += uint32_t(1 + pick(2));
      auto p = [&] { return f32::Point{coord(grid, span), coord(grid, span)}; };
      const f32::Point to = p();
      iops::Command cmd;
      switch (pick(4)) {
        case 0: cmd = iops::LineCmd(at, to); break;
        case 1: cmd = iops::GapCmd(at, to); break;
        case 2: cmd = iops::QuadCmd(at, p(), to); break;
        default: cmd = iops::CubicCmd(at, p(), p(), to); break;
      }
      at = to;
      const size_t o = aux.size();
      aux.resize(o + iops::kSegmentSize);
      iops::PutU32(aux.data() + o, contour);
      iops::EncodeCommand(std::span<uint8_t>(aux.data() + o + 4, iops::kCommandSize), cmd);
    }
    f32::Affine2D t = f32::AffineId();
    switch (pick(4)) {
      case 0: break;
      case 1: t = t.Offset(Pt(float(pick(300)), float(pick(300)))); break;
      case 2: t = t.Offset(Pt(float(pick(300)) + float(pick(64)) / 64.0f, float(pick(300)) + 0.25f)); break;
      default: t = f32::NewAffine2D(1.5f, 0.25f, 3.5f, -0.125f, 0.75f, 10.0f); break;
    }
    Renderer r;
    auto& d = r.ops();
    d.contourEnds.push_back(7);  // an earlier path's
    const auto [whole, wholeBounds] = d.buildVerts(aux, t, true, 0);
    const auto [segs2, segBounds] = d.buildSegments(aux, t);
    ASSERT_TRUE(segs2.segments);
    EXPECT_EQ(segBounds, wholeBounds);
    const std::span<const uint32_t> wholeEnds(d.contourEnds.data() + whole.contourOff, whole.contourLen);
    const std::span<const uint32_t> segEnds(d.contourEnds.data() + segs2.contourOff, segs2.contourLen);
    ASSERT_TRUE(std::ranges::equal(segEnds, wholeEnds));
    const std::span<const uint8_t> wholeVerts(d.vertCache.data() + whole.off, whole.len);
    const std::span<const float> segments(d.segCache.data() + segs2.off, segs2.len);
    std::vector<uint8_t> made;
    stencilVertsOf(segments, segEnds, made);
    ASSERT_TRUE(std::ranges::equal(made, wholeVerts));
    opCacheValue a, b;
    buildPieces(wholeVerts, wholeEnds, a);
    buildPieces(segments, segEnds, b);
    ASSERT_EQ(a.pieces.size(), b.pieces.size());
    for (size_t i = 0; i < a.pieces.size(); i++) {
      EXPECT_EQ(a.pieces[i].firstSeg, b.pieces[i].firstSeg);
      EXPECT_EQ(a.pieces[i].segs, b.pieces[i].segs);
      EXPECT_EQ(a.pieces[i].area, b.pieces[i].area);
      EXPECT_EQ(a.pieces[i].kept, b.pieces[i].kept);
      EXPECT_EQ(a.pieces[i].hash, b.pieces[i].hash);
      EXPECT_EQ(a.pieces[i].shapeOff, b.pieces[i].shapeOff);
    }
    EXPECT_EQ(a.shapes, b.shapes);
    for (const contourPiece& c : b.pieces) (c.kept ? kept : stenciled)++;
    stenciled += b.pieces.empty();
  }
  EXPECT_GT(kept, 100);  // both kinds of path came up
  EXPECT_GT(stenciled, 30);
}

TEST(Encode, RotatedRectangleAndItsPartialTransform) {
  Renderer r;
  auto& d = r.ops();
  f32::Rectangle rect{{0, 0}, {20, 10}};
  f32::Affine2D t = f32::AffineId().Rotate({0, 0}, float(M_PI / 4));
  auto tr = d.boundsForTransformedRect(rect, t);
  EXPECT_EQ(tr.verts.len, 512u);
  // The bounds' unit square maps onto the rectangle's own unit square, corner by corner.
  f32::Point size = tr.bounds.Size();
  const f32::Point corners[4] = {Pt(0, 0), Pt(20, 0), Pt(20, 10), Pt(0, 10)};
  const f32::Point unit[4] = {Pt(0, 0), Pt(1, 0), Pt(1, 1), Pt(0, 1)};
  for (int i = 0; i < 4; i++) {
    f32::Point c = t.Transform(corners[i]);
    f32::Point u{(c.X - tr.bounds.Min.X) / size.X, (c.Y - tr.bounds.Min.Y) / size.Y};
    f32::Point m = tr.partial.Transform(u);
    EXPECT_NEAR(m.X, unit[i].X, 1e-5) << i;
    EXPECT_NEAR(m.Y, unit[i].Y, 1e-5) << i;
  }
  auto id = d.boundsForTransformedRect(rect, f32::AffineId());
  EXPECT_EQ(id.verts.len, 0u);
  EXPECT_EQ(id.bounds, rect);
}

TEST(Encode, StencilDrawsInBatchesOfTenThousandSegments) {
  Renderer r;
  stenciler& s = *r.impl().renderer->pather->stenciler;
  auto buf = *r.impl().ctx->NewBuffer(driver::BindingVertices, 25000 * 128);
  r.state->calls.clear();
  s.stencilPath(image::Rect(0, 0, 10, 10), {0, 0}, {0, 0}, 4 * 25000, buf.get());
  EXPECT_EQ(r.state->Matching("DrawElements"),
            (std::vector<std::string>{"DrawElements 0 60000", "DrawElements 0 60000", "DrawElements 0 30000"}));
  auto binds = r.state->Matching("BindVertexBuffer");
  ASSERT_EQ(binds.size(), 3u);
  EXPECT_TRUE(binds[2].ends_with(" 2560000"));
  buf->Release();
}

TEST(Clips, SingleAndIntersectedClipTypes) {
  Renderer r;
  op::Ops o;
  // A rounded clip inside plain rectangles, then two nested rounded clips.
  clip::Stack a = clip::Rect(image::Rect(0, 0, 150, 150)).Push(o);
  clip::Stack b = clip::UniformRRect(image::Rect(10, 10, 100, 100), 10).Push(o);
  clip::Stack c = clip::Rect(image::Rect(0, 0, 90, 90)).Push(o);
  paint::Fill(o, red);
  c.Pop();
  clip::Stack e = clip::UniformRRect(image::Rect(20, 20, 80, 80), 10).Push(o);
  paint::Fill(o, red);
  e.Pop();
  b.Pop();
  a.Pop();
  r.frame(o);
  auto& ops = r.ops().imageOps;
  ASSERT_EQ(ops.size(), 2u);
  EXPECT_EQ(ops[0].clipType, clipSinglePath);
  EXPECT_EQ(ops[1].clipType, clipIntersection);
  // The single op samples its place inside the node's coverage.
  const pathOp* node = ops[0].path->parent;
  ASSERT_TRUE(node->path);
  EXPECT_EQ(ops[0].place.Pos, node->place.Pos.Sub(node->clip.Min).Add(ops[0].clip.Min));
  // Coverage pass, then the intersection pass that multiplies both coverages.
  EXPECT_EQ(r.state->Count("BeginRenderPass"), 3);
  EXPECT_EQ(r.state->Count("DrawElements"), 2);
  auto out = r.outputPass();
  EXPECT_EQ(count(out, "DrawArrays"), 2);
  EXPECT_EQ(count(out, "BindTexture 1"), 2);  // the coverage page, then the intersection page
}

// A frame drawn whole clears its coverage and intersection pages whole, with no scissor (which a
// software rasteriser clears by drawing with a program of its own); a partial frame clears only
// the places it renders.
TEST(Clips, AtlasPagesAreClearedWithoutAScissorInAFrameDrawnWhole) {
  Renderer r;
  r.state->caps.Features = r.state->caps.Features | driver::FeatureScissor;
  auto frame = [&](int x) {
    op::Ops o;
    clip::Stack b = clip::UniformRRect(image::Rect(10, 10, 100, 100), 10).Push(o);
    clip::Stack e = clip::UniformRRect(image::Rect(20, 20, 80, 80), 10).Push(o);
    paint::Fill(o, red);
    e.Pop();
    b.Pop();
    clip::Stack m = clip::UniformRRect(image::Rect(x, 150, x + 20, 170), 5).Push(o);
    paint::Fill(o, red);
    m.Pop();
    r.g->Clear({255, 255, 255, 255});
    r.g->SetBufferAge(1);
    r.frame(o);
  };
  auto atlasClears = [&] {
    std::vector<std::string> out;
    for (const std::string& c : r.state->Matching("BeginRenderPass")) {
      if (!c.starts_with("BeginRenderPass tex#0 ") && c.find(" clear ") != std::string::npos) out.push_back(c);
    }
    return out;
  };
  frame(120);
  ASSERT_EQ(r.impl().drawn, image::Rect(0, 0, 200, 200));
  std::vector<std::string> clears = atlasClears();
  ASSERT_EQ(clears.size(), 2u);  // coverage, intersection
  for (const std::string& c : clears) EXPECT_EQ(c.find("scissor"), std::string::npos) << c;
  EXPECT_TRUE(r.state->scissor.Empty());
  // The small shape moves: only it is drawn again, and its page is cleared where it lies.
  frame(130);
  ASSERT_NE(r.impl().drawn, image::Rect(0, 0, 200, 200));
  clears = atlasClears();
  ASSERT_EQ(clears.size(), 1u);
  EXPECT_NE(clears[0].find("scissor"), std::string::npos) << clears[0];
  EXPECT_TRUE(r.state->scissor.Empty());
}

TEST(Clips, CoveredOpsOnOnePageBindItOnce) {
  Renderer r;
  op::Ops o;
  clip::Stack rounded = clip::UniformRRect(image::Rect(0, 0, 100, 100), 10).Push(o);
  fillRect(o, image::Rect(0, 0, 50, 50), red);
  fillRect(o, image::Rect(50, 50, 100, 100), red);
  rounded.Pop();
  r.frame(o);
  auto out = r.outputPass();
  EXPECT_EQ(count(out, "DrawArrays"), 1);  // the two colours batched
  EXPECT_EQ(count(out, "BindTexture 1"), 1);
}

// Colour ops that follow one another with one program draw as one run of the batch stream; a
// change of program ends the run, so the order of the draws stays the order of the ops. A frame
// like the last one uploads no stream.
TEST(Batch, RunsOfOneProgramDrawOnce) {
  Renderer r;
  op::Ops o;
  const NRGBA blue{0, 0, 255, 255};
  for (int i = 0; i < 3; i++) fillRect(o, image::Rect(10 * i, 0, 10 * i + 8, 8), red);
  clip::Stack rounded = clip::UniformRRect(image::Rect(0, 20, 100, 100), 10).Push(o);
  fillRect(o, image::Rect(0, 20, 50, 50), red);
  fillRect(o, image::Rect(50, 50, 100, 100), blue);
  rounded.Pop();
  fillRect(o, image::Rect(150, 150, 160, 160), blue);
  r.frame(o);
  const std::vector<std::string> draws = [&] {
    std::vector<std::string> d;
    for (const std::string& c : r.outputPass()) {
      if (c.starts_with("DrawArrays")) d.push_back(c);
    }
    return d;
  }();
  // Three blits (18 vertices), two covers, one blit.
  EXPECT_EQ(draws, (std::vector<std::string>{"DrawArrays 0 18", "DrawArrays 18 12", "DrawArrays 30 6"}));
  const auto& v = r.impl().renderer->blitter->batchVerts;
  ASSERT_EQ(v.size(), size_t(36 * kBatchFloats));
  // The last quad: the clip-space corners of (150,150)-(160,160) in 200 x 200, y up for the
  // bottom-left origin of the fake device's output, and its colour.
  const float* q = &v[size_t(30 * kBatchFloats)];
  EXPECT_FLOAT_EQ(q[0], 0.5f);
  EXPECT_FLOAT_EQ(q[1], r.state->caps.BottomLeftOrigin ? -0.5f : 0.5f);
  EXPECT_EQ((std::array<float, 4>{q[4], q[5], q[6], q[7]}), (std::array<float, 4>{0, 0, 1, 1}));
  const std::string stream = "BufferUpload " + fake::IdOf(r.impl().renderer->blitter->batchBuf.get()) + " ";
  EXPECT_EQ(count(r.state->calls, stream), 1);
  r.frame(o);
  EXPECT_EQ(count(r.state->calls, stream), 0);
  EXPECT_EQ(count(r.outputPass(), "DrawArrays"), 3);
}

TEST(Collect, GradientSpaceRunsFromStopToStop) {
  // The unit square of the op's clip maps to gradient space: x is 0 at stop 1 and 1 at stop 2.
  struct Case {
    f32::Point stop1, stop2;
  };
  image::Rectangle r = image::Rect(10, 20, 110, 70);
  f32::Point off = Pt(4, 0);
  for (Case c : {Case{Pt(0, 0), Pt(100, 0)}, Case{Pt(20, 30), Pt(20, 60)}, Case{Pt(10, 10), Pt(40, 50)}}) {
    f32::Affine2D t = gradientSpaceTransform(r, off, c.stop1, c.stop2);
    // A point p of the clip (in the paint's own space, before off) is at ((p + off - r.min) / size).
    auto unit = [&](f32::Point p) {
      return Pt((p.X + off.X - float(r.Min.X)) / float(r.Dx()), (p.Y + off.Y - float(r.Min.Y)) / float(r.Dy()));
    };
    EXPECT_NEAR(t.Transform(unit(c.stop1)).X, 0, 1e-5);
    EXPECT_NEAR(t.Transform(unit(c.stop2)).X, 1, 1e-5);
    f32::Point mid = c.stop1.Add(c.stop2).Mul(0.5f);
    EXPECT_NEAR(t.Transform(unit(mid)).X, 0.5, 1e-5);
  }
}

TEST(Layers, CompositeOpsReplaceTheLayersOps) {
  struct Case {
    int ops;
  };
  for (Case c : {Case{1}, Case{3}}) {
    Renderer r;
    op::Ops o;
    paint::OpacityStack l = paint::PushOpacity(o, 0.5f);
    for (int i = 0; i < c.ops; i++) fillRect(o, image::Rect(10 * i, 0, 10 * i + 10, 10), red);
    l.Pop();
    r.frame(o);
    auto& ops = r.ops().imageOps;
    ASSERT_EQ(ops.size(), size_t(c.ops));
    EXPECT_EQ(ops[0].layerOps, c.ops - 1);
    EXPECT_EQ(ops[0].material.material, matTexture);
    EXPECT_EQ(ops[0].material.opacity, 0.5f);
    EXPECT_EQ(ops[0].clip, image::Rect(0, 0, 10 * c.ops, 10));
    // One quad in the output pass, whatever the layer held.
    EXPECT_EQ(count(r.outputPass(), "DrawArrays"), 1);
    const auto& blit = r.impl().renderer->blitter->texUniforms.blitUniforms;
    EXPECT_EQ(blit.opacity, 0.5f);
  }
}

TEST(Layers, EmptyLayerDrawsNothing) {
  Renderer r;
  op::Ops o;
  paint::OpacityStack l = paint::PushOpacity(o, 0.5f);
  l.Pop();
  r.frame(o);
  EXPECT_TRUE(r.ops().layers.empty());
  EXPECT_EQ(r.state->Count("DrawArrays"), 0);
  EXPECT_EQ(r.state->Count("BeginRenderPass"), 1);
}

TEST(Layers, InnerLayerDrawnAndPreparedFirst) {
  Renderer r;
  op::Ops o;
  paint::OpacityStack outer = paint::PushOpacity(o, 0.5f);
  fillRect(o, image::Rect(0, 0, 50, 50), red);
  paint::OpacityStack inner = paint::PushOpacity(o, 0.5f);
  fillRect(o, image::Rect(10, 10, 20, 20), red);
  inner.Pop();
  outer.Pop();
  r.frame(o);
  auto& layers = r.ops().layers;
  ASSERT_EQ(layers.size(), 2u);
  EXPECT_NE(layers[0].place.Idx, layers[1].place.Idx);
  auto& pages = r.impl().renderer->layerFBOs.fbos;
  std::string innerPage = fake::IdOf(pages[size_t(layers[1].place.Idx)].tex.get());
  std::string outerPage = fake::IdOf(pages[size_t(layers[0].place.Idx)].tex.get());
  const auto& calls = r.state->calls;
  auto at = [&](const std::string& s) { return std::find(calls.begin(), calls.end(), s) - calls.begin(); };
  auto beginInner = at("BeginRenderPass " + innerPage + " clear 0,0,0,0");
  auto prepInner = at("PrepareTexture " + innerPage);
  auto beginOuter = at("BeginRenderPass " + outerPage + " clear 0,0,0,0");
  ASSERT_LT(beginOuter, std::ptrdiff_t(calls.size()));
  EXPECT_LT(beginInner, prepInner);
  EXPECT_LT(prepInner, beginOuter);
  // The outer page holds its own rectangle and the inner layer's composite.
  EXPECT_EQ(r.ops().imageOps[0].layerOps, 1);
}

TEST(Layers, ClipSpaceTransform) {
  auto [scale, offset] = clipSpaceTransform(image::Rect(10, 20, 30, 60), {100, 100});
  EXPECT_FLOAT_EQ(scale.X, 0.2f);
  EXPECT_FLOAT_EQ(scale.Y, 0.4f);
  EXPECT_FLOAT_EQ(offset.X, -0.6f);
  EXPECT_FLOAT_EQ(offset.Y, -0.2f);
}

TEST(Frame, TooLargeForTheAtlasSkipsThePaintAndWarnsOnce) {
  Renderer r(256);
  op::Ops o;
  clip::Stack s = clip::UniformRRect(image::Rect(0, 0, 300, 300), 20).Push(o);
  paint::Fill(o, red);
  s.Pop();
  paint::OpacityStack l = paint::PushOpacity(o, 0.5f);
  fillRect(o, image::Rect(0, 0, 300, 300), red);
  l.Pop();
  fillRect(o, image::Rect(0, 0, 10, 10), red);  // still drawn
  testing::internal::CaptureStderr();
  r.frame(o, {300, 300});
  r.frame(o, {300, 300});
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  EXPECT_NE(err.find("300x300"), std::string::npos) << err;
  EXPECT_EQ(count(r.outputPass(), "DrawArrays"), 1);
  EXPECT_EQ(r.state->Count("DrawElements"), 0);
}

}  // namespace
}  // namespace vetra::gpu::detail
