#include "toolkit/widget/clickable.h"

#include <chrono>

#include "toolkit/io/event/op.h"
#include "toolkit/io/key/event.h"
#include "toolkit/io/semantic/semantic.h"
#include "toolkit/op/clip/clip.h"

namespace vetra::widget {

namespace key = io::key;

namespace {

// Ended presses stay this long so that their ink can fade out.
constexpr auto kHistoryTime = std::chrono::seconds(1);

bool activationKey(const std::string& name) { return name == key::NameReturn || name == key::NameSpace; }

}  // namespace

std::optional<ClickResult> Clickable::update(io::event::Tag tag, const layout::Context& gtx) {
  // Prune from the front, never past a press that is still held.
  size_t drop = 0;
  while (drop < history_.size()) {
    const Press& p = history_[drop];
    if (p.End == layout::Time{} || gtx.Now - p.End < kHistoryTime) break;
    drop++;
  }
  history_.erase(history_.begin(), history_.begin() + static_cast<std::ptrdiff_t>(drop));

  while (auto e = click_.Update(gtx.Source)) {
    switch (e->Kind) {
      case gesture::KindPress:
        history_.push_back({.Position = e->Position, .Start = gtx.Now});
        break;
      case gesture::KindClick:
        if (!history_.empty()) history_.back().End = gtx.Now;
        return ClickResult{e->Modifiers, e->NumClicks};
      case gesture::KindCancel:
        for (Press& p : history_) {
          p.Cancelled = true;
          if (p.End == layout::Time{}) p.End = gtx.Now;
        }
        break;
    }
  }

  // No modifiers allowed: Shift+Space or Ctrl+Return are not activations.
  while (auto ev = gtx.Event(key::FocusFilter{tag}, key::Filter{.Focus = tag, .Name = std::string(key::NameReturn)},
                             key::Filter{.Focus = tag, .Name = std::string(key::NameSpace)})) {
    if (auto* f = std::get_if<key::FocusEvent>(&*ev)) {
      // A key pressed in one focus spell cannot click in the next.
      if (f->Focus) pressedKey_.clear();
      continue;
    }
    auto* k = std::get_if<key::Event>(&*ev);
    if (k == nullptr || !gtx.Enabled() || !gtx.Focused(tag) || !activationKey(k->Name)) continue;
    if (k->State == key::Press) {
      pressedKey_ = k->Name;
    } else if (k->Name == pressedKey_) {
      pressedKey_.clear();
      return ClickResult{k->Modifiers, 1};
    }
  }
  return std::nullopt;
}

layout::Dimensions Clickable::layout(io::event::Tag tag, const layout::Context& gtx, const layout::Widget& content) {
  while (update(tag, gtx)) {
  }
  op::Ops& o = *gtx.Ops;
  op::MacroOp m = op::Record(o);
  const layout::Dimensions dims = content(gtx);
  const op::CallOp c = m.Stop();

  const op::clip::Stack area = op::clip::Rect(image::Rectangle{{0, 0}, dims.Size}).Push(o);
  io::semantic::EnabledOp{gtx.Enabled()}.Add(o);
  click_.Add(o);
  io::event::Op(o, tag);  // stops the program with "Tag must be non-nil" for an empty tag
  c.Add(o);
  area.Pop();
  return dims;
}

}  // namespace vetra::widget
