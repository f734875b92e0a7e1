#include "toolkit/op/op.h"

#include <unordered_set>

#include <gtest/gtest.h>

#include "toolkit/internal/ops/optest.h"

namespace vetra::op {
namespace {

namespace iops = internal::ops;
using iops::ReadTypes;

void color(Ops& o, uint8_t r) {
  std::span<uint8_t> d = o.Internal.Write(5);
  d[0] = iops::OpColor;
  d[1] = r;
}

// The R byte of every colour op read, in order.
std::vector<int> colors(const Ops& o) {
  iops::Reader r;
  r.Reset(&o.Internal);
  std::vector<int> out;
  while (auto op = r.Decode())
    if (op->Data[0] == iops::OpColor) out.push_back(op->Data[1]);
  return out;
}

TEST(Reader, EmptyListEndsAtOnce) {
  Ops o;
  iops::Reader r;
  r.Reset(&o.Internal);
  EXPECT_FALSE(r.Decode());
  EXPECT_FALSE(r.Decode());
  iops::Reader none;
  EXPECT_FALSE(none.Decode());
}

TEST(Recording, MacroLayoutAndCalls) {
  Ops o;
  color(o, 1);
  MacroOp m = Record(o);
  color(o, 2);
  color(o, 3);
  CallOp c = m.Stop();
  color(o, 4);
  // The macro op holds the end of the recording; its body is skipped in the linear walk.
  std::span<const uint8_t> d = o.Internal.Data();
  EXPECT_EQ(d[5], iops::OpMacro);
  EXPECT_EQ(iops::GetU32(&d[6]), 5u + 9 + 10);
  EXPECT_EQ(colors(o), (std::vector<int>{1, 4}));
  CallOp().Add(o);  // the zero range adds nothing
  EXPECT_EQ(o.Internal.Data().size(), 5u + 9 + 10 + 5);
  c.Add(o);
  c.Add(o);
  EXPECT_EQ(colors(o), (std::vector<int>{1, 4, 2, 3, 2, 3}));
}

TEST(Recording, KeysOfCalledOpsAndReturn) {
  Ops lib, o;
  MacroOp m = Record(lib);
  color(lib, 7);
  CallOp c = m.Stop();
  color(o, 1);
  c.Add(o);
  color(o, 2);
  iops::Reader r;
  r.Reset(&o.Internal);
  auto a = r.Decode(), b = r.Decode(), e = r.Decode();
  ASSERT_TRUE(a && b && e);
  EXPECT_EQ(b->Key, (iops::Key{&lib.Internal, 9, lib.Internal.Version()}));
  EXPECT_EQ(b->Data[1], 7);
  EXPECT_EQ(e->Key.ops, &o.Internal);
  EXPECT_EQ(e->Key.pc, 5u + 17);  // resumes right after the call op
  EXPECT_FALSE(r.Decode());
  // A reset makes every earlier key stale.
  uint32_t before = lib.Internal.Version();
  lib.Reset();
  EXPECT_NE(lib.Internal.Version(), before);
}

TEST(Reader, ResetAtForgetsAnEarlierWalk) {
  Ops lib, o;
  MacroOp m = Record(lib);
  color(lib, 7);
  color(lib, 8);
  CallOp c = m.Stop();
  color(o, 1);
  o.Internal.Write(1)[0] = iops::OpDefer;
  c.Add(o);
  c.Add(o);
  color(o, 2);
  iops::Reader r;
  r.Reset(&o.Internal);
  (void)r.Decode();
  (void)r.Decode();  // inside the second call
  // Restarting at the last op: no call to return from, no deferred call to replay.
  r.ResetAt(&o.Internal, iops::PC{uint32_t(o.Internal.Data().size() - 5), uint32_t(o.Internal.Refs().size())});
  auto op = r.Decode();
  ASSERT_TRUE(op);
  EXPECT_EQ(op->Data[1], 2);
  EXPECT_FALSE(r.Decode());
  std::unordered_set<iops::Key> keys{op->Key, op->Key};
  EXPECT_EQ(keys.size(), 1u);
}

TEST(Recording, NeverStoppedHidesTheRest) {
  Ops o;
  color(o, 1);
  (void)Record(o);
  color(o, 2);
  color(o, 3);
  EXPECT_EQ(colors(o), (std::vector<int>{1}));
}

TEST(Recording, DeferredCallsReplayAfterTheList) {
  Ops lib, o;
  MacroOp m1 = Record(lib);
  color(lib, 10);
  CallOp first = m1.Stop();
  MacroOp m2 = Record(lib);
  color(lib, 20);
  CallOp second = m2.Stop();

  color(o, 1);
  o.Internal.Write(1)[0] = iops::OpDefer;
  first.Add(o);
  color(o, 2);
  o.Internal.Write(1)[0] = iops::OpDefer;
  second.Add(o);
  color(o, 3);
  EXPECT_EQ(colors(o), (std::vector<int>{1, 2, 3, 10, 20}));
  iops::Reader r;
  r.Reset(&o.Internal);
  std::optional<iops::DecodedOp> last;
  while (auto op = r.Decode()) last = op;
  EXPECT_EQ(last->Key.ops, &lib.Internal);  // positions in the called list
  EXPECT_EQ(last->Key.pc, 9u + 5 + 9);
}

TEST(Transform, PushAddPopBytes) {
  Ops o;
  TransformStack t = Offset(image::Pt(3, -4)).Push(o);
  Affine(f32::AffineId().Scale({}, f32::Pt(2, 2))).Add(o);
  t.Pop();
  std::span<const uint8_t> d = o.Internal.Data();
  ASSERT_EQ(d.size(), 26u + 26 + 1);
  EXPECT_EQ(d[0], iops::OpTransform);
  EXPECT_EQ(d[1], 1);
  auto [t1, push1] = iops::DecodeTransform(d);
  EXPECT_TRUE(push1);
  EXPECT_EQ(t1, f32::AffineId().Offset(f32::Pt(3, -4)));
  EXPECT_EQ(iops::GetF32(&d[2]), 1.0f);  // true scale terms on the wire
  auto [t2, push2] = iops::DecodeTransform(d.subspan(26));
  EXPECT_FALSE(push2);
  EXPECT_EQ(iops::GetF32(&d[26 + 2]), 2.0f);
  EXPECT_EQ(t2.Transform(f32::Pt(1, 1)), f32::Pt(2, 2));
  EXPECT_EQ(d[52], iops::OpPopTransform);

  Ops p;
  PassStack ps = PassOp{}.Push(p);
  ps.Pop();
  EXPECT_EQ(ReadTypes(&p.Internal), (std::vector<int>{iops::OpPass, iops::OpPopPass}));
}

TEST(StackDeathTest, Misuse) {
  EXPECT_DEATH(
      {
        Ops o;
        TransformStack outer = Offset({1, 1}).Push(o);
        TransformStack inner = Offset({2, 2}).Push(o);
        (void)inner;
        outer.Pop();
      },
      "unbalanced operation");
  EXPECT_DEATH(
      {
        Ops o;
        MacroOp a = Record(o);
        MacroOp b = Record(o);
        (void)b;
        a.Stop();
      },
      "unbalanced operation");
  EXPECT_DEATH(
      {
        Ops o;
        MacroOp m = Record(o);
        TransformStack t = Offset({1, 1}).Push(o);
        m.Stop();
        t.Pop();
      },
      "stack push and pop must not cross macro boundary");
  EXPECT_DEATH(
      {
        Ops o;
        TransformStack t = Offset({1, 1}).Push(o);
        MacroOp m = Record(o);
        t.Pop();
        m.Stop();
      },
      "stack push and pop must not cross macro boundary");
  EXPECT_DEATH(
      {
        Ops o;
        o.Internal.BeginMulti();
        Record(o);
      },
      "cannot mix multi ops with single ones");
}

TEST(Recording, CallInsideOpenPathAccepted) {
  Ops lib, o;
  MacroOp m = Record(lib);
  color(lib, 5);
  CallOp c = m.Stop();
  o.Internal.BeginMulti();
  c.Add(o);
  o.Internal.EndMulti();
  EXPECT_EQ(colors(o), (std::vector<int>{5}));
}

}  // namespace
}  // namespace vetra::op
