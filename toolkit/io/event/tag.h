// Tag: the identity of an input handler, usually the address of a widget's state record.
//
// A tag is any object address together with the object's type, so two distinct state records
// are two handlers even when their contents are equal, and a record and its first member (same
// address, other type) are two tags as well. The default tag (and a null pointer) is the empty
// tag and names nothing. Tags are cheap values: compare them, hash them, keep them in maps.
//
//   struct Clickable { ... };
//   Clickable c;
//   event::Tag t = &c;             // t == event::Tag(&c); !t.Empty()
//   event::Op(ops, &c);            // registers the handler for the current clip area
//   const Clickable* back = t.As<Clickable>();   // &c; As<OtherType>() gives nullptr
#pragma once

#include <cstddef>
#include <functional>
#include <type_traits>

namespace vetra::io::event {

namespace detail {
template <typename T>
inline constexpr char kTypeKey = 0;
}  // namespace detail

class Tag {
 public:
  constexpr Tag() = default;
  constexpr Tag(std::nullptr_t) {}
  template <typename T>
  Tag(const T* p) : p_(p), type_(p ? &detail::kTypeKey<std::remove_cv_t<T>> : nullptr) {}

  bool Empty() const { return p_ == nullptr; }
  explicit operator bool() const { return p_ != nullptr; }
  const void* Pointer() const { return p_; }
  // The tagged object when it has type T, else nullptr.
  template <typename T>
  const T* As() const {
    return type_ == &detail::kTypeKey<std::remove_cv_t<T>> ? static_cast<const T*>(p_) : nullptr;
  }
  size_t Hash() const { return std::hash<const void*>()(p_) * 31 + std::hash<const void*>()(type_); }
  friend bool operator==(const Tag&, const Tag&) = default;

 private:
  const void* p_ = nullptr;
  const void* type_ = nullptr;
};

}  // namespace vetra::io::event

template <>
struct std::hash<vetra::io::event::Tag> {
  size_t operator()(const vetra::io::event::Tag& t) const { return t.Hash(); }
};
