// Inside the GPU renderer: the per-frame draw lists, the caches, the atlas packer, the programs
// and the renderer object. Internal to toolkit/gpu; tests reach it through `detail`.
//
// A frame runs in a fixed order (gpu::frame): build path vertices, grow clip areas, place the
// coverage the line cache keeps, pack and render coverage, pack and render clip intersections,
// upload images, prepare textures, pack and draw opacity layers, then the output pass, then the
// caches' end-of-frame upkeep. Each step reads what the earlier ones wrote. Every list here is
// emptied per frame, never freed, so a steady frame reuses its capacity.
//
// A clip area or opacity layer that does not fit an empty atlas page (min(MaxTextureSize, 8192)
// on a side, exclusive of that size in both directions at once) is not drawn, with everything
// it holds; the renderer says so once on standard error. Only a viewport at least that large
// can make one.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

#include "toolkit/f32/f32.h"
#include "toolkit/gpu/gpu.h"
#include "toolkit/gpu/uniforms.h"
#include "toolkit/internal/f32color/f32color.h"
#include "toolkit/internal/ops/ops.h"
#include "toolkit/internal/stroke/stroke.h"
#include "toolkit/op/paint/paint.h"

namespace vetra::gpu::detail {

using internal::f32color::RGBA;
namespace stroke = internal::stroke;

enum materialType : uint8_t { matColor = 0, matLinearGradient = 1, matTexture = 2 };
enum clipType : uint8_t { clipNone = 0, clipSinglePath = 1, clipIntersection = 2 };

// ---- Atlas packing ----

struct placement {
  int Idx = 0;
  image::Point Pos;
  friend bool operator==(const placement&, const placement&) = default;
};

// Places rectangles on pages of at most maxDims (exclusive of maxDims in both directions at
// once). Pages grow only as far as their contents need; `sizes` is what each page's texture
// must hold.
class packer {
 public:
  image::Point maxDims;
  // Places where the page's longer side grows least, then its area: pages of many small areas
  // (clip intersections, a few for each run of text) come out near square, of much the same
  // shape from frame to frame, where the least area alone lays them out as a strip thousands of
  // pixels wide in one frame and tall in the next, each shape a new texture (fboSet).
  bool squarest = false;
  std::vector<image::Rectangle> spaces;  // free areas of the current page
  std::vector<image::Point> sizes;       // used extent of each page

  void clear();
  void newPage();
  std::optional<placement> tryAdd(image::Point s);
  // tryAdd, and on failure a new page and tryAdd again.
  std::optional<placement> add(image::Point s);

 private:
  // Whether a page of size a costs less than one of size b.
  bool cheaper(image::Point a, image::Point b) const;
};

// ---- Texture cache ----

struct texture {
  bool hasSrc = false;  // an RGBA image was uploaded into it (only such textures become spares)
  std::unique_ptr<driver::Texture> tex;
  image::Point size;
  uint8_t filter = 0;
  driver::SharedLockable* lock = nullptr;  // the shared-lock ability of a shared texture
};

// The image's identity value and filter. The key holds the identity alive while the texture is
// cached, so its address cannot be reused for another image meanwhile.
struct textureCacheKey {
  uint8_t filter = 0;
  const void* id = nullptr;
  std::shared_ptr<const void> keep;
  friend bool operator==(const textureCacheKey& a, const textureCacheKey& b) {
    return a.filter == b.filter && a.id == b.id;
  }
};

struct textureCacheKeyHash {
  size_t operator()(const textureCacheKey& k) const {
    return std::hash<const void*>()(k.id) ^ (size_t(k.filter) * 0x9E3779B97F4A7C15ull);
  }
};

struct textureCacheValue {
  bool used = false;
  int idle = 0;  // frames in a row without use, counted for shared textures only
  std::unique_ptr<texture> tex;
};

class textureCache {
 public:
  std::unordered_map<textureCacheKey, textureCacheValue, textureCacheKeyHash> res;
  std::vector<std::unique_ptr<texture>> spare;  // at most two after a frame

  // The entry, marked used with idle 0; nullptr when absent.
  textureCacheValue* get(const textureCacheKey& key);
  // A spare of that size and filter, taken out of the list, or nullptr.
  std::unique_ptr<texture> takeSpare(image::Point size, uint8_t filter);
  void put(textureCacheKey key, std::unique_ptr<texture> tex);
  // Removes and releases the entry.
  void drop(const textureCacheKey& key);
  // End-of-frame upkeep: spares released, unused images turned into spares or released.
  void frame();
  void release();
};

// What an image op draws: the RGBA source or the shared image, the identity and the filter.
// The pointers are valid while the op list of the frame is.
struct imageOpData {
  const image::RGBA* src = nullptr;
  const op::paint::SharedImage* shared = nullptr;
  const std::shared_ptr<const void>* handle = nullptr;
  uint8_t filter = 0;
};

// ---- Path cache ----

// What a path is, so that the same outline recorded into a fresh op list each frame (a card's
// rounded rectangle, a line of glyphs) finds its vertices again: the bytes of its segments, or
// for a rectangle under a transform the rectangle; its stroke; and the transform the vertices
// were built under, less the integer offset that the draw adds. While looking up, `segments`
// views the frame's op list; a stored key views the cache entry's own copy.
struct opKey {
  bool outline = false;
  float strokeWidth = 0;
  float sx = 0, hx = 0, sy = 0, hy = 0;  // scale and shear of the transform
  float ox = 0, oy = 0;                  // its fraction of a pixel of translation
  f32::Rectangle rect;                   // the transformed rectangle's own bounds
  std::span<const uint8_t> segments;
  uint64_t segHash = 0;  // of segments, computed once by WithSegments

