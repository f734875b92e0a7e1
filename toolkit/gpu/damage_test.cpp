#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "toolkit/gpu/renderer.h"

namespace vetra::gpu::detail {
namespace {

// The damage as its definition reads: each op of the new frame takes the first equal op of the
// old one not taken yet; one without, or whose partner lies before an earlier op's partner, is
// damaged, as is every old op left untaken.
image::Rectangle damageByScan(const std::vector<opPrint>& prev, const std::vector<opPrint>& next) {
  std::vector<bool> taken(prev.size());
  image::Rectangle dmg;
  auto add = [&dmg](image::Rectangle r) {
    if (!r.Empty()) dmg = dmg.Empty() ? r : dmg.Union(r);
  };
  int last = -1;
  for (const opPrint& p : next) {
    int at = -1;
    for (size_t i = 0; i < prev.size() && at < 0; i++) {
      if (!taken[i] && prev[i] == p) at = int(i);
    }
    if (at < 0) {
      add(p.bounds);
      continue;
    }
    taken[size_t(at)] = true;
    if (at < last) {
      add(p.bounds);
    } else {
      last = at;
    }
  }
  for (size_t i = 0; i < prev.size(); i++) {
    if (!taken[i]) add(prev[i].bounds);
  }
  return dmg;
}

// Seeded random frames of few distinct ops (so many repeat), each the last one edited: ops
// dropped, added, moved, repeated; one set of working lists serves every frame, as in a window.
TEST(DamageBetween, EqualsTheDamageFoundByScanningForEachOp) {
  std::mt19937 rng(81);
  damageScratch scratch;
  auto op = [&] {
    const int x = int(rng() % 40), y = int(rng() % 40);
    return opPrint{{{x, y}, {x + 1 + int(rng() % 9), y + 1 + int(rng() % 9)}}, rng() % 6};
  };
  std::vector<opPrint> prev;
  for (int i = 0; i < 30; i++) prev.push_back(op());
  for (int frame = 0; frame < 400; frame++) {
    std::vector<opPrint> next = prev;
    for (int e = int(rng() % 4); e >= 0; e--) {
      const size_t at = next.empty() ? 0 : rng() % next.size();
      switch (rng() % 4) {
        case 0: if (!next.empty()) next.erase(next.begin() + long(at)); break;
        case 1: next.insert(next.begin() + long(at), op()); break;
        case 2: if (!next.empty()) std::swap(next[at], next[rng() % next.size()]); break;
        default: if (!next.empty()) next.insert(next.begin() + long(rng() % (next.size() + 1)), next[at]); break;
      }
    }
    if (frame % 50 == 0) next.clear();
    ASSERT_EQ(damageBetween(prev, next, scratch), damageByScan(prev, next)) << "frame " << frame;
    prev = std::move(next);
  }
}

// Where the merged rectangles join and where they stay apart, and that over seeded random sets
// they cover every pixel of the input, come to at most the limit, and stay within its bounds.
TEST(MergeDamage, JoinsRectanglesThatCostLittleMoreTogetherAndCoversTheirPixels) {
  struct {
    const char* name;
    std::vector<image::Rectangle> in;
    size_t want;
  } cases[] = {
      {"a column of line starts", {image::Rect(16, 117, 200, 129), image::Rect(16, 133, 198, 147),
                                   image::Rect(16, 149, 219, 163), image::Rect(16, 165, 200, 179)}, 1},
      {"both ends of long lines", {image::Rect(16, 117, 200, 129), image::Rect(1139, 117, 1172, 129),
                                   image::Rect(16, 133, 200, 147), image::Rect(1139, 133, 1172, 147)}, 2},
      {"two lines far apart", {image::Rect(16, 117, 1180, 131), image::Rect(16, 700, 1180, 714)}, 2},
      {"small pieces of one tile", {image::Rect(0, 0, 10, 10), image::Rect(40, 40, 50, 50)}, 1},
      {"empty ones", {image::Rectangle{}, image::Rect(5, 5, 5, 9)}, 0},
  };
  for (auto& c : cases) {
    std::vector<image::Rectangle> r = c.in;
    mergeDamage(r, damageTracker::kMaxRects);
    EXPECT_EQ(r.size(), c.want) << c.name;
  }
  std::mt19937 rng(23);
  for (int round = 0; round < 300; round++) {
    std::vector<image::Rectangle> in;
    for (int n = int(rng() % 40); n > 0; n--) {
      const int x = int(rng() % 300), y = int(rng() % 200);
      in.push_back(image::Rect(x, y, x + int(rng() % 60), y + int(rng() % 20)));
    }
    std::vector<image::Rectangle> out = in;
    const size_t limit = 1 + rng() % 8;
    mergeDamage(out, limit);
    EXPECT_LE(out.size(), limit) << round;
    image::Rectangle bounds, outBounds;
    for (const image::Rectangle& r : in) {
      if (!r.Empty()) bounds = bounds.Empty() ? r : bounds.Union(r);
    }
    for (const image::Rectangle& r : out) outBounds = outBounds.Empty() ? r : outBounds.Union(r);
    EXPECT_EQ(outBounds, bounds) << round;
    for (const image::Rectangle& r : in) {
      for (int y = r.Min.Y; y < r.Max.Y; y++) {
        for (int x = r.Min.X; x < r.Max.X; x++) {
          const image::Rectangle px{{x, y}, {x + 1, y + 1}};
          const bool covered = std::ranges::any_of(out, [&](const image::Rectangle& o) { return o.Overlaps(px); });
          ASSERT_TRUE(covered) << "round " << round << ", pixel " << x << "," << y;
        }
      }
    }
  }
}

}  // namespace
}  // namespace vetra::gpu::detail
