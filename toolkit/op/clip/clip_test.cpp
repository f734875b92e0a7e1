#include "toolkit/op/clip/clip.h"

#include <gtest/gtest.h>

#include "toolkit/internal/ops/optest.h"

namespace vetra::op::clip {
namespace {

namespace iops = internal::ops;
using f32::Pt;

// The segment records of the first aux op the reader meets.
std::vector<iops::Segment> segments(const op::Ops& o) {
  iops::Reader r;
  r.Reset(&o.Internal);
  while (auto op = r.Decode()) {
    if (op->Data[0] != iops::OpAux) continue;
    std::vector<iops::Segment> out;
    for (size_t i = 1; i + iops::kSegmentSize <= op->Data.size(); i += iops::kSegmentSize)
      out.push_back(iops::DecodeSegment(op->Data.subspan(i, iops::kSegmentSize)));
    EXPECT_EQ((op->Data.size() - 1) % iops::kSegmentSize, 0u);
    return out;
  }
  return {};
}

iops::ClipOp lastClip(const op::Ops& o) {
  iops::Reader r;
  r.Reset(&o.Internal);
  iops::ClipOp c;
  while (auto op = r.Decode()) {
    if (op->Data[0] == iops::OpClip) c.Decode(op->Data);
  }
  return c;
}

struct Seg {
  uint32_t contour, tag;
  f32::Point from, to;
};

void expectSegments(const op::Ops& o, std::vector<Seg> want) {
  std::vector<iops::Segment> got = segments(o);
  // The reader reaches a path's segments only through the call of a pushed clip.
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); i++) {
    EXPECT_EQ(got[i].Contour, want[i].contour) << i;
    EXPECT_EQ(got[i].Cmd.Tag(), want[i].tag) << i;
    EXPECT_EQ(got[i].Cmd.Pt(0), want[i].from) << i;
    // The end point: the second point of lines and gaps.
    if (want[i].tag == iops::CmdLine || want[i].tag == iops::CmdGap) {
      EXPECT_EQ(got[i].Cmd.Pt(1), want[i].to) << i;
    }
  }
}

TEST(Path, EmptyPath) {
  op::Ops o;
  Path p;
  p.Begin(o);
  PathSpec spec = p.End();
  EXPECT_FALSE(spec.HasSegments());
  EXPECT_EQ(spec.Bounds(), image::Rectangle{});
  EXPECT_EQ(o.Internal.Data().size(), 9u + 1);  // the macro op and the aux byte
  size_t before = o.Internal.Data().size();
  Stack s = Outline{spec}.Op().Push(o);
  s.Pop();
  EXPECT_EQ(iops::WrittenTypes(&o.Internal), (std::vector<int>{iops::OpClip, iops::OpPopClip}));
  EXPECT_EQ(o.Internal.Data().size(), before + 19 + 1);
  EXPECT_EQ(lastClip(o).Bounds, image::Rectangle{});
}

TEST(Path, ContoursAndGaps) {
  {  // An open triangle from the origin: End adds the gap back, in contour 1.
    op::Ops o;
    Path p;
    p.Begin(o);
    p.LineTo(Pt(10, 0));
    p.LineTo(Pt(10, 10));
    p.MoveTo(Pt(10, 10));  // to the pen: nothing
    p.LineTo(Pt(0, 10));
    PathSpec spec = p.End();
    Outline{spec}.Op().Push(o).Pop();
    expectSegments(o, {{1, iops::CmdLine, Pt(0, 0), Pt(10, 0)},
                       {1, iops::CmdLine, Pt(10, 0), Pt(10, 10)},
                       {1, iops::CmdLine, Pt(10, 10), Pt(0, 10)},
                       {1, iops::CmdGap, Pt(0, 10), Pt(0, 0)}});
    EXPECT_EQ(spec.Bounds(), image::Rect(0, 0, 10, 10));  // the gap does not widen
  }
  {  // A move away from the origin ends the empty contour 1; an open contour is closed by a gap.
    op::Ops o;
    Path p;
    p.Begin(o);
    p.MoveTo(Pt(5, 5));
    p.Line(Pt(5, 0));
    p.MoveTo(Pt(20, 20));
    p.LineTo(Pt(30, 20));
    p.Close();
    p.LineTo(Pt(40, 40));  // after Close: the next contour, from the old pen
    Outline{p.End()}.Op().Push(o).Pop();
    expectSegments(o, {{2, iops::CmdLine, Pt(5, 5), Pt(10, 5)},
                       {2, iops::CmdGap, Pt(10, 5), Pt(5, 5)},
                       {3, iops::CmdLine, Pt(20, 20), Pt(30, 20)},
                       {3, iops::CmdLine, Pt(30, 20), Pt(20, 20)},
                       {4, iops::CmdLine, Pt(20, 20), Pt(40, 40)},
                       {4, iops::CmdGap, Pt(40, 40), Pt(20, 20)}});
  }
}

