// Clip paths: stencil vertices, their upload, the coverage passes and the clip intersections.
//
// A path becomes quadratic segments that a vertical line crosses at most once; each segment is
// four vertices of its bounding quad (128 bytes). The stencil program adds every segment's
// signed area into a float coverage page; nested clip paths are multiplied together into an
// intersection page.
#include "toolkit/gpu/renderer.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string_view>
#include <tuple>

#include "base/panic.h"
#include "toolkit/internal/ops/format.h"
#include "toolkit/internal/scene/scene.h"

namespace vetra::gpu::detail {

namespace iops = internal::ops;
using f32::Point;

namespace {

constexpr size_t kSegBytes = 128;
constexpr size_t kVertBytes = 32;
constexpr int kBatch = 10000;

Point mid(Point a, Point b) { return a.Add(b).Mul(0.5f); }

// On the grid of 1/2048 px (the midpoints of points on the shaper's grid of 1/1024 px, as a
// line's control point is) and small enough that sums and differences of such numbers are
// exact in float32.
bool onGrid(float v) {
  const float s = v * 2048.0f;
  return std::abs(v) < 4096.0f && s == std::rint(s);
}

bool onGrid(Point p) { return onGrid(p.X) && onGrid(p.Y); }

Point snap(Point p) { return {std::rint(p.X * 2048.0f) / 2048.0f, std::rint(p.Y * 2048.0f) / 2048.0f}; }

// Grows a device vertex buffer to hold bytes (twice that where the frames after may want more)
// and uploads v.
void uploadStream(driver::Device* ctx, std::unique_ptr<driver::Buffer>& buf, int& cap, const std::vector<float>& v,
                  bool spare = true) {
  const int bytes = int(v.size() * sizeof(float));
  if (bytes > cap) {
    if (buf) buf->Release();
    buf.reset();
    cap = 0;
    const int size = spare ? 2 * bytes : bytes;
    auto nb = ctx->NewBuffer(driver::BindingVertices, size);
    if (!nb) base::panic(nb.error().Message());
    buf = std::move(*nb);
    cap = size;
  }
  buf->Upload({reinterpret_cast<const uint8_t*>(v.data()), size_t(bytes)});
}

f32::Rectangle emptyBounds() {
  float inf = std::numeric_limits<float>::infinity();
  return {{inf, inf}, {-inf, -inf}};
}

f32::Rectangle unionRect(f32::Rectangle a, f32::Rectangle b) {
  return {{std::min(a.Min.X, b.Min.X), std::min(a.Min.Y, b.Min.Y)},
          {std::max(a.Max.X, b.Max.X), std::max(a.Max.Y, b.Max.Y)}};
}

void fillContourMaxY(float maxy, std::span<uint8_t> verts) {
  for (size_t i = 0; i < verts.size(); i += kVertBytes) iops::PutF32(verts.data() + i + 4, maxy);
}

// The first float of a segment's four stencil vertices, which corner of its box each is:
// largest y with smallest x, largest y with largest x, then the two at smallest y.
constexpr float kQuadCorners[4] = {0.5f, 0.75f, 0.0f, 0.25f};

}  // namespace

void encodeQuadTo(std::span<uint8_t> out, uint32_t contour, Point from, Point ctrl, Point to) {
  // The vertex format is little-endian, as the host is: each vertex is copied as it lies.
  static_assert(std::endian::native == std::endian::little);
  float v[8] = {0, std::bit_cast<float>(contour), from.X, from.Y, ctrl.X, ctrl.Y, to.X, to.Y};
  for (int i = 0; i < 4; i++) {
    v[0] = kQuadCorners[i];
    std::memcpy(out.data() + i * kVertBytes, v, sizeof(v));
  }
}

void fillMaxY(std::span<uint8_t> verts) {
  uint32_t contour = 0;
  float maxy = -std::numeric_limits<float>::infinity();
  size_t start = 0;
  for (size_t i = 0; i + kSegBytes <= verts.size(); i += kSegBytes) {
    const uint8_t* s = verts.data() + i;
    uint32_t c = iops::GetU32(s + 4);
    if (c != contour) {
      fillContourMaxY(maxy, verts.subspan(start, i - start));
      contour = c;
      maxy = -std::numeric_limits<float>::infinity();
      start = i;
    }
    maxy = std::max({maxy, iops::GetF32(s + 12), iops::GetF32(s + 20), iops::GetF32(s + 28)});
  }
  fillContourMaxY(maxy, verts.subspan(start, verts.size() - start));
}

void appendStencilVerts(std::vector<float>& out, std::span<const float> shape) {
  float maxy = -std::numeric_limits<float>::infinity();
  for (size_t i = 0; i + 6 <= shape.size(); i += 6) maxy = std::max({maxy, shape[i + 1], shape[i + 3], shape[i + 5]});
  for (size_t i = 0; i + 6 <= shape.size(); i += 6) {
    for (float corner : kQuadCorners) {
      out.insert(out.end(), {corner, maxy});
      out.insert(out.end(), shape.begin() + long(i), shape.begin() + long(i) + 6);
    }
  }
}

void drawOps::encodeQuad(Point from, Point ctrl, Point to) {
  if (qs.segments) {
    // A contour ends where the next segment's contour number differs, as buildVerts reads it.
    const auto seg = uint32_t((segCache.size() - qs.segStart) / 6);
    if (seg > 0 && qs.contour != qs.lastContour) contourEnds.push_back(seg);
    qs.lastContour = qs.contour;
    segCache.insert(segCache.end(), {from.X, from.Y, ctrl.X, ctrl.Y, to.X, to.Y});
    return;
  }
  size_t at = vertCache.size();
  vertCache.resize(at + kSegBytes);
  encodeQuadTo(std::span<uint8_t>(vertCache.data() + at, kSegBytes), qs.contour, from, ctrl, to);
}

void drawOps::splitAndEncode(Point from, Point ctrl, Point to) {
  f32::Rectangle box{{std::min(from.X, to.X), std::min(from.Y, to.Y)}, {std::max(from.X, to.X), std::max(from.Y, to.Y)}};
  Point p = ctrl.Sub(from), q = to.Sub(ctrl);
  float d = p.X - q.X;
  if ((p.X > 0 && d > p.X) || (p.X < 0 && d < p.X)) {
    // An x extremum inside: split there so each piece is monotone in x.
    float t = p.X / d;
    Point c0, c1, m;
    if (onGrid(from) && onGrid(ctrl) && onGrid(to)) {
      // A curve on the grid (a glyph's) is split relative to its start and the new points put
      // back on the grid, so that the pieces are the same numbers wherever whole pixels move
      // the curve, and keep its coverage (contourPiece).
      const Point q0 = p.Mul(t), q1 = p.Mul(1 - t).Add(to.Sub(from).Mul(t));
      c0 = from.Add(snap(q0));
      c1 = from.Add(snap(q1));
      m = from.Add(snap(q0.Mul(1 - t).Add(q1.Mul(t))));
    } else {
      c0 = from.Mul(1 - t).Add(ctrl.Mul(t));
      c1 = ctrl.Mul(1 - t).Add(to.Mul(t));
      m = c0.Mul(1 - t).Add(c1.Mul(t));
    }
    encodeQuad(from, c0, m);
    encodeQuad(m, c1, to);
    box.Min.X = std::min(box.Min.X, m.X);
    box.Max.X = std::max(box.Max.X, m.X);
  } else {
    encodeQuad(from, ctrl, to);
  }
  d = p.Y - q.Y;
  if ((p.Y > 0 && d > p.Y) || (p.Y < 0 && d < p.Y)) {
    float t = p.Y / d;
    float y = (1 - t) * (1 - t) * from.Y + 2 * (1 - t) * t * ctrl.Y + t * t * to.Y;
    box.Min.Y = std::min(box.Min.Y, y);
    box.Max.Y = std::max(box.Max.Y, y);
  }
  qs.bounds = unionRect(qs.bounds, box);
}

void drawOps::decodeToOutlineQuads(std::span<const uint8_t> aux, const f32::Affine2D& t) {
  for (size_t i = 0; i + iops::kSegmentSize <= aux.size(); i += iops::kSegmentSize) {
    iops::Segment seg = iops::DecodeSegment(aux.subspan(i, iops::kSegmentSize));
    qs.contour = seg.Contour;
    auto emit = [&](const stroke::QuadSegment& q) {
      stroke::QuadSegment m = q.Transform(t);
      splitAndEncode(m.From, m.Ctrl, m.To);
    };
    switch (seg.Cmd.Tag()) {
      case iops::CmdLine: {
        auto l = internal::scene::DecodeLine(seg.Cmd);
        emit({l.From, mid(l.From, l.To), l.To});
        break;
      }
      case iops::CmdGap: {
        auto l = internal::scene::DecodeGap(seg.Cmd);
        emit({l.From, mid(l.From, l.To), l.To});
        break;
      }
      case iops::CmdQuad: {
        auto q = internal::scene::DecodeQuad(seg.Cmd);
        emit({q.From, q.Ctrl, q.To});
        break;
      }
      case iops::CmdCubic: {
        auto c = internal::scene::DecodeCubic(seg.Cmd);
        if (onGrid(c.From) && onGrid(c.Ctrl0) && onGrid(c.Ctrl1) && onGrid(c.To)) {
          // A cubic on the grid (a glyph's) is split relative to its start, its pieces put back
          // on the grid, so they are the same numbers wherever whole pixels move it.
          const Point o = c.From;
          for (const stroke::QuadSegment& q :
               stroke::SplitCubic(qs.scratch, {0, 0}, c.Ctrl0.Sub(o), c.Ctrl1.Sub(o), c.To.Sub(o))) {
            emit({o.Add(snap(q.From)), o.Add(snap(q.Ctrl)), o.Add(snap(q.To))});
          }
          break;
        }
        for (const stroke::QuadSegment& q : stroke::SplitCubic(qs.scratch, c.From, c.Ctrl0, c.Ctrl1, c.To)) emit(q);
        break;
      }
      default:
        base::panic("unsupported scene command");
    }
  }
}

std::pair<vertRange, f32::Rectangle> drawOps::buildVerts(std::span<const uint8_t> aux, const f32::Affine2D& t,
                                                         bool outline, float width) {
  qs.bounds = emptyBounds();
  size_t start = vertCache.size();
  if (width > 0) {
    for (const stroke::StrokeQuad& q : stroke::StrokePathCommands(aux, width)) {
      stroke::QuadSegment m = q.Quad.Transform(t);
      qs.contour = q.Contour;
      splitAndEncode(m.From, m.Ctrl, m.To);
    }
  } else if (outline) {
    decodeToOutlineQuads(aux, t);
  }
  // Where each contour ends, read before fillMaxY writes over the contour numbers.
  const size_t ends = contourEnds.size();
  uint32_t seg = 0, contour = 0;
  for (size_t i = start; i + kSegBytes <= vertCache.size(); i += kSegBytes, seg++) {
    const uint32_t c = iops::GetU32(vertCache.data() + i + 4);
    if (seg > 0 && c != contour) contourEnds.push_back(seg);
    contour = c;
  }
  if (seg > 0) contourEnds.push_back(seg);
  fillMaxY(std::span<uint8_t>(vertCache.data() + start, vertCache.size() - start));
  return {{start, vertCache.size() - start, ends, contourEnds.size() - ends}, qs.bounds};
}

std::pair<vertRange, f32::Rectangle> drawOps::buildSegments(std::span<const uint8_t> aux, const f32::Affine2D& t) {
  qs.bounds = emptyBounds();
  qs.segments = true;
  qs.segStart = segCache.size();
  const size_t ends = contourEnds.size();
  decodeToOutlineQuads(aux, t);
  qs.segments = false;
  const size_t len = segCache.size() - qs.segStart;
  if (len > 0) contourEnds.push_back(uint32_t(len / 6));
  return {{qs.segStart, len, ends, contourEnds.size() - ends, true}, qs.bounds};
}

void stencilVertsOf(std::span<const float> segs, std::span<const uint32_t> ends, std::vector<uint8_t>& out) {
  out.resize(segs.size() / 6 * kSegBytes);
  uint32_t first = 0;
  for (const uint32_t end : ends) {
    float maxy = -std::numeric_limits<float>::infinity();
    for (uint32_t k = first; k < end; k++) {
      const float* q = segs.data() + size_t(k) * 6;
      maxy = std::max({maxy, q[1], q[3], q[5]});
    }
    for (uint32_t k = first; k < end; k++) {
      const float* q = segs.data() + size_t(k) * 6;
      const std::span<uint8_t> seg(out.data() + size_t(k) * kSegBytes, kSegBytes);
      encodeQuadTo(seg, 0, {q[0], q[1]}, {q[2], q[3]}, {q[4], q[5]});
      fillContourMaxY(maxy, seg);
    }
    first = end;
  }
}

drawOps::transformedRect drawOps::boundsForTransformedRect(f32::Rectangle r, const f32::Affine2D& t) {
  if (t == f32::AffineId()) return {{}, r, f32::AffineId()};
  Point c0 = t.Transform(r.Min), c1 = t.Transform({r.Max.X, r.Min.Y});
  Point c2 = t.Transform(r.Max), c3 = t.Transform({r.Min.X, r.Max.Y});
  float big = std::numeric_limits<float>::max();
  f32::Rectangle b{{big, big}, {-big, -big}};
  for (Point c : {c0, c1, c2, c3}) b = unionRect(b, {c, c});

  size_t start = vertCache.size();
  vertCache.resize(start + 4 * kSegBytes);
  const Point corners[5] = {c0, c1, c2, c3, c0};
  for (int i = 0; i < 4; i++) {
    encodeQuadTo(std::span<uint8_t>(vertCache.data() + start + i * kSegBytes, kSegBytes), 0, corners[i],
                 mid(corners[i], corners[i + 1]), corners[i + 1]);
  }
  fillMaxY(std::span<uint8_t>(vertCache.data() + start, 4 * kSegBytes));

  Point size = b.Size();
  auto unit = [&](Point c) { return Point{(c.X - b.Min.X) / size.X, (c.Y - b.Min.Y) / size.Y}; };
  Point p1 = unit(c1), p2 = unit(c2), p3 = unit(c3);
  float hy = p2.Y - p3.Y, sx = p2.X - p3.X;
  f32::Affine2D partial = f32::NewAffine2D(sx, p2.X - p1.X, p1.X - sx, hy, p2.Y - p1.Y, p1.Y - hy).Invert();
  return {{start, 4 * kSegBytes}, b, partial};
}

namespace {

// buildPieces over either form of a path: at(k, w) is float w (2 to 7: from, control, to) of
// stencil vertex layout of segment k.
template <typename At>
void piecesOf(const At& at, std::span<const uint32_t> ends, opCacheValue& v) {
  v.pieces.clear();
  v.shapes.clear();
  // At most every segment's six floats: a line of glyphs grows the lists once.
  v.pieces.reserve(ends.size());
  v.shapes.reserve(ends.empty() ? 0 : size_t(ends.back()) * 6);
  bool anyKept = false;
  uint32_t first = 0;
  for (uint32_t end : ends) {
    contourPiece c;
    c.firstSeg = int(first);
    c.segs = int(end - first);
    float minX = std::numeric_limits<float>::infinity(), minY = minX, maxX = -minX, maxY = -minX;
    bool grid = true;
    for (uint32_t k = first; k < end; k++) {
      for (int w = 2; w < 8; w++) {
        const float f = at(k, w);
        grid = grid && onGrid(f);
        if (w % 2 == 0) {
          minX = std::min(minX, f), maxX = std::max(maxX, f);
        } else {
          minY = std::min(minY, f), maxY = std::max(maxY, f);
        }
      }
    }
    first = end;
    if (grid && c.segs > 0) {
      // The pixels the stencil's quads reach: a pixel beyond the points on every side.
      c.area = {{int(std::floor(minX)) - 1, int(std::floor(minY)) - 1},
                {int(std::ceil(maxX)) + 1, int(std::ceil(maxY)) + 1}};
      c.kept = c.area.Dx() <= coverageCache::kMaxSide && c.area.Dy() <= coverageCache::kMaxSide;
    }
    if (c.kept) {
      anyKept = true;
      c.shapeOff = v.shapes.size();
      const float ox = float(c.area.Min.X), oy = float(c.area.Min.Y);
      v.shapes.resize(c.shapeOff + size_t(c.segs) * 6);
      float* out = v.shapes.data() + c.shapeOff;
      for (int k = c.firstSeg; k < c.firstSeg + c.segs; k++) {
        for (int w = 2; w < 8; w++) *out++ = at(uint32_t(k), w) - (w % 2 == 0 ? ox : oy);
      }
      const std::span<const float> shape(v.shapes.data() + c.shapeOff, size_t(c.segs) * 6);
      c.hash = std::hash<std::string_view>()(
          std::string_view(reinterpret_cast<const char*>(shape.data()), shape.size_bytes()));
      c.hash ^= (uint64_t(uint32_t(c.area.Dx())) << 40 | uint64_t(uint32_t(c.area.Dy())) << 20) * 0x9E3779B97F4A7C15ull;
    }
    v.pieces.push_back(c);
  }
  if (!anyKept) {
    v.pieces.clear();
    std::vector<float>().swap(v.shapes);
  } else if (v.shapes.size() < v.shapes.capacity()) {
    v.shapes.shrink_to_fit();  // the cache keeps the entry: no room for contours not kept
  }
}

}  // namespace

void buildPieces(std::span<const uint8_t> verts, std::span<const uint32_t> ends, opCacheValue& v) {
  piecesOf([&](uint32_t k, int w) { return iops::GetF32(verts.data() + size_t(k) * kSegBytes + 4 * size_t(w)); }, ends, v);
}

void buildPieces(std::span<const float> segs, std::span<const uint32_t> ends, opCacheValue& v) {
  piecesOf([&](uint32_t k, int w) { return segs[size_t(k) * 6 + size_t(w - 2)]; }, ends, v);
}

void drawOps::buildPaths(driver::Device* ctx, bool keptCoverage) {
  for (pathOp* p : pathOps) {
    opCacheValue* v = pathCache.get(p->pathKey);
    if (!v || !v->data.built) {
      opCacheValue nv;
      nv.bounds = p->bounds;
      nv.data.built = true;
      if (p->vertLen > 0) {
        const std::span<const uint32_t> ends(contourEnds.data() + p->contourOff, p->contourLen);
        const std::span<const float> segs = p->segments ? std::span<const float>(segCache.data() + p->vertOff, p->vertLen)
                                                        : std::span<const float>{};
        std::span<const uint8_t> verts;
        if (p->segments) {
          buildPieces(segs, ends, nv);
        } else {
          verts = std::span<const uint8_t>(vertCache.data() + p->vertOff, p->vertLen);
          buildPieces(verts, ends, nv);
        }
        // A line of glyphs has every contour kept: its vertices would be read only to render
        // the contours not yet in the coverage cache, which renders them from their shapes.
        // Without a buffer of its own, an edited line's new path (a few hundred kilobytes for
        // each key typed) takes no new driver memory, whose pages would fault in that frame.
        const bool allKept = keptCoverage && !nv.pieces.empty() &&
                             std::ranges::all_of(nv.pieces, [](const contourPiece& c) { return c.kept; });
        if (!allKept) {
          if (p->segments) {
            stencilVertsOf(segs, ends, vertScratch);
            verts = vertScratch;
          }
          auto buf = ctx->NewImmutableBuffer(driver::BindingVertices, verts);
          if (!buf) base::panic(buf.error().Message());
          nv.data.ncurves = int(verts.size() / kVertBytes);
          nv.data.data = std::move(*buf);
        }
      }
      pathCache.put(p->pathKey, std::move(nv));
    }
    p->vertOff = p->vertLen = 0;
  }
}

void expandPathOp(pathOp* p, image::Rectangle c) {
  for (; p != nullptr; p = p->parent) {
    if (!p->clip.Empty()) c = c.Union(p->clip);
    p->clip = c;
  }
}

void renderer::warnTooLarge(image::Point size) {
  if (warnedTooLarge) return;
  warnedTooLarge = true;
  std::fprintf(stderr, "gpu: an area of %dx%d is larger than an atlas page of %dx%d; it is not drawn\n", size.X,
               size.Y, packer.maxDims.X, packer.maxDims.Y);
}

void renderer::placeLines(opCache& cache, std::span<pathOp* const> ops) {
  stenciler& s = *pather->stenciler;
  s.lines.frame();
  if (!s.lines.enabled || !s.kept.enabled) return;
  for (pathOp* p : ops) {
    if (p->clip.Empty()) continue;
    opCacheValue* v = cache.get(p->pathKey);
    if (v == nullptr || v->pieces.empty() ||
        !std::ranges::all_of(v->pieces, [](const contourPiece& c) { return c.kept; })) {
      continue;
    }
    s.lines.place(*p, *v);
  }
}

void renderer::packStencils(std::vector<pathOp*>& ops) {
  packer.clear();
  for (size_t i = 0; i < ops.size();) {
    pathOp* p = ops[i];
    if (p->clip.Empty()) {
      ops[i] = ops.back();
      ops.pop_back();
      continue;
    }
    if (p->placed) {  // on a page of the line cache
      i++;
      continue;
    }
    auto place = packer.add(p->clip.Size());
    if (place) {
      p->place = *place;
      p->placed = true;
    } else {
      warnTooLarge(p->clip.Size());
    }
    i++;
  }
}

void stenciler::stencilPath(image::Rectangle clip, image::Point pos, Point off, int n, driver::Buffer* buf, int first) {
  int w = clip.Dx(), h = clip.Dy();
  ctx->Viewport(pos.X, pos.Y, w, h);
  float fw = float(w), fh = float(h);
  pipeline.uniforms.transform = {2 / fw, 2 / fh, -1 - 2 * float(clip.Min.X) / fw, -1 - 2 * float(clip.Min.Y) / fh};
  pipeline.uniforms.pathOffset = {off.X, off.Y};
  pipeline.uniforms.fragOrigin = {float(clip.Min.X - pos.X), float(clip.Min.Y - pos.Y)};
  pipeline.pipeline.UploadUniforms(ctx);
  if (!buf) return;
  int segments = n / 4;
  for (int done = 0; done < segments; done += kBatch) {
    int count = std::min(kBatch, segments - done);
    ctx->BindVertexBuffer(buf, (first + done) * int(kSegBytes));
    ctx->DrawElements(0, 6 * count);
  }
}

void renderer::sizeAtlases() {
  stenciler& s = *pather->stenciler;
  if (!packer.sizes.empty()) s.fbos.resize(ctx, driver::TexFormatFloat, packer.sizes);
  if (!intersections.sizes.empty()) s.intersections.resize(ctx, driver::TexFormatFloat, intersections.sizes);
  if (!layers.sizes.empty()) layerFBOs.resize(ctx, driver::TexFormatSRGBA8, layers.sizes);
}

namespace {

// Appends the two triangles of a quad that covers dest on a target of size target and samples
// the texels from src onward on a texture of size from: each vertex its clip-space position,
// then its texture coordinates, then zeros up to stride floats.
void appendQuad(std::vector<float>& out, image::Rectangle dest, image::Point target, image::Point src,
                image::Point from, int stride) {
  const float x0 = 2 * float(dest.Min.X) / float(target.X) - 1, x1 = 2 * float(dest.Max.X) / float(target.X) - 1;
  const float y0 = 2 * float(dest.Min.Y) / float(target.Y) - 1, y1 = 2 * float(dest.Max.Y) / float(target.Y) - 1;
  const float u0 = float(src.X) / float(from.X), u1 = float(src.X + dest.Dx()) / float(from.X);
  const float v0 = float(src.Y) / float(from.Y), v1 = float(src.Y + dest.Dy()) / float(from.Y);
  for (const auto& [x, y, u, v] : {std::array{x0, y0, u0, v0}, std::array{x1, y0, u1, v0}, std::array{x0, y1, u0, v1},
                                   std::array{x0, y1, u0, v1}, std::array{x1, y0, u1, v0}, std::array{x1, y1, u1, v1}}) {
    out.insert(out.end(), {x, y, u, v});
    out.resize(out.size() + size_t(stride - 4), 0.0f);
  }
}

// Starts a pass on an atlas page. A partial frame clears only within bounds, the places it
// renders on the page: a page holds the whole frame's places, of which a partial frame renders
// a few, and only those are sampled; the scissor then stays on for the pass, and the caller
// turns it off after its last pass. A frame drawn whole renders every place on the page, and
// what lies between them is never sampled, so it clears the whole page without a scissor: a
// software rasteriser clears a scissored part by drawing a quad with a program of its own,
// which costs a window's first frame some milliseconds to compile. A device without scissors
// clears the whole page.
void beginAtlasPass(driver::Device* ctx, driver::Texture* page, image::Rectangle bounds, bool partial,
                    driver::RGBA clear) {
  ctx->Scissor(partial && ctx->Caps().Features.Has(driver::FeatureScissor) ? bounds : image::Rectangle{});
  ctx->BeginRenderPass(page, {driver::LoadClear, clear});
}

}  // namespace

image::Rectangle sampledPart(const pathOp& p, std::span<const image::Rectangle> areas) {
  image::Rectangle part = areas.empty() ? p.clip : image::Rectangle{};
  for (const image::Rectangle& a : areas) part = part.Union(a.Intersect(p.clip));
  return part.Add(p.place.Pos.Sub(p.clip.Min));
}

void stenciler::listKeptCopies(opCache& cache, std::span<pathOp* const> ops, std::span<const image::Rectangle> areas) {
  copyRuns.clear();
  copyVerts.clear();
  clipValues.assign(ops.size(), nullptr);
  for (size_t i = 0; i < ops.size(); i++) {
    pathOp* p = ops[i];
    if (!p->placed || !p->used || p->place.Idx >= lineCache::kFirstPage) continue;
    opCacheValue* v = clipValues[i] = cache.get(p->pathKey);
    if (v && !v->pieces.empty() && kept.enabled) listKeptCopies(*p, *v, areas);
  }
}

void stenciler::listKeptCopies(const pathOp& p, opCacheValue& v, std::span<const image::Rectangle> areas) {
  appendKeptCopies(copyRuns, p, v, p.place.Idx, p.place.Pos, fbos.fbos[size_t(p.place.Idx)].size, sampledPart(p, areas));
}

void stenciler::listLineCopies() {
  lineRuns.clear();
  lineCache& lc = lines;
  if (lc.pages.size() < lc.pack.sizes.size()) {
    lc.pages.resize(lc.pack.sizes.size());
    lc.dirty.resize(lc.pages.size(), true);
  }
  for (size_t i = 0; i < lc.pages.size(); i++) {
    if (lc.pages[i].tex) continue;
    auto tex = ctx->NewTexture(driver::TexFormatFloat, lc.pageSize.X, lc.pageSize.Y, driver::TexFilterNearest,
                               driver::TexFilterNearest, driver::BindingSampled | driver::BindingTarget);
    if (!tex) base::panic(tex.error().Message());
    lc.pages[i] = {lc.pageSize, std::move(*tex)};
    lc.dirty[i] = true;
  }
  // Each new entry whole, whatever part of it the frame samples: later frames may sample the rest.
  for (const lineCache::pending& f : lc.fresh) {
    const lineCache::entry& e = lc.entries[size_t(f.entry)];
    const image::Rectangle whole{e.pos, e.pos.Add(f.path->clip.Size())};
    appendKeptCopies(lineRuns, *f.path, *f.value, lineCache::kFirstPage + e.page, e.pos, lc.pageSize, whole);
  }
}

void stenciler::renderLines() {
  lineCache& lc = lines;
  if (lc.fresh.empty()) return;
  ctx->Scissor({});
  size_t run = 0;
  for (size_t pg = 0; pg < lc.pages.size(); pg++) {
    const int page = lineCache::kFirstPage + int(pg);
    const bool used = std::ranges::any_of(lc.fresh, [&](const lineCache::pending& f) {
      return lc.entries[size_t(f.entry)].page == int(pg);
    });
    if (!used) continue;
    ctx->BeginRenderPass(lc.pages[pg].tex.get(), {lc.dirty[pg] ? driver::LoadClear : driver::LoadKeep, {0, 0, 0, 0}});
    lc.dirty[pg] = false;
    ctx->Viewport(0, 0, lc.pageSize.X, lc.pageSize.Y);
    ctx->BindPipeline(copyPipe.get());
    ctx->BindVertexBuffer(copyBuf.get(), 0);
    for (; run < lineRuns.size() && lineRuns[run].page == page; run++) {
      ctx->BindTexture(1, kept.pages[size_t(lineRuns[run].from)].tex.get());
      ctx->DrawArrays(lineRuns[run].first, lineRuns[run].count);
    }
    ctx->EndRenderPass();
  }
  for (const lineCache::pending& f : lc.fresh) lc.entries[size_t(f.entry)].ready = true;
  // Rendered once: a second drawing of the frame (the partial-frame check) must not add again.
  lc.fresh.clear();
  lineRuns.clear();
}

void stenciler::appendKeptCopies(std::vector<copyRun>& runs, const pathOp& p, opCacheValue& v, int page,
                                 image::Point pos, image::Point pageSize, image::Rectangle sampled) {
  const image::Point off{int(p.off.X), int(p.off.Y)};
  const image::Point shift = pos.Sub(p.clip.Min).Add(off);
  for (contourPiece& c : v.pieces) {
    if (!c.kept) continue;
    const image::Rectangle dest = c.area.Add(shift);
    // A contour reaches only the pixels of its area: where the frame samples none of them, it
    // adds nothing that is read.
    const image::Rectangle d = dest.Intersect(sampled);
    if (d.Empty()) continue;
    const int e = kept.lookup(c, std::span<const float>(v.shapes.data() + c.shapeOff, size_t(c.segs) * 6));
    const coverageCache::entry& en = kept.entries[size_t(e)];
    const image::Point src = en.pos.Add(d.Min.Sub(dest.Min));
    if (runs.empty() || runs.back().page != page || runs.back().from != en.page) {
      runs.push_back({page, en.page, int(copyVerts.size() / kBatchFloats), 0});
    }
    appendQuad(copyVerts, d, pageSize, src, {kept.side(), kept.side()}, kBatchFloats);
    runs.back().count += 6;
  }
}

void stenciler::renderKeptMisses() {
  // The new entries' stencil vertices, from their shapes: the points relative to the area's
  // corner, which are what the stencil computes from a path's own vertices offset by minus
  // that corner (both exact on the grid), so the coverage is the same to the last bit.
  missVerts.clear();
  for (const coverageCache::miss& m : kept.misses) appendStencilVerts(missVerts, kept.entries[size_t(m.entry)].shape);
  burst = missVerts.size() > kBurstFloats;
  if (!missVerts.empty()) uploadStream(ctx, missBuf, missCap, missVerts, !burst);
  if (burst) std::vector<float>().swap(missVerts);
  // The new entries, each rendered alone at the corner of its area with no offset of its own:
  // the same numbers whichever path brought it.
  for (size_t pg = 0; pg < kept.pageBottom.size(); pg++) {
    bool begun = false;
    int first = 0;  // the miss's first segment in the stream
    for (const coverageCache::miss& m : kept.misses) {
      const coverageCache::entry& en = kept.entries[size_t(m.entry)];
      const int segs = int(en.shape.size() / 6);
      first += segs;
      if (size_t(en.page) != pg) continue;
      if (!begun) {
        ctx->BeginRenderPass(kept.pages[pg].tex.get(), {kept.fresh[pg] ? driver::LoadClear : driver::LoadKeep, {0, 0, 0, 0}});
        kept.fresh[pg] = false;
        ctx->BindPipeline(pipeline.pipeline.pipeline.get());
        ctx->BindIndexBuffer(indexBuf.get());
        begun = true;
      }
      stencilPath({{0, 0}, en.size}, en.pos, Point{0, 0}, segs * 4, missBuf.get(), first - segs);
    }
    if (begun) ctx->EndRenderPass();
  }
  kept.misses.clear();
}

void stenciler::sizeKeptPages() {
  if (kept.pages.size() < kept.pageBottom.size()) kept.pages.resize(kept.pageBottom.size());
  grown.clear();
  for (size_t i = 0; i < kept.pageBottom.size(); i++) {
    const int rows = kept.pageRows(i);
    FBO& pg = kept.pages[i];
    if (pg.tex && pg.size.Y >= rows) continue;
    FBO old = std::move(pg);
    auto tex = ctx->NewTexture(driver::TexFormatFloat, kept.side(), rows, driver::TexFilterNearest,
                               driver::TexFilterNearest, driver::BindingSampled | driver::BindingTarget);
    if (!tex) base::panic(tex.error().Message());
    pg = {{kept.side(), rows}, std::move(*tex)};
    if (old.tex && !kept.fresh[i]) {
      // Outgrown: what it held is copied into the top of the taller texture (renderGrownPages),
      // texel for texel, where rendering every entry again from its shape would cost a frame
      // of a page full of glyphs. The rows below are cleared, as a new page's are.
      grown.push_back({int(i), int(copyVerts.size() / kBatchFloats), std::move(old)});
      appendQuad(copyVerts, {{0, 0}, grown.back().old.size}, pg.size, {0, 0}, grown.back().old.size, kBatchFloats);
    } else if (old.tex) {
      old.tex->Release();
    }
    kept.fresh[i] = true;
  }
  // The copies were listed against whole pages; the ratio is a power of two, so the scaled
  // coordinates are the ones a quad listed against the texture's own height would have.
  for (const std::vector<copyRun>* runs : {&copyRuns, &lineRuns}) {
    for (const copyRun& r : *runs) {
      const int rows = kept.pages[size_t(r.from)].size.Y;
      if (rows == kept.side()) continue;
      const float scale = float(kept.side()) / float(rows);
      for (int v = r.first; v < r.first + r.count; v++) copyVerts[size_t(v) * kBatchFloats + 3] *= scale;
    }
  }
}

void stenciler::renderGrownPages() {
  for (grownPage& g : grown) {
    FBO& pg = kept.pages[size_t(g.page)];
    ctx->PrepareTexture(g.old.tex.get());
    ctx->BeginRenderPass(pg.tex.get(), {driver::LoadClear, {0, 0, 0, 0}});
    ctx->Viewport(0, 0, pg.size.X, pg.size.Y);
    ctx->BindPipeline(copyPipe.get());
    ctx->BindVertexBuffer(copyBuf.get(), 0);
    ctx->BindTexture(1, g.old.tex.get());
    ctx->DrawArrays(g.first, 6);
    ctx->EndRenderPass();
    kept.fresh[size_t(g.page)] = false;
    g.old.tex->Release();  // a device frees it once the frame's commands are done with it
    g.old.tex.reset();
  }
  grown.clear();
}

void stenciler::renderCoverage(std::span<pathOp* const> ops, std::span<const image::Rectangle> areas) {
  pageBounds.assign(fbos.fbos.size(), {});
  for (const pathOp* p : ops) {
    if (!p->placed || !p->used || p->place.Idx >= lineCache::kFirstPage) continue;
    image::Rectangle& b = pageBounds[size_t(p->place.Idx)];
    b = b.Union({p->place.Pos, p->place.Pos.Add(p->clip.Size())});
  }
  const bool scissors = ctx->Caps().Features.Has(driver::FeatureScissor);
  size_t run = 0;  // the next copy run, in page order as the ops are
  int page = -1;
  for (size_t i = 0; i < ops.size(); i++) {
    const pathOp& p = *ops[i];
    if (!p.placed || !p.used || p.place.Idx >= lineCache::kFirstPage) continue;
    if (p.place.Idx != page) {
      if (page >= 0) endCoveragePass(page, run);
      page = p.place.Idx;
      beginAtlasPass(ctx, fbos.fbos[size_t(page)].tex.get(), pageBounds[size_t(page)], !areas.empty(), {0, 0, 0, 0});
      ctx->BindPipeline(pipeline.pipeline.pipeline.get());
      ctx->BindIndexBuffer(indexBuf.get());
    }
    // The stencil's quads reach from each segment down to its contour's lowest point: over a
    // large shape of which a partial frame samples a corner, nearly all of that work is unread.
    if (scissors && !areas.empty()) {
      const image::Rectangle part = sampledPart(p, areas);
      if (part.Empty()) continue;  // an empty scissor would lift the limit
      ctx->Scissor(part);
    }
    stencilOp(p, clipValues[i]);
  }
  if (page >= 0) endCoveragePass(page, run);
  ctx->Scissor({});
}

void stenciler::stencilOp(const pathOp& p, const opCacheValue* v) {
  const int n = v ? v->data.ncurves : 0;
  driver::Buffer* buf = v ? v->data.data.get() : nullptr;
  if (!v || v->pieces.empty() || !kept.enabled) return stencilPath(p.clip, p.place.Pos, p.off, n, buf);
  // The contours not kept; the kept ones are copied in at the end of the pass.
  for (const contourPiece& c : v->pieces) {
    if (!c.kept) stencilPath(p.clip, p.place.Pos, p.off, c.segs * 4, buf, c.firstSeg);
  }
}

void stenciler::endCoveragePass(int page, size_t& run) {
  bool bound = false;
  for (; run < copyRuns.size() && copyRuns[run].page == page; run++) {
    const copyRun& r = copyRuns[run];
    if (!bound) {
      const image::Point sz = fbos.fbos[size_t(page)].size;
      // The copies lie inside the places; the scissor of the last stencil may not hold them.
      if (ctx->Caps().Features.Has(driver::FeatureScissor)) ctx->Scissor(pageBounds[size_t(page)]);
      ctx->Viewport(0, 0, sz.X, sz.Y);
      ctx->BindPipeline(copyPipe.get());
      ctx->BindVertexBuffer(copyBuf.get(), 0);
      bound = true;
    }
    ctx->BindTexture(1, kept.pages[size_t(r.from)].tex.get());
    ctx->DrawArrays(r.first, r.count);
  }
  ctx->EndRenderPass();
}

// The clip paths' coverage, in three steps: the copies of kept contours listed (their cache
// entries found or placed), new entries rendered into the kept pages, then each coverage page
// in one pass: paths stenciled whole, or their contours not kept one by one, then the copies.
// Within an area the copies follow the contours' order, so the sums do not depend on where the
// entries lie. Buffers are written before any pass: a device copies into them only outside.
void renderer::stencilClips(opCache& cache, std::span<pathOp* const> ops, std::span<const image::Rectangle> areas) {
  stenciler& s = *pather->stenciler;
  if (packer.sizes.empty() && s.lines.fresh.empty()) return;
  s.kept.frame();
  s.listKeptCopies(cache, ops, areas);
  s.listLineCopies();
  s.sizeKeptPages();
  // The coverage passes' pipelines, made before any of them; without them the frame fails.
  if (!s.pipeline.pipeline.pipeline.get()) return;
  if ((!s.copyRuns.empty() || !s.lineRuns.empty() || !s.grown.empty()) && !s.copyPipe.get()) return;
  if (!s.copyVerts.empty()) uploadStream(ctx, s.copyBuf, s.copyCap, s.copyVerts);
  s.renderGrownPages();
  s.renderKeptMisses();
  for (const std::vector<stenciler::copyRun>* runs : {&s.copyRuns, &s.lineRuns}) {
    for (const stenciler::copyRun& r : *runs) ctx->PrepareTexture(s.kept.pages[size_t(r.from)].tex.get());
  }
  s.renderLines();
  s.renderCoverage(ops, areas);
}

void renderer::packIntersections(std::span<imageOp> ops) {
  intersections.clear();
  for (imageOp& img : ops) {
    int paths = 0;
    const pathOp* last = nullptr;
    for (const pathOp* p = img.path; p != nullptr; p = p->parent) {
      if (!p->path) continue;
      if (!p->placed) img.skip = true;
      paths++;
      last = p;
    }
    if (img.skip || paths == 0) continue;
    if (paths == 1) {
      img.clipType = clipSinglePath;
      img.place = {last->place.Idx, last->place.Pos.Sub(last->clip.Min).Add(img.clip.Min)};
      continue;
    }
    img.clipType = clipIntersection;
    auto place = intersections.add(img.clip.Size());
    if (!place) base::panic("gpu: a clip intersection does not fit the atlas");
    img.place = *place;
  }
}

void renderer::prepareIntersections(std::span<const imageOp> ops) {
  stenciler& s = *pather->stenciler;
  for (const imageOp& img : ops) {
    if (img.skip || img.culled || img.clipType != clipIntersection) continue;
    for (const pathOp* p = img.path; p != nullptr; p = p->parent) {
      if (p->path) ctx->PrepareTexture(s.coverPage(p->place.Idx).tex.get());
    }
  }
}

namespace {

// One multiplication of an intersection: the op's area on its intersection page times one
// clip path's coverage over the same pixels. Level: the path's place in the op's clip chain
// from the root, the order in which an area's multiplications are made.
struct isectQuad {
  int page = 0, level = 0, from = 0;  // intersection page, level, coverage page
  image::Rectangle dest;              // on the intersection page
  image::Point src;                   // the coverage of dest.Min
};

}  // namespace

void renderer::intersect(std::span<const imageOp> ops, bool partial) {
  if (intersections.sizes.empty()) return;
  stenciler& s = *pather->stenciler;
  // Every area's multiplications, made in the order of its clip chain, the root first, as
  // quads of one stream: per page, a draw for each level and coverage page. Areas do not
  // overlap, so only the order within one area decides its values.
  static thread_local std::vector<isectQuad> quads;
  quads.clear();
  const pathOp* chain[64];
  for (const imageOp& img : ops) {
    if (img.skip || img.culled || img.clipType != clipIntersection) continue;
    int n = 0;
    for (const pathOp* p = img.path; p != nullptr; p = p->parent) {
      if (!p->path) continue;
      if (n == int(std::size(chain))) base::panic("gpu: a clip chain deeper than 64 paths");
      chain[n++] = p;
    }
    const image::Rectangle dest{img.place.Pos, img.place.Pos.Add(img.clip.Size())};
    for (int level = 0; level < n; level++) {
      const pathOp* p = chain[n - 1 - level];
      quads.push_back({img.place.Idx, level, p->place.Idx, dest, p->place.Pos.Add(img.clip.Min.Sub(p->clip.Min))});
    }
  }
  if (quads.empty()) return;
  std::stable_sort(quads.begin(), quads.end(), [](const isectQuad& a, const isectQuad& b) {
    return std::tie(a.page, a.level, a.from) < std::tie(b.page, b.level, b.from);
  });
  std::vector<float>& v = s.isectVerts;
  v.clear();
  for (const isectQuad& q : quads) {
    appendQuad(v, q.dest, s.intersections.fbos[size_t(q.page)].size, q.src, s.coverPage(q.from).size, 4);
  }
  driver::Pipeline* list = s.ipipeList.get();
  if (list == nullptr) return;  // it could not be made: the frame fails
  uploadStream(ctx, s.isectBuf, s.isectCap, v);
  s.ipipeline.uniforms.uvTransform = {1, 1, 0, 0};
  s.ipipeline.uniforms.subUVTransform = {1, 1, 0, 0};
  std::vector<image::Rectangle>& bounds = s.pageBounds;
  bounds.assign(s.intersections.fbos.size(), {});
  for (const isectQuad& q : quads) bounds[size_t(q.page)] = bounds[size_t(q.page)].Union(q.dest);
  for (size_t i = 0; i < quads.size();) {
    const int page = quads[i].page;
    const image::Point ps = s.intersections.fbos[size_t(page)].size;
    beginAtlasPass(ctx, s.intersections.fbos[size_t(page)].tex.get(), bounds[size_t(page)], partial, {1, 0, 0, 0});
    ctx->BindPipeline(list);
    s.ipipeline.pipeline.UploadUniforms(ctx);
    ctx->BindVertexBuffer(s.isectBuf.get(), 0);
    ctx->Viewport(0, 0, ps.X, ps.Y);
    while (i < quads.size() && quads[i].page == page) {
      size_t j = i;
      while (j < quads.size() && quads[j].page == page && quads[j].level == quads[i].level &&
             quads[j].from == quads[i].from) {
        j++;
      }
      ctx->BindTexture(0, s.coverPage(quads[i].from).tex.get());
      ctx->DrawArrays(int(6 * i), int(6 * (j - i)));
      i = j;
    }
    ctx->EndRenderPass();
  }
  ctx->Scissor({});
}

}  // namespace vetra::gpu::detail
