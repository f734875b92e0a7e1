#include "toolkit/widget/editor.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>

#include "base/utf8.h"
#include "toolkit/io/input/inputtest.h"
#include "toolkit/widget/testshaper.h"

namespace vetra::widget {
namespace {

namespace key = io::key;
using io::input::inputtest::FakeWindow;
using namespace std::chrono_literals;

using testing::Builtin;

// Frames of one editor in a fake window: Update until no event (collecting them), then Layout.
struct Harness {
  FakeWindow w;
  Editor e;
  std::vector<EditorEvent> events;
  layout::Time now = layout::Time{} + 1000h;
  image::Point size{300, 100};
  bool updateLoop = true;  // false: Layout alone, which drops the events
  io::system::Locale locale;

  void Frame() {
    w.Frame([&](op::Ops& ops, io::input::Source src) {
      layout::Context gtx;
      gtx.Ops = &ops;
      gtx.Source = src;
      gtx.Now = now;
      gtx.Locale = locale;
      gtx.Metric = {.PxPerDp = 1, .PxPerSp = 1};
      gtx.Constraints = layout::Exact(size);  // a form gives its field a fixed box
      while (updateLoop) {
        auto ev = e.Update(gtx);
        if (!ev) break;
        events.push_back(*ev);
      }
      op::CallOp material = op::Record(ops).Stop();
      e.Layout(gtx, &Builtin(), font::Font{}, unit::Sp(16), material, material);
    });
  }
  // A mouse click at p whose events carry the time t, which decides the click count.
  void Click(f32::Point p, std::chrono::nanoseconds t, key::Modifiers mods = {}) {
    namespace pointer = io::pointer;
    w.Pointer({.Kind = pointer::Press, .Source = pointer::Mouse, .Time = t, .Buttons = pointer::ButtonPrimary,
               .Position = p, .Modifiers = mods});
    w.Pointer({.Kind = pointer::Release, .Source = pointer::Mouse, .Time = t, .Position = p, .Modifiers = mods});
  }
  // Clicks into the editor so that it has the key focus.
  void Focus() {
    Frame();
    Click({5, 5}, 0s);
    Frame();
    events.clear();
  }
  template <typename T>
  int Count() const {
    int n = 0;
    for (const auto& ev : events) n += std::holds_alternative<T>(ev);
    return n;
  }
};

TEST(Editor, MaxLenAndFilter) {
  struct Case {
    int maxLen;
    std::string filter, before, insert;
    int want;
    std::string after;
  } cases[] = {
      {2, "", "", "123", 2, "12"},
      {2, "", "12", "x", 0, "12"},
      {0, "0123456789", "", "a1b", 1, "1"},
      {2, "0123456789", "12", "x3", 0, "12"},  // the cut comes first: at the limit the filter has no say
      {3, "0123456789", "1", "x2y3", 2, "123"},
  };
  for (const auto& c : cases) {
    Editor e;
    e.MaxLen = c.maxLen;
    e.Filter = c.filter;
    e.SetText(c.before);
    e.SetCaret(e.Len(), e.Len());
    EXPECT_EQ(e.Insert(c.insert), c.want) << c.insert;
    EXPECT_EQ(e.Text(), c.after) << c.insert;
  }
  // Replacing a selection at the limit swaps one rune for one.
  Editor e;
  e.MaxLen = 2;
  e.Insert("ab");
  e.SetCaret(0, 1);
  EXPECT_EQ(e.Insert("xy"), 1);
  EXPECT_EQ(e.Text(), "xb");
}

TEST(Editor, SetTextInsertAndDelete) {
  Editor single;
  single.SingleLine = true;
  single.SetText("a\nb");
  EXPECT_EQ(single.Text(), "a b");
  Editor multi;
  multi.SetText("a\nb");
  EXPECT_EQ(multi.Text(), "a\nb");

  Editor e;
  e.SetText("hello");
  e.SetCaret(4, 1);  // selected right to left
  EXPECT_EQ(e.Insert("XY"), 2);
  EXPECT_EQ(e.Text(), "hXYo");
  EXPECT_EQ(e.Selection(), (std::pair<int, int>{3, 3}));

  e.SetText("ae\u0301b");
  EXPECT_EQ(e.Len(), 4);  // the mark counts as a rune of its own
  e.SetCaret(1, 1);
  EXPECT_EQ(e.Delete(1), 2);  // the letter with its mark
  EXPECT_EQ(e.Text(), "ab");
  e.SetCaret(2, 0);  // a selection removes just itself, whichever the direction
  EXPECT_EQ(e.Delete(-1), -2);
  EXPECT_EQ(e.Text(), "");
  int steps = e.historyIndex();
  EXPECT_EQ(e.Delete(-1), 0);
  EXPECT_EQ(e.historyIndex(), steps + 1);  // an empty step is still recorded
}

// The comparison reads the text in blocks: texts that differ only past the first block, in
// length, or by one byte at the end.
TEST(Editor, TextIsComparesTheWholeText) {
  std::string longText(40000, 'a');
  longText[20000] = '\n';
  Editor e;
  EXPECT_TRUE(e.TextIs(""));
  e.SetText(longText);
  struct textCase {
    std::string other;
    bool same;
  };
  std::string lastDiffers = longText, midDiffers = longText;
  lastDiffers.back() = 'b';
  midDiffers[16385] = 'b';
  for (const textCase& c : {textCase{longText, true}, {longText + "a", false}, {longText.substr(1), false},
                            {lastDiffers, false}, {midDiffers, false}, {"", false}}) {
    EXPECT_EQ(e.TextIs(c.other), c.same) << c.other.size();
    EXPECT_EQ(e.Text() == c.other, c.same);
  }
  e.Insert("x");
  EXPECT_FALSE(e.TextIs(longText));
  EXPECT_TRUE(e.TextIs(e.Text()));
}

TEST(Editor, UndoAndRedoRestoreAndSelect) {
  Harness h;  // undo and redo are reached through Ctrl+Z and Ctrl+Shift+Z
  h.Focus();
  h.e.SetText("old");
  h.e.SetText("brand new");
  h.w.Key("Z", key::ModCtrl);
  h.Frame();
  EXPECT_EQ(h.e.Text(), "old");
  EXPECT_EQ(h.e.Selection(), (std::pair<int, int>{3, 0}));
  h.w.Key("Z", key::ModCtrl | key::ModShift);
  h.Frame();
  EXPECT_EQ(h.e.Text(), "brand new");
  EXPECT_EQ(h.e.Selection(), (std::pair<int, int>{9, 0}));

  // Each typed character is its own step; typing after an undo drops the redo entries.
  h.e.SetCaret(9, 9);
  h.e.Insert("a");
  h.e.Insert("b");
  h.w.Key("Z", key::ModCtrl);
  h.Frame();
  EXPECT_EQ(h.e.Text(), "brand newa");
  h.e.Insert("c");
  int idx = h.e.historyIndex();
  h.w.Key("Z", key::ModCtrl | key::ModShift);
  h.Frame();
  EXPECT_EQ(h.e.Text(), "brand newac");
  EXPECT_EQ(h.e.historyIndex(), idx);

  h.e.ReadOnly = true;
  h.w.Key("Z", key::ModCtrl);
  h.Frame();
  EXPECT_EQ(h.e.Text(), "brand newac");
}

TEST(Editor, EnterSubmitsOrInserts) {
  Harness h;
  h.e.SingleLine = true;
  h.e.Submit = true;
  h.Focus();
  h.e.SetText("hi");
  h.e.SetCaret(2, 2);
  h.Frame();
  h.events.clear();
  h.w.Key(std::string(key::NameReturn));
  h.Frame();
  ASSERT_EQ(h.Count<SubmitEvent>(), 1);
  EXPECT_EQ(std::get<SubmitEvent>(h.events[0]).Text, "hi");
  EXPECT_EQ(h.e.Text(), "hi");
  h.w.Key(std::string(key::NameReturn), key::ModShift);
  h.Frame();
  EXPECT_EQ(h.e.Text(), "hi ");

  // Layout alone drops the submit.
  h.updateLoop = false;
  h.w.Key(std::string(key::NameReturn));
  h.Frame();
  h.updateLoop = true;
  h.Frame();
  EXPECT_EQ(h.Count<SubmitEvent>(), 1);
  EXPECT_EQ(h.e.Text(), "hi ");

  Harness plain;
  plain.e.SingleLine = true;
  plain.Focus();
  plain.w.Key(std::string(key::NameEnter));
  plain.Frame();
  EXPECT_EQ(plain.e.Text(), " ");
  EXPECT_EQ(plain.Count<SubmitEvent>(), 0);
}

TEST(Editor, InputMethodCommitWithLineBreakChangesThenSubmits) {
  Harness h;
  h.e.Submit = true;
  h.Focus();
  h.w.Commit("ab\n");
  h.Frame();
  ASSERT_GE(h.events.size(), 2u);
  EXPECT_TRUE(std::holds_alternative<ChangeEvent>(h.events[0]));
  ASSERT_TRUE(std::holds_alternative<SubmitEvent>(h.events[1]));
  EXPECT_EQ(std::get<SubmitEvent>(h.events[1]).Text, "ab");
  EXPECT_EQ(h.e.Text(), "ab");
}

TEST(Editor, InputMethodCommitAtTheLimitCorrectsTheSelection) {
  Harness h;
  h.e.MaxLen = 3;
  h.Focus();
  h.e.SetText("ab");
  h.e.SetCaret(2, 2);
  h.Frame();
  h.w.Commit("cde");  // the input method puts the caret at 5, after the three runes it sent
  h.Frame();
  EXPECT_EQ(h.e.Text(), "abc");
  EXPECT_EQ(h.e.Selection(), (std::pair<int, int>{3, 3}));
}

TEST(Editor, KeysMoveSelectAndEdit) {
  Harness h;
  h.Focus();
  h.e.SetText("one two");
  h.e.SetCaret(0, 0);
  h.Frame();
  h.w.Key(std::string(key::NameRightArrow), key::ModCtrl | key::ModShift);
  h.Frame();
  EXPECT_EQ(h.e.Selection(), (std::pair<int, int>{3, 0}));
  h.w.Key(std::string(key::NameEnd));
  h.w.Key(std::string(key::NameDeleteBackward));
  h.w.Key(std::string(key::NameDeleteBackward), key::ModCtrl);  // no word-wise deletion
  h.Frame();
  EXPECT_EQ(h.e.Text(), "one tw");
  h.w.Key("A", key::ModCtrl);
  h.w.Key("C", key::ModCtrl);
  h.Frame();
  EXPECT_EQ(h.w.Clipboard, "one tw");
  EXPECT_FALSE(h.w.ClipboardSensitive);
  h.w.Key(std::string(key::NameHome));
  h.w.Key("V", key::ModCtrl);
  h.Frame();
  h.Frame();  // the clipboard data arrives in the next frame
  EXPECT_EQ(h.e.Text(), "one twone tw");
  EXPECT_GE(h.Count<SelectEvent>(), 1);
  EXPECT_GE(h.Count<ChangeEvent>(), 1);

  // Cut with nothing selected writes nothing.
  h.w.Clipboard = "keep";
  h.e.ClearSelection();
  h.w.Key("X", key::ModCtrl);
  h.Frame();
  EXPECT_EQ(h.w.Clipboard, "keep");
}

TEST(Editor, KeyTableMovesTheCaret) {
  using key::ModCtrl, key::ModShift;
  const std::string L(key::NameLeftArrow), R(key::NameRightArrow), U(key::NameUpArrow), Home(key::NameHome),
      End(key::NameEnd);
  struct Case {
    bool rtl;
    std::pair<int, int> from;
    std::string key;
    key::Modifiers mods;
    std::pair<int, int> want;
  } cases[] = {
      {false, {3, 0}, R, {}, {4, 4}},  // the selection collapses onto the caret, then moves
      {false, {3, 0}, L, {}, {2, 2}},
      {false, {3, 0}, R, ModShift, {4, 0}},
      {false, {5, 5}, R, ModCtrl, {7, 7}},
      {false, {5, 9}, R, ModCtrl, {7, 7}},
      {false, {5, 5}, L, ModCtrl | ModShift, {4, 5}},
      {false, {5, 5}, U, ModCtrl, {5, 5}},  // Ctrl with up or down does nothing
      {false, {5, 5}, Home, {}, {0, 0}},
      {false, {5, 5}, End, ModShift, {13, 5}},
      {false, {5, 5}, Home, ModCtrl | ModShift, {0, 5}},
      {true, {3, 3}, L, {}, {4, 4}},  // in a right-to-left locale the left arrow moves forward
      {true, {5, 5}, R, ModCtrl, {4, 4}},
  };
  for (const auto& c : cases) {
    Harness h;
    if (c.rtl) h.locale.Direction = io::system::RTL;
    h.Focus();
    h.e.SetText("one two three");
    h.e.SetCaret(c.from.first, c.from.second);
    h.Frame();
    h.w.Key(c.key, c.mods);
    h.Frame();
    EXPECT_EQ(h.e.Selection(), c.want) << c.key << " " << c.mods.String() << " rtl " << c.rtl;
  }
}

TEST(Editor, ShiftClickKeepsTheFartherEndOfTheSelection) {
  Harness h;
  h.Focus();
  h.e.SetText("alpha beta gamma");
  h.e.SetCaret(14, 2);  // caret near the end, anchor near the start
  h.Frame();
  h.Click({3, 8}, 10s, key::ModShift);  // near the anchor
  h.Frame();
  auto [caret, anchor] = h.e.Selection();
  EXPECT_LE(caret, 1);
  EXPECT_EQ(anchor, 14);
  h.Click({60, 8}, 20s);  // without Shift the selection collapses
  h.Frame();
  EXPECT_EQ(h.e.Selection().first, h.e.Selection().second);
}

TEST(Editor, LongTextsEditAndUndo) {
  Harness h;  // a text long enough to be laid out paragraph by paragraph
  std::string text;
  for (int i = 0; i < 4000; i++) text += "Line " + std::to_string(i) + " of a long text\n";
  h.Focus();
  h.e.SetText(text);
  int at = static_cast<int>(text.find("Line 2000 "));
  h.e.SetCaret(at, at);
  h.Frame();
  h.w.Commit("typed\n");
  h.Frame();
  std::string want = text;
  want.insert(static_cast<size_t>(at), "typed\n");
  EXPECT_EQ(h.e.Text(), want);
  EXPECT_EQ(h.e.Selection(), (std::pair<int, int>{at + 6, at + 6}));
  h.w.Key(std::string(key::NameDeleteBackward));  // joins "typed" with the next line
  h.w.Key(std::string(key::NameHome), key::ModShift);
  h.Frame();
  EXPECT_EQ(h.e.Selection(), (std::pair<int, int>{at, at + 5}));
  EXPECT_EQ(h.e.Text().substr(static_cast<size_t>(at), 15), "typedLine 2000 ");
  h.w.Key("Z", key::ModCtrl);
  h.w.Key("Z", key::ModCtrl);
  h.Frame();
  EXPECT_EQ(h.e.Text(), text);
  EXPECT_EQ(h.e.Selection(), (std::pair<int, int>{at, at}));  // the removed text was empty: nothing selected
}

// A whole text replaced, by a new text or by a paste over all of it, comes back with undo,
// whether its storage is kept as it was (one-byte runes only) or its bytes are copied.
TEST(Editor, AWholeTextReplacedComesBackWithUndo) {
  std::string ascii, wide;
  for (int i = 0; i < 3000; i++) ascii += "word" + std::to_string(i) + (i % 50 == 49 ? "\n" : " ");
  for (int i = 0; i < 300; i++) wide += "\u4f60\u597d e\u0301 ";
  for (const std::string* text : {&ascii, &wide}) {
    for (bool paste : {false, true}) {
      SCOPED_TRACE(std::string(text == &ascii ? "one-byte runes" : "wider runes") + (paste ? ", pasted over" : ", set anew"));
      Harness h;
      h.Focus();
      h.e.SetText(*text);
      h.Frame();
      h.e.SetCaret(1, 1);
      h.Frame();
      h.w.Commit("typed");
      h.Frame();
      std::string before = *text;
      before.insert(text == &ascii ? 1 : 3, "typed");  // after the first rune
      ASSERT_EQ(h.e.Text(), before);
      if (paste) {
        h.e.SetCaret(0, h.e.Len());
        h.e.Insert("new");
      } else {
        h.e.SetText("new");
      }
      h.Frame();
      EXPECT_EQ(h.e.Text(), "new");
      h.w.Key("Z", key::ModCtrl);
      h.Frame();
      EXPECT_EQ(h.e.Text(), before);
      h.w.Key("Z", key::ModCtrl);
      h.Frame();
      EXPECT_EQ(h.e.Text(), *text);
    }
  }
}

// A long text set before the editor's first frame (no shaper yet) builds nothing for it: it
// waits for the first frame's layout in steps, and then edits as any text.
TEST(Editor, ALongTextSetBeforeTheFirstFrameWaitsForItsLayout) {
  std::string text;
  for (int i = 0; text.size() < (300 << 10); i++) text += "w\u00e9rd" + std::to_string(i % 97) + (i % 13 ? " " : "\n");
  const int runes = static_cast<int>(base::utf8::RuneCount(text));
  Harness h;
  h.e.SetText(text);
  EXPECT_TRUE(h.e.LayingOut());
  EXPECT_EQ(h.e.Len(), runes);
  h.Focus();
  for (int i = 0; i < 10000 && h.e.LayingOut(); i++) h.Frame();
  ASSERT_FALSE(h.e.LayingOut());
  EXPECT_EQ(h.e.Len(), runes);
  h.e.SetCaret(runes, runes);
  h.Frame();
  h.w.Commit("!");
  h.Frame();
  EXPECT_TRUE(h.e.Text() == text + "!");  // not printed: 300 KiB
  EXPECT_EQ(h.e.Selection(), (std::pair<int, int>{runes + 1, runes + 1}));
}

// An editor holding one long line answers as one holding the same text broken into short lines
// where the two must agree: the text and the caret after typing, deleting, selecting all,
// copying, pasting a megabyte, moving to the end and back and typing in the middle. The long
// line is laid out in steps first; what is typed meanwhile lands.
TEST(Editor, OneLongLineEditsAsShortLines) {
  std::string line;
  for (int i = 0; line.size() < (300 << 10); i++) line += (i % 11 ? "word" : "w\u00e9rd\u4f60") + std::to_string(i % 97) + " ";
  std::string broken = line;
  for (size_t at = 70; at < broken.size(); at += 70) {
    at = broken.find(' ', at);
    if (at == std::string::npos) break;
    broken[at] = '\n';
  }
  auto flat = [](std::string s) {
    for (char& c : s) c = c == '\n' ? ' ' : c;
    return s;
  };
  Harness a, b;  // the long line, the short lines
  a.size = b.size = {400, 300};
  a.Focus();
  b.Focus();
  a.e.SetText(line);
  b.e.SetText(broken);
  a.Frame();
  EXPECT_TRUE(a.e.LayingOut());
  for (Harness* h : {&a, &b}) h->w.Commit("kept ");  // while laid out
  for (Harness* h : {&a, &b}) {
    for (int i = 0; i < 10000 && h->e.LayingOut(); i++) h->Frame();
    ASSERT_FALSE(h->e.LayingOut());
  }
  line = "kept " + line;
  ASSERT_TRUE(a.e.Text() == line);  // not printed: 300 KiB
  ASSERT_EQ(a.e.Len(), b.e.Len());

  std::string mega;
  while (mega.size() < (1 << 20)) mega += "pasted " + std::to_string(mega.size() % 1000) + " ";
  struct Step {
    const char* what;
    std::function<void(Harness&)> act;
  } steps[] = {
      {"caret to the end", [](Harness& h) { h.w.Key(std::string(key::NameEnd), key::ModCtrl); }},
      {"back to the start", [](Harness& h) { h.w.Key(std::string(key::NameHome), key::ModCtrl); }},
      {"typing at the start", [](Harness& h) { h.w.Commit("typed "); }},
      {"to the middle", [](Harness& h) { h.e.SetCaret(h.e.Len() / 2, h.e.Len() / 2); }},
      {"typing in the middle", [](Harness& h) { h.w.Commit("x"); }},
      {"deleting backward",
       [](Harness& h) {
         for (int i = 0; i < 3; i++) h.w.Key(std::string(key::NameDeleteBackward));
       }},
      {"deleting forward", [](Harness& h) { h.w.Key(std::string(key::NameDeleteForward)); }},
      {"a word right", [](Harness& h) { h.w.Key(std::string(key::NameRightArrow), key::ModCtrl); }},
      {"select all and copy",
       [](Harness& h) {
         h.w.Key("A", key::ModCtrl);
         h.w.Key("C", key::ModCtrl);
       }},
      {"pasting a megabyte at the end",
       [&](Harness& h) {
         h.w.Key(std::string(key::NameEnd), key::ModCtrl);
         h.w.Clipboard = mega;
         h.w.Key("V", key::ModCtrl);
       }},
      {"back to the start after the paste", [](Harness& h) { h.w.Key(std::string(key::NameHome), key::ModCtrl); }},
      {"to the end", [](Harness& h) { h.e.SetCaret(h.e.Len(), h.e.Len()); }},
      {"typing at the end", [](Harness& h) { h.w.Commit("end"); }},
  };
  for (const Step& st : steps) {
    SCOPED_TRACE(st.what);
    for (Harness* h : {&a, &b}) {
      st.act(*h);
      h->Frame();
      h->Frame();  // clipboard data arrives in the next frame
    }
    ASSERT_EQ(a.e.Text(), flat(b.e.Text()));
    ASSERT_EQ(a.e.Selection(), b.e.Selection());
    ASSERT_EQ(a.w.Clipboard, flat(b.w.Clipboard));
  }
  EXPECT_EQ(a.e.Text().substr(0, 6), "typed ");
  EXPECT_EQ(a.e.Text().substr(a.e.Text().size() - 3), "end");
  EXPECT_GT(a.e.Text().size(), line.size() + mega.size());
}

TEST(Editor, ClicksSelectWordsAndLines) {
  Harness h;
  h.Focus();
  h.e.SetText("alpha beta\ngamma");
  h.Frame();
  // Two clicks in quick succession in the middle of "alpha", long after the focusing one.
  h.Click({12, 8}, 10s);
  h.Click({12, 8}, 10s + 100ms);
  h.Frame();
  EXPECT_EQ(h.e.Selection(), (std::pair<int, int>{5, 0}));
  h.Click({12, 8}, 10s + 200ms);
  h.Frame();
  EXPECT_EQ(h.e.Selection(), (std::pair<int, int>{10, 0}));  // the line, up to its line break
}

TEST(Editor, CaretStopsBlinkingAfterTheIdleTime) {
  Harness h;
  h.Focus();  // the click is the last input, at h.now
  h.now += 300ms;
  h.Frame();
  EXPECT_TRUE(h.w.WakeAt.has_value());
  EXPECT_TRUE(h.e.caretShown());
  h.now += 400ms;  // 700 ms after the input: the off phase
  h.Frame();
  EXPECT_FALSE(h.e.caretShown());
  h.now += 10s;
  h.Frame();
  EXPECT_FALSE(h.w.WakeAt.has_value());
  EXPECT_FALSE(h.w.WantsFrame);
  EXPECT_TRUE(h.e.caretShown());
}

TEST(Editor, MaskedEditorKeepsItsTextFromClipboardAndInputMethod) {
  Harness h;
  h.e.SingleLine = true;
  h.e.Mask = U'\u2022';
  h.Focus();
  h.e.SetText("hunter2");
  h.Frame();
  EXPECT_EQ(h.w.Hint, key::HintPassword);
  h.w.Clipboard = "before";
  h.w.Key("A", key::ModCtrl);
  h.w.Key("C", key::ModCtrl);
  h.Frame();
  EXPECT_EQ(h.w.Clipboard, "before");
  h.w.Key("X", key::ModCtrl);
  h.Frame();
  EXPECT_EQ(h.w.Clipboard, "before");
  EXPECT_EQ(h.e.Text(), "hunter2");

  h.w.Router().Queue(key::SnippetEvent{0, 7});
  h.Frame();
  const std::string& snip = h.w.Editor.Snippet.Text;
  EXPECT_EQ(h.w.Editor.Snippet.Range, (key::Range{0, 7}));
  EXPECT_EQ(snip.find("hunter"), std::string::npos);
  std::string dots;
  for (int i = 0; i < 7; i++) dots += "\u2022";
  EXPECT_EQ(snip, dots);

  // Shown (no mask) with the password hint: the input method still sees only its shape.
  h.e.Mask = 0;
  h.e.InputHint = key::HintPassword;
  h.e.SetText("hunter22");
  h.w.Router().Queue(key::SnippetEvent{0, 8});
  h.Frame();
  EXPECT_EQ(h.w.Hint, key::HintPassword);
  EXPECT_EQ(h.w.Editor.Snippet.Text, dots + "\u2022");

  // Shown, it copies, but as sensitive content (the window keeps that off PRIMARY); masked
  // again, it takes the copy back.
  h.w.Key("A", key::ModCtrl);
  h.w.Key("C", key::ModCtrl);
  h.Frame();
  EXPECT_EQ(h.w.Clipboard, "hunter22");
  EXPECT_TRUE(h.w.ClipboardSensitive);
  h.e.Mask = U'\u2022';
  h.Frame();
  EXPECT_EQ(h.w.Clipboard, "");
  EXPECT_TRUE(h.w.ClipboardSensitive);
  // Taken back once: a later copy elsewhere stays.
  h.w.Clipboard = "other";
  h.Frame();
  EXPECT_EQ(h.w.Clipboard, "other");
}

TEST(Editor, InputMethodSnippetAndCompositionFollowTheText) {
  Harness h;
  h.Focus();
  h.e.SetText("hello world");
  h.Frame();
  h.w.Router().Queue(key::SnippetEvent{8, 2});  // the range is ordered
  h.Frame();
  EXPECT_EQ(h.w.Editor.Snippet, (key::Snippet{.Range = {2, 8}, .Text = "llo wo"}));
  h.e.SetCaret(0, 0);
  h.e.Insert("ab");  // before the range: it moves along with its text
  h.Frame();
  EXPECT_EQ(h.w.Editor.Snippet, (key::Snippet{.Range = {4, 10}, .Text = "llo wo"}));
  h.e.SetCaret(5, 7);
  h.e.Insert("");  // removes the middle of the range, which shrinks around what is left
  h.Frame();
  EXPECT_EQ(h.w.Editor.Snippet, (key::Snippet{.Range = {4, 8}, .Text = "l wo"}));
  h.w.Router().Queue(key::SnippetEvent{0, 100});  // lowered to the text length
  h.Frame();
  EXPECT_EQ(h.w.Editor.Snippet, (key::Snippet{.Range = {0, 11}, .Text = "abhel world"}));

  h.w.Router().Queue(key::CompositionEvent{2, 5});
  h.Frame();
  image::Rectangle b = h.w.Editor.Selection.CompositionBounds;
  EXPECT_FALSE(b.Empty());
  EXPECT_TRUE(b.In(image::Rectangle{{0, 0}, h.size}));
  h.w.WindowFocus(false);  // a focus change ends the composition
  h.Frame();
  EXPECT_TRUE(h.w.Editor.Selection.CompositionBounds.Empty());
}

// The input method's cursor inside its pre-edit is the caret the editor draws and publishes.
TEST(Editor, CaretInsideAComposition) {
  Harness h;
  h.Focus();
  h.Frame();
  h.w.Router().Queue(key::EditEvent{.Range = {0, 0}, .Text = "数据库"}, key::CompositionEvent{0, 3},
                     key::SelectionEvent{3, 3});
  h.Frame();
  const float end = h.w.Editor.Selection.Caret.Pos.X;
  h.w.Router().Queue(key::SelectionEvent{2, 2});  // between 据 and 库
  h.Frame();
  EXPECT_EQ(h.e.Selection(), (std::pair{2, 2}));
  const float mid = h.w.Editor.Selection.Caret.Pos.X;
  EXPECT_LT(mid, end);
  EXPECT_GT(mid, end / 2);
  EXPECT_FALSE(h.w.Editor.Selection.CompositionBounds.Empty());  // still composing
}

// A composition that loses the focus before its commit keeps its text or drops it, as the input
// method asked; the window losing the keyboard counts, and so does another field taking it.
TEST(Editor, UnfinishedCompositionEndsWithTheFocusAsAsked) {
  for (bool clear : {false, true}) {
    for (bool windowBlur : {false, true}) {
      SCOPED_TRACE(fmt::format("clear {} window {}", clear, windowBlur));
      Harness h;
      h.Focus();
      h.e.SetText("ab");
      h.e.SetCaret(2, 2);
      h.Frame();
      h.w.Router().Queue(key::EditEvent{.Range = {2, 2}, .Text = "册"},
                         key::CompositionEvent{.Start = 2, .End = 3, .ClearOnBlur = clear}, key::SelectionEvent{3, 3});
      h.Frame();
      ASSERT_EQ(h.e.Text(), "ab册");
      if (windowBlur) {
        h.w.WindowFocus(false);
      } else {
        h.w.Source().Execute(key::FocusCmd{});
      }
      h.Frame();
      EXPECT_EQ(h.e.Text(), clear ? "ab" : "ab册");
    }
  }
}

TEST(Editor, WheelScrollStopsAtTheEnd) {
  Harness h;
  h.size = {200, 40};
  h.Focus();  // the window learns the caret's place from the focused editor
  std::string text;
  for (int i = 0; i < 20; i++) text += "line\n";
  h.e.SetText(text);
  h.Frame();
  float top = h.w.Editor.Selection.Caret.Pos.Y;
  h.w.Scroll({5, 5}, {0, 5000});
  h.Frame();
  h.Frame();
  float scrolled = h.w.Editor.Selection.Caret.Pos.Y;
  EXPECT_LT(scrolled, 0);  // the first line went up out of view
  EXPECT_GT(scrolled, top - 20 * 20);
  h.w.Scroll({5, 5}, {0, 5000});
  h.Frame();
  EXPECT_EQ(h.w.Editor.Selection.Caret.Pos.Y, scrolled);  // already at the end
  EXPECT_EQ(h.e.Selection(), (std::pair<int, int>{0, 0}));
}

}  // namespace
}  // namespace vetra::widget
