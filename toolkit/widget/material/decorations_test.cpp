#include "toolkit/widget/material/decorations.h"

#include <gtest/gtest.h>

#include "tests/framedriver/framedriver.h"
#include "toolkit/widget/material/testtheme.h"

namespace vetra::widget::material {
namespace {

using namespace std::chrono_literals;
using namespace io::system;
using framedriver::Driver;

struct Bar {
  std::unique_ptr<Theme> th = testing::BuiltinTheme();
  widget::Decorations deco;
  Action actions = ActionMinimize | ActionMaximize | ActionUnmaximize | ActionClose | ActionMove;
  Action got;
  layout::Dimensions operator()(layout::Context gtx) {
    got = deco.Update(gtx);
    return Decorations(*th, &deco, actions, "终端").Layout(gtx);
  }
};

// The stroked outlines, in drawing order (the title's text is filled, not stroked).
std::vector<std::string> glyphs(const Driver& d) {
  const std::vector<std::string> ops = d.Dump();
  std::vector<std::string> strokes;
  for (size_t i = 0; i + 1 < ops.size(); i++) {
    if (ops[i].starts_with("segments") && ops[i + 1].starts_with("stroke")) strokes.push_back(ops[i]);
  }
  return strokes;
}

// Open contours end with a gap segment back to their start.
const std::string kMinimize = "segments L(4,16)-(12,16) G(12,16)-(4,16)";
const std::string kMaximize = "segments L(4,4)-(16,4) L(16,4)-(16,16) L(16,16)-(4,16) L(4,16)-(4,4)";
const std::string kRestoreBack = "segments L(4,4)-(12,4) L(12,4)-(12,12) L(12,12)-(4,12) L(4,12)-(4,4)";
const std::string kRestoreFront = "segments L(8,8)-(16,8) L(16,8)-(16,16) L(16,16)-(8,16) L(8,16)-(8,8)";
const std::string kClose = "segments L(4,4)-(16,16) G(16,16)-(4,4) / L(16,4)-(4,16) G(4,16)-(16,4)";

TEST(DecorationsStyle, ThreeButtonsInOrderAfterTheMoveArea) {
  Driver d({400, 100});
  Bar b;
  const layout::Dimensions dims = d.Frame(b);
  EXPECT_EQ(dims.Size.X, 400);
  EXPECT_EQ(dims.Size.Y, 40);
  EXPECT_EQ(d.Dump("action"), (std::vector<std::string>{"action ActionMove", "action ActionMinimize",
                                                         "action ActionMaximize", "action ActionClose"}));
  EXPECT_EQ(glyphs(d), (std::vector<std::string>{kMinimize, kMaximize, kClose}));
  EXPECT_EQ(d.Dump("clip rect (4,4)-(16,8)").size(), 1u);  // the maximise glyph's heavier top edge
  // 40 × 40 buttons at the right end; the title cell takes the rest.
  EXPECT_EQ(d.ActionAt({10, 20}), ActionMove);
  EXPECT_EQ(d.ActionAt({279, 20}), ActionMove);
  EXPECT_EQ(d.ActionAt({300, 20}), ActionMinimize);
  EXPECT_EQ(d.ActionAt({340, 20}), ActionMaximize);
  EXPECT_EQ(d.ActionAt({399, 39}), ActionClose);
  // The bar's fill comes first, in the contrast colour; the glyphs in the contrast foreground.
  EXPECT_EQ(d.Dump()[1], "color #3f51b5ff");
  EXPECT_EQ(d.Dump("color #ffffffff").size(), 4u);  // the title and three buttons
}

TEST(DecorationsStyle, ButtonsReportTheirActions) {
  Driver d({400, 100});
  Bar b;
  d.Frame(b);
  d.Click({300, 20});
  d.Frame(b);
  EXPECT_EQ(b.got, ActionMinimize);
  d.Advance(1s);
  d.Click({340, 20});
  d.Frame(b);
  EXPECT_EQ(b.got, ActionMaximize);

  // Maximised: the middle button shows the restore glyph and reports ActionUnmaximize.
  b.deco.Maximized = true;
  d.Advance(1s);
  d.Frame(b);
  EXPECT_EQ(glyphs(d), (std::vector<std::string>{kMinimize, kRestoreBack, kRestoreFront, kClose}));
  d.Click({340, 20});
  d.Frame(b);
  EXPECT_EQ(b.got, ActionUnmaximize);
}

TEST(DecorationsStyle, TwoClicksOnCloseInOneFrame) {
  Driver d({400, 100});
  Bar b;
  d.Frame(b);
  d.Click({380, 20});
  d.Advance(1s);
  d.Click({380, 20});
  d.Frame(b);
  EXPECT_EQ(b.got, ActionClose);
  d.Frame(b);  // the layout after the first Update drained the second click
  EXPECT_EQ(b.got, Action{});
}

TEST(DecorationsStyle, OnlyTheAskedButtons) {
  Driver d({400, 100});
  Bar b;
  b.actions = ActionClose;
  d.Frame(b);
  EXPECT_EQ(glyphs(d), (std::vector<std::string>{kClose}));
  EXPECT_EQ(d.ActionAt({340, 20}), ActionMove);
  EXPECT_EQ(d.ActionAt({380, 20}), ActionClose);
}

TEST(DecorationsStyle, GlyphsScaleWithTheMetric) {
  Driver d({400, 100}, {.PxPerDp = 2, .PxPerSp = 2});
  layout::Dimensions dims = d.Frame([](layout::Context gtx) { return detail::minimizeWindow(gtx); });
  EXPECT_EQ(dims, (layout::Dimensions{{40, 40}, 0}));
  EXPECT_EQ(d.Dump(), (std::vector<std::string>{"path", "segments L(8,32)-(24,32) G(24,32)-(8,32)", "stroke 4",
                                               "clip path (6,30)-(26,34)", "paint", "pop clip"}));
}

}  // namespace
}  // namespace vetra::widget::material
