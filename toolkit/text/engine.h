// The shaping engine under `Shaper`: numbers the faces it has seen, picks the font families of
// a request, splits a paragraph into runs, shapes and wraps them, and turns the wrapped lines
// into the toolkit's line records with metrics, visual order and vertical offsets.
//
//   detail::shaperImpl e(/*loadSystemFonts=*/true, builtin::Collection());
//   detail::document doc = e.LayoutRunes(runes, params);
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "toolkit/font/font.h"
#include "toolkit/op/clip/clip.h"
#include "toolkit/op/op.h"
#include "toolkit/op/paint/paint.h"
#include "toolkit/text/family_parser.h"
#include "toolkit/text/fixed.h"
#include "toolkit/text/fontmap.h"
#include "toolkit/text/params.h"
#include "toolkit/text/runs.h"
#include "toolkit/text/wrap.h"

namespace vetra::text::detail {

// One step of a glyph's outline as HarfBuzz draws it: font units, y upwards.
struct outlineSegment {
  enum Op : uint8_t { Move, Line, Quad, Cube };
  Op op;
  f32::Point args[3];
};

struct glyph {
  GlyphID id = 0;
  int clusterIndex = 0;
  int glyphCount = 0;  // 0 only for the synthetic newline
  int runeCount = 0;
  Fixed advance = 0, xOffset = 0, yOffset = 0;
  FixedRect bounds;
};

struct runLayout {
  int VisualPosition = 0;
  Fixed X = 0;
  std::vector<glyph> Glyphs;  // visual order
  Range Runes;                // offset relative to the line's first rune
  Fixed Advance = 0;
  Fixed PPEM = 0;
  TextDirection Direction = LTR;
  std::shared_ptr<font::ShapingFace> face;
  bool truncator = false;
};

struct line {
  std::vector<runLayout> runs;  // logical order
  std::vector<int> visualOrder;
  Fixed width = 0, ascent = 0, descent = 0, lineHeight = 0;
  TextDirection direction = LTR;
  int runeCount = 0;
  int yOffset = 0;

  void insertTrailingSyntheticNewline(int newLineRuneIdx);
};

struct document {
  std::vector<line> lines;
  Alignment alignment = Start;
  int alignWidth = 0;
  int unreadRuneCount = 0;

  void reset() {
    lines.clear();
    alignment = Start;
    alignWidth = 0;
    unreadRuneCount = 0;
  }
};

// The engine's debug log: "[text] " lines on standard error while the text debug switch is on.
void debugLog(const std::string& msg);

class shaperImpl : public FaceResolver {
 public:
  shaperImpl(bool loadSystemFonts, const std::vector<font::FontFace>& collection);

  void Load(const font::FontFace& f);
  // cutAway: runes of the paragraph after these that were left out (text that cannot show under
  // the line limit); they count to the truncator's runes.
  document LayoutRunes(std::vector<char32_t>& runes, Parameters p, int cutAway = 0);

  // FaceResolver: the font map's face for a rune, numbered on first use.
  void SetScript(UScriptCode script) override;
  std::shared_ptr<font::ShapingFace> ResolveFace(char32_t r) override;

  const font::Font& FaceMeta(size_t index) const { return faceMeta[index]; }
  RunShaper& Shaper() { return shaper; }

  // The outlines of the glyphs as one path, and a macro drawing their bitmaps, both relative
  // to the first glyph and recorded into o.
  op::clip::PathSpec Shape(op::Ops& o, std::span<const Glyph> gs);
  op::CallOp Bitmaps(op::Ops& o, std::span<const Glyph> gs);

  // Exposed for tests.
  size_t BitmapDecodes() const { return bitmapDecodes_; }
  std::pair<std::vector<WrappedLine>&, int> shapeAndWrapText(std::vector<char32_t>& runes, const Parameters& p);
  std::vector<Output>& shapeText(Fixed size, const Locale& locale, std::span<const char32_t> runes);

 private:
  void addFace(const std::shared_ptr<font::ShapingFace>& face, const font::Font& desc);
  line toLine(const WrappedLine& o, TextDirection dir);

  FontMap fontMap;
  std::vector<std::shared_ptr<font::ShapingFace>> faces;
  std::map<const font::FontData*, size_t> faceToIndex;
  std::vector<font::Font> faceMeta;
  std::vector<std::string> defaultFaces;
  parser parser_;
  RunShaper shaper;
  Wrapper wrapper;
  Segmenter segmenter;
  std::vector<Output> outScratchBuf;
  std::vector<std::string> families_;
  std::string language_;
  struct bitmap {
    op::paint::ImageOp img;
    image::Point size;
  };
  lru<GlyphID, bitmap> bitmapGlyphCache;
  // Glyph outlines by face and glyph (the size left out: they are in font units). A line's
  // outline is made anew whenever its glyph list misses the Shaper's path cache, and an edit
  // that moves the wrap of the lines below it makes every line of the view miss; reading each
  // glyph from the font again was a third of that frame's drawing.
  const std::vector<outlineSegment>& glyphOutline(size_t faceIdx, uint32_t gid);
  lru<uint64_t, std::vector<outlineSegment>> outlineCache{4096};
  size_t bitmapDecodes_ = 0;  // images decoded (or tried) for bitmap glyphs
};

}  // namespace vetra::text::detail
