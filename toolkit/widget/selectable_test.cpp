#include "toolkit/widget/selectable.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/framedriver/framedriver.h"
#include "toolkit/op/paint/paint.h"
#include "toolkit/widget/testshaper.h"

namespace vetra::widget {
namespace {

using namespace std::chrono_literals;
using framedriver::Driver;
namespace key = io::key;

using testing::Builtin;

TEST(StringSource, ReadsLikeAFixedString) {
  detail::stringSource src = detail::newStringSource("héllo");
  EXPECT_FALSE(src.Changed());
  EXPECT_EQ(src.Size(), 6);
  char buf[4];
  auto r = src.ReadAt(buf, 0);
  EXPECT_EQ(r.n, 4u);
  EXPECT_FALSE(r.eof);
  EXPECT_EQ(std::string(buf, 4), "h\xc3\xa9l");
  r = src.ReadAt(buf, 4);  // fewer bytes than asked: the count and the end of input
  EXPECT_EQ(r.n, 2u);
  EXPECT_TRUE(r.eof);
  EXPECT_EQ(std::string(buf, 2), "lo");
  r = src.ReadAt(buf, 6);
  EXPECT_EQ(r.n, 0u);
  EXPECT_TRUE(r.eof);
  r = src.ReadAt(buf, -1);
  EXPECT_EQ(r.n, 0u);
  EXPECT_FALSE(r.eof);
  src.ReplaceRunes(0, 1, "x");
  EXPECT_EQ(src.reader, "héllo");
  EXPECT_FALSE(src.Changed());
}

// A page with one selectable line at 16 px; x(i) is the left edge of rune i (ASCII text).
struct Page {
  Selectable sel;
  std::string text;
  io::system::Locale locale;
  std::vector<float> edges;

