// Density-independent lengths: `Dp` for sizes, `Sp` for text, and the frame's `Metric` that
// turns them into whole pixels (rounded half away from zero; a zero factor counts as 1).
//
//   unit::Metric m{.PxPerDp = 1.5f, .PxPerSp = 1.5f};
//   m.Dp(unit::Dp(-1));   // -2
//   unit::Metric{}.Dp(unit::Dp(1.5f));   // 2
#pragma once

#include <compare>

namespace vetra::unit {

namespace detail {

// A float length of one unit kind; kinds do not mix.
template <typename Kind>
struct Length {
  float V = 0;
  constexpr Length() = default;
  constexpr explicit Length(float v) : V(v) {}
  friend constexpr auto operator<=>(const Length&, const Length&) = default;
  constexpr Length operator+(Length o) const { return Length(V + o.V); }
  constexpr Length operator-(Length o) const { return Length(V - o.V); }
  constexpr Length operator-() const { return Length(-V); }
  constexpr Length operator*(float k) const { return Length(V * k); }
  constexpr Length operator/(float k) const { return Length(V / k); }
};

struct DpKind;
struct SpKind;

}  // namespace detail

// A length in density-independent pixels: unit::Dp(8).
using Dp = detail::Length<detail::DpKind>;
// A length in scaled (text) pixels: unit::Sp(14).
using Sp = detail::Length<detail::SpKind>;

// Pixels per dp and per sp of a frame.
struct Metric {
  float PxPerDp = 0;
  float PxPerSp = 0;

  // Whole pixels of v.
  int Dp(unit::Dp v) const;
  int Sp(unit::Sp v) const;
  friend bool operator==(const Metric&, const Metric&) = default;
};

}  // namespace vetra::unit