TEST(Path, BoundsCoverControlPointsAndRoundOutwards) {
  op::Ops o;
  Path p;
  p.Begin(o);
  p.QuadTo(Pt(10, -10), Pt(20, 0));
  EXPECT_EQ(p.End().Bounds(), image::Rect(0, -10, 20, 0));
  Path c;
  c.Begin(o);
  c.MoveTo(Pt(0.5f, 0.5f));
  c.Cube(Pt(1, -2.2f), Pt(3, 0), Pt(3.5f, 1.1f));
  EXPECT_EQ(c.End().Bounds(), image::Rect(0, -2, 4, 2));
  Path d;
  d.Begin(o);
  d.QuadTo(Pt(0, 0), Pt(0, 0));  // every point at the pen: nothing
  EXPECT_FALSE(d.End().HasSegments());
}

TEST(Path, HashFollowsCommands) {
  op::Ops o;
  auto make = [&](float x) {
    Path p;
    p.Begin(o);
    p.LineTo(Pt(x, 1));
    p.LineTo(Pt(0, 5));
    return p.End().Hash();
  };
  EXPECT_EQ(make(3), make(3));
  EXPECT_NE(make(3), make(4));
}

TEST(Clip, RectRRectEllipse) {
  {
    op::Ops o;
    Stack s = Rect(image::Rect(1, 2, 30, 40)).Push(o);
    s.Pop();
    EXPECT_EQ(iops::WrittenTypes(&o.Internal), (std::vector<int>{iops::OpClip, iops::OpPopClip}));
    iops::ClipOp c = lastClip(o);
    EXPECT_EQ(c.Bounds, image::Rect(1, 2, 30, 40));
    EXPECT_TRUE(c.Outline);
    EXPECT_EQ(c.shape, iops::ShapeRect);
  }
  {  // Radii of 0 are exactly the rectangle.
    op::Ops o;
    Stack s = RRect{image::Rect(0, 0, 10, 10)}.Push(o);
    s.Pop();
    EXPECT_EQ(iops::WrittenTypes(&o.Internal), (std::vector<int>{iops::OpClip, iops::OpPopClip}));
  }
  {  // A rounded corner adds a cubic; zero corners add nothing.
    op::Ops o;
    RRect rr{image::Rect(0, 0, 100, 50), 0, 0, 10, 0};
    Stack s = rr.Push(o);
    s.Pop();
    EXPECT_EQ(iops::WrittenTypes(&o.Internal),
              (std::vector<int>{iops::OpPath, iops::OpCall, iops::OpClip, iops::OpPopClip}));
    std::vector<iops::Segment> segs = segments(o);
    ASSERT_EQ(segs.size(), 5u);
    EXPECT_EQ(segs[4].Cmd.Tag(), iops::CmdCubic);
    EXPECT_EQ(segs[4].Cmd.Pt(1), Pt(0, 10 * 0.44771525f));
    EXPECT_EQ(segs[4].Cmd.Pt(3), Pt(10, 0));
    EXPECT_EQ(lastClip(o).Bounds, image::Rect(0, 0, 100, 50));
    EXPECT_EQ(lastClip(o).shape, iops::ShapePath);
  }
  {
    op::Ops o;
    Stack s = Ellipse(image::Rect(0, 0, 20, 10)).Push(o);
    s.Pop();
    std::vector<iops::Segment> segs = segments(o);
    ASSERT_EQ(segs.size(), 4u);
    EXPECT_EQ(segs[0].Cmd.Pt(0), Pt(10, 0));
    EXPECT_EQ(segs[0].Cmd.Pt(1), Pt(10 + 10 * 0.5522848f, 0));
    EXPECT_EQ(segs[0].Cmd.Pt(3), Pt(20, 5));
    EXPECT_EQ(lastClip(o).shape, iops::ShapeEllipse);
    EXPECT_TRUE(lastClip(o).Outline);
  }
  {  // A flat ellipse is an empty rectangle.
    op::Ops o;
    PathSpec flat = Ellipse(image::Rect(5, 5, 5, 20)).Path(o);
    EXPECT_EQ(flat.Shape(), iops::ShapeRect);
    EXPECT_EQ(flat.Bounds(), image::Rectangle{});
    EXPECT_TRUE(o.Internal.Data().empty());
  }
}

