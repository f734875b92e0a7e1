#include "toolkit/widget/iconvg.h"

#include <bit>
#include <cmath>
#include <cstring>

namespace vetra::widget {

namespace {

constexpr uint8_t kMagic[] = {0x89, 'I', 'V', 'G'};
constexpr uint32_t kMidViewBox = 0;
constexpr uint32_t kMidSuggestedPalette = 1;

// A cursor over the bytes; every read checks the length first.
struct decoder {
  std::span<const uint8_t> src;

  bool natural(uint32_t& v) {
    if (src.empty()) return false;
    uint8_t b = src[0];
    if ((b & 1) == 0) {
      v = b >> 1;
      src = src.subspan(1);
    } else if ((b & 2) == 0) {
      if (src.size() < 2) return false;
      v = (uint32_t(src[0]) | uint32_t(src[1]) << 8) >> 2;
      src = src.subspan(2);
    } else {
      if (src.size() < 4) return false;
      v = u32() >> 2;
    }
    return true;
  }

  bool coordinate(float& v) {
    if (src.empty()) return false;
    uint8_t b = src[0];
    if ((b & 1) == 0) {
      v = float(int(b >> 1) - 64);
      src = src.subspan(1);
    } else if ((b & 2) == 0) {
      if (src.size() < 2) return false;
      uint32_t u = (uint32_t(src[0]) | uint32_t(src[1]) << 8) >> 2;
      v = float(int(u) - 128 * 64) / 64.0f;
      src = src.subspan(2);
    } else {
      if (src.size() < 4) return false;
      v = std::bit_cast<float>(u32() & ~uint32_t(3));
    }
    return true;
  }

  uint32_t u32() {
    uint32_t u = uint32_t(src[0]) | uint32_t(src[1]) << 8 | uint32_t(src[2]) << 16 | uint32_t(src[3]) << 24;
    src = src.subspan(4);
    return u;
  }
};

bool validPremultiplied(image::color::RGBA c) { return c.R <= c.A && c.G <= c.A && c.B <= c.A; }

// The 128 direct 1-byte colours: a 5 × 5 × 5 cube of opaque colours, then three translucent
// greys and transparent black. Values from 128 on name registers and are no colours of their own.
bool oneByteColor(uint8_t b, image::color::RGBA& c) {
  static constexpr uint8_t steps[] = {0x00, 0x40, 0x80, 0xc0, 0xff};
  if (b < 125) {
    c = {steps[b / 25], steps[(b / 5) % 5], steps[b % 5], 0xff};
    return true;
  }
  switch (b) {
    case 125: c = {0xc0, 0xc0, 0xc0, 0xc0}; return true;
    case 126: c = {0x80, 0x80, 0x80, 0x80}; return true;
    case 127: c = {0x00, 0x00, 0x00, 0x00}; return true;
  }
  return false;
}

base::Status decodePalette(decoder d, IconVGMetadata& md) {
  const auto bad = [] { return base::Fail("iconvg: bad suggested palette"); };
  if (d.src.empty()) return bad();
  const size_t n = size_t(d.src[0] & 0x3f) + 1;
  const size_t bytes = size_t(d.src[0] >> 6) + 1;
  d.src = d.src.subspan(1);
  if (d.src.size() != n * bytes) return bad();
  for (size_t i = 0; i < n; i++) {
    const uint8_t* p = d.src.data() + i * bytes;
    image::color::RGBA c;
    switch (bytes) {
      case 1:
        if (!oneByteColor(p[0], c)) return bad();
        break;
      case 2:
        c = {uint8_t((p[0] >> 4) * 0x11), uint8_t((p[0] & 0x0f) * 0x11), uint8_t((p[1] >> 4) * 0x11),
             uint8_t((p[1] & 0x0f) * 0x11)};
        break;
      case 3: c = {p[0], p[1], p[2], 0xff}; break;
      default: c = {p[0], p[1], p[2], p[3]}; break;
    }
    if (!validPremultiplied(c)) return bad();
    md.Palette[i] = c;
  }
  return base::Ok();
}

base::Status decodeViewBox(decoder d, IconVGMetadata& md) {
  float v[4];
  for (float& f : v) {
    if (!d.coordinate(f)) return base::Fail("iconvg: bad view box");
  }
  const bool finite = std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]) && std::isfinite(v[3]);
  if (!d.src.empty() || !finite || !(v[0] < v[2]) || !(v[1] < v[3])) return base::Fail("iconvg: bad view box");
  md.ViewBox = {{v[0], v[1]}, {v[2], v[3]}};
  return base::Ok();
}

}  // namespace

base::Result<IconVGMetadata> DecodeIconVGMetadata(std::span<const uint8_t> src) {
  if (src.size() < sizeof kMagic || std::memcmp(src.data(), kMagic, sizeof kMagic) != 0) {
    return base::Fail("iconvg: bad magic identifier");
  }
  decoder d{src.subspan(sizeof kMagic)};
  uint32_t chunks = 0;
  if (!d.natural(chunks)) return base::Fail("iconvg: truncated metadata");
  IconVGMetadata md;
  int64_t lastMid = -1;
  for (uint32_t i = 0; i < chunks; i++) {
    uint32_t length = 0;
    if (!d.natural(length)) return base::Fail("iconvg: truncated metadata");
    if (length > d.src.size()) return base::Fail("iconvg: bad metadata chunk length");
    decoder chunk{d.src.first(length)};
    d.src = d.src.subspan(length);
    uint32_t mid = 0;
    if (!chunk.natural(mid)) return base::Fail("iconvg: bad metadata chunk length");
    if (int64_t(mid) <= lastMid) return base::Fail("iconvg: metadata identifiers out of order");
    lastMid = mid;
    switch (mid) {
      case kMidViewBox: TRY(decodeViewBox(chunk, md)); break;
      case kMidSuggestedPalette: TRY(decodePalette(chunk, md)); break;
      default: return base::Fail("iconvg: unsupported metadata identifier");
    }
  }
  return md;
}

}  // namespace vetra::widget
