// Glyph outlines and bitmaps: the engine's drawing of a line of glyphs, and the Shaper's caches
// of the results keyed by the glyphs and their relative positions.
#include <algorithm>
#include <atomic>
#include <cmath>

#include <hb-ot.h>

#include "base/panic.h"
#include "toolkit/text/decode.h"
#include "toolkit/text/engine.h"
#include "toolkit/text/shaper.h"

namespace vetra::text {
namespace detail {
namespace {

using segment = outlineSegment;

// Collects HarfBuzz's drawing of a glyph (font units, y upwards) as segments.
struct outline {
  std::vector<segment> segs;
};

hb_draw_funcs_t* drawFuncs() {
  static hb_draw_funcs_t* funcs = [] {
    hb_draw_funcs_t* f = hb_draw_funcs_create();
    hb_draw_funcs_set_move_to_func(
        f,
        [](hb_draw_funcs_t*, void* d, hb_draw_state_t*, float x, float y, void*) {
          static_cast<outline*>(d)->segs.push_back({segment::Move, {f32::Pt(x, y)}});
        },
        nullptr, nullptr);
    hb_draw_funcs_set_line_to_func(
        f,
        [](hb_draw_funcs_t*, void* d, hb_draw_state_t*, float x, float y, void*) {
          static_cast<outline*>(d)->segs.push_back({segment::Line, {f32::Pt(x, y)}});
        },
        nullptr, nullptr);
    hb_draw_funcs_set_quadratic_to_func(
        f,
        [](hb_draw_funcs_t*, void* d, hb_draw_state_t*, float cx, float cy, float x, float y, void*) {
          static_cast<outline*>(d)->segs.push_back({segment::Quad, {f32::Pt(cx, cy), f32::Pt(x, y)}});
        },
        nullptr, nullptr);
    hb_draw_funcs_set_cubic_to_func(
        f,
        [](hb_draw_funcs_t*, void* d, hb_draw_state_t*, float c1x, float c1y, float c2x, float c2y, float x, float y, void*) {
          static_cast<outline*>(d)->segs.push_back({segment::Cube, {f32::Pt(c1x, c1y), f32::Pt(c2x, c2y), f32::Pt(x, y)}});
        },
        nullptr, nullptr);
    // A contour's end needs no segment: the next move (or the path's end) closes it.
    hb_draw_funcs_make_immutable(f);
    return f;
  }();
  return funcs;
}

void drawGlyph(const font::ShapingFace& face, uint32_t gid, outline& out) {
  out.segs.clear();
  hb_font_get_glyph_shape(face.HB(), gid, drawFuncs(), &out);  // HarfBuzz 6 names the drawing so
}

uint32_t be(const uint8_t* p, int n) {
  uint32_t v = 0;
  for (int i = 0; i < n; ++i) v = v << 8 | p[i];
  return v;
}

// The pixels per em of the largest bitmap strike (CBLC or sbix), the one HarfBuzz takes its
// images from when the font is not sized; 0 when the font names none.
int largestStrike(hb_face_t* face) {
  int best = 0;
  unsigned len = 0;
  hb_blob_t* blob = hb_face_reference_table(face, HB_TAG('C', 'B', 'L', 'C'));
  const auto* d = reinterpret_cast<const uint8_t*>(hb_blob_get_data(blob, &len));
  if (len >= 8) {
    // Header: version (4 bytes), number of sizes (4); then 48-byte size records with the x and
    // y pixels per em at bytes 44 and 45.
    const uint64_t n = be(d + 4, 4);
    for (uint64_t i = 0; i < n && 8 + 48 * (i + 1) <= len; ++i) best = std::max({best, int(d[8 + 48 * i + 44]), int(d[8 + 48 * i + 45])});
  }
  hb_blob_destroy(blob);
  blob = hb_face_reference_table(face, HB_TAG('s', 'b', 'i', 'x'));
  d = reinterpret_cast<const uint8_t*>(hb_blob_get_data(blob, &len));
  if (len >= 8) {
    // Header: version and flags (2 bytes each), number of strikes (4), then 32-bit offsets of
    // the strikes, each starting with its pixels per em (2 bytes).
    const uint64_t n = be(d + 4, 4);
    for (uint64_t i = 0; i < n && 8 + 4 * (i + 1) <= len; ++i) {
      const uint64_t off = be(d + 8 + 4 * i, 4);
      if (off + 2 <= len) best = std::max(best, int(be(d + off, 2)));
    }
  }
  hb_blob_destroy(blob);
  return best;
}

// The largest image a glyph of the face may decode to: a few times its strike's size (wide
// emoji sequences run past one em), never more than the decoder's own bound.
int bitmapSide(const font::ShapingFace& face) {
  const int strike = largestStrike(face.Data()->HB());
  return strike > 0 ? std::min(kMaxBitmapSide, 4 * strike) : kMaxBitmapSide;
}

// The encoded bitmap of a glyph, when its font draws it as an image.
hb_blob_t* glyphBitmap(const font::ShapingFace& face, uint32_t gid) {
  if (!hb_ot_color_has_png(face.Data()->HB())) return nullptr;
  hb_blob_t* blob = hb_ot_color_glyph_reference_png(face.HB(), gid);
  if (hb_blob_get_length(blob) == 0) {
    hb_blob_destroy(blob);
    return nullptr;
  }
  return blob;
}

}  // namespace

namespace {

// A point of an outline on the grid of 1/1024 px. Glyph positions are whole 1/64 px, so each
// point of a shaped line is then exact in float32 wherever on the line its glyph lies: a glyph
// at the same fraction of a pixel is the same numbers relative to its pixels, and the renderer
// can keep its coverage. The move is below 1/2048 px, under any visible difference.
float onGrid(float v) { return std::rint(v * 1024.0f) / 1024.0f; }

}  // namespace

const std::vector<outlineSegment>& shaperImpl::glyphOutline(size_t faceIdx, uint32_t gid) {
  const uint64_t key = uint64_t(faceIdx) << 32 | gid;
  if (auto* hit = outlineCache.Get(key)) return *hit;
  outline out;
  drawGlyph(*faces[faceIdx], gid, out);
  return outlineCache.Put(key, std::move(out.segs));
}

op::clip::PathSpec shaperImpl::Shape(op::Ops& o, std::span<const Glyph> gs) {
  op::clip::Path path;
  path.Begin(o);
  if (gs.empty()) return path.End();
  const Fixed x0 = gs[0].X;
  for (const Glyph& g : gs) {
    const size_t faceIdx = size_t(g.ID >> 48);
    const Fixed ppem = Fixed((g.ID >> 32) & 0xFFFF);
    const uint32_t gid = uint32_t(g.ID);
    if (faceIdx >= faces.size()) continue;
    const font::ShapingFace& face = *faces[faceIdx];
    const float scale = (float(ppem) / 64.0f) / float(face.Data()->UnitsPerEm());
    const std::vector<segment>& segs = glyphOutline(faceIdx, gid);
    if (segs.empty()) continue;
    const f32::Point pos = f32::Pt(float(g.X - x0 - g.Offset.X) / 64.0f, -float(g.Offset.Y) / 64.0f);
    for (const segment& s : segs) {
      auto arg = [&](int i) { return pos.Add(f32::Pt(onGrid(s.args[i].X * scale), onGrid(-s.args[i].Y * scale))); };
      switch (s.op) {
        case segment::Move:
          path.MoveTo(arg(0));
          break;
        case segment::Line:
          path.LineTo(arg(0));
          break;
        case segment::Quad:
          path.QuadTo(arg(0), arg(1));
          break;
        case segment::Cube:
          path.CubeTo(arg(0), arg(1), arg(2));
          break;
        default: base::panic("unsupported segment op");
      }
    }
  }
  return path.End();
}

op::CallOp shaperImpl::Bitmaps(op::Ops& o, std::span<const Glyph> gs) {
  op::MacroOp m = op::Record(o);
  if (gs.empty()) return m.Stop();
  const Fixed x0 = gs[0].X;
  for (const Glyph& g : gs) {
    const size_t faceIdx = size_t(g.ID >> 48);
    if (faceIdx >= faces.size()) continue;
    const font::ShapingFace& face = *faces[faceIdx];
    bitmap* bm = bitmapGlyphCache.Get(g.ID);
    if (bm == nullptr) {
      hb_blob_t* blob = glyphBitmap(face, uint32_t(g.ID));
      if (blob == nullptr) continue;
      std::shared_ptr<image::NRGBA> img;
      if (glyphOutline(faceIdx, uint32_t(g.ID)).empty()) {  // else an outline glyph, drawn by Shape
        unsigned len = 0;
        const char* data = hb_blob_get_data(blob, &len);
        img = DecodeImage(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(data), len), bitmapSide(face));
        ++bitmapDecodes_;
      }
      hb_blob_destroy(blob);
      // A glyph whose image does not decode is remembered as one of no size, so that it is
      // not decoded again every time its line misses the cache.
      bitmap entry;
      if (img) {
        entry.size = img->Bounds().Size();
        entry.img = op::paint::NewImageOp(std::move(img));
      }
      bm = &bitmapGlyphCache.Put(g.ID, std::move(entry));
    }
    if (bm->size.X <= 0 || bm->size.Y <= 0) continue;
    op::TransformStack off = op::Affine(f32::AffineId().Offset(f32::Pt(float(g.X - x0 + g.Offset.X) / 64.0f,
                                                                       float(g.Offset.Y + g.Bounds.Min.Y) / 64.0f)))
                                 .Push(o);
    op::clip::Stack clip = op::clip::Rect(image::Rect(0, 0, bm->size.X, bm->size.Y)).Push(o);
    const float w = float(Round(g.Bounds.Max.X) - Round(g.Bounds.Min.X));
    const float h = float(Round(g.Bounds.Max.Y) - Round(g.Bounds.Min.Y));
    op::TransformStack sc =
        op::Affine(f32::AffineId().Scale(f32::Pt(0, 0), f32::Pt(w / float(bm->size.X), h / float(bm->size.Y)))).Push(o);
    bm->img.Add(o);
    op::paint::PaintOp{}.Add(o);
    sc.Pop();
    clip.Pop();
    off.Pop();
  }
  return m.Stop();
}

// Every glyph cache draws its seed from one process-wide counter.
std::atomic<uint32_t> seedCounter{0};

uint64_t nextSeed() { return uint64_t(seedCounter.fetch_sub(394168349u) - 394168349u); }

}  // namespace detail

