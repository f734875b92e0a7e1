// The toolkit's text shaper: lays out a text (a string or a reader of UTF-8 bytes) under
// `Parameters` and hands the positioned glyphs back one at a time, line by line, in the order a
// caret walks them. Paragraph layouts are cached (at most 1000, least recently used first out),
// so a label laid out again every frame costs one look-up per paragraph.
//
//   text::Shaper s = text::NewShaper({text::WithCollection(builtin::Collection())});
//   s.LayoutString(params, "你好, world");
//   for (auto g = s.NextGlyph(); g; g = s.NextGlyph()) draw(*g);   // g->Flags & text::FlagLineBreak ...
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "toolkit/font/font.h"
#include "toolkit/text/engine.h"
#include "toolkit/text/fixed.h"
#include "toolkit/text/lru.h"
#include "toolkit/text/params.h"

namespace vetra::text {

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

// A source of UTF-8 bytes for `Layout`. Read fills up to n bytes and returns how many; 0 means
// the end (errors end the text the same way).
class Reader {
 public:
  virtual ~Reader() = default;
  virtual size_t Read(char* buf, size_t n) = 0;
};

struct shaperConfig {
  bool disableSystemFonts = false;
  std::vector<font::FontFace> collection;
};
using ShaperOption = std::function<void(shaperConfig&)>;
ShaperOption WithCollection(std::vector<font::FontFace> collection);
ShaperOption NoSystemFonts();

// The offset of a line of width w (26.6) within an alignment width m (pixels).
Fixed Align(Alignment al, TextDirection dir, Fixed w, int m);

class Shaper;
Shaper NewShaper(const std::vector<ShaperOption>& options);

class Shaper {
 public:
  Shaper();
  ~Shaper();
  Shaper(Shaper&&) noexcept;
  Shaper& operator=(Shaper&&) noexcept;

  void Layout(Reader& r, const Parameters& p);
  void LayoutString(const Parameters& p, std::string_view s);
  // The next glyph of the current layout; nullopt once it is exhausted.
  std::optional<Glyph> NextGlyph();

  // For tests and benchmarks: the number of cached paragraph layouts.
  size_t CachedLayouts() const;
  detail::shaperImpl* Engine();

 private:
  friend Shaper NewShaper(const std::vector<ShaperOption>& options);
 public:
  struct state;  // defined in shaper.cpp

 private:
  void init();
  std::unique_ptr<state> s_;
};

}  // namespace vetra::text
