#include "toolkit/text/shaper.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <optional>

#include <fmt/format.h>
#include <unicode/ubrk.h>
#include <unicode/utext.h>

#include "base/panic.h"
#include "base/utf8.h"

namespace vetra::text {
namespace {

struct layoutKey {
  Fixed ppem;
  int maxWidth, minWidth, maxLines;
  std::string str;
  std::string truncator;
  Locale locale;
  font::Font font;
  int cutAway;  // runes after str that the line limit keeps from showing; -1: str is all of the paragraph
  bool forceTruncate;
  WrapPolicy wrapPolicy;
  bool disableSpaceTrim;
  Fixed lineHeight;
  float lineHeightScale;
  bool operator==(const layoutKey&) const = default;
};

struct layoutKeyHash {
  size_t operator()(const layoutKey& k) const {
    uint64_t h = std::hash<std::string>()(k.str);
    auto mix = [&h](uint64_t v) { h = (h ^ v) * 0x100000001B3ull + 0x9E3779B97F4A7C15ull; };
    mix(uint64_t(uint32_t(k.ppem)));
    mix(uint64_t(uint32_t(k.maxWidth)) << 32 | uint32_t(k.minWidth));
    mix(uint64_t(uint32_t(k.maxLines)));
    mix(std::hash<std::string>()(k.truncator));
    mix(std::hash<std::string>()(k.locale.Language) ^ k.locale.Direction.V);
    mix(std::hash<std::string>()(k.font.Typeface));
    mix(uint64_t(uint32_t(k.font.Style)) << 32 | uint32_t(k.font.Weight));
    mix(uint64_t(k.forceTruncate) | uint64_t(k.wrapPolicy) << 1 | uint64_t(k.disableSpaceTrim) << 9 | uint64_t(uint32_t(k.cutAway)) << 16);
    uint32_t scaleBits;
    std::memcpy(&scaleBits, &k.lineHeightScale, 4);
    mix(uint64_t(uint32_t(k.lineHeight)) << 32 | scaleBits);
    return size_t(h);
  }
};

// A line of the current text: a cached paragraph's line with the text's own vertical offset.
struct lineRef {
  const detail::line* l;
  int yOffset;
};

// Reads a Reader through one reused 4096-byte buffer, a byte at a time.
class bufReader {
 public:
  void Reset(Reader* r) {
    src_ = r;
    pos_ = len_ = 0;
    last_ = -1;
  }
  int ReadByte() {
    if (pos_ == len_) {
      if (src_ == nullptr) return -1;
      len_ = src_->Read(buf_, sizeof buf_);
      pos_ = 0;
      if (len_ == 0) return -1;
    }
    last_ = static_cast<unsigned char>(buf_[pos_++]);
    return last_;
  }
  void UnreadByte() {
    if (pos_ > 0) --pos_;
  }

