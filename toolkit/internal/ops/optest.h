// Test helpers for code that writes ops: the sequence of op types a reader returns.
//
//   EXPECT_EQ(ops::ReadTypes(&o.Internal), (std::vector<int>{ops::OpClip, ops::OpPaint}));
#pragma once

#include <vector>

#include "toolkit/internal/ops/ops.h"

namespace vetra::internal::ops {

// The type bytes of every op the reader returns, in reading order.
inline std::vector<int> ReadTypes(const Ops* o) {
  Reader r;
  r.Reset(o);
  std::vector<int> types;
  while (auto op = r.Decode()) types.push_back(op->Data[0]);
  return types;
}

}  // namespace vetra::internal::ops
