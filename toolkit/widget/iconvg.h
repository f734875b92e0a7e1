// The reader of IconVG vector icons that the toolkit needs: the magic identifier and the
// metadata chunks (the view box and the suggested palette), decoded strictly so that corrupt
// icon data are refused before anything is built on them. The drawing opcodes that follow the
// metadata are not interpreted here.
//
//   auto md = widget::DecodeIconVGMetadata(bytes);
//   if (!md) return std::unexpected(md.error());   // "iconvg: bad magic identifier", ...
//   md->ViewBox.Max.X;                             // 32 unless the icon says otherwise
//
// Encoding, as the reader applies it: the file starts with the four bytes 0x89 'I' 'V' 'G', then
// a natural number N of metadata chunks. Each chunk is a natural number L, the byte length of the
// rest of the chunk, a natural-number metadata identifier (strictly increasing from chunk to
// chunk) and the chunk's data, which must fill exactly L bytes with the identifier:
//   - identifier 0, the view box: four coordinate numbers min x, min y, max x, max y, finite,
//     with min < max on both axes (default −32, −32, 32, 32);
//   - identifier 1, the suggested palette: one byte whose low 6 bits are the entry count less 1
//     and whose high 2 bits are the bytes per colour less 1, then the entries (default: 64 times
//     opaque black). A 1-byte colour must be one of the 128 direct colours; 2- and 4-byte colours
//     are premultiplied and must not have a channel above their alpha.
// Any other identifier is refused.
//
// Numbers: a natural number takes 1 byte when the low bit is 0 (value = byte >> 1), 2 bytes
// little-endian when the low bits are 01 (value = u16 >> 2) and 4 bytes when they are 11 (value
// = u32 >> 2). A coordinate number takes 1 byte (value = (byte >> 1) − 64), 2 bytes (value =
// ((u16 >> 2) − 128 × 64) / 64) or 4 bytes (the float32 whose bits are u32 with the low 2 bits
// cleared).
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "base/error.h"
#include "toolkit/f32/f32.h"
#include "toolkit/image/color/color.h"

namespace vetra::widget {

struct IconVGMetadata {
  f32::Rectangle ViewBox{{-32, -32}, {32, 32}};
  // Premultiplied colours; the entries past the icon's own stay opaque black.
  std::array<image::color::RGBA, 64> Palette = [] {
    std::array<image::color::RGBA, 64> p{};
    p.fill({0, 0, 0, 0xff});
    return p;
  }();
};

// Decodes the magic identifier and the metadata of IconVG data.
[[nodiscard]] base::Result<IconVGMetadata> DecodeIconVGMetadata(std::span<const uint8_t> src);

}  // namespace vetra::widget
