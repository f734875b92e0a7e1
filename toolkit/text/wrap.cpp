#include "toolkit/text/wrap.h"

#include <algorithm>

#include <unicode/ubidi.h>
#include <unicode/uchar.h>
#include <unicode/utf16.h>

#include "toolkit/text/ascii.h"

namespace vetra::text::detail {
namespace {

bool isSpace(char32_t r) { return u_isUWhiteSpace(static_cast<UChar32>(r)); }

}  // namespace

Wrapper::~Wrapper() {
  if (lineIter_) ubrk_close(lineIter_);
  if (charIter_) ubrk_close(charIter_);
}

void Wrapper::breaks(std::span<const char32_t> text, const std::string& language) {
  const size_t n = text.size();
  lineBreak_.assign(n + 1, 0);
  grapheme_.assign(n + 1, 0);
  lineBreak_[n] = grapheme_[n] = 1;
  utf16_.clear();
  runeAt16_.clear();
  for (size_t i = 0; i < n; ++i) {
    UChar32 c = static_cast<UChar32>(text[i]);
    runeAt16_.push_back(static_cast<int32_t>(i));
    if (c > 0xFFFF) {
      utf16_.push_back(U16_LEAD(c));
      utf16_.push_back(U16_TRAIL(c));
      runeAt16_.push_back(static_cast<int32_t>(i));
    } else {
      utf16_.push_back(static_cast<UChar>(c));
    }
  }
  runeAt16_.push_back(static_cast<int32_t>(n));
  UErrorCode err = U_ZERO_ERROR;
  if (lineIter_ == nullptr || language != iterLanguage_) {
    if (lineIter_) ubrk_close(lineIter_);
    if (charIter_) ubrk_close(charIter_);
    lineIter_ = ubrk_open(UBRK_LINE, language.c_str(), nullptr, 0, &err);
    err = U_ZERO_ERROR;
    charIter_ = ubrk_open(UBRK_CHARACTER, language.c_str(), nullptr, 0, &err);
    iterLanguage_ = language;
  }
  if (lineIter_ == nullptr || charIter_ == nullptr) {
    std::fill(grapheme_.begin(), grapheme_.end(), 1);
    return;
  }
  err = U_ZERO_ERROR;
  ubrk_setText(lineIter_, utf16_.data(), static_cast<int32_t>(utf16_.size()), &err);
  if (U_SUCCESS(err)) {
    for (int32_t b = ubrk_first(lineIter_); b != UBRK_DONE; b = ubrk_next(lineIter_)) lineBreak_[runeAt16_[b]] = 1;
  }
  if (AllASCII(text)) {
    for (size_t i = 0; i < n; ++i) grapheme_[i] = i == 0 || ASCIIGraphemeStarts(text, i);
    return;
  }
  err = U_ZERO_ERROR;
  ubrk_setText(charIter_, utf16_.data(), static_cast<int32_t>(utf16_.size()), &err);
  if (U_SUCCESS(err)) {
    for (int32_t b = ubrk_first(charIter_); b != UBRK_DONE; b = ubrk_next(charIter_)) grapheme_[runeAt16_[b]] = 1;
  }
}

void Wrapper::cut(const std::vector<Output>& runs, int from, int to, const WrapConfig& cfg,
                  WrappedLine& line) {
  // Trailing white space of the line takes no room unless the caller keeps it.
  const int trimFrom = cfg.disableTrailingWhitespaceTrim ? to : trimmed(from, to);
  // Runs are in logical order: start at the first that reaches past `from`.
  auto first = std::upper_bound(runs.begin(), runs.end(), from,
                                [](int v, const Output& r) { return v < r.runes.Offset + r.runes.Count; });
  for (auto it = first; it != runs.end() && it->runes.Offset < to; ++it) {
    const Output& run = *it;
    const int rs = run.runes.Offset, re = run.runes.Offset + run.runes.Count;
    const int s = std::max(rs, from), e = std::min(re, to);
    if (s >= e) continue;
    Output& out = line.emplace_back();
    out.size = run.size;
    out.lineBounds = run.lineBounds;
    out.glyphBounds = run.glyphBounds;
    out.direction = run.direction;
    out.level = run.level;
    out.runes = Range{e - s, s};
    out.face = run.face;
    out.advance = 0;
    // The glyphs of the part [s, e) of the run: a contiguous stretch when the clusters run in
    // order (forward, or backward for right-to-left runs), found by bisection.
    const std::vector<ShapedGlyph>& gs = run.glyphs;
    size_t a = 0, b = gs.size();
    const size_t k = static_cast<size_t>(it - runs.begin());
    if (k < monotone_.size() && monotone_[k] == 1) {
      auto lo = [](const ShapedGlyph& g, int v) { return g.clusterIndex < v; };
      a = static_cast<size_t>(std::lower_bound(gs.begin(), gs.end(), s, lo) - gs.begin());
      b = static_cast<size_t>(std::lower_bound(gs.begin(), gs.end(), e, lo) - gs.begin());
    } else if (k < monotone_.size() && monotone_[k] == 2) {
      auto hi = [](const ShapedGlyph& g, int v) { return g.clusterIndex >= v; };
      a = static_cast<size_t>(std::lower_bound(gs.begin(), gs.end(), e, hi) - gs.begin());
      b = static_cast<size_t>(std::lower_bound(gs.begin(), gs.end(), s, hi) - gs.begin());
    }
    out.glyphs.reserve(b > a ? b - a : 0);
    for (size_t i = a; i < b; ++i) {
      const ShapedGlyph& g = gs[i];
      if (g.clusterIndex < s || g.clusterIndex >= e) continue;
      ShapedGlyph& kept = out.glyphs.emplace_back(g);
      if (g.clusterIndex >= trimFrom) kept.xAdvance = 0;
      out.advance += kept.xAdvance;
    }
  }
}

int Wrapper::trimmed(int from, int to) const { return std::max(from, lastInk_[to]); }

void Wrapper::order(WrappedLine& line) {
  levels_.clear();
  bool mixed = false;
  for (const Output& o : line) {
    levels_.push_back(o.level);
    mixed = mixed || o.level != 0;
  }
  if (!mixed) {
    for (size_t i = 0; i < line.size(); ++i) line[i].visualIndex = static_cast<int>(i);
    return;
  }
  visual_.assign(line.size(), 0);
  ubidi_reorderVisual(levels_.data(), static_cast<int32_t>(levels_.size()), visual_.data());
  for (size_t v = 0; v < visual_.size(); ++v) line[visual_[v]].visualIndex = static_cast<int>(v);
}

std::pair<std::vector<WrappedLine>&, int> Wrapper::Wrap(std::span<const char32_t> text, const std::vector<Output>& runs, int maxWidth,
                                                         const WrapConfig& cfg, const std::string& language) {
  lines_.clear();
  const int n = static_cast<int>(text.size());
  if (n == 0) {
    // An empty paragraph keeps its (empty) runs for the line metrics.
    WrappedLine& line = lines_.emplace_back(runs);
    if (cfg.hasTruncator && cfg.textContinues && cfg.maxLines == 1) {
      Output t = cfg.truncator;
      t.level = cfg.direction == RTL ? 1 : 0;
      line.push_back(std::move(t));
    }
    order(line);
    return {lines_, 0};
  }
  breaks(text, language);
  clusterStart_.assign(n + 1, 0);
  clusterStart_[n] = 1;
  prefix_.assign(n + 1, 0);
  std::vector<int64_t>& adv = advance_;
  adv.assign(n, 0);
  for (const Output& run : runs) {
    for (const ShapedGlyph& g : run.glyphs) {
      if (g.clusterIndex < 0 || g.clusterIndex >= n) continue;
      clusterStart_[g.clusterIndex] = 1;
      adv[g.clusterIndex] += g.xAdvance;
    }
  }
  for (int i = 0; i < n; ++i) prefix_[i + 1] = prefix_[i] + adv[i];
  const int64_t limit = int64_t(maxWidth) * 64;
  // lastInk_[i]: the end of the last rune before i that is not white space (0 when none), so
  // trimming a line's trailing white space costs nothing.
  lastInk_.assign(n + 1, 0);
  for (int i = 0; i < n; ++i) lastInk_[i + 1] = isSpace(text[i]) ? lastInk_[i] : i + 1;
  monotone_.assign(runs.size(), 0);
  for (size_t k = 0; k < runs.size(); ++k) {
    const auto& gs = runs[k].glyphs;
    bool up = true, down = true;
    for (size_t i = 1; i < gs.size() && (up || down); ++i) {
      up = up && gs[i - 1].clusterIndex <= gs[i].clusterIndex;
      down = down && gs[i - 1].clusterIndex >= gs[i].clusterIndex;
    }
    monotone_[k] = up ? 1 : down ? 2 : 0;
  }
  auto measure = [&](int from, int to) {
    const int t = cfg.disableTrailingWhitespaceTrim ? to : trimmed(from, to);
    return prefix_[t] - prefix_[from];
  };
  auto lineOK = [&](int i) { return lineBreak_[i] && clusterStart_[i]; };
  auto graphemeOK = [&](int i) { return grapheme_[i] && clusterStart_[i]; };

  int cutCount = 0;
  int pos = 0;
  while (pos < n) {
    // The furthest break that fits; when none does, the policy decides.
    int best = -1, firstWord = -1, bestGrapheme = -1, firstGrapheme = -1;
    for (int i = pos + 1; i <= n; ++i) {
      const bool word = cfg.policy != WrapGraphemes && lineOK(i);
      const bool graph = graphemeOK(i);
      if (!word && !graph) continue;
      const bool fits = measure(pos, i) <= limit;
      if (word) {
        if (firstWord < 0) firstWord = i;
        if (fits) best = i;
      }
      if (graph) {
        if (firstGrapheme < 0) firstGrapheme = i;
        if (fits) bestGrapheme = i;
      }
      // Widths only grow, so nothing further fits; stop once the fallbacks are known too (only
      // the word policy falls back on the first word break: the others break graphemes).
      if (!fits && firstGrapheme >= 0 && (firstWord >= 0 || cfg.policy != WrapWords)) break;
    }
    int end;
    if (cfg.policy == WrapGraphemes) {
      end = bestGrapheme >= 0 ? bestGrapheme : (firstGrapheme >= 0 ? firstGrapheme : n);
    } else if (best >= 0) {
      end = best;
    } else if (cfg.policy == WrapWords) {
      end = firstWord >= 0 ? firstWord : n;
    } else {
      end = bestGrapheme >= 0 ? bestGrapheme : (firstGrapheme >= 0 ? firstGrapheme : n);
    }

    const bool lastAllowed = cfg.maxLines > 0 && static_cast<int>(lines_.size()) + 1 == cfg.maxLines;
    const bool more = end < n;
    if (lastAllowed && cfg.hasTruncator && (more || cfg.textContinues)) {
      // The last allowed line keeps the graphemes that fit beside the truncator.
      const int64_t room = limit - cfg.truncator.advance;
      int keep = pos;
      for (int i = pos + 1; i <= end; ++i) {
        if (graphemeOK(i) && measure(pos, i) <= room) keep = i;
      }
      if (!more && measure(pos, n) + cfg.truncator.advance <= limit) keep = n;
      cutCount = n - keep;
      WrappedLine& line = lines_.emplace_back();
      cut(runs, pos, keep, cfg, line);
      Output t = cfg.truncator;
      t.level = cfg.direction == RTL ? 1 : 0;
      line.push_back(std::move(t));
      order(line);
      return {lines_, cutCount};
    }
    WrappedLine& line = lines_.emplace_back();
    cut(runs, pos, end, cfg, line);
    order(line);
    pos = end;
    if (cfg.maxLines > 0 && static_cast<int>(lines_.size()) == cfg.maxLines && pos < n) {
      cutCount = n - pos;  // no truncator: the rest is cut silently
      break;
    }
  }
  return {lines_, cutCount};
}

}  // namespace vetra::text::detail
