#include "desktop/kit/field.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "desktop/kit/theme.h"
#include "tests/framedriver/framedriver.h"
#include "toolkit/op/clip/clip.h"
#include "toolkit/op/paint/paint.h"

namespace korvel::desktop {
namespace {

using vetra::framedriver::Driver;
using vetra::image::Point;
using vetra::image::Rect;

constexpr NRGBA kFill{0x11, 0x22, 0x33, 0xff};
constexpr NRGBA kBorder{0x44, 0x55, 0x66, 0xff};

std::unique_ptr<Theme> testTheme() { return detail::newTheme({}, {}); }

unit::Metric scale(float px) { return {.PxPerDp = px, .PxPerSp = px}; }

TEST(Painters, RoundedRect) {
  Driver d({100, 100});
  // A transparent black border fills once, whatever its width.
  d.Frame([&](layout::Context gtx) {
    paintRoundedRect(Rect(0, 0, 20, 10), 4, 2, kFill, NRGBA{}, gtx);
    return layout::Dimensions{};
  });
  EXPECT_EQ(d.Dump("color"), std::vector<std::string>{"color #112233ff"});
  // Otherwise the border's shape, then the fill inset by the width over it.
  d.Frame([&](layout::Context gtx) {
    paintRoundedRect(Rect(0, 0, 20, 10), 4, 1, kFill, kBorder, gtx);
    return layout::Dimensions{};
  });
  EXPECT_EQ(d.Dump("c"), (std::vector<std::string>{"clip path (0,0)-(20,10) outline", "color #445566ff",
                                                   "clip path (1,1)-(19,9) outline", "color #112233ff"}));
  // A border wider than half the rectangle: the inner corners swap and the radius stops at 0.
  d.Frame([&](layout::Context gtx) {
    paintRoundedRect(Rect(0, 0, 10, 10), 4, 6, kFill, kBorder, gtx);
    return layout::Dimensions{};
  });
  EXPECT_EQ(d.Dump("clip")[1], "clip rect (4,4)-(6,6)");
}

TEST(Surfaces, SizesAtEachScale) {
  struct Case {
    float px;
    int available;  // dp
    int cardWidth;  // dp
  };
  for (const Case& c : {Case{1, 400, 352}, Case{1, 1000, 380}, Case{1, 40, 380}, Case{2, 400, 352},
                        Case{2, 1000, 380}}) {
    Driver d({4000, 4000}, scale(c.px));
    d.Constraints = {{0, 0}, {int(c.available * c.px), 4000}};
    auto dims = d.Frame([&](layout::Context gtx) {
      return layoutLoginCard([](layout::Context gtx) { return layout::Dimensions{{gtx.Constraints.Min.X, 50}}; },
                             gtx);
    });
    EXPECT_EQ(dims.Size, (Point{int(c.cardWidth * c.px), 50})) << c.px << " " << c.available;
  }
  // A rule is at least one pixel high: 1 dp at 0.5 px/dp rounds to 1, and to 2 at 2 px/dp.
  for (auto [px, h] : {std::pair{0.5f, 1}, {1.0f, 1}, {2.0f, 2}, {0.2f, 1}}) {
    Driver d({300, 100}, scale(px));
    EXPECT_EQ(d.Frame([](layout::Context gtx) { return layoutHairline(gtx); }), (layout::Dimensions{{300, h}})) << px;
    EXPECT_EQ(d.Dump("clip"), std::vector<std::string>{"clip rect (0,0)-(300," + std::to_string(h) + ")"});
  }
}

TEST(Surfaces, CardClipsItsContentInsideTheBorder) {
  Driver d({200, 200});
  auto content = [](Point size) {
    return [size](layout::Context gtx) {
      vetra::op::paint::FillShape(*gtx.Ops, kFill, vetra::op::clip::Rect(Rect(0, 0, size.X, size.Y)).Op());
      return layout::Dimensions{size};
    };
  };
  d.Frame([&](layout::Context gtx) { return layoutSurface(content({100, 60}), 8, gtx); });
  EXPECT_EQ(d.Dump("clip")[2], "clip path (1,1)-(99,59) outline");
  // Content no more than twice the border: replayed without a clip.
  d.Frame([&](layout::Context gtx) { return layoutSurface(content({2, 60}), 8, gtx); });
  EXPECT_EQ(d.Dump("clip").size(), 3u);
}

// The x offset the pill gave its label: the transform pushed right after the button's clip.
int labelX(const std::vector<std::string>& dump) {
  for (size_t i = 0; i + 1 < dump.size(); i++) {
    if (dump[i].starts_with("clip rect (0,0)-") && dump[i + 1].starts_with("transform push [[1 0 ")) {
      return std::stoi(dump[i + 1].substr(std::string("transform push [[1 0 ").size()));
    }
  }
  return -1;
}

TEST(Buttons, PillLabelPlacement) {
  auto th = testTheme();
  for (float px : {1.0f, 2.0f}) {
    Driver d({4000, 200}, scale(px));
    Clickable btn;
    const int w = int(200 * px);
    d.Constraints = {{0, 0}, {w, 200}};
    layout::Dimensions dims = d.Frame([&](layout::Context gtx) { return layoutPrimaryButton(*th, btn, "登录", gtx); });
    EXPECT_EQ(dims.Size, (Point{w, int(40 * px)}));
    int x = labelX(d.Dump());
    EXPECT_GT(x, w / 4);  // a label that fits is centred
    EXPECT_EQ(d.Dump("semantic class"), std::vector<std::string>{"semantic class Button"});
    EXPECT_EQ(d.Dump("cursor"), std::vector<std::string>{"cursor Pointer"});
    d.Frame([&](layout::Context gtx) {
      return layoutCancelButton(*th, btn, "a label far too long for the pill that holds it", gtx);
    });
    EXPECT_EQ(labelX(d.Dump()), int(16 * px));
  }
}

TEST(Buttons, HoverLookFromFocus) {
  auto th = testTheme();
  Driver d({300, 100});
  Clickable pill, outline, quiet, avatar;
  auto frame = [&](layout::Context gtx) {
    layout::Flex{.Axis = layout::Vertical}.Layout(
        gtx, layout::Rigid([&](layout::Context gtx) { return layoutCancelButton(*th, pill, "取消", gtx); }),
        layout::Rigid([&](layout::Context gtx) { return layoutOutlineButton(*th, outline, "编辑", gtx); }),
        layout::Rigid([&](layout::Context gtx) { return layoutQuietButton(*th, quiet, "删除", gtx); }),
        layout::Rigid([&](layout::Context gtx) { return layoutAvatar(*th, avatar, "王", gtx); }));
    return layout::Dimensions{gtx.Constraints.Max};
  };
  auto colors = [&] {
    d.Frame(frame);
    return d.Dump("color");
  };
  auto idle = colors();
  EXPECT_NE(std::ranges::find(idle, "color #d5dbe3ff"), idle.end());
  EXPECT_NE(std::ranges::find(idle, "color #c0c0c0ff"), idle.end());
  auto count = [](const std::vector<std::string>& cs, const std::string& c) { return std::ranges::count(cs, c); };
  EXPECT_EQ(count(idle, "color #c5cdd8ff"), 0);
  // A focused pill or outlined button takes the hover fill and border, the other stays idle.
  for (Clickable* c : {&pill, &outline}) {
    d.Execute(vetra::io::key::FocusCmd{c});
    auto focused = colors();
    EXPECT_EQ(count(focused, "color #c5cdd8ff"), 1);
    EXPECT_EQ(count(focused, "color #f4f7fbff"), 1);
    EXPECT_EQ(count(focused, "color #d5dbe3ff"), 1);
  }
  d.Execute(vetra::io::key::FocusCmd{&quiet});
  auto q = colors();
  EXPECT_NE(std::ranges::find(q, "color #d32f2fff"), q.end());
  // The avatar answers the pointer only.
  d.Execute(vetra::io::key::FocusCmd{&avatar});
  auto a = colors();
  EXPECT_NE(std::ranges::find(a, "color #c73e32ff"), a.end());
  EXPECT_EQ(std::ranges::find(a, "color #e05a45ff"), a.end());
}

class FieldTest : public ::testing::Test {
 protected:
  std::unique_ptr<Theme> th = testTheme();
  Driver d{{300, 100}};
  Editor ed;
  int hit = 0;
  Clickable reveal;
  bool visible = false;

