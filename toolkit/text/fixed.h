// Text geometry in 26.6 fixed point: signed 32 bits, 64 units per pixel. Floor is an arithmetic
// shift right by 6, ceil adds 63 first, round adds 32 first.
//
//   text::Fixed w = 51 * 64;  text::Ceil(w) == 51;  text::Round(w + 31) == 51
#pragma once

#include <cstdint>

namespace vetra::text {

using Fixed = int32_t;

struct FixedPoint {
  Fixed X = 0, Y = 0;
  friend bool operator==(const FixedPoint&, const FixedPoint&) = default;
};

struct FixedRect {
  FixedPoint Min, Max;
  friend bool operator==(const FixedRect&, const FixedRect&) = default;
};

constexpr int Floor(Fixed v) { return v >> 6; }
constexpr int Ceil(Fixed v) { return (v + 63) >> 6; }
constexpr int Round(Fixed v) { return (v + 32) >> 6; }

}  // namespace vetra::text
