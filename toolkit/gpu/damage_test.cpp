#include <gtest/gtest.h>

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

}  // namespace
}  // namespace vetra::gpu::detail