  // The key with the terms of t (less its integer translation, which transformOffset split off).
  opKey SetTransform(const f32::Affine2D& t) const;
  opKey WithSegments(std::span<const uint8_t> s) const;
  friend bool operator==(const opKey& a, const opKey& b);
};

struct opKeyHash {
  size_t operator()(const opKey& k) const;
};

struct pathData {
  int ncurves = 0;  // stencil vertices, four per segment
  std::unique_ptr<driver::Buffer> data;
  // The path's vertices were built. A path whose contours are all kept has no buffer: its
  // contours' coverage is rendered from their shapes (coverageCache), so the device holds no
  // copy of vertices that would only be read in the frame that first draws each contour.
  bool built = false;
};

// One contour of a cached path: its stencil vertices in the path's buffer and the pixels its
// quads can reach, in the path's vertex space. A kept contour is small and has every point on
// the grid of 1/1024 px (a glyph's, as the shaper writes them); moved by whole pixels it is
// then the same numbers relative to its area, so it renders the same coverage, and that
// coverage is kept across frames (coverageCache) and added into each area that draws it.
struct contourPiece {
  int firstSeg = 0, segs = 0;  // in the path's vertex buffer
  image::Rectangle area;
  bool kept = false;
  uint64_t hash = 0;          // of its shape and area size
  size_t shapeOff = 0;        // its shape in opCacheValue::shapes: six floats a segment
  uint32_t epoch = 0;         // the cache's epoch and entry where it was last found
  int entry = -1;
};

struct opCacheValue {
  pathData data;
  f32::Rectangle bounds;
  // The contours when at least one of them is kept; empty: the path is stenciled whole.
  std::vector<contourPiece> pieces;
  std::vector<float> shapes;  // the kept contours' points, relative to their areas
  opKey key;
  std::vector<uint8_t> segments;  // the key's segment bytes, owned
  uint64_t lastUse = 0;           // the frame that last drew it
  uint32_t gen = 0;               // which entry the slot holds: aliases of an evicted one miss
  bool live = false;              // the slot holds an entry
  // Its coverage in the line cache (lineCache): the cache's epoch and entry, and the clip it
  // was rendered over, relative to the path's integer offset.
  uint32_t lineEpoch = 0;
  int lineEntry = -1;
  image::Rectangle lineClip;
};

// Where a path lies in an op list not reset since (a shaped line kept by the shaper): with the
// terms of its key, it finds the entry without hashing the path's bytes again.
struct opAlias {
  internal::ops::Key at;
  opKey terms;  // without segments
  friend bool operator==(const opAlias&, const opAlias&) = default;
};

struct opAliasHash {
  size_t operator()(const opAlias& a) const;
};

// Path vertices by what the path is, kept across frames while they fit: when the entries'
// bytes (device vertices and the kept segment copies) pass byteCap at the end of a frame, the
// least recently drawn go first; so do those without vertices past staleCap. Entries drawn in
// the frame stay even past the caps.
class opCache {
 public:
  static constexpr size_t kByteCap = size_t(16) << 20;
  size_t byteCap = kByteCap;
  // Of the entries without vertices of their own (paths whose contours are all kept: lines of
  // text) that a frame did not draw, at most this many bytes stay. A text typed into makes new
  // paths of its lines at every key; the old ones, kept up to byteCap, grow the heap by some
  // hundred kilobytes a frame, every frame until the cap, and the heap memory that a software
  // rasteriser gives back between its frames is taken by them: a frame that bins more than the
  // last ones then faults its memory in fresh. Even a small budget of them does
  // that in the frame that makes every line in view anew. Their glyphs keep their coverage by
  // shape apart (coverageCache), so such a path drawn again costs only its decoding.
  static constexpr size_t kStaleCap = 0;
  size_t staleCap = kStaleCap;
  std::vector<int> evictScratch;
  size_t bytes = 0;
  uint64_t frameNo = 1;
  std::unordered_map<opKey, int, opKeyHash> index;  // key -> slot
  std::vector<int> freelist;
  std::vector<opCacheValue> cache;
  // Aliases as slot, generation and the frame that last used them; those unused since the
  // last frame are dropped when the map has grown past twice the entries (and 1024).
  struct aliasValue {
    int slot = 0;
    uint32_t gen = 0;
    uint64_t lastUse = 0;
  };
  std::unordered_map<opAlias, aliasValue, opAliasHash> aliases;
  uint32_t gens = 0;

  // The entry, marked drawn this frame, or nullptr.
  opCacheValue* get(const opKey& key);
  // The entry an alias names, marked drawn this frame, or nullptr.
  opCacheValue* getAlias(const opAlias& a);
  // Names the key's entry (which must exist) by the alias too.
  void putAlias(const opAlias& a, const opKey& key);
  // Stores v under the key (copying its segments); an existing entry takes v's data and bounds.
  // The entry, valid until the next put; its key views its own copy of the segments.
  opCacheValue& put(const opKey& key, opCacheValue v);
  // End-of-frame upkeep: least recently drawn entries released down to the cap.
  void frame();
  void release();

