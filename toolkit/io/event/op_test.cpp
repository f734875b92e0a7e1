#include "toolkit/io/event/op.h"

#include <unordered_set>

#include <gtest/gtest.h>

namespace vetra::io::event {
namespace {

namespace iops = internal::ops;

struct State {
  int v = 0;
};

TEST(Tag, IdentityByAddressAndType) {
  State a, b;
  EXPECT_EQ(Tag(&a), Tag(&a));
  EXPECT_NE(Tag(&a), Tag(&b));  // equal contents, two handlers
  EXPECT_NE(Tag(&a), Tag(&a.v));  // same address, other type
  EXPECT_TRUE(Tag().Empty());
  EXPECT_TRUE(Tag(static_cast<State*>(nullptr)).Empty());
  EXPECT_EQ(Tag(&a).As<State>(), &a);
  EXPECT_EQ(Tag(&a).As<int>(), nullptr);
  std::unordered_set<Tag> set{Tag(&a), Tag(&b), Tag(&a)};
  EXPECT_EQ(set.size(), 2u);
}

TEST(InputOp, WritesTagReference) {
  State s;
  op::Ops o;
  o.Internal.BeginMulti();  // accepted inside an open path
  Op(o, &s);
  o.Internal.EndMulti();
  ASSERT_EQ(o.Internal.Data().size(), 1u);
  EXPECT_EQ(o.Internal.Data()[0], iops::OpInput);
  EXPECT_EQ(o.Internal.Refs()[0].AsTag(), Tag(&s));
}

TEST(InputOpDeathTest, EmptyTag) {
  op::Ops o;
  EXPECT_DEATH(Op(o, Tag()), "Tag must be non-nil");
  EXPECT_DEATH(Op(o, static_cast<State*>(nullptr)), "Tag must be non-nil");
}

}  // namespace
}  // namespace vetra::io::event
