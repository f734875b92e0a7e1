// Damage: what changed between two frames, found by comparing their image ops by content, so a
// frame into a target that kept its pixels redraws only that area.
#include <algorithm>
#include <bit>

#include "toolkit/gpu/renderer.h"

namespace vetra::gpu::detail {

namespace {

uint64_t mix(uint64_t h, uint64_t x) {
  h = (h ^ x) * 0x9E3779B97F4A7C15ull;
  return h ^ (h >> 29);
}

uint64_t bits(float v) { return std::bit_cast<uint32_t>(v == 0 ? 0.0f : v); }

uint64_t mix(uint64_t h, float a, float b) { return mix(h, bits(a) << 32 | bits(b)); }

uint64_t mix(uint64_t h, f32::Point p) { return mix(h, p.X, p.Y); }

uint64_t mix(uint64_t h, f32::Rectangle r) { return mix(mix(h, r.Min), r.Max); }

uint64_t mix(uint64_t h, const RGBA& c) { return mix(mix(h, c.R, c.G), c.B, c.A); }

uint64_t mix(uint64_t h, image::Point p) { return mix(h, uint64_t(uint32_t(p.X)) << 32 | uint32_t(p.Y)); }

uint64_t mix(uint64_t h, image::Rectangle r) { return mix(mix(h, r.Min), r.Max); }

// Where a layer lies in its atlas: the page's size and the place on it.
uint64_t mix(uint64_t h, const fboSet& pages, bool placed, const placement& at) {
  if (!placed || size_t(at.Idx) >= pages.fbos.size()) return mix(h, uint64_t(0xFFFF));
  return mix(mix(mix(h, uint64_t(at.Idx)), pages.fbos[size_t(at.Idx)].size), at.Pos);
}

uint64_t materialHash(uint64_t h, const material& m, uint64_t frameNo) {
  h = mix(h, uint64_t(m.material));
  h = mix(mix(mix(h, m.color), m.color1), m.color2);
  h = mix(h, m.opacity, 0);
  auto [a, b, c, d, e, f] = m.uvTrans.Elems();
  h = mix(mix(mix(h, a, b), c, d), e, f);
  if (m.material == matTexture) {
    // A shared image can change behind the same identity: it counts as changed every frame.
    if (m.data.shared) return mix(h, frameNo);
    h = mix(h, uint64_t(reinterpret_cast<uintptr_t>(m.data.handle ? m.data.handle->get() : nullptr)));
    h = mix(h, uint64_t(m.data.filter));
  }
  return h;
}

// The clip chain; for a path also the area its coverage is rendered over and whether it got a
// place in the coverage atlas. Not the place: coverage is rendered alike at any place (the
// stencil computes it from the pixel's position relative to its area, not to the page), and
// the cover and intersection passes read texel centres without filtering, so an op whose
// coverage moved to another place or page draws the same pixels. Places are handed out in op
// order, so one path that changes size moves every later one.
uint64_t clipHash(uint64_t h, const pathOp* p) {
  static const opKeyHash keyHash;
  for (; p != nullptr; p = p->parent) {
    h = mix(h, uint64_t(p->path) << 1 | uint64_t(p->rect));
    h = mix(mix(mix(h, p->off), p->intersect), p->bounds);
    if (p->path) h = mix(mix(mix(h, uint64_t(keyHash(p->pathKey))), p->clip), uint64_t(p->placed));
  }
  return h;
}

uint64_t printKey(const opPrint& p) {
  const image::Rectangle& r = p.bounds;
  return mix(mix(p.hash, uint64_t(uint32_t(r.Min.X)) << 32 | uint32_t(r.Min.Y)),
             uint64_t(uint32_t(r.Max.X)) << 32 | uint32_t(r.Max.Y));
}

}  // namespace

void printOps(const drawOps& d, const renderer& r, std::vector<opPrint>& out, uint64_t frameNo) {
  out.assign(d.imageOps.size(), opPrint{});
  // The layers around each op, by position, opacity, area and place in the layer atlas: two
  // neighbouring layers do not draw what one layer holding both would, and an op in a layer
  // is drawn relative to the layer's area.
  for (size_t li = 0; li < d.layers.size(); li++) {
    const opacityLayer& l = d.layers[li];
    uint64_t h = mix(mix(0x6C61796572ull, uint64_t(li)), l.opacity, float(l.depth));
    h = mix(mix(h, l.clip), r.layerFBOs, l.placed, l.place);
    const size_t end = std::min(size_t(std::max(l.opEnd, 0)), out.size());
    for (size_t i = size_t(std::max(l.opStart, 0)); i < end; i++) out[i].hash = mix(out[i].hash, h);
  }
  for (size_t i = 0; i < out.size(); i++) {
    const imageOp& img = d.imageOps[i];
    out[i].bounds = img.clip;
    uint64_t h = materialHash(out[i].hash, img.material, frameNo);
    h = mix(h, uint64_t(img.skip) << 8 | uint64_t(img.clipType));
    out[i].hash = clipHash(h, img.path);
  }
}

namespace {

int64_t area(image::Rectangle r) { return r.Empty() ? 0 : int64_t(r.Dx()) * r.Dy(); }

// Whether drawing a and b as their union costs little more than drawing each: it adds at most a
// software rasteriser's tile of pixels, or a quarter of the two (a column of lines, each changed
// at its start, becomes one rectangle; a line changed at both ends stays two).
bool cheapUnion(image::Rectangle a, image::Rectangle b) {
  const int64_t both = area(a) + area(b);
  const int64_t added = area(a.Union(b)) - both;
  return added <= 64 * 64 || 4 * added <= both;
}

}  // namespace

void mergeDamage(std::vector<image::Rectangle>& rects, size_t maxRects) {
  std::erase_if(rects, [](const image::Rectangle& r) { return r.Empty(); });
  // Top to bottom, each rectangle joins the first kept one it combines with cheaply; a join can
  // make a kept one combine with another, so the pass repeats until nothing joins.
  std::sort(rects.begin(), rects.end(), [](const image::Rectangle& a, const image::Rectangle& b) {
    return a.Min.Y != b.Min.Y ? a.Min.Y < b.Min.Y : a.Min.X < b.Min.X;
  });
  for (bool joined = true; joined;) {
    joined = false;
    size_t kept = 0;
    for (size_t i = 0; i < rects.size(); i++) {
      size_t k = 0;
      while (k < kept && !cheapUnion(rects[k], rects[i])) k++;
      if (k < kept) {
        rects[k] = rects[k].Union(rects[i]);
        joined = true;
      } else {
        rects[kept++] = rects[i];
      }
    }
    rects.resize(kept);
  }
  // Past maxRects, the two whose union adds least join.
  while (rects.size() > std::max<size_t>(maxRects, 1)) {
    size_t bi = 0, bj = 1;
    int64_t best = INT64_MAX;
    for (size_t i = 0; i < rects.size(); i++) {
      for (size_t j = i + 1; j < rects.size(); j++) {
        const int64_t added = area(rects[i].Union(rects[j])) - area(rects[i]) - area(rects[j]);
        if (added < best) best = added, bi = i, bj = j;
      }
    }
    rects[bi] = rects[bi].Union(rects[bj]);
    rects.erase(rects.begin() + long(bj));
  }
}

image::Rectangle damageBetween(std::span<const opPrint> prev, std::span<const opPrint> next, damageScratch& s,
                               std::vector<image::Rectangle>* rects) {
  // Matches each op of next with the first unmatched equal op of prev. A matched op whose
  // partner comes before that of an earlier matched op has changed places: its area is
  // damaged. The ops left undamaged thus keep their order, and every pixel outside the damage
  // is drawn by the same ops in the same order in both frames.
  // prev's ops sorted by key, then position: the ops of one key are a run in drawing order,
  // and used[run start] counts those of the run matched so far. The lists keep their capacity
  // from frame to frame, so a frame allocates nothing here.
  s.order.resize(prev.size());
  for (size_t i = 0; i < prev.size(); i++) s.order[i] = {printKey(prev[i]), int(i)};
  std::sort(s.order.begin(), s.order.end());
  s.used.assign(prev.size(), 0);
  s.matched.assign(prev.size(), false);
  image::Rectangle dmg;
  if (rects) rects->clear();
  auto add = [&dmg, rects](image::Rectangle r) {
    if (r.Empty()) return;
    dmg = dmg.Empty() ? r : dmg.Union(r);
    if (rects) rects->push_back(r);
  };
  int last = -1;
  for (const opPrint& p : next) {
    const uint64_t key = printKey(p);
    const auto run = std::lower_bound(s.order.begin(), s.order.end(), std::pair<uint64_t, int>{key, -1});
    const size_t start = size_t(run - s.order.begin());
    const size_t k = start + (start < s.used.size() ? s.used[start] : 0);
    if (run == s.order.end() || run->first != key || k >= s.order.size() || s.order[k].first != key ||
        prev[size_t(s.order[k].second)] != p) {
      add(p.bounds);
      continue;
    }
    const int at = s.order[k].second;
    s.used[start]++;
    s.matched[size_t(at)] = true;
    if (at < last) {
      add(p.bounds);
    } else {
      last = at;
    }
  }
  for (size_t i = 0; i < prev.size(); i++) {
    if (!s.matched[i]) add(prev[i].bounds);
  }
  return dmg;
}

image::Rectangle damageTracker::next(const detail::drawOps& d, const renderer& r, int age) {
  const image::Rectangle full{{0, 0}, d.viewport};
  frameNo++;
  printOps(d, r, prints, frameNo);
  std::vector<std::shared_ptr<const void>> images;
  for (const imageOp& img : d.imageOps) {
    if (img.material.material == matTexture && img.material.data.handle) images.push_back(*img.material.data.handle);
  }
  const bool comparable = valid && viewport == d.viewport && d.clear && clearColor == d.clearColor;
  // The oldest remembered frame's rectangles make room for this frame's.
  std::vector<image::Rectangle> mine = std::move(history[kHistory - 1]);
  std::move_backward(history.begin(), history.end() - 1, history.end());
  image::Rectangle dmg = full;
  if (comparable) {
    dmg = damageBetween(lastPrints, prints, scratch, &mine).Intersect(full);
    for (image::Rectangle& m : mine) m = m.Intersect(full);
    mergeDamage(mine, kMaxRects);
  } else {
    mine.assign(1, full);
  }
  areas.assign(1, full);
  image::Rectangle area = full;
  if (comparable && age > 0 && age - 1 <= std::min(historyLen, kHistory - 1)) {
    areas = mine;
    area = dmg;
    for (int k = 1; k < age; k++) {
      for (const image::Rectangle& h : history[size_t(k)]) {
        if (h.Empty()) continue;
        areas.push_back(h);
        area = area.Empty() ? h : area.Union(h);
      }
    }
    if (age > 1) mergeDamage(areas, kMaxRects);
    if (area.Empty()) areas.clear();
  }
  history[0] = std::move(mine);
  historyLen = std::min(historyLen + 1, kHistory);
  std::swap(lastPrints, prints);
  // The images stay alive while their identities are remembered, so none is taken for another.
  lastImages = std::move(images);
  valid = d.clear;
  viewport = d.viewport;
  clearColor = d.clearColor;
  return area;
}

}  // namespace vetra::gpu::detail
