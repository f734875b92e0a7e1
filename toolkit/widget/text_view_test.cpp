#include "toolkit/widget/text_view.h"

#include <gtest/gtest.h>

#include <climits>

#include "toolkit/op/op.h"
#include "toolkit/widget/testshaper.h"

namespace vetra::widget::detail {
namespace {

using testing::Builtin;

// A text view over its own buffer, laid out with the built-in faces at 16 px.
struct View {
  text::detail::editBuffer buf;
  textView tv;
  op::Ops ops;
  layout::Context gtx;
  bool shaped = true;

  explicit View(std::string_view s, image::Point max = {200, 100}, bool singleLine = false) {
    buf.ReplaceRunes(0, 0, s);
    tv.SingleLine = singleLine;
    tv.SetSource(&buf);
    gtx.Ops = &ops;
    gtx.Metric = {.PxPerDp = 1, .PxPerSp = 1};
    gtx.Constraints = {{0, 0}, max};
    Layout();
  }
  void Layout() { tv.Layout(gtx, shaped ? &Builtin() : nullptr, font::Font{}, unit::Sp(16)); }
};

TEST(TextView, EmptyText) {
  View v("");
  EXPECT_EQ(v.tv.Len(), 0);
  v.tv.MoveCaret(1, 1);
  v.tv.MoveWord(1, selectCollapse);
  v.tv.MoveLines(1, selectCollapse);
  v.tv.MoveTextEnd(selectCollapse);
  EXPECT_EQ(v.tv.Selection(), (std::pair<int, int>{0, 0}));
  EXPECT_GE(v.tv.Dimensions().Size.X, 1);
}

TEST(TextView, ClusterMovesAndSnapping) {
  View v("ae\u0301x");
  EXPECT_EQ(v.tv.Len(), 4);
  v.tv.SetCaret(1, 1);
  v.tv.MoveCaret(1, 1);
  EXPECT_EQ(v.tv.Selection().first, 3);  // past the letter and its mark
  v.tv.SetCaret(2, 2);                   // between the letter and its mark
  EXPECT_EQ(v.tv.Selection(), (std::pair<int, int>{3, 3}));
  v.tv.MoveCaret(-1, 0);
  EXPECT_EQ(v.tv.Selection(), (std::pair<int, int>{1, 3}));
}

TEST(TextView, WordMoves) {
  View v("hello   world");
  v.tv.SetCaret(2, 2);
  v.tv.MoveWord(1, selectCollapse);
  EXPECT_EQ(v.tv.Selection().first, 5);
  v.tv.MoveWord(1, selectCollapse);
  EXPECT_EQ(v.tv.Selection().first, 13);
  v.tv.MoveWord(-1, selectExtend);
  EXPECT_EQ(v.tv.Selection(), (std::pair<int, int>{8, 13}));

  View lead("  ab");
  lead.tv.MoveWord(1, selectCollapse);
  EXPECT_EQ(lead.tv.Selection().first, 1);
}

TEST(TextView, ReplaceAdjustsTheCaret) {
  struct Case {
    int caret;
    std::string with;
    int want;
  } cases[] = {{4, "x", 3}, {4, "0123456789", 4}, {8, "x", 6}, {8, "0123456789", 15}, {1, "x", 1}};
  for (const auto& c : cases) {
    View v("abcdefghij");
    v.tv.SetCaret(c.caret, c.caret);
    EXPECT_EQ(v.tv.Replace(2, 5, c.with), static_cast<int>(c.with.size()));
    EXPECT_EQ(v.tv.Selection().first, c.want) << c.caret << " " << c.with;
  }
}

TEST(TextView, VerticalMovesKeepTheColumn) {
  View v("a long first line\nab\nanother long line", {1000, 1000});
  v.tv.SetCaret(10, 10);
  v.tv.MoveLines(1, selectCollapse);
  EXPECT_EQ(v.tv.Selection().first, 20);  // the end of "ab", not the start of the next line
  v.tv.MoveLines(1, selectCollapse);
  auto p = v.tv.closestToRune(v.tv.Selection().first);
  auto first = v.tv.closestToRune(10);
  EXPECT_EQ(p.lineCol.line, 2);
  EXPECT_LE(std::abs(p.x - first.x), 8 * 64);
  v.tv.MoveTextStart(selectExtend);
  EXPECT_EQ(v.tv.Selection().first, 0);
  v.tv.MoveLineEnd(selectCollapse);
  EXPECT_EQ(v.tv.Selection().first, 17);
  v.tv.MoveTextEnd(selectCollapse);
  EXPECT_EQ(v.tv.Selection().first, v.tv.Len());
}

TEST(TextView, Scrolling) {
  View multi("one\ntwo", {200, 400});
  multi.tv.ScrollRel(0, 50);
  EXPECT_EQ(multi.tv.ScrollOff(), (image::Point{0, 0}));

  // Vertically the caret's line is brought just inside the view, at the bottom or at the top.
  std::string lines;
  for (int i = 0; i < 30; i++) lines += "row\n";
  View tall(lines, {200, 100});
  tall.tv.MoveTextEnd(selectCollapse);
  tall.tv.ScrollToCaret();
  auto end = tall.tv.closestToRune(tall.tv.Len());
  EXPECT_EQ(tall.tv.ScrollOff().Y, end.y + text::Ceil(end.descent) - tall.tv.ViewSize().Y);
  tall.tv.MovePages(-1, selectCollapse);  // one view height up, the same column
  auto up = tall.tv.closestToRune(tall.tv.Selection().first);
  EXPECT_NEAR(up.y, end.y - tall.tv.ViewSize().Y, 20);  // within a line
  tall.tv.MoveTextStart(selectCollapse);
  tall.tv.ScrollToCaret();
  EXPECT_EQ(tall.tv.ScrollOff().Y, 0);

  View single("a single line that is much wider than its view", {60, 100}, true);
  single.tv.MoveTextEnd(selectCollapse);
  single.tv.ScrollToCaret();
  auto ci = single.tv.CaretInfo();
  EXPECT_GT(single.tv.ScrollOff().X, 0);
  EXPECT_NEAR(ci.x, single.tv.ViewSize().X, 1);  // just far enough: the caret at the right edge
}

TEST(TextView, RuneToByteIndexAndReads) {
  std::string s;
  for (int i = 0; i < 200; i++) s += i % 2 ? "\xC3\xA9" : "a";
  View v(s);
  v.shaped = false;
  v.Layout();
  EXPECT_EQ(v.tv.ByteOffset(120), 180);
  EXPECT_EQ(v.tv.ByteOffset(100), 150);
  EXPECT_EQ(v.tv.ByteOffset(1), 1);
  v.tv.SetCaret(1, 3);
  std::string sel;
  EXPECT_EQ(v.tv.SelectedText(sel), "\xC3\xA9" "a");
  auto r = v.tv.ReadRuneBefore(3);
  EXPECT_EQ(r.rune, U'\u00E9');
  EXPECT_TRUE(v.tv.ReadRuneAt(static_cast<int64_t>(s.size())).eof);
}

TEST(TextView, WithoutAShaperEveryRuneIsOneEmptyGlyph) {
  // A replacement character is a rune like any other, also as the last one read; so is every
  // byte of an ill-formed sequence.
  struct Case {
    std::string text;
    int len;
  } cases[] = {{"a\xEF\xBF\xBD", 2}, {"\xEF\xBF\xBD", 1}, {"ab\xC3\xA9", 3}, {"\xEF\xBF\xBD\xC3\xA9", 2}};
  for (const auto& c : cases) {
    View v(c.text);
    v.shaped = false;
    v.Layout();
    EXPECT_EQ(v.tv.Len(), c.len) << ::testing::PrintToString(c.text);
    v.tv.MoveTextEnd(selectCollapse);
    EXPECT_EQ(v.tv.ByteOffset(v.tv.Selection().first), static_cast<int64_t>(c.text.size()));
  }
}

TEST(TextView, ByteStreamReadsShareTheViewsReadPosition) {
  for (bool byParagraph : {false, true}) {
    View v("first\nsecond\nthird");
    v.tv.incrementalFrom = byParagraph ? 1 : int64_t{1} << 40;
    v.tv.SetSource(&v.buf);
    v.Layout();
    ASSERT_EQ(v.tv.incremental(), byParagraph);
    char p[8];
    // A layout reads the text through the view, and leaves the position after it.
    EXPECT_EQ(v.tv.Read(p, sizeof p), 0u) << byParagraph;
    v.tv.Seek(0, 0);
    ASSERT_EQ(v.tv.Read(p, 5), 5u);
    EXPECT_EQ(std::string_view(p, 5), "first");
    std::string t;
    v.tv.Text(t);  // seeks to the start and reads to the end
    EXPECT_EQ(v.tv.Read(p, sizeof p), 0u) << byParagraph;
    v.tv.Seek(-5, 2);
    ASSERT_EQ(v.tv.Read(p, sizeof p), 5u);
    EXPECT_EQ(std::string_view(p, 5), "third");
    v.tv.Seek(0, 0);
    std::string out;
    EXPECT_EQ(v.tv.WriteTo(out), 18);
    EXPECT_EQ(out, "first\nsecond\nthird");
    EXPECT_EQ(v.tv.Read(p, sizeof p), 0u) << byParagraph;
    v.tv.Replace(0, 0, "0");
    v.tv.Seek(0, 0);
    v.tv.Len();  // lays the edited text out again
    EXPECT_EQ(v.tv.Read(p, sizeof p), 0u) << byParagraph;
  }
}

TEST(TextView, MaskedLayoutKeepsTheRealText) {
  View masked("abc\nd");
  masked.tv.Mask = U'\u2022';
  masked.Layout();
  EXPECT_EQ(masked.tv.Len(), 5);
  std::string t;
  EXPECT_EQ(masked.tv.Text(t), "abc\nd");
  masked.tv.SetCaret(0, 2);
  EXPECT_EQ(masked.tv.SelectedText(t), "ab");
  // Every mask glyph has the same advance, unlike the letters.
  auto a = masked.tv.closestToRune(1).x - masked.tv.closestToRune(0).x;
  auto b = masked.tv.closestToRune(3).x - masked.tv.closestToRune(2).x;
  EXPECT_EQ(a, b);
  EXPECT_EQ(masked.tv.closestToRune(4).lineCol.line, 1);
}

TEST(TextView, PaintingKeepsTheOpListBalanced) {
  View v("first line\nsecond line\nthird");
  op::MacroOp m = op::Record(v.ops);
  op::CallOp material = m.Stop();
  v.tv.SetCaret(2, 20);
  v.tv.PaintSelection(v.gtx, material);
  v.tv.PaintText(v.gtx, material);
  v.tv.PaintCaret(v.gtx, material);
  std::vector<Region> regions;
  v.tv.Regions(2, 20, regions);
  EXPECT_EQ(regions.size(), 2u);
}

}  // namespace
}  // namespace vetra::widget::detail
