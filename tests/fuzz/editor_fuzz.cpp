// The editor under a stream of input as a window hands it over: pastes, input-method commits
// (over a selection the input method names), keys with modifiers, clicks and text set by the
// program, each followed by a frame, in a single-line or multi-line field with or without a
// length limit and a mask. Whatever arrives, the length agrees with the text, the selection
// stays within it and the text within the limit.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/utf8.h"
#include "toolkit/font/builtin/builtin.h"
#include "toolkit/io/input/inputtest.h"
#include "toolkit/io/key/event.h"
#include "toolkit/text/shaper.h"
#include "toolkit/widget/editor.h"

namespace {

namespace key = vetra::io::key;
namespace pointer = vetra::io::pointer;
using namespace vetra;

text::Shaper& shaper() {
  static text::Shaper s = text::NewShaper({text::NoSystemFonts(), text::WithCollection(font::builtin::Collection())});
  return s;
}

struct Bytes {
  const uint8_t* p;
  size_t n;
  bool empty() const { return n == 0; }
  uint8_t next() {
    if (n == 0) return 0;
    --n;
    return *p++;
  }
  std::string text(size_t len) {
    len = std::min(len, n);
    std::string s(reinterpret_cast<const char*>(p), len);
    p += len;
    n -= len;
    return s;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Bytes in{data, size};
  io::input::inputtest::FakeWindow w;
  widget::Editor e;
  const uint8_t flags = in.next();
  e.SingleLine = flags & 1;
  e.Submit = flags & 2;
  e.Mask = flags & 4 ? U'\u2022' : 0;
  e.MaxLen = flags & 8 ? in.next() % 32 : 0;
  e.ReadOnly = (flags & 0x30) == 0x30;
  layout::Time now = layout::Time{} + std::chrono::hours(1000);
  auto frame = [&] {
    w.Frame([&](op::Ops& ops, io::input::Source src) {
      layout::Context gtx;
      gtx.Ops = &ops;
      gtx.Source = src;
      gtx.Now = now;
      gtx.Metric = {.PxPerDp = 1, .PxPerSp = 1};
      gtx.Constraints = layout::Exact({200, e.SingleLine ? 24 : 80});
      while (e.Update(gtx)) {
      }
      op::CallOp material = op::Record(ops).Stop();
      e.Layout(gtx, &shaper(), font::Font{}, unit::Sp(16), material, material);
    });
  };
  static const std::string_view names[] = {
      key::NameLeftArrow, key::NameRightArrow, key::NameUpArrow,   key::NameDownArrow, key::NameReturn,
      key::NameHome,      key::NameEnd,        key::NameDeleteBackward, key::NameDeleteForward, key::NamePageUp,
      key::NamePageDown,  key::NameTab,        key::NameSpace,     "A",                "C",
      "V",                "X",                 "Z",                "Y",
  };
  frame();
  w.Pointer({.Kind = pointer::Press, .Source = pointer::Mouse, .Buttons = pointer::ButtonPrimary, .Position = {5, 5}});
  w.Pointer({.Kind = pointer::Release, .Source = pointer::Mouse, .Position = {5, 5}});
  frame();
  for (int steps = 0; !in.empty() && steps < 256; ++steps) {
    const uint8_t op = in.next();
    switch (op % 6) {
      case 0:  // a paste of what another program copied
        w.Clipboard = in.text(in.next());
        w.Key("V", key::ModCtrl);
        break;
      case 1:  // an input-method commit
        w.Commit(in.text(in.next() % 64));
        break;
      case 2: {  // a key
        key::Modifiers mods{};
        const uint8_t m = in.next();
        if (m & 1) mods = mods | key::ModShift;
        if (m & 2) mods = mods | key::ModCtrl;
        if (m & 4) mods = mods | key::ModAlt;
        w.Key(std::string(names[in.next() % std::size(names)]), mods);
        break;
      }
      case 3: {  // a click, a second one soon after counts as a double click
        const f32::Point at{float(in.next() % 200), float(in.next() % 80)};
        now += std::chrono::milliseconds(op & 0x80 ? 100 : 1000);
        w.Pointer({.Kind = pointer::Press, .Source = pointer::Mouse, .Time = now - layout::Time{},
                   .Buttons = pointer::ButtonPrimary, .Position = at});
        w.Pointer({.Kind = pointer::Release, .Source = pointer::Mouse, .Time = now - layout::Time{}, .Position = at});
        break;
      }
      case 4:  // the program sets the text and the caret
        e.SetText(in.text(in.next() % 64));
        e.SetCaret(in.next() - 128, in.next() - 128);
        break;
      case 5:  // the input method asks for a snippet of the text around a range
        w.Router().Queue(key::SnippetEvent{int(in.next()) - 16, int(in.next()) - 16});
        break;
    }
    frame();
    const std::string t = e.Text();
    const auto [s0, s1] = e.Selection();
    const int len = e.Len();
    if (len != int(base::utf8::RuneCount(t))) __builtin_trap();
    if (s0 < 0 || s1 < 0 || s0 > len || s1 > len) __builtin_trap();
    if (e.MaxLen > 0 && len > e.MaxLen && !e.ReadOnly) __builtin_trap();
  }
  return 0;
}
