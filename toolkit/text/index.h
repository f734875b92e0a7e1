// Maps between the three coordinate systems of an edited text: rune offsets, lines and columns,
// and points of the layout. The glyph index is filled from one layout's glyph stream and keeps a
// caret position for every place a caret can stand plus one record per line; the grapheme reader
// yields the grapheme cluster boundaries of a text source, paragraph by paragraph.
//
//   text::detail::glyphIndex idx;
//   idx.reset();
//   for (auto g = shaper.NextGlyph(); g; g = shaper.NextGlyph()) idx.Glyph(*g);
//   auto [pos, i] = idx.closestToRune(3);        // pos.x, pos.y, pos.lineCol ...
//   auto [p, eol] = idx.closestToXY(40 * 64, 12);
//
//   text::detail::graphemeReader gr;
//   gr.SetSource(&buffer);
//   for (auto b = gr.Graphemes(); !b.empty(); b = gr.Graphemes()) use(b);  // 0, 2, 3 for "e\u0301x"
#pragma once

#include <algorithm>
#include <climits>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "toolkit/image/image.h"
#include "toolkit/text/buffer.h"
#include "toolkit/text/shaper.h"

struct UBreakIterator;
struct UText;

namespace vetra::text {

// One highlight rectangle; Baseline is the distance from the bottom of Bounds up to the baseline.
struct Region {
  image::Rectangle Bounds;
  int Baseline = 0;
  friend bool operator==(const Region&, const Region&) = default;
};

namespace detail {

struct screenPos {
  int col = 0;   // rune column within the line
  int line = 0;  // line number from 0
  friend bool operator==(const screenPos&, const screenPos&) = default;
};

// One caret position.
struct combinedPos {
  int runes = 0;
  screenPos lineCol;
  Fixed x = 0;
  int y = 0;  // the line's baseline, pixels
  Fixed ascent = 0, descent = 0;
  int runIndex = 0;
  bool towardOrigin = false;
  friend bool operator==(const combinedPos&, const combinedPos&) = default;
};

struct lineInfo {
  Fixed xOff = 0;
  int yOff = 0;
  Fixed width = 0;
  Fixed ascent = 0, descent = 0;
  int glyphs = 0;
};

class glyphIndex {
 public:
  // Empties the lists (keeping their storage) and zeroes the running state.
  void reset();
  // Adds the next glyph of the stream.
  void Glyph(const text::Glyph& g);

  std::pair<combinedPos, bool> incrementPosition(const combinedPos& p) const;
  std::pair<combinedPos, int> closestToRune(int runeIdx) const;
  combinedPos closestToLineCol(screenPos c) const;
  // The position closest to a layout point (x in 26.6); the flag is set when the point lies
  // beyond the end of a line and the position is the first of the next line.
  std::pair<combinedPos, bool> closestToXY(Fixed x, int y) const;
  // The highlight regions of the rune range [a, b) inside the viewport, relative to it.
  std::vector<Region>& locate(image::Rectangle viewport, int a, int b, std::vector<Region>& regions) const;

  std::vector<text::Glyph> glyphs;
  std::vector<combinedPos> positions;
  std::vector<lineInfo> lines;
  Fixed currentLineMin = 0, currentLineMax = 0;
  int currentLineGlyphs = 0;
  combinedPos pos;
  Flags prog = 0;
  Fixed clusterAdvance = 0;
  bool truncated = false;
  bool midCluster = false;

 private:
  void insertPosition(const combinedPos& p);
};

Region makeRegion(const lineInfo& l, int y, Fixed x1, Fixed x2);

// The highlight regions of the rune range [a, b) inside the viewport, relative to it, over any
// index of caret positions: I has closestToRune (a position), closestToLineCol,
// incrementPosition, LineCount and Line. Lines before firstLine are known to lie above the
// viewport and are passed over.
template <typename I>
std::vector<Region>& locateRegions(const I& idx, image::Rectangle viewport, int a, int b, int firstLine,
                                   std::vector<Region>& regions) {
  int s = std::min(a, b), e = std::max(a, b);
  regions.clear();
  combinedPos cs = idx.closestToRune(s);
  combinedPos ce = idx.closestToRune(e);
  for (int n = std::max(cs.lineCol.line, firstLine);
       n >= 0 && static_cast<size_t>(n) < idx.LineCount() && n <= ce.lineCol.line; n++) {
    const lineInfo& l = idx.Line(static_cast<size_t>(n));
    combinedPos q = idx.closestToLineCol({.col = 0, .line = n});
    if (q.y + Ceil(q.descent) < viewport.Min.Y) continue;
    if (q.y - Ceil(q.ascent) > viewport.Max.Y) break;
    auto add = [&](Fixed x1, Fixed x2) { regions.push_back(makeRegion(l, q.y, x1, x2)); };
    if (n > cs.lineCol.line && n < ce.lineCol.line) {
      add(l.xOff, l.xOff + l.width);
      continue;
    }
    combinedPos start = n == cs.lineCol.line ? cs : q;
    combinedPos end = n == ce.lineCol.line ? ce : idx.closestToLineCol({.col = INT_MAX, .line = n});
    bool lineDone = false;
    while (!lineDone) {
      if (start.runIndex == end.runIndex) {
        add(start.x, end.x);
        break;
      }
      Fixed noted = start.x;
      bool dir = start.towardOrigin;
      combinedPos cur = start;
      for (;;) {
        auto [next, atEnd] = idx.incrementPosition(cur);
        if (atEnd) {
          add(noted, next.x);
          lineDone = true;
          break;
        }
        if (next.runIndex != cur.runIndex) {
          if (next.towardOrigin != dir) {
            // Runs of the other direction get a region of their own.
            add(noted, cur.x);
            start = next;
            break;
          }
          if (next.runIndex == end.runIndex) {
            add(noted, end.x);
            lineDone = true;
            break;
          }
        }
        cur = next;
      }
    }
  }
  for (Region& r : regions) r.Bounds = r.Bounds.Sub(viewport.Min);
  return regions;
}

// Yields the grapheme cluster boundaries of a text source as absolute rune offsets, one
// paragraph (up to and including a line feed) at a time.
class graphemeReader {
 public:
  graphemeReader() = default;
  ~graphemeReader();
  graphemeReader(const graphemeReader&) = delete;
  graphemeReader& operator=(const graphemeReader&) = delete;

  // Starts over at the beginning of src.
  void SetSource(textSource* src);
  // Reads from the source at the reader's own byte offset.
  ReadResult Read(std::span<char> b);
  // The next paragraph's UTF-8 bytes; ok is false once the end of the text stopped the read.
  std::pair<const std::string&, bool> next();
  // The boundaries of the next paragraph (the first paragraph's start included); empty at the
  // end. The list is the reader's own, valid until the next call.
  const std::vector<int>& Graphemes();

 private:
  bool readByte(char& c);

  UBreakIterator* segmenter_ = nullptr;
  UText* utext_ = nullptr;
  std::vector<int> graphemes;
  std::string paragraph;
  textSource* source = nullptr;
  int64_t cursor = 0;
  std::vector<char> buf_;  // the buffered reader over Read
  size_t bufPos_ = 0, bufLen_ = 0;
  bool eof_ = false;
  int runeOffset = 0;
};

}  // namespace detail
}  // namespace vetra::text
