// The IconVG metadata reader behind widget icons.
#include <cstddef>
#include <cstdint>
#include <span>

#include "toolkit/widget/icon.h"
#include "toolkit/widget/iconvg.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::span<const uint8_t> src(data, size);
  auto md = vetra::widget::DecodeIconVGMetadata(src);
  auto icon = vetra::widget::NewIcon(src);
  if (md.has_value() != icon.has_value()) __builtin_trap();  // both read the same metadata
  return 0;
}
