// The renderer object: construction of its programs and buffers, the public operations, and the
// fixed order of a frame's steps.
#include "toolkit/gpu/renderer.h"

#include <malloc.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string_view>

#include <fmt/format.h>

#include "base/panic.h"
#include "toolkit/gpu/shaders/shaders.h"

namespace vetra::gpu::detail {

namespace {

using driver::Device;

const driver::VertexLayout& quadLayout() {
  static const driver::VertexLayout l{{{driver::DataFloat, 2, 0}, {driver::DataFloat, 2, 8}}, 16};
  return l;
}

base::Result<std::unique_ptr<uniformBuffer>> newUniformBuffer(Device* ctx, std::span<const uint8_t> record) {
  TRY_ASSIGN(auto buf, ctx->NewBuffer(driver::BindingUniforms, int(record.size())));
  auto u = std::make_unique<uniformBuffer>();
  u->buf = std::move(buf);
  u->ptr = record;
  return u;
}

// A pipeline drawing lists of quads from one stream of batch.vert's vertices (kBatchFloats
// floats each).
driver::PipelineDesc batchPipeline(driver::VertexShader* vs, driver::FragmentShader* fs, driver::BlendDesc blend,
                                   driver::TextureFormat format) {
  driver::PipelineDesc desc;
  desc.VertexShader = vs;
  desc.FragmentShader = fs;
  desc.VertexLayout = {{{driver::DataFloat, 2, 0}, {driver::DataFloat, 2, 8}, {driver::DataFloat, 4, 16}},
                       kBatchFloats * 4};
  desc.BlendDesc = blend;
  desc.PixelFormat = format;
  desc.Topology = driver::TopologyList;
  return desc;
}

// The shared quad: four vertices of (pos.x, pos.y, uv.x, uv.y) for a triangle strip.
const float kQuad[16] = {-1, -1, 0, 0, 1, -1, 1, 0, -1, 1, 0, 1, 1, 1, 1, 1};

// The builders below fill an object that the caller made; on an error what they made so far
// stays in it, for the caller's release. They describe the pipelines, which are made on first
// use, and make their shaders and buffers.
base::Status buildBlitter(Device* ctx, renderer& r, blitter& b) {
  TRY_ASSIGN(b.quadVerts, ctx->NewImmutableBuffer(driver::BindingVertices,
                                                  std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(kQuad),
                                                                           sizeof(kQuad))));
  TRY_ASSIGN(b.pipelines,
             createColorPrograms(ctx, r.shaders, &r.pipelineErr, shaders::shader_blit_vert, shaders::shader_blit_frag,
                                 {recordBytes(b.colUniforms), recordBytes(b.linearGradientUniforms),
                                  recordBytes(b.texUniforms)}));
  TRY_ASSIGN(driver::VertexShader * vs, r.shaders.Vertex(ctx, shaders::shader_batch_vert));
  const driver::TextureFormat formats[2] = {driver::TexFormatOutput, driver::TexFormatSRGBA8};
  for (int cover = 0; cover < 2; cover++) {
    TRY_ASSIGN(driver::FragmentShader * fs, r.shaders.Fragment(ctx, shaders::shader_batch_frag[cover]));
    for (int kind = 0; kind < 2; kind++) {
      b.batchPipes[size_t(kind)][size_t(cover)] = lazyPipeline(
          ctx, batchPipeline(vs, fs, {driver::FactorOne, driver::FactorOneMinusSrcAlpha}, formats[kind]),
          &r.pipelineErr);
    }
  }
  return base::Ok();
}

base::Status buildCoverer(Device* ctx, renderer& r, coverer& c) {
  TRY_ASSIGN(c.pipelines,
             createColorPrograms(ctx, r.shaders, &r.pipelineErr, shaders::shader_cover_vert, shaders::shader_cover_frag,
                                 {recordBytes(c.colUniforms), recordBytes(c.linearGradientUniforms),
                                  recordBytes(c.texUniforms)}));
  return base::Ok();
}

// The quad index buffer: six indices per segment for 10000 segments.
std::vector<uint16_t> quadIndices() {
  std::vector<uint16_t> idx(6 * 10000);
  for (int i = 0; i < 10000; i++) {
    uint16_t v = uint16_t(4 * i);
    uint16_t* p = &idx[6 * i];
    p[0] = v, p[1] = v + 1, p[2] = v + 2, p[3] = v + 2, p[4] = v + 1, p[5] = v + 3;
  }
  return idx;
}

base::Status buildStenciler(Device* ctx, renderer& r, stenciler& s) {
  std::vector<uint16_t> idx = quadIndices();
  TRY_ASSIGN(s.indexBuf, ctx->NewImmutableBuffer(driver::BindingIndices,
                                                 std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(idx.data()),
                                                                          idx.size() * sizeof(uint16_t))));

