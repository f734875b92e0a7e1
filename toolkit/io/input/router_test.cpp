#include "toolkit/io/input/router.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "toolkit/io/event/op.h"
#include "toolkit/io/input/inputtest.h"
#include "toolkit/io/system/action.h"
#include "toolkit/op/clip/clip.h"

namespace vetra::io::input {
namespace {

using inputtest::FakeWindow;
using Strings = std::vector<std::string>;

std::string Str(const Event& e) {
  return std::visit(
      [](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, pointer::Event>) {
          std::string s = v.Kind.String();
          if (v.Kind == pointer::Scroll) return fmt::format("{}{}", s, v.Scroll.String());
          if (v.Kind == pointer::Press || v.Kind == pointer::Drag || v.Kind == pointer::Release) {
            s += v.Position.String();
            if (v.Priority == pointer::Grabbed) s += " grabbed";
          }
          return s;
        } else if constexpr (std::is_same_v<T, key::Event>) {
          return "key " + v.Name;
        } else if constexpr (std::is_same_v<T, key::FocusEvent>) {
          return v.Focus ? "focus" : "unfocus";
        } else if constexpr (std::is_same_v<T, key::EditEvent>) {
          return fmt::format("edit {}-{} {}", v.Range.Start, v.Range.End, v.Text);
        } else if constexpr (std::is_same_v<T, key::SnippetEvent>) {
          return fmt::format("snippet {}-{}", v.Start, v.End);
        } else if constexpr (std::is_same_v<T, key::SelectionEvent>) {
          return fmt::format("selection {}-{}", v.Start, v.End);
        } else if constexpr (std::is_same_v<T, key::CompositionEvent>) {
          return fmt::format("composition {}-{}", v.Start, v.End);
        } else if constexpr (std::is_same_v<T, transfer::DataEvent>) {
          return "data " + v.Type;
        } else if constexpr (std::is_same_v<T, transfer::RequestEvent>) {
          return "request " + v.Type;
        } else if constexpr (std::is_same_v<T, transfer::InitiateEvent>) {
          return "initiate";
        } else if constexpr (std::is_same_v<T, transfer::CancelEvent>) {
          return "transfer cancel";
        } else {
          return "system";
        }
      },
      e);
}

// A widget as the toolkit's widgets are: it reads its events, then registers its area.
struct Widget {
  image::Rectangle rect;
  std::vector<Filter> filters{};
  Strings got{};
  // Texts read from data events.
  Strings data{};
  // Runs for each event, after it is logged.
  std::function<void(const Event&, Source)> onEvent{};

