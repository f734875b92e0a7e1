#include "toolkit/app/wayland_textinput.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>

#include "base/utf8.h"
#include "toolkit/app/driver.h"
#include "toolkit/app/wayland_display.h"
#include "toolkit/app/wayland_window.h"

namespace vetra::app::detail {
namespace {

using io::key::Range;

int runeCount(std::string_view s) { return static_cast<int>(base::utf8::RuneCount(s)); }

// The byte length of the code point that starts at offset i of s, and of the one that ends
// there, as base::utf8::Decode and DecodeLast count them: a byte that starts no valid sequence
// counts alone. Inline here because the surrounding text runs them for every code point around
// the caret on every keystroke; the forward one never needs the code point's value.
size_t lenAt(std::string_view s, size_t i) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data() + i);
  const unsigned b0 = p[0];
  if (b0 < 0x80) return 1;
  size_t need;
  unsigned lo1 = 0x80, hi1 = 0xBF;  // the second byte's range, which rules out overlong forms,
  if (b0 >= 0xC2 && b0 <= 0xDF) {   // surrogates and values past U+10FFFF
    need = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 3;
    if (b0 == 0xE0) lo1 = 0xA0;
    if (b0 == 0xED) hi1 = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 4;
    if (b0 == 0xF0) lo1 = 0x90;
    if (b0 == 0xF4) hi1 = 0x8F;
  } else {
    return 1;
  }
  if (s.size() - i < need || p[1] < lo1 || p[1] > hi1) return 1;
  for (size_t k = 2; k < need; k++) {
    if (!base::utf8::IsContinuation(p[k])) return 1;
  }
  return need;
}
size_t lenBefore(std::string_view s, size_t i) {
  if (static_cast<unsigned char>(s[i - 1]) < 0x80) return 1;
  return base::utf8::DecodeLast(s.substr(0, i)).second;
}

// The byte offset of code point n of s; n equal to the code-point count gives the length, a
// larger n (or a negative one) none.
std::optional<size_t> byteOffset(std::string_view s, int n) {
  if (n < 0) return std::nullopt;
  size_t off = 0;
  for (int i = 0; i < n; i++) {
    if (off >= s.size()) return std::nullopt;
    off += lenAt(s, off);
  }
  return off;
}

// Whether byte offset i of s starts a code point (or is the end of s).
bool isBoundary(std::string_view s, int64_t i) {
  return i >= 0 && i <= int64_t(s.size()) &&
         (i == int64_t(s.size()) || !base::utf8::IsContinuation(static_cast<unsigned char>(s[i])));
}

Range ordered(Range r) { return {std::min(r.Start, r.End), std::max(r.Start, r.End)}; }

// A surface coordinate as int32: a caret the editor has not placed (NaN) at 0, far-off values
// clamped to ±1e9 so that the width and height still fit.
int toInt32(float v) {
  if (std::isnan(v)) return 0;
  return int(std::clamp(double(v), -1e9, 1e9));
}

surroundingText notSent(surroundingStatus why) {
  surroundingText t;
  t.status = why;
  return t;
}

}  // namespace

editorState windowIME::EditorState() const { return cb_.EditorState(); }
void windowIME::EditorReplace(Range r, std::string_view text) { cb_.EditorReplace(r, text); }
void windowIME::SetEditorSelection(Range r) { cb_.SetEditorSelection(r); }
void windowIME::SetComposingRegion(Range r) { cb_.SetComposingRegion(r); }
void windowIME::SetEditorSnippet(Range r) { cb_.SetEditorSnippet(r); }
void windowIME::EditInOrder(std::function<void()> f) { cb_.EditInOrder(std::move(f)); }