  TRY_ASSIGN(driver::VertexShader * stencilVS, r.shaders.Vertex(ctx, shaders::shader_stencil_vert));
  TRY_ASSIGN(driver::FragmentShader * stencilFS, r.shaders.Fragment(ctx, shaders::shader_stencil_frag));
  TRY_ASSIGN(s.pipeline.pipeline.uniforms, newUniformBuffer(ctx, recordBytes(s.pipeline.uniforms)));
  driver::PipelineDesc sd;
  sd.VertexShader = stencilVS;
  sd.FragmentShader = stencilFS;
  sd.VertexLayout = {{{driver::DataFloat, 1, 0},
                      {driver::DataFloat, 1, 4},
                      {driver::DataFloat, 2, 8},
                      {driver::DataFloat, 2, 16},
                      {driver::DataFloat, 2, 24}},
                     32};
  sd.BlendDesc = {driver::FactorOne, driver::FactorOne};
  sd.PixelFormat = driver::TexFormatFloat;
  sd.Topology = driver::TopologyList;
  s.pipeline.pipeline.pipeline = lazyPipeline(ctx, sd, &r.pipelineErr);

  TRY_ASSIGN(driver::VertexShader * isectVS, r.shaders.Vertex(ctx, shaders::shader_intersect_vert));
  TRY_ASSIGN(driver::FragmentShader * isectFS, r.shaders.Fragment(ctx, shaders::shader_intersect_frag));
  TRY_ASSIGN(s.ipipeline.pipeline.uniforms, newUniformBuffer(ctx, recordBytes(s.ipipeline.uniforms)));
  driver::PipelineDesc id;
  id.VertexShader = isectVS;
  id.FragmentShader = isectFS;
  id.VertexLayout = quadLayout();
  id.BlendDesc = {driver::FactorDstColor, driver::FactorZero};
  id.PixelFormat = driver::TexFormatFloat;
  id.Topology = driver::TopologyStrip;
  s.ipipeline.pipeline.pipeline = lazyPipeline(ctx, id, &r.pipelineErr);
  id.Topology = driver::TopologyList;
  s.ipipeList = lazyPipeline(ctx, id, &r.pipelineErr);

  TRY_ASSIGN(driver::VertexShader * batchVS, r.shaders.Vertex(ctx, shaders::shader_batch_vert));
  TRY_ASSIGN(driver::FragmentShader * copyFS, r.shaders.Fragment(ctx, shaders::shader_batch_frag[2]));
  s.copyPipe = lazyPipeline(
      ctx, batchPipeline(batchVS, copyFS, {driver::FactorOne, driver::FactorOne}, driver::TexFormatFloat),
      &r.pipelineErr);
  return base::Ok();
}

}  // namespace

// ---- programs ----

void uniformBuffer::release() {
  if (buf) buf->Release();
  buf.reset();
}

void pipeline::UploadUniforms(Device* ctx) {
  if (!uniforms) return;
  uniforms->buf->Upload(uniforms->ptr);
  ctx->BindUniforms(uniforms->buf.get());
}

