// The line wrapper under the engine: breaks a shaped paragraph into lines no wider than a
// maximum, at ICU's line-break opportunities or grapheme boundaries as the policy says, cuts the
// last allowed line for a truncator, and orders each line's runs visually (bidi rule L2).
//
//   detail::Wrapper w;
//   detail::WrapConfig cfg{.maxLines = 1, .truncator = shapedEllipsis, .hasTruncator = true};
//   auto [lines, cut] = w.Wrap(runes, outputs, maxWidthPx, cfg, "en");
#pragma once

#include <span>
#include <string>
#include <utility>
#include <vector>

#include <unicode/ubrk.h>

#include "toolkit/text/runs.h"

namespace vetra::text::detail {

struct WrapConfig {
  TextDirection direction = LTR;
  int maxLines = 0;             // 0: no limit
  bool textContinues = false;   // more text follows: a paragraph that fills the limit is cut too
  WrapPolicy policy = WrapHeuristically;
  bool disableTrailingWhitespaceTrim = false;
  bool hasTruncator = false;
  Output truncator;
};

using WrappedLine = std::vector<Output>;  // runs in logical order, visual indexes set

class Wrapper {
 public:
  Wrapper() = default;
  ~Wrapper();
  Wrapper(const Wrapper&) = delete;
  Wrapper& operator=(const Wrapper&) = delete;

  // The lines (reused storage) and the number of runes cut away by the line limit.
  std::pair<std::vector<WrappedLine>&, int> Wrap(std::span<const char32_t> text, const std::vector<Output>& runs, int maxWidth,
                                                 const WrapConfig& cfg, const std::string& language);
  // For tests: whether a grapheme starts at each rune of text (and at its end).
  const std::vector<uint8_t>& GraphemeStarts(std::span<const char32_t> text, const std::string& language) {
    breaks(text, language);
    return grapheme_;
  }

 private:
  void breaks(std::span<const char32_t> text, const std::string& language);
  void cut(const std::vector<Output>& runs, int from, int to, const WrapConfig& cfg, WrappedLine& line);
  void order(WrappedLine& line);
  // The end of [from, to) without its trailing white space.
  int trimmed(int from, int to) const;

  UBreakIterator* lineIter_ = nullptr;
  UBreakIterator* charIter_ = nullptr;
  std::string iterLanguage_;
  std::vector<UChar> utf16_;
  std::vector<int32_t> runeAt16_;
  std::vector<uint8_t> lineBreak_, grapheme_, clusterStart_;
  std::vector<int64_t> prefix_;  // width of the runes before each index
  std::vector<int64_t> advance_;  // width of the cluster starting at each index
  std::vector<int32_t> lastInk_;
  std::vector<uint8_t> monotone_;  // per run: 1 clusters ascending, 2 descending, 0 neither
  std::vector<WrappedLine> lines_;
  std::vector<uint8_t> levels_;
  std::vector<int32_t> visual_;
};

}  // namespace vetra::text::detail