 private:
  Reader* src_ = nullptr;
  char buf_[4096];
  size_t pos_ = 0, len_ = 0;
  int last_ = -1;
};

// A grapheme break iterator of the shaper's own, opened on first use: opening one reads ICU's
// rules anew, which costs far more than the one look-up a cut needs.
struct graphemeIter {
  UBreakIterator* it = nullptr;
  graphemeIter() = default;
  graphemeIter(const graphemeIter&) = delete;
  graphemeIter& operator=(const graphemeIter&) = delete;
  ~graphemeIter() {
    if (it) ubrk_close(it);
  }
};

}  // namespace

struct Shaper::state {
  shaperConfig config;
  bool initialized = false;
  std::unique_ptr<detail::shaperImpl> shaper;
  detail::lru<layoutKey, std::shared_ptr<const detail::document>, layoutKeyHash> layoutCache;
  size_t cachedRunes = 0;  // of the paragraphs in layoutCache
  bufReader reader;
  std::string paragraph;
  std::string_view iterString;
  bool brokeParagraph = false;
  Glyph pararagraphStart;
  // The current layout.
  struct {
    std::vector<lineRef> lines;
    std::vector<std::shared_ptr<const detail::document>> docs;  // keeps the lines alive
    Alignment alignment = Start;
    int alignWidth = 0;
    int unreadRuneCount = 0;
  } txt;
  int line = 0, run = 0, glyph = 0;
  Fixed advance = 0;
  bool done = false;
  bool eof = false;
  std::vector<char32_t> scratchRunes;
  graphemeIter graphemes;
  detail::glyphLRU<op::clip::PathSpec> pathCache;
  detail::glyphLRU<op::CallOp> bitmapShapeCache;
};

namespace {

// The layout cache's bounds by size: a laid-out paragraph costs about 60 bytes per rune, and
// the count limit alone would let a thousand long paragraphs (every state of a long line being
// edited) stay in memory. Longer paragraphs are laid out for their caller alone; the cache drops
// its least recent entries past the total.
constexpr size_t kMaxCachedParagraphRunes = 64 << 10;
constexpr size_t kMaxCachedRunes = 256 << 10;
// The longest paragraph cached under all of its text rather than under the part a line limit
// lets show: the start of a long name that a one-line label is given (text::ShowablePart) is far
// shorter.
constexpr size_t kMaxWholeKey = 16 << 10;

size_t runesOf(const detail::document& d) {
  size_t n = 0;
  for (const detail::line& l : d.lines) n += size_t(std::max(l.runeCount, 0));
  return n;
}

}  // namespace

detail::glyphLRU<op::clip::PathSpec>& Shaper::pathCache() { return s_->pathCache; }
detail::glyphLRU<op::CallOp>& Shaper::bitmapShapeCache() { return s_->bitmapShapeCache; }

std::string FlagsString(Flags f) {
  std::string out;
  const std::pair<Flags, const char*> order[] = {{FlagParagraphStart, "S"}, {FlagParagraphBreak, "P"}, {FlagTowardOrigin, "T"}, {FlagLineBreak, "L"},
                                                 {FlagRunBreak, "R"},       {FlagClusterBreak, "C"},   {FlagTruncator, "…"}};
  for (auto [bit, letter] : order) out += (f & bit) ? letter : "_";
  return out;
}

std::string String(Alignment a) {
  switch (a) {
    case Start: return "Start";
    case End: return "End";
    case Middle: return "Middle";
  }
  base::panic("invalid Alignment");
}

ShaperOption WithCollection(std::vector<font::FontFace> collection) {
  return [c = std::move(collection)](shaperConfig& cfg) { cfg.collection = c; };
}
ShaperOption NoSystemFonts() {
  return [](shaperConfig& cfg) { cfg.disableSystemFonts = true; };
}

Fixed Align(Alignment al, TextDirection dir, Fixed w, int m) {
  if (dir.V & 2) {
    if (al == Start) al = End;
    else if (al == End) al = Start;
  }
  switch (al) {
    case Start: return 0;
    case End: return static_cast<Fixed>(m * 64 - w);
    case Middle: return static_cast<Fixed>((m * 64 - w) / 2);
  }
  base::panic(fmt::format("unknown alignment {}", static_cast<int>(al)));
}

Shaper::Shaper() : s_(std::make_unique<state>()) {}
Shaper::~Shaper() = default;
Shaper::Shaper(Shaper&&) noexcept = default;
Shaper& Shaper::operator=(Shaper&&) noexcept = default;

Shaper NewShaper(const std::vector<ShaperOption>& options) {
  Shaper s;
  for (const auto& o : options) o(s.s_->config);
  s.init();
  return s;
}

void Shaper::init() {
  if (s_->initialized) return;
  s_->initialized = true;
  s_->reader.Reset(nullptr);
  s_->shaper = std::make_unique<detail::shaperImpl>(!s_->config.disableSystemFonts, s_->config.collection);
  s_->layoutCache.OnEvict([st = s_.get()](std::shared_ptr<const detail::document>&& d) { st->cachedRunes -= runesOf(*d); });
}

size_t Shaper::CachedLayouts() const { return s_->layoutCache.Len(); }
size_t Shaper::CachedOutlines() const { return s_->pathCache.cache.Len(); }
detail::shaperImpl* Shaper::Engine() {
  init();
  return s_->shaper.get();
}

namespace {

// How many runes of a paragraph can show under a line limit, with some to spare; 0 when every
// rune may show (no limit, or so many lines that cutting would not pay).
int64_t showableRunes(const Parameters& p) {
  if (p.MaxLines <= 0 || p.PxPerEm <= 0) return 0;
  const int64_t perLine = int64_t(std::max(p.MaxWidth, 0)) * 64 * 8 / p.PxPerEm + 1;
  const int64_t keep = int64_t(p.MaxLines) * perLine + 64;
  return keep > (1 << 20) ? 0 : keep;
}

// The runes of the text a line limit leaves out, for the truncator to stand for. A glyph reports
// at most 0xFFFF runes, so counting stops there: a rest of 4 × 0xFFFF bytes or more holds at
// least that many runes (a rune takes at most four bytes, a stray byte counts as one) and is not
// read at all, which keeps a cut text's cost apart from the length of what was cut away.
int cutAwayRunes(std::string_view rest) {
  constexpr size_t most = 0xFFFF;
  if (rest.size() >= 4 * most) return int(most);
  size_t count = 0;
  for (size_t i = 0; i < rest.size() && count < most; count++) {
    i += detail::runeBytes(rest.substr(i));
  }
  return int(count);
}

// The byte length of the part of a paragraph that can show under a line limit, cut at a
// grapheme boundary, and the runes left after it; the whole paragraph when it is short. Lines
// hold at most one rune per eighth of an em (narrower runes are marks and spaces), so a prefix
// of that many runes per line, and some to spare, fills every allowed line.
std::pair<size_t, int> showablePrefix(graphemeIter& g, std::string_view str, const Parameters& p) {
  const int64_t keep = showableRunes(p);
  if (keep <= 0 || int64_t(str.size()) <= keep * 2) return {str.size(), 0};
  size_t at = 0;
  for (int64_t r = 0; r < keep && at < str.size(); r++) at += detail::runeBytes(str.substr(at));
  // The last grapheme boundary at or before the cut, seen with a little of the text after it.
  const size_t look = std::min(str.size(), at + 64);
  UErrorCode err = U_ZERO_ERROR;
  UText ut = UTEXT_INITIALIZER;
  utext_openUTF8(&ut, str.data(), int64_t(look), &err);
  if (g.it == nullptr && U_SUCCESS(err)) g.it = ubrk_open(UBRK_CHARACTER, "", nullptr, 0, &err);
  if (U_SUCCESS(err)) {
    ubrk_setUText(g.it, &ut, &err);
    int32_t b = ubrk_preceding(g.it, int32_t(at) + 1);
    if (U_SUCCESS(err) && b > 0) at = size_t(b);
  }
  utext_close(&ut);
  if (at >= str.size()) return {str.size(), 0};
  return {at, cutAwayRunes(str.substr(at))};
}

// Whether the line limit cut runes of the laid-out part too, besides the cutAway left out.
bool overflows(const detail::document& d, int cutAway) {
  if (d.lines.empty() || d.lines.back().runs.empty()) return false;
  const detail::runLayout& t = d.lines.back().runs.back();
  return t.truncator && t.Runes.Count > cutAway;
}

// Lays out one paragraph behind the cache. A paragraph of up to kMaxWholeKey bytes is cached
// under all of its text, so that a hit needs no cut (its cutAway is -1, which no cut has); a
// longer one under the part that can show and the runes cut away, which keeps the key small.
std::shared_ptr<const detail::document> layoutParagraph(Shaper::state& s, std::string_view str, const Parameters& p) {
  auto keyOf = [&p](std::string_view text, int cutAway) {
    return layoutKey{p.PxPerEm, p.MaxWidth, p.MinWidth, p.MaxLines, std::string(text), p.Truncator, p.Locale, p.Font, cutAway,
                     p.forceTruncate, p.WrapPolicy, p.DisableSpaceTrim, p.LineHeight, p.LineHeightScale};
  };
  const bool keyedWhole = str.size() <= kMaxWholeKey;
  std::optional<layoutKey> key;
  if (keyedWhole) {
    key = keyOf(str, -1);
    if (auto* hit = s.layoutCache.Get(*key)) return *hit;
  }
  auto [shown, cutAway] = showablePrefix(s.graphemes, str, p);
  for (;;) {
    std::string_view part = str.substr(0, shown);
    if (!keyedWhole) {
      key = keyOf(part, cutAway);
      if (auto* hit = s.layoutCache.Get(*key)) return *hit;
    }
    s.scratchRunes.clear();
    for (std::string_view rest = part; !rest.empty();) {
      auto [r, n] = base::utf8::Decode(rest);
      s.scratchRunes.push_back(r);
      rest.remove_prefix(n);
    }
    const size_t runes = s.scratchRunes.size();
    auto doc = std::make_shared<const detail::document>(s.shaper->LayoutRunes(s.scratchRunes, p, cutAway));
    if (cutAway > 0 && !overflows(*doc, cutAway)) {
      // The prefix did not fill the lines after all (runes narrower than expected): all of it.
      shown = str.size();
      cutAway = 0;
      continue;
    }
    if (runes > kMaxCachedParagraphRunes) return doc;
    s.cachedRunes += runesOf(*doc);
    auto& kept = s.layoutCache.Put(std::move(*key), doc);
    while (s.cachedRunes > kMaxCachedRunes && s.layoutCache.Len() > 1) s.layoutCache.DropOldest();
    return kept;
  }
}

}  // namespace

std::string_view ShowablePart(std::string_view str, const Parameters& p) {
  const int64_t keep = showableRunes(p);
  if (keep <= 0) return str;
  // Past the bytes the cut reads (keep runes of at most four bytes, and the look-ahead for the
  // grapheme boundary), so the layout of the part sees the same cut as that of the whole.
  const size_t bytes = std::max<size_t>(size_t(keep) * 4 + 64 + 4, 1024);
  if (str.size() <= bytes) return str;
  size_t at = bytes;
  while (at > 0 && (static_cast<unsigned char>(str[at]) & 0xC0) == 0x80) at--;
  return str.substr(0, at);
}

// Shared by Layout and LayoutString: `next` hands out paragraphs until it returns false.
template <typename Next, typename Unread>
static void layoutText(Shaper::state& s, const Parameters& params, Next next, Unread unread) {
  s.line = s.run = s.glyph = 0;
  s.advance = 0;
  s.done = false;
  s.eof = false;
  s.brokeParagraph = false;
  s.txt.lines.clear();
  s.txt.docs.clear();
  s.txt.alignWidth = 0;
  s.txt.unreadRuneCount = 0;
  s.txt.alignment = params.Alignment;
  Parameters p = params;
  const bool limited = p.MaxLines > 0;
  std::string_view para;
  bool last = false;
  while (next(para, last)) {
    Parameters pp = p;
    pp.forceTruncate = limited && !last;
    auto doc = layoutParagraph(s, para, pp);
    s.txt.docs.push_back(doc);
    for (const detail::line& l : doc->lines) {
      int y = s.txt.lines.empty() ? Ceil(l.ascent) : s.txt.lines.back().yOffset + Round(l.lineHeight);
      s.txt.lines.push_back(lineRef{&l, y});
    }
    s.txt.alignWidth = std::max(s.txt.alignWidth, doc->alignWidth);
    if (limited) {
      p.MaxLines -= static_cast<int>(doc->lines.size());
      if (p.MaxLines == 0) {
        s.txt.unreadRuneCount = unread();
        break;
      }
    }
    if (last) break;
  }
}

void Shaper::LayoutString(const Parameters& p, std::string_view str) {
  init();
  state& s = *s_;
  s.iterString = str;
  bool first = true;
  layoutText(
      s, p,
      [&](std::string_view& para, bool& last) {
        if (first && s.iterString.empty()) {
          first = false;
          para = {};
          last = true;
          return true;
        }
        first = false;
        if (s.iterString.empty()) return false;
        size_t nl = s.iterString.find('\n');
        size_t n = nl == std::string_view::npos ? s.iterString.size() : nl + 1;
        para = s.iterString.substr(0, n);
        s.iterString.remove_prefix(n);
        last = s.iterString.empty();
        return true;
      },
      [&] { return cutAwayRunes(s.iterString); });
}

void Shaper::Layout(Reader& r, const Parameters& p) {
  init();
  state& s = *s_;
  s.reader.Reset(&r);
  bool first = true;
  layoutText(
      s, p,
      [&](std::string_view& para, bool& last) {
        s.paragraph.clear();
        int b;
        while ((b = s.reader.ReadByte()) != -1) {
          s.paragraph.push_back(static_cast<char>(b));
          if (b == '\n') break;
        }
        if (s.paragraph.empty()) {
          if (!first) return false;
          first = false;
          para = {};
          last = true;
          return true;
        }
        first = false;
        if (b == -1) {
          last = true;
        } else if (s.reader.ReadByte() == -1) {
          last = true;
        } else {
          s.reader.UnreadByte();
          last = false;
        }
        para = s.paragraph;
        return true;
      },
      [&] {
        std::string rest;
        for (int b; (b = s.reader.ReadByte()) != -1;) rest.push_back(static_cast<char>(b));
        return static_cast<int>(base::utf8::RuneCount(rest));
      });
}

std::optional<Glyph> Shaper::NextGlyph() {
  init();
  state& s = *s_;
  if (s.done) return std::nullopt;
  for (;;) {
    if (s.line == static_cast<int>(s.txt.lines.size())) {
      if (s.brokeParagraph) {
        s.brokeParagraph = false;
        return s.pararagraphStart;
      }
      s.eof = true;
      return std::nullopt;
    }
    const lineRef& L = s.txt.lines[s.line];
    const detail::line& l = *L.l;
    if (s.run == static_cast<int>(l.runs.size())) {
      ++s.line;
      s.run = 0;
      continue;
    }
    const detail::runLayout& R = l.runs[s.run];
    const Fixed align = Align(s.txt.alignment, l.direction, l.width, s.txt.alignWidth);
    if (s.line == 0 && s.run == 0 && R.Glyphs.empty()) {
      s.done = true;
      Glyph g;
      g.X = align;
      g.Y = L.yOffset;
      g.Ascent = l.ascent;
      g.Descent = l.descent;
      g.Flags = FlagLineBreak | FlagRunBreak | FlagClusterBreak;
      return g;
    }
    const int count = static_cast<int>(R.Glyphs.size());
    if (s.glyph == count) {
      ++s.run;
      s.glyph = 0;
      s.advance = 0;
      continue;
    }
    const bool rtl = (R.Direction.V & 2) != 0;
    const int idx = rtl ? count - 1 - s.glyph : s.glyph;
    const detail::glyph& g = R.Glyphs[idx];
    Fixed x;
    if (rtl) {
      s.advance += g.advance;
      x = R.Advance - s.advance;
    } else {
      x = s.advance;
      s.advance += g.advance;
    }
    Glyph out;
    out.ID = g.id;
    out.X = x + align + R.X;
    out.Y = L.yOffset;
    out.Advance = g.advance;
    out.Ascent = l.ascent;
    out.Descent = l.descent;
    out.Offset = FixedPoint{g.xOffset, g.yOffset};
    out.Bounds = g.bounds;
    // The true count stays in the layout; the 16-bit field saturates instead of wrapping.
    int64_t runes = g.runeCount;
    if (R.truncator) out.Flags |= FlagTruncator;
    ++s.glyph;
    bool textEnd = false;
    if (s.glyph == count) {
      out.Flags |= FlagRunBreak;
      if (s.run == static_cast<int>(l.runs.size()) - 1) {
        out.Flags |= FlagLineBreak;
        textEnd = s.line == static_cast<int>(s.txt.lines.size()) - 1;
      }
    }
    bool clusterEnd = s.glyph == count;
    if (!clusterEnd && !R.truncator) {
      const int nextIdx = rtl ? count - 1 - s.glyph : s.glyph;
      clusterEnd = R.Glyphs[nextIdx].clusterIndex != g.clusterIndex;
    }
    if (clusterEnd) {
      out.Flags |= FlagClusterBreak;
      if (R.truncator) runes += s.txt.unreadRuneCount;
    } else {
      runes = 0;
    }
    out.Runes = static_cast<uint16_t>(std::min<int64_t>(runes, std::numeric_limits<uint16_t>::max()));
    if (rtl) out.Flags |= FlagTowardOrigin;
    if (s.brokeParagraph) {
      out.Flags |= FlagParagraphStart;
      s.brokeParagraph = false;
    }
    if (g.glyphCount == 0) {
      out.Flags |= FlagParagraphBreak;
      s.brokeParagraph = true;
      if (textEnd) {
        Glyph ps;
        ps.X = Align(s.txt.alignment, l.direction, 0, s.txt.alignWidth);
        ps.Y = out.Y + Round(l.lineHeight);
        ps.Ascent = out.Ascent;
        ps.Descent = out.Descent;
        ps.Flags = FlagParagraphStart | FlagClusterBreak | FlagRunBreak | FlagLineBreak;
        s.pararagraphStart = ps;
      }
    }
    return out;
  }
}

}  // namespace vetra::text