void pipeline::Release() {
  pipeline.Release();
  if (uniforms) uniforms->release();
  uniforms.reset();
}

driver::Pipeline* lazyPipeline::get() {
  if (p_ || failed_ || ctx_ == nullptr) return p_.get();
  auto p = ctx_->NewPipeline(desc_);
  if (!p) {
    failed_ = true;
    if (*err_) *err_ = base::Fail(p.error());
    return nullptr;
  }
  p_ = std::move(*p);
  return p_.get();
}

void lazyPipeline::Release() {
  if (p_) p_->Release();
  p_.reset();
}

namespace {

// The shader of src in kept, made by make when there is none yet.
template <typename S, typename Make>
base::Result<S*> keptShader(std::vector<std::pair<const driver::ShaderSource*, std::unique_ptr<S>>>& kept,
                            const driver::ShaderSource& src, Make make) {
  for (auto& [from, s] : kept) {
    if (from == &src) return s.get();
  }
  TRY_ASSIGN(std::unique_ptr<S> s, make());
  kept.emplace_back(&src, std::move(s));
  return kept.back().second.get();
}

}  // namespace

base::Result<driver::VertexShader*> shaderSet::Vertex(Device* ctx, const driver::ShaderSource& src) {
  return keptShader(vertex, src, [&] { return ctx->NewVertexShader(src); });
}

base::Result<driver::FragmentShader*> shaderSet::Fragment(Device* ctx, const driver::ShaderSource& src) {
  return keptShader(fragment, src, [&] { return ctx->NewFragmentShader(src); });
}

void shaderSet::release() {
  for (auto& v : vertex) v.second->Release();
  for (auto& f : fragment) f.second->Release();
  vertex.clear();
  fragment.clear();
}

base::Result<colorPipelines> createColorPrograms(Device* ctx, shaderSet& shaders, base::Status* err,
                                                 const driver::ShaderSource& vsSrc,
                                                 const driver::ShaderSource (&fsSrc)[3],
                                                 std::array<std::span<const uint8_t>, 3> uniforms) {
  colorPipelines pipes;
  auto fail = [&](base::Error e) -> base::Result<colorPipelines> {
    for (auto& row : pipes) {
      for (auto& p : row) p.Release();
    }
    return std::unexpected(std::move(e));
  };
  auto vs = shaders.Vertex(ctx, vsSrc);
  if (!vs) return fail(vs.error());
  // Texture, colour, gradient: the order in which the variants are made.
  const materialType order[3] = {matTexture, matColor, matLinearGradient};
  driver::FragmentShader* fs[3] = {};
  for (materialType mat : order) {
    auto f = shaders.Fragment(ctx, fsSrc[mat]);
    if (!f) return fail(f.error());
    fs[mat] = *f;
  }
  const driver::TextureFormat formats[2] = {driver::TexFormatOutput, driver::TexFormatSRGBA8};
  for (int kind = 0; kind < 2; kind++) {
    for (materialType mat : order) {
      driver::PipelineDesc desc;
      desc.VertexShader = *vs;
      desc.FragmentShader = fs[mat];
      desc.VertexLayout = quadLayout();
      desc.BlendDesc = {driver::FactorOne, driver::FactorOneMinusSrcAlpha};
      desc.PixelFormat = formats[kind];
      desc.Topology = driver::TopologyStrip;
      pipes[kind][mat].pipeline = lazyPipeline(ctx, desc, err);
      auto buf = ctx->NewBuffer(driver::BindingUniforms, int(uniforms[mat].size()));
      if (!buf) return fail(buf.error());
      pipes[kind][mat].uniforms = std::make_unique<uniformBuffer>();
      pipes[kind][mat].uniforms->buf = std::move(*buf);
      pipes[kind][mat].uniforms->ptr = uniforms[mat];
    }
  }
  return pipes;
}

