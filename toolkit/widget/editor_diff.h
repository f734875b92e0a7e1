// For the editor's differential test and fuzz target: two editors take the same input, one
// laying long texts out by pieces as the program does, the other laying the whole text out
// afresh after every edit. A script of bytes picks the steps (typing, pastes of many lines,
// deletions, undo and redo, set-text, caret jumps and selections, scrolling, clicks and
// vertical moves), each followed by one to three frames; the texts, selections and lengths must
// agree after every frame, and so do the scroll offsets and painted frames (the lines a view
// shows are the whole text's also while the lines below settle), and every
// position, line, point and caret move once settled.
//
//   editordiff::Pair p(shaper, editordiff::Sizes{...});
//   editordiff::Script s{bytes, n};
//   while (!s.empty() && p.Failure().empty()) p.Step(s);
//   p.Finish();   // settles, compares every position and checks that no frame is asked for
#pragma once

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/utf8.h"
#include "toolkit/io/input/inputtest.h"
#include "toolkit/io/key/event.h"
#include "toolkit/layout/layout.h"
#include "toolkit/text/shaper.h"
#include "toolkit/widget/editor.h"

namespace vetra::widget::editordiff {

// The piece sizes of the pieces editor: its paragraphs longer than wholeUpTo go in pieces of
// about `window` bytes, texts from incrementalFrom bytes on are laid out by pieces and from
// slicedFrom bytes on first laid out in steps. `scale` sizes the texts the script makes.
struct Sizes {
  const char* name;
  int64_t wholeUpTo, window, incrementalFrom, slicedFrom;
  int scale = 1;
};

struct Script {
  const uint8_t* p;
  size_t n;
  bool empty() const { return n == 0; }
  uint8_t next() {
    if (n == 0) return 0;
    --n;
    return *p++;
  }
  // A number below `below`, from one or two bytes.
  int pick(int below) {
    if (below <= 1) return 0;
    int v = next();
    if (below > 256) v = v << 8 | next();
    return v % below;
  }
};

class Pair {
 public:
  Pair(text::Shaper& sh, Sizes s) : shaper_(sh), sizes_(s) {
    detail::textView& v = pieces_.view();
    v.setPieceSizes(s.wholeUpTo, s.window);
    v.incrementalFrom = s.incrementalFrom;
    v.slicedFrom = s.slicedFrom;
    // A step of each kind a frame, whatever the machine's speed or load, so that a script
    // replays alike.
    v.sliceTime = v.settleTime = v.releaseTime = std::chrono::nanoseconds(0);
    whole_.view().incrementalFrom = INT64_MAX;
    Frame();
    for (auto* w : {&wa_, &wb_}) {
      w->Press({5, 5});
      w->Release({5, 5});
    }
    Frame();
  }

  const std::string& Failure() const { return failure_; }
  const std::string& Log() const { return log_; }
  Editor& Whole() { return whole_; }
  Editor& Pieces() { return pieces_; }
  io::input::inputtest::FakeWindow& PiecesWindow() { return wb_; }
  layout::Time& Now() { return now_; }

  // Input for both editors, as a window hands it over; a frame shows it.
  void Key(std::string_view name, io::key::Modifiers mods = {}) {
    for (auto* w : {&wa_, &wb_}) w->Key(std::string(name), mods);
  }
  void Commit(std::string_view t) {
    for (auto* w : {&wa_, &wb_}) w->Commit(t);
  }
  void Paste(const std::string& t) {
    for (auto* w : {&wa_, &wb_}) {
      w->Clipboard = t;
      w->Key("V", io::key::ModCtrl);
    }
  }
  void Select(int a, int b) {
    for (auto* e : {&whole_, &pieces_}) e->SetCaret(a, b);
  }
  void SetText(std::string_view t) {
    for (auto* e : {&whole_, &pieces_}) e->SetText(t);
  }
  // A frame of each editor (the pieces editor's first layout of a long text to its end), then
  // the texts, selections and lengths compared, and the painted frames once settled.
  void FrameAndCompare(const std::string& what) {
    Frame();
    compare(what);
  }
  // Frames until the pieces have settled, then every position compared.
  void SettleAndCompareAll(const std::string& what) {
    settle(what);
    if (failure_.empty()) compareAll(what);
  }

