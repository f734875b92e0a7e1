#include "toolkit/widget/paragraph_index.h"

#include <algorithm>
#include <climits>
#include <cstdlib>

#include <unicode/uchar.h>
#include <unicode/uscript.h>

#include "base/utf8.h"

namespace vetra::widget::detail {

using text::Ceil;
using text::Fixed;
using text::Floor;
using text::Round;

namespace {

// A paragraph's text as a text source, for the grapheme reader.
class stringSource final : public text::detail::textSource {
 public:
  explicit stringSource(std::string_view s) : s_(s) {}
  bool Changed() override { return false; }
  text::detail::ReadResult ReadAt(std::span<char> p, int64_t off) override {
    if (off < 0 || off >= static_cast<int64_t>(s_.size())) return {.n = 0, .eof = true};
    size_t n = std::min(p.size(), s_.size() - static_cast<size_t>(off));
    std::copy_n(s_.data() + off, n, p.data());
    return {.n = n, .eof = static_cast<size_t>(off) + n == s_.size()};
  }
  void ReplaceRunes(int64_t, int64_t, std::string_view) override {}
  int64_t Size() const override { return static_cast<int64_t>(s_.size()); }

 private:
  std::string_view s_;
};

image::Rectangle glyphBox(const text::Glyph& g) {
  return {{Floor(g.X), g.Y - Ceil(g.Ascent)}, {Ceil(g.X + g.Advance), g.Y + Ceil(g.Descent)}};
}

image::Rectangle unite(image::Rectangle a, image::Rectangle b, bool first) {
  if (first) return b;
  return {{std::min(a.Min.X, b.Min.X), std::min(a.Min.Y, b.Min.Y)}, {std::max(a.Max.X, b.Max.X), std::max(a.Max.Y, b.Max.Y)}};
}

// The first `w` bytes of a text, less the bytes of a character cut at the end.
std::string_view windowOf(std::string_view text, int64_t w) {
  std::string_view win = text.substr(0, static_cast<size_t>(std::max<int64_t>(w, 0)));
  while (!win.empty() && win.size() < text.size() && (static_cast<unsigned char>(text[win.size()]) & 0xC0) == 0x80) {
    win.remove_suffix(1);
  }
  return win;
}

UScriptCode scriptOf(std::string_view s) {
  UErrorCode err = U_ZERO_ERROR;
  const UScriptCode sc = uscript_getScript(static_cast<UChar32>(base::utf8::Decode(s).first), &err);
  return U_SUCCESS(err) ? sc : USCRIPT_UNKNOWN;
}

// Whether a piece may start with the rune at the start of s: a rune of a real script, whose
// face the shaper picks from the rune alone. Digits, punctuation, spaces and marks take the
// face and script of the runes before them in the paragraph, which a piece's layout lacks;
// in a plain paragraph (see plainText) that is Latin, and where the window laid out is all of
// one face that is the face of the rune before, so that there a piece may start with any rune
// but a mark, which stays with the rune before it.
bool startsPiece(std::string_view s, bool plainOneFace) {
  if (s.empty()) return false;
  const UScriptCode sc = scriptOf(s);
  if (plainOneFace) return sc != USCRIPT_INHERITED && sc != USCRIPT_UNKNOWN;
  return sc != USCRIPT_COMMON && sc != USCRIPT_INHERITED && sc != USCRIPT_UNKNOWN;
}

}  // namespace

bool bidiText(std::string_view s) {
  for (size_t i = 0; i < s.size(); i++) {
    // Bytes below 0xD6 are ASCII, continuations and the leads of runes below U+0590, where no
    // right-to-left script or bidi control lives.
    if (static_cast<unsigned char>(s[i]) < 0xD6) continue;
    const auto [r, n] = base::utf8::Decode(s.substr(i));
    if (r >= 0x0590) {
      switch (u_charDirection(static_cast<UChar32>(r))) {
        case U_RIGHT_TO_LEFT:
        case U_RIGHT_TO_LEFT_ARABIC:
        case U_ARABIC_NUMBER:
        case U_LEFT_TO_RIGHT_EMBEDDING:
        case U_LEFT_TO_RIGHT_OVERRIDE:
        case U_RIGHT_TO_LEFT_EMBEDDING:
        case U_RIGHT_TO_LEFT_OVERRIDE:
        case U_POP_DIRECTIONAL_FORMAT:
        case U_LEFT_TO_RIGHT_ISOLATE:
        case U_RIGHT_TO_LEFT_ISOLATE:
        case U_FIRST_STRONG_ISOLATE:
        case U_POP_DIRECTIONAL_ISOLATE:
          return true;
        default:
          break;
      }
    }
    i += n - 1;
  }
  return false;
}

bool plainText(std::string_view s) {
  for (size_t i = 0; i < s.size(); i++) {
    if (static_cast<unsigned char>(s[i]) < 0x80) continue;
    const size_t n = std::max<size_t>(1, base::utf8::Decode(s.substr(i)).second);
    const UScriptCode sc = scriptOf(s.substr(i));
    if (sc != USCRIPT_LATIN && sc != USCRIPT_COMMON && sc != USCRIPT_INHERITED) return false;
    i += n - 1;
  }
  return true;
}

bool paragraphIndex::shape(text::Shaper& sh, const text::Parameters& p, std::string_view txt, bool first, bool continues,
                           bool soft, paragraph& out, int64_t prefer) {
  // An empty line before the paragraph gives its distance from the line above, as it is in the
  // whole text.
  framed.assign("\n");
  framed.append(txt);
  sh.LayoutString(p, framed);
  out.index.reset();
  out.graphemes.clear();
  out.tail.reset();
  out.soft = soft;
  std::vector<text::Glyph>& gs = glyphScratch;
  gs.clear();
  bool lead = true;
  int leadY = 0;
  while (auto g = sh.NextGlyph()) {
    if (lead) {
      if (g->Flags & text::FlagLineBreak) {
        lead = false;
        leadY = g->Y;
      }
      continue;
    }
    // A window's bidi levels would be resolved without the rest of its paragraph: a paragraph
    // with right-to-left text is laid out whole (relay), never in windows.
    if (soft && (g->Flags & text::FlagTowardOrigin)) return false;
    gs.push_back(*g);
  }
  if (soft) {
    // In a plain paragraph whose window came out in one face, a piece may start at any line.
    bool oneFace = out.plain;
    for (size_t i = 1; oneFace && i < gs.size(); i++) oneFace = gs[i].ID >> 48 == gs[0].ID >> 48;
    // Keep the lines before the last one that starts early enough in the window: the line
    // breaks near the window's end may differ from those of the whole paragraph, where the
    // text goes on.
    // Of those, the one at `prefer` when a line starts there (where the next piece starts, so
    // that it stays), else the last.
    const int all = static_cast<int>(base::utf8::RuneCount(txt));
    const int limit = all - std::min(64, all / 4);
    int runes = 0, decoded = 0;
    size_t at = 0, cutBytes = 0, cutGlyphs = 0;
    bool preferred = false;
    for (size_t i = 0; i < gs.size() && !preferred; i++) {
      runes += gs[i].Runes;
      if (!(gs[i].Flags & text::FlagLineBreak) || i + 1 == gs.size() || runes > limit || runes == 0) continue;
      for (; decoded < runes && at < txt.size(); decoded++) at += std::max<size_t>(1, base::utf8::Decode(txt.substr(at)).second);
      if (!startsPiece(txt.substr(at), oneFace)) continue;
      cutBytes = at;
      cutGlyphs = i + 1;
      preferred = static_cast<int64_t>(at) == prefer;
    }
    if (cutGlyphs == 0) return false;
    gs.resize(cutGlyphs);
    txt = txt.substr(0, cutBytes);
  }
  out.bytes = static_cast<int64_t>(txt.size());
  out.runes = static_cast<int>(base::utf8::RuneCount(txt));
  if (!soft && !txt.empty() && txt.back() == '\n') {
    // The empty line that follows when the paragraph ends the text.
    if (gs.empty() || !(gs.back().Flags & text::FlagParagraphStart) || gs.back().Runes != 0) return false;
    out.tail = gs.back();
    gs.pop_back();
  }
  if (gs.empty()) return false;
  int firstY = gs[0].Y;
  out.lead = firstY - leadY;
  out.top = Ceil(gs[0].Ascent);
  if (first || continues) gs[0].Flags &= ~text::FlagParagraphStart;
  // The lists sized once: grown a glyph at a time, they would be copied over and over and then
  // once more to shed their spare room. A position stands for a rune offset, and each line may
  // add one for its end.
  size_t lineCount = 0;
  for (const text::Glyph& g : gs) lineCount += (g.Flags & text::FlagLineBreak) != 0;
  out.index.glyphs.reserve(gs.size());
  out.index.lines.reserve(lineCount);
  out.index.positions.reserve(static_cast<size_t>(out.runes) + lineCount + 1);
  for (size_t i = 0; i < gs.size(); i++) {
    text::Glyph& g = gs[i];
    g.Y -= firstY;
    out.index.Glyph(g);
    out.bounds = unite(out.bounds, glyphBox(g), i == 0);
  }
  if (out.tail) out.tail->Y -= firstY;
  // The end of a piece's last line is the start of the next piece's first line, where the
  // whole text has its one position for that offset.
  if (soft && !out.index.positions.empty() && out.index.positions.back().runes == out.runes) out.index.positions.pop_back();
  if (out.index.positions.empty() || out.index.lines.empty()) return false;

  // A piece may hold several paragraphs (the text up to the old pieces where an edit's layout
  // stopped): the boundaries of each.
  stringSource src(txt);
  segmenter.SetSource(&src);
  for (;;) {
    const std::vector<int>& b = segmenter.Graphemes();
    if (b.empty()) break;
    auto from = b.begin();
    if (!out.graphemes.empty() && *from == out.graphemes.back()) ++from;
    out.graphemes.insert(out.graphemes.end(), from, b.end());
  }
  // The paragraph's end is the next one's start.
  if (!out.graphemes.empty() && out.graphemes.back() == out.runes) out.graphemes.pop_back();
  segmenter.SetSource(nullptr);
  // A long text holds many pieces: no room to spare in each, beyond the few positions that the
  // lines' ends were counted for and that a copy would cost more than.
  std::vector<combinedPos>& ps = out.index.positions;
  if (ps.capacity() - ps.size() > ps.size() / 32 + 2) ps.shrink_to_fit();
  out.index.glyphs.shrink_to_fit();
  out.index.lines.shrink_to_fit();
  out.graphemes.shrink_to_fit();
  return true;
}

void paragraphIndex::emptyLast(const paragraph& prev, paragraph& out) const {
  out.bytes = 0;
  out.runes = 0;
  out.index.reset();
  out.graphemes.clear();
  out.tail.reset();
  text::Glyph g = *prev.tail;
  out.lead = g.Y - prev.index.lines.back().yOff;
  g.Y = 0;
  out.top = Ceil(g.Ascent);
  out.index.Glyph(g);
  out.bounds = glyphBox(g);
}

paragraphIndex::summary paragraphIndex::summarize(const paragraph& p) {
  const combinedPos& lp = p.index.positions.back();
  const lineInfo& ll = p.index.lines.back();
  return {.runes = p.runes,
          .lines = static_cast<int>(p.index.lines.size()),
          .graphemes = static_cast<int>(p.graphemes.size()),
          .bytes = p.bytes,
          .lead = p.lead,
          .top = p.top,
          .lastLineY = ll.yOff,
          .lastPosBottom = lp.y + Round(lp.descent),
          .lastLineBottom = ll.yOff + Ceil(ll.descent),
          .bounds = p.bounds};
}

bool paragraphIndex::Build(text::Shaper& sh, const text::Parameters& p, text::detail::textSource& src) {
  Clear();
  junctions.clear();
  if (src.Size() == 0) return false;
  return relay(sh, p, src, {});
}

bool paragraphIndex::Start(text::Shaper& sh, const text::Parameters& p, text::detail::textSource& src, Clock::time_point until) {
  Clear();
  junctions.clear();
  if (src.Size() == 0) return false;
  return relay(sh, p, src, {.until = until});
}

bool paragraphIndex::Continue(text::Shaper& sh, const text::Parameters& p, text::detail::textSource& src,
                              Clock::time_point until) {
  if (complete) return true;
  const size_t n = paras.size();
  return relay(sh, p, src, {.k0 = n, .from = byteStart[n], .next = n, .until = until});
}

bool paragraphIndex::Settle(text::Shaper& sh, const text::Parameters& p, text::detail::textSource& src, Clock::time_point until) {
  if (junctions.empty() || !complete) return true;
  // From the first forced break's piece on, until the layout meets the old pieces past the last.
  const int64_t j = junctions.front();
  auto it = std::upper_bound(byteStart.begin(), byteStart.begin() + static_cast<long>(paras.size()), j);
  const size_t k = it == byteStart.begin() ? 0 : static_cast<size_t>(it - byteStart.begin()) - 1;
  return relay(sh, p, src, {.k0 = k, .from = byteStart[k], .next = k + 1, .until = until, .resyncAfter = junctions.back()});
}

int paragraphIndex::UnsettledFrom() const {
  if (junctions.empty() || paras.empty()) return INT_MAX;
  auto it = std::upper_bound(byteStart.begin(), byteStart.begin() + static_cast<long>(paras.size()), junctions.front());
  const size_t k = it == byteStart.begin() ? 0 : static_cast<size_t>(it - byteStart.begin()) - 1;
  return runeStart[k];
}

int paragraphIndex::UnsettledTop() const {
  if (junctions.empty() || paras.empty()) return INT_MAX;
  auto it = std::upper_bound(byteStart.begin(), byteStart.begin() + static_cast<long>(paras.size()), junctions.front());
  const size_t k = it == byteStart.begin() ? 0 : static_cast<size_t>(it - byteStart.begin()) - 1;
  return k == 0 ? INT_MIN : lineBottoms[k - 1];
}

bool paragraphIndex::Update(text::Shaper& sh, const text::Parameters& p, text::detail::textSource& src, int64_t start,
                            int64_t oldEnd, int64_t newEnd) {
  if (!complete) return false;
  // Every byte replaced (a new text set, or text put into an empty one): nothing of the old
  // layout can stay, and a long text's layout goes in steps like any first layout.
  const size_t n = paras.size();
  if (start == 0 && oldEnd >= (n == 0 ? 0 : byteStart[n])) return false;
  // The pieces that held the changed bytes, with the piece before when the first continues a
  // paragraph (the edit may move words onto its last line), and with the final empty line when
  // the last of them is followed by it (it takes its look from that piece).
  size_t k0 = 0, k1 = 0;
  if (n > 0) {
    auto of = [&](int64_t b) {
      auto it = std::upper_bound(byteStart.begin(), byteStart.begin() + static_cast<long>(n), b);
      return it == byteStart.begin() ? size_t{0} : static_cast<size_t>(it - byteStart.begin()) - 1;
    };
    k0 = of(start);
    k1 = of(oldEnd);
    // A piece of a long paragraph comes out the same from the same text: only the pieces whose
    // window reached the edit are laid out again (an edit at a piece's start may move words
    // onto the line before). A piece cut where an edit's layout stopped has no window: the one
    // before it goes too.
    while (k0 > 0 && paras[k0 - 1]->soft && (paras[k0 - 1]->window == 0 || start < byteStart[k0 - 1] + paras[k0 - 1]->window)) {
      k0--;
    }
    if (k1 + 2 == n && paras[n - 1]->bytes == 0) k1 = n - 1;
  }
  // Old pieces from k1 + 1 on hold unchanged text, moved by the edit like the forced breaks.
  for (int64_t& j : junctions) {
    if (j > start) j = std::max(start, j + newEnd - oldEnd);
  }
  return relay(sh, p, src,
               {.k0 = k0, .from = n > 0 ? byteStart[k0] : 0, .next = n == 0 ? 0 : k1 + 1, .delta = newEnd - oldEnd, .bounded = true});
}

namespace {

// Whether the rest of a paragraph holds bidi text, and whether it is plain.
struct paragraphRest {
  bool bidi = false, plain = true;
};

// The text of a relayout from a position on, read ahead in blocks into `buf`.
class relayReader {
 public:
  relayReader(text::detail::textSource& src, std::string& buf, int64_t from) : src_(src), buf_(buf), at_(from) {
    buf_.clear();
  }

