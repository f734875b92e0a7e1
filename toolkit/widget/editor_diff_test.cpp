#include "toolkit/widget/editor_diff.h"

#include <gtest/gtest.h>

#include <functional>
#include <numeric>
#include <random>
#include <vector>

#include "base/utf8.h"
#include "toolkit/font/builtin/builtin.h"
#include "toolkit/widget/testshaper.h"

namespace vetra::widget::editordiff {
namespace {

using testing::Builtin;

// Seeded scripts through two editors, one laying long texts out by pieces, one laying out the
// whole text after every edit: see editor_diff.h for what they do and what must agree.
void runScripts(const Sizes& sizes, int scripts, size_t bytes, uint32_t seed, text::Shaper& shaper = Builtin()) {
  for (int i = 0; i < scripts; i++) {
    std::mt19937 rng(seed + static_cast<uint32_t>(i));
    std::vector<uint8_t> script(bytes);
    for (uint8_t& b : script) b = static_cast<uint8_t>(rng());
    Pair p(shaper, sizes);
    Script s{script.data(), script.size()};
    while (!s.empty() && p.Failure().empty()) p.Step(s);
    p.Finish();
    ASSERT_EQ(p.Failure(), "") << "script " << i << " of seed " << seed;
  }
}

TEST(EditorDiff, SmallPiecesAnswerAsTheWholeText) {
  runScripts({"tiny", 120, 16, 0, 1000}, 150, 120, 1);
}

TEST(EditorDiff, MiddlePiecesAnswerAsTheWholeText) {
  runScripts({"middle", 400, 70, 300, 2500, 2}, 100, 160, 1000);
}

// With the machine's fonts as well, as the program has them: a rune a built-in face lacks takes
// a face of its own (a right-to-left word, ideographs), and digits and punctuation after it
// keep that face where it has them.
TEST(EditorDiff, WithTheSystemFontsPiecesAnswerAsTheWholeText) {
  static text::Shaper withSystem = text::NewShaper({text::WithCollection(font::builtin::Collection())});
  runScripts({"tiny", 120, 16, 0, 1000}, 60, 120, 9000, withSystem);
}

// Digits and punctuation keep the face of the ideographs before them, also where they start a
// line that starts a piece.
TEST(EditorDiff, DigitsAfterIdeographsStartingALine) {
  static text::Shaper withSystem = text::NewShaper({text::WithCollection(font::builtin::Collection())});
  std::string line;
  for (int i = 0; line.size() < 3000; i++) line += i % 3 == 0 ? "\u4f60\u597d\u4e16\u754c 2026 (12) " : "\u4f60\u597d 7, ";
  for (const Sizes& sizes : {Sizes{"tiny", 120, 16, 0, 1000}, Sizes{"middle", 400, 70, 300, 2500}}) {
    Pair p(withSystem, sizes);
    p.SetText(line);
    p.FrameAndCompare("set");
    p.Select(40, 40);
    p.Commit("\u4f60 1");
    p.FrameAndCompare("typed");
    p.SettleAndCompareAll("settled");
    for (int i = 0; i < 20 && p.Failure().empty(); i++) {
      p.Key(io::key::NamePageDown);
      p.FrameAndCompare("a page down");
    }
    EXPECT_EQ(p.Failure(), "");
  }
}

TEST(EditorDiff, TheProgramsPiecesAnswerAsTheWholeText) {
  detail::textView v;
  const auto [wholeUpTo, window] = v.pieceSizes();
  runScripts({"the program's", wholeUpTo, window, v.incrementalFrom, v.slicedFrom, 40}, 4, 120, 5000);
}

// Lines of words of varying length, like a source file, about `bytes` long.
std::string longText(size_t bytes, size_t lineBytes = 60) {
  static const char* words[] = {"const", "x", "=", "function(a,b){return", "a+b;}", "var", "longerIdentifierName", "0x1f"};
  std::string t;
  size_t w = 0, line = 0;
  while (t.size() < bytes) {
    t += words[w++ % std::size(words)];
    if (t.size() - line > lineBytes) {
      t += '\n';
      line = t.size();
    } else {
      t += ' ';
    }
  }
  return t;
}

std::string numberedLines(int n) {
  std::string t;
  for (int i = 0; i < n; i++) t += "pasted line " + std::to_string(i) + " with some words\n";
  return t;
}

Sizes programs() {
  detail::textView v;
  const auto [wholeUpTo, window] = v.pieceSizes();
  return {"the program's", wholeUpTo, window, v.incrementalFrom, v.slicedFrom};
}

int runes(std::string_view s) { return static_cast<int>(base::utf8::RuneCount(s)); }

// A long text with a right-to-left word is laid out by pieces too: an edit never starts its
// first layout over, so that typed letters land at the caret, and none is dropped.
TEST(EditorLongText, TypingAtTheEndOfALongTextWithARightToLeftWord) {
  const std::string text = longText(300 << 10) + " \u05e9\u05dc\u05d5\u05dd";
  for (bool slowly : {false, true}) {
    SCOPED_TRACE(slowly ? "typed slowly" : "typed quickly");
    Pair p(Builtin(), programs());
    p.Pieces().SetText(text);
    p.Frame();
    ASSERT_FALSE(p.Pieces().LayingOut());
    ASSERT_TRUE(p.Pieces().view().incremental());
    p.PiecesWindow().Key(std::string(io::key::NameEnd), io::key::ModCtrl);
    p.Frame();
    int caret = p.Pieces().Selection().first;
    for (const char* c : {"a", "b", "c"}) {
      p.PiecesWindow().Router().Queue(io::key::EditEvent{.Range = {caret, caret}, .Text = c},
                                      io::key::SelectionEvent{caret + 1, caret + 1});
      caret++;
      if (slowly) p.Frame();
      EXPECT_FALSE(p.Pieces().LayingOut());
    }
    p.Frame();
    EXPECT_FALSE(p.Pieces().LayingOut());
    const std::string got = p.Pieces().Text();
    ASSERT_EQ(got.size(), text.size() + 3);
    EXPECT_EQ(got.substr(text.size()), "abc");
    EXPECT_EQ(p.Pieces().Selection(), std::make_pair(runes(got), runes(got)));
  }
}

// Many lines pasted: the caret goes where the paste ends, and a key typed there lands there.
TEST(EditorLongText, PastedLinesPutTheCaretAfterThem) {
  Pair p(Builtin(), programs());
  p.SetText(longText(100 << 10));
  p.FrameAndCompare("set");
  p.Select(800, 800);
  p.Paste(numberedLines(80));
  p.FrameAndCompare("the paste asked for");
  p.FrameAndCompare("the paste");
  EXPECT_EQ(p.Pieces().Selection().first, 800 + runes(numberedLines(80)));
  p.Commit("X");
  p.FrameAndCompare("X typed");
  const std::string t = p.Pieces().Text();
  EXPECT_EQ(t.substr(p.Pieces().view().ByteOffset(800), numberedLines(80).size() + 1), numberedLines(80) + "X");
  p.SettleAndCompareAll("settled");
  EXPECT_EQ(p.Failure(), "");
}

TEST(EditorLongText, ALongPasteIntoAnEmptyEditorAndItsUndo) {
  Pair p(Builtin(), programs());
  p.FrameAndCompare("empty");
  const std::string text = longText(300 << 10) + "\n";
  p.Paste(text);
  p.FrameAndCompare("the paste asked for");
  p.FrameAndCompare("the paste");
  EXPECT_EQ(p.Pieces().Selection(), std::make_pair(runes(text), runes(text)));
  // The text ends with a line break: its empty last line is there from the first frame.
  EXPECT_EQ(p.Pieces().Len(), runes(text));
  p.Key("A", io::key::ModCtrl);
  p.FrameAndCompare("select all");
  p.Commit("y");
  p.FrameAndCompare("typed over");
  p.Key("Z", io::key::ModCtrl);
  p.FrameAndCompare("undone");
  EXPECT_EQ(p.Pieces().Selection(), std::make_pair(runes(text), 0));
  EXPECT_EQ(p.Failure(), "");
}

// The undo of a paste at the end before the layout settled: the layout settles, and then the
// editor asks for no more frames.
TEST(EditorLongText, UndoingAPasteAtTheEndSettlesAndIdles) {
  Pair p(Builtin(), programs());
  p.SetText(longText(100 << 10));
  p.FrameAndCompare("set");
  p.Key(io::key::NameEnd, io::key::ModCtrl);
  p.FrameAndCompare("at the end");
  p.Paste(numberedLines(80));
  p.FrameAndCompare("the paste asked for");
  p.FrameAndCompare("the paste");
  p.Key("Z", io::key::ModCtrl);
  p.FrameAndCompare("undone");
  int frames = 0;
  for (; frames < 500 && !p.Pieces().view().settled(); frames++) p.Frame();
  EXPECT_TRUE(p.Pieces().view().settled());
  p.Finish();
  EXPECT_EQ(p.Failure(), "");
  EXPECT_FALSE(p.PiecesWindow().WantsFrame);
}

// Words pasted into a long line, and everything from before them to the end deleted before
// the lines after them settled: the layout settles, and then the editor asks for no more frames.
TEST(EditorLongText, DeletingToTheEndWhileALineBreakIsForcedSettlesAndIdles) {
  Pair p(Builtin(), programs());
  // Words of one width: a word more on the first line moves a word onto every line after it.
  std::string line;
  while (line.size() < (100 << 10)) line += "abcd ";
  p.SetText(line);
  p.FrameAndCompare("set");
  p.Select(30, 30);
  p.Paste("abcd ");
  p.FrameAndCompare("the paste asked for");
  p.FrameAndCompare("the paste");
  ASSERT_FALSE(p.Pieces().view().settled()) << "the paste's lines met the old ones at once";
  p.Select(20, p.Whole().Len());
  p.Key(io::key::NameDeleteBackward);
  p.FrameAndCompare("deleted to the end");
  p.Finish();
  EXPECT_EQ(p.Failure(), "");
  EXPECT_FALSE(p.PiecesWindow().WantsFrame);
}

// Bytes that are not UTF-8 in a paste: the buffer writes U+FFFD for each, and the layout
// follows what it wrote.
TEST(EditorLongText, APasteWithBytesThatAreNotUTF8) {
  Pair p(Builtin(), programs());
  p.SetText(longText(100 << 10));
  p.FrameAndCompare("set");
  p.Select(1000, 1000);
  p.Paste("bad \xff\xfe bytes \xc3 and a cut \xed\xa0\x80 sequence\n");
  p.FrameAndCompare("the paste asked for");
  p.FrameAndCompare("the paste");
  const std::string t = p.Pieces().Text();
  EXPECT_EQ(p.Pieces().Len(), runes(t));
  p.Key(io::key::NameEnd, io::key::ModCtrl);
  p.FrameAndCompare("at the end");
  p.Commit("Z");
  p.FrameAndCompare("Z typed at the end");
  EXPECT_EQ(p.Pieces().Text(), t + "Z");
  p.SettleAndCompareAll("settled");
  EXPECT_EQ(p.Failure(), "");
}

// A hyphen typed before a word too long for a line: the lines in view are the whole text's at
// once, wherever the long word lies in its piece.
TEST(EditorLongText, AHyphenBeforeAWordTooLongForALine) {
  const std::string longWord = "averylongwordthatdoesnotfitontoanylineofthisnarrowviewatall";
  for (const Sizes& sizes : {programs(), Sizes{"tiny", 120, 16, 0, 1000}}) {
    for (int before = 0; before < 24; before += 3) {
      std::string line;
      for (int i = 0; i < before; i++) line += i % 2 ? "be " : "gamma ";
      const int at = runes(line);
      line += longWord + " ";
      while (line.size() < (20 << 10)) line += "alpha be gamma delta ";
      Pair p(Builtin(), sizes);
      p.SetText(line);
      p.FrameAndCompare("set");
      p.Select(at, at);
      p.Commit("-");
      p.FrameAndCompare("the hyphen typed before the long word, after " + std::to_string(before) + " words");
      p.Commit("-");
      p.FrameAndCompare("another hyphen");
      ASSERT_EQ(p.Failure(), "");
    }
  }
}

// A caret jump past the lines still settling scrolls to where the whole text's layout does.
TEST(EditorLongText, ACaretJumpWhileTheLinesSettleScrollsAsTheWholeText) {
  Pair p(Builtin(), programs());
  p.SetText(longText(100 << 10, 400));
  p.FrameAndCompare("set");
  p.Select(5, 5);
  p.Paste(longText(3000, 400));
  p.FrameAndCompare("the paste asked for");
  p.FrameAndCompare("the paste");
  p.Key(io::key::NameEnd, io::key::ModCtrl);
  p.FrameAndCompare("the jump");
  p.SettleAndCompareAll("settled");
  EXPECT_EQ(p.Failure(), "");
}

// Keys typed while a 2 MiB text is first laid out, in steps over many frames, all land in
// order where they were typed, and the text holds them in the frame they are typed in (what a
// save in that frame writes): letters and a line break at the start, a deletion, letters at the
// end and in the middle where the layout has not reached yet, and a paste.
TEST(EditorLongText, KeysTypedDuringTheFirstLayoutOfALongTextLand) {
  std::string json;
  while (json.size() < (2 << 20)) json += "{\"id\":12345,\"name\":\"abcdefgh\",\"ok\":true},";
  for (const std::string& text : {longText(2 << 20), json}) {
    SCOPED_TRACE(text == json ? "one line" : "many lines");
    Pair p(Builtin(), programs());
    Editor& e = p.Pieces();
    auto& w = p.PiecesWindow();
    e.SetText(text);
    p.FrameOnce();
    std::string model = text;
    int caret = 0;
    auto type = [&](const std::string& s) {
      w.Commit(s);
      model.insert(static_cast<size_t>(caret), s);
      caret += static_cast<int>(s.size());
    };
    auto at = [&](int c) {
      e.SetCaret(c, c);
      caret = c;
    };
    const std::function<void()> steps[] = {
        [&] { type("ab"); },
        [&] {
          w.Key(std::string(io::key::NameReturn));
          model.insert(static_cast<size_t>(caret++), "\n");
        },
        [&] { type("c"); },
        [&] {
          w.Key(std::string(io::key::NameDeleteBackward));
          model.erase(static_cast<size_t>(--caret), 1);
        },
        [&] {
          w.Key(std::string(io::key::NameEnd), io::key::ModCtrl);
          caret = static_cast<int>(model.size());
        },
        [&] { type("Z"); },
        [&] { at(static_cast<int>(model.size()) / 2); },
        [&] { type("M"); },
        [&] {
          w.Clipboard = "pasted\nlines\n";
          w.Key("V", io::key::ModCtrl);
        },
        [&] {  // the paste's data arrives in the frame after its key
          model.insert(static_cast<size_t>(caret), w.Clipboard);
          caret += static_cast<int>(w.Clipboard.size());
        },
        [&] { type("!"); },
    };
    for (size_t i = 0; i < std::size(steps); i++) {
      ASSERT_TRUE(e.LayingOut()) << "step " << i << ": the first layout ended before the keys";
      steps[i]();
      p.FrameOnce();
      ASSERT_TRUE(e.TextIs(model)) << "step " << i;  // not printed: 2 MiB
      ASSERT_EQ(e.Selection(), std::make_pair(caret, caret)) << "step " << i;
    }
    for (int i = 0; i < 100000 && e.LayingOut(); i++) p.FrameOnce();
    ASSERT_FALSE(e.LayingOut());
    EXPECT_TRUE(e.TextIs(model));
    EXPECT_EQ(e.Len(), runes(model));
    EXPECT_EQ(e.Selection(), std::make_pair(caret, caret));
  }
}

// Seeded inputs while a text is first laid out in steps, against the whole-text layout taking
// the same: the texts and selections agree after every frame, and once laid out every position
// does. The texts hold no clusters of several runes, where a caret in the part not laid out
// yet stands on a rune until the layout reaches it.
TEST(EditorDiff, InputDuringTheFirstLayoutAnswersAsTheWholeText) {
  static const char* words[] = {"alpha", "be", "(12)", "2026", "\u4f60\u597d", "\u05e9\u05dc\u05d5\u05dd", ",", "x-y",
                                "wordwithoutanybreakinsideofitatall"};
  static const char* typed[] = {"a", " ", "7", "\u05e9", "\u4f60", "(", "x y", "\n"};
  int typedWhileLaidOut = 0;
  // Seed 210 types after the last paragraph once the layout has reached the text's end but
  // has not ended yet.
  std::vector<uint32_t> seeds(40);
  std::iota(seeds.begin(), seeds.end(), 0);
  seeds.push_back(210);
  for (uint32_t seed : seeds) {
    std::mt19937 rng(seed);
    auto pick = [&](int below) { return static_cast<int>(rng() % static_cast<uint32_t>(below)); };
    std::string text;
    while (text.size() < 3000 + static_cast<size_t>(pick(6000))) {
      text += words[pick(std::size(words))];
      text += pick(seed % 2 ? 40 : 6) == 0 ? "\n" : " ";
    }
    Pair p(Builtin(), Sizes{"tiny", 120, 16, 0, 1000});
    p.SetText(text);
    p.FrameOnce();
    for (int step = 0; step < 30 && p.Pieces().LayingOut(); step++) {
      std::string what;
      switch (pick(7)) {
        case 0:
        case 1:
          what = typed[pick(std::size(typed))];
          p.Commit(what);
          break;
        case 2:
          what = "a deletion";
          p.Key(pick(2) ? io::key::NameDeleteBackward : io::key::NameDeleteForward);
          break;
        case 3:
          what = "return";
          p.Key(io::key::NameReturn);
          break;
        case 4: {
          const int a = pick(p.Whole().Len() + 1), b = pick(3) ? a : pick(p.Whole().Len() + 1);
          what = "select " + std::to_string(a) + "-" + std::to_string(b);
          p.Select(a, b);
          break;
        }
        case 5:
          what = "paste";
          p.Paste(pick(2) ? "pasted words " : "\u05e9 pasted\nlines\n");
          break;
        default:
          what = "undo";
          p.Key("Z", io::key::ModCtrl);
      }
      typedWhileLaidOut++;
      p.FrameOnce();
      ASSERT_TRUE(p.Whole().TextIs(p.Pieces().Text())) << "seed " << seed << " step " << step << ": " << what;
      ASSERT_EQ(p.Whole().Selection(), p.Pieces().Selection()) << "seed " << seed << " step " << step << ": " << what;
    }
    // A view scrolls to a caret in the part not laid out yet once it is: its scroll offset
    // may differ from that of the view that followed the caret at every step. From the
    // text's start both scroll alike.
    p.Frame();
    p.Select(0, 0);
    p.Frame();
    p.SettleAndCompareAll("laid out");
    ASSERT_EQ(p.Failure(), "") << "seed " << seed;
  }
  EXPECT_GT(typedWhileLaidOut, 200);
}

// A long text of many pieces set anew: its old pieces are freed a step a frame, as many a
// step in the harness whatever the machine's load, and then the editor asks for no more frames.
TEST(EditorLongText, PiecesLetGoOfAreFreedAndThenTheEditorIdles) {
  Pair p(Builtin(), Sizes{"tiny", 120, 16, 0, 1000});
  p.SetText(longText(300 << 10, 400));
  p.FrameAndCompare("set");
  ASSERT_GT(p.Pieces().view().pieceCount(), 5000u);
  p.SetText("short");
  p.FrameAndCompare("set anew");
  EXPECT_FALSE(p.Pieces().view().released()) << "every piece was freed in one step";
  p.Finish();
  EXPECT_EQ(p.Failure(), "");
  EXPECT_FALSE(p.PiecesWindow().WantsFrame);
}

// One long line of minified JSON, digits, punctuation or minified script, made from a seed.
std::string oneLine(int kind, std::mt19937& rng, size_t bytes) {
  auto n = [&](int below) { return static_cast<int>(rng() % static_cast<uint32_t>(below)); };
  std::string t;
  while (t.size() < bytes) {
    switch (kind) {
      case 0:
        t += "{\"id\":" + std::to_string(n(100000)) + ",\"name\":\"" + std::string(1 + n(9), static_cast<char>('a' + n(26))) +
             "\",\"ok\":" + (n(2) ? "true" : "false") + "},";
        break;
      case 1:
        t += std::to_string(rng()) + (n(4) ? "" : " ");
        break;
      case 2: {
        static const char punct[] = "-=+*/;:,.!?()[]{}<>\"'#%&|~ ";
        t += punct[n(sizeof(punct) - 1)];
        break;
      }
      default:
        t += "var " + std::string(1, static_cast<char>('a' + n(26))) + "=function(b){return b+" + std::to_string(n(1000)) +
             "};";
    }
  }
  return t;
}

// A long line of minified JSON, digits, punctuation or minified script is laid out by pieces,
// its lines starting with digits, quotes and braces, and edits of it answer as the whole text:
// typing digits, punctuation and letters, deletions, caret jumps, a letter with a mark, and now
// and then a rune of another script that makes the line laid out from its start again.
TEST(EditorDiff, LongLinesOfDigitsAndPunctuationAnswerAsTheWholeText) {
  static const char* kinds[] = {"minified JSON", "digits", "punctuation", "minified script"};
  static const char* typed[] = {"1", "\"", "{", "}", ",", ":", "7 ", "x", "e\u0301", "-", "\u00e9"};
  for (uint32_t seed = 0; seed < 16; seed++) {
    std::mt19937 rng(seed);
    auto n = [&](int below) { return static_cast<int>(rng() % static_cast<uint32_t>(below)); };
    const int kind = static_cast<int>(seed % 4);
    const Sizes sizes = seed / 8 % 2 == 0 ? Sizes{"tiny", 120, 16, 0, 1000} : Sizes{"middle", 400, 70, 300, 2500};
    // Half of each kind with the machine's fonts as well, as the program has them.
    static text::Shaper withSystem = text::NewShaper({text::WithCollection(font::builtin::Collection())});
    Pair p(seed / 4 % 2 ? withSystem : Builtin(), sizes);
    p.SetText(oneLine(kind, rng, 4000 + static_cast<size_t>(n(4000))));
    p.FrameAndCompare("set");
    ASSERT_GT(p.Pieces().view().pieceCount(), 20u) << kinds[kind] << " is laid out in one piece";
    for (int step = 0; step < 24 && p.Failure().empty(); step++) {
      const int len = p.Whole().Len();
      switch (n(6)) {
        case 0:
        case 1:
          p.Commit(n(12) == 0 ? "\u4f60" : typed[n(std::size(typed))]);
          break;
        case 2:
          p.Key(n(2) ? io::key::NameDeleteBackward : io::key::NameDeleteForward);
          break;
        case 3: {
          const int a = n(len + 1);
          p.Select(a, a);
          break;
        }
        case 4:
          p.Paste(oneLine(kind, rng, 1 + static_cast<size_t>(n(60))));
          break;
        default: {
          const int a = n(len + 1);
          p.Select(a, std::min(len, a + n(30)));
          p.Key(io::key::NameDeleteBackward);
        }
      }
      p.FrameAndCompare(std::string(kinds[kind]) + " step " + std::to_string(step));
      p.FrameAndCompare("a frame after");
    }
    p.SettleAndCompareAll("settled");
    ASSERT_EQ(p.Failure(), "") << kinds[kind] << ", seed " << seed;
  }
}

}  // namespace
}  // namespace vetra::widget::editordiff
