#include "toolkit/widget/text_view.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>

#include <unicode/uchar.h>

#include "base/utf8.h"
#include "toolkit/op/clip/clip.h"
#include "toolkit/op/paint/paint.h"
#include "toolkit/widget/text_iterator.h"

namespace vetra::widget {

text::Locale TextLocale(const io::system::Locale& l) {
  return {.Language = l.Language, .Direction = l.Direction == io::system::RTL ? text::RTL : text::LTR};
}

namespace detail {

namespace clip = op::clip;
namespace paint = op::paint;
using text::Ceil;
using text::Fixed;
using text::Floor;
using text::Round;
using text::detail::combinedPos;

namespace {

int caretWidthFor(const layout::Context& gtx) { return std::max(gtx.Dp(unit::Dp(1)) / 2, 1); }

}  // namespace

void textView::SetSource(text::detail::textSource* src) {
  rr = src;
  parasFailed = false;
  invalidate();
  seekCursor = 0;
}

void textView::invalidate() {
  offIndex.clear();
  valid = false;
  version++;
  edit.set = false;
}

void textView::makeValid() {
  if (valid) return;
  // A text set anew (every byte replaced) is laid out as any first layout; an edit's layout
  // follows the edit, and where the pieces cannot (a text they cannot lay out), the text is
  // laid out whole from then on, without a first layout in steps.
  const bool anew = edit.set && rr != nullptr && edit.start == 0 && edit.oldEnd >= rr->Size() - (edit.newEnd - edit.oldEnd);
  if (anew) parasFailed = false;
  if (edit.set && useParas && !anew && shaper != nullptr && rr != nullptr &&
      paras.Update(*shaper, params, *rr, edit.start, edit.oldEnd, edit.newEnd)) {
    // As after reading the whole text for a layout.
    seekCursor = rr->Size();
    dims = paras.Dimensions();
    edited = true;
  } else {
    if (edit.set && useParas && !anew) parasFailed = true;
    layoutText(shaper);
  }
  edit.set = false;
  valid = true;
}

void textView::Layout(const layout::Context& gtx, text::Shaper* sh, const font::Font& font, unit::Sp size) {
  bool changed = false;
  auto set = [&](auto& field, const auto& v) {
    if (!(field == v)) {
      field = v;
      changed = true;
    }
  };
  set(params.Locale, TextLocale(gtx.Locale));
  set(params.Font, font);
  set(params.PxPerEm, static_cast<Fixed>(gtx.Sp(size) * 64));
  set(params.MaxWidth, SingleLine ? INT_MAX : gtx.Constraints.Max.X);
  set(params.MinWidth, gtx.Constraints.Min.X);
  if (sh != shaper) {
    shaper = sh;
    changed = true;
  }
  set(lastMask, Mask);
  set(params.Alignment, Alignment);
  set(params.Truncator, Truncator);
  set(params.MaxLines, MaxLines);
  set(params.WrapPolicy, WrapPolicy);
  set(params.LineHeight, static_cast<Fixed>(gtx.Sp(LineHeight) * 64));
  if (params.LineHeightScale != LineHeightScale) {  // a NaN never equals itself
    params.LineHeightScale = LineHeightScale;
    changed = true;
  }
  set(params.DisableSpaceTrim, DisableSpaceTrim);
  if (changed) {
    invalidate();
    parasFailed = false;
  }
  makeValid();
  if (Building() && shaper != nullptr) {
    // The next step of a long text's first layout, and a frame soon for the one after.
    continueBuilding(paragraphIndex::Clock::now() + sliceTime);
    // A frame for the next step, or, once laid out, one more: the editor read this frame's
    // input, and gave the router its scroll range, with the size and offset of the part laid
    // out before, and the next frame hands over the new ones, so that the next wheel turn is
    // not refused as past the end.
    gtx.Execute(op::InvalidateCmd{});
  } else if (useParas && !paras.Settled() && !edited) {
    // The lines after an edit's forced break, a step a frame, until they are the whole text's;
    // a frame that shows an edit leaves them to the frames after it, so that the edit shows
    // soon.
    if (paras.Settle(*shaper, params, *rr, paragraphIndex::Clock::now() + settleTime)) {
      dims = paras.Dimensions();
    } else {
      parasFailed = true;
      layoutText(shaper);
    }
  }
  if (useParas && !paras.Settled()) gtx.Execute(op::InvalidateCmd{});
  edited = false;
  // The pieces of a text let go of, a step a frame.
  if (!paras.Release(paragraphIndex::Clock::now() + releaseTime)) gtx.Execute(op::InvalidateCmd{});
  caretWidth = caretWidthFor(gtx);
  image::Point vs = calculateViewSize(gtx);
  if (vs != viewSize) {
    viewSize = vs;
    invalidate();
    makeValid();
  }
}

image::Point textView::calculateViewSize(const layout::Context& gtx) const {
  image::Point s{std::max(dims.Size.X, caretWidthFor(gtx)), dims.Size.Y};
  return gtx.Constraints.Constrain(s);
}

layout::Dimensions textView::Dimensions() const {
  return {.Size = viewSize, .Baseline = viewSize.Y - (dims.Size.Y - dims.Baseline)};
}

void textView::layoutText(text::Shaper* sh) {
  seekCursor = 0;
  useParas = false;
  paras.Clear();
  const bool byParas = !parasFailed && rr != nullptr && Mask == 0 && params.MaxLines == 0 && params.Truncator.empty() &&
                       params.Alignment == text::Start && params.Locale.Direction != text::RTL &&
                       rr->Size() >= incrementalFrom;
  if (byParas && sh == nullptr && rr->Size() >= slicedFrom) {
    // Set before the view's first layout: a long text waits for the shaper that layout brings
    // and lays it out in steps, instead of taking an empty glyph for each of its runes
    // meanwhile.
    useParas = true;
    buildRunes = static_cast<int>(scanToRune(-1));
    index.reset();
    graphemes.clear();
    dims = {};
    return;
  }
  if (byParas && sh != nullptr) {
    const bool built = rr->Size() >= slicedFrom
                           ? paras.Start(*sh, params, *rr, paragraphIndex::Clock::now() + sliceTime)
                           : paras.Build(*sh, params, *rr);
    if (!built) parasFailed = true;
    if (built) {
      seekCursor = rr->Size();
      useParas = true;
      if (!paras.Complete()) buildRunes = static_cast<int>(scanToRune(-1));
      index.reset();
      graphemes.clear();
      dims = paras.Dimensions();
      return;
    }
    paras.Clear();
  }
  text::Reader* r = this;
  if (Mask != 0) {
    maskReader.Reset(*this, Mask);
    r = &maskReader;
  }
  index.reset();
  textIterator it{};
  it.viewport = image::Rectangle{{0, 0}, {INT_MAX, INT_MAX}};
  if (sh != nullptr) {
    sh->Layout(*r, params);
    for (;;) {
      auto g = sh->NextGlyph();
      if (!it.processGlyph(g ? *g : text::Glyph{}, g.has_value())) break;
      index.Glyph(*g);
    }
  } else if (rr != nullptr) {
    // Without a shaper every rune is an empty glyph, so caret logic still works.
    std::array<char, 4096> buf;
    std::string pending;
    bool more = true, done = false;
    while (!done && (more || !pending.empty())) {
      if (more) {
        size_t n = r->Read(buf.data(), buf.size());
        more = n > 0;
        pending.append(buf.data(), n);
      }
      size_t at = 0;
      while (at < pending.size()) {
        auto rest = std::string_view(pending).substr(at);
        auto [rune, size] = base::utf8::Decode(rest);
        // A sequence cut by the end of this read is completed by the next one; at the end of
        // the text every byte of an ill-formed sequence is a rune of its own.
        if (more && rest.size() < 4 && rune == base::utf8::kRuneError && size == 1) break;
        at += size;
        text::Glyph g{};
        g.Runes = 1;
        g.Flags = text::FlagClusterBreak;
        if (!it.processGlyph(g, true)) {
          done = true;
          break;
        }
        index.Glyph(g);
      }
      pending.erase(0, at);
    }
  }
  // Grapheme boundaries always come from the real text, never the masked one.
  graphemes.clear();
  paragraphReader.SetSource(rr);
  for (;;) {
    const std::vector<int>& g = paragraphReader.Graphemes();
    if (g.empty()) break;
    auto from = g.begin();
    if (!graphemes.empty() && *from == graphemes.back()) ++from;
    graphemes.insert(graphemes.end(), from, g.end());
  }
  dims.Size = it.bounds.Size();
  dims.Baseline = dims.Size.Y - it.baseline;
}

int textView::Len() {
  makeValid();
  if (useParas) return Building() ? buildRunes : paras.Len();
  return index.positions.empty() ? 0 : index.positions.back().runes;
}

int64_t textView::ByteOffset(int runeOff) {
  makeValid();
  if (Building() && runeOff > paras.Len()) return scanToRune(std::min(runeOff, buildRunes));
  return runeOffset(closestToRune(runeOff).runes);
}

int64_t textView::scanToRune(int r) {
  // The runes are the bytes that do not continue a sequence, read in blocks from the start.
  std::array<char, 64 << 10> buf;
  int64_t at = 0;
  int runes = 0;
  while (rr != nullptr) {
    auto got = rr->ReadAt(buf, at);
    if (got.n == 0) break;
    for (size_t i = 0; i < got.n; i++) {
      if ((static_cast<unsigned char>(buf[i]) & 0xC0) == 0x80) continue;
      if (r >= 0 && runes == r) return at + static_cast<int64_t>(i);
      runes++;
    }
    at += static_cast<int64_t>(got.n);
  }
  return r >= 0 ? at : runes;
}

int64_t textView::runeOffset(int r) {
  if (useParas && valid && rr != nullptr) return paras.ByteOffset(*rr, r);
  if (offIndex.empty()) offIndex.push_back({0, 0});
  auto it = std::lower_bound(offIndex.begin(), offIndex.end(), r,
                             [](const offEntry& e, int v) { return e.runes < v; });
  if (it != offIndex.begin()) --it;
  int runes = it->runes;
  int64_t bytes = it->bytes;
  while (runes < r) {
    if (runes > offIndex.back().runes && runes % 50 == 49) offIndex.push_back({runes, bytes});
    runeRead rd = ReadRuneAt(bytes);
    if (rd.size == 0) break;
    bytes += rd.size;
    runes++;
  }
  return bytes;
}

runeRead textView::ReadRuneAt(int64_t byteOff) {
  char buf[4];
  auto r = ReadAt(buf, byteOff);
  if (r.n == 0) return {.rune = base::utf8::kRuneError, .size = 0, .eof = true};
  auto [rune, size] = base::utf8::Decode(std::string_view(buf, r.n));
  return {.rune = rune, .size = static_cast<int>(size)};
}

runeRead textView::ReadRuneBefore(int64_t byteOff) {
  int64_t start = std::max<int64_t>(byteOff - 4, 0);
  char buf[4];
  auto r = ReadAt(std::span<char>(buf, static_cast<size_t>(byteOff - start)), start);
  if (r.n == 0) return {.rune = base::utf8::kRuneError, .size = 0, .eof = true};
  auto [rune, size] = base::utf8::DecodeLast(std::string_view(buf, r.n));
  return {.rune = rune, .size = static_cast<int>(size)};
}

text::detail::ReadResult textView::ReadAt(std::span<char> p, int64_t off) {
  if (rr == nullptr) return {.n = 0, .eof = true};
  return rr->ReadAt(p, off);
}

size_t textView::Read(char* p, size_t n) {
  auto r = ReadAt(std::span<char>(p, n), seekCursor);
  seekCursor += static_cast<int64_t>(r.n);
  return r.n;
}

int64_t textView::Seek(int64_t offset, int whence) {
  switch (whence) {
    case 0: seekCursor = offset; break;
    case 1: seekCursor += offset; break;
    case 2: seekCursor = (rr ? rr->Size() : 0) + offset; break;
  }
  return seekCursor;
}

int64_t textView::WriteTo(std::string& out) {
  std::string buf;
  Text(buf);
  out.append(buf);
  return static_cast<int64_t>(buf.size());
}

bool textView::TextIs(std::string_view s) {
  if (rr == nullptr) return s.empty();
  if (rr->Size() != static_cast<int64_t>(s.size())) return false;
  char block[16 << 10];
  for (size_t off = 0; off < s.size();) {
    const auto r = ReadAt(std::span<char>(block, std::min(sizeof(block), s.size() - off)), static_cast<int64_t>(off));
    if (r.n == 0 || s.compare(off, r.n, std::string_view(block, r.n)) != 0) return false;
    off += r.n;
  }
  return true;
}

std::string& textView::Text(std::string& buf) {
  size_t size = rr ? static_cast<size_t>(rr->Size()) : 0;
  buf.resize(size);
  // Through the view's own read position, which ends up after the text.
  Seek(0, 0);
  size_t got = 0;
  while (got < size) {
    size_t n = Read(buf.data() + got, size - got);
    if (n == 0) break;
    got += n;
  }
  buf.resize(got);
  return buf;
}

std::string& textView::SelectedText(std::string& buf) {
  int64_t a = ByteOffset(caret.start), b = ByteOffset(caret.end);
  if (a > b) std::swap(a, b);
  buf.resize(static_cast<size_t>(b - a));
  size_t got = 0;
  while (got < buf.size()) {
    auto r = ReadAt(std::span<char>(buf.data() + got, buf.size() - got), a + static_cast<int64_t>(got));
    if (r.n == 0) break;
    got += r.n;
  }
  buf.resize(got);
  return buf;
}

int textView::Replace(int s, int e, std::string_view txt) {
  if (s > e) std::swap(s, e);
  makeValid();
  const bool building = Building();
  // While a long text's first layout is going on, the part not laid out yet is found by
  // reading.
  int a = runeAt(s), b = runeAt(e);
  int64_t start = 0, oldEnd = 0, newEndByte = 0;
  bool anew = true;
  if (rr != nullptr) {
    start = building ? ByteOffset(a) : runeOffset(a);
    if (useParas) oldEnd = building ? ByteOffset(b) : runeOffset(b);
    const int64_t before = rr->Size();
    anew = start == 0 && oldEnd >= before;
    // An edit while the first layout goes on (keys typed right after a long text was opened)
    // joins it: the pieces from the edit on are laid out again. Text put in that is bidi or not
    // plain, or a line break taken out, may give a paragraph laid out in windows such text: it
    // goes from its start, whose layout looks for that.
    bool wholeParagraph = false;
    if (building && !anew) {
      std::string gone;
      readRange(*rr, start, oldEnd, gone);
      wholeParagraph = gone.find('\n') != std::string::npos || bidiText(txt) || !plainText(txt);
    }
    rr->ReplaceRunes(start, b - a, txt);
    // The edit ends where the source's bytes say: a source may write other bytes than it was
    // given (the edit buffer writes each byte that is not UTF-8 as U+FFFD, three bytes).
    newEndByte = oldEnd + rr->Size() - before;
    if (building && !anew) paras.EditWhileBuilding(start, wholeParagraph);
  }
  int n = static_cast<int>(base::utf8::RuneCount(txt));
  int newEnd = a + n;
  auto adjust = [&](int& p) {
    if (p > b) {
      p += newEnd - b;
    } else if (p > newEnd) {
      p = newEnd;
    }
  };
  adjust(caret.start);
  adjust(caret.end);
  if (building && !anew) {
    // The layout goes on in steps from where the edit left it; the text is as valid as before.
    buildRunes += n - (b - a);
    offIndex.clear();
    version++;
    dims = paras.Dimensions();
    return n;
  }
  invalidate();
  // The paragraph layout follows the edit instead of starting over (a text set anew while its
  // first layout goes on starts over).
  if (rr != nullptr && !building) edit = {.set = true, .start = start, .oldEnd = oldEnd, .newEnd = newEndByte};
  return n;
}

combinedPos textView::closestToRune(int runeIdx) {
  makeValid();
  if (useParas) return paras.closestToRune(runeIdx);
  return index.closestToRune(runeIdx).first;
}

combinedPos textView::closestToLineCol(int line, int col) {
  makeValid();
  if (useParas) return paras.closestToLineCol({.col = col, .line = line});
  return index.closestToLineCol({.col = col, .line = line});
}

std::pair<combinedPos, bool> textView::closestToXY(Fixed x, int y) {
  makeValid();
  if (useParas) return paras.closestToXY(x, y);
  return index.closestToXY(x, y);
}

std::pair<combinedPos, bool> textView::closestToXYGraphemes(Fixed x, int y) {
  auto [pos, eol] = closestToXY(x, y);
  if (eol) return {pos, true};
  int first = moveByGraphemes(pos.runes, 0);
  int second = first > pos.runes ? moveByGraphemes(first, -1) : moveByGraphemes(first, 1);
  combinedPos a = closestToRune(first), b = closestToRune(second);
  if (std::abs(b.x - x) < std::abs(a.x - x)) return {b, false};
  return {a, false};
}

int textView::moveByGraphemes(int r, int n) {
  makeValid();
  // While a long text's first layout goes on, a caret past the part laid out moves by runes;
  // it is put on a cluster's boundary once the layout is done.
  if (Building() && (r > paras.Len() || r + n > paras.Len())) return std::clamp(r + n, 0, buildRunes);
  if (useParas) return paras.moveByGraphemes(r, n);
  if (graphemes.empty()) return r;
  auto it = std::lower_bound(graphemes.begin(), graphemes.end(), r);
  long i = (it - graphemes.begin()) + n;
  i = std::clamp<long>(i, 0, static_cast<long>(graphemes.size()) - 1);
  return closestToRune(graphemes[static_cast<size_t>(i)]).runes;
}

void textView::settleFor(int r) {
  makeValid();
  if (!useParas || paras.Settled() || shaper == nullptr || rr == nullptr) return;
  if (r != INT_MAX && r < paras.UnsettledFrom()) return;
  if (paras.Settle(*shaper, params, *rr, paragraphIndex::Clock::time_point::max())) {
    dims = paras.Dimensions();
  } else {
    parasFailed = true;
    layoutText(shaper);
  }
}

void textView::continueBuilding(std::chrono::steady_clock::time_point until) {
  if (paras.Continue(*shaper, params, *rr, until)) {
    dims = paras.Dimensions();
  } else {
    parasFailed = true;
    layoutText(shaper);
  }
  if (!Building()) {
    clampCursorToGraphemes();
    if (scrollWhenBuilt) ScrollToCaret();
  }
}

void textView::settleWhole() {
  makeValid();
  if (Building() && shaper != nullptr && rr != nullptr) continueBuilding(paragraphIndex::Clock::time_point::max());
  settleFor(INT_MAX);
}

void textView::settleIfShown(int bottom) {
  if (useParas && !paras.Settled() && bottom >= paras.UnsettledTop()) settleFor(INT_MAX);
}

void textView::clampCursorToGraphemes() {
  caret.start = moveByGraphemes(caret.start, 0);
  caret.end = moveByGraphemes(caret.end, 0);
}

Fixed textView::maxWidthFixed() const {
  int64_t w = static_cast<int64_t>(params.MaxWidth) * 64;
  return w > INT32_MAX ? INT32_MAX : static_cast<Fixed>(w);
}

int textView::runeAt(int r) {
  makeValid();
  if (Building() && r > paras.Len()) return std::clamp(r, 0, buildRunes);
  return closestToRune(r).runes;
}

void textView::SetCaret(int start, int end) {
  caret.start = runeAt(start);
  caret.end = runeAt(end);
  clampCursorToGraphemes();
}

void textView::MoveCaret(int ds, int de) {
  caret.xoff = 0;
  caret.start = moveByGraphemes(caret.start, ds);
  caret.end = moveByGraphemes(caret.end, de);
}

void textView::MoveCoord(image::Point p) {
  settleFor(INT_MAX);
  Fixed x = static_cast<Fixed>((p.X + scrollOff.X) * 64);
  int y = p.Y + scrollOff.Y;
  caret.start = closestToXYGraphemes(x, y).first.runes;
  caret.xoff = 0;
}

void textView::MoveLines(int distance, selectionAction mode) {
  settleWhole();
  combinedPos p = closestToRune(caret.start);
  const Fixed x = goalX(p.x);
  combinedPos q = closestToLineCol(p.lineCol.line + distance, 0);
  auto [r, eol] = closestToXYGraphemes(x, q.y);
  caret.start = r.runes;
  // Beyond the end of the target line the caret stays at that line's end.
  if (eol && r.runes > 0) caret.start = r.runes - 1;
  caret.xoff = static_cast<Fixed>(std::clamp<int64_t>(int64_t(x) - r.x, INT32_MIN, INT32_MAX));
  updateSelection(mode);
}

void textView::MovePages(int pages, selectionAction mode) {
  settleWhole();
  combinedPos p = closestToRune(caret.start);
  const Fixed x = goalX(p.x);
  auto [r, _] = closestToXYGraphemes(x, p.y + pages * viewSize.Y);
  caret.start = r.runes;
  caret.xoff = static_cast<Fixed>(std::clamp<int64_t>(int64_t(x) - r.x, INT32_MIN, INT32_MAX));
  updateSelection(mode);
}

Fixed textView::goalX(Fixed x) const {
  // After a move to a line's end the offset is the wrap width's, the largest Fixed for a field
  // without one: the goal is clamped, never wrapped.
  const int64_t g = int64_t(x) + int64_t(caret.xoff);
  return static_cast<Fixed>(std::clamp<int64_t>(g, INT32_MIN, INT32_MAX));
}

void textView::MoveTextStart(selectionAction mode) {
  settleFor(caret.end);
  combinedPos e = closestToRune(caret.end);
  caret.start = 0;
  caret.end = runeAt(caret.end);
  caret.xoff = -e.x;
  updateSelection(mode);
  clampCursorToGraphemes();
}

void textView::MoveTextEnd(selectionAction mode) {
  settleFor(Len());
  combinedPos e = closestToRune(Len());
  caret.start = runeAt(Len());
  caret.xoff = maxWidthFixed() - e.x;
  updateSelection(mode);
  clampCursorToGraphemes();
}

void textView::MoveLineStart(selectionAction mode) {
  settleFor(caret.start);
  combinedPos p = closestToRune(caret.start);
  combinedPos q = closestToLineCol(p.lineCol.line, 0);
  caret.start = q.runes;
  caret.xoff = -q.x;
  updateSelection(mode);
  clampCursorToGraphemes();
}

void textView::MoveLineEnd(selectionAction mode) {
  settleFor(caret.start);
  combinedPos p = closestToRune(caret.start);
  combinedPos q = closestToLineCol(p.lineCol.line, INT_MAX);
  caret.start = q.runes;
  caret.xoff = maxWidthFixed() - q.x;
  updateSelection(mode);
  clampCursorToGraphemes();
}

void textView::MoveWord(int distance, selectionAction mode) {
  if (distance == 0) return;
  int dir = distance < 0 ? -1 : 1;
  int words = std::abs(distance);
  auto atEnd = [&] { return caret.start == 0 || caret.start == Len(); };
  auto next = [&] {
    int64_t b = ByteOffset(caret.start);
    return dir > 0 ? ReadRuneAt(b).rune : ReadRuneBefore(b).rune;
  };
  auto isSpace = [](char32_t r) { return u_isUWhiteSpace(static_cast<UChar32>(r)) != 0; };
  for (int w = 0; w < words; w++) {
    while (isSpace(next()) && !atEnd()) MoveCaret(dir, 0);
    MoveCaret(dir, 0);
    while (!isSpace(next()) && !atEnd()) MoveCaret(dir, 0);
  }
  updateSelection(mode);
  clampCursorToGraphemes();
}

caretInfo textView::CaretInfo() {
  combinedPos p = closestToRune(caret.start);
  return {.x = Round(p.x) - scrollOff.X, .y = p.y - scrollOff.Y, .ascent = Ceil(p.ascent), .descent = Ceil(p.descent)};
}

image::Rectangle textView::ScrollBounds() {
  makeValid();
  image::Rectangle b;
  if (SingleLine) {
    if (useParas) {
      if (paras.LineCount() > 0 && paras.Line(0).xOff < 0) b.Min.X = Floor(paras.Line(0).xOff);
    } else if (!index.lines.empty() && index.lines[0].xOff < 0) {
      b.Min.X = Floor(index.lines[0].xOff);
    }
    b.Max.X = dims.Size.X + b.Min.X - viewSize.X;
  } else {
    b.Max.Y = dims.Size.Y - viewSize.Y;
  }
  return b;
}

void textView::scrollAbs(int x, int y) {
  settleIfShown(y + viewSize.Y);
  image::Rectangle b = ScrollBounds();
  // While a long text's first layout goes on, its size is that of the part laid out so far:
  // an offset past it stays (the frame clamps the offset every time), so that once laid out
  // the view shows what the whole text's layout shows there.
  if (Building()) b.Max = {std::max(b.Max.X, scrollOff.X), std::max(b.Max.Y, scrollOff.Y)};
  x = std::max(std::min(x, b.Max.X), b.Min.X);
  y = std::max(std::min(y, b.Max.Y), b.Min.Y);
  scrollOff = {x, y};
}

void textView::ScrollToCaret() {
  // Where the first layout has not reached yet, the caret has no place to scroll to until it does.
  scrollWhenBuilt = Building() && caret.start > paras.Len();
  if (scrollWhenBuilt) return;
  settleFor(caret.start);
  combinedPos p = closestToRune(caret.start);
  if (SingleLine) {
    int left = Floor(p.x) - scrollOff.X;
    int right = Ceil(p.x) - (scrollOff.X + viewSize.X);
    if (left < 0) {
      ScrollRel(left, 0);
    } else if (right > 0) {
      ScrollRel(right, 0);
    }
    return;
  }
  int top = p.y - Ceil(p.ascent);
  int bottom = p.y + Ceil(p.descent);
  int up = top - scrollOff.Y;
  int down = bottom - (scrollOff.Y + viewSize.Y);
  if (up < 0) {
    ScrollRel(0, up);
  } else if (down > 0) {
    ScrollRel(0, down);
  }
}

std::vector<Region>& textView::Regions(int start, int end, std::vector<Region>& out) {
  makeValid();
  image::Rectangle vp{scrollOff, scrollOff.Add(viewSize)};
  if (useParas) return paras.locate(vp, start, end, out);
  return index.locate(vp, start, end, out);
}

void textView::PaintSelection(const layout::Context& gtx, const op::CallOp& material) {
  op::Ops& ops = *gtx.Ops;
  clip::Stack c = clip::Rect(image::Rectangle{{0, 0}, viewSize}).Push(ops);
  Regions(caret.start, caret.end, regions);
  for (const Region& r : regions) {
    clip::Stack s = clip::Rect(r.Bounds).Push(ops);
    material.Add(ops);
    paint::PaintOp{}.Add(ops);
    s.Pop();
  }
  c.Pop();
}

void textView::PaintText(const layout::Context& gtx, const op::CallOp& material) {
  makeValid();
  if (shaper == nullptr) return;
  op::Ops& ops = *gtx.Ops;
  op::MacroOp m = op::Record(ops);
  textIterator it{};
  it.viewport = image::Rectangle{scrollOff, scrollOff.Add(viewSize)};
  it.material = material;
  std::array<text::Glyph, 32> storage;
  glyphLine line{storage};
  if (useParas) {
    settleIfShown(scrollOff.Y + viewSize.Y);
    if (rr != nullptr) paras.KeepGlyphsNear(*shaper, params, *rr, scrollOff.Y, scrollOff.Y + viewSize.Y);
    paras.Glyphs(scrollOff.Y, [&](const text::Glyph& g) { return it.paintGlyph(ops, *shaper, g, line); });
  } else {
    // Whole lines above the visible part are skipped without touching their glyphs.
    size_t startGlyph = 0;
    for (const auto& l : index.lines) {
      if (l.yOff + Ceil(l.descent) >= scrollOff.Y) break;
      startGlyph += static_cast<size_t>(l.glyphs);
    }
    for (size_t i = startGlyph; i < index.glyphs.size(); i++) {
      if (!it.paintGlyph(ops, *shaper, index.glyphs[i], line)) break;
    }
  }
  op::CallOp call = m.Stop();
  image::Rectangle vp{it.viewport.Min.Add(it.padding.Min), it.viewport.Max.Add(it.padding.Max)};
  clip::Stack c = clip::Rect(vp.Sub(scrollOff)).Push(ops);
  call.Add(ops);
  c.Pop();
}

void textView::PaintCaret(const layout::Context& gtx, const op::CallOp& material) {
  caretInfo ci = CaretInfo();
  int w = caretWidthFor(gtx);
  image::Rectangle r{{ci.x - w, ci.y - ci.ascent}, {ci.x + w, ci.y + ci.descent}};
  r = r.Intersect(image::Rectangle{{0, 0}, viewSize});
  if (r.Empty()) return;
  op::Ops& ops = *gtx.Ops;
  clip::Stack c = clip::Rect(r).Push(ops);
  material.Add(ops);
  paint::PaintOp{}.Add(ops);
  c.Pop();
}

}  // namespace detail
}  // namespace vetra::widget
