// The second half of a frame: image textures, opacity layers drawn into an offscreen sRGB
// atlas and replaced by one compositing op each, and the draws of image ops, one quad each:
// blit without a clip path, cover through the coverage otherwise; colour ops batched into runs
// drawn from one vertex stream.
#include <algorithm>
#include <tuple>
#include <vector>

#include "toolkit/gpu/renderer.h"

namespace vetra::gpu::detail {

using f32::Point;

namespace {

vec4 row(const f32::Affine2D& t, int r) {
  auto [a, b, c, d, e, f] = t.Elems();
  return r == 0 ? vec4{a, b, c, 0} : vec4{d, e, f, 0};
}

f32::Rectangle placedRect(image::Point pos, image::Point size) {
  return {f32::FPt(pos), f32::FPt(pos.Add(size))};
}

}  // namespace

// Writes the material's colours and texture-coordinate rows into the record of its kind and
// returns that record's common part, which every kind shares.
template <typename U, typename Col, typename Grad, typename Tex>
U& materialRecord(materialType kind, const material& m, Col& col, U Col::*colBase, Grad& grad, U Grad::*gradBase,
                  Tex& tex, U Tex::*texBase) {
  U* u = nullptr;
  switch (kind) {
    case matColor:
      col.color = {m.color.R, m.color.G, m.color.B, m.color.A};
      return col.*colBase;
    case matLinearGradient:
      grad.color1 = {m.color1.R, m.color1.G, m.color1.B, m.color1.A};
      grad.color2 = {m.color2.R, m.color2.G, m.color2.B, m.color2.A};
      u = &(grad.*gradBase);
      break;
    case matTexture:
      u = &(tex.*texBase);
      break;
  }
  u->uvTransformR1 = row(m.uvTrans, 0);
  u->uvTransformR2 = row(m.uvTrans, 1);
  return *u;
}

// The vertex stages flip y unless told not to: an output whose origin is at the bottom left
// (OpenGL's) needs the flip, offscreen textures and a top-left output (Vulkan's) do not.
static float noFlip(driver::Device* ctx, bool offscreen) { return offscreen || !ctx->Caps().BottomLeftOrigin ? 1 : 0; }

void blitter::blit(materialType kind, bool offscreen, const material& m, Point scale, Point offset) {
  detail::blitUniforms& u = materialRecord(kind, m, colUniforms, &blitColUniforms::blitUniforms,
                                           linearGradientUniforms, &blitLinearGradientUniforms::blitUniforms,
                                           texUniforms, &blitTexUniforms::blitUniforms);
  u.fbo = noFlip(ctx, offscreen);
  u.opacity = m.opacity;
  u.transform = {scale.X, scale.Y, offset.X, offset.Y};
  pipelines[offscreen ? 1 : 0][kind].UploadUniforms(ctx);
  ctx->DrawArrays(0, 4);
}

void coverer::cover(materialType kind, bool offscreen, const material& m, Point scale, Point offset,
                    Point coverScale, Point coverOffset) {
  detail::coverUniforms& u = materialRecord(kind, m, colUniforms, &coverColUniforms::coverUniforms,
                                            linearGradientUniforms, &coverLinearGradientUniforms::coverUniforms,
                                            texUniforms, &coverTexUniforms::coverUniforms);
  u.fbo = noFlip(ctx, offscreen);
  u.transform = {scale.X, scale.Y, offset.X, offset.Y};
  u.uvCoverTransform = {coverScale.X, coverScale.Y, coverOffset.X, coverOffset.Y};
  pipelines[offscreen ? 1 : 0][kind].UploadUniforms(ctx);
  ctx->DrawArrays(0, 4);
}

void renderer::uploadImages(textureCache& cache, std::span<imageOp> ops) {
  for (imageOp& img : ops) {
    material& m = img.material;
    if (m.material != matTexture) continue;
    m.tex = texHandle(cache, m.data);
    if (!m.tex) {
      // No texture this frame (a shared image that could not be locked): draw nothing.
      m = material{};
      m.material = matColor;
      m.opacity = 0;
    }
  }
}

void renderer::prepareDrawOps(std::span<const imageOp> ops) {
  stenciler& s = *pather->stenciler;
  for (const imageOp& img : ops) {
    if (img.skip || img.culled) continue;
    if (img.material.material == matTexture) ctx->PrepareTexture(img.material.tex);
    if (img.clipType == clipSinglePath) ctx->PrepareTexture(s.coverPage(img.place.Idx).tex.get());
    if (img.clipType == clipIntersection) {
      ctx->PrepareTexture(s.intersections.fbos[size_t(img.place.Idx)].tex.get());
    }
  }
}

void renderer::packLayers(std::vector<opacityLayer>& ls) {
  for (int i = int(ls.size()) - 1; i >= 0; i--) {
    opacityLayer& l = ls[size_t(i)];
    if (l.parent >= 0) {
      opacityLayer& p = ls[size_t(l.parent)];
      p.clip = p.clip.Union(l.clip);
    }
    if (l.clip.Empty()) ls.erase(ls.begin() + i);
  }
  layers.clear();
  for (opacityLayer& l : ls) {
    // A nested layer starts a page of its own, so no layer samples the page it is drawn into.
    if (l.depth != 0) layers.newPage();
    auto place = layers.add(l.clip.Size());
    if (place) {
      l.place = *place;
      l.placed = true;
    } else {
      warnTooLarge(l.clip.Size());
    }
  }
}

void renderer::drawLayers(std::span<opacityLayer> ls, std::span<imageOp> ops) {
  if (layers.sizes.empty()) return;
  int page = -1;
  for (int i = int(ls.size()) - 1; i >= 0; i--) {
    const opacityLayer& l = ls[size_t(i)];
    imageOp composite;
    composite.clip = l.clip;
    composite.layerOps = l.opEnd - l.opStart - 1;
    if (!l.placed) {
      // Too large for a page: the layer and everything in it draws nothing.
      composite.skip = true;
      ops[size_t(l.opStart)] = composite;
      continue;
    }
    if (l.place.Idx != page) {
      if (page >= 0) {
        ctx->EndRenderPass();
        ctx->PrepareTexture(layerFBOs.fbos[size_t(page)].tex.get());
      }
      page = l.place.Idx;
      ctx->BeginRenderPass(layerFBOs.fbos[size_t(page)].tex.get(), {driver::LoadClear, {0, 0, 0, 0}});
    }
    image::Point size = l.clip.Size();
    ctx->Viewport(l.place.Pos.X, l.place.Pos.Y, size.X, size.Y);
    drawOps(true, l.clip.Min.Mul(-1), size, ops.subspan(size_t(l.opStart), size_t(l.opEnd - l.opStart)));
    const FBO& fbo = layerFBOs.fbos[size_t(page)];
    auto [scale, offset] = texSpaceTransform(placedRect(l.place.Pos, size), fbo.size);
    composite.material.material = matTexture;
    composite.material.tex = fbo.tex.get();
    composite.material.opacity = l.opacity;
    composite.material.uvTrans = f32::AffineId().Scale({0, 0}, scale).Offset(offset);
    ops[size_t(l.opStart)] = composite;
  }
  if (page >= 0) {
    ctx->EndRenderPass();
    ctx->PrepareTexture(layerFBOs.fbos[size_t(page)].tex.get());
  }
}

namespace {

// The colour ops that go through the batch stream: every one that is drawn.
bool batched(const imageOp& img) {
  return !img.skip && !img.culled && img.material.material == matColor;
}

}  // namespace

void renderer::batchOps(std::span<imageOp> ops, std::span<const opacityLayer> ls, image::Point viewport) {
  stenciler& s = *pather->stenciler;
  detail::blitter& b = *blitter;
  // The innermost layer around each op: its pass draws the op.
  std::vector<int> pass(ops.size(), -1);
  for (size_t li = 0; li < ls.size(); li++) {
    const opacityLayer& l = ls[li];
    const size_t end = std::min(size_t(std::max(l.opEnd, 0)), ops.size());
    for (size_t i = size_t(std::max(l.opStart, 0)); i < end; i++) {
      if (pass[i] < 0 || ls[size_t(pass[i])].depth < l.depth) pass[i] = int(li);
    }
  }
  std::vector<float>& v = b.batchVerts;
  v.clear();
  // The blit quad's corners as two triangles, (pos, uv) each, in the order the strip draws them.
  static constexpr float corners[6][4] = {{-1, -1, 0, 0}, {1, -1, 1, 0}, {-1, 1, 0, 1},
                                          {-1, 1, 0, 1},  {1, -1, 1, 0}, {1, 1, 1, 1}};
  for (size_t i = 0; i < ops.size(); i++) {
    imageOp& img = ops[i];
    img.batchVert = -1;
    if (!batched(img)) continue;
    bool offscreen = false;
    image::Point off{0, 0}, vp = viewport;
    if (pass[i] >= 0) {
      const opacityLayer& l = ls[size_t(pass[i])];
      if (!l.placed) continue;  // the layer draws nothing
      offscreen = true;
      off = l.clip.Min.Mul(-1);
      vp = l.clip.Size();
    }
    const image::Rectangle r = img.clip.Add(off);
    // The same sums as the vertex stages of blit and cover make, so the pixels are theirs.
    auto [scale, offset] = clipSpaceTransform(r, vp);
    const float flip = noFlip(ctx, offscreen) != 0 ? 1 : -1;
    Point cs{0, 0}, co{0, 0};
    const material& m = img.material;
    RGBA c = m.color;
    if (img.clipType == clipNone) {
      c = {c.R * m.opacity, c.G * m.opacity, c.B * m.opacity, c.A * m.opacity};
    } else {
      const FBO& page = img.clipType == clipSinglePath ? s.coverPage(img.place.Idx)
                                                       : s.intersections.fbos[size_t(img.place.Idx)];
      std::tie(cs, co) = texSpaceTransform(placedRect(img.place.Pos, r.Size()), page.size);
    }
    img.batchVert = int(v.size() / kBatchFloats);
    for (const auto& q : corners) {
      const float x = q[0] * scale.X + offset.X, y = q[1] * scale.Y + offset.Y;
      v.insert(v.end(), {x, y * flip, q[2] * cs.X + co.X, q[3] * cs.Y + co.Y, c.R, c.G, c.B, c.A});
    }
  }
  // A frame that draws as the last one did uploads nothing.
  if (v.empty() || (b.batchBuf && v == b.batchUploaded)) return;
  const int bytes = int(v.size() * sizeof(float));
  if (bytes > b.batchCap) {
    if (b.batchBuf) b.batchBuf->Release();
    b.batchBuf.reset();
    b.batchCap = 0;
    auto nb = ctx->NewBuffer(driver::BindingVertices, 2 * bytes);
    if (!nb) {
      // Without a stream every op is drawn alone.
      for (imageOp& img : ops) img.batchVert = -1;
      b.batchUploaded.clear();
      return;
    }
    b.batchBuf = std::move(*nb);
    b.batchCap = 2 * bytes;
  }
  b.batchBuf->Upload({reinterpret_cast<const uint8_t*>(v.data()), size_t(bytes)});
  b.batchUploaded = v;
}

void renderer::drawOps(bool offscreen, image::Point off, image::Point viewport, std::span<const imageOp> ops) {
  int k = offscreen ? 1 : 0;
  stenciler& s = *pather->stenciler;
  const driver::Texture* coverTex = nullptr;
  auto pageOf = [&s](const imageOp& img) -> const FBO& {
    return img.clipType == clipSinglePath ? s.coverPage(img.place.Idx) : s.intersections.fbos[size_t(img.place.Idx)];
  };
  for (size_t i = 0; i < ops.size();) {
    const imageOp& img = ops[i];
    i += size_t(img.layerOps) + 1;
    if (img.skip || img.culled) continue;
    const material& m = img.material;
    if (img.batchVert >= 0) {
      // A run of colour ops of one program (and one coverage page) whose quads follow one
      // another in the stream: one draw. Ops drawn as nothing in between do not end it.
      const bool cover = img.clipType != clipNone;
      driver::Texture* tex = cover ? pageOf(img).tex.get() : nullptr;
      const int first = img.batchVert;
      int next = first + 6;
      for (size_t j = i; j < ops.size();) {
        const imageOp& o = ops[j];
        if (o.skip || o.culled) {
          j += size_t(o.layerOps) + 1;
          continue;
        }
        if (o.batchVert != next || (o.clipType != clipNone) != cover || (cover && pageOf(o).tex.get() != tex)) break;
        next += 6;
        j += size_t(o.layerOps) + 1;
        i = j;
      }
      driver::Pipeline* pipe = blitter->batchPipes[size_t(k)][cover ? 1 : 0].get();
      if (pipe == nullptr) continue;  // it could not be made: the frame fails
      if (cover && tex != coverTex) {
        ctx->BindTexture(1, tex);
        coverTex = tex;
      }
      ctx->BindPipeline(pipe);
      ctx->BindVertexBuffer(blitter->batchBuf.get(), 0);
      ctx->DrawArrays(first, next - first);
      continue;
    }
    coverer& c = *pather->coverer;
    driver::Pipeline* pipe =
        (img.clipType == clipNone ? blitter->pipelines : c.pipelines)[k][m.material].pipeline.get();
    if (pipe == nullptr) continue;
    if (m.material == matTexture) ctx->BindTexture(0, m.tex);
    image::Rectangle r = img.clip.Add(off);
    auto [scale, offset] = clipSpaceTransform(r, viewport);
    if (img.clipType == clipNone) {
      ctx->BindPipeline(pipe);
      ctx->BindVertexBuffer(blitter->quadVerts.get(), 0);
      blitter->blit(m.material, offscreen, m, scale, offset);
      continue;
    }
    const FBO& page = pageOf(img);
    if (page.tex.get() != coverTex) {
      ctx->BindTexture(1, page.tex.get());
      coverTex = page.tex.get();
    }
    auto [cs, co] = texSpaceTransform(placedRect(img.place.Pos, r.Size()), page.size);
    ctx->BindPipeline(pipe);
    ctx->BindVertexBuffer(blitter->quadVerts.get(), 0);
    c.cover(m.material, offscreen, m, scale, offset, cs, co);
  }
}

}  // namespace vetra::gpu::detail
