#include "toolkit/text/index.h"

#include <gtest/gtest.h>
#include <unicode/ubrk.h>
#include <unicode/utext.h>

#include <random>

#include "toolkit/font/builtin/builtin.h"

namespace vetra::text::detail {
namespace {

constexpr Fixed px(int v) { return v * 64; }

// A glyph of a line with baseline y, ascent 12 and descent 4 pixels.
text::Glyph G(int x, int y, int adv, int runes, Flags f) {
  text::Glyph g;
  g.X = px(x);
  g.Y = y;
  g.Advance = px(adv);
  g.Ascent = px(12);
  g.Descent = px(4);
  g.Runes = static_cast<uint16_t>(runes);
  g.Flags = f;
  return g;
}

constexpr Flags C = FlagClusterBreak, R = FlagRunBreak, L = FlagLineBreak, P = FlagParagraphBreak,
                T = FlagTowardOrigin;

glyphIndex Build(const std::vector<text::Glyph>& gs) {
  glyphIndex idx;
  idx.reset();
  for (const auto& g : gs) idx.Glyph(g);
  return idx;
}

std::vector<int> Runes(const glyphIndex& idx) {
  std::vector<int> r;
  for (const auto& p : idx.positions) r.push_back(p.runes);
  return r;
}

std::vector<Fixed> Xs(const glyphIndex& idx) {
  std::vector<Fixed> r;
  for (const auto& p : idx.positions) r.push_back(p.x);
  return r;
}

TEST(GlyphIndex, EmptyTextHasOnePositionAndOneLine) {
  auto idx = Build({G(7, 12, 0, 0, C | R | L)});
  ASSERT_EQ(idx.positions.size(), 1u);
  EXPECT_EQ(idx.positions[0].runes, 0);
  EXPECT_EQ(idx.positions[0].x, px(7));
  EXPECT_EQ(idx.positions[0].lineCol, (screenPos{0, 0}));
  EXPECT_EQ(idx.lines.size(), 1u);
}

TEST(GlyphIndex, PositionsOfLettersLigaturesRightToLeftAndTruncators) {
  auto letters = Build({G(0, 12, 10, 1, C), G(10, 12, 10, 1, C), G(20, 12, 10, 1, C | R | L)});
  EXPECT_EQ(Runes(letters), (std::vector<int>{0, 1, 2, 3}));
  EXPECT_EQ(letters.positions.back().x, px(30));
  EXPECT_EQ(letters.lines[0].width, px(30));

  // One glyph for two runes: the advance is split evenly between them.
  auto lig = Build({G(5, 12, 20, 2, C | R | L)});
  EXPECT_EQ(Runes(lig), (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(Xs(lig), (std::vector<Fixed>{px(5), px(15), px(25)}));

  // A right-to-left glyph starts at its right edge and ends at its left.
  auto rtl = Build({G(40, 12, 10, 1, C | R | L | T)});
  EXPECT_EQ(Xs(rtl), (std::vector<Fixed>{px(50), px(40)}));
  EXPECT_TRUE(rtl.positions[0].towardOrigin);

  auto trunc = Build({G(0, 12, 10, 1, C), G(10, 12, 8, 40, C | R | L | FlagTruncator)});
  EXPECT_EQ(Runes(trunc), (std::vector<int>{0, 1, 41}));
  EXPECT_TRUE(trunc.truncated);
}

// "ab cd" wrapped after the space, then a newline and "e".
std::vector<text::Glyph> WrappedAndNewline() {
  return {G(0, 12, 10, 1, C), G(10, 12, 10, 1, C), G(20, 12, 5, 1, C | R | L),
          G(0, 28, 10, 1, C), G(10, 28, 10, 1, C), G(20, 28, 0, 1, C | R | L | P),
          G(0, 44, 10, 1, C | R | L)};
}

TEST(GlyphIndex, SoftWrapKeepsOnePositionOnTheNextLineAndNewlinesStartALine) {
  auto idx = Build(WrappedAndNewline());
  EXPECT_EQ(Runes(idx), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
  auto [wrap, i] = idx.closestToRune(3);
  EXPECT_EQ(wrap.lineCol, (screenPos{0, 1}));
  EXPECT_EQ(wrap.x, 0);
  auto [afterNl, j] = idx.closestToRune(6);
  EXPECT_EQ(afterNl.lineCol, (screenPos{0, 2}));
  EXPECT_EQ(afterNl.y, 44);
  ASSERT_EQ(idx.lines.size(), 3u);
  EXPECT_EQ(idx.lines[2].glyphs, 1);
}

TEST(GlyphIndex, Queries) {
  auto idx = Build(WrappedAndNewline());
  EXPECT_EQ(idx.closestToRune(99).first.runes, 7);
  auto [below, eol] = idx.closestToXY(px(3), 500);
  EXPECT_EQ(below.runes, 7);
  EXPECT_FALSE(eol);

  // A column beyond the end of line 0 gives its last position moved to the line's end.
  auto end0 = idx.closestToLineCol({.col = 50, .line = 0});
  EXPECT_EQ(end0.runes, 2);
  EXPECT_EQ(end0.x, px(25));
  EXPECT_EQ(idx.closestToLineCol({.col = 0, .line = 9}).runes, 7);
  EXPECT_EQ(idx.closestToLineCol({.col = 0, .line = -3}).runes, 0);

  // Right of the end of the wrapped first line: the start of the second, with the flag.
  auto [p, flag] = idx.closestToXY(px(60), 10);
  EXPECT_EQ(p.runes, 3);
  EXPECT_EQ(p.lineCol.line, 1);
  EXPECT_TRUE(flag);
  auto [q, flag2] = idx.closestToXY(px(11), 10);
  EXPECT_EQ(q.runes, 1);
  EXPECT_FALSE(flag2);

  auto [n, end] = idx.incrementPosition(idx.positions[1]);
  EXPECT_EQ(n.runes, 2);
  EXPECT_FALSE(end);
  EXPECT_TRUE(idx.incrementPosition(idx.positions.back()).second);
}

TEST(GlyphIndex, LocateRegions) {
  auto idx = Build(WrappedAndNewline());
  std::vector<Region> regions;
  image::Rectangle all{{0, 0}, {1000, 1000}};
  idx.locate(all, 1, 7, regions);
  ASSERT_EQ(regions.size(), 3u);
  EXPECT_EQ(regions[0].Bounds, (image::Rectangle{{10, 0}, {25, 16}}));
  EXPECT_EQ(regions[0].Baseline, 4);
  EXPECT_EQ(regions[1].Bounds, (image::Rectangle{{0, 16}, {20, 32}}));  // the whole second line
  EXPECT_EQ(regions[2].Bounds, (image::Rectangle{{0, 32}, {10, 48}}));

  // Relative to the viewport; lines wholly outside it give nothing.
  idx.locate({{0, 34}, {1000, 40}}, 0, 7, regions);
  ASSERT_EQ(regions.size(), 1u);
  EXPECT_EQ(regions[0].Bounds, (image::Rectangle{{0, -2}, {10, 14}}));

  // Crossing from a left-to-right run into a right-to-left one gives two regions.
  auto mixed = Build({G(0, 12, 10, 1, C), G(10, 12, 10, 1, C | R), G(30, 12, 10, 1, C | T),
                      G(20, 12, 10, 1, C | R | L | T)});
  mixed.locate(all, 1, 3, regions);
  ASSERT_EQ(regions.size(), 2u);
  EXPECT_EQ(regions[0].Bounds.Min.X, 10);
  EXPECT_EQ(regions[0].Bounds.Max.X, 20);
  EXPECT_EQ(regions[1].Bounds.Min.X, 30);
  EXPECT_EQ(regions[1].Bounds.Max.X, 40);
}

TEST(GlyphIndex, RealShaperLigatureAndWrap) {
  Shaper s = NewShaper({NoSystemFonts(), WithCollection(font::builtin::Collection())});
  Parameters p;
  p.PxPerEm = px(16);
  p.MaxWidth = 60;
  s.LayoutString(p, "aaaa bbbb cccc");
  glyphIndex idx;
  idx.reset();
  while (auto g = s.NextGlyph()) idx.Glyph(*g);
  ASSERT_GE(idx.lines.size(), 2u);
  // Every rune offset from 0 to 14 has a position, in ascending order.
  std::vector<int> want;
  for (int i = 0; i <= 14; i++) want.push_back(i);
  EXPECT_EQ(Runes(idx), want);
  auto [wrap, _] = idx.closestToRune(5);
  EXPECT_EQ(wrap.lineCol, (screenPos{0, 1}));
}

class stringSource : public textSource {
 public:
  explicit stringSource(std::string s) : s_(std::move(s)) {}
  bool Changed() override { return false; }
  ReadResult ReadAt(std::span<char> p, int64_t off) override {
    if (off >= static_cast<int64_t>(s_.size())) return {.n = 0, .eof = true};
    size_t n = std::min(p.size(), s_.size() - static_cast<size_t>(off));
    std::copy_n(s_.data() + off, n, p.data());
    return {.n = n};
  }
  void ReplaceRunes(int64_t, int64_t, std::string_view) override {}
  int64_t Size() const override { return static_cast<int64_t>(s_.size()); }

 private:
  std::string s_;
};

std::vector<std::vector<int>> AllGraphemes(const std::string& text) {
  stringSource src(text);
  graphemeReader gr;
  gr.SetSource(&src);
  std::vector<std::vector<int>> out;
  for (auto* b = &gr.Graphemes(); !b->empty(); b = &gr.Graphemes()) out.push_back(*b);
  return out;
}

TEST(GraphemeReader, BoundariesAsAbsoluteRuneOffsetsPerParagraph) {
  EXPECT_EQ(AllGraphemes("e\u0301x"), (std::vector<std::vector<int>>{{0, 2, 3}}));
  EXPECT_EQ(AllGraphemes("ab\ncd"), (std::vector<std::vector<int>>{{0, 1, 2, 3}, {3, 4, 5}}));
  EXPECT_EQ(AllGraphemes("a\n"), (std::vector<std::vector<int>>{{0, 1, 2}}));
  EXPECT_TRUE(AllGraphemes("").empty());
  // Long paragraphs cross the 4096-byte read buffer.
  std::string big(5000, 'x');
  auto b = AllGraphemes(big + "\n" + "y");
  ASSERT_EQ(b.size(), 2u);
  EXPECT_EQ(b[0].size(), 5002u);
  EXPECT_EQ(b[1], (std::vector<int>{5001, 5002}));
}

// ASCII paragraphs, which take a path of their own, break where the segmenter breaks them:
// random ones full of CRs, LFs and other controls, one with a combining mark after it too.
TEST(GraphemeReader, ASCIIBreaksAsTheSegmenterDoes) {
  auto segmenter = [](const std::string& para, int from) {
    UErrorCode err = U_ZERO_ERROR;
    UText* ut = utext_openUTF8(nullptr, para.data(), static_cast<int64_t>(para.size()), &err);
    UBreakIterator* bi = ubrk_open(UBRK_CHARACTER, "", nullptr, 0, &err);
    ubrk_setUText(bi, ut, &err);
    std::vector<int> out{from};
    for (int32_t b = ubrk_next(bi); b != UBRK_DONE; b = ubrk_next(bi)) out.push_back(from + b);
    ubrk_close(bi);
    utext_close(ut);
    return out;
  };
  std::string alphabet = "ab \t\r\r\n\x01\x7f~0";
  alphabet.push_back('\0');
  std::mt19937 rng(20261225);
  for (int i = 0; i < 300; i++) {
    std::string text;
    for (size_t n = rng() % 40; text.size() < n;) text += alphabet[rng() % alphabet.size()];
    SCOPED_TRACE(::testing::PrintToString(text));
    std::vector<std::vector<int>> want;
    int from = 0;
    for (size_t at = 0; at < text.size();) {
      const size_t nl = text.find('\n', at);
      const std::string para = text.substr(at, nl == std::string::npos ? std::string::npos : nl + 1 - at);
      want.push_back(segmenter(para, from));
      from += static_cast<int>(para.size());
      at += para.size();
    }
    EXPECT_EQ(AllGraphemes(text), want);
  }
  EXPECT_EQ(AllGraphemes("a\re\u0301b"), (std::vector<std::vector<int>>{{0, 1, 2, 4, 5}}));
}

}  // namespace
}  // namespace vetra::text::detail
