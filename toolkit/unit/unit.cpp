#include "toolkit/unit/unit.h"

#include <cmath>

namespace vetra::unit {
namespace {

int toPx(float scale, float v) {
  double s = scale == 0 ? 1.0 : double(scale);
  return int(std::round(s * double(v)));
}

}  // namespace

int Metric::Dp(unit::Dp v) const { return toPx(PxPerDp, v.V); }
int Metric::Sp(unit::Sp v) const { return toPx(PxPerSp, v.V); }

}  // namespace vetra::unit
