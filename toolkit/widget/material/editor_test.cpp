#include "toolkit/widget/material/editor.h"

#include <gtest/gtest.h>

#include "tests/framedriver/framedriver.h"
#include "toolkit/widget/material/testtheme.h"
#include "toolkit/widget/label.h"
#include "toolkit/widget/material/label.h"

namespace vetra::widget::material {
namespace {

using framedriver::Driver;

TEST(EditorStyle, ThemeColours) {
  auto th = NewTheme();
  th->Face = "Roboto";
  widget::Editor e;
  EditorStyle s = Editor(*th, &e, "提示");
  EXPECT_EQ(s.Editor, &e);
  EXPECT_EQ(s.Hint, "提示");
  EXPECT_EQ(s.Font, (font::Font{.Typeface = "Roboto"}));
  EXPECT_EQ(s.TextSize, unit::Sp(16));
  EXPECT_EQ(s.Color, (NRGBA{0, 0, 0, 0xff}));
  EXPECT_EQ(s.HintColor, (NRGBA{0, 0, 0, 187}));
  EXPECT_EQ(s.SelectionColor, (NRGBA{0x3f, 0x51, 0xb5, 96}));
  EXPECT_EQ(s.Shaper, th->Shaper.get());
  EXPECT_EQ(s.LineHeight, unit::Sp(0));
  EXPECT_EQ(s.LineHeightScale, 0);
}

TEST(EditorStyle, SelectionColourFollowsTheContext) {
  auto th = testing::BuiltinTheme();
  struct Case {
    bool enabled;
    const char* colour;
  } cases[] = {{true, "color #3f51b560"},
               // The disabled look of #3f51b5 at alpha 96: lum 84, channels (80c + 176·84)/256,
               // alpha 96·160/255.
               {false, "color #4d53723c"}};
  for (const auto& c : cases) {
    widget::Editor e;
    e.PaintSelectionWhenUnfocused = true;
    e.SetText("hello");
    e.SetCaret(0, 5);
    Driver d({300, 100});
    d.Enabled = c.enabled;
    d.Frame([&](layout::Context gtx) { return Editor(*th, &e, "hint").Layout(gtx); });
    auto colours = d.Dump("color");
    EXPECT_NE(std::find(colours.begin(), colours.end(), c.colour), colours.end()) << c.colour;
    EXPECT_EQ(std::find(colours.begin(), colours.end(), "color #000000bb"), colours.end())
        << "no hint over text";
  }
}

TEST(EditorStyle, EmptyEditorIsAsLargeAsItsHint) {
  auto th = testing::BuiltinTheme();
  const std::string hint = "a hint much wider than nothing";
  Driver d({400, 100});
  // The hint's own size, as a label lays it out.
  const layout::Dimensions hintDims = d.Frame([&](layout::Context gtx) {
    return widget::Label{.MaxLines = 1}.Layout(gtx, *th->Shaper, font::Font{}, th->TextSize, hint,
                                               detail::colorMaterial(*gtx.Ops, {}));
  });
  ASSERT_GT(hintDims.Size.X, 50);

  widget::Editor e;
  e.SingleLine = true;
  auto frame = [&](layout::Context gtx) { return Editor(*th, &e, hint).Layout(gtx); };
  layout::Dimensions empty = d.Frame(frame);
  EXPECT_EQ(empty.Size.X, hintDims.Size.X);
  EXPECT_GE(empty.Size.Y, hintDims.Size.Y);
  EXPECT_EQ(d.Dump("color #000000bb").size(), 1u) << "the hint shows";

  e.SetText("x");
  layout::Dimensions typed = d.Frame(frame);
  EXPECT_EQ(typed.Size.X, hintDims.Size.X) << "the minimum stays the hint's";
  EXPECT_TRUE(d.Dump("color #000000bb").empty()) << "the hint is gone";
}

// The hint of a single-line editor keeps to one line; a multi-line editor's hint wraps.
TEST(EditorStyle, HintLineLimitFollowsTheEditor) {
  auto th = testing::BuiltinTheme();
  const std::string hint = "a hint far wider than the narrow field";
  auto emptyHeight = [&](bool singleLine) {
    Driver d({100, 300});
    widget::Editor e;
    e.SingleLine = singleLine;
    return d.Frame([&](layout::Context gtx) { return Editor(*th, &e, hint).Layout(gtx); }).Size.Y;
  };
  Driver d({100, 300});
  const layout::Dimensions oneLine = d.Frame([&](layout::Context gtx) {
    return widget::Label{.MaxLines = 1}.Layout(gtx, *th->Shaper, font::Font{}, th->TextSize, hint,
                                               detail::colorMaterial(*gtx.Ops, {}));
  });
  EXPECT_EQ(emptyHeight(true), oneLine.Size.Y);
  EXPECT_GE(emptyHeight(false), 2 * oneLine.Size.Y);
}

}  // namespace
}  // namespace vetra::widget::material