  // One step of the script and its frames, then the comparisons.
  void Step(Script& in) {
    if (!failure_.empty()) return;
    const int len = whole_.Len();
    const int op = in.next() % 20;
    std::string what;
    auto key = [&](std::string_view name, io::key::Modifiers mods = {}) {
      Key(name, mods);
      what += std::string(name) + (mods.Contain(io::key::ModCtrl) ? "+ctrl" : "") + (mods.Contain(io::key::ModShift) ? "+shift" : "");
    };
    switch (op) {
      case 0:
      case 1:
      case 2: {  // typing, as the input method commits it
        static const char* typed[] = {"a", "b", " ", "-", "x y", "\u05e9", "\u05e9\u05dc\u05d5\u05dd ", "1", "(", "e\u0301", "\u4f60", "7 "};
        std::string t = typed[in.next() % std::size(typed)];
        Commit(t);
        what = "type \"" + t + "\"";
        break;
      }
      case 3:
        key(io::key::NameReturn);
        break;
      case 4:
      case 5: {  // a paste of many lines at the start, the end or anywhere
        const int where = in.next() % 4;
        if (where == 0) key(io::key::NameHome, io::key::ModCtrl);
        if (where == 1) key(io::key::NameEnd, io::key::ModCtrl);
        if (len > maxRunes()) {
          Select(in.pick(len + 1), in.pick(len + 1));
          key(io::key::NameDeleteBackward);
          break;
        }
        Paste(lines(in, 1 + in.pick(100)));
        what += " paste of many lines";
        break;
      }
      case 6:  // a paste of a few words, maybe with bytes that are not UTF-8
        Paste(lines(in, 1).substr(0, 1 + in.pick(40)));
        what = "paste of a few words";
        break;
      case 7:
        key(in.next() & 1 ? io::key::NameDeleteBackward : io::key::NameDeleteForward);
        break;
      case 8:
      case 9:
        key("Z", in.next() & 1 ? io::key::ModCtrl | io::key::ModShift : io::key::ModCtrl);
        break;
      case 10: {  // a caret jump, rune-addressed
        switch (in.next() % 4) {
          case 0: key(io::key::NameEnd, io::key::ModCtrl); break;
          case 1: key(io::key::NameHome, io::key::ModCtrl); break;
          case 2: key("A", io::key::ModCtrl); break;
          default: {
            const int at = in.pick(len + 2);
            Select(at, at);
            what = "caret to " + std::to_string(at);
          }
        }
        break;
      }
      case 11: {  // a selection, perhaps deleted; now and then one to the end of the text
        const int a = in.pick(len + 1), b = in.next() % 3 == 0 ? len : in.pick(len + 1);
        Select(a, b);
        what = "select " + std::to_string(a) + "-" + std::to_string(b);
        if (in.next() & 1) {
          key(io::key::NameDeleteBackward);
        }
        break;
      }
      case 12: {  // the program sets the text
        std::string t = lines(in, 1 + in.pick(40 * sizes_.scale));
        if (in.next() % 4 == 0) t.clear();
        SetText(t);
        what = "set text of " + std::to_string(t.size()) + " bytes";
        break;
      }
      case 13: {
        const int dy = (in.next() % 2 ? 1 : -1) * (1 + in.pick(600));
        for (auto* w : {&wa_, &wb_}) w->Scroll({5, 5}, {0, float(dy)});
        what = "scroll " + std::to_string(dy);
        break;
      }
      case 14: {
        static const std::string_view moves[] = {io::key::NameUpArrow,  io::key::NameDownArrow, io::key::NamePageUp,
                                                 io::key::NamePageDown, io::key::NameHome,      io::key::NameEnd,
                                                 io::key::NameLeftArrow, io::key::NameRightArrow};
        const uint8_t m = in.next();
        key(moves[m % std::size(moves)], (m & 0x40 ? io::key::ModShift : io::key::Modifiers{}) |
                                             (m & 0x80 ? io::key::ModCtrl : io::key::Modifiers{}));
        break;
      }
      case 15: {  // a click
        const f32::Point at{float(in.pick(kWidth)), float(in.pick(kHeight))};
        now_ += std::chrono::seconds(1);
        for (auto* w : {&wa_, &wb_}) {
          w->Pointer({.Kind = io::pointer::Press, .Source = io::pointer::Mouse, .Time = now_ - layout::Time{},
                      .Buttons = io::pointer::ButtonPrimary, .Position = at});
          w->Pointer({.Kind = io::pointer::Release, .Source = io::pointer::Mouse, .Time = now_ - layout::Time{}, .Position = at});
        }
        what = "click";
        break;
      }
      case 16: {  // a cut and a paste of it elsewhere
        key("X", io::key::ModCtrl);
        Frame();
        const int at = in.pick(whole_.Len() + 1);
        Select(at, at);
        key("V", io::key::ModCtrl);
        what += " pasted at " + std::to_string(at);
        break;
      }
      default: {  // a paste of many lines over a selection or at the end, then perhaps its undo and redo
        const bool atEnd = in.next() % 3 == 0;
        const int a = atEnd ? len : in.pick(len + 1), b = atEnd ? len : in.pick(len + 1);
        Select(a, b);
        if (len > maxRunes()) {
          key(io::key::NameDeleteBackward);
          break;
        }
        Paste(lines(in, 1 + in.pick(100)));
        what = "paste over " + std::to_string(a) + "-" + std::to_string(b);
        // The paste arrives a frame after its key; the undo comes after it.
        const int u = in.next() % 4;
        if (u == 1 || u == 2) {
          Frame();
          Frame();
          key("Z", io::key::ModCtrl);
        }
        if (u == 2) {
          Frame();
          key("Z", io::key::ModCtrl | io::key::ModShift);
        }
        if (u == 3) {  // or everything from before it to the end deleted
          Frame();
          Frame();
          Select(std::max(std::min(a, b) - 5, 0), whole_.Len());
          key(io::key::NameDeleteBackward);
        }
        break;
      }
    }
    log_ += what + "\n";
    const int frames = 1 + in.next() % 3;
    for (int i = 0; i < frames && failure_.empty(); i++) {
      Frame();
      compare(what);
    }
  }