base::Status makeEveryPipeline(renderer& r) {
  std::vector<lazyPipeline*> all;
  auto family = [&all](colorPipelines& f) {
    for (auto& row : f) {
      for (auto& p : row) all.push_back(&p.pipeline);
    }
  };
  family(r.blitter->pipelines);
  for (int cover = 0; cover < 2; cover++) {
    for (auto& row : r.blitter->batchPipes) all.push_back(&row[size_t(cover)]);
  }
  family(r.pather->coverer->pipelines);
  stenciler& s = *r.pather->stenciler;
  for (lazyPipeline* p : {&s.pipeline.pipeline.pipeline, &s.ipipeline.pipeline.pipeline, &s.ipipeList, &s.copyPipe}) {
    all.push_back(p);
  }
  for (lazyPipeline* p : all) p->get();
  return r.pipelineErr;
}

base::Result<std::unique_ptr<renderer>> newRenderer(Device* ctx) {
  auto r = std::make_unique<renderer>();
  r->ctx = ctx;
  r->blitter = std::make_unique<blitter>();
  r->blitter->ctx = ctx;
  r->pather = std::make_unique<pather>();
  r->pather->ctx = ctx;
  r->pather->stenciler = std::make_unique<stenciler>();
  r->pather->stenciler->ctx = ctx;
  r->pather->coverer = std::make_unique<coverer>();
  r->pather->coverer->ctx = ctx;
  base::Status s = buildBlitter(ctx, *r, *r->blitter);
  if (s) s = buildStenciler(ctx, *r, *r->pather->stenciler);
  if (s) s = buildCoverer(ctx, *r, *r->pather->coverer);
  if (!s) {
    r->release();
    return base::Fail(s.error());
  }
  int m = std::min(ctx->Caps().MaxTextureSize, 8192);
  r->packer.maxDims = {m, m};
  r->intersections.maxDims = {m, m};
  r->intersections.squarest = true;
  r->layers.maxDims = {m, m};
  return r;
}

// ---- release ----

void blitter::release() {
  if (quadVerts) quadVerts->Release();
  quadVerts.reset();
  if (batchBuf) batchBuf->Release();
  batchBuf.reset();
  batchCap = 0;
  batchUploaded.clear();
  for (auto& row : batchPipes) {
    for (auto& p : row) p.Release();
  }
  for (auto& row : pipelines) {
    for (auto& p : row) p.Release();
  }
}

void coverer::release() {
  for (auto& row : pipelines) {
    for (auto& p : row) p.Release();
  }
}

void stenciler::release() {
  fbos.delete_(0);
  intersections.delete_(0);
  pipeline.pipeline.Release();
  ipipeline.pipeline.Release();
  if (indexBuf) indexBuf->Release();
  indexBuf.reset();
  kept.release();
  lines.release();
  for (grownPage& g : grown) {
    if (g.old.tex) g.old.tex->Release();
  }
  grown.clear();
  ipipeList.Release();
  if (isectBuf) isectBuf->Release();
  isectBuf.reset();
  isectCap = 0;
  copyPipe.Release();
  if (copyBuf) copyBuf->Release();
  copyBuf.reset();
  copyCap = 0;
  if (missBuf) missBuf->Release();
  missBuf.reset();
  missCap = 0;
}

void pather::release() {
  stenciler->release();
  coverer->release();
}

void renderer::release() {
  pather->release();
  blitter->release();
  layerFBOs.delete_(0);
  shaders.release();
}

// ---- the frame ----

void drawOps::reset(image::Point vp) {
  viewport = vp;
  imageOps.clear();
  pathOps.clear();
  pathOpCache.reset();
  vertCache.clear();
  segCache.clear();
  contourEnds.clear();
  transStack.clear();
  layers.clear();
  opacityStack.clear();
}

