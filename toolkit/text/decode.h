// Decoding of the encoded bitmaps colour fonts carry (PNG, JPEG, TIFF), recognised by their
// first bytes, into 8-bit straight-alpha images.
//
//   auto img = detail::DecodeImage(pngBytes);   // nullptr when the data does not decode
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "toolkit/image/image.h"

namespace vetra::text::detail {

std::shared_ptr<image::NRGBA> DecodeImage(std::span<const uint8_t> data);

}  // namespace vetra::text::detail
