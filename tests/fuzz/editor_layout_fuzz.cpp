// The editor's layout of long texts by pieces against the whole-text layout: the first byte
// picks the piece sizes, the rest is a script of edits, caret moves, pastes, undo and redo,
// set-text and scrolling that two editors take alike (toolkit/widget/editor_diff.h); texts,
// selections, painted frames and, once settled, every position must agree.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <iterator>

#include "toolkit/font/builtin/builtin.h"
#include "toolkit/text/shaper.h"
#include "toolkit/widget/editor_diff.h"

namespace {

using namespace vetra;

text::Shaper& shaper() {
  static text::Shaper s = text::NewShaper({text::NoSystemFonts(), text::WithCollection(font::builtin::Collection())});
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const widget::editordiff::Sizes sizes[] = {
      {"tiny", 120, 16, 0, 1000},
      {"small", 200, 40, 100, 1500},
      {"middle", 400, 70, 300, 2500, 2},
      {"wide", 1000, 300, 500, 4000, 3},
  };
  if (size == 0) return 0;
  widget::editordiff::Pair p(shaper(), sizes[data[0] % std::size(sizes)]);
  widget::editordiff::Script s{data + 1, size - 1};
  for (int steps = 0; !s.empty() && steps < 64 && p.Failure().empty(); steps++) p.Step(s);
  p.Finish();
  if (!p.Failure().empty()) {
    std::fprintf(stderr, "%s\n", p.Failure().c_str());
    __builtin_trap();
  }
  return 0;
}