void drawOps::collect(const internal::ops::Ops* ops, image::Point vp) {
  reset(vp);
  reader.ResetAt(ops, internal::ops::PC{});
  collectOps(f32::Rectangle{{0, 0}, {float(vp.X), float(vp.Y)}});
}

void gpu::Clear(image::color::NRGBA color) {
  drawOps.clear = true;
  drawOps.clearColor = internal::f32color::LinearFromSRGB(color);
}

base::Result<void> gpu::Frame(const op::Ops& ops, const driver::RenderTarget* target, image::Point viewport) {
  collect(viewport, &ops.Internal);
  return frame(target);
}

void gpu::collect(image::Point viewport, const internal::ops::Ops* ops) {
  renderer->blitter->viewport = viewport;
  renderer->pather->viewport = viewport;
  drawOps.collect(ops, viewport);
}

base::Result<void> gpu::frame(const driver::RenderTarget* target) {
  image::Point viewport = drawOps.viewport;
  const driver::Caps caps = ctx->Caps();
  const image::Rectangle full{{0, 0}, viewport};
  driver::Texture* output = ctx->BeginFrame(target, drawOps.clear, viewport);

  drawOps.buildPaths(ctx.get(), renderer->pather->stenciler->kept.enabled);
  for (imageOp& img : drawOps.imageOps) expandPathOp(img.path, img.clip);
  renderer->placeLines(drawOps.pathCache, drawOps.pathOps);
  // The atlases are laid out for the whole frame even when only part of it is drawn: coverage
  // rendered at another place or size could differ in its last bit, and the picture would not
  // be the whole frame's.
  renderer->packStencils(drawOps.pathOps);
  renderer->packIntersections(drawOps.imageOps);
  renderer->packLayers(drawOps.layers);
  renderer->sizeAtlases();

  // The area this frame draws: where it differs from the frame the target holds.
  // The caller tells the age of a target it presents itself; a device that keeps the window's
  // picture in an image of its own knows that one.
  const int age = bufferAge > 0 ? bufferAge : ctx->KeptAge(target, viewport);
  const image::Rectangle area =
      damage.next(drawOps, *renderer, caps.Features.Has(driver::FeatureScissor) ? age : 0);
  const bool partial = area != full;
  bufferAge = 0;
  drawn = area;
  const bool clear = drawOps.clear;
  drawOps.clear = false;
#ifdef VETRA_GPU_CHECKS
  if (checkPartial && partial && !area.Empty()) checkOps = drawOps.imageOps;
#endif
  if (!area.Empty()) {
    draw(output, damage.areas, partial, clear);
#ifdef VETRA_GPU_CHECKS
    if (checkPartial && partial) checkWhole(output, area, clear);
#endif
  } else {
    ctx->Viewport(0, 0, viewport.X, viewport.Y);
  }
  // A back end's copy of its own picture onto the output at the end of the frame (the sRGB
  // emulation's) covers what the frame changed.
  if (partial) {
    image::Rectangle s = area;
    if (caps.BottomLeftOrigin && !s.Empty()) {
      s = {{area.Min.X, viewport.Y - area.Max.Y}, {area.Max.X, viewport.Y - area.Min.Y}};
    }
    ctx->Changed(s);
  }

  cache.frame();
  drawOps.pathCache.frame();
  ctx->EndFrame();
  if (stenciler& st = *renderer->pather->stenciler; st.burst) {
    st.burst = false;
    st.missBuf->Release();
    st.missBuf.reset();
    st.missCap = 0;
    // Kept for the frames, what a burst freed (its streams, the driver's compiles of the
    // pipelines it first used) would stay resident for the window's life; the frames after
    // it reuse what they kept themselves.
#ifdef __GLIBC__
    if (keepsFreed) malloc_trim(0);
#endif
  }
  if (base::Status s = ctx->FrameError(); !s) return s;
  return renderer->pipelineErr;
}

