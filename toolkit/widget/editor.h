// The toolkit's editable text field, single- or multi-line: caret moves by clusters, words,
// lines and pages, selection, undo and redo, a length limit and a character filter, masking for
// passwords, input-method composition, the blinking caret, and copy and paste through the
// router. The editor's own address is the tag of its focus, its input area and its commands, so
// an Editor must not be copied once in use.
//
//   widget::Editor name;                     // kept across frames by its page
//   name.SingleLine = true;  name.Submit = true;  name.MaxLen = 64;
//   while (auto ev = name.Update(gtx)) {
//     if (auto* s = std::get_if<widget::SubmitEvent>(&*ev)) save(s->Text);
//   }
//   name.Layout(gtx, &shaper, font, unit::Sp(14), textColour, selectionColour);
//
// A masked editor (a password field) keeps its text off the clipboard (copy and cut do
// nothing), sends the input method only mask characters as the text around the caret, and asks
// for the password input hint whatever `InputHint` says. An editor whose `InputHint` is the
// password hint sends mask characters as well, masked or shown. Such a password field, shown,
// copies as sensitive content: to the clipboard alone, never to the X PRIMARY selection (which
// any window reads by a middle click, with no paste asked for); masked again, it takes back what
// it copied by writing an empty sensitive text over it.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "toolkit/gesture/gesture.h"
#include "toolkit/io/key/event.h"
#include "toolkit/io/key/modifiers.h"
#include "toolkit/layout/layout.h"
#include "toolkit/text/buffer.h"
#include "toolkit/widget/text_view.h"

namespace vetra::widget {

struct ChangeEvent {
  friend bool operator==(const ChangeEvent&, const ChangeEvent&) = default;
};
struct SubmitEvent {
  std::string Text;
  friend bool operator==(const SubmitEvent&, const SubmitEvent&) = default;
};
struct SelectEvent {
  friend bool operator==(const SelectEvent&, const SelectEvent&) = default;
};
using EditorEvent = std::variant<ChangeEvent, SubmitEvent, SelectEvent>;

namespace detail {

// One undo step.
struct modification {
  int StartRune = 0;
  std::string ApplyContent;
  std::string ReverseContent;
};

// What the editor last told the input method.
struct imeState {
  struct selectionState {
    io::key::Range rng;
    io::key::Caret caret;
    image::Rectangle compositionBounds;
    friend bool operator==(const selectionState&, const selectionState&) = default;
  };
  selectionState selection;
  io::key::Snippet snippet;
  io::key::Range composition{-1, -1};
  // The composition's text goes, not stays, when the editor loses the focus.
  bool clearOnBlur = false;
  io::key::Range lastCompose{-1, -1};
  uint64_t textVersion = 0;
  image::Point scrollOff;
  int start = 0, end = 0;
  std::string scratch;
};

}  // namespace detail

struct Editor {
  text::Alignment Alignment = text::Start;
  unit::Sp LineHeight;
  float LineHeightScale = 0;
  bool SingleLine = false;
  bool ReadOnly = false;
  bool Submit = false;
  char32_t Mask = 0;
  io::key::InputHint InputHint = io::key::HintAny;
  int MaxLen = 0;
  std::string Filter;
  text::WrapPolicy WrapPolicy = text::WrapHeuristically;
  bool PaintSelectionWhenUnfocused = false;

  Editor() = default;
  Editor(const Editor&) = delete;
  Editor& operator=(const Editor&) = delete;

  // The whole text (raw, never masked).
  std::string Text();
  // Whether the whole text is s, without copying it.
  bool TextIs(std::string_view s);
  void SetText(std::string_view s);
  int Len();
  // Replaces the selection with s and puts the caret after it; the runes inserted.
  int Insert(std::string_view s);
  // Deletes n grapheme clusters forward (n > 0) or backward; the signed rune count removed.
  int Delete(int n);
  std::pair<int, int> Selection();
  void SetCaret(int start, int end);
  void ClearSelection();
  size_t Read(char* p, size_t n);
  int64_t Seek(int64_t offset, int whence);
  int64_t WriteTo(std::string& out);

  // Processes input until one event results; nothing once the input is drained.
  std::optional<EditorEvent> Update(const layout::Context& gtx);
  // Drains (and drops) the events, lays the text out and records input areas and paint ops.
  layout::Dimensions Layout(const layout::Context& gtx, text::Shaper* shaper, const font::Font& font,
                            unit::Sp size, const op::CallOp& textMaterial, const op::CallOp& selectMaterial);

  // Moves on with every change of the text (typing, deleting, undo, SetText, Insert), so a
  // caller can keep something it derived from the text until the next change.
  uint64_t TextVersion() const { return textEdits; }

  // Whether a long text's first layout is still going on, a step each frame. The editor takes
  // edits meanwhile: the layout goes on from them.
  bool LayingOut() const { return text.Building(); }

  // For tests: the history cursor and whether the caret shows in this frame.
  int historyIndex() const { return nextHistoryIdx; }
  bool caretShown() const { return showCaret; }
  // For tests: the text view, to set its piece sizes and to compare its layout.
  detail::textView& view() { return text; }

 private:
  void initBuffer();
  int replace(int start, int end, std::string_view s, bool addHistory);
  std::optional<EditorEvent> undo();
  std::optional<EditorEvent> redo();

  std::optional<EditorEvent> processEvents(const layout::Context& gtx);
  std::optional<EditorEvent> processPointer(const layout::Context& gtx);
  std::optional<EditorEvent> processPointerEvent(const layout::Context& gtx, const io::pointer::Event* pe,
                                                 const gesture::ClickEvent* ce);
  std::optional<EditorEvent> processKey(const layout::Context& gtx);
  std::optional<EditorEvent> command(const layout::Context& gtx, const io::key::Event& k);
  void updateIMEState(const layout::Context& gtx);
  void updateSnippet(const layout::Context& gtx, int start, int end);
  image::Rectangle compositionBounds();
  layout::Dimensions layout(const layout::Context& gtx, const op::CallOp& textMaterial,
                            const op::CallOp& selectMaterial);
  void paintComposition(const layout::Context& gtx, const op::CallOp& material);
  bool masked() const { return Mask != 0; }
  bool secret() const { return masked() || InputHint == io::key::HintPassword; }
  bool readOnly() const { return ReadOnly; }

  detail::textView text;
  std::unique_ptr<text::detail::editBuffer> buffer;
  std::string scratch;
  layout::Time blinkStart{};
  detail::imeState ime;
  bool dragging = false;
  // A shown password field copied its text: masking it again takes that copy back.
  bool copiedSecret = false;
  gesture::Drag dragger;
  gesture::Scroll scroller;
  bool scrollCaret = false;
  bool showCaret = false;
  gesture::Click clicker;
  std::vector<detail::modification> history;
  int nextHistoryIdx = 0;
  uint64_t textEdits = 0;
  std::vector<EditorEvent> pending;
};

}  // namespace vetra::widget
