// Test helpers for code that writes ops: the sequence of op types a reader returns.
//
//   EXPECT_EQ(ops::ReadTypes(&o.Internal), (std::vector<int>{ops::OpClip, ops::OpPaint}));
//   EXPECT_EQ(ops::WrittenTypes(&o.Internal), (std::vector<int>{ops::OpPath, ops::OpCall, ...}));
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

// The type bytes of a list as written: recordings are skipped (their macro op included) and
// calls are not followed.
inline std::vector<int> WrittenTypes(const Ops* o) {
  std::vector<int> types;
  std::span<const uint8_t> d = o->Data();
  for (size_t i = 0; i < d.size();) {
    if (d[i] == OpMacro) {
      uint32_t end = GetU32(&d[i + 1]);
      i = end == 0 ? d.size() : end;
      continue;
    }
    types.push_back(d[i]);
    if (Size(d[i]) == 0) break;
    i += Size(d[i]);
  }
  return types;
}

}  // namespace vetra::internal::ops
