// Decoding of the encoded bitmaps colour fonts carry (PNG, JPEG, TIFF), recognised by their
// first bytes, into 8-bit straight-alpha images.
//
// The bytes come from font files, system fonts included, so they are outside input: an image
// whose header claims more than `maxSide` pixels on a side is refused before anything of its
// size is allocated, the decoders' own allocations are bounded, and a failed allocation gives
// nullptr like any other failure.
//
//   auto img = detail::DecodeImage(pngBytes, 512);   // nullptr when the data does not decode
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "toolkit/image/image.h"

namespace vetra::text::detail {

// The largest side of an image decoded for a glyph, whatever its strike.
inline constexpr int kMaxBitmapSide = 4096;

std::shared_ptr<image::NRGBA> DecodeImage(std::span<const uint8_t> data, int maxSide = kMaxBitmapSide);

}  // namespace vetra::text::detail