surroundingText textInputSurrounding(const editorState& s) {
  const io::key::Snippet& sn = s.EditorState.Snippet;
  if (s.compose.Start != -1) {
    const Range c = ordered(s.compose);
    if (c.Start < sn.Range.Start || c.End > sn.Range.End) return notSent(surroundingNarrow);
    editorState without = s;
    without.Replace(c.Start, c.End, "");
    without.compose = {-1, -1};
    return textInputSurrounding(without);
  }
  const Range sel = s.EditorState.Selection.Range;
  auto inside = [&](int p) { return sn.Range.Start <= p && p <= sn.Range.End; };
  if (!inside(sel.Start) || !inside(sel.End)) return notSent(surroundingNarrow);

  const std::string_view text = sn.Text;
  // The lower end first, then on from there to the upper one: one pass over the prefix.
  const int loIdx = std::min(sel.Start, sel.End) - sn.Range.Start, hiIdx = std::max(sel.Start, sel.End) - sn.Range.Start;
  const std::optional<size_t> loOff = byteOffset(text, loIdx);
  if (!loOff) return notSent(surroundingUnsendable);
  const std::optional<size_t> span = byteOffset(text.substr(*loOff), hiIdx - loIdx);
  if (!span) return notSent(surroundingUnsendable);
  const size_t max = maxSurroundingBytes;
  if (*span > max) return notSent(surroundingUnsendable);
  const size_t c = sel.Start <= sel.End ? *loOff : *loOff + *span;
  const size_t a = sel.Start <= sel.End ? *loOff + *span : *loOff;
  size_t lo = *loOff, hi = *loOff + *span;

  // One whole code point before, then one after, until neither fits.
  int before = 0;
  while (hi - lo < max) {
    bool moved = false;
    if (lo > 0) {
      const size_t n = lenBefore(text, lo);
      if (hi - lo + n <= max) {
        lo -= n;
        before++;
        moved = true;
      }
    }
    if (hi < text.size()) {
      const size_t n = lenAt(text, hi);
      if (hi - lo + n <= max) {
        hi += n;
        moved = true;
      }
    }
    if (!moved) break;
  }
  return {.text = std::string(text.substr(lo, hi - lo)),
          .start = sn.Range.Start + loIdx - before,
          .cursor = int(c - lo),
          .anchor = int(a - lo),
          .status = surroundingReady};
}

void requestSurroundingText(imeCallbacks& w) {
  const editorState s = w.EditorState();
  const Range sel = s.EditorState.Selection.Range;
  int lo = std::min(sel.Start, sel.End), hi = std::max(sel.Start, sel.End);
  if (s.compose.Start != -1) {
    lo = std::min({lo, s.compose.Start, s.compose.End});
    hi = std::max({hi, s.compose.Start, s.compose.End});
  }
  w.SetEditorSnippet({std::max(lo - snippetMargin, 0), hi + snippetMargin});
}

surroundingText prepareSurroundingText(imeCallbacks& w) {
  surroundingText t = textInputSurrounding(w.EditorState());
  if (t.status == surroundingNarrow) requestSurroundingText(w);
  return t;
}

contentType textInputContentType(io::key::InputHint h) {
  // Hints: completion 1, spellcheck 2, hidden_text 64, sensitive_data 128. Purposes: normal 0,
  // digits 2, number 3, phone 4, url 5, email 6, password 8.
  switch (h.V) {
    case io::key::HintText.V: return {3, 0};
    case io::key::HintNumeric.V: return {0, 3};
    case io::key::HintEmail.V: return {0, 6};
    case io::key::HintURL.V: return {0, 5};
    case io::key::HintTelephone.V: return {0, 4};
    case io::key::HintPassword.V: return {192, 8};
    default: return {0, 0};
  }
}

image::Rectangle textInputCursorRectangle(const editorState& s, int scale) {
  const auto& sel = s.EditorState.Selection;
  const f32::Point p0 = sel.Transform.Transform({sel.Caret.Pos.X, sel.Caret.Pos.Y - sel.Caret.Ascent});
  const f32::Point p1 = sel.Transform.Transform({sel.Caret.Pos.X, sel.Caret.Pos.Y + sel.Caret.Descent});
  const float k = scale < 2 ? 1.0f : float(scale);
  const int x = toInt32(std::floor(std::min(p0.X, p1.X) / k));
  const int y = toInt32(std::floor(std::min(p0.Y, p1.Y) / k));
  const int x1 = toInt32(std::ceil(std::max(p0.X, p1.X) / k));
  const int y1 = toInt32(std::ceil(std::max(p0.Y, p1.Y) / k));
  return image::Rectangle{{x, y}, {x1, y1}};
}

std::optional<Range> textInputSnapshot::convertRange(uint32_t before, uint32_t after) const {
  const int64_t lo = int64_t(std::min(cursor, anchor)) - before;
  const int64_t hi = int64_t(std::max(cursor, anchor)) + after;
  if (!isBoundary(text, lo) || !isBoundary(text, hi)) return std::nullopt;
  const std::string_view t = text;
  return Range{start + runeCount(t.substr(0, size_t(lo))), start + runeCount(t.substr(0, size_t(hi)))};
}

