// What one layout request asks of the shaper, and the glyph numbers it hands back.
//
//   text::Parameters p{.Font = {.Typeface = "Roboto"}, .PxPerEm = 16 * 64, .MaxWidth = 200};
//   p.MaxLines = 1;                       // cut with "…" after one line
#pragma once

#include <cstdint>
#include <string>

#include "toolkit/font/font.h"
#include "toolkit/text/fixed.h"

namespace vetra::text {

// The direction of a locale; bit 1 set means the text progresses right to left.
enum TextDirection : uint8_t { LTR = 0, RTL = 2 };

struct Locale {
  std::string Language;  // a language tag
  TextDirection Direction = LTR;
  friend bool operator==(const Locale&, const Locale&) = default;
};

enum Alignment : uint8_t { Start = 0, End = 1, Middle = 2 };
// "Start", "End", "Middle"; any other value stops the program with "invalid Alignment".
std::string String(Alignment a);

// 0: between words, inside a word only when it alone is wider than the line; 1: between words
// only; 2: between any two grapheme clusters.
enum WrapPolicy : uint8_t { WrapHeuristically = 0, WrapWords = 1, WrapGraphemes = 2 };

struct Parameters {
  font::Font Font;
  text::Alignment Alignment = Start;
  Fixed PxPerEm = 0;
  int MaxLines = 0;        // 0: no limit
  std::string Truncator;   // empty: "…"
  text::WrapPolicy WrapPolicy = WrapHeuristically;
  int MinWidth = 0;        // pixels
  int MaxWidth = 0;        // pixels
  text::Locale Locale;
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

}  // namespace vetra::text