 private:
  void evict(int slot);
};

// ---- Collection records ----

// Texture-space scale and offset of r in a texture of the size.
std::pair<f32::Point, f32::Point> texSpaceTransform(f32::Rectangle r, image::Point size);
// Scale and offset mapping the -1..1 quad onto r in a viewport of the size.
std::pair<f32::Point, f32::Point> clipSpaceTransform(image::Rectangle r, image::Point viewport);
// Maps the unit square of r to gradient space: x is 0 at stop1 and 1 at stop2.
f32::Affine2D gradientSpaceTransform(image::Rectangle r, f32::Point off, f32::Point stop1, f32::Point stop2);

struct pathOp {
  f32::Point off;         // integer part of the translation
  bool rect = true;       // this node and all ancestors are plain rectangles
  image::Rectangle clip;  // pixels that image ops under this node cover
  f32::Rectangle bounds;
  f32::Rectangle intersect;
  opKey pathKey;
  bool path = false;
  // The path's stencil vertices in vertCache (offsets, stable while it grows), or with segments
  // its segments in segCache (floats), and its contours' ends in contourEnds, until buildPaths.
  size_t vertOff = 0, vertLen = 0;
  size_t contourOff = 0, contourLen = 0;
  bool segments = false;
  pathOp* parent = nullptr;
  placement place;
  bool placed = false;  // place was made (a path too large for an empty page gets none)
  bool used = true;     // an op drawn this frame samples it: false only in a partial redraw
};

struct material {
  materialType material = matColor;
  bool opaque = false;
  RGBA color, color1, color2;
  float opacity = 1;
  imageOpData data;
  driver::Texture* tex = nullptr;
  f32::Affine2D uvTrans;
};

struct imageOp {
  pathOp* path = nullptr;
  image::Rectangle clip;
  detail::material material;
  detail::clipType clipType = clipNone;
  placement place;
  int layerOps = 0;
  bool skip = false;  // its clip or layer has no place in an atlas: drawn as nothing
  bool culled = false;  // outside the area a partial redraw draws: placed, but not drawn
  int batchVert = -1;   // the first vertex of its quad in the frame's batch stream; -1: drawn alone
};

struct opacityLayer {
  float opacity = 1;
  int parent = -1;
  int depth = 0;
  int opStart = 0, opEnd = 0;
  image::Rectangle clip;
  placement place;
  bool placed = false;
};

// A pool whose records keep their address until it is reset: chunks of fixed size, kept.
template <typename T, size_t N = 256>
class stablePool {
 public:
  T* next() {
    if (used_ == chunks_.size() * N) chunks_.push_back(std::make_unique<std::array<T, N>>());
    T* p = &(*chunks_[used_ / N])[used_ % N];
    std::destroy_at(p);
    std::construct_at(p);
    used_++;
    return p;
  }
  void reset() { used_ = 0; }
  size_t size() const { return used_; }

 private:
  std::vector<std::unique_ptr<std::array<T, N>>> chunks_;
  size_t used_ = 0;
};

struct quadSplitter {
  f32::Rectangle bounds;
  uint32_t contour = 0;
  std::vector<stroke::QuadSegment> scratch;
  // Writing segments (segCache) instead of stencil vertices: the path's first float there,
  // and the contour of the last segment written.
  bool segments = false;
  size_t segStart = 0;
  uint32_t lastContour = 0;
};

// The translation split into its integer part (the offset) and the signed fraction that stays.
std::pair<f32::Affine2D, f32::Point> transformOffset(const f32::Affine2D& t);

// Writes the four stencil vertices (128 bytes) of one segment.
void encodeQuadTo(std::span<uint8_t> out, uint32_t contour, f32::Point from, f32::Point ctrl, f32::Point to);

// Writes each contour's largest y into byte 4 of all its vertices.
void fillMaxY(std::span<uint8_t> verts);

// Appends the stencil vertices (eight floats each) of a kept contour's shape (six floats a
// segment: from, control and to, relative to its area's corner) as encodeQuadTo and fillMaxY
// write a path's, less the corner: the same numbers the stencil computes from the path's own
// vertices offset by minus that corner.
void appendStencilVerts(std::vector<float>& out, std::span<const float> shape);

// The contours of a path's stencil vertices (ends: the segment number at which each ends) as
// pieces of v; none when no contour is kept.
void buildPieces(std::span<const uint8_t> verts, std::span<const uint32_t> ends, opCacheValue& v);
// The same from a path's segments (six floats each: from, control and to, as the stencil
// vertices hold them).
void buildPieces(std::span<const float> segs, std::span<const uint32_t> ends, opCacheValue& v);

// Replaces out with the stencil vertices of a path's segments whose contours end at ends: the
// bytes buildVerts writes for the path they were decoded from.
void stencilVertsOf(std::span<const float> segs, std::span<const uint32_t> ends, std::vector<uint8_t>& out);

// A draw state's source and clip while reading.
struct drawState {
  f32::Affine2D trans;
  pathOp* clipPath = nullptr;
  materialType matKind = matColor;
  imageOpData image;
  image::color::NRGBA color{0, 0, 0, 255};
  f32::Point stop1, stop2;
  image::color::NRGBA color1, color2;
};

// Where vertices were written in vertCache (with segments: floats in segCache), and where the
// segment numbers at which each of their contours ends were written in contourEnds.
struct vertRange {
  size_t off = 0, len = 0;
  size_t contourOff = 0, contourLen = 0;
  bool segments = false;
};

class drawOps {
 public:
  internal::ops::Reader reader;
  std::vector<f32::Affine2D> states;  // saved by id; kept across frames
  std::vector<f32::Affine2D> transStack;
  std::vector<opacityLayer> layers;
  std::vector<int> opacityStack;
  std::vector<uint8_t> vertCache;
  // A filled outline's segments, six floats each: a line of glyphs, whose contours are all kept
  // (coverageCache), needs no stencil vertices, which are four times the bytes. buildPaths makes
  // the vertices of a path that needs them (stencilVertsOf).
  std::vector<float> segCache;
  std::vector<uint8_t> vertScratch;
  std::vector<uint32_t> contourEnds;
  image::Point viewport;
  bool clear = false;
  RGBA clearColor;
  std::vector<imageOp> imageOps;
  std::vector<pathOp*> pathOps;
  stablePool<pathOp> pathOpCache;
  quadSplitter qs;
  opCache pathCache;
  // Every painted rectangle under a transform other than the identity is a clip path, also
  // where its edges lie outside the pixels it paints: the work the shortcut in paint saves,
  // for tests that compare the two.
  bool paintedRectsArePaths = false;

