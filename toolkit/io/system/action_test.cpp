#include "toolkit/io/system/action.h"

#include <gtest/gtest.h>

namespace vetra::io::system {
namespace {

TEST(Action, StringAndOp) {
  struct Case {
    uint32_t a;
    const char* want;
  } cases[] = {
      {0, ""},
      {128, "ActionMove"},
      {1 | 64, "ActionMinimize|ActionClose"},
      {1 | 8, "ActionMinimize|"},  // the bits without text still add their separator
      {8 | 64, "ActionClose"},
      {256 | 2, "ActionMaximize|"},
  };
  for (const Case& c : cases) EXPECT_EQ(Action(c.a).String(), c.want) << c.a;

  op::Ops o;
  ActionInputOp{ActionMove}.Add(o);
  auto d = o.Internal.Data();
  ASSERT_EQ(d.size(), 2u);
  EXPECT_EQ(d[0], 228);
  EXPECT_EQ(d[1], 128);

  EXPECT_EQ(RTL.String(), "RTL");
  EXPECT_EQ(LTR.String(), "LTR");
  EXPECT_EQ(TextDirection(3).String(), "LTR");
}

}  // namespace
}  // namespace vetra::io::system