void textInputState::reset() {
  textInputState fresh;
  fresh.serial = serial;
  *this = std::move(fresh);
}

void textInputState::clearPreedit(imeCallbacks* w) {
  pending = {};
  if (!w) return;
  const Range c = w->EditorState().compose;
  if (c.Start == -1) return;
  const Range r = ordered(c);
  w->EditorReplace(r, "");
  w->SetComposingRegion({-1, -1});
  w->SetEditorSelection({r.Start, r.Start});
}

bool textInputState::apply(imeCallbacks& w, const textInputUpdate& u) {
  const editorState at = w.EditorState();
  // The range a commit or a pre-edit replaces: the pre-edit while there is one, else the
  // selection as it stands after the previous steps.
  auto target = [&] {
    const editorState s = w.EditorState();
    return ordered(s.compose.Start != -1 ? s.compose : s.EditorState.Selection.Range);
  };

  if (at.compose.Start != -1) {
    const Range c = ordered(at.compose);
    w.EditorReplace(c, "");
    w.SetComposingRegion({-1, -1});
    w.SetEditorSelection({c.Start, c.Start});
  }
  if (u.deleteBefore != 0 || u.deleteAfter != 0) {
    if (std::optional<Range> r = sent.convertRange(u.deleteBefore, u.deleteAfter); r && r->Start != r->End) {
      w.EditorReplace(*r, "");
      w.SetEditorSelection({r->Start, r->Start});
    }
  }
  if (u.commitSet) {
    const Range r = target();
    w.EditorReplace(r, u.commit);
    const int p = r.Start + runeCount(u.commit);
    w.SetEditorSelection({p, p});
  }
  if (u.preeditSet) {
    const Range r = target();
    const std::string_view pre = u.preedit;
    const int n = runeCount(pre);
    w.EditorReplace(r, pre);
    w.SetComposingRegion({r.Start, r.Start + n});
    const Range cur = u.preeditSelection;
    if (isBoundary(pre, cur.Start) && isBoundary(pre, cur.End)) {
      w.SetEditorSelection({r.Start + runeCount(pre.substr(0, size_t(cur.Start))),
                            r.Start + runeCount(pre.substr(0, size_t(cur.End)))});
    } else {
      w.SetEditorSelection({r.Start + n, r.Start + n});
    }
  }
  return !(w.EditorState() == at);
}

bool textInputState::done(imeCallbacks& w, uint32_t doneSerial, const textInputUpdate& u) {
  dirty = apply(w, u) || dirty;
  stale = doneSerial != serial;
  return dirty && !stale;
}

// The seat's text-input client and the window's side of it.

void wlSeat::initTextInput() {
  if (im != nullptr || disp->imm == nullptr) return;
  im = zwp_text_input_manager_v3_get_text_input(disp->imm, seat);
  if (im != nullptr) zwp_text_input_v3_add_listener(im, &textInputListener, seat);
}

void wlSeat::destroyTextInput() {
  if (im != nullptr) zwp_text_input_v3_destroy(im);
  im = nullptr;
  imFocus = nullptr;
  imActive = false;
  imState.reset();
}

void wlSeat::commitTextInput() {
  zwp_text_input_v3_commit(im);
  imState.serial++;
}

void wlSeat::sendSurroundingText(const surroundingText& t) {
  // The protocol's strings end at the first NUL byte; the text goes as it is up to there.
  zwp_text_input_v3_set_surrounding_text(im, t.text.c_str(), t.cursor, t.anchor);
  imState.sent = {.text = t.text, .start = t.start, .cursor = t.cursor, .anchor = t.anchor};
  imState.sentValid = true;
}

void wlSeat::sendCursorRectangle(window& w) {
  windowIME ime = w.ime();
  const image::Rectangle r = textInputCursorRectangle(ime.EditorState(), w.scale());
  zwp_text_input_v3_set_cursor_rectangle(im, r.Min.X, r.Min.Y, r.Dx(), r.Dy());
}

void wlSeat::activateTextInput(window& w) {
  windowIME ime = w.ime();
  const surroundingText t = prepareSurroundingText(ime);
  // A wider snippet is on its way; the editor state change it brings activates.
  if (t.status == surroundingNarrow) return;
  if (imActive) imState.clearPreedit(&ime);
  imActive = false;
  imState.reset();
  zwp_text_input_v3_disable(im);
  zwp_text_input_v3_enable(im);
  const contentType ct = textInputContentType(w.inputHint);
  zwp_text_input_v3_set_content_type(im, ct.hint, ct.purpose);
  if (t.status == surroundingReady) sendSurroundingText(t);
  sendCursorRectangle(w);
  commitTextInput();
  imActive = true;
  imHint = w.inputHint;
}

