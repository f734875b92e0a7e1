#include "toolkit/widget/selectable.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <cstdlib>

#include "toolkit/io/clipboard/clipboard.h"
#include "toolkit/io/event/op.h"
#include "toolkit/io/input/event.h"
#include "toolkit/io/pointer/cursor.h"
#include "toolkit/io/transfer/transfer.h"
#include "toolkit/op/clip/clip.h"

namespace vetra::widget {

namespace key = io::key;
namespace pointer = io::pointer;

namespace detail {

text::detail::ReadResult stringSource::ReadAt(std::span<char> p, int64_t off) {
  if (off < 0) return {.n = 0, .eof = false};
  if (off >= Size()) return {.n = 0, .eof = true};
  size_t n = std::min(p.size(), reader.size() - static_cast<size_t>(off));
  std::memcpy(p.data(), reader.data() + off, n);
  return {.n = n, .eof = n < p.size()};
}

stringSource newStringSource(std::string s) {
  stringSource src;
  src.reader = std::move(s);
  return src;
}

}  // namespace detail

void Selectable::initialize() {
  if (initialized) return;
  source = detail::newStringSource("");
  text.SetSource(&source);
  initialized = true;
}

void Selectable::SetText(std::string_view s) {
  initialize();
  if (s == lastValue) return;
  source = detail::newStringSource(std::string(s));
  lastValue = s;
  text.SetSource(&source);
}

std::string Selectable::Text() {
  initialize();
  text.Text(scratch);
  return scratch;
}

bool Selectable::Update(const layout::Context& gtx) {
  initialize();
  return handleEvents(gtx);
}

bool Selectable::handleEvents(const layout::Context& gtx) {
  auto [s, e] = text.Selection();
  const int oldStart = std::min(s, e), oldLen = text.SelectionLen();
  processPointer(gtx);
  processKey(gtx);
  auto [ns, ne] = text.Selection();
  return std::min(ns, ne) != oldStart || text.SelectionLen() != oldLen;
}

std::span<const Selectable::pointerInput> Selectable::clickDragEvents(const layout::Context& gtx) {
  pointerEvents.clear();
  while (auto c = clicker.Update(gtx.Source)) pointerEvents.push_back({.isClick = true, .click = *c});
  while (auto d = dragger.Update(gtx.Metric, gtx.Source, gesture::Both)) pointerEvents.push_back({.drag = *d});
  return pointerEvents;
}

void Selectable::processPointer(const layout::Context& gtx) {
  for (const pointerInput& in : clickDragEvents(gtx)) {
    if (in.isClick) {
      const gesture::ClickEvent& ev = in.click;
      const bool mouse = ev.Source == pointer::Mouse;
      if (!((ev.Kind == gesture::KindPress && mouse) || (ev.Kind == gesture::KindClick && !mouse))) continue;
      const int prevCaret = text.Selection().first;
      text.MoveCoord(ev.Position);
      if (gtx.Enabled()) gtx.Execute(key::FocusCmd{this});
      if (ev.Modifiers == key::ModShift) {
        auto [start, end] = text.Selection();
        // The end nearer the click moves; the farther one becomes the anchor.
        if (std::abs(end - start) < std::abs(start - prevCaret)) text.SetCaret(start, prevCaret);
      } else {
        text.ClearSelection();
      }
      dragging = true;
      if (ev.NumClicks == 2) {
        text.MoveWord(-1, detail::selectCollapse);
        text.MoveWord(1, detail::selectExtend);
        dragging = false;
      } else if (ev.NumClicks >= 3) {
        text.MoveLineStart(detail::selectCollapse);
        text.MoveLineEnd(detail::selectExtend);
        dragging = false;
      }
      continue;
    }
    const pointer::Event& ev = in.drag;
    if (ev.Source != pointer::Mouse || (ev.Kind != pointer::Release && ev.Kind != pointer::Drag)) continue;
    if (!dragging) continue;
    text.MoveCoord(image::Point{static_cast<int>(std::lround(ev.Position.X)), static_cast<int>(std::lround(ev.Position.Y))});
    if (ev.Kind == pointer::Release) dragging = false;
  }
}

void Selectable::processKey(const layout::Context& gtx) {
  const key::Modifiers both = key::ModCtrl | key::ModShift;
  auto named = [this](std::string_view name, key::Modifiers required, key::Modifiers optional) {
    return key::Filter{.Focus = this, .Required = required, .Optional = optional, .Name = std::string(name)};
  };
  const std::array<io::input::Filter, 12> filters = {
      key::FocusFilter{this},
      named(key::NameLeftArrow, {}, both),
      named(key::NameRightArrow, {}, both),
      named(key::NameUpArrow, {}, both),
      named(key::NameDownArrow, {}, both),
      named(key::NamePageUp, {}, key::ModShift),
      named(key::NamePageDown, {}, key::ModShift),
      named(key::NameEnd, {}, key::ModShift),
      named(key::NameHome, {}, key::ModShift),
      named("C", key::ModCtrl, {}),
      named("X", key::ModCtrl, {}),
      named("A", key::ModCtrl, {}),
  };
  while (auto ev = gtx.Source.Event(std::span<const io::input::Filter>(filters))) {
    if (auto* f = std::get_if<key::FocusEvent>(&*ev)) {
      focused = f->Focus;
    } else if (auto* k = std::get_if<key::Event>(&*ev)) {
      if (focused && k->State == key::Press) command(gtx, *k);
    }
  }
}

void Selectable::command(const layout::Context& gtx, const key::Event& k) {
  const int dir = gtx.Locale.Direction == io::system::RTL ? -1 : 1;
  const bool shift = k.Modifiers.Contain(key::ModShift);
  const detail::selectionAction mode = shift ? detail::selectExtend : detail::selectCollapse;
  if (k.Modifiers == key::ModCtrl) {
    if (k.Name == "C" || k.Name == "X") {
      // Read-only text: a cut copies and deletes nothing.
      text.SelectedText(scratch);
      if (!scratch.empty() && gtx.Enabled()) {
        gtx.Execute(io::clipboard::WriteCmd{.Type = "application/text", .Data = io::transfer::StringReader(scratch)});
      }
    } else if (k.Name == "A") {
      text.SetCaret(0, text.Len());
    }
    return;
  }
  auto horizontal = [&](int d) {
    if (k.Modifiers.Contain(key::ModCtrl)) {
      text.MoveWord(d, mode);
      return;
    }
    if (!shift) text.ClearSelection();
    text.MoveCaret(d, shift ? 0 : d);
  };
  if (k.Name == key::NameLeftArrow) {
    horizontal(-dir);
  } else if (k.Name == key::NameRightArrow) {
    horizontal(dir);
  } else if (k.Name == key::NameUpArrow) {
    text.MoveLines(-1, mode);
  } else if (k.Name == key::NameDownArrow) {
    text.MoveLines(1, mode);
  } else if (k.Name == key::NamePageUp) {
    text.MovePages(-1, mode);
  } else if (k.Name == key::NamePageDown) {
    text.MovePages(1, mode);
  } else if (k.Name == key::NameEnd) {
    text.MoveLineEnd(mode);
  } else if (k.Name == key::NameHome) {
    text.MoveLineStart(mode);
  }
}

void Selectable::paintSelection(const layout::Context& gtx, const op::CallOp& material) {
  initialize();
  if (focused || PaintSelectionWhenUnfocused) text.PaintSelection(gtx, material);
}

void Selectable::paintText(const layout::Context& gtx, const op::CallOp& material) {
  initialize();
  text.PaintText(gtx, material);
}

layout::Dimensions Selectable::Layout(const layout::Context& gtx, text::Shaper* shaper, const font::Font& font,
                                      unit::Sp size, const op::CallOp& textMaterial,
                                      const op::CallOp& selectionMaterial) {
  (void)Update(gtx);
  text.LineHeight = LineHeight;
  text.LineHeightScale = LineHeightScale;
  text.Alignment = Alignment;
  text.MaxLines = MaxLines;
  text.Truncator = Truncator;
  text.WrapPolicy = WrapPolicy;
  text.Layout(gtx, shaper, font, size);
  const layout::Dimensions dims = text.Dimensions();
  op::Ops& ops = *gtx.Ops;
  op::clip::Stack c = op::clip::Rect(image::Rectangle{{0, 0}, dims.Size}).Push(ops);
  pointer::CursorText.Add(ops);
  io::event::Op(ops, this);
  clicker.Add(ops);
  dragger.Add(ops);
  paintSelection(gtx, selectionMaterial);
  paintText(gtx, textMaterial);
  c.Pop();
  return dims;
}

}  // namespace vetra::widget
