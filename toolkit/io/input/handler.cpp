#include "toolkit/io/input/handler.h"

#include <algorithm>

namespace vetra::io::input::detail {

bool mimeList::contains(std::string_view s) const {
  for (const auto& m : *this) {
    if (m == s) return true;
  }
  return false;
}

void mimeList::push(std::string_view s) {
  if (n_ < items_.size()) {
    items_[n_].assign(s);
  } else {
    items_.emplace_back(s);
  }
  n_++;
}

namespace {

void widen(pointer::ScrollRange& r, pointer::ScrollRange o) {
  r.Min = std::min(r.Min, o.Min);
  r.Max = std::max(r.Max, o.Max);
}

}  // namespace

void pointerFilter::Add(const Filter& f) {
  if (auto* p = std::get_if<pointer::Filter>(&f)) {
    kinds = kinds | p->Kinds;
    widen(scrollX, p->ScrollX);
    widen(scrollY, p->ScrollY);
  } else if (auto* s = std::get_if<transfer::SourceFilter>(&f)) {
    sourceMimes.pushUnique(s->Type);
  } else if (auto* t = std::get_if<transfer::TargetFilter>(&f)) {
    targetMimes.pushUnique(t->Type);
  }
}

void pointerFilter::Merge(const pointerFilter& o) {
  kinds = kinds | o.kinds;
  widen(scrollX, o.scrollX);
  widen(scrollY, o.scrollY);
  for (const auto& m : o.sourceMimes) sourceMimes.push(m);
  for (const auto& m : o.targetMimes) targetMimes.push(m);
}

bool pointerFilter::Matches(const Event& e) const {
  if (auto* p = std::get_if<pointer::Event>(&e)) return Matches(*p);
  if (auto* d = std::get_if<transfer::DataEvent>(&e)) return targetMimes.contains(d->Type);
  if (auto* r = std::get_if<transfer::RequestEvent>(&e)) return sourceMimes.contains(r->Type);
  if (std::holds_alternative<transfer::InitiateEvent>(e) || std::holds_alternative<transfer::CancelEvent>(e)) {
    return !sourceMimes.empty() || !targetMimes.empty();
  }
  return false;
}

namespace {

// Returns {left over, accepted} of one axis.
std::pair<float, float> clampAxis(float v, pointer::ScrollRange r) {
  auto mn = float(r.Min), mx = float(r.Max);
  if (v > mx) return {v - mx, mx};
  if (v < mn) return {v - mn, mn};
  return {0, v};
}

}  // namespace

pointerFilter::clamped pointerFilter::clampScroll(f32::Point scroll) const {
  auto [lx, ax] = clampAxis(scroll.X, scrollX);
  auto [ly, ay] = clampAxis(scroll.Y, scrollY);
  return {{lx, ly}, {ax, ay}};
}

void pointerFilter::clear() {
  kinds = {};
  scrollX = {};
  scrollY = {};
  sourceMimes.clear();
  targetMimes.clear();
}

void filter::Add(const Filter& f) {
  if (std::holds_alternative<key::FocusFilter>(f)) {
    focusable = true;
  } else {
    pointer.Add(f);
  }
}

void filter::Merge(const filter& o) {
  focusable = focusable || o.focusable;
  scoped = scoped || o.scoped;
  pointer.Merge(o.pointer);
}

bool taggedMatch(const filter& f, const Event& e) {
  if (std::holds_alternative<key::EditEvent>(e) || std::holds_alternative<key::FocusEvent>(e) ||
      std::holds_alternative<key::SnippetEvent>(e) || std::holds_alternative<key::SelectionEvent>(e) ||
      std::holds_alternative<key::CompositionEvent>(e)) {
    return f.focusable;
  }
  return f.pointer.Matches(e);
}

}  // namespace vetra::io::input::detail
