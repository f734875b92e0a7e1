// The engine shared by the editor and the selectable text: it lays a text source out, keeps the
// glyph index of caret positions, the grapheme boundaries and a sparse rune-to-byte index, owns
// the caret and selection with their movement rules and the scroll offset, and paints the
// selection, the text and the caret. Every position exchanged with callers is a rune offset.
//
//   detail::textView tv;
//   tv.SetSource(&buffer);                        // any text::detail::textSource
//   tv.SingleLine = true;
//   tv.Layout(gtx, &shaper, font, unit::Sp(14));
//   tv.MoveWord(1, detail::selectExtend);
//   tv.PaintSelection(gtx, selectionColour); tv.PaintText(gtx, textColour); tv.PaintCaret(gtx, textColour);
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "toolkit/image/image.h"
#include "toolkit/layout/layout.h"
#include "toolkit/op/op.h"
#include "toolkit/text/buffer.h"
#include "toolkit/text/index.h"
#include "toolkit/text/params.h"
#include "toolkit/text/shaper.h"
#include "toolkit/unit/unit.h"
#include "toolkit/widget/paragraph_index.h"

namespace vetra::widget {

using text::Region;

// The shaper's form of a frame's locale.
text::Locale TextLocale(const io::system::Locale& l);

namespace detail {

// How a caret move treats the other end of the selection.
enum selectionAction : uint8_t { selectExtend = 0, selectCollapse = 1 };

struct runeRead {
  char32_t rune = 0;
  int size = 0;
  bool eof = false;
};

struct caretInfo {
  int x = 0, y = 0, ascent = 0, descent = 0;
};

class textView final : public text::Reader {
 public:
  text::Alignment Alignment = text::Start;
  unit::Sp LineHeight;
  float LineHeightScale = 0;
  bool SingleLine = false;
  int MaxLines = 0;
  std::string Truncator;
  text::WrapPolicy WrapPolicy = text::WrapHeuristically;
  bool DisableSpaceTrim = false;
  char32_t Mask = 0;
  // From this many bytes on, the text is laid out paragraph by paragraph, so that an edit
  // reshapes only the paragraphs it touches (start alignment and a left-to-right paragraph
  // direction; right-to-left runs in it keep their paragraph in one piece). A text the pieces
  // cannot lay out is laid out whole until it is set anew, without a first layout in steps.
  int64_t incrementalFrom = 64 << 10;
  // From this many bytes on, the first layout of a text goes in steps of about `sliceTime`, one
  // a frame, so that the window keeps drawing; until it ends Building reports true.
  int64_t slicedFrom = 256 << 10;
  std::chrono::nanoseconds sliceTime = std::chrono::milliseconds(8);
  // An edit of a long paragraph lays out the lines down to a view below the view at once and,
  // when they still differ from the old ones there, the rest in steps of `settleTime`.
  std::chrono::nanoseconds settleTime = std::chrono::milliseconds(4);
  // The pieces of a long text set aside are freed in steps of `releaseTime` (at least 64
  // pieces), one a frame.
  std::chrono::nanoseconds releaseTime = std::chrono::milliseconds(1);

  // Brings the parameters up to date and lays the text out when needed.
  void Layout(const layout::Context& gtx, text::Shaper* shaper, const font::Font& font, unit::Sp size);
  layout::Dimensions Dimensions() const;
  layout::Dimensions FullDimensions() const { return dims; }
  void SetSource(text::detail::textSource* src);
  bool Changed() { return rr != nullptr && rr->Changed(); }
  bool Building() const { return useParas && !paras.Complete(); }
  uint64_t Version() const { return version; }
  // For tests: whether the text is laid out paragraph by paragraph, and the sizes that make a
  // paragraph long and cut it into pieces.
  bool incremental() const { return useParas; }
  size_t pieceCount() const { return paras.Pieces(); }
  void glyphsHeld(std::vector<bool>& held, std::vector<bool>& near) const { paras.GlyphsHeld(held, near); }
  bool settled() const { return paras.Settled(); }
  bool released() const { return paras.Released(); }
  std::pair<int64_t, int64_t> pieceSizes() const { return {paras.wholeUpTo, paras.window}; }
  void setPieceSizes(int64_t wholeUpTo, int64_t window) {
    paras.wholeUpTo = wholeUpTo;
    paras.window = window;
  }

  int Len();
  int64_t ByteOffset(int runeOff);
  runeRead ReadRuneAt(int64_t byteOff);
  runeRead ReadRuneBefore(int64_t byteOff);
  std::string& Text(std::string& buf);
  // Whether the text is s, read in blocks: no copy of a long text.
  bool TextIs(std::string_view s);
  std::string& SelectedText(std::string& buf);
  // Byte-stream reads of the raw (never masked) text at the view's own position.
  size_t Read(char* p, size_t n) override;
  text::detail::ReadResult ReadAt(std::span<char> p, int64_t off);
  int64_t Seek(int64_t offset, int whence);
  int64_t WriteTo(std::string& out);
  int Replace(int s, int e, std::string_view text);

