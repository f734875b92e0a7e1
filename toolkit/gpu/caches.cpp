// The texture cache, the path cache, the atlas packer and the atlas page sets.
#include "toolkit/gpu/renderer.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <string_view>

#include <fmt/format.h>

#include "base/panic.h"

namespace vetra::gpu::detail {

// ---- packer ----

void packer::clear() {
  sizes.clear();
  spaces.clear();
}

void packer::newPage() {
  sizes.push_back({0, 0});
  spaces.clear();
  spaces.push_back(image::Rect(0, 0, 1000000, 1000000));
}

bool packer::cheaper(image::Point a, image::Point b) const {
  const int64_t areaA = int64_t(a.X) * a.Y, areaB = int64_t(b.X) * b.Y;
  if (!squarest) return areaA < areaB;
  const int sideA = std::max(a.X, a.Y), sideB = std::max(b.X, b.Y);
  return sideA < sideB || (sideA == sideB && areaA < areaB);
}

std::optional<placement> packer::tryAdd(image::Point s) {
  if (sizes.empty() || spaces.empty()) return std::nullopt;
  int best = -1;
  image::Point bestSize = maxDims;
  image::Point last = sizes.back();
  for (size_t i = 0; i < spaces.size(); i++) {
    const image::Rectangle& space = spaces[i];
    if (space.Dx() < s.X || space.Dy() < s.Y) continue;
    image::Point sz = last;
    if (space.Min.X + s.X > sz.X) {
      if (space.Min.X + s.X > maxDims.X) continue;
      sz.X = space.Min.X + s.X;
    }
    if (space.Min.Y + s.Y > sz.Y) {
      if (space.Min.Y + s.Y > maxDims.Y) continue;
      sz.Y = space.Min.Y + s.Y;
    }
    if (cheaper(sz, bestSize)) {
      best = int(i);
      bestSize = sz;
    }
  }
  if (best < 0) return std::nullopt;
  image::Rectangle space = spaces[best];
  spaces[best] = spaces.back();
  spaces.pop_back();
  if (space.Dy() > s.Y) spaces.push_back({{space.Min.X, space.Min.Y + s.Y}, space.Max});
  if (space.Dx() > s.X) spaces.push_back({{space.Min.X + s.X, space.Min.Y}, {space.Max.X, space.Min.Y + s.Y}});
  int idx = int(sizes.size()) - 1;
  sizes[idx] = bestSize;
  return placement{idx, space.Min};
}

std::optional<placement> packer::add(image::Point s) {
  if (auto p = tryAdd(s)) return p;
  newPage();
  return tryAdd(s);
}

// ---- texture cache ----

textureCacheValue* textureCache::get(const textureCacheKey& key) {
  auto it = res.find(key);
  if (it == res.end()) return nullptr;
  it->second.used = true;
  it->second.idle = 0;
  return &it->second;
}

std::unique_ptr<texture> textureCache::takeSpare(image::Point size, uint8_t filter) {
  for (size_t i = 0; i < spare.size(); i++) {
    if (spare[i]->size == size && spare[i]->filter == filter) {
      std::unique_ptr<texture> t = std::move(spare[i]);
      spare[i] = std::move(spare.back());
      spare.pop_back();
      return t;
    }
  }
  return nullptr;
}

void textureCache::put(textureCacheKey key, std::unique_ptr<texture> tex) {
  auto [it, fresh] = res.try_emplace(std::move(key));
  if (!fresh && it->second.used) base::panic(fmt::format("key exists, {}", fmt::ptr(it->first.id)));
  if (!fresh && it->second.tex && it->second.tex->tex) it->second.tex->tex->Release();
  it->second = textureCacheValue{true, 0, std::move(tex)};
}

void textureCache::drop(const textureCacheKey& key) {
  auto it = res.find(key);
  if (it == res.end()) return;
  if (it->second.tex && it->second.tex->tex) it->second.tex->tex->Release();
  res.erase(it);
}

void textureCache::frame() {
  for (auto& t : spare) t->tex->Release();
  spare.clear();
  for (auto it = res.begin(); it != res.end();) {
    textureCacheValue& v = it->second;
    if (v.used) {
      if (v.tex->lock) v.tex->lock->ReleaseShared();
      v.used = false;
      ++it;
      continue;
    }
    if (v.tex->lock && v.idle < 8) {
      v.idle++;
      ++it;
      continue;
    }
    if (v.tex->hasSrc && spare.size() < 2) {
      v.tex->hasSrc = false;
      spare.push_back(std::move(v.tex));
    } else {
      v.tex->tex->Release();
    }
    it = res.erase(it);
  }
}

void textureCache::release() {
  for (auto& [k, v] : res) v.tex->tex->Release();
  for (auto& t : spare) t->tex->Release();
  res.clear();
  spare.clear();
}

// ---- path cache ----

opKey opKey::SetTransform(const f32::Affine2D& t) const {
  opKey k = *this;
  auto [sx, hx, ox, hy, sy, oy] = t.Elems();
  k.sx = sx, k.hx = hx, k.sy = sy, k.hy = hy;
  k.ox = ox, k.oy = oy;
  return k;
}

opKey opKey::WithSegments(std::span<const uint8_t> s) const {
  opKey k = *this;
  k.segments = s;
  k.segHash = std::hash<std::string_view>()(std::string_view(reinterpret_cast<const char*>(s.data()), s.size()));
  return k;
}

bool operator==(const opKey& a, const opKey& b) {
  return a.segHash == b.segHash && a.outline == b.outline && a.strokeWidth == b.strokeWidth && a.sx == b.sx &&
         a.hx == b.hx && a.sy == b.sy && a.hy == b.hy && a.ox == b.ox && a.oy == b.oy && a.rect == b.rect &&
         (a.segments.data() == b.segments.data() ? a.segments.size() == b.segments.size()
                                                 : std::ranges::equal(a.segments, b.segments));
}

size_t opKeyHash::operator()(const opKey& k) const {
  // Equal floats hash alike: -0 and +0 both hash as 0.
  auto bits = [](float v) { return uint64_t(std::bit_cast<uint32_t>(v == 0 ? 0.0f : v)); };
  uint64_t h = k.segHash;
  for (uint64_t x : {bits(k.strokeWidth) << 1 | uint64_t(k.outline), bits(k.sx) << 32 | bits(k.hx),
                     bits(k.sy) << 32 | bits(k.hy), bits(k.ox) << 32 | bits(k.oy),
                     bits(k.rect.Min.X) << 32 | bits(k.rect.Min.Y), bits(k.rect.Max.X) << 32 | bits(k.rect.Max.Y)}) {
    h = (h ^ x) * 0x9E3779B97F4A7C15ull;
    h ^= h >> 29;
  }
  return size_t(h);
}

size_t opAliasHash::operator()(const opAlias& a) const {
  opKey k = a.terms;
  k.segHash = uint64_t(reinterpret_cast<uintptr_t>(a.at.ops)) ^ (uint64_t(a.at.pc) << 32 | a.at.version);
  return opKeyHash()(k);
}

namespace {

size_t entryBytes(const opCacheValue& v) {
  return v.segments.size() + (v.data.data ? size_t(v.data.ncurves) * 32 : 0) +
         v.pieces.size() * sizeof(contourPiece) + v.shapes.size() * sizeof(float);
}

}  // namespace

opCacheValue* opCache::get(const opKey& key) {
  auto it = index.find(key);
  if (it == index.end()) return nullptr;
  opCacheValue& v = cache[size_t(it->second)];
  v.lastUse = frameNo;
  return &v;
}

opCacheValue* opCache::getAlias(const opAlias& a) {
  auto it = aliases.find(a);
  if (it == aliases.end()) return nullptr;
  opCacheValue& v = cache[size_t(it->second.slot)];
  if (!v.live || v.gen != it->second.gen) return nullptr;
  it->second.lastUse = frameNo;
  v.lastUse = frameNo;
  return &v;
}

void opCache::putAlias(const opAlias& a, const opKey& key) {
  auto it = index.find(key);
  if (it == index.end()) return;
  aliases[a] = {it->second, cache[size_t(it->second)].gen, frameNo};
}

opCacheValue& opCache::put(const opKey& key, opCacheValue v) {
  auto it = index.find(key);
  if (it != index.end()) {
    opCacheValue& old = cache[size_t(it->second)];
    bytes -= entryBytes(old);
    if (old.data.data && old.data.data != v.data.data) old.data.data->Release();
    old.data = std::move(v.data);
    old.bounds = v.bounds;
    old.pieces = std::move(v.pieces);
    old.shapes = std::move(v.shapes);
    old.lastUse = frameNo;
    bytes += entryBytes(old);
    return old;
  }
  v.segments.assign(key.segments.begin(), key.segments.end());
  v.key = key;
  v.key.segments = v.segments;  // the heap copy keeps its address when the entry moves
  v.lastUse = frameNo;
  v.live = true;
  v.gen = ++gens;
  bytes += entryBytes(v);
  int slot;
  if (!freelist.empty()) {
    slot = freelist.back();
    freelist.pop_back();
    cache[size_t(slot)] = std::move(v);
  } else {
    slot = int(cache.size());
    cache.push_back(std::move(v));
  }
  index.emplace(cache[size_t(slot)].key, slot);
  return cache[size_t(slot)];
}

void opCache::evict(int slot) {
  opCacheValue& v = cache[size_t(slot)];
  index.erase(v.key);
  bytes -= entryBytes(v);
  if (v.data.data) v.data.data->Release();
  v = opCacheValue{};
  freelist.push_back(slot);
}

void opCache::frame() {
  // Bytes of the entries without vertices of their own that the frame did not draw.
  size_t stale = 0;
  for (const opCacheValue& v : cache) {
    if (v.live && v.lastUse < frameNo && !v.data.data) stale += entryBytes(v);
  }
  if (bytes > byteCap || stale > staleCap) {
    std::vector<int>& old = evictScratch;
    old.clear();
    for (size_t i = 0; i < cache.size(); i++) {
      if (cache[i].live && cache[i].lastUse < frameNo) old.push_back(int(i));
    }
    std::sort(old.begin(), old.end(),
              [&](int a, int b) { return cache[size_t(a)].lastUse < cache[size_t(b)].lastUse; });
    for (int slot : old) {
      if (bytes <= byteCap && stale <= staleCap) break;
      opCacheValue& v = cache[size_t(slot)];
      if (bytes <= byteCap && v.data.data) continue;
      if (!v.data.data) stale -= entryBytes(v);
      evict(slot);
    }
  }
  if (aliases.size() > std::max<size_t>(1024, 2 * index.size())) {
    std::erase_if(aliases, [&](const auto& kv) { return kv.second.lastUse + 1 < frameNo; });
  }
  frameNo++;
}

void opCache::release() {
  for (size_t i = 0; i < cache.size(); i++) {
    if (cache[i].live) evict(int(i));
  }
  index.clear();
  freelist.clear();
  cache.clear();
  aliases.clear();
  bytes = 0;
}

// ---- kept contour coverage ----

placement coverageCache::place(image::Point size) {
  const int h = (size.Y + 3) / 4 * 4;
  for (shelf& s : shelves) {
    if (s.h != h || s.x + size.X > side()) continue;
    placement at{s.page, {s.x, s.y}};
    s.x += size.X;
    return at;
  }
  if (pageBottom.empty() || pageBottom.back() + h > side()) {
    pageBottom.push_back(0);
    if (fresh.size() < pageBottom.size()) fresh.push_back(true);
  }
  const int page = int(pageBottom.size()) - 1;
  shelves.push_back({page, pageBottom.back(), h, size.X});
  pageBottom.back() += h;
  return {page, {0, shelves.back().y}};
}

int coverageCache::pageRows(size_t page) const {
  const int s = side();
  if ((s & (s - 1)) != 0) return s;
  int rows = kMinRows;
  while (rows < pageBottom[page] && rows < s) rows *= 2;
  return std::min(rows, s);
}

int coverageCache::lookup(contourPiece& c, std::span<const float> shape) {
  if (c.epoch == epoch && c.entry >= 0 && size_t(c.entry) < entries.size() && entries[size_t(c.entry)].hash == c.hash) {
    return c.entry;
  }
  const image::Point size = c.area.Size();
  for (auto [it, end] = index.equal_range(c.hash); it != end; ++it) {
    const entry& e = entries[size_t(it->second)];
    if (e.size == size && std::ranges::equal(e.shape, shape)) {
      c.epoch = epoch;
      c.entry = it->second;
      return c.entry;
    }
  }
  const placement at = place(size);
  entry e;
  e.page = at.Idx;
  e.pos = at.Pos;
  e.size = size;
  e.hash = c.hash;
  e.shape.assign(shape.begin(), shape.end());
  const int idx = int(entries.size());
  entries.push_back(std::move(e));
  index.emplace(c.hash, idx);
  misses.push_back({idx});
  c.epoch = epoch;
  c.entry = idx;
  return idx;
}

namespace {

// Releases the textures of the pages from the first'th on and drops those pages.
void dropPages(std::vector<FBO>& pages, size_t first) {
  for (size_t i = first; i < pages.size(); i++) {
    if (pages[i].tex) pages[i].tex->Release();
  }
  if (pages.size() > first) pages.resize(first);
}

}  // namespace

void coverageCache::frame() {
  misses.clear();
  if (pageBottom.size() <= size_t(maxPages)) return;
  entries.clear();
  index.clear();
  shelves.clear();
  pageBottom.clear();
  dropPages(pages, size_t(maxPages));
  fresh.assign(pages.size(), true);
  epoch++;
}

void coverageCache::release() {
  dropPages(pages, 0);
  entries.clear();
  index.clear();
  shelves.clear();
  pageBottom.clear();
  fresh.clear();
  misses.clear();
  epoch++;
}

// ---- line cache ----

void lineCache::frame() {
  frameNo++;
  fresh.clear();
  if (pack.maxDims == pageSize && pack.sizes.size() <= size_t(maxPages)) return;
  // Pages of another size (a test's) are made anew; pages past maxPages go, unless the epoch
  // lasted one frame.
  size_t keep = size_t(maxPages);
  if (epochFrame + 1 == frameNo) keep = std::max(keep, pack.sizes.size());
  dropPages(pages, pack.maxDims == pageSize ? keep : 0);
  epochFrame = frameNo;
  dirty.assign(pages.size(), true);
  entries.clear();
  pack.clear();
  pack.maxDims = pageSize;
  epoch++;
}

bool lineCache::place(pathOp& p, opCacheValue& v) {
  const image::Point off{int(p.off.X), int(p.off.Y)};
  const image::Rectangle rel = p.clip.Sub(off);
  int idx = v.lineEntry;
  // Found when rendered, or placed earlier in this frame by another op of the same path.
  const bool hit = v.lineEpoch == epoch && idx >= 0 && size_t(idx) < entries.size() && v.lineClip == rel &&
                   (entries[size_t(idx)].ready || entries[size_t(idx)].made == frameNo);
  if (hit) {
    found++;
  } else {
    const image::Point size = p.clip.Size();
    // A page holds at most its size less a pixel in one direction (packer).
    if (size.X > pageSize.X || size.Y > pageSize.Y || size == pageSize) return false;
    const std::optional<placement> at = pack.add(size);
    if (!at) return false;
    idx = int(entries.size());
    entries.push_back({at->Idx, at->Pos, false, frameNo});
    fresh.push_back({idx, &p, &v});
    v.lineEpoch = epoch;
    v.lineEntry = idx;
    v.lineClip = rel;
  }
  const entry& e = entries[size_t(idx)];
  p.place = {kFirstPage + e.page, e.pos};
  p.placed = true;
  return true;
}

void lineCache::release() {
  dropPages(pages, 0);
  dirty.clear();
  entries.clear();
  fresh.clear();
  pack.clear();
  epoch++;
}

// ---- atlas pages ----

namespace {

bool holds(const FBO& f, image::Point size) { return f.tex && size.X <= f.size.X && size.Y <= f.size.Y; }

int64_t area(image::Point p) { return int64_t(p.X) * p.Y; }

}  // namespace

int npotSide(int v, int max) {
  while (v > 0 && v < max && (v & (v - 1)) == 0) v++;
  return v;
}

void fboSet::resize(driver::Device* ctx, driver::TextureFormat format, std::span<const image::Point> sizes) {
  if (fbos.size() < sizes.size()) fbos.resize(sizes.size());
  const int maxSize = ctx->Caps().MaxTextureSize;
  for (FBO& s : spares) s.idle++;
  for (size_t i = 0; i < sizes.size(); i++) {
    FBO& f = fbos[i];
    f.idle = 0;
    const image::Point sz = sizes[i];
    if (holds(f, sz)) continue;
    // The smallest spare that holds the size takes the page's place; the page becomes a spare.
    size_t best = spares.size();
    for (size_t j = 0; j < spares.size(); j++) {
      if (holds(spares[j], sz) && (best == spares.size() || area(spares[j].size) < area(spares[best].size))) best = j;
    }
    if (best < spares.size()) {
      std::swap(f, spares[best]);
      f.idle = 0;
      spares[best].idle = 0;
      if (!spares[best].tex) spares.erase(spares.begin() + long(best));
      continue;
    }
    image::Point grown{std::min(maxSize, sz.X * 105 / 100), std::min(maxSize, sz.Y * 105 / 100)};
    // A page that has become too small in a direction grows by a quarter there: sizes that
    // creep up key by key (a line typed into) then remake it once, not every few frames.
    if (f.tex && sz.X > f.size.X) grown.X = std::min(maxSize, sz.X * 125 / 100);
    if (f.tex && sz.Y > f.size.Y) grown.Y = std::min(maxSize, sz.Y * 125 / 100);
    // Grown in both directions over the page it replaces while that costs at most twice the
    // area asked: sizes that vary a little in each direction then find a page that holds them
    // all. Otherwise the replaced page is kept as a spare for frames that ask its shape again.
    bool spareOld = false;
    if (f.tex) {
      const image::Point both{std::max(grown.X, f.size.X), std::max(grown.Y, f.size.Y)};
      if (area(both) <= 2 * area(grown)) {
        grown = both;
      } else {
        spareOld = true;
      }
    }
    grown = {npotSide(grown.X, maxSize), npotSide(grown.Y, maxSize)};
    auto tex = ctx->NewTexture(format, grown.X, grown.Y, driver::TexFilterNearest, driver::TexFilterNearest,
                               driver::BindingSampled | driver::BindingTarget);
    if (!tex) base::panic(tex.error().Message());
    if (spareOld) {
      f.idle = 0;
      spares.push_back(std::move(f));
    } else if (f.tex) {
      f.tex->Release();
    }
    f = FBO{grown, std::move(*tex), 0};
    // Spares the new page holds whole are of no more use.
    std::erase_if(spares, [&](FBO& s) {
      if (!holds(f, s.size)) return false;
      s.tex->Release();
      return true;
    });
  }
  size_t keep = fbos.size();
  for (size_t i = sizes.size(); i < fbos.size(); i++) fbos[i].idle++;
  while (keep > sizes.size() && fbos[keep - 1].idle > kIdleFrames) keep--;
  delete_(int(keep));
  // Spares idle past kIdleFrames go, and past kSpares the longest idle.
  std::stable_sort(spares.begin(), spares.end(), [](const FBO& a, const FBO& b) { return a.idle < b.idle; });
  while (!spares.empty() && (spares.size() > size_t(kSpares) || spares.back().idle > kIdleFrames)) {
    spares.back().tex->Release();
    spares.pop_back();
  }
}

void fboSet::delete_(int from) {
  for (size_t i = size_t(from); i < fbos.size(); i++) {
    if (fbos[i].tex) fbos[i].tex->Release();
  }
  if (size_t(from) < fbos.size()) fbos.resize(size_t(from));
  if (from > 0) return;
  for (FBO& s : spares) s.tex->Release();
  spares.clear();
}

// ---- image textures ----

namespace {

std::pair<driver::TextureFilter, driver::TextureFilter> imageFilters(uint8_t filter) {
  if (filter == 0) return {driver::TexFilterLinearMipmap, driver::TexFilterLinear};
  return {driver::TexFilterNearest, driver::TexFilterNearest};
}

void setTextureFilter(driver::Texture* tex, uint8_t filter) {
  auto* f = dynamic_cast<driver::FilterSettable*>(tex);
  if (!f) return;
  driver::TextureFilter tf = filter == 1 ? driver::TexFilterNearest : driver::TexFilterLinear;
  if (auto r = f->SetFilter(tf, tf); !r) base::panic(r.error().Message());
}

}  // namespace

driver::Texture* renderer::texHandle(textureCache& cache, const imageOpData& data) {
  if (data.shared) return sharedTexHandle(cache, data);
  if (!data.src || !data.handle) return nullptr;
  textureCacheKey key{data.filter, data.handle->get(), nullptr};
  if (textureCacheValue* v = cache.get(key)) return v->tex->tex.get();
  image::Point size = data.src->Rect.Size();
  std::unique_ptr<texture> t = cache.takeSpare(size, data.filter);
  if (!t) {
    auto [minF, magF] = imageFilters(data.filter);
    auto tex = ctx->NewTexture(driver::TexFormatSRGBA8, size.X, size.Y, minF, magF, driver::BindingSampled);
    if (!tex) base::panic(tex.error().Message());
    t = std::make_unique<texture>();
    t->tex = std::move(*tex);
    t->size = size;
    t->filter = data.filter;
  }
  t->hasSrc = true;
  driver::UploadImage(t->tex.get(), {0, 0}, *data.src);
  driver::Texture* out = t->tex.get();
  key.keep = *data.handle;
  cache.put(std::move(key), std::move(t));
  return out;
}

driver::Texture* renderer::sharedTexHandle(textureCache& cache, const imageOpData& data) {
  image::Point size{data.shared->Width, data.shared->Height};
  const void* id = data.handle ? data.handle->get() : nullptr;
  textureCacheKey key{0, id, nullptr};
  textureCacheValue* v = cache.get(key);
  if (v && v->tex->size != size) {
    cache.drop(key);
    v = nullptr;
  }
  texture* t;
  if (v) {
    t = v->tex.get();
    setTextureFilter(t->tex.get(), data.filter);
  } else {
    auto* sd = dynamic_cast<driver::SharedTextureDevice*>(ctx);
    if (!sd) base::panic("gpu: shared images are not supported by this renderer");
    driver::TextureFilter tf = data.filter == 1 ? driver::TexFilterNearest : driver::TexFilterLinear;
    auto tex = sd->NewSharedTexture(data.shared->Handle, size.X, size.Y, tf, tf);
    if (!tex) base::panic(tex.error().Message());
    auto nt = std::make_unique<texture>();
    nt->tex = std::move(*tex);
    nt->size = size;
    nt->lock = dynamic_cast<driver::SharedLockable*>(nt->tex.get());
    t = nt.get();
    if (data.handle) key.keep = *data.handle;
    cache.put(std::move(key), std::move(nt));
  }
  if (t->lock) {
    if (!t->lock->AcquireShared()) return nullptr;
  }
  return t->tex.get();
}

}  // namespace vetra::gpu::detail
