#include "toolkit/internal/scene/scene.h"

#include <gtest/gtest.h>

namespace vetra::internal::scene {
namespace {

using f32::Pt;

TEST(Scene, DecodesEachTagOfTheRecordedCommands) {
  Line l = DecodeLine(ops::LineCmd(Pt(1, 2), Pt(3, 4)));
  EXPECT_EQ(l.From, Pt(1, 2));
  EXPECT_EQ(l.To, Pt(3, 4));
  Line g = DecodeGap(ops::GapCmd(Pt(5, 6), Pt(1, 2)));
  EXPECT_EQ(g.To, Pt(1, 2));
  Quad q = DecodeQuad(ops::QuadCmd(Pt(0, 0), Pt(10, 10), Pt(0, 20)));
  EXPECT_EQ(q.Ctrl, Pt(10, 10));
  EXPECT_EQ(q.To, Pt(0, 20));
  Cubic c = DecodeCubic(ops::CubicCmd(Pt(0, 0), Pt(1, 2), Pt(3, 4), Pt(5, 6)));
  EXPECT_EQ(c.Ctrl0, Pt(1, 2));
  EXPECT_EQ(c.Ctrl1, Pt(3, 4));
  EXPECT_EQ(c.To, Pt(5, 6));
}

TEST(SceneDeathTest, AnotherTagIsInvalid) {
  EXPECT_DEATH(DecodeQuad(ops::LineCmd(Pt(0, 0), Pt(1, 1))), "invalid command");
  EXPECT_DEATH(DecodeLine(ops::GapCmd(Pt(0, 0), Pt(1, 1))), "invalid command");
  EXPECT_DEATH(DecodeCubic(ops::QuadCmd(Pt(0, 0), Pt(1, 1), Pt(2, 2))), "invalid command");
  Command bad;
  bad.Words[0] = 4;
  EXPECT_DEATH(DecodeGap(bad), "invalid command");
}

}  // namespace
}  // namespace vetra::internal::scene
