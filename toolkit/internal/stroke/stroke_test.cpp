#include "toolkit/internal/stroke/stroke.h"

#include <gtest/gtest.h>

#include <cmath>

#include "toolkit/internal/ops/format.h"

namespace vetra::internal::stroke {
namespace {

using f32::Pt;

std::vector<uint8_t> records(std::initializer_list<std::pair<uint32_t, ops::Command>> cmds) {
  std::vector<uint8_t> out;
  for (const auto& [contour, cmd] : cmds) {
    size_t at = out.size();
    out.resize(at + ops::kSegmentSize);
    ops::PutU32(out.data() + at, contour);
    ops::EncodeCommand(std::span<uint8_t>(out.data() + at + 4, ops::kCommandSize), cmd);
  }
  return out;
}

bool isStraight(const QuadSegment& q) { return q.Ctrl == q.From.Add(q.To).Mul(0.5f); }

int curved(const StrokeQuads& qs) {
  return int(std::count_if(qs.begin(), qs.end(), [](const StrokeQuad& q) { return !isStraight(q.Quad); }));
}

// The loops of an outline: runs of elements, each ending where it started.
std::vector<StrokeQuads> loops(const StrokeQuads& qs) {
  std::vector<StrokeQuads> out;
  StrokeQuads cur;
  for (const StrokeQuad& q : qs) {
    if (!cur.empty() && cur.back().Quad.To != q.Quad.From) {
      out.push_back(cur);
      cur.clear();
    }
    cur.push_back(q);
  }
  if (!cur.empty()) out.push_back(cur);
  return out;
}

f32::Rectangle bounds(const StrokeQuads& qs) {
  f32::Rectangle b{{1e9f, 1e9f}, {-1e9f, -1e9f}};
  for (const StrokeQuad& q : qs) {
    for (f32::Point p : {q.Quad.From, q.Quad.To}) {
      b.Min.X = std::min(b.Min.X, p.X), b.Min.Y = std::min(b.Min.Y, p.Y);
      b.Max.X = std::max(b.Max.X, p.X), b.Max.Y = std::max(b.Max.Y, p.Y);
    }
  }
  return b;
}

TEST(Stroke, EmptyPathAndLoneGapGiveNothing) {
  EXPECT_TRUE(StrokePathCommands({}, 2).empty());
  auto gap = records({{1, ops::GapCmd(Pt(3, 3), Pt(0, 0))}});
  EXPECT_TRUE(StrokePathCommands(gap, 2).empty());
}

TEST(Stroke, LineBecomesOneClosedOutlineWithTwoHalfCircles) {
  auto path = records({{1, ops::LineCmd(Pt(0, 0), Pt(10, 0))}});
  StrokeQuads out = StrokePathCommands(path, 2);
  ASSERT_FALSE(out.empty());
  EXPECT_EQ(loops(out).size(), 1u);
  EXPECT_EQ(out.front().Quad.From, out.back().Quad.To);
  EXPECT_EQ(curved(out), 16);  // two caps of 8 quadratics
  for (const StrokeQuad& q : out) EXPECT_EQ(q.Contour, 0u);
  f32::Rectangle b = bounds(out);
  EXPECT_NEAR(b.Min.X, -1, 1e-4);
  EXPECT_NEAR(b.Max.X, 11, 1e-4);
  EXPECT_NEAR(b.Min.Y, -1, 1e-4);
  EXPECT_NEAR(b.Max.Y, 1, 1e-4);
}

TEST(Stroke, ClosedSquareGivesTwoLoopsWithQuarterCirclesOutside) {
  auto path = records({{1, ops::LineCmd(Pt(0, 0), Pt(10, 0))},
                       {1, ops::LineCmd(Pt(10, 0), Pt(10, 10))},
                       {1, ops::LineCmd(Pt(10, 10), Pt(0, 10))},
                       {1, ops::LineCmd(Pt(0, 10), Pt(0, 0))}});
  StrokeQuads out = StrokePathCommands(path, 2);
  auto ls = loops(out);
  ASSERT_EQ(ls.size(), 2u);
  f32::Rectangle b0 = bounds(ls[0]), b1 = bounds(ls[1]);
  const f32::Rectangle& outer = b0.Dx() > b1.Dx() ? b0 : b1;
  const f32::Rectangle& inner = b0.Dx() > b1.Dx() ? b1 : b0;
  EXPECT_NEAR(outer.Min.X, -1, 1e-4);
  EXPECT_NEAR(outer.Max.Y, 11, 1e-4);
  // Inner offset edges run the full length of their side, one unit in; a straight piece links
  // the end of one to the start of the next.
  EXPECT_NEAR(inner.Min.X, 0, 1e-4);
  EXPECT_NEAR(inner.Max.Y, 10, 1e-4);
  const StrokeQuads& outerLoop = b0.Dx() > b1.Dx() ? ls[0] : ls[1];
  const StrokeQuads& innerLoop = b0.Dx() > b1.Dx() ? ls[1] : ls[0];
  EXPECT_EQ(curved(outerLoop), 16);  // four corners of 4 quadratics
  EXPECT_EQ(curved(innerLoop), 0);
  EXPECT_EQ(innerLoop.size(), 8u);
  for (const StrokeQuads& l : ls) EXPECT_EQ(l.front().Quad.From, l.back().Quad.To);
}

TEST(Stroke, SmoothJoinsGetNoArc) {
  // Two collinear lines meet with equal normals: no join, no curve.
  auto path = records({{1, ops::LineCmd(Pt(0, 0), Pt(5, 0))}, {1, ops::LineCmd(Pt(5, 0), Pt(10, 0))}});
  EXPECT_EQ(curved(StrokePathCommands(path, 2)), 16);
}

TEST(Stroke, SplitCubic) {
  std::vector<QuadSegment> scratch{{}, {}};
  // Control points on the chord at thirds: exact, no split.
  auto& one = SplitCubic(scratch, Pt(0, 0), Pt(3, 0), Pt(6, 0), Pt(9, 0));
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].Ctrl, Pt(4.5f, 0));
  // A strongly bent cubic splits, never into more than 33 pieces, and the pieces join up.
  auto& many = SplitCubic(scratch, Pt(0, 0), Pt(1000, 5000), Pt(-4000, -3000), Pt(10, 0));
  EXPECT_GT(many.size(), 1u);
  EXPECT_LE(many.size(), 33u);
  EXPECT_EQ(many.front().From, Pt(0, 0));
  EXPECT_EQ(many.back().To, Pt(10, 0));
  for (size_t i = 1; i < many.size(); i++) EXPECT_EQ(many[i - 1].To, many[i].From);
}

