#include "toolkit/widget/scrollbar.h"

#include <gtest/gtest.h>

#include "tests/framedriver/framedriver.h"
#include "toolkit/op/clip/clip.h"

namespace vetra::widget {
namespace {

using namespace std::chrono_literals;
using framedriver::Driver;

// A vertical bar 10 × 100 px over the viewport [start, end], registered as a style does: the
// drag handler under the track's click handler, which lets events through.
struct Bar {
  Scrollbar sb;
  float start = 0, end = 0.25f;
  layout::Dimensions operator()(layout::Context gtx) {
    gtx.Constraints = layout::Exact({10, 100});
    sb.Update(gtx, layout::Vertical, start, end);
    op::Ops& o = *gtx.Ops;
    const op::clip::Rect r(image::Rect(0, 0, 10, 100));
    op::clip::Stack c1 = r.Push(o);
    sb.AddDrag(o);
    op::PassStack pass = op::PassOp{}.Push(o);
    op::clip::Stack c2 = r.Push(o);
    sb.AddTrack(o);
    c2.Pop();
    pass.Pop();
    c1.Pop();
    return {{10, 100}};
  }
};

TEST(Scrollbar, TrackClickCentresOnThePoint) {
  Driver d;
  Bar b;
  d.Frame(b);
  d.Click({5, 80});
  d.Frame(b);
  // 0.8 − 0.25 / 2 − 0, below the limit 1 − 0.25.
  EXPECT_FLOAT_EQ(b.sb.ScrollDistance(), 0.675f);
  // The request holds for one frame only.
  d.Frame(b);
  EXPECT_EQ(b.sb.ScrollDistance(), 0);

  // Near the end the jump stops at the end.
  d.Advance(1s);
  d.Click({5, 99});
  d.Frame(b);
  EXPECT_FLOAT_EQ(b.sb.ScrollDistance(), 0.75f);
  // Near the start of a viewport further on, at the start.
  b.start = 0.5f, b.end = 0.75f;
  d.Advance(1s);
  d.Click({5, 1});
  d.Frame(b);
  EXPECT_FLOAT_EQ(b.sb.ScrollDistance(), -0.5f);
}

TEST(Scrollbar, ClicksThatDoNotJump) {
  struct Case {
    const char* name;
    f32::Point at;
    io::key::Modifiers mods;
  };
  const Case cases[] = {
      {"inside the thumb", {5, 20}, {}},
      {"with Shift", {5, 80}, io::key::ModShift},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Driver d;
    Bar b;
    d.Frame(b);
    d.Click(c.at, c.mods);
    d.Frame(b);
    EXPECT_EQ(b.sb.ScrollDistance(), 0);
  }
  // The second click of a double click: the first jumps, the second does not move further.
  Driver d;
  Bar b;
  d.Frame(b);
  d.Click({5, 80});
  d.Click({5, 80});
  d.Frame(b);
  EXPECT_FLOAT_EQ(b.sb.ScrollDistance(), 0.675f);
}

TEST(Scrollbar, DragPinsAtTheStartAndAbsorbsTheExcess) {
  Driver d;
  Bar b;
  b.start = 0.5f, b.end = 0.75f;
  d.Frame(b);
  d.Press({5, 60});  // on the thumb
  d.Move({5, 70}, true);
  d.Frame(b);
  EXPECT_EQ(b.sb.ScrollDistance(), 0);  // the first drag only starts it

  d.Move({5, 10}, true);  // 60 % up, but only 50 % of content lies before the viewport
  d.Frame(b);
  EXPECT_FLOAT_EQ(b.sb.ScrollDistance(), -0.5f);
  b.start = 0, b.end = 0.25f;  // the list scrolled

  // The limit was hit at 20 %: moving back to 15 % and then 20 % does not scroll ...
  d.Move({5, 15}, true);
  d.Frame(b);
  EXPECT_EQ(b.sb.ScrollDistance(), 0);
  d.Move({5, 20}, true);
  d.Frame(b);
  EXPECT_NEAR(b.sb.ScrollDistance(), 0, 1e-6);
  // ... past it, it does.
  d.Move({5, 30}, true);
  d.Frame(b);
  EXPECT_NEAR(b.sb.ScrollDistance(), 0.1f, 1e-6);

  d.Release({5, 30});
  d.Frame(b);
  d.Move({5, 60});
  d.Frame(b);
  EXPECT_EQ(b.sb.ScrollDistance(), 0);
}

TEST(Scrollbar, PressOnTheTrackThenDragJumps) {
  Driver d;
  Bar b;
  d.Frame(b);
  d.Press({5, 90});
  d.Move({5, 91}, true);
  d.Frame(b);
  EXPECT_FLOAT_EQ(b.sb.ScrollDistance(), 0.75f);  // centred on 91 %, held at the end
}

}  // namespace
}  // namespace vetra::widget
