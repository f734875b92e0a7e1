#include "toolkit/io/semantic/semantic.h"

#include "base/panic.h"

namespace vetra::io::semantic {

namespace iops = internal::ops;

namespace {

void writeByte(op::Ops& o, iops::OpType t, uint8_t v) {
  std::span<uint8_t> d = o.Internal.Write(iops::Size(t));
  d[0] = t;
  d[1] = v;
}

}  // namespace

void LabelOp::Add(op::Ops& o) const {
  o.Internal.Write1String(iops::Size(iops::OpSemanticLabel), Text)[0] = iops::OpSemanticLabel;
}

void DescriptionOp::Add(op::Ops& o) const {
  o.Internal.Write1String(iops::Size(iops::OpSemanticDesc), Text)[0] = iops::OpSemanticDesc;
}

void ClassOp::Add(op::Ops& o) const { writeByte(o, iops::OpSemanticClass, uint8_t(V)); }

std::string ClassOp::String() const {
  static constexpr const char* kNames[] = {"Unknown", "Button", "CheckBox", "Editor", "RadioButton", "Switch"};
  if (V < 0 || V >= int(std::size(kNames))) base::panic("invalid ClassOp");
  return kNames[V];
}

void EnabledOp::Add(op::Ops& o) const { writeByte(o, iops::OpSemanticEnabled, Enabled ? 1 : 0); }

}  // namespace vetra::io::semantic
