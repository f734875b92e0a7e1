#include "desktop/kit/svgpath/svgpath.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <string>
#include <vector>

#include "toolkit/gpu/gpu.h"
#include "toolkit/gpu/internal/opengl/backend.h"
#include "toolkit/gpu/internal/opengl/testing.h"
#include "toolkit/op/paint/paint.h"

namespace korvel::desktop::svgpath {
namespace {

using f32::Point;

// The calls as text: "M(10,10)", "L(20,20)", "C(…)(…)(…)", "Z".
class recorder final : public pathSink {
 public:
  void MoveTo(Point to) override { calls.push_back("M" + to.String()); }
  void LineTo(Point to) override { calls.push_back("L" + to.String()); }
  void CubeTo(Point c0, Point c1, Point to) override { calls.push_back("C" + c0.String() + c1.String() + to.String()); }
  void Close() override { calls.push_back("Z"); }
  std::vector<std::string> calls;
  // The cubics' end points, the kinds of the calls.
  std::string kinds() const {
    std::string k;
    for (const auto& c : calls) k += c[0];
    return k;
  }
};

std::vector<std::string> run(std::string_view d, float scale = 1) {
  recorder r;
  drawSVGPath(r, d, scale);
  return r.calls;
}

using calls = std::vector<std::string>;

TEST(SVGPath, Interpreter) {
  struct Case {
    const char* data;
    calls want;
  };
  const Case cases[] = {
      {"M10 10 20 20", {"M(10,10)", "L(20,20)"}},
      {"m10 10 20 20 5,-5", {"M(10,10)", "L(30,30)", "L(35,25)"}},
      {"M1 1 L2 2 l1 1 H10 h-1 V7 v1 z",
       {"M(1,1)", "L(2,2)", "L(3,3)", "L(10,3)", "L(9,3)", "L(9,7)", "L(9,8)", "L(1,1)", "Z"}},
      // Z with the pen on the start draws no line; the current point goes back to the start.
      {"M0 0 L5 0 L0 0 Z l2 2", {"M(0,0)", "L(5,0)", "L(0,0)", "Z", "L(2,2)"}},
      // S after C reflects the control point; after L it starts at the current point.
      {"M0 0 C1 2 3 4 5 5 S9 9 10 10", {"M(0,0)", "C(1,2)(3,4)(5,5)", "C(7,6)(9,9)(10,10)"}},
      {"M0 0 L5 5 S9 9 10 10", {"M(0,0)", "L(5,5)", "C(5,5)(9,9)(10,10)"}},
      {"M0 0 c1 2 3 4 5 5 s4 4 5 5", {"M(0,0)", "C(1,2)(3,4)(5,5)", "C(7,6)(9,9)(10,10)"}},
      // Repeated cubic parameters; S following S reflects again.
      {"M0 0 C0 1 1 1 1 0 2 -1 3 -1 3 0 S4 1 5 0 6 -1 7 0",
       {"M(0,0)", "C(0,1)(1,1)(1,0)", "C(2,-1)(3,-1)(3,0)", "C(3,1)(4,1)(5,0)", "C(6,-1)(6,-1)(7,0)"}},
      // Numbers: an "e" without digits stops as a letter outside the table; signs need no blank.
      {"M0 0 L1 1e L5 5", {"M(0,0)", "L(1,1)"}},
      {"M-.5-.5L+1.5.5", {"M(-0.5,-0.5)", "L(1.5,0.5)"}},
      {"M1e1,2E-1", {"M(10,0.2)"}},
      {"M0 0 L. 1", {"M(0,0)"}},
      {"M0 0 L-. 1", {"M(0,0)"}},
      // Stops: quadratics, parameters before any letter, a missing number, a number after Z.
      {"M0 0 L1 1 Q2 2 3 3 L4 4", {"M(0,0)", "L(1,1)"}},
      {"10 10 L1 1", {}},
      {"M0 0 L1", {"M(0,0)"}},
      {"M0 0 L1 0 Z 5 5 L9 9", {"M(0,0)", "L(1,0)", "L(0,0)", "Z"}},
      // Arc flags are numbers: "01" is one, so the arc lacks its end point.
      {"M0 0 A10 10 0 01 20 0", {"M(0,0)"}},
      // Arcs: equal end points, a zero radius.
      {"M5 5 A10 10 0 0 1 5 5 L6 6", {"M(5,5)", "L(6,6)"}},
      {"M5 5 A0 10 0 0 1 20 5", {"M(5,5)", "L(20,5)"}},
      // Non-finite or out-of-range points end the interpretation.
      {"M0 0 L1e39 0", {"M(0,0)"}},
      {"M0 0 L3e9 0", {"M(0,0)"}},
      {"M0 0 L1 1 l3e38 0", {"M(0,0)", "L(1,1)"}},
      {"M0 0 L1e999 0", {"M(0,0)"}},
      // A value below the double range reads as 0.
      {"M1e-999 2", {"M(0,2)"}},
  };
  for (const Case& c : cases) EXPECT_EQ(run(c.data), c.want) << c.data;
  // Scaled, and an in-range point that scales out of range.
  EXPECT_EQ(run("M10 10 20 20", 2), (calls{"M(20,20)", "L(40,40)"}));
  EXPECT_EQ(run("M1 1 L3e8 0", 10), (calls{"M(10,10)"}));
  // A relative sum beyond single precision.
  EXPECT_EQ(run("M0 0 l3e38 0 l3e38 0", 1e-30f).size(), 2u);
}

TEST(SVGPath, Numbers) {
  struct Case {
    const char* text;
    bool ok;
    double value;
    size_t end;
  };
  const Case cases[] = {
      {" ,1e ", true, 1, 3},  {"-.5", true, -0.5, 3}, {"1.5.5", true, 1.5, 3}, {".", false, 0, 0},
      {"-.", false, 0, 0},    {"+2", true, 2, 2},     {"e5", false, 0, 0},     {"3E+2x", true, 300, 4},
      {"1e400", false, 0, 0}, {"", false, 0, 0},      {"  ", false, 0, 2},
  };
  for (const Case& c : cases) {
    const svgNum n = svgNumber(c.text, 0);
    EXPECT_EQ(n.ok, c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(n.value, c.value) << c.text;
      EXPECT_EQ(n.end, c.end) << c.text;
    }
  }
  // The decimal mark of the locale does not matter.
  EXPECT_EQ(svgNumber("2.25", 0).value, 2.25);
}

TEST(SVGPath, ArcsInQuarterTurns) {
  struct Case {
    double degrees;
    bool large, sweep;
    size_t cubics;
  };
  // From angle 0 on a circle of radius 10 round (0, 0) to the given angle.
  for (Case c : {Case{30, false, true, 1}, {100, false, true, 2}, {300, true, true, 4}, {300, false, false, 1}}) {
    const double a = c.degrees * std::numbers::pi / 180;
    const std::string d =
        fmt::format("M10 0 A10 10 0 {} {} {} {}", int(c.large), int(c.sweep), 10 * std::cos(a), 10 * std::sin(a));
    recorder r;
    drawSVGPath(r, d, 1);
    EXPECT_EQ(r.kinds(), "M" + std::string(c.cubics, 'C')) << d;
  }
  // Radii too small for the end points grow until the arc is half an ellipse, ending on the end
  // point; every point of it lies on the circle through both.
  recorder r;
  drawSVGPath(r, "M0 0 A1 1 0 0 1 20 0", 1);
  ASSERT_EQ(r.kinds(), "MCC");
  float x, y;
  ASSERT_EQ(std::sscanf(r.calls[2].c_str() + r.calls[2].rfind('('), "(%f,%f)", &x, &y), 2);
  EXPECT_NEAR(x, 20, 1e-3);
  EXPECT_NEAR(y, 0, 1e-3);
  ASSERT_EQ(std::sscanf(r.calls[1].c_str() + r.calls[1].rfind('('), "(%f,%f)", &x, &y), 2);
  EXPECT_NEAR(x, 10, 1e-3);
  EXPECT_NEAR(std::abs(y), 10, 1e-3);
}

TEST(SVGPath, VecAngle) {
  const double pi = std::numbers::pi;
  EXPECT_DOUBLE_EQ(svgVecAngle(1, 0, 0, 1), pi / 2);
  EXPECT_DOUBLE_EQ(svgVecAngle(1, 0, 0, -1), -pi / 2);
  EXPECT_DOUBLE_EQ(svgVecAngle(1, 0, -1, 0), pi);
  EXPECT_EQ(svgVecAngle(0, 0, 1, 0), 0);
  // Rounding beyond ±1 is clamped.
  EXPECT_DOUBLE_EQ(svgVecAngle(1e-300, 1e-300, 1e-300, 1e-300), 0);
}

TEST(RefreshIcon, DataAndBounds) {
  // Two closed bands, then the final relative move that draws nothing.
  recorder r;
  drawSVGPath(r, auditRefreshData, 1);
  EXPECT_EQ(std::count(r.calls.begin(), r.calls.end(), "Z"), 2);
  EXPECT_EQ(r.calls.back()[0], 'M');
  EXPECT_EQ(r.kinds().find('Q'), std::string::npos);

  vetra::op::Ops ops;
  vetra::op::clip::Path p;
  p.Begin(ops);
  drawSVGPath(p, auditRefreshData, 1);
  const vetra::image::Rectangle b = p.End().Bounds();
  EXPECT_NEAR(b.Min.X, 49, 16);
  EXPECT_NEAR(b.Min.Y, 75, 16);
  EXPECT_NEAR(b.Max.X, 981, 16);
  EXPECT_NEAR(b.Max.Y, 962, 16);
}

class RefreshIconGL : public vetra::gpu::opengl::testing::ContextTest {};

TEST_F(RefreshIconGL, BandsAtTopAndBottom) {
  vetra::gpu::opengl::Register();
  auto g = vetra::gpu::New(vetra::gpu::driver::OpenGL{});
  ASSERT_TRUE(g.has_value()) << g.error().Message();
  vetra::op::Ops ops;
  fillAuditRefreshPath(ops, {0, 0, 0, 0xff}, 64);
  (*g)->Clear({255, 255, 255, 255});
  ASSERT_TRUE((*g)->Frame(ops, nullptr, {64, 64}).has_value());
  // Rows from the top; GL reads from the bottom. Ink is dark.
  auto inked = [&](int x, int y) { return Pixel(x, 63 - y)[0] < 128; };
  struct Spot {
    int x, y;
    bool ink;
  };
  const Spot spots[] = {
      // The centre and the corners.
      {32, 32, false},
      {1, 1, false},
      {62, 1, false},
      {1, 62, false},
      {62, 62, false},
      // The upper band near 12 o'clock, the lower near 6 o'clock.
      {32, 6, true},
      {30, 6, true},
      {32, 58, true},
      {34, 58, true},
      // Inside the ring beside the bands.
      {32, 12, false},
      {32, 52, false},
  };
  for (Spot s : spots) EXPECT_EQ(inked(s.x, s.y), s.ink) << s.x << "," << s.y;
  (*g)->Release();
}

}  // namespace
}  // namespace korvel::desktop::svgpath
