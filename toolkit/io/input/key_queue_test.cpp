#include "toolkit/io/input/key_queue.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace vetra::io::input::detail {
namespace {

TEST(KeyFilter, Matching) {
  int editor = 0, other = 0;
  const key::Filter undo{.Required = key::ModCtrl, .Optional = key::ModShift, .Name = "Z"};
  const key::Filter any{};
  const key::Filter tab{.Name = "Tab"};
  const key::Filter otherOnly{.Focus = &other, .Name = "Z"};
  struct Case {
    const char* name;
    const key::Filter& f;
    key::Event e;
    bool system;
    bool want;
  };
  const Case cases[] = {
      {"ctrl+z", undo, {"Z", key::ModCtrl}, false, true},
      {"ctrl+shift+z", undo, {"Z", key::ModCtrl | key::ModShift}, false, true},
      {"ctrl+alt+z", undo, {"Z", key::ModCtrl | key::ModAlt}, false, false},
      {"z alone", undo, {"Z", {}}, false, false},
      {"ctrl+y", undo, {"Y", key::ModCtrl}, false, false},
      {"catch-all takes a plain key", any, {"A", {}}, false, true},
      {"catch-all refuses modifiers it does not allow", any, {"A", key::ModCtrl}, false, false},
      {"catch-all misses a system tab", any, {"Tab", {}}, true, false},
      {"a tab filter takes a system tab", tab, {"Tab", {}}, true, true},
      {"focus filter while another tag is focused", otherOnly, {"Z", {}}, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(keyFilterMatch(&editor, c.f, c.e, c.system), c.want) << c.name;
  }
  EXPECT_TRUE(keyFilterMatch(&other, otherOnly, {"Z", {}}, false));
}

// A frame of focusable widgets registered in the given order with the given window bounds.
struct Layout {
  handlerMap handlers;
  keyQueue q;
  keyState state;
  std::array<int, 8> tags{};

  explicit Layout(const std::vector<image::Rectangle>& bounds) {
    q.Reset();
    for (size_t i = 0; i < bounds.size(); i++) {
      handler& h = handlers[&tags[i]];
      h.filter.focusable = true;
      q.inputOp(&tags[i], h.key, {}, int64_t(i), bounds[i]);
    }
    q.Frame(handlers, state);
  }
  int index(event::Tag t) const {
    for (size_t i = 0; i < tags.size(); i++) {
      if (t == event::Tag(&tags[i])) return int(i);
    }
    return -1;
  }
  int focusedIndex() const { return index(state.focus); }
  std::vector<int> orderIndexes() const {
    std::vector<int> out;
    for (const auto& e : q.dirOrder()) out.push_back(index(e.tag));
    return out;
  }
  std::vector<int> rows() const {
    std::vector<int> out;
    for (const auto& e : q.dirOrder()) out.push_back(e.row);
    return out;
  }
};

image::Rectangle R(int x0, int y0, int x1, int y1) { return {{x0, y0}, {x1, y1}}; }

TEST(FocusLayout, Rows) {
  struct Case {
    const char* name;
    std::vector<image::Rectangle> bounds;
    std::vector<int> order;
    std::vector<int> rows;
  };
  const Case cases[] = {
      {"A tall, B and C beside it", {R(0, 0, 10, 100), R(20, 0, 30, 40), R(40, 50, 50, 90)}, {0, 1, 2}, {0, 0, 0}},
      {"B first: A's centre lies below B", {R(20, 0, 30, 40), R(0, 0, 10, 100), R(40, 50, 50, 90)}, {0, 1, 2},
       {0, 1, 1}},
      {"centres exactly on the first one's bottom", {R(0, 0, 10, 20), R(40, 10, 50, 30), R(20, 0, 30, 40)}, {0, 2, 1},
       {0, 0, 0}},
      {"rows read right to left are sorted", {R(50, 0, 60, 10), R(0, 0, 10, 10), R(0, 20, 10, 30)}, {1, 0, 2},
       {0, 0, 1}},
  };
  for (const auto& c : cases) {
    Layout l(c.bounds);
    EXPECT_EQ(l.orderIndexes(), c.order) << c.name;
    EXPECT_EQ(l.rows(), c.rows) << c.name;
  }
}

TEST(FocusLayout, Moves) {
  // Three buttons in a row (0, 1, 2) and a text field (3) below the middle one.
  const std::vector<image::Rectangle> form{R(0, 0, 100, 40), R(120, 0, 220, 40), R(240, 0, 340, 40),
                                           R(100, 60, 240, 100)};
  struct Case {
    const char* name;
    int from;  // -1: nothing focused
    FocusDirection dir;
    int want;  // -1: nothing focused afterwards
  };
  const Case cases[] = {
      {"down from the left button reaches the field", 0, FocusDown, 3},
      {"up from the field reaches the middle button", 3, FocusUp, 1},
      {"right from the right button does nothing", 2, FocusRight, 2},
      {"left from the left button does nothing", 0, FocusLeft, 0},
      {"right within the row", 0, FocusRight, 1},
      {"up from the top row does nothing", 1, FocusUp, 1},
      {"down from the bottom row does nothing", 3, FocusDown, 3},
      {"forward with nothing focused takes the first", -1, FocusForward, 0},
      {"backward with nothing focused takes the last", -1, FocusBackward, 3},
      {"forward from the last wraps to the first", 3, FocusForward, 0},
      {"backward from the first wraps to the last", 0, FocusBackward, 3},
      {"down with nothing focused takes the first entry", -1, FocusDown, 0},
  };
  for (const auto& c : cases) {
    Layout l(form);
    std::vector<taggedEvent> out;
    if (c.from >= 0) l.q.Focus(l.state, &l.tags[size_t(c.from)], out);
    out.clear();
    l.q.MoveFocus(l.handlers, l.state, c.dir, out);
    EXPECT_EQ(l.focusedIndex(), c.want) << c.name;
    EXPECT_EQ(out.empty(), c.want == c.from) << c.name;
  }
}

TEST(FocusLayout, EmptyLayoutMovesNothing) {
  Layout l({});
  std::vector<taggedEvent> out;
  l.q.MoveFocus(l.handlers, l.state, FocusForward, out);
  EXPECT_FALSE(l.state.focus);
  EXPECT_TRUE(out.empty());
}

TEST(Focus, EventsTextInputAndEditorState) {
  int a = 0, b = 0;
  struct Case {
    const char* name;
    event::Tag from, to;
    TextInputState before, after;
    std::vector<std::pair<const int*, bool>> events;
    bool keepsContent;
  };
  const Case cases[] = {
      {"same tag: nothing", &a, &a, TextInputKeep, TextInputKeep, {}, true},
      {"clear: unfocus and close", &a, {}, TextInputOpen, TextInputClose, {{&a, false}}, false},
      {"move keeps a pending open", &a, &b, TextInputOpen, TextInputOpen, {{&a, false}, {&b, true}}, false},
      {"move turns keep into close", &a, &b, TextInputKeep, TextInputClose, {{&a, false}, {&b, true}}, false},
      {"first focus", {}, &b, TextInputKeep, TextInputClose, {{&b, true}}, false},
  };
  for (const auto& c : cases) {
    keyQueue q;
    keyState s{c.from, c.before, {}};
    s.content.Snippet.Text = "kept";
    std::vector<taggedEvent> out;
    q.Focus(s, c.to, out);
    EXPECT_EQ(s.focus, c.to) << c.name;
    EXPECT_EQ(s.state, c.after) << c.name;
    EXPECT_EQ(s.content.Snippet.Text == "kept", c.keepsContent) << c.name;
    ASSERT_EQ(out.size(), c.events.size()) << c.name;
    for (size_t i = 0; i < out.size(); i++) {
      EXPECT_EQ(out[i].tag, event::Tag(c.events[i].first)) << c.name;
      EXPECT_EQ(std::get<key::FocusEvent>(out[i].event).Focus, c.events[i].second) << c.name;
    }
  }
}

TEST(Focus, FrameDropsAFocusThatIsGone) {
  Layout l({R(0, 0, 10, 10)});
  std::vector<taggedEvent> out;
  l.q.Focus(l.state, &l.tags[0], out);
  l.state.state = TextInputOpen;
  l.handlers[&l.tags[0]].key.Reset();  // not drawn in the next frame
  l.q.Reset();
  l.q.Frame(l.handlers, l.state);
  EXPECT_FALSE(l.state.focus);
  EXPECT_EQ(l.state.state, TextInputClose);
}

TEST(Clipboard, ReadsAreAbsorbedAndWritesTakenOnce) {
  int a = 0, b = 0;
  clipboardQueue q;
  clipboardState s;
  q.ProcessReadClipboard(s, &a);
  q.ProcessReadClipboard(s, &a);
  q.ProcessReadClipboard(s, &b);
  EXPECT_EQ(s.receivers.size(), 2u);
  EXPECT_TRUE(q.ClipboardRequested(s));
  EXPECT_FALSE(q.ClipboardRequested(s));

  q.ProcessWriteClipboard({"application/text", transfer::StringReader(""), true});
  auto w = q.WriteClipboard();
  ASSERT_TRUE(w.has_value());  // empty data is still a write
  EXPECT_EQ(w->text, "");
  EXPECT_TRUE(q.ClipboardSensitive());
  EXPECT_FALSE(q.WriteClipboard().has_value());
}

TEST(Clipboard, FailingWriteIsDroppedAndItsStreamClosed) {
  struct failing : transfer::ReadCloser {
    bool closed = false;
    base::Result<size_t> Read(std::span<std::byte>) override { return base::Fail("broken"); }
    void Close() override { closed = true; }
  };
  auto r = std::make_shared<failing>();
  clipboardQueue q;
  q.ProcessWriteClipboard({"application/text", r, false});
  EXPECT_TRUE(r->closed);
  EXPECT_FALSE(q.WriteClipboard().has_value());
}

}  // namespace
}  // namespace vetra::io::input::detail
