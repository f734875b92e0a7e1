// The shaping library under the engine: splitting a paragraph into runs of one script, one
// direction and one face (ICU gives scripts and bidirectional levels, the caller's font map the
// faces), and shaping each run with HarfBuzz into an `Output`. All values are 26.6.
//
//   detail::Segmenter seg;  detail::RunShaper shaper;
//   for (const detail::Run& r : seg.Split(input, fontMap)) outputs.push_back(shaper.Shape(input, r));
#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include <hb.h>
#include <unicode/ubidi.h>
#include <unicode/uscript.h>

#include "toolkit/font/font.h"
#include "toolkit/text/fixed.h"
#include "toolkit/text/lru.h"
#include "toolkit/text/params.h"

namespace vetra::text::detail {

struct ShapedGlyph {
  Fixed width = 0, height = 0, xBearing = 0, yBearing = 0;  // y upwards, height negative downwards
  Fixed xAdvance = 0, xOffset = 0, yOffset = 0;
  int clusterIndex = 0, runeCount = 0, glyphCount = 0;
  uint32_t glyphID = 0;
};

struct LineBounds {
  Fixed ascent = 0, descent = 0, gap = 0;  // descent below the baseline is negative
};

// One shaped run.
struct Output {
  Fixed advance = 0;
  Fixed size = 0;
  std::vector<ShapedGlyph> glyphs;  // visual order, left to right
  LineBounds lineBounds;
  LineBounds glyphBounds;
  TextDirection direction = LTR;
  uint8_t level = 0;    // bidirectional embedding level
  Range runes;          // of the paragraph
  std::shared_ptr<font::ShapingFace> face;
  int visualIndex = 0;
};

// What the run splitter asks of its caller: the face for a rune under the current script.
class FaceResolver {
 public:
  virtual ~FaceResolver() = default;
  virtual void SetScript(UScriptCode script) = 0;
  virtual std::shared_ptr<font::ShapingFace> ResolveFace(char32_t r) = 0;
};

struct Input {
  std::span<const char32_t> text;  // the whole paragraph (context for shaping)
  int runStart = 0, runEnd = 0;
  TextDirection direction = LTR;
  Fixed size = 0;
  std::string language;
  std::shared_ptr<font::ShapingFace> face;  // fixed face (an empty paragraph), or none
};

struct Run {
  int start = 0, end = 0;
  uint8_t level = 0;
  UScriptCode script = USCRIPT_COMMON;
  std::shared_ptr<font::ShapingFace> face;
};

class Segmenter {
 public:
  Segmenter();
  ~Segmenter();
  Segmenter(const Segmenter&) = delete;
  Segmenter& operator=(const Segmenter&) = delete;

  // Runs of one level, one script and one face, in logical order. The list is reused.
  const std::vector<Run>& Split(const Input& in, FaceResolver& faces);

 private:
  void levels(const Input& in);
  UBiDi* bidi_;
  std::vector<UChar> utf16_;
  std::vector<uint8_t> levels_;
  std::vector<UScriptCode> scripts_;     // each rune's, Common and Inherited ones taking a neighbour's
  std::vector<UScriptCode> rawScripts_;  // each rune's own
  std::vector<Run> runs_;
};

// HarfBuzz shaping with a cache of 32 fonts prepared at a size.
class RunShaper {
 public:
  RunShaper();
  ~RunShaper();
  RunShaper(const RunShaper&) = delete;
  RunShaper& operator=(const RunShaper&) = delete;

  void Shape(const Input& in, const Run& run, Output& out);
  // For tests: whether long runs of printable ASCII that the face's layout tables leave as they
  // are skip HarfBuzz (see plainRun), and how many runs have since this shaper was made.
  bool plainRuns = true;
  size_t PlainRunsShaped() const { return plainShaped_; }

 private:
  static constexpr int kPrintables = 95;  // U+0020 to U+007E
  // What a face's layout tables do to each printable ASCII rune's glyph under one script and
  // language: nothing (still), nothing unless a pair lookup moves it against the glyph after
  // it (paired), or something only HarfBuzz can tell (shaped).
  enum asciiKind : uint8_t { kShaped, kStill, kPaired };
  struct asciiLayout {
    hb_script_t script = HB_SCRIPT_INVALID;
    hb_language_t language = HB_LANGUAGE_INVALID;
    std::array<uint8_t, kPrintables> kind{};
  };
  struct asciiFace {
    std::shared_ptr<const font::FontData> data;       // keeps the key alive
    std::array<hb_codepoint_t, kPrintables> glyph{};  // 0 where the face has none
    std::vector<asciiLayout> layouts;
  };
  // The same at a size: the glyphs' advances and extents, and which pairs of paired runes
  // HarfBuzz was seen to leave still (-1 not asked yet, 0 moved, 1 still), per layout.
  struct asciiSized {
    std::array<hb_position_t, kPrintables> advance{};
    std::array<hb_glyph_extents_t, kPrintables> ext{};
    std::bitset<kPrintables> haveExt;
    std::vector<std::vector<int8_t>> pairs;
  };
  struct Key {
    const font::ShapingFace* face;
    Fixed size;
    bool operator==(const Key&) const = default;
  };
  struct KeyHash {
    size_t operator()(const Key& k) const { return std::hash<const void*>()(k.face) * 31 + std::hash<int>()(k.size); }
  };
  struct FontRef {
    std::shared_ptr<font::ShapingFace> face;  // keeps the face, and so the key, alive
    std::shared_ptr<hb_font_t> font;
    std::shared_ptr<asciiSized> ascii;  // made with the first plain run
  };
  // Glyph extents per prepared font and glyph: outlines (CFF ones above all) cost a charstring
  // run each, and interface text repeats its glyphs.
  struct ExtentsKey {
    const font::ShapingFace* face;  // faces live as long as the engine
    Fixed size;
    hb_codepoint_t glyph;
    bool operator==(const ExtentsKey&) const = default;
  };
  struct ExtentsHash {
    size_t operator()(const ExtentsKey& k) const { return (std::hash<const void*>()(k.face) * 0x9E3779B97F4A7C15ull + uint64_t(uint32_t(k.size))) * 0x100000001B3ull ^ k.glyph; }
  };
  hb_glyph_extents_t extents(const font::ShapingFace* face, Fixed size, hb_font_t* font, hb_codepoint_t glyph);
  FontRef& prepared(const std::shared_ptr<font::ShapingFace>& face, Fixed size);
  // Shapes a run without HarfBuzz when it can be, with the result HarfBuzz would give; false
  // when it cannot (out untouched).
  bool plainRun(const Input& in, const Run& run, FontRef& ref, const hb_segment_properties_t& props, Output& out);
  // The face's layout for the script and language, analysed on first use; nullptr when the
  // face has too many already.
  const asciiLayout* layoutOf(const font::ShapingFace& face, hb_font_t* font, const hb_segment_properties_t& props,
                              asciiFace*& of, size_t& index);
  bool pairStill(asciiSized& sized, size_t layout, const asciiFace& af, hb_font_t* font, const hb_segment_properties_t& props,
                 int a, int b);

  hb_buffer_t* buf_;
  hb_buffer_t* pairBuf_;
  std::unordered_map<const font::FontData*, asciiFace> asciiFaces_;
  size_t plainShaped_ = 0;
  lru<Key, FontRef, KeyHash> fonts_{32};
  lru<ExtentsKey, hb_glyph_extents_t, ExtentsHash> extents_;
  std::vector<int> clusterScratch_;
};

// The script of a text's language, or none.
UScriptCode ScriptOf(char32_t r);

}  // namespace vetra::text::detail
