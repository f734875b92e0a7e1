#include "toolkit/app/wayland_textinput.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "base/utf8.h"
#include "tests/fixtures/wayland/fake_compositor.h"
#include "toolkit/app/wltest.h"
#include "toolkit/widget/editor.h"

namespace {

using namespace vetra::app::detail;
using vetra::f32::NewAffine2D;
using vetra::io::key::Range;
namespace key = vetra::io::key;

std::string rep(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; i++) out.append(s);
  return out;
}

// An editor state whose snippet is text, starting at code point from.
editorState state(std::string text, Range sel, Range compose = {-1, -1}, int from = 0) {
  editorState s;
  s.EditorState.Selection.Range = sel;
  const int n = static_cast<int>(base::utf8::RuneCount(text));
  s.EditorState.Snippet = {.Range = {from, from + n}, .Text = std::move(text)};
  s.compose = compose;
  return s;
}

// An editor that follows the Window's rules for the input-method operations on its own
// editorState and records each call.
class recordingEditor final : public imeCallbacks {
 public:
  explicit recordingEditor(editorState s) : s(std::move(s)) {}
  editorState EditorState() const override { return s; }
  void EditorReplace(Range r, std::string_view text) override {
    s.Replace(r.Start, r.End, text);
    calls.push_back(fmt::format("replace {}-{} {}", r.Start, r.End, text));
  }
  void SetEditorSelection(Range r) override {
    s.EditorState.Selection.Range = r;
    calls.push_back(fmt::format("selection {}-{}", r.Start, r.End));
  }
  void SetComposingRegion(Range r) override {
    s.compose = r;
    calls.push_back(fmt::format("compose {}-{}", r.Start, r.End));
  }
  void SetEditorSnippet(Range r) override {
    if (r == s.EditorState.Snippet.Range) return;
    calls.push_back(fmt::format("snippet {}-{}", r.Start, r.End));
  }

  editorState s;
  std::vector<std::string> calls;
};

TEST(WaylandTextInput, SurroundingTextWindow) {
  struct Case {
    std::string name;
    editorState in;
    std::string text;
    int start, cursor, anchor;
    surroundingStatus status;
  };
  const std::string mixed = rep("你", 300) + rep("x", 3000) + rep("😀", 300);
  const Case cases[] = {
      {"a short snippet goes whole; cursor from Start, anchor from End", state("ab你好cd", {13, 12}, {-1, -1}, 10),
       "ab你好cd", 10, 5, 2, surroundingReady},
      {"the pre-edit is left out and the selection measured without it", state("ab你好cd", {4, 4}, {4, 2}), "abcd",
       0, 2, 2, surroundingReady},
      // 3000 + 7 per round (3 before, 4 after) reaches 3994; then only the 3-byte code point
      // before still fits, twice.
      {"a 3000-byte selection grows by whole code points, before and after in turn", state(mixed, {300, 3300}),
       rep("你", 144) + rep("x", 3000) + rep("😀", 142), 156, 432, 3432, surroundingReady},
      {"with nothing before, it grows after only", state(rep("a", 5000), {0, 0}), rep("a", 4000), 0, 0, 0,
       surroundingReady},
      {"a code point that would pass 4000 bytes stays out", state(rep("你", 5) + rep("x", 3999) + rep("你", 5), {5, 4004}),
       rep("x", 3999), 5, 0, 3999, surroundingReady},
      {"a selection of 4000 bytes is sent as it is", state("a" + rep("x", 4000) + "b", {4001, 1}), rep("x", 4000),
       1, 4000, 0, surroundingReady},
      // An overlong form, a surrogate and a value past U+10FFFF: one code point per byte.
      {"bytes that form no valid sequence count one by one",
       state("\xE0\x80\x80\xED\xA0\x80\xF4\x90\x80\x80\xC3\xA9", {11, 10}), "\xE0\x80\x80\xED\xA0\x80\xF4\x90\x80\x80\xC3\xA9", 0, 12, 10,
       surroundingReady},
      {"a 5000-byte selection cannot be sent", state(rep("x", 5000), {0, 5000}), "", 0, 0, 0,
       surroundingUnsendable},
      {"a snippet shorter than its range cannot hold the selection", [] {
         editorState s = state("abc", {5, 5});
         s.EditorState.Snippet.Range = {0, 10};
         return s;
       }(),
       "", 0, 0, 0, surroundingUnsendable},
      {"a selection outside the snippet needs a wider one", state("abcd", {15, 15}, {-1, -1}, 10), "", 0, 0, 0,
       surroundingNarrow},
      {"a pre-edit reaching outside the snippet needs a wider one", state("abcd", {12, 12}, {8, 11}, 10), "", 0, 0,
       0, surroundingNarrow},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const surroundingText got = textInputSurrounding(c.in);
    EXPECT_EQ(got.status, c.status);
    EXPECT_EQ(got.text, c.text);
    EXPECT_EQ(got.start, c.start);
    EXPECT_EQ(got.cursor, c.cursor);
    EXPECT_EQ(got.anchor, c.anchor);
  }
}