  FieldTest() { ed.SingleLine = true; }
  layout::Dimensions round() {
    return d.Frame([&](layout::Context gtx) { return layoutRoundInput(*th, ed, &hit, "邮箱", gtx); });
  }
  layout::Dimensions password() {
    return d.Frame([&](layout::Context gtx) {
      return layoutRoundPasswordInput(*th, ed, &hit, reveal, visible, "密码", gtx);
    });
  }
};

TEST_F(FieldTest, PressesFocusTheEditor) {
  EXPECT_EQ(round().Size, (Point{300, 40}));
  // In the left margin: nothing.
  d.Click({8, 20});
  round();
  EXPECT_FALSE(d.Focused(&ed));
  // Above the text line: the press area focuses the editor.
  d.Click({150, 3});
  round();
  EXPECT_TRUE(d.Focused(&ed));
  d.Execute(vetra::io::key::FocusCmd{});
  // On the line, right of the (empty) text: the editor itself.
  d.Click({250, 20});
  round();
  EXPECT_TRUE(d.Focused(&ed));
  d.Execute(vetra::io::key::FocusCmd{});
  // A disabled source moves nothing.
  d.Enabled = false;
  d.Click({150, 3});
  round();
  d.Enabled = true;
  EXPECT_FALSE(d.Focused(&ed));
}

TEST_F(FieldTest, HintWhileEmpty) {
  round();
  EXPECT_EQ(d.Dump("semantic label 邮箱").size(), 1u);
  ed.SetText("ops@example.com");
  round();
  EXPECT_TRUE(d.Dump("semantic label 邮箱").empty());
}

TEST_F(FieldTest, PasswordEye) {
  ed.SetText("secret");
  password();
  EXPECT_EQ(ed.Mask, U'•');
  EXPECT_EQ(d.Dump("semantic description"), std::vector<std::string>{"semantic description 显示密码"});
  EXPECT_EQ(d.Dump("stroke").size(), 5u);  // the closed eye: the lid and four lashes
  // The eye button sits at the right end: 6 dp margin, 28 dp wide.
  d.Click({280, 20});
  password();
  EXPECT_TRUE(visible);
  EXPECT_EQ(ed.Mask, 0u);
  EXPECT_EQ(d.Dump("semantic description"), std::vector<std::string>{"semantic description 隐藏密码"});
  EXPECT_EQ(d.Dump("stroke").size(), 1u);  // the open eye's outline (and its ring, filled)
  d.Click({280, 20});
  password();
  EXPECT_FALSE(visible);
  EXPECT_EQ(ed.Mask, U'•');
}

TEST_F(FieldTest, PasswordShownOrHiddenAsksForThePasswordHint) {
  ed.SetText("mima");
  password();
  d.Click({150, 3});
  password();
  ASSERT_TRUE(d.Focused(&ed));
  for (bool shown : {false, true, false}) {
    if (visible != shown) d.Click({280, 20});
    password();
    d.Click({150, 3});  // back into the field
    password();
    EXPECT_EQ(visible, shown);
    EXPECT_EQ(d.Window().Hint, vetra::io::key::HintPassword) << shown;
  }
}

TEST_F(FieldTest, EyeStrokesAndPupilKeepTheirMinimum) {
  for (int size : {8, 16, 64}) {
    d.Frame([&](layout::Context gtx) {
      paintEyeIcon(kFill, size, true, gtx);
      return layout::Dimensions{};
    });
    auto strokes = d.Dump("stroke");
    ASSERT_EQ(strokes.size(), 1u);
    EXPECT_GE(std::stof(strokes[0].substr(7)), 1.2f) << size;
    // The ring: the outer square of side 2r, r at least 2.
    auto clips = d.Dump("clip path");
    ASSERT_GE(clips.size(), 2u);
    int r = std::max(int(0.5f + 0.14f * size), 2), k = size / 2;
    EXPECT_EQ(clips[clips.size() - 2], fmt::format("clip path ({},{})-({},{}) outline", k - r, k - r, k + r, k + r));
  }
}

TEST_F(FieldTest, SearchBoxWidth) {
  struct Case {
    float px;
    int max;  // pixels; 0: no limit
    int want;
  };
  for (const Case& c : {Case{1, 200, 200}, Case{1, 0, 260}, Case{1, 1000, 260}, Case{2, 300, 300}, Case{2, 0, 520}}) {
    Driver d({2000, 200}, scale(c.px));
    d.Constraints = {{0, 0}, {c.max, 200}};
    auto dims = d.Frame([&](layout::Context gtx) { return layoutSearchBox(*th, ed, &hit, "搜索", gtx); });
    EXPECT_EQ(dims.Size, (Point{c.want, int(36 * c.px)})) << c.px << " " << c.max;
  }
}

}  // namespace
}  // namespace korvel::desktop
