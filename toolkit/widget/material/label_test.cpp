#include "toolkit/widget/material/label.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "tests/framedriver/framedriver.h"
#include "toolkit/widget/material/testtheme.h"

namespace vetra::widget::material {
namespace {

using namespace std::chrono_literals;
using framedriver::Driver;
namespace key = io::key;

TEST(LabelStyle, ThemeTextStyles) {
  auto th = NewTheme();
  th->Face = "Roboto";
  LabelStyle b1 = Body1(*th, "一");
  LabelStyle b2 = Body2(*th, "二");
  LabelStyle big = Label(*th, unit::Sp(20), "三");
  EXPECT_EQ(b1.TextSize, unit::Sp(16));
  EXPECT_EQ(b2.TextSize, unit::Sp(14));
  EXPECT_EQ(big.TextSize, unit::Sp(20));
  for (const LabelStyle* s : {&b1, &b2, &big}) {
    EXPECT_EQ(s->Color, (NRGBA{0, 0, 0, 0xff}));
    EXPECT_EQ(s->SelectionColor, (NRGBA{0x3f, 0x51, 0xb5, 96}));
    EXPECT_EQ(s->Font, (font::Font{.Typeface = "Roboto"}));
    EXPECT_EQ(s->Shaper, th->Shaper.get());
    EXPECT_EQ(s->SelectableState, nullptr);
    EXPECT_EQ(s->MaxLines, 0);
    EXPECT_EQ(s->Alignment, text::Start);
    EXPECT_TRUE(s->Truncator.empty());
  }
  EXPECT_EQ(b2.Text, "二");
}

TEST(LabelStyle, PaintsInItsColourAndIsAWidget) {
  auto th = testing::BuiltinTheme();
  Driver d({300, 100});
  LabelStyle s = Body1(*th, "hello");
  s.Color = {0x12, 0x34, 0x56, 0xff};
  layout::Dimensions direct = d.Frame([&](layout::Context gtx) { return s.Layout(gtx); });
  EXPECT_GT(direct.Size.X, 0);
  EXPECT_EQ(d.Dump("color"), (std::vector<std::string>{"color #123456ff"}));
  // Handed out as a layout widget it lays out a copy of itself.
  layout::Widget w = s;
  s.Text = "changed after the copy";
  EXPECT_EQ(d.Frame(w), direct);
}

TEST(LabelStyle, SelectableLabelSelectsByDragAndCopies) {
  auto th = testing::BuiltinTheme();
  widget::Selectable sel;
  Driver d({400, 100});
  auto frame = [&](layout::Context gtx) {
    LabelStyle s = Body1(*th, "copy this text");
    s.SelectableState = &sel;
    return s.Layout(gtx);
  };
  const layout::Dimensions dims = d.Frame(frame);
  EXPECT_EQ(sel.Text(), "copy this text");
  d.Press({1, 8});
  d.Frame(frame);
  d.Move({float(dims.Size.X / 2), 8}, true);
  d.Frame(frame);
  d.Move({float(dims.Size.X + 50), 8}, true);
  d.Frame(frame);
  d.Release({float(dims.Size.X + 50), 8});
  d.Frame(frame);
  EXPECT_EQ(sel.selection(), (std::pair<int, int>{14, 0}));
  d.Key("C", key::ModCtrl);
  d.Frame(frame);
  EXPECT_EQ(d.Window().Clipboard, "copy this text");
  // The selection is painted in the label's selection colour, then the text in its colour.
  auto colours = d.Dump("color");
  ASSERT_EQ(colours.size(), 2u);
  EXPECT_EQ(colours[0], "color #3f51b560");
  EXPECT_EQ(colours[1], "color #000000ff");
}

}  // namespace
}  // namespace vetra::widget::material
