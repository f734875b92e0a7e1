#include "toolkit/widget/decorations.h"

#include <gtest/gtest.h>

#include "tests/framedriver/framedriver.h"

namespace vetra::widget {
namespace {

using namespace std::chrono_literals;
using framedriver::Driver;
using namespace io::system;

// A bar of a 100 × 40 move area and three 40 × 40 buttons: minimise, maximise, close.
struct Bar {
  Decorations deco;
  std::vector<Action> got;
  layout::Dimensions operator()(layout::Context gtx) {
    got.push_back(deco.Update(gtx));
    deco.LayoutMove(gtx, [](layout::Context) { return layout::Dimensions{{100, 40}}; });
    int x = 100;
    for (Action a : {ActionMinimize, ActionMaximize, ActionClose}) {
      op::TransformStack t = op::Offset({x, 0}).Push(*gtx.Ops);
      deco.Clickable(a)->Layout(gtx, [](layout::Context) { return layout::Dimensions{{40, 40}}; });
      t.Pop();
      x += 40;
    }
    return {{x, 40}};
  }
};

TEST(Decorations, ButtonsReportTheirActions) {
  Driver d;
  Bar b;
  d.Frame(b);
  EXPECT_EQ(d.ActionAt({50, 20}), ActionMove);
  d.Click({120, 20});
  d.Frame(b);
  EXPECT_EQ(b.got.back(), ActionMinimize);

  d.Advance(1s);
  d.Click({160, 20});
  d.Frame(b);
  EXPECT_EQ(b.got.back(), ActionMaximize);

  // Maximised, the middle button restores.
  b.deco.Maximized = true;
  d.Advance(1s);
  d.Click({160, 20});
  d.Frame(b);
  EXPECT_EQ(b.got.back(), ActionUnmaximize);

  // Two buttons in one frame report both.
  d.Advance(1s);
  d.Click({120, 20});
  d.Click({200, 20});
  d.Frame(b);
  EXPECT_EQ(b.got.back(), ActionMinimize | ActionClose);
}

TEST(Decorations, OneClickPerButtonAndCall) {
  Driver d;
  Bar b;
  d.Frame(b);
  d.Click({200, 20});
  d.Advance(1s);
  d.Click({200, 20});
  d.Frame(b);
  EXPECT_EQ(b.got.back(), ActionClose);
  d.Frame(b);  // the layout drained the second click
  EXPECT_EQ(b.got.back(), Action{});
}

TEST(Decorations, UnmaximizeButtonFollowsTheWindowMode) {
  Driver d;
  Decorations deco;
  Action got;
  auto frame = [&](layout::Context gtx) {
    got = deco.Update(gtx);
    return deco.Clickable(ActionUnmaximize)->Layout(gtx, [](layout::Context) { return layout::Dimensions{{40, 40}}; });
  };
  d.Frame(frame);
  d.Click({20, 20});
  d.Frame(frame);
  EXPECT_EQ(got, ActionMaximize);
  deco.Maximized = true;
  d.Advance(1s);
  d.Click({20, 20});
  d.Frame(frame);
  EXPECT_EQ(got, ActionUnmaximize);
}

TEST(Decorations, ClickableKeepsOneStatePerAction) {
  Decorations deco;
  Clickable* close = deco.Clickable(ActionClose);
  EXPECT_EQ(deco.Clickable(ActionClose), close);
  EXPECT_NE(deco.Clickable(ActionMinimize), close);
  EXPECT_EQ(deco.Clickable(ActionClose), close);
}

TEST(DecorationsDeathTest, NotASingleAction) {
  Decorations deco;
  EXPECT_DEATH(deco.Clickable(ActionMaximize | ActionClose), "not a single action");
  EXPECT_DEATH(deco.Clickable(Action{}), "not a single action");
}

}  // namespace
}  // namespace vetra::widget