  std::pair<int, int> Selection() const { return {caret.start, caret.end}; }
  int SelectionLen() const { return std::abs(caret.start - caret.end); }
  void SetCaret(int start, int end);
  void ClearSelection() { caret.end = caret.start; }
  void MoveCaret(int startDelta, int endDelta);
  void MoveCoord(image::Point p);
  void MoveLines(int distance, selectionAction mode);
  void MovePages(int pages, selectionAction mode);
  void MoveTextStart(selectionAction mode);
  void MoveTextEnd(selectionAction mode);
  void MoveLineStart(selectionAction mode);
  void MoveLineEnd(selectionAction mode);
  void MoveWord(int distance, selectionAction mode);
  caretInfo CaretInfo();

  text::detail::combinedPos closestToRune(int runeIdx);
  text::detail::combinedPos closestToLineCol(int line, int col);
  std::pair<text::detail::combinedPos, bool> closestToXY(text::Fixed x, int y);
  std::pair<text::detail::combinedPos, bool> closestToXYGraphemes(text::Fixed x, int y);

  image::Rectangle ScrollBounds();
  image::Point ScrollOff() const { return scrollOff; }
  void ScrollRel(int dx, int dy) { scrollAbs(scrollOff.X + dx, scrollOff.Y + dy); }
  void ScrollToCaret();
  image::Point ViewSize() const { return viewSize; }

  void PaintSelection(const layout::Context& gtx, const op::CallOp& material);
  void PaintText(const layout::Context& gtx, const op::CallOp& material);
  void PaintCaret(const layout::Context& gtx, const op::CallOp& material);
  std::vector<Region>& Regions(int start, int end, std::vector<Region>& regions);

  // The caret's rune offsets; xoff is the remembered horizontal aim used by vertical moves.
  struct caretState {
    text::Fixed xoff = 0;
    int start = 0;
    int end = 0;
  };

 private:
  void invalidate();
  void makeValid();
  void layoutText(text::Shaper* shaper);
  image::Point calculateViewSize(const layout::Context& gtx) const;
  int64_t runeOffset(int r);
  // The byte offset of rune r counted from the start of the text; with r < 0 the rune count.
  int64_t scanToRune(int r);
  int moveByGraphemes(int r, int n);
  // Settles the layout after an edit now when rune r lies where lines may still move: a move
  // by lines, pages or a point, and a scroll to the caret, need the positions as the whole
  // text has them (INT_MAX: settles whatever r).
  void settleFor(int r);
  // The same when a view reaching down to `bottom` would show lines that may still move.
  void settleIfShown(int bottom);
  // The next steps of a long text's first layout until `until`; false when it went whole.
  void continueBuilding(std::chrono::steady_clock::time_point until);
  // A move by lines or pages goes from the lines of the whole text: a first layout still in
  // steps (a text pasted or set in the frame of the key) is done first, then settled.
  void settleWhole();
  // The rune offset of the position at or after r (r itself, within the text, where a long
  // text's first layout has not reached yet).
  int runeAt(int r);
  void clampCursorToGraphemes();
  void updateSelection(selectionAction mode) {
    if (mode == selectCollapse) caret.end = caret.start;
  }
  void scrollAbs(int x, int y);
  text::Fixed maxWidthFixed() const;
  // The x a vertical move aims at from a caret at x: x and the caret's kept offset.
  text::Fixed goalX(text::Fixed x) const;

  text::Parameters params;
  text::Shaper* shaper = nullptr;
  int64_t seekCursor = 0;
  text::detail::textSource* rr = nullptr;
  text::detail::maskReader maskReader;
  std::vector<int> graphemes;
  text::detail::graphemeReader paragraphReader;
  char32_t lastMask = 0;
  image::Point viewSize;
  bool valid = false;
  uint64_t version = 0;
  std::vector<Region> regions;
  layout::Dimensions dims;
  struct offEntry {
    int runes = 0;
    int64_t bytes = 0;
  };
  std::vector<offEntry> offIndex;
  text::detail::glyphIndex index;
  // The paragraph layout that stands for index and graphemes when useParas is set, and the
  // edit it has yet to follow.
  paragraphIndex paras;
  bool useParas = false;
  bool parasFailed = false;
  bool scrollWhenBuilt = false;  // a scroll to the caret asked for while the first layout went on  // the pieces could not lay this text out: it is laid out whole
  int buildRunes = 0;  // the text's runes while its first layout goes on in steps
  bool edited = false;  // an edit was laid out since the last Layout
  struct pendingEdit {
    bool set = false;
    int64_t start = 0, oldEnd = 0, newEnd = 0;
  } edit;
  caretState caret;
  image::Point scrollOff;
  int caretWidth = 1;
};

}  // namespace detail
}  // namespace vetra::widget
