// `Selectable`: read-only text that the user selects with the mouse (press and drag, Shift+click
// to extend, double click for a word, triple click for a line) and the keys (arrows, Home, End,
// Page Up and Down, with Shift to extend and Ctrl for words) and copies with Ctrl+C (or Ctrl+X,
// which deletes nothing) through the router's clipboard command. Ctrl+A selects everything. Its
// own address is its focus and input tag, so a Selectable must not be copied once in use.
//
//   widget::Selectable sel;                  // kept across frames by its page
//   sel.SetText("ssh root@10.0.0.2");        // the same text again keeps the selection
//   sel.Layout(gtx, &shaper, font, unit::Sp(14), textColour, selectionColour);
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "toolkit/font/font.h"
#include "toolkit/gesture/gesture.h"
#include "toolkit/io/key/event.h"
#include "toolkit/layout/layout.h"
#include "toolkit/text/buffer.h"
#include "toolkit/text/shaper.h"
#include "toolkit/widget/text_view.h"

namespace vetra::widget {

namespace detail {

// A text source over an immutable string: it never changes and ignores replacements.
class stringSource final : public text::detail::textSource {
 public:
  bool Changed() override { return false; }
  // Reads like a fixed in-memory string: a negative offset reads nothing (and is no end of
  // input), an offset at or past the end reads nothing with the end of input, and a read that
  // fills less than asked reports the end of input together with its count.
  text::detail::ReadResult ReadAt(std::span<char> p, int64_t off) override;
  void ReplaceRunes(int64_t, int64_t, std::string_view) override {}
  int64_t Size() const override { return static_cast<int64_t>(reader.size()); }

  std::string reader;  // the bytes read
};

stringSource newStringSource(std::string s);

}  // namespace detail

class Selectable {
 public:
  text::Alignment Alignment = text::Start;
  int MaxLines = 0;
  std::string Truncator;
  text::WrapPolicy WrapPolicy = text::WrapHeuristically;
  unit::Sp LineHeight;
  float LineHeightScale = 0;
  // Draw the selection even without the key focus.
  bool PaintSelectionWhenUnfocused = false;

  Selectable() = default;
  Selectable(const Selectable&) = delete;
  Selectable& operator=(const Selectable&) = delete;

  // Replaces the text; the same text again changes nothing, so the selection survives.
  void SetText(std::string_view s);
  std::string Text();
  // Handles the pending input; true when the selection's start or length changed.
  bool Update(const layout::Context& gtx);
  layout::Dimensions Layout(const layout::Context& gtx, text::Shaper* shaper, const font::Font& font, unit::Sp size,
                            const op::CallOp& textMaterial, const op::CallOp& selectionMaterial);

  // For tests: the caret (start) and the anchor (end) in runes, and whether it holds the focus.
  std::pair<int, int> selection() const { return text.Selection(); }
  bool hasFocus() const { return focused; }

 private:
  void initialize();
  bool handleEvents(const layout::Context& gtx);
  void processPointer(const layout::Context& gtx);
  struct pointerInput {
    bool isClick = false;
    gesture::ClickEvent click{};
    io::pointer::Event drag{};
  };
  std::span<const pointerInput> clickDragEvents(const layout::Context& gtx);
  void processKey(const layout::Context& gtx);
  void command(const layout::Context& gtx, const io::key::Event& k);
  void paintSelection(const layout::Context& gtx, const op::CallOp& material);
  void paintText(const layout::Context& gtx, const op::CallOp& material);

  bool initialized = false;
  detail::stringSource source;
  std::string scratch;
  std::string lastValue;
  detail::textView text;
  bool focused = false;
  bool dragging = false;
  gesture::Drag dragger;
  gesture::Click clicker;
  std::vector<pointerInput> pointerEvents;  // reused by every frame
};

}  // namespace vetra::widget
