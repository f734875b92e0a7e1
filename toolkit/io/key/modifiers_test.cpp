#include "toolkit/io/key/modifiers.h"

#include <gtest/gtest.h>

namespace vetra::io::key {
namespace {

TEST(Modifiers, String) {
  struct Case {
    uint32_t m;
    const char* want;
  } cases[] = {{0, ""}, {5, "Ctrl-Shift"}, {2, "⌘"}, {31, "Ctrl-⌘-Shift-Alt-Super"}, {32 | 8, "Alt"}};
  for (const Case& c : cases) EXPECT_EQ(Modifiers(c.m).String(), c.want) << c.m;
  EXPECT_TRUE((ModCtrl | ModShift).Contain(ModShift));
  EXPECT_FALSE(ModCtrl.Contain(ModCtrl | ModAlt));
  EXPECT_EQ(Press.String(), "Press");
  EXPECT_EQ(Release.String(), "Release");
  EXPECT_DEATH(State(2).String(), "invalid State");
}

TEST(InputHintOp, Bytes) {
  int editor = 0;
  op::Ops o;
  InputHintOp{&editor, HintPassword}.Add(o);
  auto d = o.Internal.Data();
  ASSERT_EQ(d.size(), 2u);
  EXPECT_EQ(d[0], internal::ops::OpKeyInputHint);
  EXPECT_EQ(d[1], 6);
  EXPECT_EQ(o.Internal.Refs()[0].AsTag(), event::Tag(&editor));
}

}  // namespace
}  // namespace vetra::io::key
