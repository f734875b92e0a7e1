// Inputs that reach an editor through the window before one frame land as they would one a
// frame: typed text after a key that moved the caret, after a paste, after a click, and a paste
// whose text arrives after the key that follows it.
#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <random>

#include "toolkit/app/app.h"
#include "toolkit/app/apptest.h"
#include "toolkit/app/driver.h"
#include "toolkit/io/transfer/transfer.h"
#include "toolkit/widget/editor_diff.h"
#include "toolkit/widget/testshaper.h"

namespace {

using namespace vetra;
namespace key = io::key;

// A real Window on the fake back end around one editor, fed as the X11 and Wayland back ends
// feed it: keys as key events, their text through EditorInsert, a paste's text as a DataEvent
// when the window has asked for it. With lateData the text comes with the next input, after it,
// as a clipboard owner's answer does when the next key is quicker.
class editorWindow {
 public:
  editorWindow(app::apptest::Installed& installed, bool lateData) : late_(lateData) {
    w_.Event();  // the view
    fake_ = installed.fake;
    w_.Event();  // the configuration
    fake_->OnReadClipboard = [this] {
      // Each paste reads what was on the clipboard when its key was typed.
      if (clipboard_.empty()) return false;
      reads_.push_back(clipboard_.front());
      clipboard_.pop_front();
      return true;
    };
    Frame();
    Click({5, 5});
    Settle();
  }

  void Key(std::string_view name, key::Modifiers mods = {}) {
    fake_->Send(io::input::Event{key::Event{std::string(name), mods, key::Press}});
    fake_->Send(io::input::Event{key::Event{std::string(name), mods, key::Release}});
    arrive();
  }
  void Commit(std::string_view text) {
    fake_->Callbacks().EditorInsert(text);
    arrive();
  }
  void Paste(std::string text) {
    clipboard_.push_back(std::move(text));
    Key("V", key::ModCtrl);
  }
  void Click(f32::Point at) {
    now_ += std::chrono::seconds(1);
    const auto t = now_.time_since_epoch();
    fake_->Send(io::input::Event{io::pointer::Event{.Kind = io::pointer::Press, .Source = io::pointer::Mouse,
                                                    .Time = t, .Buttons = io::pointer::ButtonPrimary,
                                                    .Position = at}});
    fake_->Send(io::input::Event{
        io::pointer::Event{.Kind = io::pointer::Release, .Source = io::pointer::Mouse, .Time = t, .Position = at}});
    arrive();
  }

  void Frame() {
    fake_->RequestFrame();
    app::FrameEvent f;
    for (;;) {
      app::Event e = w_.Event();
      if (auto* fe = std::get_if<app::FrameEvent>(&e)) {
        f = std::move(*fe);
        break;
      }
    }
    op::Ops ops;
    layout::Context gtx = app::NewContext(ops, f);
    gtx.Now = now_;
    // A page's save shortcut, read before the editor takes the frame's input, as the file
    // page reads it: what it saves is the editor's text then.
    const io::input::Filter save[] = {key::Filter{.Required = key::ModCtrl, .Name = "S"}};
    while (auto ev = gtx.Source.Event(std::span<const io::input::Filter>(save))) {
      if (auto* k = std::get_if<key::Event>(&*ev); k && k->State == key::Press) saved_.push_back(ed_.Text());
    }
    while (ed_.Update(gtx)) {
    }
    op::CallOp material = op::Record(ops).Stop();
    ed_.Layout(gtx, &widget::testing::Builtin(), font::Font{}, unit::Sp(16), material, material);
    f.Frame(ops);
    now_ += std::chrono::milliseconds(16);
    if (!late_) deliverReads();
  }
  // Frames until the window holds no input and no paste is under way. A long text's first
  // layout goes in slices of time, one a frame, so a loaded machine takes more frames for it:
  // the state is waited for, and the limit only ends a test whose window would never settle.
  void Settle() {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (std::chrono::steady_clock::now() < limit) {
      deliverReads();
      Frame();
      if (!fake_->Animating() && reads_.empty()) return;
    }
    ADD_FAILURE() << "the window never settles";
  }

  widget::Editor& editor() { return ed_; }
  // The editor's text at each save shortcut.
  const std::vector<std::string>& Saved() const { return saved_; }
  app::detail::callbacks& callbacks() { return fake_->Callbacks(); }

 private:
  void arrive() {
    if (late_) deliverReads();
  }
  void deliverReads() {
    for (std::string& s : std::exchange(reads_, {})) {
      fake_->Send(io::input::Event{
          io::transfer::DataEvent{.Type = "application/text", .Open = [s] { return io::transfer::StringReader(s); }}});
    }
  }

