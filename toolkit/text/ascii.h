// Grapheme boundaries of ASCII text, found without ICU's segmenter (a few hundred instructions
// a rune): no ASCII character extends, joins or prepends, so a grapheme starts at every rune
// but the LF of a CR LF pair.
//
//   if (detail::AllASCII(s)) for (size_t i = 1; i < s.size(); i++) starts[i] = detail::ASCIIGraphemeStarts(s, i);
#pragma once

#include <algorithm>
#include <cstddef>
#include <type_traits>

namespace vetra::text::detail {

// Whether every unit of s (bytes of UTF-8 or runes) is below 0x80.
template <class Units>
bool AllASCII(const Units& s) {
  using U = std::make_unsigned_t<typename Units::value_type>;
  return std::all_of(s.begin(), s.end(), [](auto c) { return static_cast<U>(c) < 0x80; });
}

// Whether a grapheme of the ASCII text s starts at its unit i, 0 < i < s.size().
template <class Units>
bool ASCIIGraphemeStarts(const Units& s, size_t i) {
  return s[i - 1] != '\r' || s[i] != '\n';
}

}  // namespace vetra::text::detail
