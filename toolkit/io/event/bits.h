// Small value types of the input packages: a named byte or a bit set that carries methods
// (`String`, `Contain`), with constants declared as `inline constexpr`.
//
//   struct Kind : event::BitSet<Kind, uint64_t> { using BitSet::BitSet; std::string String() const; };
//   inline constexpr Kind Press{2}, Release{4};
//   Kind k = Press | Release;   k.Contain(Press) == true;   k.V == 6
#pragma once

namespace vetra::io::event {

// A value of the integer type T, compared by value.
template <typename D, typename T>
struct Value {
  T V{};
  constexpr Value() = default;
  constexpr explicit Value(T v) : V(v) {}
  friend constexpr bool operator==(D a, D b) { return a.V == b.V; }
  friend constexpr bool operator<(D a, D b) { return a.V < b.V; }
};

// A bit set over the integer type T.
template <typename D, typename T>
struct BitSet : Value<D, T> {
  using Value<D, T>::Value;
  // Whether every bit of s is set.
  constexpr bool Contain(D s) const { return (this->V & s.V) == s.V; }
  friend constexpr D operator|(D a, D b) { return D(T(a.V | b.V)); }
  friend constexpr D operator&(D a, D b) { return D(T(a.V & b.V)); }
  friend constexpr D operator~(D a) { return D(T(~a.V)); }
  friend constexpr D& operator|=(D& a, D b) { return a = a | b; }
  friend constexpr D& operator&=(D& a, D b) { return a = a & b; }
  constexpr explicit operator bool() const { return this->V != 0; }
};

}  // namespace vetra::io::event
