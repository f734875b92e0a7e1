// A text laid out paragraph by paragraph, so that an edit reshapes only the paragraphs it
// touches. Each paragraph keeps its own glyph index and grapheme boundaries with rune, line and
// y coordinates relative to itself; small prefix tables place the paragraphs in the text. The
// queries answer exactly what one glyph index over the whole text would answer (the text view
// uses this for long texts, where a full relayout per key would take far longer than a frame).
//
//   detail::paragraphIndex paras;
//   paras.Build(shaper, params, source);                     // the whole text
//   source.ReplaceRunes(...);                                 // an edit of bytes [a, b) into [a, c)
//   if (!paras.Update(shaper, params, source, a, b, c)) paras.Build(shaper, params, source);
//   auto [pos, eol] = paras.closestToXY(x, y);
//
// A paragraph longer than `wholeUpTo` bytes is laid out in pieces of about `window` bytes (twice
// that in the first layout), each ending where a wrapped line starts, so that an edit of a long
// line reshapes a piece or two.
//
// Only text with start alignment, no line limit and a left-to-right paragraph direction is laid
// out this way. Right-to-left runs stay inside a paragraph's piece: a paragraph that holds
// bidi text (see bidiText) is one piece however long, since its runs' levels and order come
// from the whole paragraph; only paragraphs without any are laid out in windows. Build and
// Update report false for text that needs the whole-text layout.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "toolkit/image/image.h"
#include "toolkit/layout/layout.h"
#include "toolkit/text/buffer.h"
#include "toolkit/text/index.h"
#include "toolkit/text/params.h"
#include "toolkit/text/shaper.h"

namespace vetra::widget::detail {

// Reads the bytes [from, to) of anything with ReadAt (a text source, a text view) into out,
// shorter where the text ends first.
template <class Source>
void readRange(Source& src, int64_t from, int64_t to, std::string& out) {
  out.resize(static_cast<size_t>(std::max<int64_t>(to - from, 0)));
  size_t got = 0;
  while (got < out.size()) {
    auto r = src.ReadAt(std::span<char>(out.data() + got, out.size() - got), from + static_cast<int64_t>(got));
    if (r.n == 0) break;
    got += r.n;
  }
  out.resize(got);
}

// Whether a text holds right-to-left or Arabic-number characters or bidi controls, which make
// the bidi levels of its paragraph depend on text any distance away.
bool bidiText(std::string_view s);

// Whether a text holds only runes of the Latin script and the common and inherited ones
// (digits, punctuation, spaces, marks), which take the script before them: in a paragraph of
// such text every rune is laid out as Latin.
bool plainText(std::string_view s);

class paragraphIndex {
 public:
  using combinedPos = text::detail::combinedPos;
  using lineInfo = text::detail::lineInfo;
  using screenPos = text::detail::screenPos;

  using Clock = std::chrono::steady_clock;

  // Lays the whole source out; false when it has to be laid out as a whole.
  [[nodiscard]] bool Build(text::Shaper& sh, const text::Parameters& p, text::detail::textSource& src);
  // The same in steps: Start lays out the text's first pieces until the time given (at least
  // one), each Continue the next ones, until Complete. The queries answer for the part laid
  // out; an edit (Update) before the end reports false.
  [[nodiscard]] bool Start(text::Shaper& sh, const text::Parameters& p, text::detail::textSource& src, Clock::time_point until);
  [[nodiscard]] bool Continue(text::Shaper& sh, const text::Parameters& p, text::detail::textSource& src,
                              Clock::time_point until);
  bool Complete() const { return complete; }
  // An edit relays the pieces down to the bottom of the range last given to KeepGlyphsNear,
  // the view, so that a key costs the lines it shows; when the lines after it have not met the
  // old ones by then, a line is broken where the old pieces go on (a forced break) and Settle,
  // a step each frame, lays the text after out again until the layout is the whole text's.
  [[nodiscard]] bool Settle(text::Shaper& sh, const text::Parameters& p, text::detail::textSource& src, Clock::time_point until);
  bool Settled() const { return junctions.empty(); }
  // The first rune whose position may still change while the layout settles (after it, lines
  // lie where the forced break put them); the text's length past the end when settled.
  int UnsettledFrom() const;
  // The top of the first line that may still move while the layout settles; INT_MAX when settled.
  int UnsettledTop() const;
  // Follows an edit that turned the bytes [start, oldEnd) into [start, newEnd); false when the
  // text has to be laid out as a whole.
  [[nodiscard]] bool Update(text::Shaper& sh, const text::Parameters& p, text::detail::textSource& src, int64_t start,
                            int64_t oldEnd, int64_t newEnd);
  void Clear() {
    // Freeing a long text's pieces takes longer than a frame: they go a few a frame (Release).
    if (retired.empty()) {
      retired = std::move(paras);
    } else {
      std::move(paras.begin(), paras.end(), std::back_inserter(retired));
    }
    paras.clear();
    sums.clear();
    glyphsFrom = glyphsTo = 0;
    maxTop = 0;
    complete = false;
    junctions.clear();
    placed++;
  }
  bool Empty() const { return paras.empty(); }
  // Follows an edit at byte `start` while the first layout goes on in steps: the pieces it
  // may change go (from the start of its paragraph with `wholeParagraph`, for an edit that may
  // have brought the paragraph bidi text), and Continue lays the text out again from there.
  void EditWhileBuilding(int64_t start, bool wholeParagraph);
  // Frees the pieces let go of until the time given (at least 64 of them); false while some
  // are left.
  bool Release(Clock::time_point until);
  bool Released() const { return retired.empty(); }
  size_t Pieces() const { return paras.size(); }

