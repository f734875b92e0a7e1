#include "toolkit/widget/editor.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>

#include "base/panic.h"
#include "base/utf8.h"
#include "toolkit/io/clipboard/clipboard.h"
#include "toolkit/io/event/op.h"
#include "toolkit/io/pointer/cursor.h"
#include "toolkit/io/semantic/semantic.h"
#include "toolkit/io/transfer/transfer.h"
#include "toolkit/op/clip/clip.h"
#include "toolkit/op/paint/paint.h"

namespace vetra::widget {

namespace clip = op::clip;
namespace event = io::event;
namespace paint = op::paint;
namespace key = io::key;
namespace pointer = io::pointer;
using detail::selectCollapse;
using detail::selectExtend;
using namespace std::chrono_literals;

namespace {

constexpr auto kBlinkPeriod = 1000ms;
constexpr auto kBlinkHalf = 500ms;
constexpr auto kBlinkDuration = 10s;
const std::string kTextType = "application/text";

int runeCount(std::string_view s) { return static_cast<int>(base::utf8::RuneCount(s)); }

std::string newlinesToSpaces(std::string_view s) {
  std::string out(s);
  std::replace(out.begin(), out.end(), '\n', ' ');
  return out;
}

// The 19 filters of one key-processing step.
std::array<io::input::Filter, 19> keyFilters(const Editor* e) {
  event::Tag t(e);
  auto k = [&](std::string_view name, key::Modifiers req, key::Modifiers opt) {
    return key::Filter{.Focus = t, .Required = req, .Optional = opt, .Name = std::string(name)};
  };
  const key::Modifiers none{}, ctrl = key::ModCtrl, shift = key::ModShift, both = key::ModCtrl | key::ModShift;
  return {key::FocusFilter{t},
          io::transfer::TargetFilter{t, kTextType},
          k(key::NameEnter, none, shift),
          k(key::NameReturn, none, shift),
          k("Z", ctrl, shift),
          k("C", ctrl, none),
          k("V", ctrl, none),
          k("X", ctrl, none),
          k("A", ctrl, none),
          k(key::NameDeleteBackward, none, both),
          k(key::NameDeleteForward, none, both),
          k(key::NameHome, none, both),
          k(key::NameEnd, none, both),
          k(key::NamePageDown, none, shift),
          k(key::NamePageUp, none, shift),
          k(key::NameLeftArrow, none, both),
          k(key::NameUpArrow, none, both),
          k(key::NameRightArrow, none, both),
          k(key::NameDownArrow, none, both)};
}

}  // namespace

void Editor::initBuffer() {
  if (!buffer) {
    buffer = std::make_unique<text::detail::editBuffer>();
    text.SetSource(buffer.get());
  }
  text.Alignment = Alignment;
  text.LineHeight = LineHeight;
  text.LineHeightScale = LineHeightScale;
  text.SingleLine = SingleLine;
  text.Mask = Mask;
  text.WrapPolicy = WrapPolicy;
  // An editor keeps the trailing spaces of wrapped lines, so the caret can stand after them.
  text.DisableSpaceTrim = true;
}

std::string Editor::Text() {
  initBuffer();
  text.Text(scratch);
  return scratch;
}

bool Editor::TextIs(std::string_view s) {
  initBuffer();
  return text.TextIs(s);
}

int Editor::Len() {
  initBuffer();
  return text.Len();
}

std::pair<int, int> Editor::Selection() {
  initBuffer();
  return text.Selection();
}

void Editor::SetCaret(int start, int end) {
  initBuffer();
  text.SetCaret(start, end);
  scrollCaret = true;
  scroller.Stop();
}

void Editor::ClearSelection() {
  initBuffer();
  text.ClearSelection();
}

size_t Editor::Read(char* p, size_t n) {
  initBuffer();
  return text.Read(p, n);
}

int64_t Editor::Seek(int64_t offset, int whence) {
  initBuffer();
  return text.Seek(offset, whence);
}

int64_t Editor::WriteTo(std::string& out) {
  initBuffer();
  return text.WriteTo(out);
}

int Editor::replace(int start, int end, std::string_view s, bool addHistory) {
  int length = text.Len();
  if (start > end) std::swap(start, end);
  start = std::min(start, length);
  end = std::min(end, length);
  int replaced = end - start;

  // The length limit cuts first; the filter drops runes it does not allow.
  std::string in;
  if (MaxLen <= 0 && Filter.empty()) {
    in.assign(s);
  } else {
    in.reserve(s.size());
    int added = 0;
    for (size_t i = 0; i < s.size();) {
      if (MaxLen > 0 && length - replaced + added >= MaxLen) break;
      size_t n = std::max<size_t>(1, base::utf8::Decode(s.substr(i)).second);
      std::string_view r = s.substr(i, n);
      i += n;
      if (!Filter.empty() && Filter.find(r) == std::string::npos) continue;
      in.append(r);
      added++;
    }
  }

  bool wholeGoes = false;
  if (addHistory) {
    // The bytes of the replaced runes, read in one go.
    std::string deleted;
    const int64_t from = text.ByteOffset(start), to = replaced > 0 ? text.ByteOffset(end) : from;
    // A whole text of one-byte runes goes in one piece: the buffer keeps its storage (below).
    wholeGoes = from == 0 && to == buffer->Size() && to > 0 && to == replaced;
    if (!wholeGoes) detail::readRange(text, from, to, deleted);
    history.resize(static_cast<size_t>(nextHistoryIdx));
    history.push_back({.StartRune = start, .ApplyContent = in, .ReverseContent = std::move(deleted)});
    nextHistoryIdx++;
  }

  int n = text.Replace(start, end, in);
  if (wholeGoes) history.back().ReverseContent = buffer->TakeDeleted();
  textEdits++;
  int newEnd = start + n;
  auto adjust = [&](int& p) {
    if (p > end) {
      p += newEnd - end;
    } else if (p > newEnd) {
      p = newEnd;
    }
  };
  adjust(ime.start);
  adjust(ime.end);
  return n;
}

void Editor::SetText(std::string_view s) {
  initBuffer();
  std::string t = SingleLine ? newlinesToSpaces(s) : std::string(s);
  replace(0, text.Len(), t, true);
  SetCaret(0, 0);
}

int Editor::Insert(std::string_view s) {
  initBuffer();
  std::string t = SingleLine ? newlinesToSpaces(s) : std::string(s);
  auto [start, end] = text.Selection();
  int n = replace(start, end, t, true);
  text.MoveCaret(0, 0);
  int at = std::min(start, end) + n;
  SetCaret(at, at);
  scrollCaret = true;
  return n;
}

int Editor::Delete(int n) {
  initBuffer();
  if (n == 0) return 0;
  auto [start, end] = text.Selection();
  if (start != end) n += n > 0 ? -1 : 1;  // the selection is the first cluster
  text.MoveCaret(0, n);
  std::tie(start, end) = text.Selection();
  replace(start, end, "", true);
  text.MoveCaret(0, 0);
  text.ClearSelection();
  return end - start;
}

std::optional<EditorEvent> Editor::undo() {
  if (history.empty() || nextHistoryIdx == 0) return std::nullopt;
  detail::modification m = history[static_cast<size_t>(nextHistoryIdx - 1)];
  replace(m.StartRune, m.StartRune + runeCount(m.ApplyContent), m.ReverseContent, false);
  SetCaret(m.StartRune + runeCount(m.ReverseContent), m.StartRune);
  nextHistoryIdx--;
  return ChangeEvent{};
}

std::optional<EditorEvent> Editor::redo() {
  if (history.empty() || nextHistoryIdx == static_cast<int>(history.size())) return std::nullopt;
  detail::modification m = history[static_cast<size_t>(nextHistoryIdx)];
  replace(m.StartRune, m.StartRune + runeCount(m.ReverseContent), m.ApplyContent, false);
  SetCaret(m.StartRune + runeCount(m.ApplyContent), m.StartRune);
  nextHistoryIdx++;
  return ChangeEvent{};
}

std::optional<EditorEvent> Editor::Update(const layout::Context& gtx) {
  initBuffer();
  if (copiedSecret && masked()) {
    // Masked again after a copy of the shown password: that copy is taken back.
    copiedSecret = false;
    gtx.Execute(io::clipboard::WriteCmd{.Type = kTextType, .Data = io::transfer::StringReader(""), .Sensitive = true});
  }
  auto ev = processEvents(gtx);
  updateIMEState(gtx);
  updateSnippet(gtx, ime.start, ime.end);
  return ev;
}

std::optional<EditorEvent> Editor::processEvents(const layout::Context& gtx) {
  if (!pending.empty()) {
    EditorEvent ev = std::move(pending.front());
    pending.erase(pending.begin());
    return ev;
  }
  auto before = text.Selection();
  auto ev = processPointer(gtx);
  if (!ev) ev = processKey(gtx);
  if (text.Selection() != before) {
    if (!ev) {
      ev = SelectEvent{};
    } else {
      pending.push_back(SelectEvent{});
    }
  }
  return ev;
}

std::optional<EditorEvent> Editor::processPointer(const layout::Context& gtx) {
  image::Point off = text.ScrollOff();
  image::Point view = text.ViewSize();
  image::Point full = text.FullDimensions().Size;
  pointer::ScrollRange sx, sy;
  gesture::Axis axis;
  if (SingleLine) {
    axis = gesture::Horizontal;
    sx = {std::min(-off.X, 0), std::max(0, full.X - (view.X + off.X))};
  } else {
    axis = gesture::Vertical;
    sy = {-off.Y, std::max(0, full.Y - (view.Y + off.Y))};
  }
  int dist = scroller.Update(gtx.Metric, gtx.Source, gtx.Now, axis, sx, sy);
  int soff;
  image::Rectangle bounds = text.ScrollBounds();
  int lower, upper;
  if (SingleLine) {
    text.ScrollRel(dist, 0);
    soff = text.ScrollOff().X;
    lower = bounds.Min.X;
    upper = bounds.Max.X;
  } else {
    text.ScrollRel(0, dist);
    soff = text.ScrollOff().Y;
    lower = bounds.Min.Y;
    upper = bounds.Max.Y;
  }
  while (auto ce = clicker.Update(gtx.Source)) {
    if (auto ev = processPointerEvent(gtx, nullptr, &*ce)) return ev;
  }
  while (auto pe = dragger.Update(gtx.Metric, gtx.Source, gesture::Both)) {
    if (auto ev = processPointerEvent(gtx, &*pe, nullptr)) return ev;
  }
  if ((dist > 0 && soff >= upper) || (dist < 0 && soff <= lower)) scroller.Stop();
  return std::nullopt;
}

std::optional<EditorEvent> Editor::processPointerEvent(const layout::Context& gtx, const pointer::Event* pe,
                                                       const gesture::ClickEvent* ce) {
  if (pe != nullptr) {
    if (!dragging || pe->Source != pointer::Mouse) return std::nullopt;
    if (pe->Kind != pointer::Release && pe->Kind != pointer::Drag) return std::nullopt;
    blinkStart = gtx.Now;
    text.MoveCoord({static_cast<int>(std::lround(pe->Position.X)), static_cast<int>(std::lround(pe->Position.Y))});
    scrollCaret = true;
    if (pe->Kind == pointer::Release) dragging = false;
    return std::nullopt;
  }
  bool mousePress = ce->Kind == gesture::KindPress && ce->Source == pointer::Mouse;
  bool touchClick = ce->Kind == gesture::KindClick && ce->Source == pointer::Touch;
  if (!mousePress && !touchClick) return std::nullopt;
  blinkStart = gtx.Now;
  int prevCaret = text.Selection().first;
  text.MoveCoord(ce->Position);
  gtx.Execute(key::FocusCmd{event::Tag(this)});
  if (!readOnly()) gtx.Execute(key::SoftKeyboardCmd{.Show = true});
  if (scroller.State() != gesture::ScrollFlinging) scrollCaret = true;
  if (ce->Modifiers == key::ModShift) {
    // Shift-click moves the end of the selection nearer the click.
    auto [start, end] = text.Selection();
    if (std::abs(end - start) < std::abs(start - prevCaret)) text.SetCaret(start, prevCaret);
  } else {
    text.ClearSelection();
  }
  dragging = true;
  if (ce->NumClicks == 2) {
    text.MoveWord(-1, selectCollapse);
    text.MoveWord(1, selectExtend);
    dragging = false;
  } else if (ce->NumClicks >= 3) {
    text.MoveLineStart(selectCollapse);
    text.MoveLineEnd(selectExtend);
    dragging = false;
  }
  return std::nullopt;
}

std::optional<EditorEvent> Editor::processKey(const layout::Context& gtx) {
  text.Len();
  if (text.Changed()) return ChangeEvent{};
  auto filters = keyFilters(this);
  int adjust = 0;
  while (auto ev = gtx.Source.Event(std::span<const io::input::Filter>(filters))) {
    blinkStart = gtx.Now;
    if (auto* k = std::get_if<key::Event>(&*ev)) {
      if (k->State != key::Press || !gtx.Focused(event::Tag(this))) continue;
      if (!readOnly() && Submit && (k->Name == key::NameReturn || k->Name == key::NameEnter) &&
          !k->Modifiers.Contain(key::ModShift)) {
        return SubmitEvent{Text()};
      }
      scrollCaret = true;
      scroller.Stop();
      if (auto r = command(gtx, *k)) return r;
    } else if (auto* e = std::get_if<key::EditEvent>(&*ev)) {
      if (readOnly()) continue;
      scrollCaret = true;
      scroller.Stop();
      std::string s = e->Text;
      bool submit = false;
      if (Submit) {
        if (auto nl = s.find('\n'); nl != std::string::npos) {
          s.resize(nl);
          submit = true;
        }
      } else if (SingleLine) {
        s = newlinesToSpaces(s);
      }
      int inserted = replace(e->Range.Start, e->Range.End, s, true);
      text.MoveCaret(0, 0);
      if (submit) {
        if (text.Changed()) {
          pending.push_back(SubmitEvent{Text()});
          return ChangeEvent{};
        }
        return SubmitEvent{Text()};
      }
      adjust += runeCount(e->Text) - inserted;
    } else if (auto* d = std::get_if<io::transfer::DataEvent>(&*ev)) {
      scrollCaret = true;
      scroller.Stop();
      if (!d->Open) continue;
      io::transfer::Stream st = d->Open();
      if (!st) continue;
      auto content = io::transfer::ReadAll(*st);
      st->Close();
      if (content && Insert(*content) > 0) return ChangeEvent{};
    } else if (auto* c = std::get_if<key::CompositionEvent>(&*ev)) {
      ime.composition = {c->Start, c->End};
      ime.clearOnBlur = c->ClearOnBlur;
    } else if (auto* se = std::get_if<key::SelectionEvent>(&*ev)) {
      scrollCaret = true;
      scroller.Stop();
      text.SetCaret(se->Start - adjust, se->End - adjust);
      adjust = 0;
    } else if (auto* sn = std::get_if<key::SnippetEvent>(&*ev)) {
      updateSnippet(gtx, sn->Start, sn->End);
    } else if (auto* f = std::get_if<key::FocusEvent>(&*ev)) {
      // An unfinished composition ends with the focus, its text kept or dropped as the input
      // method asked.
      const key::Range c = ime.composition;
      const bool drop = !f->Focus && ime.clearOnBlur && c.Start >= 0 && c.Start != c.End && !readOnly();
      if (drop) replace(std::min(c.Start, c.End), std::max(c.Start, c.End), "", true);
      std::string keep = std::move(ime.scratch);
      ime = {};
      ime.scratch = std::move(keep);
      if (f->Focus && !readOnly()) gtx.Execute(key::SoftKeyboardCmd{.Show = true});
    }
  }
  if (text.Changed()) return ChangeEvent{};
  return std::nullopt;
}

std::optional<EditorEvent> Editor::command(const layout::Context& gtx, const key::Event& k) {
  const bool shift = k.Modifiers.Contain(key::ModShift);
  const bool ctrl = k.Modifiers.Contain(key::ModCtrl);
  const detail::selectionAction mode = shift ? selectExtend : selectCollapse;
  const std::string& n = k.Name;
  if (n == key::NameLeftArrow || n == key::NameRightArrow) {
    bool forward = (n == key::NameRightArrow) != (gtx.Locale.Direction == io::system::RTL);
    int dist = forward ? 1 : -1;
    if (!shift) text.ClearSelection();
    if (ctrl) {
      text.MoveWord(dist, mode);
    } else {
      text.MoveCaret(dist, shift ? 0 : dist);
    }
  } else if (n == key::NameUpArrow || n == key::NameDownArrow) {
    if (!ctrl) text.MoveLines(n == key::NameUpArrow ? -1 : 1, mode);
  } else if (n == key::NamePageUp || n == key::NamePageDown) {
    text.MovePages(n == key::NamePageUp ? -1 : 1, mode);
  } else if (n == key::NameHome) {
    ctrl ? text.MoveTextStart(mode) : text.MoveLineStart(mode);
  } else if (n == key::NameEnd) {
    ctrl ? text.MoveTextEnd(mode) : text.MoveLineEnd(mode);
  } else if (n == key::NameReturn || n == key::NameEnter) {
    if (!readOnly() && Insert("\n") > 0) return ChangeEvent{};
  } else if (n == key::NameDeleteBackward || n == key::NameDeleteForward) {
    if (!ctrl && !readOnly() && Delete(n == key::NameDeleteForward ? 1 : -1) != 0) return ChangeEvent{};
  } else if (n == "A") {
    text.SetCaret(0, text.Len());
  } else if (n == "C" || n == "X") {
    // A masked editor's text never reaches the clipboard, and cutting it would only lose it.
    if (text.SelectionLen() == 0 || masked()) return std::nullopt;
    std::string sel;
    text.SelectedText(sel);
    // A password field shown: sensitive, so the window keeps it off PRIMARY and clipboard
    // managers do not keep it.
    const bool sensitive = secret();
    if (sensitive) copiedSecret = true;
    gtx.Execute(io::clipboard::WriteCmd{
        .Type = kTextType, .Data = io::transfer::StringReader(std::move(sel)), .Sensitive = sensitive});
    if (n == "X" && !readOnly() && Delete(1) != 0) return ChangeEvent{};
  } else if (n == "V") {
    if (!readOnly()) gtx.Execute(io::clipboard::ReadCmd{event::Tag(this)});
  } else if (n == "Z") {
    if (!readOnly()) return shift ? redo() : undo();
  }
  return std::nullopt;
}

void Editor::updateIMEState(const layout::Context& gtx) {
  auto [caret, anchor] = text.Selection();
  key::Range rng{caret, anchor};
  if (rng == ime.selection.rng && ime.composition == ime.lastCompose && text.Version() == ime.textVersion &&
      text.ScrollOff() == ime.scrollOff) {
    return;
  }
  ime.lastCompose = ime.composition;
  ime.textVersion = text.Version();
  ime.scrollOff = text.ScrollOff();
  detail::caretInfo ci = text.CaretInfo();
  detail::imeState::selectionState sel{
      .rng = rng,
      .caret = {.Pos = {static_cast<float>(ci.x), static_cast<float>(ci.y)},
                .Ascent = static_cast<float>(ci.ascent),
                .Descent = static_cast<float>(ci.descent)},
      .compositionBounds = compositionBounds()};
  if (sel == ime.selection) return;
  ime.selection = sel;
  gtx.Execute(key::SelectionCmd{.Tag = event::Tag(this), .Range = rng, .Caret = sel.caret,
                                .CompositionBounds = sel.compositionBounds});
}

void Editor::updateSnippet(const layout::Context& gtx, int start, int end) {
  if (start > end) std::swap(start, end);
  int length = text.Len();
  start = std::min(start, length);
  end = std::min(end, length);
  ime.start = start;
  ime.end = end;
  int64_t a = text.ByteOffset(start), b = text.ByteOffset(end);
  ime.scratch.resize(static_cast<size_t>(b - a));
  size_t got = 0;
  while (got < ime.scratch.size()) {
    auto r = text.ReadAt(std::span<char>(ime.scratch.data() + got, ime.scratch.size() - got),
                         a + static_cast<int64_t>(got));
    if (r.n == 0) break;
    got += r.n;
  }
  if (got != ime.scratch.size()) base::panic("e.rr.Read truncated data");
  key::Snippet snip{.Range = {start, end}, .Text = ime.scratch};
  if (masked() || InputHint == key::HintPassword) {
    // The input method sees the shape of a password, never its characters, also while the
    // password is shown.
    std::string maskText = base::utf8::Encode(masked() ? Mask : U'•'), shown;
    for (size_t i = 0; i < snip.Text.size();) {
      size_t n = std::max<size_t>(1, base::utf8::Decode(std::string_view(snip.Text).substr(i)).second);
      shown += snip.Text[i] == '\n' ? std::string("\n") : maskText;
      i += n;
    }
    snip.Text = std::move(shown);
  }
  if (snip == ime.snippet) return;
  ime.snippet = snip;
  gtx.Execute(key::SnippetCmd{.Tag = event::Tag(this), .Snippet = std::move(snip)});
}

image::Rectangle Editor::compositionBounds() {
  if (ime.composition.Start == -1 || ime.composition.Start == ime.composition.End) return {};
  std::vector<Region> regions;
  text.Regions(ime.composition.Start, ime.composition.End, regions);
  image::Rectangle view{{0, 0}, text.ViewSize()};
  image::Rectangle out;
  for (const Region& r : regions) {
    image::Rectangle b = r.Bounds.Intersect(view);
    if (!b.Empty()) out = out.Union(b);
  }
  return out;
}

layout::Dimensions Editor::Layout(const layout::Context& gtx, text::Shaper* shaper, const font::Font& font,
                                  unit::Sp size, const op::CallOp& textMaterial, const op::CallOp& selectMaterial) {
  while (Update(gtx)) {
  }
  text.Layout(gtx, shaper, font, size);
  return layout(gtx, textMaterial, selectMaterial);
}

layout::Dimensions Editor::layout(const layout::Context& gtx, const op::CallOp& textMaterial,
                                  const op::CallOp& selectMaterial) {
  text.ScrollRel(0, 0);
  if (scrollCaret) {
    scrollCaret = false;
    text.ScrollToCaret();
  }
  updateIMEState(gtx);
  op::Ops& ops = *gtx.Ops;
  clip::Stack c = clip::Rect(image::Rectangle{{0, 0}, text.ViewSize()}).Push(ops);
  pointer::CursorText.Add(ops);
  event::Op(ops, event::Tag(this));
  key::InputHintOp{.Tag = event::Tag(this), .Hint = masked() ? key::HintPassword : InputHint}.Add(ops);
  scroller.Add(ops);
  clicker.Add(ops);
  dragger.Add(ops);

  // After each input the caret blinks for a while, then stays on without further redraws.
  showCaret = false;
  if (gtx.Focused(event::Tag(this))) {
    auto dt = gtx.Now - blinkStart;
    if (dt < kBlinkDuration) {
      gtx.Execute(op::InvalidateCmd{gtx.Now + (kBlinkHalf - dt % kBlinkHalf)});
    }
    showCaret = dt >= kBlinkDuration || dt % kBlinkPeriod < kBlinkHalf;
  }
  io::semantic::Editor.Add(ops);
  if (text.Len() > 0) {
    if (gtx.Focused(event::Tag(this)) || PaintSelectionWhenUnfocused) text.PaintSelection(gtx, selectMaterial);
    text.PaintText(gtx, textMaterial);
    paintComposition(gtx, textMaterial);
  }
  if (gtx.Enabled() && showCaret && !readOnly()) text.PaintCaret(gtx, textMaterial);
  c.Pop();
  return text.Dimensions();
}

void Editor::paintComposition(const layout::Context& gtx, const op::CallOp& material) {
  if (ime.composition.Start == -1 || ime.composition.Start == ime.composition.End) return;
  int t = std::max(gtx.Dp(unit::Dp(1)), 1);
  std::vector<Region> regions;
  text.Regions(ime.composition.Start, ime.composition.End, regions);
  image::Rectangle view{{0, 0}, text.ViewSize()};
  op::Ops& ops = *gtx.Ops;
  for (const Region& r : regions) {
    int top = r.Bounds.Max.Y - std::max(r.Baseline / 3, t);
    image::Rectangle bar = image::Rectangle{{r.Bounds.Min.X, top}, {r.Bounds.Max.X, top + t}}.Intersect(view);
    if (bar.Empty()) continue;
    clip::Stack s = clip::Rect(bar).Push(ops);
    material.Add(ops);
    paint::PaintOp{}.Add(ops);
    s.Pop();
  }
}

}  // namespace vetra::widget