  void reset(image::Point viewport);
  void collect(const internal::ops::Ops* ops, image::Point viewport);
  void collectOps(f32::Rectangle viewport);
  // Makes the new paths' cache entries; keptCoverage: the renderer renders kept contours from
  // their shapes (coverageCache::enabled), so a path whose contours are all kept gets no buffer.
  void buildPaths(driver::Device* ctx, bool keptCoverage);

  void save(uint32_t id, const f32::Affine2D& t);
  pathOp* addClipPath(drawState& state, bool hasPath, vertRange verts, const opKey& key, f32::Rectangle bounds,
                      f32::Point off);
  std::pair<vertRange, f32::Rectangle> buildVerts(std::span<const uint8_t> aux, const f32::Affine2D& t, bool outline,
                                                  float width);
  // A filled outline's segments into segCache, as buildVerts splits them, and its bounds.
  std::pair<vertRange, f32::Rectangle> buildSegments(std::span<const uint8_t> aux, const f32::Affine2D& t);
  // Vertices of the transformed rectangle's outline (none for the identity), its bounds, and the
  // transform from the bounds' unit square to the rectangle's own.
  struct transformedRect {
    vertRange verts;
    f32::Rectangle bounds;
    f32::Affine2D partial;
  };
  transformedRect boundsForTransformedRect(f32::Rectangle r, const f32::Affine2D& t);
  void splitAndEncode(f32::Point from, f32::Point ctrl, f32::Point to);
  void encodeQuad(f32::Point from, f32::Point ctrl, f32::Point to);

 private:
  void decodeToOutlineQuads(std::span<const uint8_t> aux, const f32::Affine2D& t);
  material materialFor(const drawState& state, f32::Rectangle bnd, f32::Point off, const f32::Affine2D& partial,
                       image::Rectangle r) const;
  void paint(drawState& state, f32::Rectangle viewport);
};

// ---- Programs ----

// A uniform record in host memory and the device buffer it is uploaded into before each draw.
struct uniformBuffer {
  std::unique_ptr<driver::Buffer> buf;
  std::span<const uint8_t> ptr;
  void release();
};

// A pipeline made the first time a frame binds it, from the description the renderer wrote
// when it was made. A frame draws with a few of the renderer's twenty pipelines, and a device
// may compile each for its state when it is made (a CPU Vulkan does): a window's first frame
// pays only for what it draws. The shaders are made with the renderer (shaderSet), so a
// shader the driver does not compile is still New's error; a device failure in making the
// pipeline is the frame's, which leaves out the draws that needed it (see gpu.h).
class lazyPipeline {
 public:
  lazyPipeline() = default;
  // err receives the first failure of any pipeline of the renderer; it outlives this.
  lazyPipeline(driver::Device* ctx, const driver::PipelineDesc& desc, base::Status* err)
      : ctx_(ctx), desc_(desc), err_(err) {}
  // The pipeline, made now if this is its first use; nullptr when making it failed (now or in
  // an earlier frame).
  driver::Pipeline* get();
  void Release();

