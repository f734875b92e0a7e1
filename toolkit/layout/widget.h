// `Widget`: a function from a layout `Context` to the `Dimensions` it took.
//
// A Widget owns its callable. Callables up to kInline bytes (a lambda capturing a handful of
// references or small values, which is every widget a page writes inline) live inside the
// Widget, so building a row of children allocates nothing; larger ones go to the heap.
//
//   layout::Widget w = [&](layout::Context gtx) { return label.Layout(gtx); };
//   layout::Dimensions d = w(gtx);
#pragma once

#include <cstddef>
#include <new>
#include <type_traits>
#include <utility>

namespace vetra::layout {

struct Context;
struct Dimensions;

class Widget {
 public:
  static constexpr size_t kInline = 64;

  Widget() = default;
  template <typename F,
            typename = std::enable_if_t<!std::is_same_v<std::decay_t<F>, Widget> &&
                                        std::is_invocable_r_v<Dimensions, F&, Context>>>
  Widget(F&& f) {  // NOLINT: implicit, so lambdas pass as widgets
    using T = std::decay_t<F>;
    if constexpr (sizeof(T) <= kInline && alignof(T) <= alignof(std::max_align_t) &&
                  std::is_nothrow_move_constructible_v<T>) {
      new (buf_) T(std::forward<F>(f));
      vt_ = &inlineTable<T>;
    } else {
      *reinterpret_cast<T**>(buf_) = new T(std::forward<F>(f));
      vt_ = &heapTable<T>;
    }
  }
  Widget(const Widget& o) : vt_(o.vt_) {
    if (vt_) vt_->copy(o.buf_, buf_);
  }
  // A moved-from Widget is empty; `move` leaves nothing behind in the source to destroy.
  Widget(Widget&& o) noexcept : vt_(o.vt_) {
    if (vt_) vt_->move(o.buf_, buf_);
    o.vt_ = nullptr;
  }
  Widget& operator=(Widget o) noexcept {
    reset();
    vt_ = o.vt_;
    if (vt_) vt_->move(o.buf_, buf_);
    o.vt_ = nullptr;
    return *this;
  }
  ~Widget() { reset(); }

  explicit operator bool() const { return vt_ != nullptr; }
  // Calls the widget. Calling an empty Widget is a programming error.
  Dimensions operator()(Context gtx) const;

 private:
  struct table {
    Dimensions (*call)(void* self, Context gtx);
    void (*copy)(const void* from, void* to);
    void (*move)(void* from, void* to);
    void (*destroy)(void* self);
  };
  template <typename T>
  static constexpr table inlineTable = {
      [](void* s, Context g) -> Dimensions { return (*static_cast<T*>(s))(std::move(g)); },
      [](const void* f, void* t) { new (t) T(*static_cast<const T*>(f)); },
      [](void* f, void* t) {
        new (t) T(std::move(*static_cast<T*>(f)));
        static_cast<T*>(f)->~T();
      },
      [](void* s) { static_cast<T*>(s)->~T(); },
  };
  template <typename T>
  static constexpr table heapTable = {
      [](void* s, Context g) -> Dimensions { return (**static_cast<T**>(s))(std::move(g)); },
      [](const void* f, void* t) { *static_cast<T**>(t) = new T(**static_cast<T* const*>(f)); },
      [](void* f, void* t) { *static_cast<T**>(t) = *static_cast<T**>(f); },
      [](void* s) { delete *static_cast<T**>(s); },
  };
  void reset() {
    if (vt_) vt_->destroy(buf_);
    vt_ = nullptr;
  }

  const table* vt_ = nullptr;
  alignas(std::max_align_t) mutable unsigned char buf_[kInline];
};

}  // namespace vetra::layout
