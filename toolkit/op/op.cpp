#include "toolkit/op/op.h"

namespace vetra::op {

namespace iops = internal::ops;

MacroOp Record(Ops& o) {
  MacroOp m;
  m.ops_ = &o.Internal;
  m.id_ = o.Internal.PushMacro();
  m.pc_ = o.Internal.PCFor();
  // The end position stays zero until Stop fills it.
  o.Internal.Write(iops::Size(iops::OpMacro))[0] = iops::OpMacro;
  return m;
}

CallOp MacroOp::Stop() const {
  ops_->PopMacro(id_);
  ops_->FillMacro(pc_);
  CallOp c;
  c.ops_ = ops_;
  c.start_ = {pc_.data + iops::Size(iops::OpMacro), pc_.refs};
  c.end_ = ops_->PCFor();
  return c;
}

void CallOp::Add(Ops& o) const {
  if (ops_ == nullptr) return;
  o.Internal.AddCall(ops_, start_, end_);
}

void TransformOp::write(Ops& o, bool push) const {
  std::span<uint8_t> d = o.Internal.Write(iops::Size(iops::OpTransform));
  d[0] = iops::OpTransform;
  d[1] = push ? 1 : 0;
  auto e = t_.Elems();
  for (size_t i = 0; i < 6; i++) iops::PutF32(&d[2 + 4 * i], e[i]);
}

TransformStack TransformOp::Push(Ops& o) const {
  TransformStack s;
  s.id_ = o.Internal.PushOp(iops::TransStack);
  s.macroID_ = o.Internal.MacroID();
  s.ops_ = &o.Internal;
  write(o, true);
  return s;
}

void TransformOp::Add(Ops& o) const { write(o, false); }

void TransformStack::Pop() const { ops_->PopOp(iops::TransStack, id_, macroID_); }

PassStack PassOp::Push(Ops& o) const {
  PassStack s;
  s.ops_ = &o.Internal;
  s.id_ = o.Internal.PushOp(iops::PassStack);
  s.macroID_ = o.Internal.MacroID();
  o.Internal.Write(iops::Size(iops::OpPass))[0] = iops::OpPass;
  return s;
}

void PassStack::Pop() const { ops_->PopOp(iops::PassStack, id_, macroID_); }

}  // namespace vetra::op
