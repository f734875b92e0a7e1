#include "toolkit/text/index.h"

#include <algorithm>
#include <climits>
#include <cstdlib>

#include <unicode/ubrk.h>
#include <unicode/utext.h>

#include "base/panic.h"
#include "base/utf8.h"
#include "toolkit/text/ascii.h"

namespace vetra::text::detail {

void glyphIndex::reset() {
  glyphs.clear();
  positions.clear();
  lines.clear();
  currentLineMin = currentLineMax = 0;
  currentLineGlyphs = 0;
  pos = {};
  prog = 0;
  clusterAdvance = 0;
  truncated = false;
  midCluster = false;
}

void glyphIndex::insertPosition(const combinedPos& p) {
  if (positions.empty()) {
    positions.push_back(p);
    return;
  }
  combinedPos& last = positions.back();
  if (last.runes != p.runes || (last.y == p.y && last.x != p.x)) {
    positions.push_back(p);
  } else {
    // The same offset on another line (a soft wrap) or at the same place: keep the newest.
    last = p;
  }
}

void glyphIndex::Glyph(const text::Glyph& g) {
  glyphs.push_back(g);
  currentLineGlyphs++;
  if (positions.empty()) {
    currentLineMin = INT32_MAX;
    currentLineMax = 0;
  }
  currentLineMin = std::min(currentLineMin, g.X);
  currentLineMax = std::max(currentLineMax, g.X + g.Advance);

  prog = g.Flags & FlagTowardOrigin;
  bool rtl = prog != 0;
  pos.towardOrigin = rtl;
  if (!midCluster) {
    // A cluster starts here; a right-to-left one at its right edge.
    pos.x = rtl ? g.X + g.Advance : g.X;
    pos.y = g.Y;
    pos.ascent = g.Ascent;
    pos.descent = g.Descent;
    insertPosition(pos);
  }
  midCluster = (g.Flags & FlagClusterBreak) == 0;
  if (g.Flags & FlagParagraphBreak) {
    clusterAdvance = 0;
    pos.runes += g.Runes;
  }
  clusterAdvance += g.Advance;

  if ((g.Flags & FlagClusterBreak) && !(g.Flags & FlagParagraphBreak) && g.Runes > 0) {
    pos.y = g.Y;
    pos.ascent = g.Ascent;
    pos.descent = g.Descent;
    int count = g.Runes;
    int runesPer = 1;
    if (g.Flags & FlagTruncator) {
      truncated = true;
      count = 1;
      runesPer = g.Runes;
    }
    Fixed per = clusterAdvance / count;
    Fixed base = rtl ? g.X + clusterAdvance : g.X;
    Fixed step = rtl ? -per : per;
    for (int i = 1; i <= count; i++) {
      pos.x = base + step * i;
      pos.runes += runesPer;
      pos.lineCol.col += runesPer;
      insertPosition(pos);
    }
    clusterAdvance = 0;
  }
  if (g.Flags & FlagRunBreak) pos.runIndex++;
  if (g.Flags & FlagLineBreak) {
    const combinedPos& last = positions.back();
    lines.push_back({.xOff = currentLineMin,
                     .yOff = g.Y,
                     .width = currentLineMax - currentLineMin,
                     .ascent = last.ascent,
                     .descent = last.descent,
                     .glyphs = currentLineGlyphs});
    pos.lineCol.line++;
    pos.lineCol.col = 0;
    pos.runIndex = 0;
    currentLineMin = INT32_MAX;
    currentLineMax = 0;
    currentLineGlyphs = 0;
  }
}

std::pair<combinedPos, bool> glyphIndex::incrementPosition(const combinedPos& p) const {
  auto [_, i] = closestToRune(p.runes);
  size_t n = positions.size();
  size_t k = static_cast<size_t>(i);
  while (k < n && !(positions[k] == p) && k + 1 < n) k++;
  if (k + 1 < n) return {positions[k + 1], false};
  if (n == 0) return {combinedPos{}, true};
  return {positions[k], true};
}

std::pair<combinedPos, int> glyphIndex::closestToRune(int runeIdx) const {
  if (positions.empty()) return {combinedPos{}, 0};
  auto it = std::lower_bound(positions.begin(), positions.end(), runeIdx,
                             [](const combinedPos& p, int r) { return p.runes < r; });
  if (it == positions.end()) it = positions.end() - 1;
  return {*it, static_cast<int>(it - positions.begin())};
}

combinedPos glyphIndex::closestToLineCol(screenPos c) const {
  if (positions.empty()) return {};
  auto it = std::lower_bound(positions.begin(), positions.end(), c, [](const combinedPos& p, screenPos s) {
    return p.lineCol.line < s.line || (p.lineCol.line == s.line && p.lineCol.col < s.col);
  });
  if (it == positions.end()) return positions.back();
  if (it->lineCol.line == c.line || it == positions.begin()) return *it;
  // c lies past the end of its line: its last position, at the line's end.
  combinedPos prev = *(it - 1);
  if (c.line >= 0 && static_cast<size_t>(c.line) < lines.size()) {
    const lineInfo& l = lines[static_cast<size_t>(c.line)];
    prev.x = l.xOff + l.width;
  }
  return prev;
}

std::pair<combinedPos, bool> glyphIndex::closestToXY(Fixed x, int y) const {
  if (positions.empty()) return {combinedPos{}, false};
  auto it = std::lower_bound(positions.begin(), positions.end(), y,
                             [](const combinedPos& p, int yy) { return p.y + Round(p.descent) < yy; });
  if (it == positions.end()) return {positions.back(), false};
  size_t closest = static_cast<size_t>(it - positions.begin());
  Fixed best = std::abs(x - positions[closest].x);
  int line = positions[closest].lineCol.line;
  for (size_t j = closest + 1; j < positions.size() && positions[j].lineCol.line == line; j++) {
    Fixed d = std::abs(x - positions[j].x);
    if (Round(d) == 0) return {positions[j], false};
    if (d < best) {
      closest = j;
      best = d;
    }
  }
  const combinedPos& c = positions[closest];
  if (closest + 1 < positions.size() &&
      (positions[closest + 1].lineCol.line > c.lineCol.line || c.runes == positions.back().runes) &&
      c.lineCol.line >= 0 && static_cast<size_t>(c.lineCol.line) < lines.size()) {
    const lineInfo& l = lines[static_cast<size_t>(c.lineCol.line)];
    if (std::abs(x - (l.xOff + l.width)) < best) return {positions[closest + 1], true};
  }
  return {c, false};
}

Region makeRegion(const lineInfo& l, int y, Fixed x1, Fixed x2) {
  Region r;
  r.Bounds.Min = {Round(std::min(x1, x2)), y - Ceil(l.ascent)};
  r.Bounds.Max = {Round(std::max(x1, x2)), y + Floor(l.descent)};
  r.Baseline = Floor(l.descent);
  return r;
}

std::vector<Region>& glyphIndex::locate(image::Rectangle viewport, int a, int b,
                                        std::vector<Region>& regions) const {
  struct flat {
    const glyphIndex& g;
    combinedPos closestToRune(int r) const { return g.closestToRune(r).first; }
    combinedPos closestToLineCol(screenPos c) const { return g.closestToLineCol(c); }
    std::pair<combinedPos, bool> incrementPosition(const combinedPos& p) const { return g.incrementPosition(p); }
    size_t LineCount() const { return g.lines.size(); }
    const lineInfo& Line(size_t n) const { return g.lines[n]; }
  };
  return locateRegions(flat{*this}, viewport, a, b, 0, regions);
}

graphemeReader::~graphemeReader() {
  if (segmenter_) ubrk_close(segmenter_);
  if (utext_) utext_close(utext_);
}

void graphemeReader::SetSource(textSource* src) {
  source = src;
  cursor = 0;
  if (buf_.size() < 4096) buf_.resize(4096);
  bufPos_ = bufLen_ = 0;
  eof_ = false;
  runeOffset = 0;
}

ReadResult graphemeReader::Read(std::span<char> b) {
  if (source == nullptr) return {.n = 0, .eof = true};
  ReadResult r = source->ReadAt(b, cursor);
  cursor += static_cast<int64_t>(r.n);
  return r;
}

bool graphemeReader::readByte(char& c) {
  if (bufPos_ == bufLen_) {
    if (eof_) return false;
    ReadResult r = Read(buf_);
    bufPos_ = 0;
    bufLen_ = r.n;
    if (r.n == 0) {
      eof_ = true;
      return false;
    }
  }
  c = buf_[bufPos_++];
  return true;
}

std::pair<const std::string&, bool> graphemeReader::next() {
  paragraph.clear();
  char c;
  while (readByte(c)) {
    paragraph.push_back(c);
    if (c == '\n') return {paragraph, true};
  }
  return {paragraph, false};
}

const std::vector<int>& graphemeReader::Graphemes() {
  graphemes.clear();
  auto [para, ok] = next();
  if (para.empty() && !ok) return graphemes;
  // Most long lines are ASCII, whose graphemes need no segmenter.
  if (AllASCII(para)) {
    graphemes.push_back(runeOffset);
    for (size_t i = 1; i <= para.size(); i++) {
      if (i == para.size() || ASCIIGraphemeStarts(para, i)) graphemes.push_back(runeOffset + static_cast<int>(i));
    }
    runeOffset += static_cast<int>(para.size());
    return graphemes;
  }
  UErrorCode err = U_ZERO_ERROR;
  utext_ = utext_openUTF8(utext_, para.data(), static_cast<int64_t>(para.size()), &err);
  if (segmenter_ == nullptr) segmenter_ = ubrk_open(UBRK_CHARACTER, "", nullptr, 0, &err);
  ubrk_setUText(segmenter_, utext_, &err);
  if (U_FAILURE(err)) base::panic("grapheme segmenter: " + std::string(u_errorName(err)));
  // Boundaries come as byte offsets; count the runes between them.
  int runes = 0;
  size_t at = 0;
  graphemes.push_back(runeOffset);
  for (int32_t b = ubrk_next(segmenter_); b != UBRK_DONE; b = ubrk_next(segmenter_)) {
    while (at < static_cast<size_t>(b)) {
      at += std::max<size_t>(1, base::utf8::Decode(std::string_view(para).substr(at)).second);
      runes++;
    }
    graphemes.push_back(runeOffset + runes);
  }
  while (at < para.size()) {
    at += std::max<size_t>(1, base::utf8::Decode(std::string_view(para).substr(at)).second);
    runes++;
  }
  runeOffset += runes;
  return graphemes;
}

}  // namespace vetra::text::detail
