#include "toolkit/layout/layout.h"

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "toolkit/internal/ops/ops.h"
#include "toolkit/io/semantic/semantic.h"

namespace {

using namespace vetra;
using image::Point;
using layout::Context;
using layout::Dimensions;

// A child of a fixed size that records the constraints it was given and marks its place in the
// op list with a label, so the test can read back where the container put it.
struct Box {
  std::string name;
  Point size;
  int baseline = 0;
  layout::Constraints* got = nullptr;
  Dimensions operator()(Context gtx) const {
    if (got) *got = gtx.Constraints;
    io::semantic::LabelOp{name}.Add(*gtx.Ops);
    return {size, baseline};
  }
};

// Where each labelled child landed: the sum of the offsets in force at its label.
std::map<std::string, Point> positions(const op::Ops& ops) {
  std::map<std::string, Point> out;
  std::vector<f32::Point> stack;
  f32::Point cur{};
  internal::ops::Reader r;
  r.Reset(&ops.Internal);
  while (auto o = r.Decode()) {
    switch (o->Data[0]) {
      case internal::ops::OpTransform: {
        auto [t, push] = internal::ops::DecodeTransform(o->Data);
        if (push) stack.push_back(cur);
        cur = cur.Add(t.Transform(f32::Point{}));
        break;
      }
      case internal::ops::OpPopTransform:
        cur = stack.back();
        stack.pop_back();
        break;
      case internal::ops::OpSemanticLabel:
        out[std::string(o->String(0))] = Point{static_cast<int>(cur.X), static_cast<int>(cur.Y)};
        break;
      default: break;
    }
  }
  return out;
}

struct Frame {
  op::Ops ops;
  Context gtx(Point min, Point max, float pxPerDp = 1) {
    Context c;
    c.Ops = &ops;
    c.Constraints = {min, max};
    c.Metric = {pxPerDp, pxPerDp};
    return c;
  }
};

TEST(Flex, FlexedShares) {
  // One rigid 30 and two weight-1 children in 100: 35 each.
  Frame f;
  layout::Constraints a, b;
  auto d = layout::Flex{}.Layout(f.gtx({0, 0}, {100, 50}), layout::Rigid(Box{"r", {30, 10}}),
                                 layout::Flexed(1, Box{"a", {35, 10}, 0, &a}),
                                 layout::Flexed(1, Box{"b", {35, 10}, 0, &b}));
  EXPECT_EQ(a.Min.X, 35);
  EXPECT_EQ(a.Max.X, 35);
  EXPECT_EQ(b.Max.X, 35);
  EXPECT_EQ(d.Size, (Point{100, 10}));
  auto pos = positions(f.ops);
  EXPECT_EQ(pos["a"], (Point{30, 0}));
  EXPECT_EQ(pos["b"], (Point{65, 0}));

  // Three weight-1 children in 70 free pixels: the carried fraction gives 23, 24, 23.
  Frame g;
  layout::Constraints c[3];
  layout::Flex{}.Layout(g.gtx({0, 0}, {100, 50}), layout::Rigid(Box{"r", {30, 10}}),
                        layout::Flexed(1, Box{"0", {0, 0}, 0, &c[0]}),
                        layout::Flexed(1, Box{"1", {0, 0}, 0, &c[1]}),
                        layout::Flexed(1, Box{"2", {0, 0}, 0, &c[2]}));
  EXPECT_EQ(c[0].Max.X, 23);
  EXPECT_EQ(c[1].Max.X, 24);
  EXPECT_EQ(c[2].Max.X, 23);
}

TEST(Flex, WeightSumAndOverflow) {
  Frame f;
  layout::Constraints a;
  auto d = layout::Flex{.WeightSum = 4}.Layout(f.gtx({0, 0}, {100, 10}),
                                               layout::Flexed(1, Box{"a", {25, 10}, 0, &a}));
  EXPECT_EQ(a.Max.X, 25);
  EXPECT_EQ(d.Size.X, 25);

  // A rigid child wider than Max leaves nothing: the flexed child gets 0..0.
  Frame g;
  layout::Constraints b;
  layout::Flex{}.Layout(g.gtx({0, 0}, {100, 10}), layout::Rigid(Box{"r", {150, 10}}),
                        layout::Flexed(1, Box{"b", {0, 0}, 0, &b}));
  EXPECT_EQ(b.Min.X, 0);
  EXPECT_EQ(b.Max.X, 0);
}

TEST(Flex, SpacingTable) {
  struct Case {
    layout::Spacing spacing;
    int first, second;
  };
  for (auto c : {Case{layout::SpaceBetween, 0, 170}, Case{layout::SpaceEvenly, 40, 130},
                 Case{layout::SpaceAround, 30, 140}, Case{layout::SpaceStart, 120, 170},
                 Case{layout::SpaceEnd, 0, 50}, Case{layout::SpaceSides, 60, 110}}) {
    Frame f;
    auto d = layout::Flex{.Axis = layout::Vertical, .Spacing = c.spacing}.Layout(
        f.gtx({0, 200}, {100, 300}), layout::Rigid(Box{"a", {10, 50}}), layout::Rigid(Box{"b", {10, 30}}));
    auto pos = positions(f.ops);
    EXPECT_EQ(pos["a"].Y, c.first) << int(c.spacing);
    EXPECT_EQ(pos["b"].Y, c.second) << int(c.spacing);
    EXPECT_EQ(d.Size.Y, 200) << int(c.spacing);
  }
  // With one child SpaceBetween keeps it at the start.
  Frame f;
  layout::Flex{.Spacing = layout::SpaceBetween}.Layout(f.gtx({100, 0}, {100, 10}), layout::Rigid(Box{"a", {10, 10}}));
  EXPECT_EQ(positions(f.ops)["a"].X, 0);
}

TEST(Flex, AlignmentTable) {
  struct Case {
    layout::Alignment align;
    int ya, yb, baseline;
  };
  for (auto c : {Case{layout::Baseline, 10, 0, 5}, Case{layout::Start, 0, 0, 5}, Case{layout::End, 10, 0, 5},
                 Case{layout::Middle, 5, 0, 5}}) {
    Frame f;
    auto d = layout::Flex{.Alignment = c.align}.Layout(f.gtx({0, 0}, {100, 100}),
                                                        layout::Rigid(Box{"a", {10, 20}, 5}),
                                                        layout::Rigid(Box{"b", {10, 30}, 5}));
    auto pos = positions(f.ops);
    EXPECT_EQ(pos["a"].Y, c.ya) << int(c.align);
    EXPECT_EQ(pos["b"].Y, c.yb) << int(c.align);
    EXPECT_EQ(d.Baseline, c.baseline) << int(c.align);
    EXPECT_EQ(d.Size, (Point{20, 30}));
  }
}

TEST(Flex, ManyChildrenAndGap) {
  // More children than the local storage holds, with a gap between each.
  Frame f;
  std::vector<layout::FlexChild> kids;
  for (int i = 0; i < 40; i++) kids.push_back(layout::Rigid(Box{std::to_string(i), {2, 1}}));
  auto d = layout::Flex{.Gap = 1}.Layout(f.gtx({0, 0}, {1000, 10}), std::span<const layout::FlexChild>(kids));
  EXPECT_EQ(d.Size.X, 40 * 2 + 39);
  EXPECT_EQ(positions(f.ops)["39"].X, 39 * 3);
}

TEST(Inset, CollapsesWhenTooSmall) {
  Frame f;
  layout::Constraints got;
  auto d = layout::UniformInset(unit::Dp(10)).Layout(f.gtx({0, 0}, {15, 100}), Box{"c", {0, 5}, 2, &got});
  EXPECT_EQ(got.Max, (Point{0, 80}));
  EXPECT_EQ(positions(f.ops)["c"], (Point{0, 10}));
  EXPECT_EQ(d.Size, (Point{0, 25}));
  EXPECT_EQ(d.Baseline, 12);
}

TEST(Direction, PlacesByCompass) {
  Frame f;
  layout::Constraints got;
  auto d = layout::SE.Layout(f.gtx({100, 100}, {200, 200}), Box{"c", {40, 20}, 0, &got});
  EXPECT_EQ(got.Min, (Point{0, 0}));
  EXPECT_EQ(positions(f.ops)["c"], (Point{60, 80}));
  EXPECT_EQ(d.Size, (Point{100, 100}));

  // N keeps the minimum width; Center halves both ways.
  Frame g;
  layout::N.Layout(g.gtx({100, 100}, {200, 200}), Box{"c", {40, 20}, 0, &got});
  EXPECT_EQ(got.Min, (Point{100, 0}));
  EXPECT_EQ(layout::Center.Position({40, 20}, {100, 101}), (Point{30, 40}));
}

TEST(Stack, ExpandedGetsStackedSize) {
  Frame f;
  layout::Constraints got;
  auto d = layout::Stack{.Alignment = layout::Center}.Layout(
      f.gtx({0, 0}, {500, 500}), layout::Expanded(Box{"e", {60, 20}, 0, &got}), layout::Stacked(Box{"s", {50, 20}, 4}));
  EXPECT_EQ(got.Min, (Point{50, 20}));
  EXPECT_EQ(d.Size, (Point{60, 20}));
  auto pos = positions(f.ops);
  EXPECT_EQ(pos["e"], (Point{0, 0}));
  EXPECT_EQ(pos["s"], (Point{5, 0}));
  EXPECT_EQ(d.Baseline, 4);
}

TEST(Spacer, ConstrainedSize) {
  Frame f;
  auto d = layout::Spacer{unit::Dp(8), unit::Dp(0)}.Layout(f.gtx({0, 10}, {100, 100}));
  EXPECT_EQ(d.Size, (Point{8, 10}));
  // A zero metric counts as one pixel per dp; 1.5 px per dp rounds 3 dp half away from zero.
  Frame g;
  EXPECT_EQ(g.gtx({}, {}, 0).Dp(unit::Dp(3)), 3);
  EXPECT_EQ(g.gtx({}, {}, 1.5f).Dp(unit::Dp(3)), 5);
}

TEST(Background, CentresWidgetAndDrawsFirst) {
  Frame f;
  layout::Constraints bgGot;
  auto d = layout::Background{}.Layout(f.gtx({0, 0}, {100, 100}), Box{"bg", {40, 30}, 0, &bgGot},
                                       Box{"w", {20, 10}, 3});
  EXPECT_EQ(bgGot.Min, (Point{20, 10}));
  EXPECT_EQ(d.Size, (Point{40, 30}));
  EXPECT_EQ(d.Baseline, 13);
  auto pos = positions(f.ops);
  EXPECT_EQ(pos["w"], (Point{10, 10}));
  EXPECT_EQ(pos["bg"], (Point{0, 0}));
}

TEST(Widget, HoldsLargeAndSmallCallables) {
  Frame f;
  std::array<char, 200> big{};
  big[0] = 7;
  layout::Widget w = [big](Context) { return Dimensions{{big[0], 0}, 0}; };
  layout::Widget copy = w;
  layout::Widget moved = std::move(w);
  EXPECT_FALSE(w);
  EXPECT_EQ(copy(f.gtx({}, {})).Size.X, 7);
  EXPECT_EQ(moved(f.gtx({}, {})).Size.X, 7);
  int n = 3;
  layout::Widget small = [&n](Context) { return Dimensions{{n, 0}, 0}; };
  EXPECT_EQ(layout::Widget(small)(f.gtx({}, {})).Size.X, 3);
}

}  // namespace
