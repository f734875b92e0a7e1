#include "toolkit/io/input/pointer_queue.h"

#include <gtest/gtest.h>

#include <vector>

namespace vetra::io::input::detail {
namespace {

using pointer::Cursor;

struct Tree {
  pointerQueue q;
  pointerCollector c;
  handlerMap handlers;
  Tree() { c.Reset(&q); }

  // The tags a hit test visits at p, in order.
  std::vector<event::Tag> visit(f32::Point p) const {
    std::vector<event::Tag> tags;
    q.hitTest(p, [&](const hitNode& n) {
      if (n.tag) tags.push_back(n.tag);
      return true;
    });
    return tags;
  }
  void input(const int& tag) { c.inputOp(&tag, handlers[&tag].pointer); }
};

TEST(HitTree, RectangleEdgesAndEllipseCorners) {
  int r = 0, e = 0;
  Tree t;
  t.c.pushArea(areaRect, {{10, 10}, {20, 20}});
  t.input(r);
  t.c.popArea();
  t.c.pushArea(areaEllipse, {{100, 0}, {140, 20}});
  t.input(e);
  t.c.popArea();
  struct Case {
    f32::Point p;
    bool hit;
    const int* tag;
  };
  const Case cases[] = {
      {{10, 10}, true, &r},  {{10, 19.5f}, true, &r}, {{20, 15}, false, &r}, {{15, 20}, false, &r},
      {{9.9f, 15}, false, &r},
      {{100, 10}, true, &e},  {{140, 10}, true, &e},  {{120, 0}, true, &e},   {{120, 20}, true, &e},
      {{100, 0}, false, &e},  {{139.9f, 19.9f}, false, &e}, {{101, 1}, false, &e},
  };
  for (const auto& c : cases) {
    auto tags = t.visit(c.p);
    bool hit = !tags.empty() && tags[0] == event::Tag(c.tag);
    EXPECT_EQ(hit, c.hit) << c.p.String();
  }
}

TEST(HitTree, RootAreaTakesWindowCoordinatesEverywhere) {
  int a = 0;
  Tree t;
  t.input(a);
  EXPECT_EQ(t.visit({-999999, 999999}).size(), 1u);
  EXPECT_TRUE(t.visit({1000000, 0}).empty());
  EXPECT_EQ(t.q.invTransform(t.handlers[&a].pointer.areaPlusOne - 1, {3, 4}), f32::Pt(3, 4));
}

TEST(HitTree, LaterSiblingBlocksUnlessPassThrough) {
  int under = 0, over = 0;
  for (bool pass : {false, true}) {
    Tree t;
    t.c.pushArea(areaRect, {{0, 0}, {10, 10}});
    t.input(under);
    t.c.popArea();
    if (pass) t.c.pass();
    t.c.pushArea(areaRect, {{0, 0}, {10, 10}});
    t.input(over);
    t.c.popArea();
    if (pass) t.c.popPass();
    std::vector<event::Tag> want{&over};
    if (pass) want.push_back(&under);
    EXPECT_EQ(t.visit({5, 5}), want) << "pass " << pass;
  }
}

TEST(HitTree, BlockingHandlerStillReachesItsAncestors) {
  int page = 0, beside = 0, button = 0;
  Tree t;
  t.c.pushArea(areaRect, {{0, 0}, {100, 100}});
  t.input(page);
  t.c.pushArea(areaRect, {{0, 0}, {50, 50}});
  t.input(beside);
  t.c.popArea();
  t.c.pushArea(areaRect, {{0, 0}, {50, 50}});
  t.input(button);
  t.c.popArea();
  t.c.popArea();
  EXPECT_EQ(t.visit({10, 10}), (std::vector<event::Tag>{&button, &page}));
}

TEST(HitTree, TransformsNestedClipsAndCursors) {
  int scaled = 0, inner = 0;
  Tree t;
  t.c.setTrans(f32::AffineId().Scale({}, {2, 2}));
  t.c.pushArea(areaRect, {{0, 0}, {10, 10}});  // window (0,0)-(20,20)
  t.c.cursor(pointer::CursorPointer);
  t.input(scaled);
  t.c.setTrans(f32::AffineId());
  t.c.pushArea(areaRect, {{15, 15}, {40, 40}});  // only (15,15)-(20,20) lies inside the outer clip
  t.input(inner);
  t.c.popArea();
  t.c.popArea();
  auto& sa = t.handlers[&scaled].pointer;
  EXPECT_EQ(t.q.invTransform(sa.areaPlusOne - 1, {8, 6}), f32::Pt(4, 3));
  EXPECT_EQ(t.q.areas()[size_t(sa.areaPlusOne - 1)].bounds(), (image::Rectangle{{0, 0}, {20, 20}}));
  EXPECT_EQ(t.visit({17, 17}), (std::vector<event::Tag>{&inner, &scaled}));
  EXPECT_EQ(t.visit({25, 25}), std::vector<event::Tag>{});
  // The inner area has no cursor of its own and shows its ancestor's.
  EXPECT_EQ(t.q.hitTest({17, 17}, [](const hitNode&) { return true; }), pointer::CursorPointer);
  EXPECT_EQ(t.q.ClipFor(t.handlers[&inner].pointer.areaPlusOne - 1, {{0, 0}, {100, 100}}),
            (image::Rectangle{{0, 0}, {20, 20}}));
}

TEST(HitTree, InnerCursorWins) {
  Tree t;
  t.c.pushArea(areaRect, {{0, 0}, {100, 100}});
  t.c.cursor(pointer::CursorPointer);
  t.c.pushArea(areaRect, {{0, 0}, {10, 10}});
  t.c.cursor(pointer::CursorText);
  t.c.popArea();
  t.c.popArea();
  auto all = [](const hitNode&) { return true; };
  EXPECT_EQ(t.q.hitTest({5, 5}, all), pointer::CursorText);
  EXPECT_EQ(t.q.hitTest({50, 50}, all), pointer::CursorPointer);
  EXPECT_EQ(t.q.hitTest({500, 500}, all), pointer::CursorDefault);
}

TEST(PointerFilter, AddMergeMatchAndClamp) {
  int tag = 0;
  pointerFilter f;
  f.Add(pointer::Filter{&tag, pointer::Scroll, {-5, 0}, {}});
  f.Add(pointer::Filter{&tag, pointer::Press, {0, 20}, {}});
  EXPECT_EQ(f.scrollX, (pointer::ScrollRange{-5, 20}));
  EXPECT_TRUE(f.Matches(pointer::Event{.Kind = pointer::Press}));
  EXPECT_FALSE(f.Matches(pointer::Event{.Kind = pointer::Release}));

  pointerFilter t;
  t.Add(transfer::TargetFilter{&tag, "text/plain"});
  t.Add(transfer::TargetFilter{&tag, "text/plain"});
  EXPECT_EQ(t.targetMimes.size(), 1u);
  pointerFilter src;
  src.Add(transfer::SourceFilter{&tag, "image/png"});
  EXPECT_TRUE(src.Matches(transfer::InitiateEvent{}));
  EXPECT_TRUE(src.Matches(transfer::CancelEvent{}));
  EXPECT_TRUE(src.Matches(transfer::RequestEvent{"image/png"}));
  EXPECT_FALSE(src.Matches(pointer::Event{.Kind = pointer::Cancel}));
  src.Merge(t);
  src.Merge(t);
  EXPECT_EQ(src.targetMimes.size(), 2u);  // merging keeps duplicates

  pointerFilter r;
  r.scrollY = {0, 10};
  auto [left, acc] = r.clampScroll({0, 25});
  EXPECT_EQ(left, f32::Pt(0, 15));
  EXPECT_EQ(acc, f32::Pt(0, 10));
  auto [left2, acc2] = r.clampScroll({0, -3});
  EXPECT_EQ(left2, f32::Pt(0, -3));
  EXPECT_EQ(acc2, f32::Pt(0, 0));
}

TEST(PointerQueue, PushOfDerivedKindsStops) {
  Tree t;
  pointerState s;
  std::vector<taggedEvent> out;
  EXPECT_DEATH(t.q.Push(t.handlers, s, {.Kind = pointer::Enter}, out), "unsupported pointer event type");
  EXPECT_DEATH(t.q.Push(t.handlers, s, {.Kind = pointer::Drag}, out), "unsupported pointer event type");
}

}  // namespace
}  // namespace vetra::io::input::detail