TEST(WaylandTextInput, ShortSnippetAsksForTwoThousandCodePointsEachSide) {
  struct Case {
    std::string name;
    editorState in;
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      {"selection and pre-edit both count", state("z", {2600, 2500}, {2450, 2400}, 3000), {"snippet 400-4600"}},
      {"clamped at 0 only", state("z", {30, 10}, {-1, -1}, 100), {"snippet 0-2030"}},
      {"a covering snippet asks nothing", state("abc", {1, 1}), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    recordingEditor ed(c.in);
    prepareSurroundingText(ed);
    EXPECT_EQ(ed.calls, c.calls);
  }
}

TEST(WaylandTextInput, ConvertRange) {
  struct Case {
    std::string name;
    int cursor, anchor;
    uint32_t before, after;
    std::optional<Range> want;
  };
  // "ab你好cd": 你 is bytes 2-4, 好 bytes 5-7; the caret sits after 你 (byte 5).
  const Case cases[] = {
      {"one code point before", 5, 5, 3, 0, Range{12, 13}},
      {"one code point after", 5, 5, 0, 3, Range{13, 14}},
      {"up to the end of the text", 5, 5, 0, 5, Range{13, 16}},
      {"around a selection in either order", 5, 2, 2, 3, Range{10, 14}},
      {"before ends inside a code point", 5, 5, 1, 0, std::nullopt},
      {"after ends inside a code point", 5, 5, 0, 2, std::nullopt},
      {"before the start of the text", 5, 5, 6, 0, std::nullopt},
      {"past the end of the text", 5, 5, 0, 6, std::nullopt},
      {"counts beyond int32", 5, 5, UINT32_MAX, UINT32_MAX, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const textInputSnapshot sent{.text = "ab你好cd", .start = 10, .cursor = c.cursor, .anchor = c.anchor};
    EXPECT_EQ(sent.convertRange(c.before, c.after), c.want);
  }
}

TEST(WaylandTextInput, ContentType) {
  const std::pair<key::InputHint, contentType> cases[] = {
      {key::HintAny, {0, 0}},      {key::HintText, {3, 0}},      {key::HintNumeric, {0, 3}},
      {key::HintEmail, {0, 6}},    {key::HintURL, {0, 5}},       {key::HintTelephone, {0, 4}},
      {key::HintPassword, {192, 8}}, {key::InputHint{7}, {0, 0}}, {key::InputHint{255}, {0, 0}},
  };
  for (const auto& [hint, want] : cases) {
    SCOPED_TRACE(int(hint.V));
    EXPECT_EQ(textInputContentType(hint), want);
  }
}

TEST(WaylandTextInput, CursorRectangle) {
  struct Case {
    std::string name;
    vetra::f32::Affine2D t;
    int scale;
    vetra::image::Rectangle want;
  };
  // The caret runs from (10.5, 8) to (10.5, 23.5) in the editor's coordinates.
  const Case cases[] = {
      {"scale 1: start floored, end ceiled", {}, 1, vetra::image::Rect(10, 8, 11, 24)},
      {"scale 0 counts as 1", {}, 0, vetra::image::Rect(10, 8, 11, 24)},
      {"scale 2: divided, then floored and ceiled", {}, 2, vetra::image::Rect(5, 4, 6, 12)},
      {"through the transform", NewAffine2D(1, 0, 100, 0, 1, 50), 2, vetra::image::Rect(55, 29, 56, 37)},
      {"a rotation orders the mapped ends", NewAffine2D(0, -1, 0, 1, 0, 0), 1, vetra::image::Rect(-24, 10, -8, 11)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    editorState s;
    s.EditorState.Selection.Transform = c.t;
    s.EditorState.Selection.Caret = {.Pos = {10.5f, 20}, .Ascent = 12, .Descent = 3.5f};
    EXPECT_EQ(textInputCursorRectangle(s, c.scale), c.want);
  }
  editorState unplaced;
  unplaced.EditorState.Selection.Caret.Pos = {NAN, NAN};
  EXPECT_EQ(textInputCursorRectangle(unplaced, 1), vetra::image::Rectangle{});
}

TEST(WaylandTextInput, ApplyCarriesTheEventsIntoTheEditor) {
  struct Case {
    std::string name;
    editorState in;
    textInputUpdate u;
    textInputSnapshot sent;
    std::vector<std::string> calls;
    std::string text;
    Range sel, compose;
    bool changed;
  };
  auto preedit = [](std::string s, int b, int e) {
    textInputUpdate u;
    u.preedit = std::move(s);
    u.preeditSelection = {b, e};
    u.preeditSet = true;
    return u;
  };
  auto commit = [](std::string s) {
    textInputUpdate u;
    u.commit = std::move(s);
    u.commitSet = true;
    return u;
  };
  auto del = [](uint32_t before, uint32_t after) {
    textInputUpdate u;
    u.deleteBefore = before;
    u.deleteAfter = after;
    return u;
  };
  const textInputSnapshot sentHao{.text = "ab你好cd", .start = 0, .cursor = 8, .anchor = 8};
  const Case cases[] = {
      {"pre-edit with its cursor at the end", state("ab", {2, 2}), preedit("ni", 2, 2), {},
       {"replace 2-2 ni", "compose 2-4", "selection 4-4"}, "abni", {4, 4}, {2, 4}, true},
      {"pre-edit cursor inside it, over a selection", state("abcd", {3, 1}), preedit("你好", 3, 6), {},
       {"replace 1-3 你好", "compose 1-3", "selection 2-3"}, "a你好d", {2, 3}, {1, 3}, true},
      {"a hidden pre-edit cursor collapses after the pre-edit", state("ab", {1, 1}), preedit("ni", -1, -1), {},
       {"replace 1-1 ni", "compose 1-3", "selection 3-3"}, "anib", {3, 3}, {1, 3}, true},
      {"a pre-edit cursor inside a code point collapses after the pre-edit", state("", {0, 0}), preedit("你", 1, 1),
       {}, {"replace 0-0 你", "compose 0-1", "selection 1-1"}, "你", {1, 1}, {0, 1}, true},
      {"a commit replaces the pre-edit and leaves the caret after it", state("abni", {4, 4}, {2, 4}), commit("你"), {},
       {"replace 2-4 ", "compose -1--1", "selection 2-2", "replace 2-2 你", "selection 3-3"}, "ab你", {3, 3},
       {-1, -1}, true},
      {"a commit replaces the selection", state("abcd", {3, 1}), commit("X"), {}, {"replace 1-3 X", "selection 2-2"},
       "aXd", {2, 2}, {-1, -1}, true},
      {"a deletion inside the sent text deletes those bytes' code points", state("ab你好cd", {4, 4}), del(3, 0),
       sentHao, {"replace 3-4 ", "selection 3-3"}, "ab你cd", {3, 3}, {-1, -1}, true},
      {"a deletion reaching outside the sent text is ignored", state("ab你好cd", {4, 4}), del(9, 0), sentHao, {},
       "ab你好cd", {4, 4}, {-1, -1}, false},
      {"a deletion ending inside a code point is ignored", state("ab你好cd", {4, 4}), del(2, 0), sentHao, {},
       "ab你好cd", {4, 4}, {-1, -1}, false},
      {"old pre-edit out, then the deletion, then the commit",
       state("abcni", {5, 5}, {3, 5}),
       [&] {
         textInputUpdate u = commit("X");
         u.deleteBefore = 1;
         return u;
       }(),
       {.text = "abc", .start = 0, .cursor = 3, .anchor = 3},
       {"replace 3-5 ", "compose -1--1", "selection 3-3", "replace 2-3 ", "selection 2-2", "replace 2-2 X",
        "selection 3-3"},
       "abX", {3, 3}, {-1, -1}, true},
      {"a done without a pre-edit ends the composition", state("abni", {4, 4}, {2, 4}), {}, {},
       {"replace 2-4 ", "compose -1--1", "selection 2-2"}, "ab", {2, 2}, {-1, -1}, true},
      {"nothing pending changes nothing", state("ab", {1, 1}), {}, {}, {}, "ab", {1, 1}, {-1, -1}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    recordingEditor ed(c.in);
    textInputState st;
    st.pending = c.u;
    st.sent = c.sent;
    EXPECT_EQ(st.apply(ed), c.changed);
    EXPECT_EQ(ed.calls, c.calls);
    EXPECT_EQ(ed.s.EditorState.Snippet.Text, c.text);
    EXPECT_EQ(ed.s.EditorState.Selection.Range, c.sel);
    EXPECT_EQ(ed.s.compose, c.compose);
    EXPECT_TRUE(st.pending.preedit.empty() && !st.pending.preeditSet && !st.pending.commitSet &&
                st.pending.deleteBefore == 0);
  }
}

TEST(WaylandTextInput, DoneWithAnOldSerialAppliesButHoldsTheReply) {
  recordingEditor ed(state("ab", {2, 2}));
  textInputState st;
  st.serial = 2;
  st.pending.commit = "你";
  st.pending.commitSet = true;
  EXPECT_FALSE(st.done(ed, 1));  // the compositor has not seen our last commit yet
  EXPECT_EQ(ed.s.EditorState.Snippet.Text, "ab你");
  EXPECT_TRUE(st.dirty);
  EXPECT_TRUE(st.stale);

  EXPECT_TRUE(st.done(ed, 2));  // caught up: the change made meanwhile is now to be sent
  EXPECT_FALSE(st.stale);
  EXPECT_TRUE(st.dirty);

  st.sent = {.text = "ab你", .start = 0, .cursor = 5, .anchor = 5};
  st.sentValid = st.external = true;
  st.pending.commitSet = true;
  st.reset();
  EXPECT_EQ(st.serial, 2u);
  EXPECT_FALSE(st.sentValid || st.dirty || st.external || st.stale || st.pending.commitSet);
  EXPECT_TRUE(st.sent.text.empty());

  // A done that changes nothing on a clean state sends nothing.
  EXPECT_FALSE(st.done(ed, 2));
}

TEST(WaylandTextInput, ClearPreedit) {
  recordingEditor ed(state("abni", {4, 4}, {4, 2}));
  textInputState st;
  st.pending.preedit = "nih";
  st.pending.preeditSet = true;
  st.clearPreedit(nullptr);
  EXPECT_FALSE(st.pending.preeditSet);
  EXPECT_TRUE(ed.calls.empty());

  st.clearPreedit(&ed);
  EXPECT_EQ(ed.calls, (std::vector<std::string>{"replace 2-4 ", "compose -1--1", "selection 2-2"}));
  EXPECT_EQ(ed.s.EditorState.Snippet.Text, "ab");
}


// Text input through a real Window with a real editor on the fake compositor.

namespace fx = korvel::fixtures::wayland;
using fx::FakeCompositor;
using ::testing::ElementsAre;
using ::testing::StartsWith;
using vetra::app::wltest::editorWindow;
using vetra::app::wltest::textInputRequests;
namespace widget = vetra::widget;

std::vector<std::string> first(std::vector<std::string> v, size_t n) {
  v.resize(std::min(v.size(), n));
  return v;
}

::testing::AssertionResult commits(FakeCompositor& fake, size_t n) {
  if (vetra::app::wltest::commits(fake, n)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "fewer than " << n << " commits in:\n"
                                       << ::testing::PrintToString(textInputRequests(fake));
}

::testing::AssertionResult shows(editorWindow& win, const std::string& text, std::pair<int, int> selection) {
  if (win.WaitForText(text, selection)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << win.Describe();
}

TEST(WaylandTextInputWindow, EnterActivatesAndLeaveThenEnterKeepsCounting) {
  FakeCompositor fake;
  editorWindow win(fake);
  ASSERT_TRUE(win.Focused()) << win.Describe();
  fake.TextInputEnter();
  ASSERT_TRUE(commits(fake, 1));
  EXPECT_THAT(textInputRequests(fake), ElementsAre("disable", "enable", "set_content_type 0 0",
                                                   "set_surrounding_text \"\" 0 0", StartsWith("set_cursor_rectangle "),
                                                   "commit"));

  fake.TextInputLeave();
  fake.TextInputEnter();
  ASSERT_TRUE(commits(fake, 2));
  EXPECT_THAT(textInputRequests(fake, 6), ElementsAre("disable", "enable", "set_content_type 0 0",
                                                      "set_surrounding_text \"\" 0 0",
                                                      StartsWith("set_cursor_rectangle "), "commit"));
  // Two commits so far: a done with serial 2 answers the latest state, so its commit is
  // taken and the new state sent back at once.
  ASSERT_EQ(fake.TextInputCommits(), 2u);
  fake.CommitString("你好");
  fake.TextInputDone(2);
  ASSERT_TRUE(commits(fake, 3));
  EXPECT_THAT(first(textInputRequests(fake, 12), 4),
              ElementsAre("set_surrounding_text \"你好\" 6 6", "set_text_change_cause 0",
                          StartsWith("set_cursor_rectangle "), "commit"));
  EXPECT_TRUE(shows(win, "你好", {2, 2}));
}

TEST(WaylandTextInputWindow, PreeditCommitAndDeleteReachTheEditor) {
  FakeCompositor fake;
  editorWindow win(fake, [](widget::Editor& e) {
    e.SetText("ab");
    e.SetCaret(2, 2);
  });
  ASSERT_TRUE(win.Focused()) << win.Describe();
  fake.TextInputEnter();
  ASSERT_TRUE(commits(fake, 1));

  // The pre-edit shows with the caret after it, and is left out of the surrounding text.
  size_t seen = textInputRequests(fake).size();
  fake.PreeditString("ni", 2, 2);
  fake.TextInputDone(fake.TextInputCommits());
  EXPECT_TRUE(shows(win, "abni", {4, 4}));
  ASSERT_TRUE(commits(fake, 2));
  EXPECT_EQ(textInputRequests(fake, seen).front(), "set_surrounding_text \"ab\" 2 2");

  // The commit replaces it.
  fake.CommitString("你");
  fake.TextInputDone(fake.TextInputCommits());
  EXPECT_TRUE(shows(win, "ab你", {3, 3}));

  // A deletion reaching before the sent text is ignored; one inside it lands.
  ASSERT_TRUE(vetra::app::wltest::settle(fake));
  fake.DeleteSurroundingText(6, 0);
  fake.TextInputDone(fake.TextInputCommits());
  ASSERT_TRUE(vetra::app::wltest::settle(fake));
  fake.DeleteSurroundingText(4, 0);
  fake.TextInputDone(fake.TextInputCommits());
  EXPECT_TRUE(shows(win, "a", {1, 1}));
}

// A pre-edit moves the caret in the frame that lays it out: the state goes back in one commit,
// with the caret where that frame drew it. A second commit would be a new state to an input
// method that counts them, which then replays its key (the first word after it started
// doubled its first letter).
TEST(WaylandTextInputWindow, APreeditIsAnsweredByOneCommit) {
  FakeCompositor fake;
  editorWindow win(fake);
  ASSERT_TRUE(win.Focused()) << win.Describe();
  fake.TextInputEnter();
  ASSERT_TRUE(commits(fake, 1));
  ASSERT_TRUE(vetra::app::wltest::settle(fake));
  for (const char* pre : {"n", "ni", "nih"}) {
    const uint32_t n = fake.TextInputCommits();
    const size_t seen = textInputRequests(fake).size();
    const int len = int(std::string_view(pre).size());
    fake.PreeditString(pre, len, len);
    fake.TextInputDone(n);
    EXPECT_TRUE(shows(win, pre, {len, len}));
    ASSERT_TRUE(commits(fake, n + 1));
    ASSERT_TRUE(vetra::app::wltest::settle(fake));
    EXPECT_EQ(fake.TextInputCommits(), n + 1) << ::testing::PrintToString(textInputRequests(fake, seen));
    const auto sent = textInputRequests(fake, seen);
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back(), "commit");
    EXPECT_EQ(std::count(sent.begin(), sent.end(), "commit"), 1);
  }
}

TEST(WaylandTextInputWindow, DoneWithAnOldSerialIsAppliedButNotAnswered) {
  FakeCompositor fake;
  editorWindow win(fake);
  ASSERT_TRUE(win.Focused()) << win.Describe();
  fake.TextInputEnter();
  ASSERT_TRUE(commits(fake, 1));
  const size_t seen = textInputRequests(fake).size();

  fake.CommitString("a");
  fake.TextInputDone(0);
  EXPECT_TRUE(shows(win, "a", {1, 1}));
  ASSERT_TRUE(vetra::app::wltest::settle(fake));
  EXPECT_EQ(textInputRequests(fake).size(), seen);

  fake.TextInputDone(1);
  ASSERT_TRUE(commits(fake, 2));
  EXPECT_THAT(textInputRequests(fake, seen), ElementsAre("set_surrounding_text \"a\" 1 1", "set_text_change_cause 0",
                                                         StartsWith("set_cursor_rectangle "), "commit"));
}

// A key that moves the caret and an input method's commit read in one go, before a frame: the
// commit goes where the key left the caret, as it would a frame later. The commit's done
// answers the state before the key, which the frame after the key has sent meanwhile, so it
// changes the editor only; the done that answers that state has the change sent.
TEST(WaylandTextInputWindow, ACommitAfterAKeyInOneReadGoesWhereTheKeyLeftTheCaret) {
  constexpr uint32_t keyEnd = 107;  // evdev
  FakeCompositor fake;
  editorWindow win(fake, [](widget::Editor& e) {
    e.SetText("hello");
    e.SetCaret(0, 0);
  });
  ASSERT_TRUE(win.Focused()) << win.Describe();
  fake.SeatCapabilities(2);  // a keyboard
  ASSERT_TRUE(fake.WaitFor([](const auto& r) { return vetra::app::wltest::fx::Has(r, "wl_seat.get_keyboard"); }));
  const std::string km = vetra::app::wltest::usKeymap();
  fake.Keymap(km, uint32_t(km.size()));
  fake.KeyboardEnter();
  fake.TextInputEnter();
  ASSERT_TRUE(commits(fake, 1));
  ASSERT_TRUE(vetra::app::wltest::settle(fake));
  const uint32_t n = fake.TextInputCommits();
  const size_t seen = textInputRequests(fake).size();

  fake.Run([&](const auto&) {
    fake.Key(100, keyEnd, true);
    fake.Key(110, keyEnd, false);
    fake.CommitString("!");
    fake.TextInputDone(n);
  });
  EXPECT_TRUE(shows(win, "hello!", {6, 6}));
  // The key's frame tells where the caret went (the editor's snippet does not reach it yet, so
  // without text); the done that answers the state before it is not answered.
  ASSERT_TRUE(commits(fake, n + 1));
  ASSERT_TRUE(vetra::app::wltest::settle(fake));
  EXPECT_THAT(textInputRequests(fake, seen), ElementsAre(StartsWith("set_cursor_rectangle "), "commit"));

  // The done that answers it has the input method's change sent, as its own.
  fake.TextInputDone(n + 1);
  ASSERT_TRUE(commits(fake, n + 2));
  EXPECT_THAT(textInputRequests(fake, seen + 2),
              ElementsAre(StartsWith("set_surrounding_text "), "set_text_change_cause 0",
                          StartsWith("set_cursor_rectangle "), "commit"));
}

TEST(WaylandTextInputWindow, ContentTypeFollowsTheEditor) {
  FakeCompositor fake;
  editorWindow win(fake, [](widget::Editor& e) { e.InputHint = vetra::io::key::HintNumeric; });
  ASSERT_TRUE(win.Focused()) << win.Describe();
  fake.TextInputEnter();
  ASSERT_TRUE(commits(fake, 1));
  EXPECT_THAT(textInputRequests(fake), ::testing::Contains("set_content_type 0 3"));

  const size_t seen = textInputRequests(fake).size();
  win.Post([](widget::Editor& e) { e.InputHint = vetra::io::key::HintEmail; });
  ASSERT_TRUE(commits(fake, 2));
  EXPECT_THAT(textInputRequests(fake, seen), ElementsAre("disable", "enable", "set_content_type 0 6",
                                                         "set_surrounding_text \"\" 0 0",
                                                         StartsWith("set_cursor_rectangle "), "commit"));
}

TEST(WaylandTextInputWindow, MaskedEditorSendsNoneOfItsText) {
  FakeCompositor fake;
  editorWindow win(fake, [](widget::Editor& e) {
    e.Mask = U'•';
    e.SetText("hunter2");
    e.SetCaret(7, 7);
  });
  ASSERT_TRUE(win.Focused()) << win.Describe();
  fake.TextInputEnter();
  ASSERT_TRUE(commits(fake, 1));
  const std::vector<std::string> reqs = textInputRequests(fake);
  EXPECT_THAT(reqs, ::testing::Contains("set_content_type 192 8"));
  EXPECT_THAT(reqs, ::testing::Contains("set_surrounding_text \"•••••••\" 21 21"));
  for (const std::string& r : reqs) EXPECT_EQ(r.find("hunter"), std::string::npos) << r;
}

// A password field, shown or hidden, is only ever a password to the input method: its
// activation carries the password purpose also when it takes the focus from no field after an
// ordinary one, and no request carries its characters.
TEST(WaylandTextInputWindow, APasswordShownOrHiddenIsAPasswordOnly) {
  FakeCompositor fake;
  editorWindow win(fake);
  ASSERT_TRUE(win.Focused()) << win.Describe();
  fake.TextInputEnter();
  ASSERT_TRUE(commits(fake, 1));
  EXPECT_THAT(textInputRequests(fake), ::testing::Contains("set_content_type 0 0"));
  win.Focus(false);
  ASSERT_TRUE(commits(fake, 2));
  EXPECT_EQ(textInputRequests(fake).end()[-2], "disable");

  // The field turns into a revealed password field and takes the focus.
  const size_t seen = textInputRequests(fake).size();
  win.Post([](widget::Editor& e) {
    e.Mask = 0;
    e.InputHint = vetra::io::key::HintPassword;
    e.SetText("hunter2");
    e.SetCaret(7, 7);
  });
  win.Focus(true);
  ASSERT_TRUE(win.WaitFor([](const vetra::app::wltest::shown& s) { return s.focused && s.text == "hunter2"; }));
  ASSERT_TRUE(fake.WaitFor([](const auto& r) {
    return fx::Has(r, "zwp_text_input_v3.set_surrounding_text \"•••••••\" 21 21");
  })) << ::testing::PrintToString(textInputRequests(fake, seen));
  // Hidden, shown again, and a key's worth of text more.
  win.Post([](widget::Editor& e) { e.Mask = U'•'; });
  ASSERT_TRUE(vetra::app::wltest::settle(fake));
  win.Post([](widget::Editor& e) {
    e.Mask = 0;
    e.Insert("x");
  });
  ASSERT_TRUE(fake.WaitFor([](const auto& r) {
    return fx::Has(r, "zwp_text_input_v3.set_surrounding_text \"••••••••\" 24 24");
  })) << ::testing::PrintToString(textInputRequests(fake, seen));
  const std::vector<std::string> reqs = textInputRequests(fake, seen);
  EXPECT_THAT(reqs, ::testing::Contains("enable"));
  for (const std::string& r : reqs) {
    if (r.starts_with("set_content_type")) {
      EXPECT_EQ(r, "set_content_type 192 8");
    }
    EXPECT_EQ(r.find("hunter"), std::string::npos) << r;
  }
}

TEST(WaylandTextInputWindow, LongSelectionSendsNoSurroundingText) {
  FakeCompositor fake;
  editorWindow win(fake, [](widget::Editor& e) {
    e.SetText(std::string(5000, 'x'));
    e.SetCaret(0, 5000);
  });
  ASSERT_TRUE(win.Focused()) << win.Describe();
  fake.TextInputEnter();
  ASSERT_TRUE(commits(fake, 1));
  EXPECT_THAT(textInputRequests(fake), ElementsAre("disable", "enable", "set_content_type 0 0",
                                                   StartsWith("set_cursor_rectangle "), "commit"));
}


TEST(WaylandTextInputWindow, ClosingWhileComposing) {
  FakeCompositor fake;
  {
    editorWindow win(fake);
    ASSERT_TRUE(win.Focused()) << win.Describe();
    fake.TextInputEnter();
    ASSERT_TRUE(commits(fake, 1));
    fake.PreeditString("ni", 2, 2);
    fake.TextInputDone(fake.TextInputCommits());
    EXPECT_TRUE(shows(win, "ni", {2, 2}));
  }  // the window closes with the pre-edit still in the editor
  EXPECT_TRUE(fake.WaitFor([](const auto& r) { return fx::Has(r, "disconnect"); }));
  // Only the activation's disable: the close sends none, it destroys the text input.
  EXPECT_EQ(fx::Count(fake.Requests(), "zwp_text_input_v3.disable"), 1u);
  EXPECT_TRUE(fx::Has(fake.Requests(), "zwp_text_input_v3.destroy"));
}

TEST(WaylandTextInputWindow, TextEndsAtANulByteOnTheWire) {
  FakeCompositor fake;
  editorWindow win(fake, [](widget::Editor& e) {
    e.SetText(std::string("ab\0cd", 5));
    e.SetCaret(5, 5);
  });
  ASSERT_TRUE(win.Focused()) << win.Describe();
  fake.TextInputEnter();
  ASSERT_TRUE(commits(fake, 1));
  EXPECT_THAT(textInputRequests(fake), ::testing::Contains("set_surrounding_text \"ab\" 5 5"));
}

}  // namespace