  // Settles the pieces, then compares every position and the frames the editors ask for.
  void Finish() {
    if (!failure_.empty()) return;
    settle("the end");
    if (!failure_.empty()) return;
    compareAll("the end");
    // The caret's blink over, neither editor asks for another frame.
    now_ += std::chrono::seconds(60);
    Frame();
    Frame();
    if (wb_.WantsFrame != wa_.WantsFrame) fail("the end", "the pieces editor asks for a frame: " + std::to_string(wb_.WantsFrame));
  }

  static constexpr int kWidth = 200, kHeight = 120;

 private:
  int maxRunes() const { return 4000 * sizes_.scale; }

  // Lines of words: now and then a right-to-left word, digits after one, a word too long for a
  // line, a hyphen before one, bytes that are not UTF-8; the last line with or without its
  // line break.
  std::string lines(Script& in, int n) {
    static const char* words[] = {"alpha", "be", "gamma-delta", "x", "\u4f60\u597d", "e\u0301te\u0301", "(12)", "2026",
                                  "\u05e9\u05dc\u05d5\u05dd", "\u05e2\u05d5\u05dc\u05dd 42", "\u0645\u0631\u062d\u0628\u0627",
                                  "wordwithoutanybreakinsideofitatall", "-averylongwordthatdoesnotfitontoalineofthisview",
                                  "\xff", "a\xc3", "\xed\xa0\x80z", ",", "line"};
    std::string out;
    const int scale = sizes_.scale;
    for (int l = 0; l < n; l++) {
      const int w = in.next() % 8 == 0 ? in.pick(60 * std::min(scale, 8)) : in.pick(12);
      for (int i = 0; i < w; i++) {
        uint8_t b = in.next();
        // The script's bytes run out long before a long text's words: the rest repeat.
        if (in.empty()) b = static_cast<uint8_t>(l * 7 + i * 3);
        out += words[b % std::size(words)];
        out += ' ';
      }
      if (l + 1 < n || in.next() & 1) out += '\n';
    }
    return out;
  }

