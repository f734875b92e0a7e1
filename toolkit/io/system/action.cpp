#include "toolkit/io/system/action.h"

namespace vetra::io::system {

namespace iops = internal::ops;

std::string Action::String() const {
  // Fullscreen, raise and centre have no text of their own.
  static constexpr const char* kNames[] = {"ActionMinimize", "ActionMaximize", "ActionUnmaximize", "", "", "",
                                           "ActionClose", "ActionMove"};
  std::string s;
  for (int i = 0; i < 32; i++) {
    if (!(V & (1u << i))) continue;
    const char* name = i < 8 ? kNames[i] : "";
    if (!s.empty()) s += '|';
    s += name;
  }
  return s;
}

void ActionInputOp::Add(op::Ops& o) const {
  std::span<uint8_t> d = o.Internal.Write(iops::Size(iops::OpActionInput));
  d[0] = iops::OpActionInput;
  d[1] = uint8_t(action.V);
}

std::string TextDirection::String() const { return V == RTL.V ? "RTL" : "LTR"; }

}  // namespace vetra::io::system
