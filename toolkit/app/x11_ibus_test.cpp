#include "toolkit/app/x11_ibus.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <gio/gio.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <thread>

#include "base/utf8.h"
#include "tests/fixtures/dbus/dbus.h"
#include "toolkit/app/internal/ibus/ibus.h"
#include "tests/fixtures/display/xvfb.h"
#include "toolkit/app/app.h"
#include "toolkit/app/apptest.h"
#include "toolkit/app/x11_window.h"
#include "toolkit/io/event/op.h"
#include "toolkit/io/key/event.h"
#include "toolkit/io/pointer/event.h"
#include "toolkit/io/system/action.h"
#include "toolkit/layout/layout.h"
#include "toolkit/op/clip/clip.h"

// Last: Xlib's macros (None, Bool) would clash with the headers above.
#include <X11/Xlib.h>

namespace vetra::app {
namespace {

std::u32string decode(std::string_view s) {
  std::u32string out;
  while (!s.empty()) {
    auto [r, n] = base::utf8::Decode(s);
    out += r;
    s.remove_prefix(n);
  }
  return out;
}

std::string encode(const std::u32string& s) {
  std::string out;
  for (char32_t r : s) base::utf8::Append(out, r);
  return out;
}

namespace key = io::key;
namespace pointer = io::pointer;
using korvel::fixtures::dbus::Daemon;
using korvel::fixtures::dbus::FakeIBus;
using korvel::fixtures::dbus::Session;
using korvel::fixtures::display::Xvfb;
using namespace std::chrono_literals;

std::string edits(const detail::editorState& s) {
  return fmt::format("compose {},{} selection {},{} snippet {}", s.compose.Start, s.compose.End,
                     s.EditorState.Selection.Range.Start, s.EditorState.Selection.Range.End,
                     s.EditorState.Snippet.Text);
}

TEST(IBusUpdate, CompositionReachesTheEditorState) {
  struct Update {
    std::string text;
    key::Range sel;
    bool first, second;
    std::string want;  // the editor state after it
  };
  struct Case {
    const char* name;
    key::Range start;
    std::vector<Update> updates;
  };
  const std::vector<Case> cases = {
      {"pre-edit, then a commit replaces it",
       {5, 5},
       {{"ab", {-1, -1}, true, true, "compose 5,7 selection 7,7 snippet ab"},
        {"c", {-1, -1}, true, false, "compose -1,-1 selection 6,6 snippet c"}}},
      {"a double underline selects inside the pre-edit",
       {10, 10},
       {{"abcd", {2, 4}, true, true, "compose 10,14 selection 12,14 snippet abcd"}}},
      {"two double underlines (no selection): the caret at the end",
       {10, 10},
       {{"abcd", {-1, -1}, true, true, "compose 10,14 selection 14,14 snippet abcd"}}},
      {"a hidden update removes the pre-edit",
       {5, 5},
       {{"你好", {-1, -1}, true, true, "compose 5,7 selection 7,7 snippet 你好"},
        {"", {-1, -1}, false, true, "compose -1,-1 selection 5,5 snippet "}}},
      {"a pre-edit replaces the selection",
       {2, 4},
       {{"x", {-1, -1}, true, true, "compose 2,3 selection 3,3 snippet x"},
        {"", {-1, -1}, false, false, "compose -1,-1 selection 2,2 snippet "}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    apptest::Installed fake;
    Window w;
    w.Event();  // starts the back end
    detail::callbacks& cb = fake->Callbacks();
    cb.SetEditorSelection(c.start);
    for (const Update& u : c.updates) {
      detail::applyIBusUpdate(cb, u.text, u.sel, u.first, u.second);
      EXPECT_EQ(edits(cb.EditorState()), u.want) << u.text;
    }
  }
}

TEST(IBusUpdate, CaretRectangleOnTheScreen) {
  detail::editorState s;
  s.EditorState.Selection.Caret = {.Pos = {100.4f, 50}, .Ascent = 10, .Descent = 4};
  EXPECT_EQ(detail::ibusCaretRect(s, 0, 0), (detail::ibusRect{100, 40, 101, 54}));
  s.EditorState.Selection.Transform = f32::AffineId().Offset({20, 30});
  EXPECT_EQ(detail::ibusCaretRect(s, 7, 9), (detail::ibusRect{127, 79, 128, 93}));
  s.EditorState.Selection.Transform = f32::AffineId();
  s.EditorState.Selection.Caret = {.Pos = {3, 3}};  // no height: still one pixel
  EXPECT_EQ(detail::ibusCaretRect(s, 0, 0), (detail::ibusRect{3, 3, 4, 4}));
}

// An editor of the test's own on a real X11 window: it applies the edits the window sends like a
// real editor, publishes its text, selection and caret every frame, and records what reached it.
class EditorWindow {
 public:
  explicit EditorWindow(const std::string& display) {
    setenv("DISPLAY", display.c_str(), 1);
    setenv("LANG", "en_US.UTF-8", 1);
    w_.Option({Size(unit::Dp(800), unit::Dp(600))});
    thread_ = std::thread([this] { loop(); });
  }
  ~EditorWindow() {
    closing_ = true;
    w_.Invalidate();
    thread_.join();
  }

  // Waits (up to 120 s, each round for the next frame) until pred holds for what reached the
  // editor.
  bool WaitFor(const std::function<bool(const std::vector<std::string>&)>& pred) {
    std::unique_lock l(mu_);
    return cv_.wait_for(l, 120s, [&] { return pred(got_); });
  }
  // The same for the editor's text.
  bool WaitText(const std::function<bool(const std::string&)>& pred) {
    std::unique_lock l(mu_);
    return cv_.wait_for(l, 120s, [&] { return pred(encode(text_)); });
  }
  // Waits until the text holds word with no pre-edit left. A pre-edit may show the word before
  // the engine's commit arrives; a commit that comes late on a loaded machine would land in
  // whatever the test sets up next.
  bool WaitCommitted(const std::string& word) {
    std::unique_lock l(mu_);
    return cv_.wait_for(l, 120s, [&] { return compose_.Start < 0 && encode(text_).find(word) != std::string::npos; });
  }
  bool WaitFrames(int n) {
    std::unique_lock l(mu_);
    return cv_.wait_for(l, 120s, [&] { return frames_ >= n; });
  }
  bool WaitFocused() {
    std::unique_lock l(mu_);
    return cv_.wait_for(l, 120s, [&] { return focused_; });
  }
  std::vector<std::string> Got() {
    std::lock_guard l(mu_);
    return got_;
  }
  void Clear() {
    std::lock_guard l(mu_);
    got_.clear();
  }
  std::string Text() {
    std::lock_guard l(mu_);
    return encode(text_);
  }
  // Returns once a frame with the hint was laid out.
  void SetPassword(bool on) { setAndDraw(password_, on); }
  // The program sets the text and the selection; returns once a frame laid them out.
  void SetText(const std::string& t, key::Range sel) {
    int seen;
    {
      std::lock_guard l(mu_);
      text_ = decode(t);
      sel_ = sel;
      seen = frames_;
    }
    w_.Invalidate();
    WaitFrames(seen + 1);
  }
  // An editor has the focus (a real one asks for text input while it is focused), or not: a
  // click elsewhere. Returns once a frame laid it out.
  void SetEditing(bool on) { setAndDraw(editing_, on); }
  // The focus moves to the second field (the window's lower half, as a click there does) or
  // back to the first; returns once a frame laid it out. What reaches the second field is
  // recorded with "2 " before it.
  void SetSecondField(bool on) { setAndDraw(second_, on); }
  // Both in one frame: the focus moves to a field of that kind.
  void SetField(bool editing, bool password) {
    int seen;
    {
      std::lock_guard l(mu_);
      editing_ = editing;
      password_ = password;
      seen = frames_;
    }
    w_.Invalidate();
    WaitFrames(seen + 1);
  }
  // Holds the loop in its next frame until Release.
  void Hold() {
    {
      std::unique_lock l(mu_);
      hold_ = true;
    }
    w_.Invalidate();
    std::unique_lock l(mu_);
    cv_.wait(l, [&] { return holding_; });
  }
  void Release() {
    std::lock_guard l(mu_);
    hold_ = holding_ = false;
    cv_.notify_all();
  }
  uintptr_t XWindow() {
    std::lock_guard l(mu_);
    return xw_;
  }

 private:
  void setAndDraw(bool& flag, bool on) {
    int seen;
    {
      std::lock_guard l(mu_);
      flag = on;
      seen = frames_;
    }
    w_.Invalidate();
    WaitFrames(seen + 1);
  }
  void layout(const layout::Context& gtx) {
    std::unique_lock l(mu_);
    op::clip::Stack st = op::clip::Rect(image::Rect(0, 0, 800, 600)).Push(*gtx.Ops);
    io::event::Op(*gtx.Ops, &tag_);
    if (password_) key::InputHintOp{&tag_, key::HintPassword}.Add(*gtx.Ops);
    st.Pop();
    // The second field: the window's lower half, above the first.
    op::clip::Stack lower = op::clip::Rect(image::Rect(0, 450, 800, 600)).Push(*gtx.Ops);
    io::event::Op(*gtx.Ops, &tag2_);
    lower.Pop();
    for (int* tag : {&tag_, &tag2_}) {
      const std::string pre = tag == &tag2_ ? "2 " : "";
      const key::Filter keys{.Focus = tag, .Required = {}, .Optional = key::ModShift, .Name = {}};
      while (auto ev = gtx.Event(key::FocusFilter{tag}, keys, pointer::Filter{.Target = tag, .Kinds = pointer::Press})) {
        if (auto* k = std::get_if<key::Event>(&*ev)) got_.push_back(pre + "key " + k->Name + " " + k->State.String());
        if (auto* e = std::get_if<key::EditEvent>(&*ev)) {
          const int lo = std::min(e->Range.Start, e->Range.End), hi = std::max(e->Range.Start, e->Range.End);
          text_.replace(size_t(lo), size_t(hi - lo), decode(e->Text));
          got_.push_back(pre + fmt::format("edit {}-{} {}", e->Range.Start, e->Range.End, e->Text));
        }
        if (auto* s = std::get_if<key::SelectionEvent>(&*ev)) sel_ = {s->Start, s->End};
        if (auto* c = std::get_if<key::CompositionEvent>(&*ev)) {
          got_.push_back(pre + fmt::format("composition {}-{}{}", c->Start, c->End,
                                           c->Start >= 0 && !c->ClearOnBlur ? " kept on blur" : ""));
          compose_ = {c->Start, c->End};
          clearOnBlur_ = c->ClearOnBlur;
        }
        if (auto* f = std::get_if<key::FocusEvent>(&*ev); f && !f->Focus && compose_.Start >= 0) {
          // As an editor does: the pre-edit goes with the focus unless the engine asked to keep it.
          if (clearOnBlur_) {
            text_.erase(size_t(compose_.Start), size_t(compose_.End - compose_.Start));
            sel_ = {compose_.Start, compose_.Start};
          }
          got_.push_back(pre + (clearOnBlur_ ? "pre-edit dropped on blur" : "pre-edit kept on blur"));
          compose_ = {-1, -1};
        }
        if (std::holds_alternative<pointer::Event>(*ev)) {
          sel_ = {0, 0};  // a click moves the caret to the start
          second_ = tag == &tag2_;  // and the focus to its field
          got_.push_back(pre + "click");
        }
      }
    }
    // What is no editor: it takes the focus away from it and reads plain keys.
    op::clip::Stack corner = op::clip::Rect(image::Rect(0, 0, 1, 1)).Push(*gtx.Ops);
    io::event::Op(*gtx.Ops, &other_);
    corner.Pop();
    const key::Filter otherKeys{.Focus = &other_, .Required = {}, .Optional = key::ModShift, .Name = {}};
    while (auto ev = gtx.Event(key::FocusFilter{&other_}, otherKeys)) {
      if (auto* k = std::get_if<key::Event>(&*ev)) got_.push_back("other key " + k->Name + " " + k->State.String());
    }
    int* field = second_ ? &tag2_ : &tag_;
    gtx.Execute(key::FocusCmd{editing_ ? field : &other_});
    gtx.Execute(key::SoftKeyboardCmd{.Show = editing_});
    // The caret 10 px further right for each character before it.
    gtx.Execute(key::SelectionCmd{.Tag = field, .Range = sel_,
                                  .Caret = {.Pos = {100.f + 10.f * float(sel_.Start), 50}, .Ascent = 10, .Descent = 4}});
    gtx.Execute(key::SnippetCmd{.Tag = field, .Snippet = {.Range = {0, int(text_.size())}, .Text = encode(text_)}});
    frames_++;
    cv_.notify_all();
    if (hold_) {
      holding_ = true;
      cv_.notify_all();
      cv_.wait(l, [&] { return !hold_; });
    }
  }
  void loop() {
    op::Ops ops;
    for (;;) {
      app::Event e = w_.Event();
      if (std::holds_alternative<DestroyEvent>(e)) return;
      if (auto* v = std::get_if<X11ViewEvent>(&e); v && v->Valid()) {
        std::lock_guard l(mu_);
        xw_ = v->Window;
      }
      if (auto* c = std::get_if<ConfigEvent>(&e); c && c->Config.Focused) {
        std::lock_guard l(mu_);
        focused_ = true;
        cv_.notify_all();
      }
      if (auto* f = std::get_if<FrameEvent>(&e)) {
        layout::Context gtx = app::NewContext(ops, *f);
        layout(gtx);
        f->Frame(ops);
      }
      if (closing_.exchange(false)) w_.Perform(io::system::ActionClose);
    }
  }

  Window w_;
  std::thread thread_;
  std::atomic<bool> closing_{false};
  std::mutex mu_;
  std::condition_variable cv_;
  int tag_ = 0, other_ = 0, tag2_ = 0;
  std::u32string text_ = U"0123456789";
  key::Range sel_{5, 5};
  key::Range compose_{-1, -1};
  bool clearOnBlur_ = true;
  std::vector<std::string> got_;
  int frames_ = 0;
  bool focused_ = false, password_ = false, hold_ = false, holding_ = false, editing_ = true, second_ = false;
  uintptr_t xw_ = 0;
};

bool has(const std::vector<std::string>& v, const std::string& s) { return std::find(v.begin(), v.end(), s) != v.end(); }

void xdotool(const std::string& display, const std::string& args) {
  ASSERT_EQ(std::system(("DISPLAY=" + display + " xdotool " + args).c_str()), 0) << args;
}

// The environment that makes a window start IBus on the given bus.
struct IBusEnv {
  explicit IBusEnv(const std::string& addr) {
    setenv("XMODIFIERS", "@im=ibus", 1);
    if (addr.empty()) {
      unsetenv("IBUS_ADDRESS");
    } else {
      setenv("IBUS_ADDRESS", addr.c_str(), 1);
    }
  }
  ~IBusEnv() {
    unsetenv("XMODIFIERS");
    unsetenv("IBUS_ADDRESS");
  }
};

// An engine's answers are what most tests check, not its speed: on a loaded machine a real engine,
// or even the fake, may answer later than a key waits in use. A key waits as long as the tests
// wait for what it brings (a key that timed out is typed as it is, and the keys after it are not
// offered until its late answer, so a test that waits on the engine would fail on a slow answer).
// The tests of the time-out itself hold the fake's answers (FakeIBus::HoldKeys) and wait the
// usual time.
struct PatientKeys : app::ibus::detail::keyTimeoutFor {
  static constexpr std::chrono::milliseconds wait = 120s;
  PatientKeys() : keyTimeoutFor(wait) {}
};

// A test X server, a private bus with the fake service, and the editor's window on both; keys
// wait patiently for their answers.
struct Desktop {
  PatientKeys patient;
  Xvfb x{1024, 768};
  Daemon bus;
  FakeIBus ime{bus.Address()};
  IBusEnv env{bus.Address()};
  std::optional<EditorWindow> ed;
  // Starts the window once all the rest runs; false when something did not start.
  bool Start() {
    if (!x.Ok() || !bus.Ok() || !ime.Ok()) return false;
    ed.emplace(x.Name());
    return ed->WaitFrames(2);
  }
  // The same, then the window takes the keyboard: IBus has the focus and the editor's caret.
  bool StartFocused();
};

// The caret rectangle IBus hears of for a caret before the n-th character of the editor.
std::string caretAt(int n) { return fmt::format("SetCursorLocation {} 40 1 14", 100 + 10 * n); }

bool Desktop::StartFocused() {
  if (!Start()) return false;
  xdotool(x.Name(), fmt::format("windowfocus --sync {} mousemove 400 300", ed->XWindow()));
  return ime.WaitFor([](const auto& c) { return has(c, "FocusIn") && has(c, caretAt(5)); });
}

TEST(X11IBus, KeysAreOfferedToTheInputMethodFirst) {
  Desktop d;
  ASSERT_TRUE(d.Start());
  auto& [patient, x, bus, ime, env, edw] = d;
  EditorWindow& ed = *edw;
  EXPECT_THAT(ime.Recorded(), testing::IsSupersetOf({"CreateInputContext dadizor", "SetCapabilities 9", "Reset"}));
  xdotool(x.Name(), fmt::format("windowfocus --sync {} mousemove 400 300", ed.XWindow()));
  // Focused, IBus hears where the caret is.
  ASSERT_TRUE(ime.WaitFor([](const auto& c) { return has(c, "FocusIn") && has(c, caretAt(5)); }));
  // The editor's first state is news to the window: it resets IBus and the composing range.
  ASSERT_TRUE(ed.WaitFor([](const auto& g) { return has(g, "composition -1--1"); }));
  ed.Clear();

  // Not taken: xkb's events reach the editor. Press and release go with IBus's key code (the X
  // code less 8), the release with its bit in the state.
  xdotool(x.Name(), "key a");
  ASSERT_TRUE(ed.WaitFor([](const auto& g) { return has(g, "key A Release"); }));
  EXPECT_EQ(ed.Got(), (std::vector<std::string>{"key A Press", "edit 5-5 a", "key A Release"}));
  EXPECT_EQ(ime.Recorded("ProcessKeyEvent"), (FakeIBus::Calls{"ProcessKeyEvent 97 30 0", "ProcessKeyEvent 97 30 1073741824"}));
  ASSERT_TRUE(ime.WaitFor([](const auto& c) { return has(c, caretAt(6)); }));  // after the frame that drew it

  // Taken, press and release: nothing reaches the editor.
  ed.Clear();
  ime.TakeKeys(true);
  xdotool(x.Name(), "key shift+b");
  ASSERT_TRUE(ime.WaitFor([](const auto& c) { return has(c, "ProcessKeyEvent 98 48 1073741824"); }));
  EXPECT_THAT(ime.Recorded("ProcessKeyEvent"),
              testing::IsSupersetOf({"ProcessKeyEvent 65505 42 0", "ProcessKeyEvent 66 48 1", "ProcessKeyEvent 65505 42 1073741825"}));
  ed.WaitFrames(1);
  EXPECT_THAT(ed.Got(), testing::IsEmpty());

  // The composition: a pre-edit in place, the candidate window at its caret after the frame
  // that drew it, then its commit.
  ed.Clear();
  ime.Preedit("ni", 2, true);
  ASSERT_TRUE(ime.WaitFor([](const auto& c) { return has(c, caretAt(8)); }));
  ime.Commit("你");
  ASSERT_TRUE(ed.WaitFor([](const auto& g) { return has(g, "edit 6-8 你"); }));
  EXPECT_EQ(ed.Text(), "01234a你56789");
  EXPECT_EQ(ed.Got(), (std::vector<std::string>{"edit 6-6 ni", "composition 6-8", "edit 6-8 你", "composition -1--1"}));
  ASSERT_TRUE(ime.WaitFor([](const auto& c) { return c.back() == caretAt(7); }));
  // The engine's pre-edit cursor is the caret.
  ed.Clear();
  ime.Preedit("数据库", 2, true);
  ASSERT_TRUE(ime.WaitFor([](const auto& c) { return c.back() == caretAt(9); }));
  ime.Commit("数据库");
  ASSERT_TRUE(ime.WaitFor([](const auto& c) { return c.back() == caretAt(10); }));
  EXPECT_EQ(ed.Text(), "01234a你数据库56789");

  // 200 commits while the loop is busy all land, in order.
  ed.Clear();
  ime.ClearRecorded();
  xdotool(x.Name(), "key c");
  ASSERT_TRUE(ime.WaitFor([](const auto& c) { return has(c, "ProcessKeyEvent 99 46 1073741824"); }));
  ed.Hold();
  std::string want;
  for (int i = 0; i < 200; ++i) {
    ime.Commit(std::to_string(i % 10));
    want += std::to_string(i % 10);
  }
  ed.Release();
  ASSERT_TRUE(ed.WaitFor([](const auto& g) { return std::count_if(g.begin(), g.end(), [](const std::string& s) { return s.starts_with("edit"); }) >= 200; }));
  EXPECT_EQ(ed.Text(), "01234a你数据库" + want + "56789");

  // A click during a composition resets IBus and ends the composing range.
  ime.Preedit("x", 1, true);
  ASSERT_TRUE(ed.WaitFor([](const auto& g) { return has(g, "composition 210-211"); }));
  ime.ClearRecorded();
  ed.Clear();
  xdotool(x.Name(), "click 1");
  ASSERT_TRUE(ime.WaitFor([](const auto& c) { return has(c, "Reset"); }));
  ASSERT_TRUE(ed.WaitFor([](const auto& g) { return has(g, "composition -1--1"); }));
  EXPECT_EQ(ed.Got().front(), "click");

  // Turning to a password field ends the composition under way and takes the focus from IBus
  // (FocusOut, no Reset: the engine keeps or commits its composition as it does for any
  // program); then no key reaches it.
  xdotool(x.Name(), "key e");
  ASSERT_TRUE(ime.WaitFor([](const auto& c) { return has(c, "ProcessKeyEvent 101 18 1073741824"); }));
  ime.Preedit("p", 1, true);
  ASSERT_TRUE(ed.WaitFor([](const auto& g) { return has(g, "composition 0-1"); }));
  ime.ClearRecorded();
  ed.Clear();
  ed.SetPassword(true);
  ASSERT_TRUE(ime.WaitFor([](const auto& c) { return has(c, "FocusOut"); }));
  ASSERT_TRUE(ed.WaitFor([](const auto& g) { return has(g, "composition -1--1"); }));
  EXPECT_FALSE(has(ime.Recorded(), "Reset"));
  ime.ClearRecorded();
  xdotool(x.Name(), "key d");
  ASSERT_TRUE(ed.WaitFor([](const auto& g) { return has(g, "key D Release"); }));
  EXPECT_TRUE(has(ed.Got(), "edit 1-1 d"));
  EXPECT_THAT(ime.Recorded("ProcessKeyEvent"), testing::IsEmpty());
}

// A pre-edit comes to the field with what becomes of it should the field lose the focus first:
// dropped unless the engine asks for it to be committed.
TEST(X11IBus, PreeditSaysWhatBecomesOfItOnFocusOut) {
  Desktop d;
  ASSERT_TRUE(d.Start());
  auto& [patient, x, bus, ime, env, edw] = d;
  EditorWindow& ed = *edw;
  xdotool(x.Name(), fmt::format("windowfocus --sync {} mousemove 400 300", ed.XWindow()));
  ASSERT_TRUE(ime.WaitFor([](const auto& c) { return has(c, "FocusIn") && has(c, "Set ClientCommitPreedit (true,)"); }));
  ime.TakeKeys(true);
  xdotool(x.Name(), "key c");
  ASSERT_TRUE(ime.WaitFor([](const auto& c) { return has(c, "ProcessKeyEvent 99 46 1073741824"); }));
  ime.PreeditWithMode("ce", 2, true, 1);
  ASSERT_TRUE(ed.WaitFor([](const auto& g) { return has(g, "composition 5-7 kept on blur"); }));
  ime.PreeditWithMode("册", 1, true, 0);
  ASSERT_TRUE(ed.WaitFor([](const auto& g) { return !g.empty() && g.back() == "composition 5-6"; }));
  ime.Preedit("ce", 2, true);
  ASSERT_TRUE(ed.WaitFor([](const auto& g) { return !g.empty() && g.back() == "composition 5-7"; }));
}

// A move to another field is what GTK tells the engine: FocusOut, then FocusIn for the field
// that has the keys now, never a Reset, whatever the engine is doing; a click into the other
// field is such a move, also after the engine took a key, and the words typed after it go to
// the field clicked.
TEST(X11IBus, AnotherFieldIsAFocusChangeForTheEngine) {
  Desktop d;
  ASSERT_TRUE(d.StartFocused());
  auto& [patient, x, bus, ime, env, edw] = d;
  EditorWindow& ed = *edw;
  ime.Compose(true);
  auto focusMoved = [&] {
    return ime.WaitFor([](const auto& c) {
      auto out = std::find(c.begin(), c.end(), "FocusOut");
      return out != c.end() && std::find(out, c.end(), "FocusIn") != c.end();
    });
  };
  for (bool click : {false, true}) {
    ime.ClearRecorded();
    ed.Clear();
    xdotool(x.Name(), "type --delay 30 ab");
    ASSERT_TRUE(ed.WaitFor([](const auto& g) {
      return has(g, "key B Release") && std::any_of(g.begin(), g.end(), [](const std::string& e) {
               return e.ends_with(" ab");
             });
    })) << testing::PrintToString(ed.Got());
    ime.ClearRecorded();
    if (click) {
      xdotool(x.Name(), "mousemove 400 500 click 1");  // into the second field
      ASSERT_TRUE(ed.WaitFor([](const auto& g) { return has(g, "2 click"); }));
    } else {
      ed.SetSecondField(true);
    }
    ASSERT_TRUE(focusMoved()) << testing::PrintToString(ime.Recorded());
    // No Reset before them. (The test's two fields share one text: the first field's pre-edit,
    // dropped on blur, changes the second's, and that change by the program resets the engine
    // after.)
    // A cursor place of the first field may still be on its way when the click lands: it says
    // nothing of the focus, so it is left out.
    const auto all = ime.Recorded();
    std::vector<std::string> calls;
    std::copy_if(all.begin(), all.end(), std::back_inserter(calls),
                 [](const std::string& c) { return !c.starts_with("SetCursorLocation"); });
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(std::vector<std::string>(calls.begin(), calls.begin() + 2), (std::vector<std::string>{"FocusOut", "FocusIn"}))
        << testing::PrintToString(all);
    // The words typed next go to the second field.
    ed.Clear();
    xdotool(x.Name(), "type --delay 30 cd");
    xdotool(x.Name(), "key space");
    ASSERT_TRUE(ed.WaitFor([](const auto& g) {
      return std::any_of(g.begin(), g.end(), [](const std::string& e) { return e.starts_with("2 edit") && e.ends_with("cd"); });
    })) << testing::PrintToString(ed.Got());
    ed.SetSecondField(false);
    ASSERT_TRUE(focusMoved());
    xdotool(x.Name(), "mousemove 400 300");
  }
}

// A click waits for the answers to the keys typed before it, and the keys after it are offered
// only once the engine heard of the field it focused: the words land in order, each in its
// field.
TEST(X11IBus, AClickWaitsForTheKeysBeforeIt) {
  Desktop d;
  ASSERT_TRUE(d.StartFocused());
  auto& [patient, x, bus, ime, env, edw] = d;
  EditorWindow& ed = *edw;
  ime.HoldKeys(true);
  ed.Clear();
  ime.ClearRecorded();
  xdotool(x.Name(), "type --delay 30 ab");
  ASSERT_TRUE(ime.WaitFor([](const auto& c) { return has(c, "ProcessKeyEvent 97 30 0"); }));
  xdotool(x.Name(), "mousemove 400 500 click 1 key c");
  // Nothing reaches the editor while the first key waits for its answer, however many frames.
  for (int i = 0; i < 3; ++i) ed.SetPassword(false);
  EXPECT_THAT(ed.Got(), testing::IsEmpty());
  ime.HoldKeys(false);
  ASSERT_TRUE(ed.WaitFor([](const auto& g) { return has(g, "2 key C Release"); })) << testing::PrintToString(ed.Got());
  const auto got = ed.Got();
  std::vector<std::string> order;
  for (const std::string& e : got) {
    if (e.starts_with("key ") || e.starts_with("2 key ") || e.ends_with("click")) order.push_back(e);
  }
  EXPECT_EQ(order, (std::vector<std::string>{"key A Press", "key A Release", "key B Press", "key B Release", "2 click",
                                             "2 key C Press", "2 key C Release"}));
  // The engine heard of the second field before its key.
  const auto calls = ime.Recorded();
  auto in = std::find(calls.begin(), calls.end(), "FocusIn");
  auto c = std::find(calls.begin(), calls.end(), "ProcessKeyEvent 99 46 0");
  EXPECT_TRUE(in != calls.end() && c != calls.end() && in < c) << testing::PrintToString(calls);
}

TEST(X11IBus, OnlyAnEditorWithTheFocusTalksToTheInputMethod) {
  Desktop d;
  ASSERT_TRUE(d.Start());
  auto& [patient, x, bus, ime, env, edw] = d;
  EditorWindow& ed = *edw;
  xdotool(x.Name(), fmt::format("windowfocus --sync {} mousemove 400 300", ed.XWindow()));
  ASSERT_TRUE(ime.WaitFor([](const auto& c) { return has(c, "FocusIn"); }));
  ime.TakeKeys(true);
  // A click on no field: IBus loses the focus, and keys go as plain key events.
  ed.SetEditing(false);
  ASSERT_TRUE(ime.WaitFor([](const auto& c) { return c.back() == "FocusOut"; }));
  ime.ClearRecorded();
  xdotool(x.Name(), "key s");
  ASSERT_TRUE(ed.WaitFor([](const auto& g) { return has(g, "other key S Release"); }));
  EXPECT_THAT(ime.Recorded(), testing::IsEmpty());
  // Back in the field, keys go to IBus again.
  ed.SetEditing(true);
  ASSERT_TRUE(ime.WaitFor([](const auto& c) { return has(c, "FocusIn"); }));
  xdotool(x.Name(), "key h");
  ASSERT_TRUE(ime.WaitFor([](const auto& c) { return has(c, "ProcessKeyEvent 104 35 1073741824"); }));
}

// A password field never talks to the input method, also when it takes the focus from no field
// (the field before it having asked for text input with another hint) and when it gives the
// focus to something that is no field (with a hint of its own): no call at all reaches IBus, and
// its keys go in as typed.
TEST(X11IBus, APasswordFieldSendsNothing) {
  Desktop d;
  ASSERT_TRUE(d.StartFocused());
  auto& [patient, x, bus, ime, env, edw] = d;
  EditorWindow& ed = *edw;
  ime.TakeKeys(true);
  ed.SetEditing(false);
  ASSERT_TRUE(ime.WaitFor([](const auto& c) { return c.back() == "FocusOut"; }));
  ime.ClearRecorded();
  ed.SetField(true, true);
  ed.Clear();
  xdotool(x.Name(), "type --delay 30 mima");
  ASSERT_TRUE(ed.WaitText([](const std::string& t) { return t == "01234mima56789"; })) << ed.Text();
  ed.SetField(false, false);
  xdotool(x.Name(), "key s");
  ASSERT_TRUE(ed.WaitFor([](const auto& g) { return has(g, "other key S Release"); }));
  ed.SetField(true, true);
  ed.SetPassword(true);  // a frame after it
  EXPECT_THAT(ime.Recorded(), testing::IsEmpty());
  // An ordinary field after it talks to IBus again.
  ed.SetPassword(false);
  ASSERT_TRUE(ime.WaitFor([](const auto& c) { return has(c, "FocusIn"); }));
}

// After each FocusIn IBus hears of the focused field's caret only (never a place made before
// the field was laid out), and again when the window moves during a composition.
TEST(X11IBus, CaretLocationsAreTheFocusedFieldsOnly) {
  Desktop d;
  ASSERT_TRUE(d.StartFocused());
  auto& [patient, x, bus, ime, env, edw] = d;
  EditorWindow& ed = *edw;
  for (int round = 0; round < 2; ++round) {
    ed.SetEditing(false);
    ASSERT_TRUE(ime.WaitFor([](const auto& c) { return c.back() == "FocusOut"; }));
    ime.ClearRecorded();
    ed.SetEditing(true);
    ASSERT_TRUE(ime.WaitFor([](const auto& c) { return has(c, "FocusIn") && has(c, caretAt(5)); }));
    ed.SetPassword(false);  // two more frames
    ed.SetPassword(false);
    EXPECT_EQ(ime.Recorded("SetCursorLocation"), FakeIBus::Calls{caretAt(5)});
  }

  ime.TakeKeys(true);
  xdotool(x.Name(), "key n");
  ASSERT_TRUE(ime.WaitFor([](const auto& c) { return has(c, "ProcessKeyEvent 110 49 1073741824"); }));
  ime.Preedit("ni", 2, true);
  ASSERT_TRUE(ime.WaitFor([](const auto& c) { return c.back() == caretAt(7); }));
  xdotool(x.Name(), fmt::format("windowmove --sync {} 100 50", ed.XWindow()));
  ASSERT_TRUE(ime.WaitFor([](const auto& c) { return c.back() == "SetCursorLocation 270 90 1 14"; }))
      << testing::PrintToString(ime.Recorded("SetCursorLocation"));
}

TEST(X11IBus, StuckInputMethodLetsKeysThrough) {
  Desktop d;
  ASSERT_TRUE(d.Start());
  auto& [patient, x, bus, ime, env, edw] = d;
  EditorWindow& ed = *edw;
  // The key waits as long as in use; the engine takes it but answers only when the test lets it.
  app::ibus::detail::keyTimeout = app::ibus::KeyTimeout;
  ime.TakeKeys(true);
  ime.HoldKeys(true);
  xdotool(x.Name(), fmt::format("windowfocus --sync {} mousemove 400 300", ed.XWindow()));
  ASSERT_TRUE(ime.WaitFor([](const auto& c) { return has(c, "FocusIn"); }));
  for (const char* k : {"a", "b", "c", "d"}) {
    xdotool(x.Name(), std::string("key ") + k);
    // xkb's result: the engine has answered nothing yet.
    const std::string up = "key " + std::string(1, char(std::toupper(*k))) + " Release";
    ASSERT_TRUE(ed.WaitFor([&](const auto& g) { return has(g, up); })) << k;
  }
  EXPECT_EQ(ed.Text(), "01234abcd56789");
  // Until the engine answers the first key, the others go straight to xkb; the release of "a"
  // waited behind its press and never reached the engine.
  const FakeIBus::Calls offered = ime.Recorded("ProcessKeyEvent");
  ASSERT_FALSE(offered.empty());
  EXPECT_EQ(offered.front(), "ProcessKeyEvent 97 30 0");
  EXPECT_THAT(offered, testing::Each(testing::StartsWith("ProcessKeyEvent 97 30 "))) << testing::PrintToString(offered);
}

// Types Shift until IBus hears of it: keys are offered again (a Shift that is not taken only
// reaches the editor as a key). Bounded by time, not by presses: behind a stall of seconds a
// fast machine gets through any fixed number of presses before the engine answers.
void waitOffered(Xvfb& x, FakeIBus& ime, EditorWindow& ed) {
  ime.TakeKeys(false);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < until && !has(ime.Recorded(), "ProcessKeyEvent 65505 42 0")) {
    ed.Clear();
    xdotool(x.Name(), "key shift");
    ASSERT_TRUE(ed.WaitFor([](const auto& g) { return has(g, "key Shift Release"); }));
  }
  ASSERT_TRUE(has(ime.Recorded(), "ProcessKeyEvent 65505 42 0"));
  ime.TakeKeys(true);
}

TEST(X11IBus, StalledEngineLosesNoWord) {
  Desktop d;
  ASSERT_TRUE(d.Start());
  auto& [patient, x, bus, ime, env, edw] = d;
  EditorWindow& ed = *edw;
  xdotool(x.Name(), fmt::format("windowfocus --sync {} mousemove 400 300", ed.XWindow()));
  ASSERT_TRUE(ime.WaitFor([](const auto& c) { return has(c, "FocusIn"); }));
  ime.TakeKeys(true);
  xdotool(x.Name(), "key s");
  ASSERT_TRUE(ime.WaitFor([](const auto& c) { return has(c, "ProcessKeyEvent 115 31 1073741824"); }));
  ime.Preedit("数据库", 3, true);
  ASSERT_TRUE(ed.WaitFor([](const auto& g) { return has(g, "composition 5-8"); }));
  // The engine stalls on the space that would commit the word, past the time a key waits in use,
  // and commits it only later.
  ed.Clear();
  app::ibus::detail::keyTimeout = app::ibus::KeyTimeout;
  ime.HoldKeys(true);
  ime.SetKeyCommit("数据库");
  xdotool(x.Name(), "key space");
  ASSERT_TRUE(ed.WaitFor([](const auto& g) { return has(g, "key Space Release"); }));
  // The composition ended as it stood, then the space went in as typed.
  EXPECT_EQ(ed.Got(), (std::vector<std::string>{"composition -1--1", "key Space Press", "edit 8-8  ", "key Space Release"}));
  EXPECT_EQ(ed.Text(), "01234数据库 56789");
  app::ibus::detail::keyTimeout = PatientKeys::wait;
  ime.HoldKeys(false);  // the late commit and answers
  ime.SetKeyCommit("");
  waitOffered(x, ime, ed);
  // The late commit was dropped, and the next word lands after the first.
  ed.Clear();
  xdotool(x.Name(), "key c");
  ASSERT_TRUE(ime.WaitFor([](const auto& c) { return has(c, "ProcessKeyEvent 99 46 1073741824"); }));
  ime.Preedit("测试", 2, true);
  ime.Commit("测试");
  ASSERT_TRUE(ed.WaitFor([](const auto& g) { return has(g, "edit 9-11 测试"); }));
  EXPECT_EQ(ed.Text(), "01234数据库 测试56789");
}

// An engine that answers each key first and sends what it composes right after (fcitx5), and
// stalls on the space that commits the word while the space's release follows: the word lands
// once, where it was typed, and the next word after it.
TEST(X11IBus, CommitAfterTheAnswerLandsWhileTheNextKeyWaits) {
  Desktop d;
  ASSERT_TRUE(d.StartFocused());
  auto& [patient, x, bus, ime, env, edw] = d;
  EditorWindow& ed = *edw;
  ime.Compose(true);
  ime.SignalsAfterAnswer(true);
  xdotool(x.Name(), "type --delay 40 nihao");
  ASSERT_TRUE(ed.WaitText([](const std::string& t) { return t == "01234nihao56789"; })) << ed.Text();
  ed.Clear();
  ime.HoldKeys(true);
  xdotool(x.Name(), "key space");  // its release waits in the window behind the press
  ASSERT_TRUE(ime.WaitFor([](const auto& c) { return has(c, "ProcessKeyEvent 32 57 0"); }));
  ime.HoldKeys(false);
  // The commit ends the composition: the pre-edit becomes the word.
  ASSERT_TRUE(ed.WaitFor([](const auto& g) { return has(g, "composition -1--1"); })) << testing::PrintToString(ed.Got());
  xdotool(x.Name(), "type --delay 40 shijie");
  xdotool(x.Name(), "key space");
  ASSERT_TRUE(ed.WaitText([](const std::string& t) { return t == "01234nihaoshijie56789"; })) << ed.Text();
}

// A slow engine keeps the word whole: the keys typed while it takes its time over one wait
// behind it and go to it in order, whether it is slow on the word's first key (as a fresh engine
// is) or in its middle. Only an engine that answers nothing for the time-out gets the keys as
// they are typed: in order, none lost or doubled by its late answer, and the next word goes to it
// again.
TEST(X11IBus, SlowEngineKeepsTheWordWhole) {
  Desktop d;
  ASSERT_TRUE(d.Start());
  auto& [patient, x, bus, ime, env, edw] = d;
  EditorWindow& ed = *edw;
  xdotool(x.Name(), fmt::format("windowfocus --sync {} mousemove 400 300", ed.XWindow()));
  ASSERT_TRUE(ime.WaitFor([](const auto& c) { return has(c, "FocusIn"); }));
  ime.Compose(true);
  app::ibus::detail::keyTimeout = app::ibus::KeyTimeout;
  const std::string word = "shujuku";
  struct {
    int ms;
    size_t at;  // the letter the engine stalls on
    bool whole;
  } cases[] = {{600, 0, true}, {600, 3, true}, {2000, 0, true}, {2000, 3, true}, {4000, 3, false}};
  size_t caret = 5;
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("a stall of {} ms on letter {}", c.ms, c.at));
    const std::string before = ed.Text();
    const auto around = [&](const std::string& mid) { return before.substr(0, caret) + mid + before.substr(caret); };
    if (c.at > 0) {
      xdotool(x.Name(), "type --delay 40 " + word.substr(0, c.at));
      ASSERT_TRUE(ed.WaitText([&](const std::string& t) { return t == around(word.substr(0, c.at)); })) << ed.Text();
    }
    ed.Clear();
    ime.StallNext(std::chrono::milliseconds(c.ms));
    xdotool(x.Name(), "type --delay 40 " + word.substr(c.at));
    xdotool(x.Name(), "key space");
    if (c.whole) {
      // The space commits the word the engine composed of every letter.
      const std::string commit = fmt::format("edit {}-{} {}", caret, caret + word.size(), word);
      ASSERT_TRUE(ed.WaitFor([&](const auto& g) { return has(g, commit); })) << testing::PrintToString(ed.Got());
      EXPECT_EQ(ed.Text(), around(word));
      EXPECT_FALSE(has(ed.Got(), "key Space Press"));
    } else {
      // The letters the engine had not answered went in as typed, after what it showed.
      ASSERT_TRUE(ed.WaitText([&](const std::string& t) { return t == around(word + " "); })) << ed.Text();
      ime.ClearRecorded();
      waitOffered(x, ime, ed);  // the engine's late answer came, and keys go to it again
      EXPECT_EQ(ed.Text(), around(word + " "));
    }
    caret += ed.Text().size() - before.size();
  }
  // The next word goes to the engine.
  ed.Clear();
  xdotool(x.Name(), "type --delay 40 ab");
  xdotool(x.Name(), "key space");
  const std::string commit = fmt::format("edit {}-{} ab", caret, caret + 2);
  ASSERT_TRUE(ed.WaitFor([&](const auto& g) { return has(g, commit); })) << testing::PrintToString(ed.Got());
}

// fcitx5's own setting (XMODIFIERS "@im=fcitx") starts the same client when the service found
// on the bus is fcitx5's; when another program serves it the window has no input method, as
// with any other setting.
TEST(X11IBus, FcitxSettingUsesTheServiceWhenFcitx5OwnsIt) {
  EXPECT_EQ(detail::x11InputMethodOwner(nullptr), std::nullopt);
  EXPECT_EQ(detail::x11InputMethodOwner("@im=ibus"), "");
  EXPECT_EQ(detail::x11InputMethodOwner("@im=fcitx"), "fcitx5");
  EXPECT_EQ(detail::x11InputMethodOwner("@im=xim"), std::nullopt);
  std::string self;
  std::getline(std::ifstream("/proc/self/comm"), self);  // the fake service runs in this process
  for (bool fcitx : {true, false}) {
    SCOPED_TRACE(fcitx ? "fcitx5 serves the bus" : "another program serves the bus");
    Desktop d;
    const std::string saved = std::exchange(detail::x11FcitxProgram, fcitx ? self : "fcitx5");
    setenv("XMODIFIERS", "@im=fcitx", 1);
    ASSERT_TRUE(d.Start());
    auto& [patient, x, bus, ime, env, edw] = d;
    EditorWindow& ed = *edw;
    xdotool(x.Name(), fmt::format("windowfocus --sync {} mousemove 400 300", ed.XWindow()));
    if (fcitx) ASSERT_TRUE(ime.WaitFor([](const auto& c) { return has(c, "FocusIn"); }));
    ed.Clear();
    xdotool(x.Name(), "key a");
    ASSERT_TRUE(ed.WaitFor([](const auto& g) { return has(g, "key A Release"); }));
    EXPECT_EQ(has(ime.Recorded(), "ProcessKeyEvent 97 30 0"), fcitx);
    EXPECT_EQ(has(ime.Recorded(), "CreateInputContext dadizor"), fcitx);
    EXPECT_EQ(ed.Text(), "01234a56789");
    detail::x11FcitxProgram = saved;
  }
}

TEST(X11IBus, InputMethodThatRestartsIsFoundAgain) {
  PatientKeys patient;
  Xvfb x(1024, 768);
  Daemon bus;
  std::optional<FakeIBus> ime;
  ime.emplace(bus.Address());
  ASSERT_TRUE(x.Ok() && bus.Ok() && ime->Ok());
  IBusEnv env(bus.Address());
  EditorWindow ed(x.Name());
  ASSERT_TRUE(ed.WaitFrames(2));
  xdotool(x.Name(), fmt::format("windowfocus --sync {} mousemove 400 300", ed.XWindow()));
  ASSERT_TRUE(ime->WaitFor([](const auto& c) { return has(c, "FocusIn"); }));
  ime.reset();  // the daemon goes
  xdotool(x.Name(), "key a");  // typed as it is meanwhile
  ASSERT_TRUE(ed.WaitFor([](const auto& g) { return has(g, "key A Release"); }));
  ime.emplace(bus.Address());  // and comes back
  ASSERT_TRUE(ime->Ok());
  ASSERT_TRUE(ime->WaitFor([](const auto& c) { return has(c, "CreateInputContext dadizor") && has(c, "FocusIn"); }));
  ime->TakeKeys(true);
  xdotool(x.Name(), "key b");
  ASSERT_TRUE(ime->WaitFor([](const auto& c) { return has(c, "ProcessKeyEvent 98 48 1073741824"); }));
  ime->Commit("好");
  ASSERT_TRUE(ed.WaitFor([](const auto& g) { return has(g, "edit 6-6 好"); }));
  EXPECT_EQ(ed.Text(), "01234a好56789");
}

// ibus-daemon on a session bus of its own, with a temporary HOME, for one display; it ends with
// the owner. A connection of the test's own drives the daemon as a desktop's settings would.
class RealDaemon {
 public:
  explicit RealDaemon(const std::string& display)
      : display_(display), session_("korvel-ibus", {"ibus-daemon", "--panel=disable", "--xim=false"}, display) {
    oldHome_ = std::getenv("HOME") ? std::getenv("HOME") : "";
    setenv("HOME", session_.Home().c_str(), 1);
    unsetenv("XDG_CONFIG_HOME");
    std::string id;
    std::ifstream("/etc/machine-id") >> id;
    busFile_ = session_.Home() / ".config/ibus/bus" / (id + "-unix-" + display.substr(1));
  }
  ~RealDaemon() {
    disconnect();
    session_.Stop();  // also after a failure before the daemon reported itself
    setenv("HOME", oldHome_.c_str(), 1);
  }
  // Waits for the daemon's bus file to name an address other than the one known; connects the
  // test's own connection to it.
  bool WaitAddress() {
    const std::string old = addr_;
    for (auto until = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < until;) {
      std::ifstream f(busFile_);
      std::string addr, pid;
      for (std::string line; std::getline(f, line);) {
        if (line.starts_with("IBUS_ADDRESS=")) addr = line.substr(13);
        if (line.starts_with("IBUS_DAEMON_PID=")) pid = line.substr(16);
      }
      if (!addr.empty() && addr != old && !pid.empty()) {
        addr_ = addr;
        pid_ = pid;
        disconnect();
        conn_ = g_dbus_connection_new_for_address_sync(
            addr_.c_str(),
            GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
        if (conn_) return true;
      }
      std::this_thread::sleep_for(20ms);  // polls for the file the daemon reports itself with
    }
    return false;
  }
  // Calls the daemon without a time limit; EXPECTs an answer.
  GVariant* Call(const char* path, const char* iface, const char* method, GVariant* args) {
    GError* err = nullptr;
    GVariant* r = g_dbus_connection_call_sync(conn_, "org.freedesktop.IBus", path, iface, method, args, nullptr,
                                              G_DBUS_CALL_FLAGS_NONE, 20000, nullptr, &err);
    EXPECT_NE(r, nullptr) << method << ": " << (err ? err->message : "");
    if (err) g_error_free(err);
    return r;
  }
  // Makes engine the global one and types keys into a context of the test's own first, with no
  // time limit: an engine's first keys load its tables, which may take longer than the window
  // waits. Each key is (keysym, IBus key code).
  void UseEngine(const char* engine, const std::vector<std::pair<uint32_t, uint32_t>>& keys) {
    GVariant* made = Call("/org/freedesktop/IBus", "org.freedesktop.IBus", "CreateInputContext",
                          g_variant_new("(s)", "warm-up"));
    ASSERT_NE(made, nullptr);
    const char* warm = nullptr;
    g_variant_get(made, "(&o)", &warm);
    const char* ic = "org.freedesktop.IBus.InputContext";
    std::vector<GVariant*> rs = {Call(warm, ic, "SetCapabilities", g_variant_new("(u)", 9u)),
                                 Call(warm, ic, "FocusIn", nullptr),
                                 Call("/org/freedesktop/IBus", "org.freedesktop.IBus", "SetGlobalEngine",
                                      g_variant_new("(s)", engine))};
    for (auto [sym, code] : keys) {
      for (uint32_t state : {0u, 1u << 30}) {
        rs.push_back(Call(warm, ic, "ProcessKeyEvent", g_variant_new("(uuu)", sym, code, state)));
      }
    }
    rs.push_back(Call(warm, ic, "Reset", nullptr));
    rs.push_back(Call(warm, ic, "FocusOut", nullptr));
    for (GVariant* r : rs) {
      if (r) g_variant_unref(r);
    }
    g_variant_unref(made);
  }

 private:
  void disconnect() {
    if (!conn_) return;
    g_dbus_connection_close_sync(conn_, nullptr, nullptr);
    g_object_unref(conn_);
    conn_ = nullptr;
  }
  std::string display_;
  Session session_;
  std::filesystem::path busFile_;
  std::string oldHome_, addr_, pid_;
  GDBusConnection* conn_ = nullptr;
};

TEST(X11IBus, RealDaemonComposesADeadKey) {
  if (std::system("command -v ibus-daemon >/dev/null") != 0) GTEST_SKIP() << "ibus-daemon is not installed";
  PatientKeys slowEngine;
  Xvfb x(1024, 768);
  ASSERT_TRUE(x.Ok());
  RealDaemon daemon(x.Name());
  ASSERT_TRUE(daemon.WaitAddress());
  // A layout with a dead acute of its own: xdotool would otherwise map the key for a moment,
  // and the window may read the keymap back only after xdotool restored it.
  ASSERT_EQ(std::system(("DISPLAY=" + x.Name() + " setxkbmap -layout us -variant intl").c_str()), 0);
  IBusEnv env("");  // found through the bus file
  EditorWindow ed(x.Name());
  ASSERT_TRUE(ed.WaitFrames(2));
  daemon.UseEngine("xkb:us::eng", {{0xfe51u, 0u}, {0x65u, 26u}});

  // The window takes the focus, and the global engine with it.
  xdotool(x.Name(), fmt::format("windowfocus --sync {} mousemove 400 300", ed.XWindow()));
  ASSERT_TRUE(ed.WaitFocused());
  xdotool(x.Name(), "key dead_acute e");
  // The dead key's pre-edit, then the commit that replaces it.
  EXPECT_TRUE(ed.WaitFor([](const auto& g) { return has(g, "edit 5-6 é"); })) << testing::PrintToString(ed.Got());
  EXPECT_EQ(ed.Text(), "01234é56789");
  EXPECT_THAT(ed.Got(), testing::IsSupersetOf({"edit 5-5 ´", "composition 5-6", "edit 5-6 é"}));
}

// Pinyin as a Chinese-speaking user types it, on the real daemon and engine: a word, and the
// Shift tap that switches to Latin and back.
TEST(X11IBus, RealDaemonTypesPinyin) {
  if (std::system("command -v ibus-daemon >/dev/null") != 0 ||
      !std::filesystem::exists("/usr/share/ibus/component/libpinyin.xml")) {
    GTEST_SKIP() << "ibus-daemon or ibus-libpinyin is not installed (scripts/packages.txt lists both)";
  }
  PatientKeys slowEngine;
  Xvfb x(1024, 768);
  ASSERT_TRUE(x.Ok());
  RealDaemon daemon(x.Name());
  ASSERT_TRUE(daemon.WaitAddress());
  IBusEnv env("");
  EditorWindow ed(x.Name());
  ASSERT_TRUE(ed.WaitFrames(2));
  // "shujuku" and a space, twice, so that the engine has loaded what it needs.
  std::vector<std::pair<uint32_t, uint32_t>> word = {{'s', 31}, {'h', 35}, {'u', 22}, {'j', 36},
                                                     {'u', 22}, {'k', 37}, {'u', 22}, {' ', 57}};
  word.insert(word.end(), word.begin(), word.end());
  daemon.UseEngine("libpinyin", word);
  xdotool(x.Name(), fmt::format("windowfocus --sync {} mousemove 400 300", ed.XWindow()));
  ASSERT_TRUE(ed.WaitFocused());

  auto typeWord = [&](const std::string& want) {
    ed.Clear();
    xdotool(x.Name(), "type --delay 30 shujuku");
    // The pre-edit shows before the space commits it.
    ASSERT_TRUE(ed.WaitFor([](const auto& g) { return !g.empty() && g.back().starts_with("composition 5-"); }))
        << testing::PrintToString(ed.Got());
    xdotool(x.Name(), "key space");
    // The pre-edit already shows the word: the space's commit is the end of the composition.
    ASSERT_TRUE(ed.WaitFor([](const auto& g) { return has(g, "composition -1--1"); })) << testing::PrintToString(ed.Got());
    EXPECT_EQ(ed.Text(), want);
  };
  typeWord("01234数据库56789");

  // A tap of Shift switches to Latin: "abc" goes in as typed; another switches back.
  ed.Clear();
  xdotool(x.Name(), "key --delay 30 shift a b c");
  ASSERT_TRUE(ed.WaitText([](const std::string& t) { return t == "01234数据库abc56789"; })) << ed.Text();
  // Finding the daemon again after it restarts is pinned against the fake service, where the
  // moment the new daemon has its engine is the test's own.
}

// fcitx5 with its Chinese add-ons in a session bus of its own, set up as its users have it:
// pinyin active from the start, the IBus front end writing the bus file in a home of the test's
// own. Stopped (the session ends with it) when the owner goes.
class RealFcitx {
 public:
  explicit RealFcitx(const std::string& display)
      : session_("korvel-fcitx", {"fcitx5", "--disable=classicui,kimpanel,notificationitem,clipboard"}, display,
                 [](const std::filesystem::path& home) {
                   std::filesystem::create_directories(home / ".config/fcitx5");
                   std::ofstream(home / ".config/fcitx5/profile")
                       << "[Groups/0]\nName=Default\nDefault Layout=us\nDefaultIM=pinyin\n\n[Groups/0/Items/0]\n"
                          "Name=keyboard-us\nLayout=\n\n[Groups/0/Items/1]\nName=pinyin\nLayout=\n\n[GroupOrder]\n0=Default\n";
                   std::ofstream(home / ".config/fcitx5/config") << "[Behavior]\nActiveByDefault=True\n";
                 }) {
    oldHome_ = std::getenv("HOME") ? std::getenv("HOME") : "";
    setenv("HOME", session_.Home().c_str(), 1);
    unsetenv("XDG_CONFIG_HOME");
    std::string id;
    std::ifstream("/etc/machine-id") >> id;
    busFile_ = session_.Home() / ".config/ibus/bus" / (id + "-unix-" + display.substr(1));
  }
  ~RealFcitx() {
    session_.Stop();  // the stopped engine too: it is let go on before the end
    setenv("HOME", oldHome_.c_str(), 1);
  }
  // Waits for fcitx5's IBus front end to write its bus file; then pid() is fcitx5's.
  bool WaitAddress() {
    for (auto until = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < until;) {
      std::ifstream f(busFile_);
      for (std::string line; std::getline(f, line);) {
        if (line.starts_with("IBUS_DAEMON_PID=")) pid_ = std::stoi(line.substr(16));
      }
      if (pid_ > 0) return true;
      std::this_thread::sleep_for(20ms);  // polls for the file the daemon reports itself with
    }
    return false;
  }
  pid_t pid() const { return pid_; }

