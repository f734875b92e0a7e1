// Clip paths: stencil vertices, their upload, the coverage passes and the clip intersections.
//
// A path becomes quadratic segments that a vertical line crosses at most once; each segment is
// four vertices of its bounding quad (128 bytes). The stencil program adds every segment's
// signed area into a float coverage page; nested clip paths are multiplied together into an
// intersection page.
#include "toolkit/gpu/renderer.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <cstdio>
#include <limits>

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

}  // namespace

void encodeQuadTo(std::span<uint8_t> out, uint32_t contour, Point from, Point ctrl, Point to) {
  // The vertex format is little-endian, as the host is: each vertex is copied as it lies.
  static_assert(std::endian::native == std::endian::little);
  // Corners: largest y with smallest x, largest y with largest x, then the two at smallest y.
  const float corners[4] = {0.5f, 0.75f, 0.0f, 0.25f};
  float v[8] = {0, std::bit_cast<float>(contour), from.X, from.Y, ctrl.X, ctrl.Y, to.X, to.Y};
  for (int i = 0; i < 4; i++) {
    v[0] = corners[i];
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

void drawOps::encodeQuad(Point from, Point ctrl, Point to) {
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
    Point c0 = from.Mul(1 - t).Add(ctrl.Mul(t));
    Point c1 = ctrl.Mul(1 - t).Add(to.Mul(t));
    Point m = c0.Mul(1 - t).Add(c1.Mul(t));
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
  fillMaxY(std::span<uint8_t>(vertCache.data() + start, vertCache.size() - start));
  return {{start, vertCache.size() - start}, qs.bounds};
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

void drawOps::buildPaths(driver::Device* ctx) {
  for (pathOp* p : pathOps) {
    opCacheValue* v = pathCache.get(p->pathKey);
    if (!v || !v->data.data) {
      opCacheValue nv;
      nv.bounds = p->bounds;
      if (p->vertLen > 0) {
        auto buf = ctx->NewImmutableBuffer(driver::BindingVertices,
                                           std::span<const uint8_t>(vertCache.data() + p->vertOff, p->vertLen));
        if (!buf) base::panic(buf.error().Message());
        nv.data.ncurves = int(p->vertLen / kVertBytes);
        nv.data.data = std::move(*buf);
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

void renderer::packStencils(std::vector<pathOp*>& ops) {
  packer.clear();
  for (size_t i = 0; i < ops.size();) {
    pathOp* p = ops[i];
    if (p->clip.Empty()) {
      ops[i] = ops.back();
      ops.pop_back();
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

void stenciler::stencilPath(image::Rectangle clip, image::Point pos, Point off, int n, driver::Buffer* buf) {
  int w = clip.Dx(), h = clip.Dy();
  ctx->Viewport(pos.X, pos.Y, w, h);
  float fw = float(w), fh = float(h);
  pipeline.uniforms.transform = {2 / fw, 2 / fh, -1 - 2 * float(clip.Min.X) / fw, -1 - 2 * float(clip.Min.Y) / fh};
  pipeline.uniforms.pathOffset = {off.X, off.Y};
  pipeline.uniforms.fragOrigin = {float(clip.Min.X - pos.X), float(clip.Min.Y - pos.Y)};
  pipeline.pipeline.UploadUniforms(ctx);
  if (!buf) return;
  int segments = n / 4;
  for (int first = 0; first < segments; first += kBatch) {
    int count = std::min(kBatch, segments - first);
    ctx->BindVertexBuffer(buf, first * int(kSegBytes));
    ctx->DrawElements(0, 6 * count);
  }
}

void renderer::sizeAtlases() {
  stenciler& s = *pather->stenciler;
  if (!packer.sizes.empty()) s.fbos.resize(ctx, driver::TexFormatFloat, packer.sizes);
  if (!intersections.sizes.empty()) s.intersections.resize(ctx, driver::TexFormatFloat, intersections.sizes);
  if (!layers.sizes.empty()) layerFBOs.resize(ctx, driver::TexFormatSRGBA8, layers.sizes);
}

void renderer::stencilClips(opCache& cache, std::span<pathOp* const> ops) {
  if (packer.sizes.empty()) return;
  stenciler& s = *pather->stenciler;
  int page = -1;
  for (pathOp* p : ops) {
    if (!p->placed || !p->used) continue;
    if (p->place.Idx != page) {
      if (page >= 0) ctx->EndRenderPass();
      page = p->place.Idx;
      ctx->BeginRenderPass(s.fbos.fbos[size_t(page)].tex.get(), {driver::LoadClear, {0, 0, 0, 0}});
      ctx->BindPipeline(s.pipeline.pipeline.pipeline.get());
      ctx->BindIndexBuffer(s.indexBuf.get());
    }
    int n = 0;
    driver::Buffer* buf = nullptr;
    if (opCacheValue* v = cache.get(p->pathKey)) {
      n = v->data.ncurves;
      buf = v->data.data.get();
    }
    s.stencilPath(p->clip, p->place.Pos, p->off, n, buf);
  }
  if (page >= 0) ctx->EndRenderPass();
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
      if (p->path) ctx->PrepareTexture(s.fbos.fbos[size_t(p->place.Idx)].tex.get());
    }
  }
}

void renderer::intersectPath(const pathOp* p, image::Rectangle c) {
  if (p->parent) intersectPath(p->parent, c);
  if (!p->path) return;
  stenciler& s = *pather->stenciler;
  const FBO& page = s.fbos.fbos[size_t(p->place.Idx)];
  ctx->BindTexture(0, page.tex.get());
  float W = float(page.size.X), H = float(page.size.Y);
  float w = float(p->clip.Dx()), h = float(p->clip.Dy());
  s.ipipeline.uniforms.uvTransform = {w / W, h / H, float(p->place.Pos.X) / W, float(p->place.Pos.Y) / H};
  s.ipipeline.uniforms.subUVTransform = {float(c.Dx()) / w, float(c.Dy()) / h, float(c.Min.X - p->clip.Min.X) / w,
                                         float(c.Min.Y - p->clip.Min.Y) / h};
  s.ipipeline.pipeline.UploadUniforms(ctx);
  ctx->DrawArrays(0, 4);
}

void renderer::intersect(std::span<const imageOp> ops) {
  if (intersections.sizes.empty()) return;
  stenciler& s = *pather->stenciler;
  int page = -1;
  for (const imageOp& img : ops) {
    if (img.skip || img.culled || img.clipType != clipIntersection) continue;
    if (img.place.Idx != page) {
      if (page >= 0) ctx->EndRenderPass();
      page = img.place.Idx;
      ctx->BeginRenderPass(s.intersections.fbos[size_t(page)].tex.get(), {driver::LoadClear, {1, 0, 0, 0}});
      ctx->BindPipeline(s.ipipeline.pipeline.pipeline.get());
      ctx->BindVertexBuffer(blitter->quadVerts.get(), 0);
    }
    ctx->Viewport(img.place.Pos.X, img.place.Pos.Y, img.clip.Dx(), img.clip.Dy());
    intersectPath(img.path, img.clip);
  }
  if (page >= 0) ctx->EndRenderPass();
}

}  // namespace vetra::gpu::detail