  // The longest paragraph laid out in one piece, and the bytes a longer one is laid out by.
  // Each window's last line and the 64 runes before its end are laid out again by the next
  // piece (line breaks near a window's end may differ from the whole paragraph's): at about
  // 140 runes a line that is a quarter of a 512-byte window and an eighth of this one, which
  // is what a long line of text seen nowhere before costs to shape (one of digits took a
  // fifth fewer instructions to open and type into). An edit lays out at least the window
  // it falls in, a fraction of a millisecond more than half of it would take.
  int64_t wholeUpTo = 16 << 10;
  int64_t window = 1024;

  int Len() const;
  // The byte offset of a rune offset that starts a position.
  int64_t ByteOffset(text::detail::textSource& src, int runes) const;
  combinedPos closestToRune(int runeIdx) const;
  combinedPos closestToLineCol(screenPos c) const;
  std::pair<combinedPos, bool> closestToXY(text::Fixed x, int y) const;
  std::pair<combinedPos, bool> incrementPosition(const combinedPos& p) const;
  std::vector<text::Region>& locate(image::Rectangle viewport, int a, int b, std::vector<text::Region>& regions) const;
  // The grapheme boundary k places from the one at or after r, clamped to the text.
  int moveByGraphemes(int r, int n) const;
  size_t LineCount() const { return paras.empty() ? 0 : static_cast<size_t>(lineStart.back()); }
  lineInfo Line(size_t n) const;
  layout::Dimensions Dimensions() const { return dims; }

  // Keeps the glyphs (for painting) of the pieces within a view's height of [top, bottom) and
  // lets those of the pieces further away go, laying out again the pieces near that lost theirs.
  // New pieces keep their glyphs when they lie near the range last given.
  void KeepGlyphsNear(text::Shaper& sh, const text::Parameters& p, text::detail::textSource& src, int top, int bottom);

  // Calls f with every glyph from the first line not above y on, in order, in text
  // coordinates, until f returns false (pieces without glyphs are passed over).
  template <typename F>
  void Glyphs(int y, F&& f) const {
    const size_t first = firstBelow(y);
    for (size_t k = first; k < paras.size(); k++) {
      const paragraph& pp = *paras[k];
      if (pp.glyphless) continue;
      size_t g = 0;
      if (k == first) {
        for (size_t l = 0; l < pp.index.lines.size(); l++) {
          const lineInfo& li = pp.index.lines[l];
          if (tops[k] + li.yOff + text::Ceil(li.descent) >= y) break;
          g += static_cast<size_t>(li.glyphs);
        }
      }
      for (; g < pp.index.glyphs.size(); g++) {
        text::Glyph gl = pp.index.glyphs[g];
        gl.Y += tops[k];
        if (!f(gl)) return;
      }
    }
  }

  // For tests: the pieces that hold glyphs, and those that lie near the range last given to
  // KeepGlyphsNear (every piece looked at).
  void GlyphsHeld(std::vector<bool>& held, std::vector<bool>& near) const;

 private:
  struct paragraph {
    int64_t bytes = 0;
    int runes = 0;
    text::detail::glyphIndex index;  // runes, lines and y relative to the paragraph's first baseline
    std::vector<int> graphemes;      // boundaries from 0, the paragraph's end left out
    int lead = 0;                    // the previous paragraph's last baseline to this one's first
    int top = 0;                     // the first baseline when the paragraph opens the text
    std::optional<text::Glyph> tail; // the empty last line that follows when this paragraph ends the text
    image::Rectangle bounds;         // the union of the glyph boxes
    bool soft = false;               // ends inside its paragraph, where a wrapped line starts
    int window = 0;                  // when soft, the bytes laid out to find its lines
    bool glyphless = false;          // its glyphs went to save memory (its positions stay)
    bool plain = false;              // in windows of a paragraph that is plain (see plainText)
  };
  // What placing a paragraph needs, kept apart from the paragraphs in one contiguous list.
  struct summary {
    int runes = 0, lines = 0, graphemes = 0;
    int64_t bytes = 0;
    int lead = 0, top = 0;
    int lastLineY = 0;       // baseline of the last line
    int lastPosBottom = 0;   // baseline plus rounded descent of the last position
    int lastLineBottom = 0;  // baseline plus descent rounded up of the last line
    image::Rectangle bounds;
  };
  static summary summarize(const paragraph& p);
  struct cursor {
    size_t k = 0;  // paragraph
    size_t i = 0;  // position within it
  };

