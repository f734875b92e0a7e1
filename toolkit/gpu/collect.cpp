// Op collection: one frame's op list read into image ops (one per visible paint), path ops (the
// nodes of the clip chains) and opacity layers, with the draw state of the reading.
#include "toolkit/gpu/renderer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "toolkit/internal/ops/format.h"

namespace vetra::gpu::detail {

namespace iops = internal::ops;
using f32::Point;

namespace {

image::color::NRGBA colorAt(std::span<const uint8_t> d, size_t i) { return {d[i], d[i + 1], d[i + 2], d[i + 3]}; }

imageOpData decodeImageOp(const iops::DecodedOp& op) {
  imageOpData img;
  if (op.Refs.size() < 2) return img;
  const iops::Ref& handle = op.Refs[1];
  if (handle.Kind() != iops::RefKind::Handle || !handle.Object()) return img;
  const iops::Ref& src = op.Refs[0];
  if (auto* shared = src.As<op::paint::SharedImage>(iops::RefKind::SharedImage)) {
    img.shared = shared;
  } else if (auto* rgba = src.As<image::RGBA>(iops::RefKind::Image)) {
    img.src = rgba;
  } else {
    return img;
  }
  img.handle = &handle.Object();
  img.filter = op.Data[1];
  return img;
}

image::Point imageSize(const imageOpData& d) {
  if (d.shared) return {d.shared->Width, d.shared->Height};
  if (d.src) return d.src->Rect.Size();
  return {};
}

// Rectangle::Intersect, inline on the per-op path.
f32::Rectangle intersect(f32::Rectangle a, f32::Rectangle b) {
  f32::Rectangle o{{std::max(a.Min.X, b.Min.X), std::max(a.Min.Y, b.Min.Y)},
                   {std::min(a.Max.X, b.Max.X), std::min(a.Max.Y, b.Max.Y)}};
  return o.Empty() ? f32::Rectangle{} : o;
}

}  // namespace

std::pair<f32::Affine2D, Point> transformOffset(const f32::Affine2D& t) {
  f32::Affine2D r = t;
  Point off{std::trunc(t.c), std::trunc(t.f)};
  r.c = t.c - off.X;
  r.f = t.f - off.Y;
  return {r, off};
}

std::pair<Point, Point> texSpaceTransform(f32::Rectangle r, image::Point size) {
  Point s{float(size.X), float(size.Y)};
  return {{r.Dx() / s.X, r.Dy() / s.Y}, {r.Min.X / s.X, r.Min.Y / s.Y}};
}

std::pair<Point, Point> clipSpaceTransform(image::Rectangle r, image::Point viewport) {
  float vw = float(viewport.X), vh = float(viewport.Y);
  float x = 2 * float(r.Min.X) / vw - 1, y = 2 * float(r.Min.Y) / vh - 1;
  float w = 2 * float(r.Dx()) / vw, h = 2 * float(r.Dy()) / vh;
  return {{w / 2, h / 2}, {x + w / 2, y + h / 2}};
}

f32::Affine2D gradientSpaceTransform(image::Rectangle r, Point off, Point stop1, Point stop2) {
  Point dv = stop2.Sub(stop1);
  float l = std::sqrt(dv.X * dv.X + dv.Y * dv.Y);
  float a = std::atan2(-dv.Y, dv.X);
  return f32::AffineId()
      .Scale({0, 0}, f32::FPt(r.Size()))
      .Offset(f32::FPt(r.Min).Sub(off))
      .Offset(stop1.Mul(-1))
      .Rotate({0, 0}, a)
      .Scale({0, 0}, {1 / l, 1 / l});
}

void drawOps::save(uint32_t id, const f32::Affine2D& t) {
  if (states.size() < size_t(id) + 1) states.resize(size_t(id) + 1, f32::AffineId());
  states[id] = t;
}

pathOp* drawOps::addClipPath(drawState& state, bool hasPath, vertRange verts, const opKey& key,
                             f32::Rectangle bounds, Point off) {
  pathOp* p = pathOpCache.next();
  p->parent = state.clipPath;
  p->bounds = bounds;
  p->off = off;
  p->intersect = bounds.Add(off);
  p->rect = true;
  if (p->parent) {
    p->rect = p->parent->rect;
    p->intersect = intersect(p->parent->intersect, p->intersect);
  }
  if (hasPath) {
    p->rect = false;
    p->pathKey = key;
    p->path = true;
    p->vertOff = verts.off;
    p->vertLen = verts.len;
    p->contourOff = verts.contourOff;
    p->contourLen = verts.contourLen;
    p->segments = verts.segments;
    pathOps.push_back(p);
  }
  state.clipPath = p;
  return p;
}

material drawOps::materialFor(const drawState& state, f32::Rectangle bnd, Point off, const f32::Affine2D& partial,
                              image::Rectangle r) const {
  material m;
  m.opacity = 1;
  switch (state.matKind) {
    case matColor:
      m.material = matColor;
      m.color = internal::f32color::LinearFromSRGB(state.color);
      m.opaque = m.color.A == 1;
      break;
    case matLinearGradient:
      m.material = matLinearGradient;
      m.color1 = internal::f32color::LinearFromSRGB(state.color1);
      m.color2 = internal::f32color::LinearFromSRGB(state.color2);
      m.opaque = m.color1.A == 1 && m.color2.A == 1;
      m.uvTrans = partial.Mul(gradientSpaceTransform(r, off, state.stop1, state.stop2));
      break;
    case matTexture: {
      m.material = matTexture;
      m.data = state.image;
      image::Rectangle d = bnd.Add(off).Round();
      image::Point sz = imageSize(state.image);
      float w = float(sz.X), h = float(sz.Y);
      float dw = float(d.Dx()), dh = float(d.Dy());
      f32::Rectangle s{{0, 0}, {w, h}};
      s.Min.X = float(r.Min.X - d.Min.X) * w / dw;
      s.Max.X = w - float(d.Max.X - r.Max.X) * w / dw;
      s.Min.Y = float(r.Min.Y - d.Min.Y) * h / dh;
      s.Max.Y = h - float(d.Max.Y - r.Max.Y) * h / dh;
      m.uvTrans = partial.Mul(
          f32::AffineId().Scale({0, 0}, {s.Dx() / w, s.Dy() / h}).Offset({s.Min.X / w, s.Min.Y / h}));
      break;
    }
  }
  return m;
}

void drawOps::paint(drawState& state, f32::Rectangle viewport) {
  auto [t, off] = transformOffset(state.trans);
  f32::Rectangle painted{{-1e6f, -1e6f}, {1e6f, 1e6f}};
  if (state.matKind == matTexture) painted = {{0, 0}, f32::FPt(imageSize(state.image))};
  transformedRect tr = boundsForTransformedRect(painted, t);
  f32::Rectangle b = intersect(viewport, tr.bounds.Add(off));
  if (state.clipPath) b = intersect(state.clipPath->intersect, b);
  if (b.Empty()) return;
  image::Rectangle r = b.Round();
  pathOp* temp = nullptr;
  if (tr.verts.len > 0) {
    // A painted rectangle kept square to the pixels covers every pixel of the op whole when its
    // edges lie outside them (a colour painted under a fraction of a pixel of translation, as
    // every line of glyphs is): its coverage is one there, and a path of it would only cost a
    // stencil and a multiplication into each op's intersection.
    const f32::Rectangle e = tr.bounds.Add(off);
    const bool covers = !paintedRectsArePaths && t.b == 0 && t.d == 0 && e.Min.X <= float(r.Min.X) &&
                        e.Min.Y <= float(r.Min.Y) && e.Max.X >= float(r.Max.X) && e.Max.Y >= float(r.Max.Y);
    if (covers) {
      vertCache.resize(tr.verts.off);
    } else {
      opKey key;
      key.rect = painted;
      temp = addClipPath(state, true, tr.verts, key.SetTransform(t), tr.bounds, off);
    }
  }
  // The op is made in place; the clear shortcut below empties the list, this op included.
  imageOp& img = imageOps.emplace_back();
  img.path = state.clipPath;
  img.clip = r;
  img.material = materialFor(state, tr.bounds, off, tr.partial, r);
  const material& m = img.material;
  // Only a paint without a transform: a clear need not round a colour as the cover does.
  bool full = r == image::Rectangle{{0, 0}, this->viewport} && tr.verts.len == 0;
  if (full && (!state.clipPath || state.clipPath->rect) && m.opaque && m.material == matColor &&
      opacityStack.empty()) {
    // An opaque colour over the whole viewport hides everything before it: clear instead.
    clearColor = m.color;
    clearColor.A = 1;
    clear = true;
    imageOps.clear();
    layers.clear();
  } else if (!opacityStack.empty()) {
    opacityLayer& l = layers[size_t(opacityStack.back())];
    l.clip = l.clip.Empty() ? r : l.clip.Union(r);
  }
  if (temp) state.clipPath = temp->parent;
}

void drawOps::collectOps(f32::Rectangle viewport) {
  drawState state;
  opKey pendingKey;
  std::span<const uint8_t> pendingAux;
  iops::Key pendingAt;
  bool hasAux = false;
  while (auto op = reader.Decode()) {
    std::span<const uint8_t> d = op->Data;
    switch (d[0]) {
      case iops::OpTransform: {
        auto [t, push] = iops::DecodeTransform(d);
        if (push) transStack.push_back(state.trans);
        state.trans = state.trans.Mul(t);
        break;
      }
      case iops::OpPopTransform:
        state.trans = transStack.back();
        transStack.pop_back();
        break;
      case iops::OpPushOpacity: {
        opacityLayer l;
        l.opacity = iops::GetF32(d.data() + 1);
        l.parent = opacityStack.empty() ? -1 : opacityStack.back();
        l.depth = int(opacityStack.size());
        l.opStart = int(imageOps.size());
        opacityStack.push_back(int(layers.size()));
        layers.push_back(l);
        break;
      }
      case iops::OpPopOpacity:
        layers[size_t(opacityStack.back())].opEnd = int(imageOps.size());
        opacityStack.pop_back();
        break;
      case iops::OpStroke:
        pendingKey.strokeWidth = iops::GetF32(d.data() + 1);
        break;
      case iops::OpPath: {
        auto aux = reader.Decode();
        if (!aux) return;
        pendingAux = aux->Data.subspan(1);
        pendingAt = aux->Key;
        hasAux = true;
        break;
      }
      case iops::OpClip: {
        iops::ClipOp c;
        c.Decode(d);
        pendingKey.outline = c.Outline;
        f32::Rectangle bounds = f32::FRect(c.Bounds);
        auto [t, off] = transformOffset(state.trans);
        if (hasAux) {
          opKey terms = pendingKey.SetTransform(t);
          opAlias alias{pendingAt, terms};
          opKey key;
          vertRange verts;
          // The alias is checked against the bytes (a list freed and another made at its
          // address would give the same place), which is quicker than hashing them.
          opCacheValue* v = pathCache.getAlias(alias);
          if (v && v->segments.size() == pendingAux.size() &&
              std::memcmp(v->segments.data(), pendingAux.data(), pendingAux.size()) == 0) {
            key = v->key;
            bounds = v->bounds;
          } else if (key = terms.WithSegments(pendingAux); (v = pathCache.get(key))) {
            key = v->key;  // later look-ups of the frame compare no bytes
            bounds = v->bounds;
            pathCache.putAlias(alias, key);
          } else {
            auto [vr, b] = c.Outline && pendingKey.strokeWidth <= 0 ? buildSegments(pendingAux, t)
                                                                    : buildVerts(pendingAux, t, c.Outline, pendingKey.strokeWidth);
            verts = vr;
            bounds = b;
            opCacheValue nv;
            nv.bounds = bounds;
            // The stored key: the frame's later look-ups of a new path (a line of a long text
            // that every key moves, tens of kilobytes) compare no bytes.
            key = pathCache.put(key, std::move(nv)).key;
            pathCache.putAlias(alias, key);
          }
          addClipPath(state, true, verts, key, bounds, off);
        } else {
          transformedRect tr = boundsForTransformedRect(bounds, t);
          opKey key;
          key.rect = bounds;
          addClipPath(state, tr.verts.len > 0, tr.verts, key.SetTransform(t), tr.bounds, off);
        }
        pendingKey = opKey{};
        pendingAux = {};
        hasAux = false;
        break;
      }
      case iops::OpPopClip:
        // After an OpLoad the clip it pops may already be gone.
        if (state.clipPath) state.clipPath = state.clipPath->parent;
        break;
      case iops::OpColor:
        state.matKind = matColor;
        state.color = colorAt(d, 1);
        break;
      case iops::OpLinearGradient:
        state.matKind = matLinearGradient;
        state.stop1 = {iops::GetF32(d.data() + 1), iops::GetF32(d.data() + 5)};
        state.stop2 = {iops::GetF32(d.data() + 9), iops::GetF32(d.data() + 13)};
        state.color1 = colorAt(d, 17);
        state.color2 = colorAt(d, 21);
        break;
      case iops::OpImage:
        state.matKind = matTexture;
        state.image = decodeImageOp(*op);
        break;
      case iops::OpPaint:
        paint(state, viewport);
        break;
      case iops::OpSave:
        save(iops::DecodeSave(d), state.trans);
        break;
      case iops::OpLoad: {
        uint32_t id = iops::DecodeLoad(d);
        state = drawState{};
        // An id that was never saved loads the identity instead of reading past the list.
        if (id < states.size()) state.trans = states[id];
        break;
      }
      default:
        break;
    }
  }
}

}  // namespace vetra::gpu::detail