  app::Window w_;
  app::apptest::FakeDriver* fake_ = nullptr;
  widget::Editor ed_;
  bool late_;
  std::deque<std::string> clipboard_;
  std::vector<std::string> reads_;
  std::vector<std::string> saved_;
  layout::Time now_ = layout::Time{} + std::chrono::hours(1000);
};

struct twoWindows {
  app::apptest::Installed installed;
  editorWindow many{installed, true};
  editorWindow one{installed, false};
};

TEST(EditorOrder, InputsOfOneFrameLandAsOneAFrame) {
  struct burst {
    std::string name, want;
    std::function<void(editorWindow&)> type;
  };
  const burst cases[] = {
      {"the caret to the end, then text", "hello!",
       [](editorWindow& w) {
         w.Key(key::NameEnd, key::ModCtrl);
         w.Commit("!");
       }},
      {"a line break, then text", "hello\n!",
       [](editorWindow& w) {
         w.Key(key::NameReturn);
         w.Commit("!");
       }},
      {"a paste over everything, then text", "WORLD!",
       [](editorWindow& w) {
         w.Key("A", key::ModCtrl);
         w.Paste("WORLD");
         w.Commit("!");
       }},
  };
  for (const burst& c : cases) {
    SCOPED_TRACE(c.name);
    twoWindows ws;
    for (editorWindow* w : {&ws.many, &ws.one}) {
      w->editor().SetText("hello");
      w->editor().SetCaret(c.name.starts_with("a line") ? 5 : 0, c.name.starts_with("a line") ? 5 : 0);
      w->Settle();
    }
    c.type(ws.many);
    ws.many.Settle();
    EXPECT_EQ(ws.many.editor().Text(), c.want);
    EXPECT_EQ(ws.many.editor().Selection(), std::make_pair(int(c.want.size()), int(c.want.size())));
    // The paste's text arrives after the key behind it, and in the frame after that key.
    if (c.name.starts_with("a paste")) {
      twoWindows late;
      late.many.editor().SetText("hello");
      late.many.Settle();
      late.many.Key("A", key::ModCtrl);
      late.many.Paste("WORLD");
      late.many.Frame();  // the editor asks for the clipboard
      late.many.Commit("!");
      late.many.Settle();
      EXPECT_EQ(late.many.editor().Text(), "WORLD!");
    }
  }
}

// Typing never waits for a frame: a key that types, then its text, goes at once, and so does the
// next; a key that moves the caret makes the text behind it wait for the frame.
TEST(EditorOrder, TypingGoesAtOnce) {
  twoWindows ws;
  editorWindow& w = ws.many;
  for (const char* k : {"A", "B"}) {
    w.Key(k);
    w.Commit(std::string(1, char(k[0] + 32)));
  }
  EXPECT_EQ(w.callbacks().EditorState().EditorState.Selection.Range, (key::Range{2, 2}));
  w.Key(key::NameHome);
  w.Commit("c");
  EXPECT_EQ(w.callbacks().EditorState().EditorState.Selection.Range, (key::Range{2, 2}));
  w.Settle();
  EXPECT_EQ(w.editor().Text(), "cab");
}

// A shortcut typed right after text, before the frame, acts on the text typed before it and
// not on what follows it: in a short text, and in a long one typed into while it is first laid
// out.
TEST(EditorOrder, ShortcutActsAfterTheTextBeforeIt) {
  for (const std::string& text : {std::string("hello"), std::string(300 << 10, 'w')}) {
    SCOPED_TRACE(text.size());
    twoWindows ws;
    editorWindow& w = ws.many;
    w.editor().SetText(text);
    w.editor().SetCaret(0, 0);
    w.Key("A");
    w.Commit("a");
    w.Key("B");
    w.Commit("b");
    w.Key("S", key::ModCtrl);
    w.Key("C");
    w.Commit("c");
    w.Settle();
    // Only the start of the texts is shown: the long one would fill the log.
    auto head = [](const std::string& s) { return s.substr(0, 8) + "... (" + std::to_string(s.size()) + " bytes)"; };
    ASSERT_EQ(w.Saved().size(), 1u);
    EXPECT_TRUE(w.Saved()[0] == "ab" + text) << head(w.Saved()[0]);
    EXPECT_TRUE(w.editor().Text() == "abc" + text) << head(w.editor().Text());
  }
}

// Seeded bursts of keys, commits, pastes, caret moves and clicks.
TEST(EditorOrder, SeededBurstsLandAsOneInputAFrame) {
  for (uint32_t seed = 1; seed <= 12; seed++) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> script(300);
    for (uint8_t& b : script) b = static_cast<uint8_t>(rng());
    twoWindows ws;
    widget::editordiff::Bursts<editorWindow> b(ws.many, ws.one);
    widget::editordiff::Script s{script.data(), script.size()};
    while (!s.empty() && b.Failure().empty()) b.Step(s);
    ASSERT_EQ(b.Failure(), "") << "seed " << seed;
  }
}

}  // namespace
