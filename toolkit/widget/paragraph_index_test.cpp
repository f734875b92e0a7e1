#include "toolkit/widget/paragraph_index.h"

#include <gtest/gtest.h>

#include <climits>
#include <random>
#include <string>
#include <vector>

#include "base/utf8.h"
#include "toolkit/op/op.h"
#include "toolkit/widget/testshaper.h"
#include "toolkit/widget/text_view.h"

namespace vetra::widget::detail {
namespace {

using testing::Builtin;

// Two text views over equal texts, one laid out as a whole, one paragraph by paragraph.
struct Pair {
  text::detail::editBuffer wholeBuf, parasBuf;
  textView whole, paras;
  op::Ops ops;
  layout::Context gtx;

  explicit Pair(std::string_view s, int64_t wholeUpTo = 16 << 10, int64_t window = 8 << 10) {
    paras.setPieceSizes(wholeUpTo, window);
    wholeBuf.ReplaceRunes(0, 0, s);
    parasBuf.ReplaceRunes(0, 0, s);
    whole.incrementalFrom = INT64_MAX;
    paras.incrementalFrom = 0;
    whole.SetSource(&wholeBuf);
    paras.SetSource(&parasBuf);
    gtx.Ops = &ops;
    gtx.Metric = {.PxPerDp = 1, .PxPerSp = 1};
    gtx.Constraints = layout::Exact({160, 120});
    whole.Layout(gtx, &Builtin(), font::Font{}, unit::Sp(16));
    paras.Layout(gtx, &Builtin(), font::Font{}, unit::Sp(16));
  }

  void Replace(int s, int e, std::string_view t) {
    EXPECT_EQ(whole.Replace(s, e, t), paras.Replace(s, e, t));
  }

  // Scrolled alike, both views paint the same ops.
  void PaintsAlike(int scroll) {
    whole.ScrollRel(0, scroll - whole.ScrollOff().Y);
    paras.ScrollRel(0, scroll - paras.ScrollOff().Y);
    ASSERT_EQ(whole.ScrollOff(), paras.ScrollOff());
    op::Ops a, b;
    layout::Context ga = gtx, gb = gtx;
    ga.Ops = &a;
    gb.Ops = &b;
    whole.PaintText(ga, op::CallOp{});
    paras.PaintText(gb, op::CallOp{});
    auto bytes = [](const op::Ops& o) {
      auto d = o.Internal.Data();
      return std::vector<uint8_t>(d.begin(), d.end());
    };
    EXPECT_EQ(bytes(a), bytes(b)) << "scrolled " << scroll;
  }

