#include "toolkit/app/driver.h"

#include <gtest/gtest.h>

namespace {

using namespace vetra::app;

TEST(Driver, HitResize) {
  struct Case {
    int x, y;
    int want;
  };
  const Case cases[] = {
      {0, 0, 1},  {50, 0, 2}, {99, 0, 3},  {99, 50, 4}, {99, 99, 5}, {50, 99, 6},
      {0, 99, 7}, {0, 50, 8}, {50, 50, 0}, {92, 50, 4}, {91, 50, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << "," << c.y);
    EXPECT_EQ(detail::hitResize(c.x, c.y, 100, 100, 8), c.want);
    EXPECT_EQ(detail::hitResize(c.x, c.y, 100, 100, 0), 0);
  }
  EXPECT_EQ(detail::hitResize(0, 0, 0, 100, 8), 0);
}

TEST(Driver, NamesAndViews) {
  EXPECT_EQ(Windowed.String(), "windowed");
  EXPECT_EQ(Maximized.String(), "maximized");
  EXPECT_EQ(WindowMode{4}.String(), "");
  EXPECT_EQ(Orientation{1}.String(), "landscape");
  EXPECT_EQ(Orientation{3}.String(), "");

  EXPECT_FALSE(X11ViewEvent{}.Valid());
  EXPECT_TRUE((X11ViewEvent{.Window = 42}.Valid()));
  EXPECT_FALSE(Valid(ViewEvent(WaylandViewEvent{})));
  int surface;
  EXPECT_TRUE(Valid(ViewEvent(WaylandViewEvent{.Surface = &surface})));

  EXPECT_EQ(detail::cursorName(vetra::io::pointer::CursorDefault), "left_ptr");
  EXPECT_EQ(detail::cursorName(vetra::io::pointer::CursorNone), "");
  EXPECT_EQ(detail::cursorName(vetra::io::pointer::CursorNorthWestSouthEastResize), "bd_double_arrow");
  EXPECT_DEATH(detail::cursorName(vetra::io::pointer::Cursor{26}), "unknown cursor");
}

}  // namespace
