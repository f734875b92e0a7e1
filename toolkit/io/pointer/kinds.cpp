#include "toolkit/io/pointer/kinds.h"

#include "base/panic.h"
#include "toolkit/io/pointer/cursor.h"

namespace vetra::io::pointer {

namespace iops = internal::ops;

namespace {

// The names of the set bits from the lowest up, joined with sep.
template <size_t N>
std::string joinBits(uint64_t v, const char* const (&names)[N], const char* sep) {
  std::string s;
  for (size_t i = 0; i < N; i++) {
    if (!(v & (uint64_t(1) << i))) continue;
    if (!s.empty()) s += sep;
    s += names[i];
  }
  return s;
}

}  // namespace

std::string Kind::String() const {
  static constexpr const char* kNames[] = {"Cancel", "Press", "Release", "Move", "Drag", "Enter", "Leave", "Scroll"};
  if (V == Cancel.V) return "Cancel";
  if (V >> 8) base::panic("unknown Type");
  return joinBits(V, kNames, "|");
}

std::string Priority::String() const {
  switch (V) {
    case 0: return "Shared";
    case 1: return "Grabbed";
  }
  base::panic("unknown priority");
}

std::string Source::String() const {
  switch (V) {
    case 0: return "Mouse";
    case 1: return "Touch";
  }
  base::panic("unknown source");
}

std::string Buttons::String() const {
  static constexpr const char* kNames[] = {"ButtonPrimary", "ButtonSecondary", "ButtonTertiary", "ButtonQuaternary",
                                           "ButtonQuinary"};
  return joinBits(V, kNames, "|");
}

void Cursor::Add(op::Ops& o) const {
  std::span<uint8_t> d = o.Internal.Write(iops::Size(iops::OpCursor));
  d[0] = iops::OpCursor;
  d[1] = V;
}

std::string Cursor::String() const {
  static constexpr const char* kNames[] = {
      "Default", "None", "Text", "VerticalText", "Pointer", "Crosshair", "AllScroll", "ColResize", "RowResize",
      "Grab", "Grabbing", "NotAllowed", "Wait", "Progress", "NorthWestResize", "NorthEastResize",
      "SouthWestResize", "SouthEastResize", "NorthSouthResize", "EastWestResize", "WestResize", "EastResize",
      "NorthResize", "SouthResize", "NorthEastSouthWestResize", "NorthWestSouthEastResize"};
  if (V >= std::size(kNames)) base::panic("unknown Type");
  return kNames[V];
}

}  // namespace vetra::io::pointer