void wlSeat::deactivateTextInput(window& w) {
  if (!imActive) return;
  windowIME ime = w.ime();
  imState.clearPreedit(&ime);
  zwp_text_input_v3_disable(im);
  commitTextInput();
  imActive = false;
  imState.reset();
}

void wlSeat::refreshTextInput(window& w) {
  windowIME ime = w.ime();
  const surroundingText t = prepareSurroundingText(ime);
  if (t.status == surroundingNarrow) return;
  if (t.status == surroundingReady) {
    if (!imState.sentValid) {
      activateTextInput(w);
      return;
    }
    sendSurroundingText(t);
  }
  zwp_text_input_v3_set_text_change_cause(im, imState.external ? ZWP_TEXT_INPUT_V3_CHANGE_CAUSE_OTHER
                                                                : ZWP_TEXT_INPUT_V3_CHANGE_CAUSE_INPUT_METHOD);
  sendCursorRectangle(w);
  commitTextInput();
  imState.dirty = imState.external = false;
}

void wlSeat::dropTextInputFocus(bool windowAlive) {
  if (imFocus == nullptr) return;
  windowIME ime = imFocus->ime();
  imState.clearPreedit(windowAlive ? &ime : nullptr);
  imFocus = nullptr;
  imActive = false;
  imState.reset();
}

namespace {

// Runs f on the seat once the input before it has reached the editor of the window the keys go
// to (at once when nothing waits): the compositor's text-input events keep their place among
// the keys. f is dropped when the seat or its text input has gone meanwhile.
void inOrder(wlSeat& s, window* about, std::function<void(wlSeat&)> f) {
  window* w = s.keyboardFocus != nullptr ? s.keyboardFocus : s.imFocus != nullptr ? s.imFocus : about;
  if (w == nullptr) {
    f(s);
    return;
  }
  // The window is alive while its input runs, and so is the display it owns.
  w->ime().EditInOrder([d = s.disp, seat = &s, im = s.im, f = std::move(f)] {
    if (d->seat.get() == seat && seat->im == im) f(*seat);
  });
}

// Runs f on the seat's text input, keeping the events that came after f's own event: a held
// enter or leave forgets only what came before it (which it did when it came).
void keepingLater(wlSeat& s, const std::function<void()>& f) {
  textInputUpdate later = std::move(s.imState.pending);
  f();
  s.imState.pending = std::move(later);
}

}  // namespace

void wlSeat::onTextInputEnter(wl_surface* surf) {
  if (surf == nullptr) return;
  window* w = callbackLoadAs<window>(surf);
  imState.pending = {};
  inOrder(*this, w, [w](wlSeat& s) {
    keepingLater(s, [&] {
      s.imFocus = w;
      s.imActive = false;
      s.imState.reset();
      if (w->textInput) {
        s.activateTextInput(*w);
      } else {
        zwp_text_input_v3_disable(s.im);
        s.commitTextInput();
      }
    });
  });
}

void wlSeat::onTextInputLeave(wl_surface* surf) {
  imState.pending = {};
  inOrder(*this, nullptr, [surf](wlSeat& s) {
    keepingLater(s, [&] {
      if (s.imFocus != nullptr && s.imFocus->surface() == surf) s.dropTextInputFocus(true);
    });
  });
}

void wlSeat::onTextInputPreedit(const char* text, int32_t begin, int32_t end) {
  imState.pending.preeditSet = text != nullptr;
  imState.pending.preedit = text != nullptr ? text : "";
  imState.pending.preeditSelection = {begin, end};
}

void wlSeat::onTextInputCommit(const char* text) {
  imState.pending.commitSet = text != nullptr;
  imState.pending.commit = text != nullptr ? text : "";
}

void wlSeat::onTextInputDone(uint32_t serial) {
  // The events this done closes are its own from now on; those after it wait for the next.
  inOrder(*this, nullptr, [serial, u = std::exchange(imState.pending, {})](wlSeat& s) {
    if (s.imFocus == nullptr) return;
    window& w = *s.imFocus;
    windowIME ime = w.ime();
    if (!s.imState.done(ime, serial, u) || !s.imActive) return;
    if (s.imHint != w.inputHint) {
      s.activateTextInput(w);
      return;
    }
    // The state goes back once, from the frame that lays the change out (its caret is where
    // the editor draws it): answered now, the caret's move in that frame would be a second
    // commit, and an input method that counts its done events against the commits takes the
    // second as a new state and replays its last key.
    w.Invalidate();
  });
}

