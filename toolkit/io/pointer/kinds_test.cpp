#include "toolkit/io/pointer/kinds.h"

#include <gtest/gtest.h>

#include "toolkit/io/pointer/cursor.h"

namespace vetra::io::pointer {
namespace {

TEST(PointerValues, String) {
  struct Case {
    uint64_t k;
    const char* want;
  } kinds[] = {{0, ""}, {1, "Cancel"}, {3, "Cancel|Press"}, {6, "Press|Release"}, {255, "Cancel|Press|Release|Move|Drag|Enter|Leave|Scroll"}};
  for (const Case& c : kinds) EXPECT_EQ(Kind(c.k).String(), c.want) << c.k;
  EXPECT_EQ(Buttons(3).String(), "ButtonPrimary|ButtonSecondary");
  EXPECT_EQ(Buttons(16 | 64).String(), "ButtonQuinary");
  EXPECT_EQ(Grabbed.String(), "Grabbed");
  EXPECT_EQ(Touch.String(), "Touch");
  EXPECT_EQ(CursorDefault.String(), "Default");
  EXPECT_EQ(CursorNorthWestSouthEastResize.String(), "NorthWestSouthEastResize");
  EXPECT_EQ(Cursor(13).String(), "Progress");
}

TEST(PointerValuesDeathTest, OutsideTables) {
  EXPECT_DEATH(Kind(256).String(), "unknown Type");
  EXPECT_DEATH(Priority(2).String(), "unknown priority");
  EXPECT_DEATH(Source(2).String(), "unknown source");
  EXPECT_DEATH(Cursor(26).String(), "unknown Type");
}

TEST(Cursor, Op) {
  op::Ops o;
  CursorPointer.Add(o);
  auto d = o.Internal.Data();
  ASSERT_EQ(d.size(), 2u);
  EXPECT_EQ(d[0], internal::ops::OpCursor);
  EXPECT_EQ(d[1], 4);
  o.Internal.BeginMulti();
  EXPECT_DEATH(CursorText.Add(o), "cannot mix multi ops with single ones");
}

}  // namespace
}  // namespace vetra::io::pointer