 public:
  // A frame of each editor; the pieces editor's first layout of a long text runs to its end,
  // so that the painted frames compare. The whole editor takes those frames too: input that
  // arrives between frames (a paste's data, read after the frame of its Ctrl+V) must reach
  // both editors in the same frame, or one has text the other has not had yet.
  // The frame that the end of the first layout asks for goes too, before the next input, as a
  // window draws it.
  void Frame() {
    FrameOnce();
    bool built = false;
    for (int i = 0; i < 100000 && pieces_.LayingOut(); i++) {
      frameOf(whole_, wa_, paintA_, false);
      frameOf(pieces_, wb_, paintB_, false);
      built = !pieces_.LayingOut();
    }
    if (built && wb_.WakeAt && *wb_.WakeAt <= now_) {
      frameOf(whole_, wa_, paintA_, false);
      frameOf(pieces_, wb_, paintB_, false);
    }
  }
  // A frame of each editor, and no more: the pieces editor's first layout of a long text takes
  // its next step (input then meets it half done).
  void FrameOnce() {
    frameOf(whole_, wa_, paintA_, true);
    frameOf(pieces_, wb_, paintB_, true);
    now_ += std::chrono::milliseconds(16);
  }

 private:
  // A frame of one editor in its window, its input taken first when `update`; the op list it
  // painted kept.
  void frameOf(Editor& e, io::input::inputtest::FakeWindow& w, std::vector<uint8_t>& painted, bool update) {
    w.Frame([&](op::Ops& ops, io::input::Source src) {
      layout::Context gtx;
      gtx.Ops = &ops;
      gtx.Source = src;
      gtx.Now = now_;
      gtx.Metric = {.PxPerDp = 1, .PxPerSp = 1};
      gtx.Constraints = layout::Exact({kWidth, kHeight});
      while (update && e.Update(gtx)) {
      }
      op::CallOp material = op::Record(ops).Stop();
      e.Layout(gtx, &shaper_, font::Font{}, unit::Sp(16), material, material);
      auto d = ops.Internal.Data();
      painted.assign(d.begin(), d.end());
    });
  }

  void fail(const std::string& what, const std::string& why) {
    if (failure_.empty()) failure_ = why + " after " + what + " (sizes " + sizes_.name + ")\nsteps:\n" + log_;
  }

  void compare(const std::string& what) {
    const std::string a = whole_.Text(), b = pieces_.Text();
    if (a != b) return fail(what, "texts differ (" + std::to_string(a.size()) + " and " + std::to_string(b.size()) + " bytes)");
    if (whole_.Len() != pieces_.Len()) {
      return fail(what, "lengths differ: " + std::to_string(whole_.Len()) + " and " + std::to_string(pieces_.Len()));
    }
    if (whole_.Len() != static_cast<int>(base::utf8::RuneCount(a))) return fail(what, "the length is not the text's");
    if (whole_.Selection() != pieces_.Selection()) {
      return fail(what, "selections differ: (" + std::to_string(whole_.Selection().first) + ", " +
                            std::to_string(whole_.Selection().second) + ") and (" + std::to_string(pieces_.Selection().first) +
                            ", " + std::to_string(pieces_.Selection().second) + ")");
    }
    if (!b.empty() && static_cast<int64_t>(b.size()) >= sizes_.incrementalFrom && !pieces_.view().incremental()) {
      return fail(what, "the pieces editor lays its text out whole: " + (getenv("EDITORDIFF_TEXT") ? b : std::string()));
    }
    if (whole_.view().ScrollOff() != pieces_.view().ScrollOff()) {
      return fail(what, "scroll offsets differ: " + std::to_string(whole_.view().ScrollOff().Y) + " and " +
                            std::to_string(pieces_.view().ScrollOff().Y));
    }
    if (paintA_ != paintB_) return fail(what, "the painted frames differ");
  }