  // Lays a paragraph out, or with `soft` the lines of a window of one that surely end before the
  // window does (false when no line does: the paragraph goes in one piece), up to the line
  // starting `prefer` bytes in when there is one.
  bool shape(text::Shaper& sh, const text::Parameters& p, std::string_view text, bool first, bool continues, bool soft,
             paragraph& out, int64_t prefer = -1);
  void emptyLast(const paragraph& prev, paragraph& out) const;
  // What a relayout is asked for: the text laid out anew from byte `from`, where piece k0
  // starts, up to a line start where an old piece from `next` on starts (its bytes moved by
  // delta) or the end, or until the time given. `bounded` stops past the view (see Settle); a
  // line start meeting an old piece counts only past resyncAfter.
  struct relayOptions {
    size_t k0 = 0;
    int64_t from = 0;
    size_t next = 0;
    int64_t delta = 0;
    std::optional<Clock::time_point> until{};
    bool bounded = false;
    int64_t resyncAfter = -1;
  };
  // One relayout under way: its options (k0, from and next move as it goes), its reader of the
  // text, the new pieces, and the byte, baseline and forced break it has reached.
  struct relayRun;
  // Lays the text out as the options say; the new pieces replace those from k0 to the one kept.
  bool relay(text::Shaper& sh, const text::Parameters& p, text::detail::textSource& src, relayOptions o);
  // The steps of relay, in order: start a soft paragraph over from its first piece when its
  // rest changed kind; see whether the new layout has met the old pieces; stop early, cutting
  // the old piece it stops in; end the text (with its empty last line); lay out the next piece;
  // and put the new pieces in place of the old.
  void relayFromParagraphStart(relayRun& r);
  bool relayMetOldPieces(const relayRun& r) const;
  bool relayCut(text::Shaper& sh, const text::Parameters& p, relayRun& r, int64_t end);
  void relayTextEnd(relayRun& r);
  bool relayPiece(text::Shaper& sh, const text::Parameters& p, relayRun& r);
  void relayReplace(relayRun& r);
  // The piece before the next new one: the last made, else the one before k0, else none.
  const paragraph* relayPrev(const relayRun& r) const;
  // Rebuilds the prefix tables from paragraph `from` on (those before it stand).
  void place(size_t from);
  size_t paragraphOfRune(int r) const;
  size_t paragraphOfLine(int line) const;
  size_t firstBelow(int y) const;
  combinedPos at(cursor c) const;
  cursor seekRune(int r) const;
  bool next(cursor& c) const;
  bool prev(cursor& c) const;
  bool valid(cursor c) const { return c.k < paras.size() && c.i < paras[c.k]->index.positions.size(); }
  int graphemeAt(size_t g) const;
  size_t graphemeCount() const { return paras.empty() ? 0 : static_cast<size_t>(graphemeStart.back()) + 1; }

  std::vector<std::unique_ptr<paragraph>> paras;
  std::vector<std::unique_ptr<paragraph>> retired;  // let go of, not freed yet
  std::vector<summary> sums;
  bool complete = false;  // the pieces reach the end of the text
  std::vector<int64_t> junctions;  // starts of the pieces that end in a forced break, in order
  int keepTop = 0, keepBottom = 2000;  // the range whose pieces keep their glyphs
  uint64_t placed = 0;                 // moves on with every change of the pieces
  // The range and pieces KeepGlyphsNear last went through: an idle frame finds them unchanged.
  int keptTop = 0, keptBottom = -1;
  uint64_t keptPlaced = 0;
  // No piece outside [glyphsFrom, glyphsTo) holds glyphs, so that KeepGlyphsNear after an edit
  // visits the pieces near the view and those, not every piece of a long text. The bound can be
  // wider than the pieces holding glyphs; relay moves it with the pieces it replaces.
  size_t glyphsFrom = 0, glyphsTo = 0;
  // At least the largest first baseline (`top`) of any piece since the last Clear: with it the
  // pieces near a range end at a y that the monotone baselines give.
  int maxTop = 0;
  bool nearKept(int top, int bottom) const;
  // Whether placed piece k lies near the range, its first line's glyphs reaching up to twice its
  // first baseline above it.
  bool pieceNear(size_t k) const;
  static void dropGlyphs(paragraph& pp);
  // Prefix tables, one entry per paragraph plus the end.
  std::vector<int> runeStart, lineStart, graphemeStart;
  std::vector<int64_t> byteStart;
  std::vector<image::Rectangle> boundsBefore;  // the union of the glyph boxes of the paragraphs before
  std::vector<int> tops;          // first baseline of each paragraph
  std::vector<int> lastBottoms;   // bottom (baseline + rounded descent) of each paragraph's last position
  std::vector<int> lineBottoms;   // bottom (baseline + descent rounded up) of each paragraph's last line
  layout::Dimensions dims;
  std::string scratch, framed;
  std::vector<text::Glyph> glyphScratch;
  text::detail::graphemeReader segmenter;
};

}  // namespace vetra::widget::detail