 private:
  Session session_;
  std::filesystem::path busFile_;
  std::string oldHome_;
  pid_t pid_ = -1;
};

// Pinyin through fcitx5 with its own setting (XMODIFIERS=@im=fcitx): the first word after it
// starts (its engine loads on that word's keys), a word whose space the engine takes while it
// is stopped, with the space's release behind it, and the word after that one, each whole and in
// order.
TEST(X11IBus, RealFcitx5TypesPinyin) {
  if (std::system("command -v fcitx5 >/dev/null") != 0 || !std::filesystem::exists("/usr/share/fcitx5/addon/pinyin.conf")) {
    GTEST_SKIP() << "fcitx5 or fcitx5-chinese-addons is not installed (scripts/packages.txt lists both)";
  }
  PatientKeys slowEngine;
  Xvfb x(1024, 768);
  ASSERT_TRUE(x.Ok());
  RealFcitx fcitx(x.Name());
  ASSERT_TRUE(fcitx.WaitAddress());
  IBusEnv env("");
  setenv("XMODIFIERS", "@im=fcitx", 1);
  EditorWindow ed(x.Name());
  ASSERT_TRUE(ed.WaitFrames(2));
  xdotool(x.Name(), fmt::format("windowfocus --sync {} mousemove 400 300", ed.XWindow()));
  ASSERT_TRUE(ed.WaitFocused());
  auto typeWord = [&](const std::string& letters, const std::string& want, bool stall) {
    ed.Clear();
    xdotool(x.Name(), "type --delay 80 " + letters);
    // The pre-edit shows the last letter before the space commits it.
    const char last = letters.back();
    ASSERT_TRUE(ed.WaitFor([&](const auto& g) {
      return g.size() >= 2 && g[g.size() - 2].starts_with("composition ") && g.back() == fmt::format("key {} Release", char(last - 32));
    })) << testing::PrintToString(ed.Got());
    if (stall) kill(fcitx.pid(), SIGSTOP);
    xdotool(x.Name(), "key space");
    if (stall) kill(fcitx.pid(), SIGCONT);
    ASSERT_TRUE(ed.WaitText([&](const std::string& t) { return t == want; })) << ed.Text();
  };
  typeWord("nihao", "01234你好56789", false);
  typeWord("shijie", "01234你好世界56789", true);
  typeWord("nihao", "01234你好世界你好56789", false);
}

// The real engine a field test runs on: ibus-daemon with libpinyin behind IBus's setting, or
// fcitx5 with its pinyin behind its own (XMODIFIERS=@im=fcitx).
enum class Engine { IBus, Fcitx5 };

// Why the engine cannot run here, or nothing.
std::optional<std::string> missing(Engine e) {
  if (e == Engine::IBus) {
    if (std::system("command -v ibus-daemon >/dev/null") == 0 &&
        std::filesystem::exists("/usr/share/ibus/component/libpinyin.xml")) {
      return std::nullopt;
    }
    return "ibus-daemon or ibus-libpinyin is not installed (scripts/packages.txt lists both)";
  }
  if (std::system("command -v fcitx5 >/dev/null") == 0 && std::filesystem::exists("/usr/share/fcitx5/addon/pinyin.conf")) {
    return std::nullopt;
  }
  return "fcitx5 or fcitx5-chinese-addons is not installed (scripts/packages.txt lists both)";
}

// A display with the engine and the editor's window, the window focused and the engine's pinyin
// loaded on the words (each a string of letters and a space) before anything is checked.
class EngineDesktop {
 public:
  explicit EngineDesktop(Engine e) : engine_(e) {}
  bool Start(const std::vector<std::string>& words) {
    if (!x_.Ok()) return false;
    if (engine_ == Engine::IBus) {
      daemon_.emplace(x_.Name());
      if (!daemon_->WaitAddress()) return false;
    } else {
      fcitx_.emplace(x_.Name());
      if (!fcitx_->WaitAddress()) return false;
      setenv("XMODIFIERS", "@im=fcitx", 1);
    }
    ed_.emplace(x_.Name());
    if (!ed_->WaitFrames(2)) return false;
    if (daemon_) {
      std::vector<std::pair<uint32_t, uint32_t>> keys;
      for (const std::string& w : words) {
        for (char c : w) keys.push_back({uint32_t(c), uint32_t(XKeysymToKeycode(dpy(), KeySym(c))) - 8});
      }
      daemon_->UseEngine("libpinyin", keys);
    }
    xdotool(x_.Name(), fmt::format("windowfocus --sync {} mousemove 400 300", ed_->XWindow()));
    if (!ed_->WaitFocused()) return false;
    if (fcitx_) {
      // fcitx5 loads its pinyin on the first word's keys: one word typed and taken back.
      ed_->Clear();
      xdotool(x_.Name(), "type --delay 30 '" + words.front() + "'");
      const bool committed = ed_->WaitText([](const std::string& t) {
        return t != "0123456789" && std::none_of(t.begin(), t.end(), [](char c) { return std::isalpha(static_cast<unsigned char>(c)); });
      });
      // The caret the commit moved reaches the editor before the space's release does.
      if (!committed || !ed_->WaitFor([](const auto& g) { return has(g, "key Space Release"); })) return false;
      ed_->SetText("0123456789", {5, 5});
    }
    return true;
  }
  Xvfb& X() { return x_; }
  EditorWindow& Editor() { return *ed_; }