  // Frames until the first layout is done, the lines after an edit have settled and the pieces
  // let go of are freed.
  void settle(const std::string& what) {
    auto done = [&] { return !pieces_.LayingOut() && pieces_.view().settled() && pieces_.view().released(); };
    for (int i = 0; i < 20000 && !done(); i++) Frame();
    if (!pieces_.view().settled()) fail(what, "the pieces never settle");
    if (!pieces_.view().released()) fail(what, "the pieces let go of are never freed");
    compare(what);
  }

  // Every position, line, point, region and caret move answers alike.
  void compareAll(const std::string& what) {
    detail::textView& a = whole_.view();
    detail::textView& b = pieces_.view();
    const auto selA = a.Selection(), selB = b.Selection();
    auto at = [&](const std::string& why, int v) { fail(what, why + " " + std::to_string(v)); };
    if (a.FullDimensions() != b.FullDimensions()) return fail(what, "the dimensions differ");
    const int n = a.Len();
    for (int r = -1; r <= n + 1; r++) {
      if (!(a.closestToRune(r) == b.closestToRune(r))) return at("closestToRune differs at rune", r);
      if (a.ByteOffset(r) != b.ByteOffset(r)) return at("ByteOffset differs at rune", r);
      a.SetCaret(r, r);
      b.SetCaret(r, r);
      if (a.Selection() != b.Selection()) return at("SetCaret differs at rune", r);
      a.MoveCaret(1, -1);
      b.MoveCaret(1, -1);
      if (a.Selection() != b.Selection()) return at("a caret move differs at rune", r);
    }
    const int lines = a.closestToRune(n).lineCol.line + 1;
    for (int l = -1; l <= lines; l++) {
      for (int col : {0, 3, INT_MAX}) {
        if (!(a.closestToLineCol(l, col) == b.closestToLineCol(l, col))) return at("closestToLineCol differs at line", l);
      }
    }
    const int height = a.FullDimensions().Size.Y;
    for (int y = -5; y <= height + 5; y += 5) {
      for (int x = -10; x <= kWidth + 10; x += 13) {
        if (!(a.closestToXY(x * 64, y) == b.closestToXY(x * 64, y))) return at("closestToXY differs at y", y);
      }
    }
    std::vector<Region> ra, rb;
    for (auto [s, e] : std::vector<std::pair<int, int>>{{0, n}, {1, n / 2}, {n / 3, n - 1}, {2, 3}}) {
      if (a.Regions(s, e, ra) != b.Regions(s, e, rb)) return at("the regions differ from rune", s);
    }
    a.SetCaret(selA.first, selA.second);
    b.SetCaret(selB.first, selB.second);
  }

  text::Shaper& shaper_;
  Sizes sizes_;
  Editor whole_, pieces_;
  io::input::inputtest::FakeWindow wa_, wb_;
  layout::Time now_ = layout::Time{} + std::chrono::hours(1000);
  std::vector<uint8_t> paintA_, paintB_;
  std::string failure_, log_;
};

// Several inputs before one frame, as a fast typist, key repeat or an input method's commit
// right after a key meet them: two windows take the same bursts of input (keys, commits,
// pastes, caret moves, clicks), one all of a burst before its frames (now and then a frame
// within it, so that a paste's text arrives after the key that follows it), the other one input
// a frame; their editors' texts and selections must agree after every burst.
//
// Win is a window around one editor: Key(name, mods), Commit(text) (typed text, as the input
// method or the keymap hands it over), Paste(text) (Ctrl+V with text on the clipboard, read when
// the editor asks), Click(point), Frame() (one frame: input taken, laid out) and Settle() (frames
// until no input waits and no paste is under way), and Editor& editor().
//
//   editordiff::Bursts<MyWindow> b(many, one);
//   while (!s.empty() && b.Failure().empty()) b.Step(s);
template <class Win>
class Bursts {
 public:
  Bursts(Win& many, Win& one) : many_(many), one_(one) {}