  int64_t size() const { return size_; }

  std::string_view ahead(int64_t pos, int64_t want) {
    const int64_t have = at_ + static_cast<int64_t>(buf_.size()) - pos;
    if (pos < at_ || have < want) {
      readRange(src_, pos, std::min(size_, pos + std::max<int64_t>(want, 64 << 10)), buf_);
      at_ = pos;
    }
    std::string_view v(buf_);
    v.remove_prefix(static_cast<size_t>(pos - at_));
    return v.substr(0, static_cast<size_t>(std::min<int64_t>(want, static_cast<int64_t>(v.size()))));
  }

  // The old pieces that stay after the edit, when they continue a paragraph in windows, have
  // no bidi text (a paragraph goes in windows only while it has none) and are plain when
  // `keptPlain`: from before them the search ends where they start (`kept`), so that an edit in
  // a long line reads only what it changed, not the whole rest of it.
  void keep(int64_t kept, bool keptPlain) {
    kept_ = kept;
    keptPlain_ = keptPlain;
  }

  // Whether the text from `at` to the end of its paragraph holds bidi text, and whether it is
  // plain.
  paragraphRest toParagraphEnd(int64_t at) {
    const int64_t stop = at <= kept_ ? kept_ : size_;
    paragraphRest r;
    for (;;) {
      if (at >= stop) {
        if (stop == kept_ && kept_ < size_) r.plain = r.plain && keptPlain_;
        return r;
      }
      std::string_view more = ahead(at, std::min<int64_t>(64 << 10, stop - at));
      const size_t nl = more.find('\n');
      if (bidiText(more.substr(0, nl))) return paragraphRest{.bidi = true, .plain = false};
      r.plain = r.plain && plainText(more.substr(0, nl));
      if (nl != std::string_view::npos || more.empty()) return r;
      at += static_cast<int64_t>(more.size());
      if (at >= size_) return r;
    }
  }