namespace {

bool overlapsAny(image::Rectangle r, std::span<const image::Rectangle> areas) {
  return std::ranges::any_of(areas, [r](const image::Rectangle& a) { return r.Overlaps(a); });
}

}  // namespace

void gpu::draw(driver::Texture* output, std::span<const image::Rectangle> areas, bool partial, bool clear) {
  const image::Point viewport = drawOps.viewport;
  // Ops outside the areas are culled. A clip path gets coverage when an op drawn samples it:
  // the path nodes of the op's chain are marked up to the first one marked already, whose
  // own ancestors were marked with it. Rectangle nodes have no coverage and are passed over.
  for (pathOp* p : drawOps.pathOps) p->used = !partial;
  for (imageOp& img : drawOps.imageOps) {
    img.culled = partial && !overlapsAny(img.clip, areas);
    if (!partial || img.culled) continue;
    for (pathOp* p = img.path; p != nullptr; p = p->parent) {
      if (!p->path) continue;
      if (p->used) break;
      p->used = true;
    }
  }
  renderer->stencilClips(drawOps.pathCache, drawOps.pathOps,
                         partial ? areas : std::span<const image::Rectangle>{});
  renderer->prepareIntersections(drawOps.imageOps);
  renderer->intersect(drawOps.imageOps, partial);
  renderer->uploadImages(cache, drawOps.imageOps);
  renderer->prepareDrawOps(drawOps.imageOps);
  renderer->batchOps(drawOps.imageOps, drawOps.layers, viewport);
  renderer->drawLayers(drawOps.layers, drawOps.imageOps);

  // The output pass, within the area; its clear too. A partial frame makes one pass for each
  // of its rectangles, of the ops that meet it: the rectangles may overlap, and each pass clears
  // its own first, so a pixel drawn twice ends as it would once.
  driver::LoadDesc load;
  load.Action = clear ? driver::LoadClear : driver::LoadKeep;
  load.ClearColor = drawOps.clearColor;
  if (!partial) {
    ctx->BeginRenderPass(output, load);
    ctx->Viewport(0, 0, viewport.X, viewport.Y);
    renderer->drawOps(false, {0, 0}, viewport, drawOps.imageOps);
    ctx->EndRenderPass();
    return;
  }
  std::vector<uint8_t>& culled = passCulled;
  culled.resize(drawOps.imageOps.size());
  for (size_t i = 0; i < culled.size(); i++) culled[i] = drawOps.imageOps[i].culled;
  for (const image::Rectangle& area : areas) {
    for (size_t i = 0; i < culled.size(); i++) {
      imageOp& img = drawOps.imageOps[i];
      img.culled = culled[i] || !img.clip.Overlaps(area);
    }
    image::Rectangle s = area;
    if (ctx->Caps().BottomLeftOrigin) s = {{area.Min.X, viewport.Y - area.Max.Y}, {area.Max.X, viewport.Y - area.Min.Y}};
    ctx->Scissor(s);
    ctx->BeginRenderPass(output, load);
    ctx->Viewport(0, 0, viewport.X, viewport.Y);
    renderer->drawOps(false, {0, 0}, viewport, drawOps.imageOps);
    ctx->EndRenderPass();
  }
  for (size_t i = 0; i < culled.size(); i++) drawOps.imageOps[i].culled = culled[i];
  ctx->Scissor({});
}