template <typename T>
uint64_t detail::glyphLRU<T>::hashGlyphs(std::span<const Glyph> gs) {
  if (seed == 0) seed = nextSeed();
  if (gs.empty()) return 0;
  uint64_t h = seed;
  for (const Glyph& g : gs) {
    const uint64_t d = uint64_t(int64_t(g.X - gs[0].X));
    h = (h + d) * 0x15959F0E48823D57ull + g.ID * 0xCF862C0FA5AD5ull;
  }
  return h;
}

template <typename T>
const T* detail::glyphLRU<T>::Get(uint64_t key, std::span<const Glyph> gs) {
  auto* v = cache.Get(key);
  if (v == nullptr || v->glyphs.size() != gs.size()) return nullptr;
  for (size_t i = 0; i < gs.size(); ++i) {
    if (v->glyphs[i].ID != gs[i].ID || v->glyphs[i].X != gs[i].X - gs[0].X) return nullptr;
  }
  return &v->v;
}

template <typename T>
const T& detail::glyphLRU<T>::Put(uint64_t key, std::span<const Glyph> gs, T v, std::shared_ptr<op::Ops> ops) {
  glyphValue<T> val;
  val.v = std::move(v);
  val.ops = std::move(ops);
  val.glyphs.reserve(gs.size());
  for (const Glyph& g : gs) val.glyphs.push_back(glyphInfo{g.ID, g.X - gs[0].X});
  return cache.Put(key, std::move(val)).v;
}