TEST(Stroke, ArcTransformSteps) {
  struct Case {
    float angle;
    int n;
  };
  for (Case c : {Case{3.1415927f, 8}, Case{3.1415927f / 2, 4}, Case{-3.1415927f / 2, 4}, Case{0, 1}, Case{0.5f, 2}}) {
    auto [t, n] = ArcTransform(Pt(11, 5), Pt(10, 5), Pt(10, 5), c.angle);
    EXPECT_EQ(n, c.n) << c.angle;
    f32::Point p = Pt(11, 5);
    for (int i = 0; i < 2 * n; i++) p = t.Transform(p);
    EXPECT_NEAR(p.X, 10 + std::cos(c.angle), 1e-5) << c.angle;
    EXPECT_NEAR(p.Y, 5 + std::sin(c.angle), 1e-5) << c.angle;
  }
}

TEST(Stroke, TransformMovesAllThreePoints) {
  QuadSegment q{Pt(1, 0), Pt(2, 0), Pt(3, 1)};
  EXPECT_EQ(q.Transform(f32::AffineId().Offset(Pt(1, 2))), (QuadSegment{Pt(2, 2), Pt(3, 2), Pt(4, 3)}));
}

TEST(StrokeDeathTest, UnknownTagStops) {
  ops::Command bad;
  bad.Words[0] = 4;
  auto path = records({{1, bad}});
  EXPECT_DEATH(StrokePathCommands(path, 2), "unsupported scene command");
}

}  // namespace
}  // namespace vetra::internal::stroke
