// The decoders of colour glyph images (PNG, JPEG, TIFF inside font files) at a glyph's cap.
#include <cstddef>
#include <cstdint>
#include <span>

#include "toolkit/text/decode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto img = vetra::text::detail::DecodeImage(std::span<const uint8_t>(data, size), 512);
  if (img && (img->Bounds().Dx() > 512 || img->Bounds().Dy() > 512)) __builtin_trap();
  return 0;
}
