// `cow`: an immutable value shared between the App and the snapshots that copied it. Writers
// replace it as a whole under the App's `mu` (`set`, or `edit`, which copies, changes and
// replaces); readers never see a value change under them. An empty cow reads as the value
// type's empty value.
//
//   cow<std::vector<fileItem>> entries;
//   entries.set(std::move(listed));                 // under mu: a new list, the old one kept
//   auto shown = entries;                           // by every snapshot that still reads it
//   entries.edit([](auto& v) { v.pop_back(); });    // a changed copy replaces the value
#pragma once

#include <memory>
#include <utility>

namespace korvel::desktop {

template <typename T>
class cow {
 public:
  cow() = default;
  cow(T v) : p_(std::make_shared<const T>(std::move(v))) {}  // NOLINT: implicit, lists assign

  const T& operator*() const { return p_ ? *p_ : empty(); }
  const T* operator->() const { return &**this; }
  const T& get() const { return **this; }

  void set(T v) { p_ = std::make_shared<const T>(std::move(v)); }
  template <typename F>
  void edit(F&& change) {
    T v = get();
    change(v);
    set(std::move(v));
  }

  // Whether both share one value (a snapshot that copied nothing).
  bool sameAs(const cow& o) const { return p_ == o.p_; }

 private:
  static const T& empty() {
    static const T e{};
    return e;
  }
  std::shared_ptr<const T> p_;
};

}  // namespace korvel::desktop
