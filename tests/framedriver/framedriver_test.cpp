#include "tests/framedriver/framedriver.h"

#include <gtest/gtest.h>

#include "toolkit/io/pointer/cursor.h"
#include "toolkit/io/semantic/semantic.h"
#include "toolkit/io/system/action.h"
#include "toolkit/op/clip/clip.h"
#include "toolkit/op/paint/paint.h"
#include "toolkit/font/builtin/builtin.h"
#include "toolkit/text/shaper.h"
#include "toolkit/widget/clickable.h"
#include "toolkit/widget/editor.h"

namespace vetra::framedriver {
namespace {

using namespace std::chrono_literals;

struct Button {
  widget::Clickable btn;
  std::vector<widget::ClickResult> clicks;

  layout::Dimensions operator()(layout::Context gtx) {
    while (auto c = btn.Update(gtx)) clicks.push_back(*c);
    return btn.Layout(gtx, [](layout::Context gtx) {
      op::paint::FillShape(*gtx.Ops, {0x11, 0x22, 0x33, 0xff}, op::clip::Rect(image::Rect(0, 0, 50, 20)).Op());
      return layout::Dimensions{{50, 20}};
    });
  }
};

TEST(Driver, LaysOutAndDumpsTheFrame) {
  Driver d({200, 100});
  Button b;
  EXPECT_EQ(d.Frame([&](layout::Context gtx) {
    EXPECT_EQ(gtx.Constraints, (layout::Constraints{{0, 0}, {200, 100}}));
    EXPECT_EQ(gtx.Now, d.Now());
    return b(gtx);
  }),
            (layout::Dimensions{{50, 20}}));
  EXPECT_EQ(d.Dump(), (std::vector<std::string>{
                          "clip rect (0,0)-(50,20)",
                          "semantic enabled true",
                          "input",
                          "input",
                          "clip rect (0,0)-(50,20)",
                          "color #112233ff",
                          "paint",
                          "pop clip",
                          "pop clip",
                      }));
  EXPECT_EQ(d.Dump("color"), (std::vector<std::string>{"color #112233ff"}));
}

TEST(Driver, DumpsSemanticTextsCursorsAndGradients) {
  Driver d({100, 100});
  d.Frame([](layout::Context gtx) {
    op::clip::Stack c = op::clip::Rect(image::Rect(0, 0, 40, 40)).Push(*gtx.Ops);
    io::semantic::LabelOp{"保存"}.Add(*gtx.Ops);
    io::semantic::DescriptionOp{"显示密码"}.Add(*gtx.Ops);
    io::pointer::CursorPointer.Add(*gtx.Ops);
    op::paint::LinearGradientOp{.StartPoint = {0, 0.5f},
                                .StartColor = {0xff, 0xff, 0xff, 0xff},
                                .EndPoint = {0, 40},
                                .EndColor = {0x00, 0x71, 0xff, 0x80}}
        .Add(*gtx.Ops);
    c.Pop();
    return layout::Dimensions{{40, 40}};
  });
  EXPECT_EQ(d.Dump(), (std::vector<std::string>{
                          "clip rect (0,0)-(40,40)",
                          "semantic label 保存",
                          "semantic description 显示密码",
                          "cursor Pointer",
                          "gradient (0,0.5) #ffffffff - (0,40) #0071ff80",
                          "pop clip",
                      }));
}

TEST(Driver, PointerEventsCarryTheClock) {
  Driver d;
  Button b;
  d.Frame(b);
  // Two clicks in the same instant are a double click ...
  d.Click({10, 10});
  d.Click({10, 10});
  d.Frame(b);
  // ... and two a second apart are two single clicks.
  d.Advance(1s);
  d.Click({10, 10});
  d.Advance(1s);
  d.Click({10, 10});
  d.Frame(b);
  ASSERT_EQ(b.clicks.size(), 4u);
  EXPECT_EQ(b.clicks[0].NumClicks, 1);
  EXPECT_EQ(b.clicks[1].NumClicks, 2);
  EXPECT_EQ(b.clicks[2].NumClicks, 1);
  EXPECT_EQ(b.clicks[3].NumClicks, 1);
  // A click outside the area reaches nothing.
  d.Click({100, 50});
  d.Frame(b);
  EXPECT_EQ(b.clicks.size(), 4u);
}

TEST(Driver, KeysReachTheFocusedWidget) {
  Driver d;
  Button b;
  d.Frame(b);
  d.Execute(io::key::FocusCmd{&b.btn});
  EXPECT_TRUE(d.Focused(&b.btn));
  d.Key("Space");
  d.Frame(b);
  ASSERT_EQ(b.clicks.size(), 1u);
  // Tab with nothing else focusable moves the focus away and back onto the button.
  d.Key("Tab");
  EXPECT_TRUE(d.Focused(&b.btn));
}

TEST(Driver, DisabledFramesAndWindowAnswers) {
  Driver d({300, 40}, {.PxPerDp = 2, .PxPerSp = 2});
  Button b;
  d.Enabled = false;
  d.Frame([&](layout::Context gtx) {
    EXPECT_EQ(gtx.Dp(unit::Dp(5)), 10);
    EXPECT_FALSE(gtx.Enabled());
    return b(gtx);
  });
  EXPECT_EQ(d.Dump("semantic"), (std::vector<std::string>{"semantic enabled false"}));
  d.Click({10, 10});
  d.Frame(b);
  EXPECT_TRUE(b.clicks.empty());

  d.Enabled = true;
  d.Frame([&](layout::Context gtx) {
    op::clip::Stack c = op::clip::Rect(image::Rect(0, 0, 40, 40)).Push(*gtx.Ops);
    io::system::ActionInputOp{io::system::ActionMove}.Add(*gtx.Ops);
    c.Pop();
    gtx.Execute(op::InvalidateCmd{});
    return layout::Dimensions{{40, 40}};
  });
  EXPECT_EQ(d.ActionAt({20, 20}), io::system::ActionMove);
  EXPECT_EQ(d.ActionAt({60, 20}), std::nullopt);
  EXPECT_TRUE(d.Window().WantsFrame);
  EXPECT_EQ(d.Window().WakeAt, layout::Time{});
}

// Two buttons where a click on the second one marks both: laid out in order, the first one is
// drawn before the click is seen, so the frame is not what its state draws. Taking the input
// before drawing settles it.
TEST(Driver, SettledFindsAFrameDrawnBeforeItsState) {
  for (const bool inputFirst : {false, true}) {
    SCOPED_TRACE(inputFirst);
    Driver d({200, 100});
    widget::Clickable a, b;
    bool marked = false;
    auto frame = [&](layout::Context gtx) {
      if (inputFirst) {
        while (b.Update(gtx)) marked = true;
      }
      auto look = [&](widget::Clickable& c, int x) {
        op::TransformStack t = op::Offset({x, 0}).Push(*gtx.Ops);
        if (&c == &b) {
          while (b.Update(gtx)) marked = true;
        }
        c.Layout(gtx, [&](layout::Context gtx) {
          const uint8_t v = marked ? 0xff : 0x11;
          op::paint::FillShape(*gtx.Ops, {v, v, v, 0xff}, op::clip::Rect(image::Rect(0, 0, 50, 20)).Op());
          return layout::Dimensions{{50, 20}};
        });
        t.Pop();
      };
      look(a, 0);
      look(b, 60);
      return layout::Dimensions{{110, 20}};
    };
    d.Frame(frame);
    EXPECT_EQ(d.Settled(frame), "");
    d.Click({70, 10});
    d.Frame(frame);
    EXPECT_TRUE(marked);
    EXPECT_EQ(d.Settled(frame).empty(), inputFirst) << d.Settled(frame);
  }
}

TEST(Driver, InputMethodAndClipboardReachAnEditor) {
  static text::Shaper shaper =
      text::NewShaper({text::NoSystemFonts(), text::WithCollection(font::builtin::Collection())});
  Driver d({300, 40});
  widget::Editor e;
  auto frame = [&](layout::Context gtx) {
    while (e.Update(gtx)) {
    }
    op::CallOp material = op::Record(*gtx.Ops).Stop();
    return e.Layout(gtx, &shaper, font::Font{}, unit::Sp(16), material, material);
  };
  d.Frame(frame);
  d.Execute(io::key::FocusCmd{&e});
  d.Frame(frame);
  d.Commit("你好");
  d.Frame(frame);
  EXPECT_EQ(e.Text(), "你好");

  d.Key("A", io::key::ModCtrl);
  d.Key("C", io::key::ModCtrl);
  d.Frame(frame);
  EXPECT_EQ(d.Window().Clipboard, "你好");

  d.Window().Clipboard = "世界";
  d.Key(std::string(io::key::NameEnd));
  d.Key("V", io::key::ModCtrl);
  d.Frame(frame);  // the editor asks for the clipboard; the window answers after the frame
  d.Frame(frame);
  EXPECT_EQ(e.Text(), "你好世界");
}

}  // namespace
}  // namespace vetra::framedriver
