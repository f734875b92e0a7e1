// The SVG path-data interpreter behind the audit's refresh icon. The first byte picks the scale
// (2^((b - 128) / 8), so 0x80 is 1), the rest is the path data. The data goes into a real
// toolkit path, begun, ended and filled, and once more into a checker: every point the
// interpreter emits must be finite and within the int range the path rounds its bounds to.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "desktop/kit/svgpath/svgpath.h"
#include "toolkit/op/paint/paint.h"

namespace {

namespace svgpath = korvel::desktop::svgpath;
using vetra::f32::Point;

class checker final : public svgpath::pathSink {
 public:
  void MoveTo(Point to) override { check(to); }
  void LineTo(Point to) override { check(to); }
  void CubeTo(Point c0, Point c1, Point to) override {
    check(c0);
    check(c1);
    check(to);
  }
  void Close() override {}

 private:
  static void check(Point p) {
    for (float v : {p.X, p.Y}) {
      if (!std::isfinite(v) || std::abs(v) >= 2147483648.0f) __builtin_trap();
    }
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const float scale = std::exp2((float(data[0]) - 128) / 8);
  const std::string_view d(reinterpret_cast<const char*>(data + 1), size - 1);
  checker c;
  svgpath::drawSVGPath(c, d, scale);
  vetra::op::Ops ops;
  vetra::op::clip::Path p;
  p.Begin(ops);
  svgpath::drawSVGPath(p, d, scale);
  vetra::op::paint::FillShape(ops, {0, 0, 0, 0xff}, vetra::op::clip::Outline{p.End()}.Op());
  return 0;
}