  void drain(Source src) {
    while (auto e = src.Event(std::span<const Filter>(filters))) {
      got.push_back(Str(*e));
      if (auto* d = std::get_if<transfer::DataEvent>(&*e)) {
        auto r = d->Open();
        data.push_back(*transfer::ReadAll(*r));
        r->Close();
      }
      if (onEvent) onEvent(*e, src);
    }
  }
  void draw(op::Ops& ops) {
    op::clip::Stack c = op::clip::Rect(rect).Push(ops);
    event::Op(ops, this);
    c.Pop();
  }
  void layout(op::Ops& ops, Source src) {
    drain(src);
    draw(ops);
  }
  Strings take() { return std::exchange(got, {}); }
};

image::Rectangle R(int x0, int y0, int x1, int y1) { return {{x0, y0}, {x1, y1}}; }

// Lays out the widget alone for two frames with the focus on it, and forgets its events.
void focusAlone(FakeWindow& w, Widget& a) {
  w.Frame([&](op::Ops& ops, Source s) {
    a.layout(ops, s);
    s.Execute(key::FocusCmd{&a});
  });
  w.Frame([&](op::Ops& ops, Source s) { a.layout(ops, s); });
  a.take();
}

TEST(Router, FirstUseDeliversUnfocusAndCancelOncePerHandlerLife) {
  FakeWindow w;
  Widget a{R(0, 0, 10, 10)};
  a.filters = {key::FocusFilter{&a}, pointer::Filter{&a, pointer::Press | pointer::Cancel}};
  auto show = [&](op::Ops& ops, Source src) { a.layout(ops, src); };
  w.Frame(show);
  EXPECT_EQ(a.take(), (Strings{"unfocus", "Cancel"}));
  w.Frame(show);
  EXPECT_EQ(a.take(), Strings{});
  w.Frame([](op::Ops&, Source) {});  // not used: deleted at this frame
  w.Frame(show);
  EXPECT_EQ(a.take(), (Strings{"unfocus", "Cancel"}));
}

TEST(Router, UnclaimedTabMovesFocusForwardAndWraps) {
  FakeWindow w;
  Widget a{R(0, 0, 10, 10)}, b{R(20, 0, 30, 10)}, any{R(0, 50, 10, 60)};
  a.filters = {key::FocusFilter{&a}};
  b.filters = {key::FocusFilter{&b}};
  any.filters = {key::Filter{}};  // a catch-all does not take Tab
  auto show = [&](op::Ops& ops, Source src) {
    a.layout(ops, src);
    b.layout(ops, src);
    any.layout(ops, src);
  };
  w.Frame(show);
  auto focused = [&]() {
    Source s = w.Source();
    return s.Focused(&a) ? "a" : s.Focused(&b) ? "b" : "";
  };
  w.Key("Tab");
  w.Frame(show);
  EXPECT_STREQ(focused(), "a");
  w.Key("Tab");
  w.Frame(show);
  EXPECT_STREQ(focused(), "b");
  w.Key("Tab");
  w.Frame(show);
  EXPECT_STREQ(focused(), "a");
  w.Key("Tab", key::ModShift);
  w.Frame(show);
  EXPECT_STREQ(focused(), "b");
  EXPECT_EQ(a.take(), (Strings{"unfocus", "focus", "unfocus", "focus", "unfocus"}));
  EXPECT_EQ(any.take(), Strings{});

  // A filter that names Tab takes it, and the focus stays.
  Widget tab{R(0, 80, 10, 90)};
  tab.filters = {key::Filter{.Name = "Tab"}};
  auto withTab = [&](op::Ops& ops, Source src) {
    tab.layout(ops, src);  // before the catch-all, which would take any delivered key
    show(ops, src);
  };
  w.Frame(withTab);
  w.Key("Tab");
  w.Frame(withTab);
  EXPECT_STREQ(focused(), "b");
  EXPECT_EQ(tab.take(), Strings{"key Tab"});
}

TEST(Router, KeyFilterWithModifiersThroughTheRouter) {
  FakeWindow w;
  Widget ed{R(0, 0, 10, 10)};
  ed.filters = {key::FocusFilter{&ed},
                key::Filter{.Focus = &ed, .Required = key::ModCtrl, .Optional = key::ModShift, .Name = "Z"}};
  focusAlone(w, ed);
  w.Key("Z", key::ModCtrl);
  w.Key("Z", key::ModCtrl | key::ModShift);
  w.Key("Z", key::ModCtrl | key::ModAlt);
  w.Key("Z");
  w.Frame([&](op::Ops& ops, Source src) { ed.layout(ops, src); });
  EXPECT_EQ(ed.take(), (Strings{"key Z", "key Z"}));
}

TEST(Router, DeferredFocusCommandAppliesNextFrameBeforeReplayedInput) {
  FakeWindow w;
  Widget a{R(0, 0, 10, 10)}, b{R(20, 0, 30, 10)}, keys{R(0, 50, 10, 60)};
  a.filters = {key::FocusFilter{&a}};
  b.filters = {key::FocusFilter{&b}, key::Filter{.Focus = &b, .Name = "X"}};
  keys.filters = {key::Filter{.Name = "X"}};  // makes X wanted on arrival
  bool focusB = false;
  auto show = [&](op::Ops& ops, Source src) {
    b.layout(ops, src);  // b drains its focus events first
    a.layout(ops, src);
    if (focusB) {
      focusB = false;
      src.Execute(key::FocusCmd{&b});
      EXPECT_FALSE(src.Focused(&b));  // held: b already drained this frame
      w.Key("X");
      EXPECT_FALSE(src.Event(key::Filter{.Name = "X"}).has_value());  // only current events while held
    }
    keys.layout(ops, src);
  };
  w.Frame(show);
  b.take();
  focusB = true;
  w.Frame(show);
  EXPECT_TRUE(w.WantsFrame);
  EXPECT_EQ(b.take(), Strings{});
  w.Frame(show);
  EXPECT_TRUE(w.Source().Focused(&b));
  // The focus change, then the replayed key, which now finds b focused.
  EXPECT_EQ(b.take(), (Strings{"focus", "key X"}));
}

TEST(Router, ImmediateCommandReinterpretsLaterInput) {
  FakeWindow w;
  Widget a{R(0, 0, 10, 10)};
  a.filters = {key::FocusFilter{&a}, key::Filter{.Focus = &a, .Name = "X"}};
  Widget other{R(0, 50, 10, 60)};
  other.filters = {key::Filter{.Name = "X"}};
  w.Frame([&](op::Ops& ops, Source src) {
    a.layout(ops, src);
    other.layout(ops, src);
  });
  a.take();
  w.Key("X");
  w.Frame([&](op::Ops& ops, Source src) {
    src.Execute(key::FocusCmd{&a});  // before a reads: immediate
    EXPECT_TRUE(src.Focused(&a));
    a.layout(ops, src);
    other.layout(ops, src);
  });
  EXPECT_EQ(a.take(), (Strings{"focus", "key X"}));
  EXPECT_EQ(other.take(), Strings{});
}

TEST(Router, KeyPressesQueuedBeforeAFrame) {
  FakeWindow w;
  Widget wa{R(0, 0, 1, 1)}, wb{R(0, 2, 1, 3)};
  wa.filters = {key::Filter{.Name = "A"}};
  wb.filters = {key::Filter{.Name = "B"}};
  w.Frame([&](op::Ops& ops, Source src) {
    wa.layout(ops, src);
    wb.layout(ops, src);
  });
  w.Key("A");
  w.Key("B");
  w.Frame([&](op::Ops& ops, Source src) {
    wb.layout(ops, src);  // takes the second press; the first stays available
    wa.layout(ops, src);
  });
  EXPECT_EQ(wb.take(), Strings{"key B"});
  EXPECT_EQ(wa.take(), Strings{"key A"});

  w.Key("A");
  w.Key("B");
  w.Frame([&](op::Ops& ops, Source src) { wb.layout(ops, src); });  // nobody takes A
  w.Frame([&](op::Ops& ops, Source src) { wa.layout(ops, src); });  // dropped by then
  EXPECT_EQ(wa.take(), Strings{});
}

TEST(Router, WheelScrollBubblesWhatTheListCannotTake) {
  struct Case {
    int listMax;
    Strings list, page;
  };
  const Case cases[] = {
      {10, {"Scroll(0,10)"}, {"Scroll(0,20)"}},
      {50, {"Scroll(0,30)"}, {}},
      {0, {"Scroll(0,0)"}, {"Scroll(0,30)"}},
  };
  for (const auto& c : cases) {
    FakeWindow w;
    Widget page{R(0, 0, 400, 400)}, list{R(0, 0, 200, 200)};
    page.filters = {pointer::Filter{&page, pointer::Scroll, {}, {0, 100}}};
    list.filters = {pointer::Filter{&list, pointer::Scroll, {}, {0, c.listMax}}};
    auto show = [&](op::Ops& ops, Source src) {
      page.drain(src);
      list.drain(src);
      op::clip::Stack pc = op::clip::Rect(page.rect).Push(ops);
      event::Op(ops, &page);
      list.draw(ops);
      pc.Pop();
    };
    w.Frame(show);
    w.Scroll({50, 50}, {0, 30});
    w.Frame(show);
    EXPECT_EQ(list.take(), c.list) << c.listMax;
    EXPECT_EQ(page.take(), c.page) << c.listMax;
  }
}

TEST(Router, PressGrabAndDrag) {
  FakeWindow w;
  Widget under{R(0, 0, 100, 100)}, over{R(0, 0, 100, 100)};
  auto kinds = pointer::Press | pointer::Release | pointer::Drag | pointer::Cancel;
  under.filters = {pointer::Filter{&under, kinds}};
  over.filters = {pointer::Filter{&over, kinds}};
  over.onEvent = [&](const Event& e, Source src) {
    if (auto* p = std::get_if<pointer::Event>(&e); p && p->Kind == pointer::Press) {
      src.Execute(pointer::GrabCmd{&over, p->PointerID});
    }
  };
  auto show = [&](op::Ops& ops, Source src) {
    under.layout(ops, src);
    op::PassStack ps = op::PassOp{}.Push(ops);
    over.layout(ops, src);
    ps.Pop();
  };
  w.Frame(show);
  under.take();
  over.take();
  w.Press({10, 10});
  w.Frame(show);
  w.Move({20, 20}, pointer::Mouse, 0, true);
  w.Frame(show);
  w.Release({20, 20});
  w.Frame(show);
  EXPECT_EQ(under.take(), (Strings{"Press(10,10)", "Cancel"}));
  EXPECT_EQ(over.take(), (Strings{"Press(10,10)", "Drag(20,20) grabbed", "Release(20,20) grabbed"}));
}

TEST(Router, SinglePressIsGrabbedAtOnceAndPositionsAreLocal) {
  FakeWindow w;
  Widget a{R(0, 0, 10, 10)};
  a.filters = {pointer::Filter{&a, pointer::Press}};
  auto show = [&](op::Ops& ops, Source src) {
    a.drain(src);
    op::TransformStack t = op::Offset({100, 50}).Push(ops);
    a.draw(ops);
    t.Pop();
  };
  w.Frame(show);
  w.Press({105, 53});
  w.Frame(show);
  EXPECT_EQ(a.take(), Strings{"Press(5,3) grabbed"});
}

TEST(Router, EnterAndLeaveFollowContentUnderAStillMouse) {
  FakeWindow w;
  Widget a{R(0, 0, 10, 10)};
  a.filters = {pointer::Filter{&a, pointer::Enter | pointer::Leave}};
  auto show = [&](op::Ops& ops, Source src) { a.layout(ops, src); };
  w.Frame(show);
  w.Move({5, 5});
  w.Frame(show);
  EXPECT_EQ(a.take(), Strings{"Enter"});
  a.rect = R(100, 100, 110, 110);
  w.Frame(show);  // the area moved away from the mouse
  w.Frame(show);
  EXPECT_EQ(a.take(), Strings{"Leave"});
  a.rect = R(0, 0, 10, 10);
  w.Frame(show);
  w.Frame(show);
  EXPECT_EQ(a.take(), Strings{"Enter"});
}

TEST(Router, DragAndDrop) {
  FakeWindow w;
  Widget src{R(0, 0, 100, 100)}, dst{R(200, 0, 300, 100)};
  src.filters = {transfer::SourceFilter{&src, "image/png"}};
  dst.filters = {transfer::TargetFilter{&dst, "text/plain"}, transfer::TargetFilter{&dst, "image/png"}};
  src.onEvent = [&](const Event& e, Source s) {
    if (auto* r = std::get_if<transfer::RequestEvent>(&e)) {
      s.Execute(transfer::OfferCmd{&src, r->Type, transfer::StringReader("PNG")});
    }
  };
  auto show = [&](op::Ops& ops, Source s) {
    src.layout(ops, s);
    dst.layout(ops, s);
  };
  w.Frame(show);
  w.Press({50, 50});
  w.Move({60, 50}, pointer::Mouse, 0, true);  // the transfer starts over the source
  w.Move({250, 50}, pointer::Mouse, 0, true);
  w.Frame(show);
  EXPECT_EQ(dst.take(), Strings{"initiate"});
  w.Release({250, 50});
  for (int i = 0; i < 3; i++) w.Frame(show);
  EXPECT_EQ(src.take(), (Strings{"request image/png", "transfer cancel"}));
  EXPECT_EQ(dst.take(), (Strings{"data image/png", "transfer cancel"}));
  EXPECT_EQ(dst.data, Strings{"PNG"});
}

TEST(Router, DropOutsideAnyTargetCancels) {
  FakeWindow w;
  Widget src{R(0, 0, 100, 100)}, dst{R(200, 0, 300, 100)};
  src.filters = {transfer::SourceFilter{&src, "text/plain"}};
  dst.filters = {transfer::TargetFilter{&dst, "text/plain"}};
  auto show = [&](op::Ops& ops, Source s) {
    src.layout(ops, s);
    dst.layout(ops, s);
  };
  w.Frame(show);
  w.Press({50, 50});
  w.Move({60, 50}, pointer::Mouse, 0, true);
  w.Move({150, 150}, pointer::Mouse, 0, true);
  w.Release({150, 150});
  w.Frame(show);
  EXPECT_EQ(src.take(), Strings{"transfer cancel"});
  EXPECT_EQ(dst.take(), (Strings{"initiate", "transfer cancel"}));
}

TEST(Router, ClipboardReadsAndWrites) {
  FakeWindow w;
  w.Clipboard = "剪贴板";
  Widget a{R(0, 0, 10, 10)}, b{R(20, 0, 30, 10)};
  a.filters = {transfer::TargetFilter{&a, "application/text"}};
  b.filters = {transfer::TargetFilter{&b, "application/text"}};
  bool read = true;
  auto show = [&](op::Ops& ops, Source s) {
    a.layout(ops, s);
    b.layout(ops, s);
    if (read) {
      s.Execute(clipboard::ReadCmd{&a});
      s.Execute(clipboard::ReadCmd{&b});
      s.Execute(clipboard::ReadCmd{&a});
      read = false;
    }
  };
  w.Frame(show);
  EXPECT_EQ(w.ClipboardReads, 1);
  w.Frame(show);
  w.Frame(show);
  EXPECT_EQ(w.ClipboardReads, 1);
  EXPECT_EQ(a.data, Strings{"剪贴板"});
  EXPECT_EQ(b.data, Strings{"剪贴板"});

  w.Frame([&](op::Ops&, Source s) {
    s.Execute(clipboard::WriteCmd{"application/text", transfer::StringReader("secret"), true});
  });
  EXPECT_EQ(w.Clipboard, "secret");
  EXPECT_TRUE(w.ClipboardSensitive);
}

TEST(Router, UnopenedDataStreamsAreClosedAtTheNextFrame) {
  struct tracked : transfer::ReadCloser {
    int* closed;
    explicit tracked(int* c) : closed(c) {}
    base::Result<size_t> Read(std::span<std::byte>) override { return size_t(0); }
    void Close() override { (*closed)++; }
  };
  int closed = 0;
  // Driven by hand: the scripted window would answer the request with data of its own.
  Router r;
  op::Ops ops;
  Widget a{R(0, 0, 10, 10)}, b{R(20, 0, 30, 10)};
  a.filters = {transfer::TargetFilter{&a, "application/text"}};
  b.filters = {transfer::TargetFilter{&b, "application/text"}};
  Source s(&r);
  a.layout(ops, s);
  b.layout(ops, s);
  s.Execute(clipboard::ReadCmd{&a});
  s.Execute(clipboard::ReadCmd{&b});
  r.Frame(ops);
  EXPECT_TRUE(r.ClipboardRequested());
  int opened = 0;
  r.Queue(transfer::DataEvent{"application/text", [&] {
                                opened++;
                                return std::make_shared<tracked>(&closed);
                              }});
  EXPECT_EQ(opened, 2);  // one stream for each receiver
  EXPECT_EQ(closed, 0);
  ops.Reset();
  r.Frame(ops);
  EXPECT_EQ(closed, 2);
}

TEST(Router, RevealFocusScrollsTheFocusedWidgetIntoView) {
  struct Case {
    image::Rectangle rect;
    Strings want;
  };
  const Case cases[] = {
      {R(10, 10, 100, 100), {}},
      {R(10, 580, 100, 630), {"Scroll(0,30)"}},
      {R(10, -10, 100, 50), {"Scroll(0,-10)"}},
      {R(10, -100, 100, 700), {}},
  };
  for (const auto& c : cases) {
    FakeWindow w;
    Widget a{c.rect};
    a.filters = {key::FocusFilter{&a}, pointer::Filter{&a, pointer::Scroll, {-1000, 1000}, {-1000, 1000}}};
    auto show = [&](op::Ops& ops, Source s) { a.layout(ops, s); };
    focusAlone(w, a);
    w.Router().RevealFocus(R(0, 0, 800, 600));
    w.Frame(show);
    EXPECT_EQ(a.take(), c.want) << c.rect.String();
  }
}

TEST(Router, InvalidateKeepsTheEarliestWakeup) {
  FakeWindow w;
  auto now = std::chrono::steady_clock::now();
  using std::chrono::milliseconds;
  w.Frame([&](op::Ops&, Source s) {
    s.Execute(op::InvalidateCmd{now + milliseconds(50)});
    s.Execute(op::InvalidateCmd{now + milliseconds(100)});
  });
  ASSERT_TRUE(w.WakeAt.has_value());
  EXPECT_EQ(*w.WakeAt, now + milliseconds(50));
  w.Frame([&](op::Ops&, Source) {});
  EXPECT_FALSE(w.WantsFrame);
  w.Frame([&](op::Ops&, Source s) { s.Execute(op::InvalidateCmd{}); });
  EXPECT_EQ(*w.WakeAt, Router::Time{});
}

TEST(Router, ActionAndCursorUnderThePointer) {
  FakeWindow w;
  w.Frame([&](op::Ops& ops, Source) {
    op::clip::Stack c = op::clip::Rect(R(0, 0, 800, 40)).Push(ops);
    system::ActionInputOp{system::ActionMove}.Add(ops);
    pointer::CursorGrab.Add(ops);
    c.Pop();
  });
  auto act = w.Router().ActionAt({100, 10});
  ASSERT_TRUE(act.has_value());
  EXPECT_EQ(*act, system::ActionMove);
  EXPECT_FALSE(w.Router().ActionAt({100, 50}).has_value());
  w.Move({100, 10});
  EXPECT_EQ(w.Cursor, pointer::CursorGrab);
  w.Move({100, 50});
  EXPECT_EQ(w.Cursor, pointer::CursorDefault);
}

TEST(Router, TextInputStateHintAndEditorState) {
  FakeWindow w;
  Widget ed{R(0, 0, 100, 20)}, other{R(0, 40, 100, 60)};
  ed.filters = {key::FocusFilter{&ed}};
  other.filters = {key::FocusFilter{&other}};
  auto show = [&](op::Ops& ops, Source s) {
    ed.drain(s);
    other.layout(ops, s);
    op::TransformStack t = op::Offset({5, 7}).Push(ops);
    ed.draw(ops);
    key::InputHintOp{&ed, key::HintEmail}.Add(ops);
    t.Pop();
  };
  w.Frame([&](op::Ops& ops, Source s) {
    show(ops, s);
    s.Execute(key::FocusCmd{&ed});
    s.Execute(key::SoftKeyboardCmd{true});
    s.Execute(key::SelectionCmd{&ed, {2, 4}, {{1, 2}, 10, 3}, {}});
    s.Execute(key::SelectionCmd{&other, {9, 9}, {}, {}});  // not focused: ignored
    s.Execute(key::SnippetCmd{&ed, {{5, 10}, "hello"}});
  });
  EXPECT_EQ(w.Keyboard, TextInputOpen);
  EXPECT_EQ(w.Hint, key::HintEmail);
  EXPECT_EQ(w.Editor.Selection.Range, (key::Range{2, 4}));
  EXPECT_EQ(w.Editor.Snippet.Text, "hello");
  EXPECT_EQ(w.Editor.Selection.Transform, f32::AffineId().Offset({5, 7}));
  w.Frame(show);
  EXPECT_EQ(w.Keyboard, TextInputKeep);  // read once

  // The input method's insertion, a widened snippet request and a reversed composition.
  w.Router().Queue(key::EditEvent{{5, 5}, "好"}, key::SnippetEvent{7, 12}, key::SelectionEvent{6, 6},
                   key::CompositionEvent{8, 3});
  w.Frame(show);
  EXPECT_EQ(ed.take(), (Strings{"unfocus", "focus", "edit 5-5 好", "snippet 5-12", "selection 6-6",
                                "composition 3-8"}));
}

TEST(Router, LosingWindowFocusCancelsPointersAndUnfocuses) {
  FakeWindow w;
  Widget a{R(0, 0, 10, 10)};
  a.filters = {key::FocusFilter{&a}, pointer::Filter{&a, pointer::Press | pointer::Cancel}};
  auto show = [&](op::Ops& ops, Source s) { a.layout(ops, s); };
  focusAlone(w, a);
  w.WindowFocus(false);
  w.Frame(show);
  EXPECT_EQ(a.take(), (Strings{"Cancel", "unfocus"}));
}

TEST(Router, ValueTexts) {
  EXPECT_EQ(String(TextInputKeep), "Keep");
  EXPECT_EQ(String(TextInputOpen), "Open");
  EXPECT_EQ(String(ClickGesture), "Click");
  EXPECT_EQ(String(SemanticGestures{}), "");
  EXPECT_DEATH(String(TextInputState(7)), "unexpected value");
  Router r;
  EXPECT_DEATH(r.Queue(transfer::InitiateEvent{}), "unknown event type");
}

// Lists no writer makes: pops of what was never pushed stop the program with the toolkit's
// own message instead of reading past the router's stacks.
TEST(RouterDeathTest, UnbalancedPopsInTheList) {
  auto raw = [](op::Ops& o, uint8_t t) { o.Internal.Write(internal::ops::Size(t))[0] = t; };
  struct Case {
    const char* name;
    std::function<void(op::Ops&)> build;
  };
  const Case cases[] = {
      {"clip popped with none pushed", [&](op::Ops& o) { raw(o, internal::ops::OpPopClip); }},
      {"clip popped twice",
       [&](op::Ops& o) {
         auto c = op::clip::Rect(R(0, 0, 10, 10)).Push(o);
         c.Pop();
         raw(o, internal::ops::OpPopClip);
       }},
      {"clip popped after a load returned to the root",
       [&](op::Ops& o) {
         (void)op::clip::Rect(R(0, 0, 10, 10)).Push(o);
         raw(o, internal::ops::OpLoad);
         raw(o, internal::ops::OpPopClip);
       }},
      {"transform popped with none pushed", [&](op::Ops& o) { raw(o, internal::ops::OpPopTransform); }},
      {"pass popped with none pushed", [&](op::Ops& o) { raw(o, internal::ops::OpPopPass); }},
  };
  for (const Case& c : cases) {
    EXPECT_DEATH(
        {
          op::Ops o;
          c.build(o);
          Router r;
          r.Frame(o);
        },
        "unbalanced operation")
        << c.name;
  }
}

TEST(Router, SavedTransformsOfAnyIdCostOneEntry) {
  // The largest id is kept and loaded without room for every smaller one: the widget's area
  // sits under the saved offset, not the one pushed after the save.
  auto save = [](op::Ops& o, uint8_t t, uint32_t id) {
    std::span<uint8_t> d = o.Internal.Write(internal::ops::Size(t));
    d[0] = t;
    internal::ops::PutU32(&d[1], id);
  };
  FakeWindow w;
  Widget a{R(0, 0, 10, 10)};
  a.filters = {pointer::Filter{&a, pointer::Press}};
  auto show = [&](op::Ops& o, Source src) {
    (void)op::Offset(image::Pt(5, 7)).Push(o);
    save(o, internal::ops::OpSave, 0xFFFFFFFF);
    (void)op::Offset(image::Pt(100, 100)).Push(o);
    save(o, internal::ops::OpLoad, 0xFFFFFFFF);
    a.layout(o, src);
  };
  w.Frame(show);
  a.take();
  w.Press(f32::Pt(8, 9));
  w.Frame(show);
  EXPECT_EQ(a.take(), Strings{"Press(3,2) grabbed"});
}

// What is laid out with a source without keys (a page under an open dialog) has no keyboard:
// it loses the focus it had, hears no key, text or focus event, and cannot take the focus back;
// Tab walks only what has the keyboard; pointer events still arrive; and the field gets the
// keys again once it is laid out with the whole source.
TEST(Source, WithoutKeysNeitherHasNorTakesTheKeyboard) {
  FakeWindow w;
  Widget behind{R(0, 0, 10, 10)}, own{R(0, 20, 10, 30)};
  behind.filters = {key::FocusFilter{&behind}, key::Filter{.Focus = &behind, .Name = "X"},
                    pointer::Filter{&behind, pointer::Press}};
  own.filters = {key::FocusFilter{&own}, key::Filter{.Focus = &own, .Name = "X"}};
  bool open = false;
  auto show = [&](op::Ops& ops, Source src) {
    Source under = open ? src.WithoutKeys() : src;
    behind.layout(ops, under);
    if (open) own.layout(ops, src);
  };
  focusAlone(w, behind);
  ASSERT_TRUE(w.Source().Focused(&behind));
  open = true;
  w.Frame(show);
  EXPECT_FALSE(w.Source().Focused(&behind));
  EXPECT_FALSE(w.KeyboardShown);
  own.take();

  w.Key("X");
  w.Commit("好");
  w.Key("Tab");
  w.Press({5, 5});
  w.Frame([&](op::Ops& ops, Source src) {
    show(ops, src);
    src.WithoutKeys().Execute(key::FocusCmd{&behind});
    EXPECT_FALSE(src.WithoutKeys().Focused(&behind));
  });
  w.Frame(show);
  EXPECT_EQ(behind.take(), Strings{"Press(5,5) grabbed"});
  EXPECT_TRUE(w.Source().Focused(&own));  // Tab found only the dialog's own field
  w.Key("X");
  w.Frame(show);
  EXPECT_EQ(own.take(), (Strings{"focus", "key X"}));

  open = false;
  w.Frame(show);
  w.Frame([&](op::Ops& ops, Source src) {
    show(ops, src);
    src.Execute(key::FocusCmd{&behind});
  });
  w.Key("X");
  w.Frame(show);
  EXPECT_EQ(behind.take(), (Strings{"focus", "key X"}));
}

// While a frame lays out a focus scope (an open dialog), Tab, Shift+Tab and the arrows walk only
// the widgets inside it, whatever else asks for the focus with the whole source (a title bar's
// buttons, a header's): a focus outside lets go when the scope comes, and no key reaches what is
// outside. A press that focuses a widget outside keeps that focus. When the scope goes, the
// widget focused before it has the focus back, unless another has it by then.
TEST(Source, FocusScopeKeepsTheFocusInside) {
  FakeWindow w;
  Widget bar{R(0, 0, 10, 10)}, header{R(20, 0, 30, 10)}, ok{R(0, 40, 10, 50)}, cancel{R(20, 40, 30, 50)};
  for (Widget* x : {&bar, &header, &ok, &cancel}) {
    x->filters = {key::FocusFilter{x}, key::Filter{.Focus = x, .Name = "Space"}};
  }
  bool open = false;
  auto show = [&](op::Ops& ops, Source src) {
    bar.layout(ops, src);
    header.layout(ops, src);
    if (!open) return;
    Source scope = src.FocusScope();
    ok.layout(ops, scope);
    cancel.layout(ops, scope);
  };
  auto focused = [&]() -> std::string {
    const std::pair<const Widget*, const char*> all[] = {{&bar, "bar"}, {&header, "header"}, {&ok, "ok"}, {&cancel, "cancel"}};
    for (auto [x, name] : all) {
      if (w.Source().Focused(x)) return name;
    }
    return "none";
  };
  auto takeAll = [&] {
    for (Widget* x : {&bar, &header, &ok, &cancel}) x->take();
  };
  w.Frame(show);
  w.Key("Tab");
  w.Frame(show);
  w.Key("Tab");
  w.Frame(show);
  ASSERT_EQ(focused(), "header");
  takeAll();

  open = true;
  w.Frame(show);
  w.Frame(show);
  EXPECT_EQ(focused(), "none");
  EXPECT_EQ(header.take(), Strings{"unfocus"});
  const char* forward[] = {"ok", "cancel", "ok", "cancel", "ok"};
  for (const char* want : forward) {
    w.Key("Tab");
    w.Key("Space");
    w.Frame(show);
    EXPECT_EQ(focused(), want);
  }
  EXPECT_EQ(focused(), "ok");
  w.Key("Tab", key::ModShift);
  w.Frame(show);
  EXPECT_EQ(focused(), "cancel");
  w.Key("Tab", key::ModShift);
  w.Frame(show);
  EXPECT_EQ(focused(), "ok");
  for (FocusDirection d : {FocusLeft, FocusUp, FocusRight, FocusDown, FocusRight}) {
    w.MoveFocus(d);
    w.Frame(show);
    EXPECT_NE(focused(), "bar");
    EXPECT_NE(focused(), "header");
  }
  EXPECT_TRUE(bar.take().empty());
  EXPECT_TRUE(header.take().empty());
  Strings keys = ok.take();
  EXPECT_EQ(std::count(keys.begin(), keys.end(), "key Space"), 3);

  // The scope goes: the header has the focus back.
  open = false;
  w.Frame(show);
  w.Frame(show);
  EXPECT_EQ(focused(), "header");
  EXPECT_EQ(header.take(), Strings{"focus"});

  // A widget outside that takes the focus itself while the scope is open keeps it, and keeps it
  // when the scope goes.
  open = true;
  w.Frame(show);
  w.Frame([&](op::Ops& ops, Source src) {
    show(ops, src);
    src.Execute(key::FocusCmd{&bar});
  });
  w.Frame(show);
  EXPECT_EQ(focused(), "bar");
  open = false;
  w.Frame(show);
  w.Frame(show);
  EXPECT_EQ(focused(), "bar");
  // Without a scope Tab walks everything again.
  takeAll();
  for (const char* want : {"header", "bar", "header"}) {
    w.Key("Tab");
    w.Frame(show);
    EXPECT_EQ(focused(), want);
  }
}

TEST(Source, ZeroAndDisabledSourcesDoNothing) {
  FakeWindow w;
  int a = 0;
  Source zero;
  EXPECT_FALSE(zero.Enabled());
  EXPECT_FALSE(zero.Event(key::FocusFilter{&a}).has_value());
  Source off = w.Source().Disabled();
  EXPECT_FALSE(off.Enabled());
  EXPECT_FALSE(off.Event(key::FocusFilter{&a}).has_value());
  off.Execute(key::FocusCmd{&a});
  EXPECT_FALSE(w.Source().Focused(&a));
}

}  // namespace
}  // namespace vetra::io::input