wlSeat* window::textInputSeat() {
  wlSeat* s = disp ? disp->seat.get() : nullptr;
  return s != nullptr && s->im != nullptr && s->imFocus == this ? s : nullptr;
}

void window::Frame(op::Ops& ops) {
  inFrame = true;
  w.ProcessFrame(ops);
  inFrame = false;
  applyTextInput();
  // An input method's change that moved nothing the frame tells (EditorStateChanged sends the
  // state of the others) is answered now.
  if (wlSeat* s = textInputSeat(); s != nullptr && s->imActive && textInput && s->imState.dirty && !s->imState.stale) {
    s->refreshTextInput(*this);
  }
}

// A frame gives whether text input is wanted and the focused field's hint one after the other.
// Carried out one at a time, a focus that moves from no field to a password field would switch
// text input on with the hint of the field before it, and one that moves from a password field
// to something else would send that other hint while text input is still on; so the compositor
// hears of the pair only.
void window::applyTextInput() {
  const bool show = std::exchange(showAsked, false), hint = std::exchange(hintChanged, false);
  wlSeat* s = textInputSeat();
  if (s == nullptr || !(show || hint)) return;
  if (!textInput) {
    if (show) s->deactivateTextInput(*this);
  } else if ((show && !s->imActive) || (hint && s->imActive && s->imHint != inputHint)) {
    s->activateTextInput(*this);
  }
}

void window::ShowTextInput(bool show) {
  textInput = show;
  showAsked = true;
  if (!inFrame) applyTextInput();
}

void window::SetInputHint(io::key::InputHint hint) {
  if (hint == inputHint) return;
  inputHint = hint;
  hintChanged = true;
  if (!inFrame) applyTextInput();
}

void window::EditorStateChanged(const editorState& old, const editorState& now) {
  wlSeat* s = textInputSeat();
  if (s == nullptr || !textInput) return;
  if (!s->imActive || s->imHint != inputHint) {
    s->activateTextInput(*this);
    return;
  }
  // Everything about the new state is read before the composition may be cleared below, which
  // changes the Window's state that now refers to.
  const io::input::EditorState &o = old.EditorState, &n = now.EditorState;
  const bool selChanged = o.Selection.Range != n.Selection.Range;
  const bool ext = selChanged || !areSnippetsConsistent(o.Snippet, n.Snippet);
  const bool snippetChanged = o.Snippet != n.Snippet;
  // != on the floats: a NaN counts as a change.
  const io::key::Caret &oc = o.Selection.Caret, &nc = n.Selection.Caret;
  const bool caretChanged = oc.Pos.X != nc.Pos.X || oc.Pos.Y != nc.Pos.Y || oc.Ascent != nc.Ascent ||
                            oc.Descent != nc.Descent || o.Selection.Transform != n.Selection.Transform;
  const bool composing = now.compose.Start != -1;
  textInputState& st = s->imState;
  if (st.stale) {
    st.dirty = true;
    st.external |= ext;
    return;
  }
  if (st.dirty) {
    st.external |= ext;
    s->refreshTextInput(*this);
    return;
  }
  windowIME ime(w);
  bool cleared = false;
  if (ext && composing) {
    // A change made by somebody else abandons the composition.
    st.clearPreedit(&ime);
    cleared = true;
  }
  const bool textChanged = cleared || selChanged || snippetChanged;
  bool sentText = false;
  if (textChanged) {
    const surroundingText t = prepareSurroundingText(ime);
    if (t.status == surroundingReady) {
      if (!st.sentValid) {
        s->activateTextInput(*this);
        return;
      }
      s->sendSurroundingText(t);
      sentText = true;
      if (ext) zwp_text_input_v3_set_text_change_cause(s->im, ZWP_TEXT_INPUT_V3_CHANGE_CAUSE_OTHER);
    }
  }
  if (caretChanged) {
    s->sendCursorRectangle(*this);
  } else if (!sentText) {
    return;
  }
  s->commitTextInput();
  st.dirty = st.external = false;
}

}  // namespace vetra::app::detail
