// What one layout request asks of the shaper, and the glyph numbers it hands back.
//
//   text::Parameters p{.Font = {.Typeface = "Roboto"}, .PxPerEm = 16 * 64, .MaxWidth = 200};
//   p.MaxLines = 1;                       // cut with "…" after one line
#pragma once

#include <cstdint>
#include <string>

#include "toolkit/font/font.h"
#include "toolkit/io/system/locale.h"
#include "toolkit/text/fixed.h"

namespace vetra::text {

// The locale of a layout (language and paragraph direction) is the frame's.
using Locale = io::system::Locale;
using TextDirection = io::system::TextDirection;
inline constexpr TextDirection LTR = io::system::LTR, RTL = io::system::RTL;

enum Alignment : uint8_t { Start = 0, End = 1, Middle = 2 };
// "Start", "End", "Middle"; any other value stops the program with "invalid Alignment".
std::string String(Alignment a);

// 0: between words, inside a word only when it alone is wider than the line; 1: between words
// only; 2: between any two grapheme clusters.
enum WrapPolicy : uint8_t { WrapHeuristically = 0, WrapWords = 1, WrapGraphemes = 2 };

struct Parameters {
  font::Font Font{};
  text::Alignment Alignment = Start;
  Fixed PxPerEm = 0;
  int MaxLines = 0;        // 0: no limit
  std::string Truncator{};  // empty: "…"
  text::WrapPolicy WrapPolicy = WrapHeuristically;
  int MinWidth = 0;        // pixels
  int MaxWidth = 0;        // pixels
  text::Locale Locale{};
  float LineHeightScale = 0;  // 0: 1.2
  Fixed LineHeight = 0;       // 0: the font size
  bool forceTruncate = false;  // set by the Shaper: more text follows under a line limit
  bool DisableSpaceTrim = false;
};

// Bits 48-63 the face index, 32-47 the size (26.6), 0-31 the glyph number in its face.
using GlyphID = uint64_t;

struct Range {
  int Count = 0;
  int Offset = 0;
  friend bool operator==(const Range&, const Range&) = default;
};

// The break flags of a glyph.
using Flags = uint16_t;
inline constexpr Flags FlagTowardOrigin = 1;    // T: its run is right to left
inline constexpr Flags FlagLineBreak = 2;       // L: the last glyph of a line
inline constexpr Flags FlagRunBreak = 4;        // R: the last glyph of a run
inline constexpr Flags FlagClusterBreak = 8;    // C: the last glyph of a cluster
inline constexpr Flags FlagParagraphBreak = 16; // P: a paragraph's newline
inline constexpr Flags FlagParagraphStart = 32; // S: the first glyph after a paragraph break
inline constexpr Flags FlagTruncator = 64;      // …: part of the truncator run

// Seven characters S, P, T, L, R, C, … each shown as its letter when set, "_" when not.
std::string FlagsString(Flags f);

struct Glyph {
  GlyphID ID = 0;
  Fixed X = 0;       // origin on the line, alignment included
  int32_t Y = 0;     // the line's baseline, pixels
  Fixed Advance = 0;
  Fixed Ascent = 0, Descent = 0;  // of the glyph's line
  FixedPoint Offset;
  FixedRect Bounds;   // ink relative to the origin, y downwards
  // The runes this glyph stands for (only on the last glyph of a cluster). A truncator that
  // stands for more than 65,535 runes reports 65,535.
  uint16_t Runes = 0;
  text::Flags Flags = 0;
};

}  // namespace vetra::text
