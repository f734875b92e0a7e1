#include "toolkit/widget/material/theme.h"

#include <gtest/gtest.h>

#include "toolkit/widget/iconvg.h"

namespace vetra::widget::material {
namespace {

TEST(Theme, Defaults) {
  auto th = NewTheme();
  ASSERT_NE(th->Shaper, nullptr);
  EXPECT_EQ(th->Palette.Bg, (NRGBA{0xff, 0xff, 0xff, 0xff}));
  EXPECT_EQ(th->Palette.Fg, (NRGBA{0x00, 0x00, 0x00, 0xff}));
  EXPECT_EQ(th->Palette.ContrastBg, (NRGBA{0x3f, 0x51, 0xb5, 0xff}));
  EXPECT_EQ(th->Palette.ContrastFg, (NRGBA{0xff, 0xff, 0xff, 0xff}));
  EXPECT_EQ(th->TextSize, unit::Sp(16));
  EXPECT_EQ(th->FingerSize, unit::Dp(38));
  EXPECT_TRUE(th->Face.empty());
}

TEST(Theme, BuiltinIconsAreValidIconVG) {
  auto th = NewTheme();
  struct Case {
    const char* name;
    const std::shared_ptr<widget::Icon>& icon;
    size_t size;
  } cases[] = {{"check box checked", th->Icon.CheckBoxChecked, 84},
               {"check box unchecked", th->Icon.CheckBoxUnchecked, 70},
               {"radio checked", th->Icon.RadioChecked, 98},
               {"radio unchecked", th->Icon.RadioUnchecked, 70}};
  for (const auto& c : cases) {
    ASSERT_NE(c.icon, nullptr) << c.name;
    EXPECT_EQ(c.icon->src.size(), c.size) << c.name;
    auto md = DecodeIconVGMetadata(c.icon->src);
    ASSERT_TRUE(md.has_value()) << c.name << ": " << md.error().Message();
    EXPECT_EQ(md->ViewBox.Min, f32::Pt(-24, -24)) << c.name;
    EXPECT_EQ(md->ViewBox.Max, f32::Pt(24, 24)) << c.name;
    EXPECT_EQ(md->Palette[0], (image::color::RGBA{0, 0, 0, 0xff})) << c.name;
    // Cutting the data inside the metadata, or spoiling the magic, is refused.
    std::vector<uint8_t> cut(c.icon->src.begin(), c.icon->src.begin() + 9);
    EXPECT_FALSE(NewIcon(cut).has_value()) << c.name;
    std::vector<uint8_t> spoilt = c.icon->src;
    spoilt[3] = 'g';
    EXPECT_FALSE(NewIcon(spoilt).has_value()) << c.name;
  }
}

}  // namespace
}  // namespace vetra::widget::material
