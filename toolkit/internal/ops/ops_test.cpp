#include "toolkit/internal/ops/ops.h"

#include <functional>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "toolkit/internal/ops/format.h"

namespace vetra::internal::ops {
namespace {

TEST(OpTable, SizesAndRefs) {
  struct Case {
    OpType t;
    int size, refs;
  } cases[] = {
      {OpMacro, 9, 0},        {OpCall, 17, 1},          {OpDefer, 1, 0},          {OpTransform, 26, 0},
      {OpPopTransform, 1, 0}, {OpPushOpacity, 5, 0},    {OpPopOpacity, 1, 0},     {OpImage, 2, 2},
      {OpPaint, 1, 0},        {OpColor, 5, 0},          {OpLinearGradient, 25, 0}, {OpPass, 1, 0},
      {OpPopPass, 1, 0},      {OpInput, 1, 1},          {OpKeyInputHint, 2, 1},   {OpSave, 5, 0},
      {OpLoad, 5, 0},         {OpAux, 1, 0},            {OpClip, 19, 0},          {OpPopClip, 1, 0},
      {OpCursor, 2, 0},       {OpPath, 9, 0},           {OpStroke, 5, 0},         {OpSemanticLabel, 1, 1},
      {OpSemanticDesc, 1, 1}, {OpSemanticClass, 2, 0},  {OpSemanticSelected, 2, 0}, {OpSemanticEnabled, 2, 0},
      {OpActionInput, 2, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Size(c.t), c.size) << int(c.t);
    EXPECT_EQ(NumRefs(c.t), c.refs) << int(c.t);
  }
  EXPECT_EQ(int(OpActionInput), 228);
  for (int t : {0, 199, 229, 255}) EXPECT_EQ(Size(uint8_t(t)), 0) << t;
}

TEST(OpFormat, Decoders) {
  uint8_t tr[26] = {OpTransform, 7};
  PutF32(&tr[2], 2), PutF32(&tr[10], 5), PutF32(&tr[18], 3), PutF32(&tr[22], -1);
  auto [t, push] = DecodeTransform(tr);
  EXPECT_TRUE(push);  // any non-zero flag
  EXPECT_EQ(t, f32::NewAffine2D(2, 0, 5, 0, 3, -1));

  uint8_t clip[19];
  ClipOp{image::Rect(-1, 2, 30, 40), true, ShapeEllipse}.Encode(clip);
  EXPECT_EQ(clip[17], 1);
  clip[17] = 2;  // only exactly 1 means outline
  ClipOp c;
  c.Decode(clip);
  EXPECT_EQ(c.Bounds, image::Rect(-1, 2, 30, 40));
  EXPECT_FALSE(c.Outline);
  EXPECT_EQ(c.shape, ShapeEllipse);

  uint8_t op[5] = {OpPushOpacity};
  PutF32(&op[1], 0.25f);
  EXPECT_EQ(DecodeOpacity(op), 0.25f);
  uint8_t save[5] = {OpSave, 0x78, 0x56, 0x34, 0x12}, load[5] = {OpLoad, 1, 0, 0, 0};
  EXPECT_EQ(DecodeSave(save), 0x12345678u);
  EXPECT_EQ(DecodeLoad(load), 1u);

  Command cubic = CubicCmd(f32::Pt(1, 2), f32::Pt(3, 4), f32::Pt(5, 6), f32::Pt(7, 8));
  uint8_t seg[40];
  PutU32(seg, 3);
  EncodeCommand(std::span(seg).subspan(4), cubic);
  EXPECT_EQ(GetU32(&seg[4]), CmdCubic);
  EXPECT_EQ(GetF32(&seg[8]), 1.0f);
  EXPECT_EQ(GetF32(&seg[36]), 8.0f);
  Segment s = DecodeSegment(seg);
  EXPECT_EQ(s.Contour, 3u);
  EXPECT_EQ(s.Cmd, cubic);
  EXPECT_EQ(s.Cmd.Pt(3), f32::Pt(7, 8));
  Command line = LineCmd(f32::Pt(1, 2), f32::Pt(3, 4));
  EXPECT_EQ(line.Words[5], 0u);  // unused words stay zero
}

TEST(OpFormatDeathTest, WrongTypeOrSize) {
  uint8_t tr[26] = {OpClip};
  EXPECT_DEATH(DecodeTransform(tr), "invalid op");
  uint8_t clip[18] = {OpClip};
  EXPECT_DEATH(ClipOp().Decode(clip), "invalid op");
  uint8_t op[5] = {OpPopOpacity};
  EXPECT_DEATH(DecodeOpacity(op), "invalid op");
}

TEST(Ops, ResetKeepsStorageAndAdvancesVersion) {
  Ops o;
  o.Write(5)[0] = OpColor;
  o.Write1String(1, "label")[0] = OpSemanticLabel;
  o.Write1(1, Ref::OfTag(io::event::Tag(&o)))[0] = OpInput;
  const uint8_t* data = o.Data().data();
  uint32_t v = o.Version();
  o.Reset();
  EXPECT_EQ(o.Version(), v + 1);
  EXPECT_TRUE(o.Data().empty());
  EXPECT_TRUE(o.Refs().empty());
  o.Write(5)[0] = OpColor;
  EXPECT_EQ(o.Data().data(), data);  // same storage
  o.Reset();
  o.Reset();
  EXPECT_EQ(o.Version(), v + 3);  // even when nothing was written
}

TEST(Ops, StringReferencesSurviveLaterStrings) {
  Ops o;
  o.Write1String(1, "first")[0] = OpSemanticLabel;
  Ref first = o.Refs()[0];
  for (int i = 0; i < 1000; i++) o.Write1String(1, "a much longer string that forces growth")[0] = OpSemanticDesc;
  EXPECT_EQ(o.String(first), "first");
  EXPECT_EQ(first.Kind(), RefKind::String);
}

TEST(OpsDeathTest, MultiOpChecks) {
  EXPECT_DEATH(
      {
        Ops o;
        o.BeginMulti();
        o.Write(1);
      },
      "cannot mix multi ops with single ones");
  EXPECT_DEATH(
      {
        Ops o;
        o.WriteMulti(1);
      },
      "cannot use multi ops in single ops");
  EXPECT_DEATH(
      {
        Ops o;
        o.BeginMulti();
        o.BeginMulti();
      },
      "cannot interleave multi ops");
  EXPECT_DEATH(
      {
        Ops o;
        o.EndMulti();
      },
      "cannot end non multi ops");
  // Reference writes are accepted inside an open path.
  Ops o;
  o.BeginMulti();
  o.Write1(1, Ref::OfTag(io::event::Tag(&o)))[0] = OpInput;
  o.Write1String(1, "x")[0] = OpSemanticLabel;
  o.WriteMulti(1)[0] = OpAux;
  o.EndMulti();
  EXPECT_EQ(o.Data().size(), 3u);
}

TEST(ReaderDeathTest, CorruptLists) {
  EXPECT_DEATH(
      {
        Ops o;
        o.Write(1)[0] = 17;  // not an op type
        Reader r;
        r.Reset(&o);
        (void)r.Decode();
      },
      "invalid op");
  EXPECT_DEATH(
      {
        Ops o;
        o.Write(1)[0] = OpAux;  // an aux op outside any called range
        Reader r;
        r.Reset(&o);
        (void)r.Decode();
      },
      "invalid op");
}

// Lists no writer makes, as a fuzzer finds them: each is read to its end and must stop the
// program with the reader's message instead of reading out of bounds or walking forever.
TEST(ReaderDeathTest, CorruptRangesStopTheWalk) {
  auto paint = [](Ops& o) { o.Write(1)[0] = OpPaint; };
  auto macro = [](Ops& o, PC end) {
    std::span<uint8_t> d = o.Write(9);
    d[0] = OpMacro;
    PutU32(&d[1], end.data), PutU32(&d[5], end.refs);
  };
  struct Case {
    const char* name;
    std::function<void(Ops& o, Ops& other)> build;
  };
  const Case cases[] = {
      {"macro ending at its own start", [&](Ops& o, Ops&) { paint(o), macro(o, {1, 0}); }},
      {"macro ending before it", [&](Ops& o, Ops&) { paint(o), paint(o), macro(o, {1, 0}); }},
      {"macro ending inside itself", [&](Ops& o, Ops&) { macro(o, {4, 0}), paint(o), paint(o); }},
      {"macro ending past the list", [&](Ops& o, Ops&) { macro(o, {1000, 0}); }},
      {"macro ending past its called range",
       [&](Ops& o, Ops& other) { macro(other, {11, 0}), paint(other), paint(other), o.AddCall(&other, {0, 0}, {10, 0}); }},
      {"recording never stopped inside a called range",
       [&](Ops& o, Ops& other) { macro(other, {0, 0}), paint(other), o.AddCall(&other, {0, 0}, {10, 0}); }},
      {"call of a range past its list", [&](Ops& o, Ops& other) { paint(other), o.AddCall(&other, {0, 0}, {1000, 0}); }},
      {"call of a reversed range", [&](Ops& o, Ops& other) { paint(other), paint(other), o.AddCall(&other, {1, 0}, {0, 0}); }},
      {"call of a range with references past its list", [&](Ops& o, Ops& other) { paint(other), o.AddCall(&other, {0, 0}, {1, 5}); }},
      {"call of a range that cuts an op in half",
       [&](Ops& o, Ops& other) { other.Write(5)[0] = OpColor, o.AddCall(&other, {0, 0}, {3, 0}); }},
      {"range that ends between an op's bytes and its references",
       [&](Ops& o, Ops& other) {
         other.Write1(1, Ref::OfTag(io::event::Tag(&other)))[0] = OpInput;
         o.AddCall(&other, {0, 0}, {1, 0});
       }},
      {"list that calls itself", [&](Ops& o, Ops&) { paint(o), o.AddCall(&o, {0, 0}, {18, 1}); }},
      {"two lists that call each other",
       [&](Ops& o, Ops& other) { other.AddCall(&o, {0, 0}, {17, 1}), o.AddCall(&other, {0, 0}, {17, 1}); }},
      {"deferred range that defers itself",
       [&](Ops& o, Ops&) {
         o.Write(1)[0] = OpDefer;
         o.AddCall(&o, {0, 0}, {18, 1});
       }},
  };
  for (const Case& c : cases) {
    EXPECT_DEATH(
        {
          Ops o;
          Ops other;
          c.build(o, other);
          Reader r;
          r.Reset(&o);
          while (r.Decode()) {
          }
        },
        "invalid op")
        << c.name;
  }
}

TEST(Reader, DeepCallsAndAuxReferencesAreRead) {
  // A chain of calls as deep as the reader allows, each range calling the next list's.
  std::vector<std::unique_ptr<Ops>> lists;
  for (size_t i = 0; i < Reader::kMaxCallDepth; i++) lists.push_back(std::make_unique<Ops>());
  lists.back()->Write(1)[0] = OpPaint;
  for (size_t i = lists.size() - 1; i-- > 0;) lists[i]->AddCall(lists[i + 1].get(), {0, 0}, lists[i + 1]->PCFor());
  Ops top;
  top.AddCall(lists[0].get(), {0, 0}, lists[0]->PCFor());
  Reader r;
  r.Reset(&top);
  auto op = r.Decode();
  ASSERT_TRUE(op);
  EXPECT_EQ(op->Data[0], OpPaint);
  EXPECT_FALSE(r.Decode());

  // An aux op's bytes, and references written among them, run to the end of the range.
  Ops path;
  path.BeginMulti();
  path.WriteMulti(1)[0] = OpAux;
  path.WriteMulti(4);
  path.Write1(1, Ref::OfTag(io::event::Tag(&path)))[0] = OpInput;
  path.EndMulti();
  Ops o;
  o.AddCall(&path, {0, 0}, path.PCFor());
  o.Write(1)[0] = OpPaint;
  r.Reset(&o);
  op = r.Decode();
  ASSERT_TRUE(op);
  EXPECT_EQ(op->Data[0], OpAux);
  EXPECT_EQ(op->Data.size(), 6u);
  EXPECT_EQ(op->Refs.size(), 1u);
  op = r.Decode();
  ASSERT_TRUE(op);
  EXPECT_EQ(op->Data[0], OpPaint);
  EXPECT_FALSE(r.Decode());
}

}  // namespace
}  // namespace vetra::internal::ops
