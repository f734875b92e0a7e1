#include "toolkit/text/wrap.h"

#include <gtest/gtest.h>
#include <unicode/ubrk.h>

#include <random>

namespace vetra::text::detail {
namespace {

// ASCII text, whose grapheme starts take a path of their own, breaks where the segmenter
// breaks it: random texts full of CRs, LFs and other controls, and one with a combining mark.
TEST(Wrapper, ASCIIGraphemesAsTheSegmenterFindsThem) {
  auto segmenter = [](const std::u32string& text) {
    std::u16string utf16(text.begin(), text.end());  // every rune here is below U+10000
    UErrorCode err = U_ZERO_ERROR;
    UBreakIterator* bi = ubrk_open(UBRK_CHARACTER, "en", nullptr, 0, &err);
    ubrk_setText(bi, reinterpret_cast<const UChar*>(utf16.data()), static_cast<int32_t>(utf16.size()), &err);
    std::vector<uint8_t> starts(text.size() + 1, 0);
    for (int32_t b = ubrk_first(bi); b != UBRK_DONE; b = ubrk_next(bi)) starts[static_cast<size_t>(b)] = 1;
    ubrk_close(bi);
    return starts;
  };
  std::u32string alphabet = U"ab \t\r\r\n\n\x01\x7f~0";
  alphabet.push_back(U'\0');
  std::mt19937 rng(20261225);
  Wrapper w;
  for (int i = 0; i < 300; i++) {
    std::u32string text;
    for (size_t n = rng() % 40; text.size() < n;) text += alphabet[rng() % alphabet.size()];
    SCOPED_TRACE(i);
    EXPECT_EQ(w.GraphemeStarts(text, "en"), segmenter(text));
  }
  const std::u32string mark = U"a\re\u0301\r\n";
  EXPECT_EQ(w.GraphemeStarts(mark, "en"), segmenter(mark));
}

}  // namespace
}  // namespace vetra::text::detail
