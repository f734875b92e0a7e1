#include "toolkit/io/input/key_queue.h"

#include <algorithm>
#include <cstdlib>

namespace vetra::io::input::detail {

bool keyFilterMatch(event::Tag focus, const key::Filter& f, const key::Event& e, bool system) {
  if (f.Focus && f.Focus != focus) return false;
  if ((!f.Name.empty() || system) && f.Name != e.Name) return false;
  if (!e.Modifiers.Contain(f.Required)) return false;
  return !(e.Modifiers & ~(f.Required | f.Optional));
}

bool keyFilterMatches(const std::vector<key::Filter>& filters, event::Tag focus, const key::Event& e, bool system) {
  for (const auto& f : filters) {
    if (keyFilterMatch(focus, f, e, system)) return true;
  }
  return false;
}

void keyQueue::Reset() {
  order_.clear();
  reachable_.clear();
  dirOrder_.clear();
}

void keyQueue::inputOp(event::Tag tag, keyHandler& k, const f32::Affine2D& t, int64_t area,
                       image::Rectangle bounds, bool reachable) {
  k.visible = true;
  if (k.orderPlusOne == 0) {
    order_.push_back(tag);
    reachable_.push_back(reachable);
    k.orderPlusOne = int(order_.size());
    dirOrder_.push_back({.tag = tag, .area = area, .bounds = bounds, .reachable = reachable});
  }
  k.trans = t;
}

void keyQueue::Frame(handlerMap& handlers, keyState& state) {
  if (state.focus) {
    auto it = handlers.find(state.focus);
    if (it == handlers.end() || !it->second.filter.focusable || !it->second.key.visible) {
      state.focus = {};
      state.state = TextInputClose;
    }
  }
  layoutRows(handlers);
}

void keyQueue::layoutRows(handlerMap& handlers) {
  auto stableBy = [this](auto begin, auto end, auto key) {
    for (auto it = begin; it != end; ++it) it->seq = int(it - begin);
    std::sort(begin, end, [&](const dirFocusEntry& a, const dirFocusEntry& b) {
      auto ka = key(a), kb = key(b);
      return ka != kb ? ka < kb : a.seq < b.seq;
    });
  };
  stableBy(dirOrder_.begin(), dirOrder_.end(), [](const dirFocusEntry& e) { return e.bounds.Min.Y; });
  int row = 0;
  for (auto start = dirOrder_.begin(); start != dirOrder_.end(); row++) {
    int bottom = start->bounds.Max.Y;
    auto end = start + 1;
    while (end != dirOrder_.end() && (end->bounds.Min.Y + end->bounds.Max.Y) / 2 <= bottom) ++end;
    stableBy(start, end, [](const dirFocusEntry& e) { return e.bounds.Min.X; });
    for (auto it = start; it != end; ++it) it->row = row;
    start = end;
  }
  for (size_t i = 0; i < dirOrder_.size(); i++) {
    if (auto it = handlers.find(dirOrder_[i].tag); it != handlers.end()) it->second.key.dirOrder = int(i);
  }
}

void keyQueue::MoveFocus(const handlerMap& handlers, keyState& state, FocusDirection dir,
                         std::vector<taggedEvent>& out) {
  if (dirOrder_.empty()) return;
  const handler* focused = state.focus ? find(handlers, state.focus) : nullptr;
  // A focus that moves cannot reach counts as none: the move starts over inside the scope.
  if (focused != nullptr && (!focused->key.visible || focused->key.orderPlusOne == 0 ||
                             !reachable_[size_t(focused->key.orderPlusOne - 1)])) {
    focused = nullptr;
  }
  const bool tabs = dir == FocusForward || dir == FocusBackward;
  if (focused == nullptr && !tabs) {
    // From no focus an arrow goes to the first widget it may reach, in rows like text.
    for (const dirFocusEntry& e : dirOrder_) {
      if (!e.reachable) continue;
      Focus(state, e.tag, out);
      return;
    }
    return;
  }
  int n = int(dirOrder_.size());
  int i = focused != nullptr ? std::clamp(focused->key.dirOrder, 0, n - 1) : 0;
  const dirFocusEntry& f = dirOrder_[size_t(i)];
  auto valid = [n](int j) { return 0 <= j && j < n; };
  switch (dir) {
    case FocusRight:
    case FocusLeft: {
      const int step = dir == FocusRight ? 1 : -1;
      int next = i + step;
      while (valid(next) && dirOrder_[size_t(next)].row == f.row && !dirOrder_[size_t(next)].reachable) next += step;
      if (valid(next) && dirOrder_[size_t(next)].row == f.row) Focus(state, dirOrder_[size_t(next)].tag, out);
      return;
    }
    case FocusUp:
    case FocusDown: {
      int delta = dir == FocusUp ? -1 : 1;
      int target = f.row + delta;
      int centre = (f.bounds.Min.X + f.bounds.Max.X) / 2;
      int best = 1000000;
      event::Tag candidate;
      for (int j = i; valid(j); j += delta) {
        const dirFocusEntry& e = dirOrder_[size_t(j)];
        if (!e.reachable) continue;
        if (e.row == target) {
          int d = std::abs(centre - (e.bounds.Min.X + e.bounds.Max.X) / 2);
          if (d > best) break;
          best = d;
          candidate = e.tag;
        } else if (e.row == target + delta) {
          break;
        }
      }
      if (candidate) Focus(state, candidate, out);
      return;
    }
    case FocusForward:
    case FocusBackward: {
      if (order_.empty()) return;
      const int step = dir == FocusForward ? 1 : -1;
      int k = dir == FocusForward ? 0 : -1;
      if (focused != nullptr) k = focused->key.orderPlusOne - 1 + step;
      const int m = int(order_.size());
      for (int tries = 0; tries < m; tries++, k += step) {
        const size_t at = size_t(((k % m) + m) % m);
        if (!reachable_[at]) continue;
        Focus(state, order_[at], out);
        return;
      }
      return;
    }
  }
}

void keyQueue::Focus(keyState& state, event::Tag tag, std::vector<taggedEvent>& out) {
  if (tag == state.focus) return;
  state.content = {};
  if (state.focus) out.push_back({key::FocusEvent{false}, state.focus});
  state.focus = tag;
  if (tag) out.push_back({key::FocusEvent{true}, tag});
  if (!tag || state.state == TextInputKeep) state.state = TextInputClose;
}

const dirFocusEntry* keyQueue::entryFor(const keyHandler& k) const {
  if (k.dirOrder < 0 || size_t(k.dirOrder) >= dirOrder_.size()) return nullptr;
  return &dirOrder_[size_t(k.dirOrder)];
}

int64_t keyQueue::AreaFor(const keyHandler& k) const {
  const dirFocusEntry* e = entryFor(k);
  return e != nullptr ? e->area : -1;
}

image::Rectangle keyQueue::BoundsFor(const keyHandler& k) const {
  const dirFocusEntry* e = entryFor(k);
  return e != nullptr ? e->bounds : image::Rectangle{};
}

keyQueue::hintResult keyQueue::InputHint(const handlerMap& handlers, const keyState& state) {
  const handler* h = state.focus ? find(handlers, state.focus) : nullptr;
  if (h == nullptr) return {key::HintAny, false};
  bool changed = h->key.hint != hint_;
  hint_ = h->key.hint;
  return {hint_, changed};
}

// Clipboard.

void clipboardQueue::ProcessWriteClipboard(const clipboard::WriteCmd& c) {
  // A command without a stream writes empty content.
  base::Result<std::string> data;
  if (c.Data) {
    data = transfer::ReadAll(*c.Data);
    c.Data->Close();
  }
  if (!data) return;
  mime_ = c.Type;
  text_ = std::move(*data);
  sensitive_ = c.Sensitive;
}

void clipboardQueue::ProcessReadClipboard(clipboardState& state, event::Tag tag) {
  if (std::find(state.receivers.begin(), state.receivers.end(), tag) != state.receivers.end()) return;
  state.receivers.push_back(tag);
  requested_ = true;
}

void clipboardQueue::Push(clipboardState& state, const transfer::DataEvent& e, std::vector<taggedEvent>& out) {
  for (event::Tag t : state.receivers) out.push_back({e, t});
  state.receivers.clear();
}

bool clipboardQueue::ClipboardRequested(const clipboardState& state) {
  bool req = requested_ && !state.receivers.empty();
  requested_ = false;
  return req;
}

std::optional<clipboardQueue::write> clipboardQueue::WriteClipboard() {
  if (!text_) return std::nullopt;
  write w{mime_, std::move(*text_)};
  text_.reset();
  return w;
}

}  // namespace vetra::io::input::detail
