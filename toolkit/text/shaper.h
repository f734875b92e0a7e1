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
#include <deque>
#include <span>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "toolkit/font/font.h"
#include "toolkit/op/clip/clip.h"
#include "toolkit/op/op.h"
#include "toolkit/text/engine.h"
#include "toolkit/text/fixed.h"
#include "toolkit/text/lru.h"
#include "toolkit/text/params.h"

namespace vetra::text {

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

namespace detail {

struct glyphInfo {
  GlyphID ID = 0;
  Fixed X = 0;  // relative to the list's first glyph
};

template <typename T>
struct glyphValue {
  T v;
  std::vector<glyphInfo> glyphs;
  std::shared_ptr<op::Ops> ops;  // the list holding the recording behind v
};

// A cache of results per glyph list, keyed by a seeded hash of the glyphs and their relative
// positions; a hit also compares the glyphs themselves.
template <typename T>
struct glyphLRU {
  glyphLRU();
  uint64_t seed = 0;
  lru<uint64_t, glyphValue<T>> cache;
  std::deque<std::shared_ptr<op::Ops>> retired;

  uint64_t hashGlyphs(std::span<const Glyph> gs);
  const T* Get(uint64_t key, std::span<const Glyph> gs);
  const T& Put(uint64_t key, std::span<const Glyph> gs, T v, std::shared_ptr<op::Ops> ops);
};

// The bytes base::utf8::Decode takes for the rune at the start of s (0 for an empty s, 1 for an
// invalid or truncated sequence), without building the rune: cutting a long text steps over a
// few hundred runes for every label of it in every frame.
inline size_t runeBytes(std::string_view s) {
  if (s.empty()) return 0;
  const auto at = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned b0 = at(0);
  if (b0 < 0x80) return 1;
  // A continuation byte at i, within [lo, hi]: the bounds of the second byte rule out overlong
  // forms, surrogates and runes past U+10FFFF.
  const auto follows = [&](size_t i, unsigned lo, unsigned hi) { return i < s.size() && at(i) >= lo && at(i) <= hi; };
  if (b0 >= 0xC2 && b0 <= 0xDF) return follows(1, 0x80, 0xBF) ? 2 : 1;
  if (b0 >= 0xE0 && b0 <= 0xEF) {
    const unsigned lo = b0 == 0xE0 ? 0xA0 : 0x80, hi = b0 == 0xED ? 0x9F : 0xBF;
    return follows(1, lo, hi) && follows(2, 0x80, 0xBF) ? 3 : 1;
  }
  if (b0 >= 0xF0 && b0 <= 0xF4) {
    const unsigned lo = b0 == 0xF0 ? 0x90 : 0x80, hi = b0 == 0xF4 ? 0x8F : 0xBF;
    return follows(1, lo, hi) && follows(2, 0x80, 0xBF) && follows(3, 0x80, 0xBF) ? 4 : 1;
  }
  return 1;
}

}  // namespace detail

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

  // The outlines of the glyphs as one clip path, relative to the first glyph (its X is x 0, the
  // baseline y 0). Cached: the same glyphs at the same relative positions cost one look-up.
  op::clip::PathSpec Shape(std::span<const Glyph> gs);
  // A macro drawing the glyphs that exist only as images, relative like Shape; empty when none.
  op::CallOp Bitmaps(std::span<const Glyph> gs);

  // For tests and benchmarks: the number of cached paragraph layouts.
  size_t CachedLayouts() const;
  // For tests and benchmarks: the number of cached glyph-line outlines.
  size_t CachedOutlines() const;
  detail::shaperImpl* Engine();

 private:
  friend Shaper NewShaper(const std::vector<ShaperOption>& options);
 public:
  struct state;  // defined in shaper.cpp

 private:
  void init();
  detail::glyphLRU<op::clip::PathSpec>& pathCache();
  detail::glyphLRU<op::CallOp>& bitmapShapeCache();
  std::unique_ptr<state> s_;
};

// The start of a text that a line limit cuts short, long enough that laying it out under `p`
// shows exactly what the whole text shows when it is one paragraph; the whole text when there is no line limit or it is
// short (under 1 KiB, or within what the lines can hold). It ends on a rune boundary. Only the
// count of runes the truncator stands for differs, since what lies beyond the start is not read.
// One-line texts of untrusted length (names from a service) are cut with it before they are
// copied or measured, so a frame's work does not grow with their length.
std::string_view ShowablePart(std::string_view str, const Parameters& p);

}  // namespace vetra::text