TEST(Clip, StrokedRectangle) {
  op::Ops o;
  Stack s = Stroke{Rect(image::Rect(10, 10, 50, 30)).Path(), 3}.Op().Push(o);
  s.Pop();
  EXPECT_EQ(iops::WrittenTypes(&o.Internal),
            (std::vector<int>{iops::OpPath, iops::OpCall, iops::OpStroke, iops::OpClip, iops::OpPopClip}));
  // The move to the corner ends the empty contour 1.
  expectSegments(o, {{2, iops::CmdLine, Pt(10, 10), Pt(50, 10)},
                     {2, iops::CmdLine, Pt(50, 10), Pt(50, 30)},
                     {2, iops::CmdLine, Pt(50, 30), Pt(10, 30)},
                     {2, iops::CmdLine, Pt(10, 30), Pt(10, 10)}});
  iops::ClipOp c = lastClip(o);
  EXPECT_EQ(c.Bounds, image::Rect(8, 8, 52, 32));
  EXPECT_FALSE(c.Outline);
  EXPECT_EQ(c.shape, iops::ShapePath);
  iops::Reader r;
  r.Reset(&o.Internal);
  int strokes = 0;
  while (auto op = r.Decode()) {
    if (op->Data[0] != iops::OpStroke) continue;
    strokes++;
    EXPECT_EQ(iops::GetF32(&op->Data[1]), 3.0f);
  }
  EXPECT_EQ(strokes, 1);

  // An empty path with a width carries neither path nor stroke.
  op::Ops e;
  Path p;
  p.Begin(e);
  Stack es = Stroke{p.End(), 2}.Op().Push(e);
  es.Pop();
  EXPECT_EQ(iops::WrittenTypes(&e.Internal), (std::vector<int>{iops::OpClip, iops::OpPopClip}));
}

TEST(ClipDeathTest, Misuse) {
  EXPECT_DEATH(
      {
        op::Ops o;
        Path p;
        p.Begin(o);
        (void)Rect(image::Rect(0, 0, 1, 1)).Push(o);
      },
      "cannot mix multi ops with single ones");
  EXPECT_DEATH(
      {
        op::Ops o;
        Path p;
        Path q;
        p.Begin(o);
        q.Begin(o);
      },
      "cannot mix multi ops with single ones");
  EXPECT_DEATH(
      {
        op::Ops o;
        Path p;
        p.Begin(o);
        p.End();
        p.LineTo(Pt(1, 1));
      },
      "cannot use multi ops in single ops");
  EXPECT_DEATH(
      {
        op::Ops o;
        Stack outer = Rect(image::Rect(0, 0, 1, 1)).Push(o);
        Stack inner = Rect(image::Rect(0, 0, 1, 1)).Push(o);
        (void)inner;
        outer.Pop();
      },
      "unbalanced operation");
}

}  // namespace
}  // namespace vetra::op::clip