#ifdef VETRA_GPU_CHECKS
void gpu::checkWhole(driver::Texture* output, image::Rectangle area, bool clear) {
  const image::Point vp = drawOps.viewport;
  std::vector<uint8_t> part, whole;
  if (!ctx->ReadOutput(vp, part)) base::panic("gpu: the partial-frame check needs a device that reads its output");
  // The draws replaced the first op of each layer by its composite: the ops as collected again.
  drawOps.imageOps = checkOps;
  const image::Rectangle full{{0, 0}, vp};
  draw(output, {&full, 1}, false, clear);
  if (!ctx->ReadOutput(vp, whole)) base::panic("gpu: the partial-frame check needs a device that reads its output");
  for (size_t i = 0; i < part.size(); i += 4) {
    if (std::equal(part.begin() + long(i), part.begin() + long(i) + 4, whole.begin() + long(i))) continue;
    const int x = int(i / 4) % vp.X, y = int(i / 4) / vp.X;
    base::panic(fmt::format("gpu: a partial frame differs from the same frame drawn whole at pixel {},{} "
                            "({} the drawn area ({},{})-({},{})): {},{},{},{} against {},{},{},{}",
                            x, y, area.Overlaps({{x, y}, {x + 1, y + 1}}) ? "inside" : "outside", area.Min.X,
                            area.Min.Y, area.Max.X, area.Max.Y, part[i], part[i + 1], part[i + 2], part[i + 3],
                            whole[i], whole[i + 1], whole[i + 2], whole[i + 3]));
  }
}
#else
void gpu::checkWhole(driver::Texture*, image::Rectangle, bool) {}
#endif
void gpu::Release() {
  if (!ctx) return;
  renderer->release();
  drawOps.pathCache.release();
  cache.release();
  ctx->Release();
  renderer.reset();
  ctx.reset();
}

}  // namespace vetra::gpu::detail

namespace vetra::gpu {

namespace {

// A software rasteriser (llvmpipe) allocates and frees tens of megabytes on the drawing thread
// in a frame; with glibc's defaults the frees hand the pages back to the system (a trimmed
// arena, an unmapped heap) and the next frame takes thousands of page faults to get them
// again. A process that draws on such a device keeps freed memory instead: large blocks come
// from the arenas, which keep their tops and their heaps. Its cost is the peak of a frame's
// working memory staying resident while the window lives. A GPU driver's frames allocate
// little on this thread, so the allocator's policy is left alone there. Once per process, and
// not where the environment tunes glibc's allocator itself.
void keepFrameMemory() {
#ifdef __GLIBC__
  static std::once_flag once;
  std::call_once(once, [] {
    const char* tunables = std::getenv("GLIBC_TUNABLES");
    if (tunables != nullptr && std::string_view(tunables).find("glibc.malloc.") != std::string_view::npos) return;
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    mallopt(M_TOP_PAD, 64 << 20);
  });
#endif
}

}  // namespace

base::Result<std::unique_ptr<GPU>> New(const driver::API& api) {
  auto dev = driver::NewDevice(api);
  if (!dev) return std::unexpected(dev.error());
  return NewWithDevice(std::move(*dev));
}

base::Result<std::unique_ptr<GPU>> NewWithDevice(std::unique_ptr<driver::Device> dev) {
  dev->BeginFrame(nullptr, false, {0, 0});
  driver::Caps caps = dev->Caps();
  if (!caps.Features.Has(driver::FeatureFloatTarget | driver::FeatureSRGBTexture)) {
    dev->EndFrame();
    dev->Release();
    return std::unexpected(base::Error("no available GPU driver"));
  }
  if (caps.Software) keepFrameMemory();
  auto g = std::make_unique<detail::gpu>();
  g->keepsFreed = caps.Software;
#ifdef VETRA_GPU_CHECKS
  const char* check = std::getenv("VETRA_GPU_CHECK_PARTIAL");
  g->checkPartial = check != nullptr && std::string_view(check) == "1";
#endif
  g->ctx = std::move(dev);
  auto r = detail::newRenderer(g->ctx.get());
  g->ctx->EndFrame();
  base::Status made = r ? g->ctx->FrameError() : base::Status(base::Fail(r.error()));
  if (!made) {
    if (r) (*r)->release();
    g->ctx->Release();
    return base::Fail(made.error());
  }
  g->renderer = std::move(*r);
  return std::unique_ptr<GPU>(std::move(g));
}

}  // namespace vetra::gpu
