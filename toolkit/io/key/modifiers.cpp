#include "toolkit/io/key/modifiers.h"

#include "base/panic.h"

namespace vetra::io::key {

namespace iops = internal::ops;

std::string Modifiers::String() const {
  static constexpr const char* kNames[] = {"Ctrl", "⌘", "Shift", "Alt", "Super"};
  std::string s;
  for (int i = 0; i < 5; i++) {
    if (!(V & (1u << i))) continue;
    if (!s.empty()) s += '-';
    s += kNames[i];
  }
  return s;
}

std::string State::String() const {
  switch (V) {
    case 0: return "Press";
    case 1: return "Release";
  }
  base::panic("invalid State");
}

void InputHintOp::Add(op::Ops& o) const {
  std::span<uint8_t> d = o.Internal.Write1(iops::Size(iops::OpKeyInputHint), iops::Ref::OfTag(Tag));
  d[0] = iops::OpKeyInputHint;
  d[1] = Hint.V;
}

}  // namespace vetra::io::key
