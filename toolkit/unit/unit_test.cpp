#include "toolkit/unit/unit.h"

#include <gtest/gtest.h>

namespace vetra::unit {
namespace {

TEST(Metric, RoundsHalfAwayFromZero) {
  struct Case {
    Metric m;
    float v;
    int dp, sp;
  } cases[] = {
      {{}, 1.5f, 2, 2},           // a zero metric counts as 1
      {{1.5f, 2}, -1, -2, -2},    // -1.5 -> -2
      {{1.5f, 2}, 1, 2, 2},
      {{2, 0.5f}, 2.5f, 5, 1},    // 1.25 -> 1
      {{1, 1}, -2.5f, -3, -3},
      {{3, 3}, 0, 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.m.Dp(Dp(c.v)), c.dp) << c.m.PxPerDp << " " << c.v;
    EXPECT_EQ(c.m.Sp(Sp(c.v)), c.sp) << c.m.PxPerSp << " " << c.v;
  }
}

}  // namespace
}  // namespace vetra::unit