template <typename T>
detail::glyphLRU<T>::glyphLRU() {
  // An evicted entry's op list may still be called from the frame being built: keep the last
  // thousand evicted lists alive before letting them go.
  cache.OnEvict([this](glyphValue<T>&& v) {
    retired.push_back(std::move(v.ops));
    if (retired.size() > lru<uint64_t, glyphValue<T>>::kMaxSize) retired.pop_front();
  });
}

template struct detail::glyphLRU<op::clip::PathSpec>;
template struct detail::glyphLRU<op::CallOp>;

op::clip::PathSpec Shaper::Shape(std::span<const Glyph> gs) {
  init();
  auto& c = pathCache();
  const uint64_t key = c.hashGlyphs(gs);
  if (const auto* hit = c.Get(key, gs)) return *hit;
  auto ops = std::make_shared<op::Ops>();
  op::clip::PathSpec spec = Engine()->Shape(*ops, gs);
  return c.Put(key, gs, spec, std::move(ops));
}

op::CallOp Shaper::Bitmaps(std::span<const Glyph> gs) {
  init();
  auto& c = bitmapShapeCache();
  const uint64_t key = c.hashGlyphs(gs);
  if (const auto* hit = c.Get(key, gs)) return *hit;
  auto ops = std::make_shared<op::Ops>();
  op::CallOp call = Engine()->Bitmaps(*ops, gs);
  return c.Put(key, gs, call, std::move(ops));
}

}  // namespace vetra::text