 private:
  Display* dpy() {
    if (!d_) d_.reset(XOpenDisplay(x_.Name().c_str()));
    return d_.get();
  }
  struct closeDisplay {
    void operator()(Display* d) const { XCloseDisplay(d); }
  };
  Engine engine_;
  PatientKeys slowEngine_;
  Xvfb x_{1024, 768};
  IBusEnv env_{""};
  std::optional<RealDaemon> daemon_;
  std::optional<RealFcitx> fcitx_;
  std::unique_ptr<Display, closeDisplay> d_;
  std::optional<EditorWindow> ed_;  // last: it goes first
};

// After the engine was handed Tab in the middle of a word (IBus and libpinyin take it, hide the
// pre-edit and keep the word in their own state), a click into another field is a change of field
// for the engine, and the next word lands in that field, as in GTK's.
void typesIntoTheFieldClickedAfterTab(Engine e) {
  if (auto why = missing(e)) GTEST_SKIP() << *why;
  EngineDesktop desk(e);
  ASSERT_TRUE(desk.Start({"nihao ", "shijie "}));
  Xvfb& x = desk.X();
  EditorWindow& ed = desk.Editor();
  ed.Clear();
  xdotool(x.Name(), "type --delay 30 nihao");
  // The word's pre-edit shows (libpinyin shows its characters, fcitx5 the syllables).
  ASSERT_TRUE(ed.WaitText([](const std::string& t) { return t == "01234你好56789" || t == "01234ni hao56789"; }))
      << testing::PrintToString(ed.Got());
  xdotool(x.Name(), "key Tab");
  ASSERT_TRUE(ed.WaitFor([](const auto& g) { return has(g, "composition -1--1") || has(g, "key Tab Release"); }))
      << testing::PrintToString(ed.Got());
  xdotool(x.Name(), "mousemove 400 500 click 1");
  ASSERT_TRUE(ed.WaitFor([](const auto& g) { return has(g, "2 click"); }));
  ed.Clear();
  xdotool(x.Name(), "type --delay 30 shijie");
  xdotool(x.Name(), "key space");
  ASSERT_TRUE(ed.WaitFor([](const auto& g) {
    return std::any_of(g.begin(), g.end(), [](const std::string& e) { return e.starts_with("2 edit") && e.ends_with("世界"); });
  })) << testing::PrintToString(ed.Got());
}

TEST(X11IBus, RealDaemonTypesIntoTheFieldClickedAfterItTookTab) { typesIntoTheFieldClickedAfterTab(Engine::IBus); }
TEST(X11IBus, RealFcitx5TypesIntoTheFieldClickedAfterTab) { typesIntoTheFieldClickedAfterTab(Engine::Fcitx5); }

// The engine behind twenty words typed fast, then a click into the field and End: the click and
// the key after it act after the words typed before them, each word whole and once.
void clickWaitsForTheWordsBeforeIt(Engine e) {
  if (auto why = missing(e)) GTEST_SKIP() << *why;
  EngineDesktop desk(e);
  ASSERT_TRUE(desk.Start({"shijie "}));
  Xvfb& x = desk.X();
  EditorWindow& ed = desk.Editor();
  ed.Clear();
  std::string words;
  for (int i = 0; i < 20; ++i) words += "shijie ";
  xdotool(x.Name(), "type --delay 1 '" + words + "'");
  xdotool(x.Name(), "click 1 key End");  // while the engine is still behind the words
  if (!ed.WaitFor([](const auto& g) { return has(g, "key ⇲ Release"); })) {
    const auto g = ed.Got();
    FAIL() << ed.Text() << " " << testing::PrintToString(std::vector<std::string>(g.end() - std::min<ptrdiff_t>(ptrdiff_t(g.size()), 12), g.end()));
  }
  const auto got = ed.Got();
  const auto click = std::find(got.begin(), got.end(), "click");
  ASSERT_NE(click, got.end());
  // Every word landed before the click, and nothing of them after it.
  std::string want = "01234";
  for (int i = 0; i < 20; ++i) want += "世界";
  EXPECT_EQ(ed.Text(), want + "56789");
  EXPECT_TRUE(std::none_of(click, got.end(), [](const std::string& e) { return e.starts_with("edit"); }))
      << testing::PrintToString(got);
  EXPECT_NE(std::find(click, got.end(), "key ⇲ Press"), got.end()) << testing::PrintToString(got);
}

TEST(X11IBus, RealDaemonClickWaitsForTheWordsBeforeIt) { clickWaitsForTheWordsBeforeIt(Engine::IBus); }
TEST(X11IBus, RealFcitx5ClickWaitsForTheWordsBeforeIt) { clickWaitsForTheWordsBeforeIt(Engine::Fcitx5); }

// A window of another program on the same display, for the focus to go to and come back from.
class OtherWindow {
 public:
  explicit OtherWindow(const std::string& display) : d_(XOpenDisplay(display.c_str())) {
    if (!d_) return;
    w_ = XCreateSimpleWindow(d_, DefaultRootWindow(d_), 0, 0, 50, 50, 0, 0, 0);
    XMapWindow(d_, w_);
    XSync(d_, False);
  }
  ~OtherWindow() {
    if (d_) XCloseDisplay(d_);
  }
  unsigned long XWindow() const { return w_; }