 private:
  driver::Device* ctx_ = nullptr;
  driver::PipelineDesc desc_;
  base::Status* err_ = nullptr;
  std::unique_ptr<driver::Pipeline> p_;
  bool failed_ = false;
};

// The renderer's shaders, made with it and kept until its release for the pipelines that are
// made from them later; one of each source.
struct shaderSet {
  std::vector<std::pair<const driver::ShaderSource*, std::unique_ptr<driver::VertexShader>>> vertex;
  std::vector<std::pair<const driver::ShaderSource*, std::unique_ptr<driver::FragmentShader>>> fragment;
  base::Result<driver::VertexShader*> Vertex(driver::Device* ctx, const driver::ShaderSource& src);
  base::Result<driver::FragmentShader*> Fragment(driver::Device* ctx, const driver::ShaderSource& src);
  void release();
};

struct pipeline {
  lazyPipeline pipeline;
  std::unique_ptr<uniformBuffer> uniforms;
  // Uploads the record's current bytes and binds them.
  void UploadUniforms(driver::Device* ctx);
  void Release();
};

// 2 x 3 pipelines: [target kind: 0 output, 1 offscreen][material kind].
using colorPipelines = std::array<std::array<pipeline, 3>, 2>;

template <typename T>
std::span<const uint8_t> recordBytes(const T& rec) {
  return {reinterpret_cast<const uint8_t*>(&rec), sizeof(T)};
}

struct FBO {
  image::Point size;
  std::unique_ptr<driver::Texture> tex;
  int idle = 0;  // frames in a row past the pages a frame asked for
};

// The side of an atlas page's texture for a side of v: v, or where v is a power of two the next
// side that is none, up to max. A software rasteriser compiles a program anew for each kind of
// texture it samples, and a side that is a power of two makes a kind of its own: the frame's
// atlas pages had sides of any length and the line cache's 1024, so a window's first frame,
// which covers through both, compiled the cover program twice.
int npotSide(int v, int max);

// One atlas: a list of pages that only grow, up to MaxTextureSize: made 5 % over what was asked
// (its sides no powers of two: npotSide),
// and grown by a quarter in a direction in which a frame asked more than a page holds.
// A page past those a frame asks for is kept until kIdleFrames frames in a row have not asked
// for it: frames whose coverage needs one page more or less by turns (an edit re-flowing a
// paragraph) would otherwise make a page of megabytes anew every other frame, with every one
// of its memory pages faulted in again (a software rasteriser clears a texture's memory when
// it makes it, so a new page costs a page fault for each 4 KiB of it, in the frame that makes
// it). For the same reason a page is made anew only when none at hand holds what a frame asks:
// a page grows to hold both its old size and the new one while that costs at most twice the
// area asked, so sizes that vary a little each way settle on one page; a page replaced by
// another shape (a frame's areas laid out wide, the next frame's tall) is kept as a spare, at
// most kSpares of them, each until kIdleFrames frames have not taken it, and takes the page's
// place again when it holds what a frame asks. Pages larger than asked cost memory, all of it
// touched when the page is made, hence the bound of twice the area.
struct fboSet {
  static constexpr int kIdleFrames = 120;
  static constexpr int kSpares = 4;
  std::vector<FBO> fbos;
  std::vector<FBO> spares;  // idle: frames in a row that have not taken it
  void resize(driver::Device* ctx, driver::TextureFormat format, std::span<const image::Point> sizes);
  // Releases the pages from `from` on; from 0 the spares too.
  void delete_(int from);
};

class blitter {
 public:
  driver::Device* ctx = nullptr;
  image::Point viewport;
  colorPipelines pipelines;
  blitColUniforms colUniforms{};
  blitTexUniforms texUniforms{};
  blitLinearGradientUniforms linearGradientUniforms{};
  std::unique_ptr<driver::Buffer> quadVerts;
  // The colour ops of a frame, drawn in runs of one program from one vertex stream:
  // [target kind: 0 output, 1 offscreen][0 without clip, 1 through the coverage].
  std::array<std::array<lazyPipeline, 2>, 2> batchPipes;
  std::unique_ptr<driver::Buffer> batchBuf;
  int batchCap = 0;               // bytes of batchBuf
  std::vector<float> batchVerts;     // the stream, kBatchFloats floats a vertex
  std::vector<float> batchUploaded;  // what batchBuf holds

  void blit(materialType kind, bool offscreen, const material& m, f32::Point scale, f32::Point offset);
  void release();
};

// A batch vertex: clip-space position, coverage coordinate, colour with opacity applied.
inline constexpr int kBatchFloats = 8;

class coverer {
 public:
  driver::Device* ctx = nullptr;
  colorPipelines pipelines;
  coverTexUniforms texUniforms{};
  coverColUniforms colUniforms{};
  coverLinearGradientUniforms linearGradientUniforms{};

  void cover(materialType kind, bool offscreen, const material& m, f32::Point scale, f32::Point offset,
             f32::Point coverScale, f32::Point coverOffset);
  void release();
};

// Coverage of kept contours (contourPiece), by shape, on float pages that the renderer keeps
// across frames. An entry is rendered once, into a cleared part of a page, from the numbers of
// its key alone, and never moves: it holds the same values however it came to be there, so
// what the cache holds decides no pixel. When more than maxPages are in use at the start of a
// frame, the cache starts over; within a frame it takes the pages it needs. Four pages of
// 1024 x 1024 half floats are 8 MiB; the glyphs of a few sizes at every fraction of a pixel
// fit in one or two. A page's texture is only as tall as its shelves need (pageRows), so a
// window that has drawn a few labels holds a strip, not a page; a page that outgrows its
// texture gets a taller one, into which its texels are copied.
class coverageCache {
 public:
  static constexpr int kMaxSide = 64;  // a contour whose area is larger is stenciled with its path
  static constexpr int kMinRows = 64;  // the shortest texture a page gets
  int pageSide = 1024;                 // tests make them smaller
  int maxPages = 4;
  // The pages' side: never too small for the largest kept contour.
  int side() const { return std::max(pageSide, kMaxSide + 4); }
  // The rows the texture of page needs: its shelves' extent rounded up to a power of two, from
  // kMinRows up to side(). A side that is no power of two gets whole pages, since only a ratio
  // of powers of two keeps the copies' texture coordinates exact when a texture grows.
  int pageRows(size_t page) const;

  struct entry {
    int page = 0;
    image::Point pos, size;
    uint64_t hash = 0;
    std::vector<float> shape;
  };
  // Places on pages in shelves of heights rounded up to 4 px.
  struct shelf {
    int page = 0, y = 0, h = 0, x = 0;
  };
  // An entry still to be rendered this frame, from its shape.
  struct miss {
    int entry = 0;
  };
  std::vector<entry> entries;
  std::unordered_multimap<uint64_t, int> index;  // hash -> entry
  std::vector<shelf> shelves;
  std::vector<int> pageBottom;  // each page's first row no shelf holds
  std::vector<FBO> pages;
  std::vector<bool> fresh;  // a page whose texture must be cleared before its next use
  std::vector<miss> misses;
  uint32_t epoch = 1;       // changes when the cache starts over
  // Off: every path is stenciled whole (for tests). Set before the first frame: a path built
  // while it is on may have no vertices of its own.
  bool enabled = true;

