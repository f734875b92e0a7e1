#include "toolkit/io/event/op.h"

#include "base/panic.h"

namespace vetra::io::event {

namespace iops = internal::ops;

void Op(op::Ops& o, Tag t) {
  if (t.Empty()) base::panic("Tag must be non-nil");
  o.Internal.Write1(iops::Size(iops::OpInput), iops::Ref::OfTag(t))[0] = iops::OpInput;
}

}  // namespace vetra::io::event