  // The end of the paragraph at `pos`: past its line break, or the text's end.
  int64_t paragraphEnd(int64_t pos) {
    int64_t end = pos;
    for (;;) {
      std::string_view more = ahead(end, 64 << 10);
      size_t at = more.find('\n');
      if (at != std::string_view::npos) return end + static_cast<int64_t>(at) + 1;
      end += static_cast<int64_t>(more.size());
      if (more.empty() || end >= size_) return end;
    }
  }

 private:
  text::detail::textSource& src_;
  std::string& buf_;
  const int64_t size_ = src_.Size();
  int64_t at_;
  int64_t kept_ = size_;
  bool keptPlain_ = false;
};

}  // namespace

struct paragraphIndex::relayRun {
  relayOptions o;
  relayReader rd;
  size_t n;                // the old pieces
  int64_t size;            // the text's bytes
  bool appending;          // a first layout going on in steps
  std::vector<std::unique_ptr<paragraph>> made{};
  int64_t pos = 0;
  int y = 0;               // the last baseline laid out, for telling which pieces keep their glyphs
  int64_t junction = -1;   // the forced line break made by a cut, if any
};

bool paragraphIndex::relay(text::Shaper& sh, const text::Parameters& p, text::detail::textSource& src, relayOptions o) {
  // The old pieces from `next` on stay once the new layout has a line starting where they start.
  const int64_t from = o.from;
  relayRun r{.o = o, .rd = relayReader(src, scratch, from), .n = paras.size(), .size = src.Size(),
             .appending = o.k0 == paras.size() && o.next == paras.size()};
  complete = false;
  relayFromParagraphStart(r);
  r.pos = r.o.from;
  const size_t k0 = r.o.k0;
  r.y = k0 > 0 && k0 <= tops.size() ? tops[k0 - 1] + sums[k0 - 1].lastLineY : 0;
  for (;;) {
    if (relayMetOldPieces(r)) {
      complete = true;
      break;
    }
    const bool late = r.o.until && !r.made.empty() && Clock::now() >= *r.o.until;
    const bool pastView = r.o.bounded && r.made.size() >= 2 && r.y > keepBottom;
    // The stop makes the text up to the next old piece one piece, shaped whole: only where that
    // is short. Longer new text (a long paste, a text put after an empty one) goes on in pieces
    // until it is.
    const int64_t end = r.o.next < r.n ? byteStart[r.o.next] + r.o.delta : r.size;
    if ((late || pastView) && !r.appending && r.pos < r.size && end - r.pos <= wholeUpTo) {
      if (!relayCut(sh, p, r, end)) return false;
      complete = true;
      break;
    }
    if (late && r.appending) break;
    if (r.pos >= r.size) {
      if (r.pos > r.size) return false;
      relayTextEnd(r);
      complete = true;
      break;
    }
    if (!relayPiece(sh, p, r)) return false;
  }
  relayReplace(r);
  return true;
}

void paragraphIndex::relayFromParagraphStart(relayRun& r) {
  const size_t n = r.n, next = r.o.next;
  const bool keepsSoft = next > 0 && next < n && paras[next - 1]->soft;
  r.rd.keep(keepsSoft ? byteStart[next] + r.o.delta : r.size, keepsSoft && paras[next]->plain);
  // Only a paragraph without bidi text goes in windows, and only a plain one has pieces that
  // start with any rune. Starting inside one (after an edit, or where a forced break was), its
  // rest may have got bidi text or text that is not plain: it is laid out again from its start.
  size_t& k0 = r.o.k0;
  if (!r.appending && k0 > 0 && k0 <= n && paras[k0 - 1]->soft) {
    const paragraphRest rest = r.rd.toParagraphEnd(r.o.from);
    if (rest.bidi || (paras[k0 - 1]->plain && !rest.plain)) {
      while (k0 > 0 && paras[k0 - 1]->soft) k0--;
      r.o.from = byteStart[k0];
    }
  }
}

bool paragraphIndex::relayMetOldPieces(const relayRun& r) const {
  const size_t next = r.o.next;
  return !r.made.empty() && next < r.n && paras[next]->bytes > 0 && r.pos == byteStart[next] + r.o.delta &&
         r.pos > r.o.resyncAfter;
}

const paragraphIndex::paragraph* paragraphIndex::relayPrev(const relayRun& r) const {
  return !r.made.empty() ? r.made.back().get() : r.o.k0 > 0 ? paras[r.o.k0 - 1].get() : nullptr;
}

bool paragraphIndex::relayCut(text::Shaper& sh, const text::Parameters& p, relayRun& r, int64_t end) {
  // Stopped early with old pieces after: the rest of the old piece the new layout stops in
  // becomes a piece of its own, so that every piece still starts a line. Its end breaks a line
  // that the whole text may not break; Settle lays the text after it out again.
  if (r.o.next < r.n && r.pos == end) return true;
  std::string_view txt = r.rd.ahead(r.pos, end - r.pos);
  const paragraph* prev = r.made.back().get();
  auto para = std::make_unique<paragraph>();
  para->plain = prev->soft && prev->plain;
  if (!shape(sh, p, txt, false, prev->soft, false, *para)) return false;
  // Only an end inside a paragraph breaks a line the whole text may not break; at a
  // paragraph's end, or the text's, the pieces after lie as in the whole text.
  const bool forced = end < r.size && txt.back() != '\n';
  if (forced) {
    para->soft = true;
    if (para->index.positions.size() > 1 && para->index.positions.back().runes == para->runes) para->index.positions.pop_back();
  }
  const int top = r.y + para->lead;
  r.y = top + para->index.lines.back().yOff;
  if (!nearKept(top - 2 * para->top, r.y + 2 * para->top)) dropGlyphs(*para);
  r.made.push_back(std::move(para));
  if (end == r.size) {
    // The empty last line of a text ending in a line break follows, anew.
    if (r.made.back()->tail) {
      auto last = std::make_unique<paragraph>();
      emptyLast(*r.made.back(), *last);
      r.made.push_back(std::move(last));
    }
    r.o.next = r.n;
  }
  if (forced) r.junction = r.pos;
  r.pos = end;
  return true;
}

void paragraphIndex::relayTextEnd(relayRun& r) {
  // The text ends with a line break: an empty last line.
  const paragraph* prev = relayPrev(r);
  if (prev != nullptr && prev->tail) {
    auto last = std::make_unique<paragraph>();
    emptyLast(*prev, *last);
    r.made.push_back(std::move(last));
  }
  r.o.next = r.n;
}

bool paragraphIndex::relayPiece(text::Shaper& sh, const text::Parameters& p, relayRun& r) {
  const paragraph* prev = relayPrev(r);
  const size_t k0 = r.o.k0, n = r.n;
  const bool first = k0 == 0 && r.made.empty();
  const bool continues = prev != nullptr && prev->soft;
  auto para = std::make_unique<paragraph>();
  std::string_view rest = r.rd.ahead(r.pos, wholeUpTo + 1);
  size_t nl = rest.find('\n');
  bool done = false;
  // A long paragraph, and the rest of one already in pieces down to its last window: the
  // lines of a window of it, cut at a character's start; a wider window where no line ends
  // early enough in it (lines wider than the window).
  const bool longPara = nl == std::string_view::npos && static_cast<int64_t>(rest.size()) > wholeUpTo;
  // A long paragraph with bidi text is laid out whole: its levels depend on text any distance
  // away, so that a window of it may order its runes otherwise than the whole paragraph.
  bool bidiPara = false;
  para->plain = continues && prev->plain;
  if (longPara && !continues) {
    const paragraphRest pr = r.rd.toParagraphEnd(r.pos);
    bidiPara = pr.bidi;
    para->plain = pr.plain;
    rest = r.rd.ahead(r.pos, wholeUpTo + 1);
    nl = rest.find('\n');
  }
  const int64_t paraLeft = nl == std::string_view::npos ? static_cast<int64_t>(rest.size()) : static_cast<int64_t>(nl);
  // The first layout goes by windows twice as wide, since half as many lines are laid out
  // twice; an edit lays its pieces out again by the narrower ones, which cost a key less.
  const int64_t win0 = r.appending ? std::max(window, std::min(2 * window, wholeUpTo)) : window;
  if (!bidiPara && (longPara || (continues && paraLeft > win0))) {
    const int64_t prefer = r.o.next < n ? byteStart[r.o.next] + r.o.delta - r.pos : -1;
    for (int64_t w = win0; !done && w <= wholeUpTo && (longPara || w < paraLeft); w *= 2) {
      std::string_view win = windowOf(rest.substr(0, static_cast<size_t>(paraLeft)), w);
      done = shape(sh, p, win, first, continues, true, *para, prefer);
      para->window = static_cast<int>(win.size());
    }
  }
  if (!done && longPara) {
    // No line of the window ends early enough in it (a line without break opportunities as
    // wide as the window): the paragraph is laid out whole.
    rest = r.rd.ahead(r.pos, r.rd.paragraphEnd(r.pos) - r.pos);
    nl = rest.find('\n');
  }
  if (!done) {
    std::string_view piece = nl == std::string_view::npos ? rest : rest.substr(0, nl + 1);
    if (!shape(sh, p, piece, first, continues, false, *para)) return false;
  }
  r.pos += para->bytes;
  const int top = r.made.empty() && k0 == 0 ? para->top : r.y + para->lead;
  r.y = top + para->index.lines.back().yOff;
  if (!nearKept(top - 2 * para->top, r.y + 2 * para->top)) dropGlyphs(*para);
  r.made.push_back(std::move(para));
  while (r.o.next < n && byteStart[r.o.next] + r.o.delta < r.pos) r.o.next++;
  return true;
}

void paragraphIndex::relayReplace(relayRun& r) {
  const size_t k0 = r.o.k0, next = r.o.next, n = r.n;
  const int64_t from = r.o.from, size = r.size, pos = r.pos, junction = r.junction;
  std::vector<std::unique_ptr<paragraph>>& made = r.made;
  // Forced line breaks laid out anew are gone; one made now is noted.
  // A marker at the text's end (the bytes after one removed) marks nothing.
  std::erase_if(junctions, [&](int64_t j) { return j >= size || (j >= from && j < (junction >= 0 ? junction : pos)); });
  if (junction >= 0) junctions.insert(std::upper_bound(junctions.begin(), junctions.end(), junction), junction);
  std::vector<summary> madeSums;
  madeSums.reserve(made.size());
  bool madeHold = false;
  for (const auto& m : made) {
    madeSums.push_back(summarize(*m));
    madeHold = madeHold || !m->glyphless;
  }
  // The bound of the pieces holding glyphs, moved like the pieces: those before k0 stay, those
  // replaced go, those from `next` on shift by the change in count; the new ones join it.
  {
    const size_t m = made.size();
    auto moved = [&](size_t k) { return k <= k0 ? k : k <= next ? k0 : k - next + k0 + m; };
    size_t lo = moved(glyphsFrom), hi = moved(glyphsTo);
    if (lo >= hi) lo = hi = k0;
    if (madeHold) {
      lo = std::min(lo, k0);
      hi = std::max(hi, k0 + m);
    }
    glyphsFrom = lo;
    glyphsTo = hi;
  }
  if (n == 0) {
    paras = std::move(made);
    sums = std::move(madeSums);
  } else {
    const long a = static_cast<long>(k0), b = static_cast<long>(next);
    paras.erase(paras.begin() + a, paras.begin() + b);
    paras.insert(paras.begin() + a, std::make_move_iterator(made.begin()), std::make_move_iterator(made.end()));
    sums.erase(sums.begin() + a, sums.begin() + b);
    sums.insert(sums.begin() + a, madeSums.begin(), madeSums.end());
  }
  place(k0);
}

bool paragraphIndex::nearKept(int top, int bottom) const {
  const int margin = keepBottom - keepTop;
  return bottom >= keepTop - margin && top <= keepBottom + margin;
}

bool paragraphIndex::pieceNear(size_t k) const { return nearKept(tops[k] - 2 * paras[k]->top, lineBottoms[k]); }

void paragraphIndex::dropGlyphs(paragraph& pp) {
  std::vector<text::Glyph>().swap(pp.index.glyphs);
  pp.glyphless = true;
}

void paragraphIndex::KeepGlyphsNear(text::Shaper& sh, const text::Parameters& p, text::detail::textSource& src, int top,
                                    int bottom) {
  keepTop = top;
  keepBottom = std::max(bottom, top + 1);
  if (keptTop == keepTop && keptBottom == keepBottom && keptPlaced == placed) return;
  keptTop = keepTop;
  keptBottom = keepBottom;
  keptPlaced = placed;
  // The near pieces lie in [a, b): before a the last lines end above the range's margin, and
  // from b on (baselines only go down the text) the first lines start below it. Past them
  // only the pieces within the bound of those holding glyphs need a look.
  const int margin = keepBottom - keepTop;
  const size_t n = paras.size();
  const size_t a = firstBelow(keepTop - margin);
  size_t b = a;
  while (b < n && tops[b] - 2 * maxTop <= keepBottom + margin) b++;
  for (size_t k = std::min(glyphsFrom, n); k < std::min(glyphsTo, n); k++) {
    if ((k < a || k >= b) && !paras[k]->glyphless) dropGlyphs(*paras[k]);
  }
  glyphsFrom = a;
  glyphsTo = b;
  for (size_t k = a; k < b; k++) {
    paragraph& pp = *paras[k];
    if (!pieceNear(k)) {
      if (!pp.glyphless) dropGlyphs(pp);
      continue;
    }
    if (!pp.glyphless) continue;
    // Laid out again as when it was made: the same text, or the same window of a long
    // paragraph, gives the same piece (one cut where an edit's layout stopped was laid out
    // as a whole piece, with no window).
    const bool asSoft = pp.soft && pp.window > 0;
    std::string txt;
    readRange(src, byteStart[k], byteStart[k] + (asSoft ? pp.window : pp.bytes), txt);
    paragraph again;
    again.plain = pp.plain;
    const bool continues = k > 0 && paras[k - 1]->soft;
    if (!shape(sh, p, txt, k == 0, continues, asSoft, again, pp.bytes) || again.bytes != pp.bytes) continue;
    pp.index.glyphs = std::move(again.index.glyphs);
    pp.glyphless = false;
  }
}

void paragraphIndex::GlyphsHeld(std::vector<bool>& held, std::vector<bool>& near) const {
  held.assign(paras.size(), false);
  near.assign(paras.size(), false);
  for (size_t k = 0; k < paras.size(); k++) {
    held[k] = !paras[k]->glyphless;
    near[k] = pieceNear(k);
  }
}

void paragraphIndex::EditWhileBuilding(int64_t start, bool wholeParagraph) {
  const size_t n = paras.size();
  if (n == 0) return;
  // The piece that holds the edit, or ends where it starts (text put after a paragraph that
  // has no line break yet goes on with it), none when it lies past the part laid out; and
  // those before it whose lines were found in a window reaching it, as an edit after the first
  // layout.
  size_t k0 = n;
  if (start <= byteStart[n]) {
    auto it = std::upper_bound(byteStart.begin(), byteStart.begin() + static_cast<long>(n), start);
    k0 = it == byteStart.begin() ? 0 : static_cast<size_t>(it - byteStart.begin()) - 1;
  }
  while (k0 > 0 && paras[k0 - 1]->soft &&
         (wholeParagraph || paras[k0 - 1]->window == 0 || start < byteStart[k0 - 1] + paras[k0 - 1]->window)) {
    k0--;
  }
  if (k0 == n) return;
  std::move(paras.begin() + static_cast<long>(k0), paras.end(), std::back_inserter(retired));
  paras.resize(k0);
  sums.resize(k0);
  glyphsFrom = std::min(glyphsFrom, k0);
  glyphsTo = std::min(glyphsTo, k0);
  complete = false;
  place(k0);
}

bool paragraphIndex::Release(Clock::time_point until) {
  if (retired.empty()) return true;
  for (size_t i = 0; !retired.empty(); i++) {
    if (i % 64 == 63 && Clock::now() >= until) return false;
    retired.pop_back();
  }
  std::vector<std::unique_ptr<paragraph>>().swap(retired);
  return true;
}

void paragraphIndex::place(size_t from) {
  placed++;
  size_t n = paras.size();
  from = std::min(from, n);
  runeStart.resize(n + 1);
  lineStart.resize(n + 1);
  graphemeStart.resize(n + 1);
  byteStart.resize(n + 1);
  boundsBefore.resize(n + 1);
  tops.resize(n);
  lastBottoms.resize(n);
  lineBottoms.resize(n);
  // The entries before `from` still hold: they depend only on the pieces before them.
  int r = runeStart[from], l = lineStart[from], g = graphemeStart[from];
  int64_t b = byteStart[from];
  image::Rectangle bounds = boundsBefore[from];
  for (size_t k = from; k < n; k++) {
    const summary& pp = sums[k];
    maxTop = std::max(maxTop, pp.top);
    runeStart[k] = r;
    lineStart[k] = l;
    graphemeStart[k] = g;
    byteStart[k] = b;
    boundsBefore[k] = bounds;
    tops[k] = k == 0 ? pp.top : tops[k - 1] + sums[k - 1].lastLineY + pp.lead;
    lastBottoms[k] = tops[k] + pp.lastPosBottom;
    lineBottoms[k] = tops[k] + pp.lastLineBottom;
    bounds = unite(bounds, pp.bounds.Add({0, tops[k]}), k == 0);
    r += pp.runes;
    l += pp.lines;
    g += pp.graphemes;
    b += pp.bytes;
  }
  runeStart[n] = r;
  lineStart[n] = l;
  graphemeStart[n] = g;
  byteStart[n] = b;
  boundsBefore[n] = bounds;
  dims.Size = bounds.Size();
  dims.Baseline = n == 0 ? 0 : dims.Size.Y - tops[0];
}

size_t paragraphIndex::paragraphOfRune(int r) const {
  auto end = runeStart.begin() + static_cast<long>(paras.size());
  auto it = std::upper_bound(runeStart.begin(), end, r);
  return it == runeStart.begin() ? 0 : static_cast<size_t>(it - runeStart.begin()) - 1;
}

size_t paragraphIndex::paragraphOfLine(int line) const {
  auto end = lineStart.begin() + static_cast<long>(paras.size());
  auto it = std::upper_bound(lineStart.begin(), end, line);
  return it == lineStart.begin() ? 0 : static_cast<size_t>(it - lineStart.begin()) - 1;
}

size_t paragraphIndex::firstBelow(int y) const {
  return static_cast<size_t>(std::lower_bound(lineBottoms.begin(), lineBottoms.end(), y) - lineBottoms.begin());
}

paragraphIndex::combinedPos paragraphIndex::at(cursor c) const {
  combinedPos p = paras[c.k]->index.positions[c.i];
  p.runes += runeStart[c.k];
  p.lineCol.line += lineStart[c.k];
  p.y += tops[c.k];
  return p;
}

bool paragraphIndex::next(cursor& c) const {
  if (c.i + 1 < paras[c.k]->index.positions.size()) {
    c.i++;
    return true;
  }
  if (c.k + 1 < paras.size()) {
    c = {c.k + 1, 0};
    return true;
  }
  return false;
}

bool paragraphIndex::prev(cursor& c) const {
  if (c.i > 0) {
    c.i--;
    return true;
  }
  if (c.k > 0) {
    c = {c.k - 1, paras[c.k - 1]->index.positions.size() - 1};
    return true;
  }
  return false;
}

paragraphIndex::cursor paragraphIndex::seekRune(int r) const {
  size_t k = paragraphOfRune(r);
  const auto& ps = paras[k]->index.positions;
  int rel = r - runeStart[k];
  auto it = std::lower_bound(ps.begin(), ps.end(), rel, [](const combinedPos& p, int v) { return p.runes < v; });
  if (it != ps.end()) return {k, static_cast<size_t>(it - ps.begin())};
  if (k + 1 < paras.size()) return {k + 1, 0};
  return {k, ps.size() - 1};
}

int paragraphIndex::Len() const {
  if (paras.empty()) return 0;
  return runeStart[paras.size() - 1] + paras.back()->index.positions.back().runes;
}

int64_t paragraphIndex::ByteOffset(text::detail::textSource& src, int runes) const {
  if (paras.empty()) return 0;
  int r = std::clamp(runes, 0, Len());
  size_t k = paragraphOfRune(r);
  int need = r - runeStart[k];
  std::string buf;
  readRange(src, byteStart[k], byteStart[k] + std::min<int64_t>(paras[k]->bytes, int64_t{need} * 4), buf);
  size_t at = 0;
  for (int i = 0; i < need && at < buf.size(); i++) {
    at += std::max<size_t>(1, base::utf8::Decode(std::string_view(buf).substr(at)).second);
  }
  return byteStart[k] + static_cast<int64_t>(at);
}

paragraphIndex::combinedPos paragraphIndex::closestToRune(int runeIdx) const {
  if (paras.empty()) return {};
  return at(seekRune(runeIdx));
}

std::pair<paragraphIndex::combinedPos, bool> paragraphIndex::incrementPosition(const combinedPos& p) const {
  if (paras.empty()) return {combinedPos{}, true};
  cursor c = seekRune(p.runes);
  for (cursor n = c; !(at(c) == p) && next(n); c = n) {
  }
  cursor n = c;
  if (next(n)) return {at(n), false};
  return {at(c), true};
}

paragraphIndex::combinedPos paragraphIndex::closestToLineCol(screenPos c) const {
  if (paras.empty()) return {};
  size_t k = paragraphOfLine(c.line);
  const auto& ps = paras[k]->index.positions;
  screenPos rel{.col = c.col, .line = c.line - lineStart[k]};
  auto it = std::lower_bound(ps.begin(), ps.end(), rel, [](const combinedPos& p, screenPos s) {
    return p.lineCol.line < s.line || (p.lineCol.line == s.line && p.lineCol.col < s.col);
  });
  cursor cur{k, static_cast<size_t>(it - ps.begin())};
  if (it == ps.end()) {
    if (k + 1 == paras.size()) return at({k, ps.size() - 1});
    cur = {k + 1, 0};
  }
  combinedPos found = at(cur);
  if (found.lineCol.line == c.line || (cur.k == 0 && cur.i == 0)) return found;
  // c lies past the end of its line: its last position, at the line's end.
  prev(cur);
  combinedPos before = at(cur);
  if (c.line >= 0 && static_cast<size_t>(c.line) < LineCount()) {
    lineInfo l = Line(static_cast<size_t>(c.line));
    before.x = l.xOff + l.width;
  }
  return before;
}

paragraphIndex::lineInfo paragraphIndex::Line(size_t n) const {
  size_t k = paragraphOfLine(static_cast<int>(n));
  lineInfo l = paras[k]->index.lines[n - static_cast<size_t>(lineStart[k])];
  l.yOff += tops[k];
  return l;
}

std::pair<paragraphIndex::combinedPos, bool> paragraphIndex::closestToXY(Fixed x, int y) const {
  if (paras.empty()) return {combinedPos{}, false};
  size_t k = static_cast<size_t>(std::lower_bound(lastBottoms.begin(), lastBottoms.end(), y) - lastBottoms.begin());
  if (k == paras.size()) return {at({k - 1, paras.back()->index.positions.size() - 1}), false};
  const auto& ps = paras[k]->index.positions;
  int rel = y - tops[k];
  auto it = std::lower_bound(ps.begin(), ps.end(), rel,
                             [](const combinedPos& p, int yy) { return p.y + Round(p.descent) < yy; });
  size_t closest = static_cast<size_t>(it - ps.begin());
  Fixed best = std::abs(x - ps[closest].x);
  int line = ps[closest].lineCol.line;
  for (size_t j = closest + 1; j < ps.size() && ps[j].lineCol.line == line; j++) {
    Fixed d = std::abs(x - ps[j].x);
    if (Round(d) == 0) return {at({k, j}), false};
    if (d < best) {
      closest = j;
      best = d;
    }
  }
  cursor cc{k, closest};
  combinedPos c = at(cc);
  cursor nc = cc;
  if (next(nc)) {
    combinedPos after = at(nc);
    if ((after.lineCol.line > c.lineCol.line || c.runes == Len()) && c.lineCol.line >= 0 &&
        static_cast<size_t>(c.lineCol.line) < LineCount()) {
      lineInfo l = Line(static_cast<size_t>(c.lineCol.line));
      if (std::abs(x - (l.xOff + l.width)) < best) return {after, true};
    }
  }
  return {c, false};
}

std::vector<text::Region>& paragraphIndex::locate(image::Rectangle viewport, int a, int b,
                                                  std::vector<text::Region>& regions) const {
  regions.clear();
  if (paras.empty()) return regions;
  // Lines of the paragraphs wholly above the viewport are passed over.
  size_t k = firstBelow(viewport.Min.Y);
  int firstLine = k < paras.size() ? lineStart[k] : 0;
  return text::detail::locateRegions(*this, viewport, a, b, firstLine, regions);
}

int paragraphIndex::graphemeAt(size_t g) const {
  if (g + 1 >= graphemeCount()) return Len();
  auto end = graphemeStart.begin() + static_cast<long>(paras.size());
  auto it = std::upper_bound(graphemeStart.begin(), end, static_cast<int>(g));
  size_t k = static_cast<size_t>(it - graphemeStart.begin()) - 1;
  return runeStart[k] + paras[k]->graphemes[g - static_cast<size_t>(graphemeStart[k])];
}

int paragraphIndex::moveByGraphemes(int r, int n) const {
  size_t count = graphemeCount();
  if (count == 0) return r;
  long idx;
  if (r > Len()) {
    idx = static_cast<long>(count);
  } else {
    size_t k = paragraphOfRune(r);
    const auto& gs = paras[k]->graphemes;
    auto it = std::lower_bound(gs.begin(), gs.end(), r - runeStart[k]);
    idx = graphemeStart[k] + (it - gs.begin());
  }
  long i = std::clamp<long>(idx + n, 0, static_cast<long>(count) - 1);
  return closestToRune(graphemeAt(static_cast<size_t>(i))).runes;
}

}  // namespace vetra::widget::detail