  const std::string& Failure() const { return failure_; }

  void Step(Script& in) {
    if (!failure_.empty()) return;
    const int n = 2 + in.pick(5);
    std::string what;
    for (int i = 0; i < n; i++) {
      const int op = in.next() % 12;
      const std::string t = input(op, in);
      what += (i ? ", " : "") + describe(op, t);
      apply(many_, op, t);
      apply(one_, op, t);
      one_.Settle();
      if (in.next() % 4 == 0) many_.Frame();
    }
    many_.Settle();
    log_ += what + "\n";
    Editor& a = many_.editor();
    Editor& b = one_.editor();
    auto sel = [](Editor& e) { return std::to_string(e.Selection().first) + "-" + std::to_string(e.Selection().second); };
    if (a.Text() != b.Text() || a.Selection() != b.Selection()) {
      failure_ = "in one frame " + describe(0, a.Text()).substr(5) + " (" + sel(a) + "), one a frame " +
                 describe(0, b.Text()).substr(5) + " (" + sel(b) + ")\nsteps, a burst a line:\n" + log_;
    }
  }

 private:
  // What input op types, pastes or clicks at; for keys, the key's name.
  static std::string input(int op, Script& in) {
    static const char* typed[] = {"a", "b", " ", "!", "x y", "\u4f60", "\u05e9", "\n", "e\u0301"};
    static const std::string_view keys[] = {io::key::NameReturn,    io::key::NameDeleteBackward, io::key::NameLeftArrow,
                                 io::key::NameRightArrow, io::key::NameHome,           io::key::NameEnd,
                                 io::key::NameUpArrow,    io::key::NameDownArrow,      "A"};
    static const char* pasted[] = {"WORLD", "two\nlines", "", "\u4f60\u597d", "x"};
    switch (op) {
      case 0: case 1: case 2: case 3: return typed[in.next() % std::size(typed)];
      case 4: return pasted[in.next() % std::size(pasted)];
      case 5: return std::to_string(in.pick(200)) + "," + std::to_string(in.pick(60));
      default: {
        const uint8_t k = in.next();
        return std::string(keys[k % std::size(keys)]) + (k & 0x40 ? "+shift" : "") + (k & 0x80 ? "+ctrl" : "");
      }
    }
  }

  static std::string describe(int op, const std::string& t) {
    std::string q;
    for (char c : t) q += c == '\n' ? std::string("\\n") : std::string(1, c);
    if (op <= 3) return "type \"" + q + "\"";
    if (op == 4) return "paste \"" + q + "\"";
    if (op == 5) return "click at " + t;
    return t;
  }

  static void apply(Win& w, int op, const std::string& t) {
    if (op <= 3) return w.Commit(t);
    if (op == 4) return w.Paste(t);
    if (op == 5) {
      const size_t c = t.find(',');
      return w.Click({float(std::stoi(t.substr(0, c))), float(std::stoi(t.substr(c + 1)))});
    }
    std::string name = t.substr(0, t.find('+'));
    io::key::Modifiers mods{};
    if (t.find("+shift") != std::string::npos) mods |= io::key::ModShift;
    if (t.find("+ctrl") != std::string::npos || name == "A") mods |= io::key::ModCtrl;
    w.Key(name, mods);
  }

  Win& many_;
  Win& one_;
  std::string failure_, log_;
};

}  // namespace vetra::widget::editordiff