  // The entry for a kept contour (found again, or placed and listed as a miss to render).
  int lookup(contourPiece& c, std::span<const float> shape);
  // Starts over when more pages than kept are in use; at the start of a frame.
  void frame();
  void release();

 private:
  placement place(image::Point size);
};

// Coverage of whole paths whose contours are all kept (lines of glyphs), over the clip each is
// drawn with, on float pages kept across frames. A frame that draws such a path again over the
// same clip relative to it (text pushed down by a line, scrolled by whole pixels, drawn as the
// last frame drew it) samples it there and renders nothing for it; a new one is rendered once,
// whole, from the kept contours' coverage as the frame's coverage atlas would get it (the same
// copies in the same order onto zero), so the values are the same to the last bit wherever it
// lies. An entry's place is never reused until the cache starts over, which it does at the
// start of a frame once more than maxPages pages are in use; it then keeps maxPages textures,
// or every page when one frame alone filled them (a large window full of text), so that such
// frames do not make and fault in pages anew each time. Paths larger than a page, or with a
// contour not kept, take the frame's atlas as before.
class lineCache {
 public:
  static constexpr int kFirstPage = 1 << 20;  // placements from this index on name its pages
  // Pages of 2 MiB (half floats), three of them. Pages half as tall held the same window's text
  // over twice the pages, and its keys took 1-5 ms more in key_window_bench (more passes, and
  // cover draws broken up by page), for 1 MiB less at a window of labels. Their sides are no
  // powers of two, as the frame's atlas pages' are not (npotSide): the cover program samples
  // both, and a software rasteriser compiles it for each kind.
  image::Point pageSize{1023, 1023};  // tests make them smaller
  int maxPages = 3;
  // Off: every path takes the frame's atlas (for tests). Set before the first frame.
  bool enabled = true;

  struct entry {
    int page = 0;
    image::Point pos;
    bool ready = false;   // rendered
    uint64_t made = 0;    // the frame that placed it
  };
  // An entry placed this frame, to render from the path's kept contours.
  struct pending {
    int entry = 0;
    const pathOp* path = nullptr;
    opCacheValue* value = nullptr;
  };
  std::vector<entry> entries;
  std::vector<pending> fresh;
  detail::packer pack;
  std::vector<FBO> pages;
  std::vector<bool> dirty;  // a page whose texture must be cleared before its next pass
  uint32_t epoch = 1;
  uint64_t frameNo = 0;
  uint64_t epochFrame = 0;  // the frame that started the epoch
  size_t found = 0;  // paths that found their coverage here, over the cache's life (for tests)

  // Starts a frame: entries placed by a frame that did not render them are dropped, and the
  // cache starts over past maxPages.
  void frame();
  // Places p's coverage on a page (p.place), found again or made; false when it does not fit.
  bool place(pathOp& p, opCacheValue& v);
  void release();
};

class stenciler {
 public:
  driver::Device* ctx = nullptr;
  struct {
    detail::pipeline pipeline;
    stencilUniforms uniforms{};
  } pipeline;
  struct {
    detail::pipeline pipeline;
    intersectUniforms uniforms{};
  } ipipeline;
  // The intersect program drawing lists of quads whose corners carry the coverage coordinates
  // themselves (its transforms left at the identity): a pass's multiplications in few draws.
  lazyPipeline ipipeList;
  std::unique_ptr<driver::Buffer> isectBuf;
  int isectCap = 0;
  std::vector<float> isectVerts;
  fboSet fbos;
  fboSet intersections;
  std::unique_ptr<driver::Buffer> indexBuf;
  coverageCache kept;
  lineCache lines;
  // Adds kept coverage into the coverage pages: batch.frag's copy, by (one, one) blending.
  lazyPipeline copyPipe;
  std::unique_ptr<driver::Buffer> copyBuf;  // the frame's copy quads
  int copyCap = 0;
  std::vector<float> copyVerts;
  // A run of copy quads into one coverage page from one page of kept coverage.
  struct copyRun {
    int page = 0, from = 0;
    int first = 0, count = 0;  // vertices in the stream
  };
  std::vector<copyRun> copyRuns;  // in the order of the ops, so by coverage page
  // The copies that render the line cache's new entries (their page: kFirstPage on), in the
  // stream of copyVerts.
  std::vector<copyRun> lineRuns;
  // The coverage page of a placement index: a page of the frame's atlas, or of the line cache.
  const FBO& coverPage(int idx) const {
    return idx >= lineCache::kFirstPage ? lines.pages[size_t(idx - lineCache::kFirstPage)] : fbos.fbos[size_t(idx)];
  }
  // A kept page that outgrew its texture this frame: the old texture, until its content is
  // copied (renderGrownPages) by the quad at vertex first of the copy stream.
  struct grownPage {
    int page = 0, first = 0;
    FBO old;
  };
  std::vector<grownPage> grown;
  // The stencil vertices of the frame's new kept entries, made from their shapes.
  std::unique_ptr<driver::Buffer> missBuf;
  int missCap = 0;
  std::vector<float> missVerts;
  // A frame whose new entries made a stream larger than this (the first frames of a window, a
  // text opened) is a burst: its vertices are freed once uploaded and its device buffer once the
  // frame has ended, instead of kept for the next frame, which renders a few entries at most,
  // and the frame ends by giving the heap's free pages back (gpu::frame).
  static constexpr size_t kBurstFloats = 64 << 10;
  bool burst = false;
  std::vector<opCacheValue*> clipValues;  // the frame's cache entries of its clip paths
  std::vector<image::Rectangle> pageBounds;  // per page, what a pass of the frame renders