 private:
  Display* d_;
  unsigned long w_ = 0;
};

// What the user does to leave a field with a pre-edit: the keys go to the other field (as Tab
// moves them), a click into it, or another window and back.
enum class Leave { Field, Click, Window };

// Types letters into the first field until the engine shows their pre-edit (preedit), then leaves
// the field as `how` says; returns the editor's text before and after.
std::pair<std::string, std::string> preeditThenLeave(Xvfb& x, EditorWindow& ed, OtherWindow& other, const std::string& letters,
                                                     const std::string& preedit, Leave how) {
  ed.Clear();
  xdotool(x.Name(), "type --delay 80 " + letters);
  EXPECT_TRUE(ed.WaitText([&](const std::string& t) { return t == "01234" + preedit + "56789"; }))
      << testing::PrintToString(ed.Got());
  const std::string before = ed.Text();
  switch (how) {
    case Leave::Field:
      ed.SetSecondField(true);
      break;
    case Leave::Click:
      xdotool(x.Name(), "mousemove 400 500 click 1");
      EXPECT_TRUE(ed.WaitFor([](const auto& g) { return has(g, "2 click"); }));
      break;
    case Leave::Window:
      xdotool(x.Name(), fmt::format("windowfocus --sync {}", other.XWindow()));
      EXPECT_TRUE(ed.WaitFor([](const auto& g) { return has(g, "pre-edit kept on blur") || has(g, "pre-edit dropped on blur"); }));
      xdotool(x.Name(), fmt::format("windowfocus --sync {} mousemove 400 300", ed.XWindow()));
      break;
  }
  // A few frames for what the engine sends on the way.
  for (int i = 0; i < 3; ++i) ed.SetPassword(false);
  return {before, ed.Text()};
}

// fcitx5 as GTK's entry has it: a pre-edit stays in its field when the keys go to another field,
// a click goes into another field or the focus goes to another window and back.
TEST(X11IBus, RealFcitx5KeepsAPreeditAcrossFields) {
  if (std::system("command -v fcitx5 >/dev/null") != 0 || !std::filesystem::exists("/usr/share/fcitx5/addon/pinyin.conf")) {
    GTEST_SKIP() << "fcitx5 or fcitx5-chinese-addons is not installed (scripts/packages.txt lists both)";
  }
  PatientKeys slowEngine;
  Xvfb x(1024, 768);
  ASSERT_TRUE(x.Ok());
  RealFcitx fcitx(x.Name());
  ASSERT_TRUE(fcitx.WaitAddress());
  IBusEnv env("");
  setenv("XMODIFIERS", "@im=fcitx", 1);
  EditorWindow ed(x.Name());
  OtherWindow other(x.Name());
  ASSERT_TRUE(ed.WaitFrames(2));
  xdotool(x.Name(), fmt::format("windowfocus --sync {} mousemove 400 300", ed.XWindow()));
  ASSERT_TRUE(ed.WaitFocused());
  for (Leave how : {Leave::Field, Leave::Click, Leave::Window}) {
    auto [before, after] = preeditThenLeave(x, ed, other, "nihao", "ni hao", how);
    EXPECT_EQ(before, "01234ni hao56789");
    EXPECT_EQ(after, before) << int(how) << " " << testing::PrintToString(ed.Got());
    EXPECT_TRUE(has(ed.Got(), "pre-edit kept on blur")) << testing::PrintToString(ed.Got());
    // The next word goes where the keys are, whole.
    ed.SetSecondField(false);
    ed.Clear();
    xdotool(x.Name(), "type --delay 80 shijie");
    xdotool(x.Name(), "key space");
    ASSERT_TRUE(ed.WaitCommitted("世界")) << ed.Text() << " " << testing::PrintToString(ed.Got());
    // Back to the start for the next way of leaving.
    ed.SetText("0123456789", {5, 5});
  }
}

// IBus and libpinyin: a pre-edit left behind by a move to another field, a click into it or
// another window and back ends as the engine says (libpinyin clears it when its field loses the
// keys), never half kept, and the next word goes whole to where the keys are.
TEST(X11IBus, RealDaemonEndsAPreeditAcrossFieldsAsTheEngineSays) {
  if (auto why = missing(Engine::IBus)) GTEST_SKIP() << *why;
  EngineDesktop desk(Engine::IBus);
  ASSERT_TRUE(desk.Start({"nihao ", "shijie "}));
  Xvfb& x = desk.X();
  EditorWindow& ed = desk.Editor();
  OtherWindow other(x.Name());
  for (Leave how : {Leave::Field, Leave::Click, Leave::Window}) {
    SCOPED_TRACE(int(how));
    auto [before, after] = preeditThenLeave(x, ed, other, "nihao", "你好", how);
    EXPECT_EQ(before, "01234你好56789");
    const auto got = ed.Got();
    const bool kept = has(got, "pre-edit kept on blur"), dropped = has(got, "pre-edit dropped on blur");
    ASSERT_TRUE(kept != dropped) << testing::PrintToString(got);
    EXPECT_EQ(after, dropped ? "0123456789" : before) << testing::PrintToString(got);
    ed.SetSecondField(false);
    ed.Clear();
    xdotool(x.Name(), "type --delay 80 shijie");
    xdotool(x.Name(), "key space");
    ASSERT_TRUE(ed.WaitCommitted("世界")) << ed.Text() << " " << testing::PrintToString(ed.Got());
    EXPECT_EQ(ed.Text().find("shi"), std::string::npos) << ed.Text();
    ed.SetText("0123456789", {5, 5});
  }
}

}  // namespace
}  // namespace vetra::app