  explicit Page(std::string t) : text(std::move(t)) {
    Builtin().LayoutString(text::Parameters{.PxPerEm = 16 * 64, .MaxWidth = 100000}, text);
    while (auto g = Builtin().NextGlyph()) {
      edges.push_back(float(g->X) / 64);
      if (edges.size() == text.size()) edges.push_back(float(g->X + g->Advance) / 64);
    }
  }
  f32::Point x(int rune) const { return {edges[size_t(rune)] + 0.5f, 8}; }
  layout::Dimensions operator()(layout::Context gtx) {
    gtx.Locale = locale;
    sel.SetText(text);
    op::MacroOp tm = op::Record(*gtx.Ops);
    op::paint::ColorOp{{0, 0, 0, 0xff}}.Add(*gtx.Ops);
    op::CallOp textColour = tm.Stop();
    op::MacroOp sm = op::Record(*gtx.Ops);
    op::paint::ColorOp{{0x3f, 0x51, 0xb5, 0x60}}.Add(*gtx.Ops);
    op::CallOp selColour = sm.Stop();
    return sel.Layout(gtx, &Builtin(), font::Font{}, unit::Sp(16), textColour, selColour);
  }
};

// A driver with the page laid out once, so its areas are known.
struct Fixture {
  Page p;
  Driver d{{800, 100}};
  explicit Fixture(std::string text) : p(std::move(text)) { d.Frame(p); }
  void click(int rune, key::Modifiers mods = {}) {
    d.Advance(1s);  // apart from any earlier click
    d.Click(p.x(rune), mods);
    d.Frame(p);
  }
  void key(const std::string& name, key::Modifiers mods = {}) {
    d.Key(name, mods);
    d.Frame(p);
  }
};

TEST(Selectable, DragSelectsAndCtrlCCopies) {
  Fixture f("hello brave world");
  f.d.Press(f.p.x(6));
  f.d.Frame(f.p);
  EXPECT_TRUE(f.p.sel.hasFocus());
  f.d.Move(f.p.x(8), true);
  f.d.Frame(f.p);  // the drag takes the pointer; the next move comes in the next frame
  f.d.Move(f.p.x(11), true);
  f.d.Frame(f.p);
  EXPECT_EQ(f.p.sel.selection(), (std::pair<int, int>{11, 6}));
  f.d.Release(f.p.x(11));
  f.d.Frame(f.p);
  // Moving after the release selects nothing more.
  f.d.Move(f.p.x(15));
  f.d.Frame(f.p);
  EXPECT_EQ(f.p.sel.selection(), (std::pair<int, int>{11, 6}));
  f.key("C", key::ModCtrl);
  EXPECT_EQ(f.d.Window().Clipboard, "brave");
  EXPECT_EQ(f.d.Window().ClipboardType, "application/text");
  EXPECT_FALSE(f.d.Window().ClipboardSensitive);
  // The focused selection is painted under the text, in the selection colour.
  auto colours = f.d.Dump("color");
  ASSERT_FALSE(colours.empty());
  EXPECT_EQ(colours.front(), "color #3f51b560");
  EXPECT_EQ(f.d.Window().Cursor, io::pointer::CursorText);
}

TEST(Selectable, CopyCutAndSelectAll) {
  Fixture f("hello brave world");
  f.click(3);
  f.d.Window().Clipboard = "before";
  f.key("C", key::ModCtrl);
  EXPECT_EQ(f.d.Window().Clipboard, "before") << "an empty selection copies nothing";
  f.key("A", key::ModCtrl);
  f.key("X", key::ModCtrl);
  EXPECT_EQ(f.d.Window().Clipboard, "hello brave world");
  EXPECT_EQ(f.p.sel.Text(), "hello brave world") << "a cut deletes nothing";
  EXPECT_EQ(f.p.sel.selection(), (std::pair<int, int>{0, 17}));
}

TEST(Selectable, KeyMoves) {
  struct Case {
    const char* name;
    int click;
    std::vector<std::pair<std::string, key::Modifiers>> keys;
    std::pair<int, int> want;
    bool rtl = false;
  } cases[] = {
      {"Ctrl+← alone does nothing", 8, {{"←", key::ModCtrl}}, {8, 8}},
      {"Ctrl+Shift+← extends a word back", 17, {{"←", key::ModCtrl | key::ModShift}}, {12, 17}},
      {"Ctrl+Shift+→ extends a word on", 1, {{"→", key::ModCtrl | key::ModShift}}, {5, 1}},
      {"Shift+→ extends by a cluster", 0, {{"→", key::ModShift}}, {1, 0}},
      {"→ collapses and moves a cluster", 1, {{"→", key::ModShift}, {"→", key::ModShift}, {"→", {}}}, {4, 4}},
      {"← collapses and moves back", 4, {{"←", key::ModShift}, {"←", {}}}, {2, 2}},
      {"Shift+End selects to the line end", 6, {{"⇲", key::ModShift}}, {17, 6}},
      {"Home collapses at the line start", 6, {{"⇲", key::ModShift}, {"⇱", {}}}, {0, 0}},
      {"Alt+→ does not arrive", 3, {{"→", key::ModAlt}}, {3, 3}},
      {"right to left: ← moves forward", 3, {{"←", {}}}, {4, 4}, true},
      {"right to left: → moves backward", 3, {{"→", {}}}, {2, 2}, true},
  };
  for (const auto& c : cases) {
    Fixture f("hello brave world");
    if (c.rtl) {
      // Set the caret in the left-to-right layout, then switch the frame's locale.
      f.click(c.click);
      f.p.locale.Direction = io::system::RTL;
      f.d.Frame(f.p);
    } else {
      f.click(c.click);
    }
    ASSERT_EQ(f.p.sel.selection(), (std::pair<int, int>{c.click, c.click})) << c.name;
    for (const auto& [name, mods] : c.keys) f.key(name, mods);
    EXPECT_EQ(f.p.sel.selection(), c.want) << c.name;
  }
}

TEST(Selectable, KeysNeedTheFocus) {
  Fixture f("hello brave world");
  f.key("A", key::ModCtrl);
  EXPECT_EQ(f.p.sel.selection(), (std::pair<int, int>{0, 0}));
  f.click(2);
  f.d.Execute(key::FocusCmd{});
  f.d.Frame(f.p);
  EXPECT_FALSE(f.p.sel.hasFocus());
  f.key("A", key::ModCtrl);
  EXPECT_EQ(f.p.sel.selection(), (std::pair<int, int>{2, 2}));
  // Without focus the selection is not painted, unless asked for.
  EXPECT_TRUE(f.d.Dump("color #3f51b560").empty());
}

TEST(Selectable, ClicksSelectWordsLinesAndExtend) {
  Fixture f("hello brave world");
  // A double click selects the word under the pointer; a triple click the line.
  f.d.Advance(1s);
  f.d.Click(f.p.x(8));
  f.d.Click(f.p.x(8));
  f.d.Frame(f.p);
  EXPECT_EQ(f.p.sel.selection(), (std::pair<int, int>{11, 6}));
  f.d.Click(f.p.x(8));
  f.d.Frame(f.p);
  EXPECT_EQ(f.p.sel.selection(), (std::pair<int, int>{17, 0}));

  // Anchor at 5 and caret at 10: Shift+click at 15 selects 5–15, at 3 selects 3–10.
  struct Case {
    int shiftClick;
    std::pair<int, int> want;
  } cases[] = {{15, {15, 5}}, {3, {3, 10}}};
  for (const auto& c : cases) {
    f.click(5);
    f.click(10, key::ModShift);
    ASSERT_EQ(f.p.sel.selection(), (std::pair<int, int>{10, 5}));
    f.click(c.shiftClick, key::ModShift);
    EXPECT_EQ(f.p.sel.selection(), c.want) << c.shiftClick;
  }
}

TEST(Selectable, SetTextKeepsTheSelectionForTheSameText) {
  Fixture f("hello brave world");
  f.key("A", key::ModCtrl);
  f.click(3);
  f.click(6, key::ModShift);
  EXPECT_FALSE(f.p.sel.Update(layout::Context{})) << "no input, no change";
  f.d.Frame(f.p);
  EXPECT_EQ(f.p.sel.selection(), (std::pair<int, int>{6, 3}));
  f.p.text = "other";
  f.d.Frame(f.p);
  EXPECT_EQ(f.p.sel.Text(), "other");
}

}  // namespace
}  // namespace vetra::widget