  // Renders the coverage of a path's segments [first, first + n/4) over clip (page pixels,
  // the path offset by off) at pos of the bound page.
  void stencilPath(image::Rectangle clip, image::Point pos, f32::Point off, int n, driver::Buffer* buf, int first = 0);
  void release();

  // The steps of renderer::stencilClips.
  // Looks up the clip paths' cache entries (clipValues) and lists the copy quads of their kept
  // contours that the frame samples (copyRuns, copyVerts), placing new kept entries.
  void listKeptCopies(opCache& cache, std::span<pathOp* const> ops, std::span<const image::Rectangle> areas);
  void listKeptCopies(const pathOp& p, opCacheValue& v, std::span<const image::Rectangle> areas);
  // Appends to runs the copies of v's kept contours for p placed at pos on page (of size
  // pageSize), within sampled (page pixels).
  void appendKeptCopies(std::vector<copyRun>& runs, const pathOp& p, opCacheValue& v, int page, image::Point pos,
                        image::Point pageSize, image::Rectangle sampled);
  // Lists the copies of the line cache's new entries (lineRuns) and gives its pages textures.
  void listLineCopies();
  // Renders the line cache's new entries into its pages.
  void renderLines();
  // Gives each page a texture of the rows it needs now, before anything of the frame is
  // uploaded: a page that outgrew its texture gets a taller one, listed in grown with a quad
  // that copies the old one's rows, and the copy quads listed from it are scaled to its height.
  void sizeKeptPages();
  // Copies what each page that grew this frame held into its taller texture.
  void renderGrownPages();
  // Renders the kept entries placed this frame from their shapes into the pages sized for them.
  void renderKeptMisses();
  // One pass per coverage page: each path's coverage where the frame samples it, then the copies.
  void renderCoverage(std::span<pathOp* const> ops, std::span<const image::Rectangle> areas);
  void stencilOp(const pathOp& p, const opCacheValue* v);
  // Draws the page's copy runs from run on, and ends its pass.
  void endCoveragePass(int page, size_t& run);
};

class pather {
 public:
  driver::Device* ctx = nullptr;
  image::Point viewport;
  std::unique_ptr<detail::stenciler> stenciler;
  std::unique_ptr<detail::coverer> coverer;

  void release();
};

class renderer {
 public:
  driver::Device* ctx = nullptr;
  std::unique_ptr<detail::blitter> blitter;
  std::unique_ptr<detail::pather> pather;
  detail::packer packer;         // coverage atlas
  detail::packer intersections;  // intersection atlas
  detail::packer layers;         // layer atlas
  fboSet layerFBOs;
  bool warnedTooLarge = false;  // the one warning about areas too large for an atlas page
  shaderSet shaders;
  base::Status pipelineErr;  // the first pipeline that could not be made; every Frame's error since

  void release();
  // Says once per renderer that an area does not fit an empty atlas page.
  void warnTooLarge(image::Point size);

  driver::Texture* texHandle(textureCache& cache, const imageOpData& data);
  driver::Texture* sharedTexHandle(textureCache& cache, const imageOpData& data);

