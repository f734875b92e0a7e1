#include "toolkit/layout/list.h"

#include <vector>

#include <gtest/gtest.h>

#include "toolkit/io/input/inputtest.h"

namespace {

using namespace vetra;
using image::Point;
using io::input::inputtest::FakeWindow;

// Lays out list over a 100 × viewport column of n children of the given heights, returning
// the indexes the list asked for.
layout::List vlist(int gap = 0, bool toEnd = false) {
  layout::List l;
  l.Axis = layout::Vertical;
  l.Gap = gap;
  l.ScrollToEnd = toEnd;
  return l;
}

struct Harness {
  FakeWindow w;
  std::vector<int> heights;
  int viewport = 200;
  int minMain = 0;
  layout::Dimensions dims;

  std::vector<int> frame(layout::List& list, int n = -1) {
    if (n < 0) n = static_cast<int>(heights.size());
    std::vector<int> asked;
    w.Frame([&](op::Ops& ops, io::input::Source src) {
      layout::Context gtx;
      gtx.Ops = &ops;
      gtx.Source = src;
      gtx.Metric = {1, 1};
      gtx.Constraints = {{0, minMain}, {100, viewport}};
      dims = list.Layout(gtx, n, [&](layout::Context, int i) {
        asked.push_back(i);
        return layout::Dimensions{{100, heights[static_cast<size_t>(i)]}, 0};
      });
    });
    return asked;
  }
};

TEST(List, EmptyTakesTheMinimum) {
  Harness h;
  h.minMain = 20;
  layout::List list = vlist();
  EXPECT_TRUE(h.frame(list).empty());
  EXPECT_EQ(list.Position.Count, 0);
  EXPECT_EQ(list.Position.Length, 0);
  EXPECT_EQ(h.dims.Size.Y, 20);

  layout::List end = vlist(0, true);
  h.frame(end);
  EXPECT_EQ(h.dims.Size.Y, 200);
}

TEST(List, LaysOutTheVisiblePartAndOneBeyond) {
  Harness h;
  h.heights.assign(20, 50);
  layout::List list = vlist(10);
  EXPECT_EQ(h.frame(list), (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_EQ(list.Position.Count, 4);
  EXPECT_EQ(list.Position.OffsetLast, -30);
  EXPECT_TRUE(list.Position.BeforeEnd);

  // A wheel of 30 px moves Offset to 30.
  h.w.Scroll({10, 10}, {0, 30});
  h.frame(list);
  EXPECT_EQ(list.Position.First, 0);
  EXPECT_EQ(list.Position.Offset, 30);

  // Offset 60 shows child 1 first: the gap goes with the child before it.
  list.Position.Offset = 60;
  h.frame(list);
  EXPECT_EQ(list.Position.First, 1);
  EXPECT_EQ(list.Position.Offset, 0);
}

TEST(List, NoScrollingBeforeTheStart) {
  Harness h;
  h.heights.assign(20, 50);
  layout::List list = vlist();
  h.frame(list);
  h.w.Scroll({10, 10}, {0, -30});
  h.frame(list);
  EXPECT_EQ(list.Position.First, 0);
  EXPECT_EQ(list.Position.Offset, 0);
}

TEST(List, ScrollToEndFollowsTheEnd) {
  Harness h;
  h.heights = {20, 20, 20};
  layout::List list = vlist(0, true);
  h.frame(list);
  EXPECT_FALSE(list.Position.BeforeEnd);
  EXPECT_EQ(list.Position.Offset, -140);  // content sits at the end of the viewport
  EXPECT_EQ(h.dims.Size.Y, 200);

  // Longer than the viewport: shows the end, and keeps showing it as elements arrive.
  h.heights.assign(30, 20);
  h.frame(list);
  EXPECT_EQ(list.Position.First + list.Position.Count, 30);
  EXPECT_FALSE(list.Position.BeforeEnd);
  h.heights.push_back(20);
  h.frame(list);
  EXPECT_EQ(list.Position.First + list.Position.Count, 31);

  // Scrolling back stops following.
  h.w.Scroll({10, 10}, {0, -50});
  h.frame(list);
  EXPECT_TRUE(list.Position.BeforeEnd);
  h.heights.push_back(20);
  h.frame(list);
  EXPECT_LT(list.Position.First + list.Position.Count, 32);
}

TEST(List, FirstBeyondTheCountShowsTheEnd) {
  Harness h;
  h.heights.assign(10, 50);
  layout::List list = vlist();
  list.Position.First = 50;
  h.frame(list);
  EXPECT_EQ(list.Position.First + list.Position.Count, 10);
  EXPECT_FALSE(list.Position.BeforeEnd);
}

TEST(List, LengthAndScrollBy) {
  // 5 of 10 children laid out, 260 px in all, gap 4: 260 × 10 / 5 + 4 × 9.
  Harness h;
  h.heights.assign(10, 52);
  layout::List list = vlist(4);
  EXPECT_EQ(h.frame(list).size(), 5u);
  EXPECT_EQ(list.Position.Length, 556);

  Harness g;
  g.heights.assign(10, 100);
  layout::List l2 = vlist();
  g.frame(l2);
  ASSERT_EQ(l2.Position.Length, 1000);
  l2.ScrollBy(2.5f);
  EXPECT_EQ(l2.Position.First, 2);
  EXPECT_EQ(l2.Position.Offset, 50);
  EXPECT_TRUE(l2.Position.BeforeEnd);
}

TEST(List, CostDoesNotGrowWithTheCount) {
  Harness h;
  h.heights.assign(1000000, 50);
  layout::List list = vlist();
  list.Position.First = 500000;
  auto asked = h.frame(list);
  EXPECT_LE(asked.size(), 6u);
  EXPECT_EQ(list.Position.First, 500000);
}

}  // namespace