  // Every position, line, point, region and grapheme move answers alike.
  void Compare(const std::string& what) {
    SCOPED_TRACE(what);
    ASSERT_TRUE(paras.incremental());
    ASSERT_FALSE(whole.incremental());
    std::string a, b;
    ASSERT_EQ(whole.Text(a), paras.Text(b));
    ASSERT_EQ(whole.Len(), paras.Len());
    EXPECT_EQ(whole.FullDimensions(), paras.FullDimensions());
    int n = whole.Len();
    for (int r = -1; r <= n + 1; r++) {
      ASSERT_EQ(whole.closestToRune(r), paras.closestToRune(r)) << "rune " << r;
      ASSERT_EQ(whole.ByteOffset(r), paras.ByteOffset(r)) << "rune " << r;
      whole.SetCaret(r, r);
      paras.SetCaret(r, r);
      ASSERT_EQ(whole.Selection(), paras.Selection()) << "rune " << r;
      whole.MoveCaret(1, -1);
      paras.MoveCaret(1, -1);
      ASSERT_EQ(whole.Selection(), paras.Selection()) << "rune " << r;
    }
    int lines = whole.closestToRune(n).lineCol.line + 1;
    for (int l = -1; l <= lines; l++) {
      for (int col : {0, 3, INT_MAX}) {
        ASSERT_EQ(whole.closestToLineCol(l, col), paras.closestToLineCol(l, col)) << "line " << l << " col " << col;
      }
    }
    int height = whole.FullDimensions().Size.Y;
    for (int y = -5; y <= height + 5; y += 3) {
      for (int x = -10; x <= 170; x += 7) {
        ASSERT_EQ(whole.closestToXY(x * 64, y), paras.closestToXY(x * 64, y)) << x << "," << y;
      }
    }
    std::vector<Region> ra, rb;
    for (auto [s, e] : std::vector<std::pair<int, int>>{{0, n}, {1, n / 2}, {n / 3, n - 1}, {2, 3}}) {
      ASSERT_EQ(whole.Regions(s, e, ra), paras.Regions(s, e, rb)) << s << "-" << e;
    }
  }
};

TEST(ParagraphIndex, AnswersAsTheWholeTextLayoutAlsoAfterEdits) {
  const std::string text =
      "First line\n"
      "\n"
      "A paragraph long enough to wrap over several lines of the narrow view.\n"
      "ae\u0301 with a mark\n"
      "last";
  Pair p(text);
  p.Compare("built");

  struct Edit {
    const char* what;
    int start, end;
    std::string text;
  } edits[] = {
      {"typing inside a paragraph", 3, 3, "x"},
      {"a line break splitting one", 20, 20, "\n"},
      {"a line break removed, joining two", 11, 12, ""},
      {"a paste over three paragraphs", 5, 40, "pasted\ntext\n"},
      {"a trailing line break", 1000, 1000, "\n"},
      {"typing on the empty last line", 1000, 1000, "end"},
      {"the last paragraph removed", 50, 1000, ""},
      {"the first paragraph changed", 0, 2, "Wide words wrapping around\n\n"},
  };
  for (const Edit& e : edits) {
    int n = p.whole.Len();
    p.Replace(std::min(e.start, n), std::min(e.end, n), e.text);
    p.Compare(e.what);
  }
}

// A paragraph far longer than a piece: its pieces, cut where wrapped lines start, answer as the
// whole paragraph does, also after edits that move words across the pieces' ends.
TEST(ParagraphIndex, LongParagraphInPiecesAnswersAsTheWholeText) {
  const char* words[] = {"alpha", "be", "gamma-delta", "\u4f60\u597d\u4e16\u754c", "e\u0301te\u0301", "x", "wordwithoutanybreakinside"};
  auto para = [&](int n) {
    std::string s;
    for (int i = 0; i < n; i++) s += std::string(words[i % 7]) + " ";
    return s;
  };
  const std::string text = para(60) + "end\nshort line\n" + para(25);
  Pair p(text, 120, 70);
  p.Compare("built");
  ASSERT_GT(p.paras.pieceCount(), 8u);
  struct Edit {
    const char* what;
    int start, end;
    std::string text;
  } edits[] = {
      {"typing in the middle of the long paragraph", 150, 150, "x"},
      {"a space splitting a word near a piece's end", 61, 61, " "},
      {"a deletion joining words", 40, 48, ""},
      {"a line break inside the long paragraph", 200, 200, "\n"},
      {"that line break removed", 200, 201, ""},
      {"a long paste", 10, 10, para(30)},
      {"typing at the end", 100000, 100000, " more words at the end"},
      {"most of it deleted", 5, 600, ""},
  };
  for (const Edit& e : edits) {
    int n = p.whole.Len();
    p.Replace(std::min(e.start, n), std::min(e.end, n), e.text);
    p.Compare(e.what);
  }
}

// An edit whose lines never meet the old ones again (a line broken between any two characters
// moves every later break) lays out the lines down to the view's bottom at once and breaks a line
// where the old pieces go on; until the steps after have laid the rest out anew, the text, its
// runes and bytes answer as the whole text's, and then everything does.
TEST(ParagraphIndex, EditsThatMoveEveryLaterLineSettleInSteps) {
  std::string text(3000, 'x');
  for (size_t i = 7; i < text.size(); i += 13) text[i] = 'i';
  Pair p(text, 120, 70);
  op::Ops ops;
  layout::Context g = p.gtx;
  g.Ops = &ops;
  p.paras.PaintText(g, op::CallOp{});  // the view: its first 120 pixels
  p.Replace(5, 5, "w");
  p.paras.Len();  // the edit laid out
  ASSERT_FALSE(p.paras.settled());
  std::string a, b;
  ASSERT_EQ(p.whole.Text(a), p.paras.Text(b));
  ASSERT_EQ(p.whole.Len(), p.paras.Len());
  for (int r = 0; r <= p.whole.Len(); r += 7) {
    ASSERT_EQ(p.whole.ByteOffset(r), p.paras.ByteOffset(r)) << r;
    // Down to the view's bottom, the lines are the whole text's.
    if (p.whole.closestToRune(r).y <= 120) {
      ASSERT_EQ(p.whole.closestToRune(r), p.paras.closestToRune(r)) << r;
    }
  }
  p.paras.settleTime = std::chrono::nanoseconds(0);  // a piece a step
  for (int i = 0; i < 1000 && !p.paras.settled(); i++) p.paras.Layout(p.gtx, &Builtin(), font::Font{}, unit::Sp(16));
  ASSERT_TRUE(p.paras.settled());
  p.Compare("settled");
}

// New text far longer than a piece, with no old piece to meet soon after it: a text set in
// place of the whole one (also of an empty one) is laid out in steps like a first layout, and a
// long paste in pieces to its end; never the rest in one piece, which is shaped whole however
// long it is.
TEST(ParagraphIndex, LongNewTextIsLaidOutInPieces) {
  std::string added;
  for (int i = 0; added.size() < 3000; i++) added += "word" + std::to_string(i) + (i % 9 == 8 ? "\n" : " ");
  const std::string shortText = "a short text\nof two lines";
  struct Case {
    const char* what;
    std::string text;
    int start, end;  // -1: the end of the text
    bool whole;      // replaces every byte: laid out anew, in steps
  } cases[] = {
      {"the whole text replaced", shortText, 0, -1, true},
      {"text put into an empty one", "", 0, 0, true},
      {"a long paste with old pieces after", shortText + "\n" + added, 5, 5, false},
      {"a long paste at the end", shortText, -1, -1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Pair p(c.text, 120, 70);
    p.paras.slicedFrom = 1000;
    p.paras.sliceTime = std::chrono::nanoseconds(0);  // a piece a step
    op::Ops ops;
    layout::Context g = p.gtx;
    g.Ops = &ops;
    p.paras.PaintText(g, op::CallOp{});  // the view: its first 120 pixels
    const int n = p.whole.Len();
    p.Replace(c.start < 0 ? n : c.start, c.end < 0 ? n : c.end, added);
    p.paras.Len();  // the edit laid out
    if (c.whole) {
      EXPECT_TRUE(p.paras.Building());
    } else {
      EXPECT_FALSE(p.paras.Building());
      EXPECT_GE(p.paras.pieceCount(), added.size() / 70);
    }
    for (int i = 0; i < 1000 && (p.paras.Building() || !p.paras.settled()); i++) {
      p.paras.Layout(p.gtx, &Builtin(), font::Font{}, unit::Sp(16));
    }
    p.Compare("laid out");
  }
}

TEST(ParagraphIndex, PaintsTheSameOps) {
  std::string text;
  for (int i = 0; i < 40; i++) text += "Row " + std::to_string(i) + " of the painted text\n";
  Pair p(text);
  p.Replace(30, 30, "inserted ");
  for (int scroll : {0, 95, 400}) {
    p.whole.ScrollRel(0, scroll - p.whole.ScrollOff().Y);
    p.paras.ScrollRel(0, scroll - p.paras.ScrollOff().Y);
    ASSERT_EQ(p.whole.ScrollOff(), p.paras.ScrollOff());
    op::Ops a, b;
    op::CallOp material;
    layout::Context ga = p.gtx, gb = p.gtx;
    ga.Ops = &a;
    gb.Ops = &b;
    p.whole.PaintText(ga, material);
    p.paras.PaintText(gb, material);
    auto bytes = [](const op::Ops& o) {
      auto d = o.Internal.Data();
      return std::vector<uint8_t>(d.begin(), d.end());
    };
    EXPECT_EQ(bytes(a), bytes(b)) << "scrolled " << scroll;
  }
}

// A seeded run of random edits over one long line in pieces (windows narrower than a line too,
// so that a piece is found in a wider one): right after each edit the view paints the ops of
// the whole text's layout, and once the lines after it have settled every position, line,
// point and region answers as the whole text's and every scrolled view paints the same ops.
TEST(ParagraphIndex, RandomEditsOfALongLineAnswerAsTheWholeText) {
  const char* words[] = {"alpha", "be", "gamma-delta", "\u4f60\u597d", "e\u0301te\u0301", "x", "wordwithoutanybreakinsideofit"};
  const char* typed[] = {"a", " ", "-", "\u4f60", "e\u0301", "(", "W"};
  for (int64_t window : {70, 16}) {
    SCOPED_TRACE("window " + std::to_string(window));
    std::mt19937 rng(66);
    std::string text;
    for (int i = 0; text.size() < 1500; i++) text += std::string(words[rng() % 7]) + " ";
    Pair p(text, 120, window);
    p.paras.settleTime = std::chrono::nanoseconds(0);
    p.PaintsAlike(0);
    for (int step = 0; step < 60; step++) {
      const int n = p.whole.Len();
      const int at = static_cast<int>(rng() % static_cast<unsigned>(n + 1));
      std::string what;
      switch (rng() % 6) {
        case 0:
        case 1:
          what = "typing " + std::string(typed[rng() % 7]);
          p.Replace(at, at, typed[rng() % 7]);
          break;
        case 2:
          what = "a word";
          p.Replace(at, at, std::string(words[rng() % 7]) + " ");
          break;
        case 3:
          what = "a backspace";
          p.Replace(std::max(at - 1, 0), at, "");
          break;
        case 4:
          what = "a deletion";
          p.Replace(at, std::min(n, at + 1 + static_cast<int>(rng() % 40)), "");
          break;
        default:
          what = rng() % 3 == 0 ? "a line break" : "a paste";
          p.Replace(at, at, what == "a paste" ? text.substr(0, 200) : "\n");
          break;
      }
      what += " at " + std::to_string(at) + ", step " + std::to_string(step);
      SCOPED_TRACE(what);
      p.paras.Len();  // the edit laid out
      p.PaintsAlike(0);
      for (int i = 0; i < 1000 && !p.paras.settled(); i++) p.paras.Layout(p.gtx, &Builtin(), font::Font{}, unit::Sp(16));
      ASSERT_TRUE(p.paras.settled());
      if (step % 4 == 3) {
        p.Compare(what);
        const int height = p.whole.FullDimensions().Size.Y;
        for (int scroll : {height / 3, height - 100}) p.PaintsAlike(scroll);
        p.PaintsAlike(0);
      }
    }
    p.Compare("after the edits");
  }
}

// After seeded random edits and scrolls of a text of many pieces, the pieces holding glyphs are
// exactly those near the view, every piece looked at, as a walk over all of them leaves them;
// and the view paints what the whole text's layout paints.
TEST(ParagraphIndex, GlyphsAreHeldExactlyNearTheViewAfterRandomEditsAndScrolls) {
  std::mt19937 rng(81);
  std::string text;
  for (int i = 0; i < 300; i++) text += "line " + std::to_string(i) + (i % 50 == 7 ? std::string(400, 'w') + " end" : "") + "\n";
  Pair p(text, 120, 70);
  p.paras.settleTime = std::chrono::nanoseconds(0);
  std::vector<bool> held, near;
  for (int step = 0; step < 80; step++) {
    const int n = p.whole.Len();
    const int at = static_cast<int>(rng() % static_cast<unsigned>(n + 1));
    switch (rng() % 4) {
      case 0: p.Replace(at, at, "x"); break;
      case 1: p.Replace(at, at, "\nnew line\n"); break;
      case 2: p.Replace(at, std::min(n, at + 1 + static_cast<int>(rng() % 60)), ""); break;
      default: p.Replace(at, at, text.substr(0, 1 + rng() % 300)); break;
    }
    SCOPED_TRACE("step " + std::to_string(step) + " at " + std::to_string(at));
    p.paras.Len();  // the edit laid out
    for (int i = 0; i < 1000 && !p.paras.settled(); i++) p.paras.Layout(p.gtx, &Builtin(), font::Font{}, unit::Sp(16));
    ASSERT_TRUE(p.paras.settled());
    const int height = p.whole.FullDimensions().Size.Y;
    const int scroll = step % 3 == 0 ? p.paras.ScrollOff().Y : static_cast<int>(rng() % static_cast<unsigned>(height));
    p.PaintsAlike(scroll);
    p.paras.glyphsHeld(held, near);
    ASSERT_GT(held.size(), 100u);
    for (size_t k = 0; k < held.size(); k++) ASSERT_EQ(held[k], near[k]) << "piece " << k << " of " << held.size();
  }
}

}  // namespace
}  // namespace vetra::widget::detail
