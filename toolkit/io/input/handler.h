// Internal to the router: the record it keeps per input handler, with the filters that decide
// which events the handler takes. Everything here is rebuilt in place every frame, so the
// lists keep their storage.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "toolkit/f32/f32.h"
#include "toolkit/io/event/tag.h"
#include "toolkit/io/input/event.h"

namespace vetra::io::input::detail {

// A list of MIME types whose strings keep their storage when cleared.
class mimeList {
 public:
  bool empty() const { return n_ == 0; }
  size_t size() const { return n_; }
  const std::string* begin() const { return items_.data(); }
  const std::string* end() const { return items_.data() + n_; }
  bool contains(std::string_view s) const;
  void push(std::string_view s);
  void pushUnique(std::string_view s) {
    if (!contains(s)) push(s);
  }
  void clear() { n_ = 0; }

 private:
  std::vector<std::string> items_;
  size_t n_ = 0;
};

// What a handler accepts of pointer and transfer events.
struct pointerFilter {
  pointer::Kind kinds{};
  pointer::ScrollRange scrollX{};
  pointer::ScrollRange scrollY{};
  mimeList sourceMimes{};
  mimeList targetMimes{};

  // Widens the filter by a pointer, source or target filter; other kinds change nothing.
  void Add(const Filter& f);
  // The union with o; o's MIME types are appended as they are.
  void Merge(const pointerFilter& o);
  bool Matches(const Event& e) const;
  bool Matches(const pointer::Event& e) const { return (e.Kind & kinds) == e.Kind; }
  // Splits a scroll into the part the ranges take and the part left over.
  struct clamped {
    f32::Point left, accepted;
  };
  clamped clampScroll(f32::Point scroll) const;
  void clear();
};

struct filter {
  pointerFilter pointer;
  bool focusable = false;
  // Asked for the focus through a scoped Source (Source::FocusScope).
  bool scoped = false;

  void Add(const Filter& f);
  void Merge(const filter& o);
  void clear() {
    pointer.clear();
    focusable = false;
    scoped = false;
  }
};

// Whether an event that carries a tag is wanted by a filter of that tag: the focus and
// input-method events by a focusable filter, the others by the pointer filter.
bool taggedMatch(const filter& f, const Event& e);

struct pointerHandler {
  // The hit area the handler was last registered in this frame, plus one.
  int64_t areaPlusOne = 0;
  // The first-use pointer Cancel has been handled.
  bool setup = false;
  void Reset() { areaPlusOne = 0; }
};

struct keyHandler {
  // Registered by an input op in the frame just read while focusable.
  bool visible = false;
  // The first-use unfocus has been delivered.
  bool reset = false;
  key::InputHint hint = key::HintAny;
  // Position in the focus order plus one; 0 while not in it.
  int orderPlusOne = 0;
  // Index in the focus layout of the last layout pass.
  int dirOrder = 0;
  // Maps the widget's coordinates to window coordinates.
  f32::Affine2D trans{};
  void Reset() {
    visible = false;
    orderPlusOne = 0;
    hint = key::HintAny;
  }
};

struct handler {
  bool active = false;
  // Events for this tag may be waiting in the change list; false means certainly none, which
  // lets an Event call skip the search.
  bool pending = false;
  pointerHandler pointer;
  keyHandler key;
  // What the widget asked for in the frame on screen and since.
  detail::filter filter;
  // What it asked for since the last frame boundary.
  detail::filter nextFilter;
  // The filters of its Event calls that came back empty since the last frame boundary.
  detail::filter processedFilter;
};

using handlerMap = std::unordered_map<event::Tag, handler>;

inline const handler* find(const handlerMap& m, event::Tag t) {
  auto it = m.find(t);
  return it == m.end() ? nullptr : &it->second;
}

// An event bound for a handler; key events carry no tag.
struct taggedEvent {
  Event event{};
  event::Tag tag{};
};

}  // namespace vetra::io::input::detail