  // The frame's steps (the collection's counterparts live in drawOps).
  // Places the coverage of the paths that the line cache takes on its pages.
  void placeLines(opCache& cache, std::span<pathOp* const> ops);
  // Places the other paths' coverage in the frame's atlas.
  void packStencils(std::vector<pathOp*>& ops);
  // Sizes the coverage, intersection and layer atlases to what their packers placed.
  void sizeAtlases();
  // Renders the coverage of the clip paths that ops drawn sample; areas, when not empty, are
  // the only pixels a partial frame draws: kept contours wholly outside them are left out.
  void stencilClips(opCache& cache, std::span<pathOp* const> ops, std::span<const image::Rectangle> areas = {});
  void packIntersections(std::span<imageOp> ops);
  void prepareIntersections(std::span<const imageOp> ops);
  // Renders the clip intersections of the ops drawn; partial: the frame draws only some areas
  // (the ops outside them culled).
  void intersect(std::span<const imageOp> ops, bool partial = false);
  void uploadImages(textureCache& cache, std::span<imageOp> ops);
  void prepareDrawOps(std::span<const imageOp> ops);
  // Drops empty layers and places the rest; the list is changed in place.
  void packLayers(std::vector<opacityLayer>& layers);
  void drawLayers(std::span<opacityLayer> layers, std::span<imageOp> ops);
  void drawOps(bool offscreen, image::Point off, image::Point viewport, std::span<const imageOp> ops);
  // Writes the quads of the colour ops into the batch stream, each for the pass that draws it
  // (its innermost opacity layer's or the output's), and uploads the stream: before any pass,
  // since a device may copy into buffers only outside them.
  void batchOps(std::span<imageOp> ops, std::span<const opacityLayer> ls, image::Point viewport);
};

// The part of p's place on its page whose coverage the frame samples, and so the only part
// stenciled. A partial frame draws only inside areas, and a pixel's coverage is the sum over the
// path's segments of what each adds to that pixel alone, so coverage left out elsewhere changes
// no bit inside: the bounds of the areas within the path's clip. The whole place in a frame
// drawn whole (no areas).
image::Rectangle sampledPart(const pathOp& p, std::span<const image::Rectangle> areas);

// Grows the clip of every node from p to the root to cover c.
void expandPathOp(pathOp* p, image::Rectangle c);

// Builds the renderer's shaders and buffers and describes its pipelines (made on first use);
// on a device error releases what it made and returns the error.
[[nodiscard]] base::Result<std::unique_ptr<renderer>> newRenderer(driver::Device* ctx);

// Describes the 2 x 3 pipelines of one program family, made on first use from shaders made now
// (kept in shaders) and uniform buffers made now; on an error releases the buffers it made.
[[nodiscard]] base::Result<colorPipelines> createColorPrograms(driver::Device* ctx, shaderSet& shaders,
                                                               base::Status* err, const driver::ShaderSource& vsSrc,
                                                               const driver::ShaderSource (&fsSrc)[3],
                                                               std::array<std::span<const uint8_t>, 3> uniforms);

// Makes every pipeline not made yet, as a renderer did when it was made: for tests comparing
// what a frame draws with pipelines made on first use. Inside a frame of the device.
[[nodiscard]] base::Status makeEveryPipeline(renderer& r);

// ---- Damage ----

// What one image op puts on the target, by content: the pixels it may touch and a hash of
// everything that decides their colours (material, each clip path up to the root, the opacity
// layers around it). Equal prints draw equal pixels.
struct opPrint {
  image::Rectangle bounds;
  uint64_t hash = 0;
  friend bool operator==(const opPrint&, const opPrint&) = default;
};

// The prints of the collected ops, in drawing order: after the atlases are laid out and sized
// (where a clip's coverage lies decides its last bits), before the draws change the ops.
// frameNo tells frames apart for ops whose content cannot be compared (shared images).
void printOps(const drawOps& d, const renderer& r, std::vector<opPrint>& out, uint64_t frameNo);

// The working lists of damageBetween, kept from frame to frame.
struct damageScratch {
  std::vector<std::pair<uint64_t, int>> order;  // the earlier frame's (key, position), sorted
  std::vector<uint32_t> used;
  std::vector<bool> matched;
};

// The bounds of the area whose pixels differ between two frames of the same viewport and
// clear: ops without an equal in the other frame, and ops whose order among the others
// changed. Empty when the frames draw alike. rects, when given, receives the bounds of each
// such op (of either frame).
image::Rectangle damageBetween(std::span<const opPrint> prev, std::span<const opPrint> next, damageScratch& s,
                               std::vector<image::Rectangle>* rects = nullptr);

// Joins damaged rectangles where drawing their union costs little more than drawing each (see
// damage.cpp), then the cheapest pairs until at most maxRects are left. Empty ones go. The
// result covers every pixel the input did.
void mergeDamage(std::vector<image::Rectangle>& rects, size_t maxRects);

// What the renderer remembers of the frames it drew, to redraw only what changed when the
// target keeps its content.
struct damageTracker {
  static constexpr int kHistory = 5;  // frames whose damage is remembered, this one's included
  // Rectangles a frame draws at most: each is a pass over the output with the ops it meets.
  static constexpr size_t kMaxRects = 16;
  std::vector<opPrint> prints, lastPrints;
  bool valid = false;  // lastPrints, viewport and clear describe the last frame
  image::Point viewport;
  RGBA clearColor;
  // The frames' damage as rectangles, newest first; each list keeps its capacity.
  std::array<std::vector<image::Rectangle>, kHistory> history{};
  int historyLen = 0;
  std::vector<image::Rectangle> areas;  // what the frame of the last next draws
  std::vector<std::shared_ptr<const void>> lastImages;  // the last frame's image identities
  uint64_t frameNo = 0;
  damageScratch scratch;

  // The area to draw this frame into a target that holds the frame drawn age frames ago
  // (0: unknown), and records this frame. The whole viewport when the age is unknown, the
  // history is too short, or the viewport or clear changed. Returns its bounds; areas holds
  // it as at most kMaxRects rectangles (they may overlap), empty when nothing is drawn.
  image::Rectangle next(const detail::drawOps& d, const renderer& r, int age);
};

// The renderer as the window uses it.
class gpu final : public GPU {
 public:
  textureCache cache;
  detail::drawOps drawOps;
  std::unique_ptr<driver::Device> ctx;
  std::unique_ptr<detail::renderer> renderer;

  damageTracker damage;
  int bufferAge = 0;        // for the next frame only
  bool keepsFreed = false;  // the allocator keeps freed memory for the frames (keepFrameMemory)
  image::Rectangle drawn;   // what the last frame drew
  // Test builds: every partial frame is drawn a second time whole, and the program stops at
  // the first pixel where the two differ (VETRA_GPU_CHECK_PARTIAL=1 in the environment).
  bool checkPartial = false;
  std::vector<imageOp> checkOps;  // the ops as collected, for the second drawing

  void Clear(image::color::NRGBA color) override;
  void SetBufferAge(int age) override { bufferAge = age; }
  image::Rectangle Drawn() const override { return drawn; }
  base::Result<void> Frame(const op::Ops& ops, const driver::RenderTarget* target, image::Point viewport) override;
  void Release() override;

  void collect(image::Point viewport, const internal::ops::Ops* ops);
  base::Result<void> frame(const driver::RenderTarget* target);

 private:
  // The frame's steps from the coverage on, within areas (the whole viewport unless partial):
  // ops outside them are not drawn and clip paths that only they sample get no coverage.
  void draw(driver::Texture* output, std::span<const image::Rectangle> areas, bool partial, bool clear);
  std::vector<uint8_t> passCulled;  // draw's culling of the ops for the whole frame, kept
  // The partial frame just drawn against the same ops drawn whole into the same output.
  void checkWhole(driver::Texture* output, image::Rectangle area, bool clear);
};

}  // namespace vetra::gpu::detail
