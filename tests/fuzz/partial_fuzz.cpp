// Partial redraws against whole ones: the input seeds a random scene and a run of changes to
// it, each frame drawn by one renderer whole and by another only where it changed, into
// framebuffers of a surfaceless OpenGL ES context; the program stops at the first frame whose
// pictures differ in any pixel.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "toolkit/font/builtin/builtin.h"
#include "toolkit/gpu/testdata/partial_frames.h"
#include "toolkit/gpu/testdata/partial_scenes.h"
#include "toolkit/text/shaper.h"

namespace {

using namespace vetra;

struct state {
  text::Shaper shaper = text::NewShaper({text::NoSystemFonts(), text::WithCollection(font::builtin::Collection())});
  gpu::testing::partialFrames frames{gpu::testing::kSceneSize};
  op::Ops ops;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static state* s = [] {
    auto* st = new state;
    if (!st->frames.Ok()) {
      std::fprintf(stderr, "no GL context: %s\n", st->frames.Error().c_str());
      std::abort();
    }
    return st;
  }();
  uint32_t seed = 0;
  std::memcpy(&seed, data, std::min(size, sizeof seed));
  const int changes = size > 4 ? 1 + data[4] % 8 : 1;
  gpu::testing::sceneGen gen(seed);
  gpu::testing::scene sc = gen.Scene();
  for (int i = 0; i <= changes; i++) {
    gpu::testing::recordScene(s->ops, s->shaper, sc);
    const std::string off = s->frames.Frame(s->ops);
    if (!off.empty()) {
      std::fprintf(stderr, "seed %u, frame %d: %s\n", seed, i, off.c_str());
      std::abort();
    }
    sc = gen.Change(std::move(sc));
  }
  return 0;
}
