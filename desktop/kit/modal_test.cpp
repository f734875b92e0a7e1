#include "desktop/kit/modal.h"

#include <gtest/gtest.h>

#include "desktop/kit/theme.h"
#include "tests/framedriver/framedriver.h"

namespace korvel::desktop {
namespace {

using vetra::framedriver::Driver;

// A page button under the layer: laid out first, so the layer lies above it.
struct page {
  Clickable btn;
  int clicks = 0;
  layout::Dimensions operator()(layout::Context gtx) {
    while (btn.Clicked(gtx)) clicks++;
    return btn.Layout(gtx, [](layout::Context gtx) { return layout::Dimensions{gtx.Constraints.Max}; });
  }
};

TEST(Scrim, TransparentScrimBlocksAndDismissesPerPress) {
  Driver d({300, 200});
  page pg;
  int scrimTag = 0, dismissed = 0;
  auto frame = [&](layout::Context gtx) {
    pg(gtx);
    return layoutScrim(&scrimTag, {}, [&] { dismissed++; }, gtx);
  };
  d.Frame(frame);
  EXPECT_TRUE(d.Dump("color").empty());
  EXPECT_TRUE(d.Dump("cursor").empty());
  d.Click({100, 100});
  d.Click({150, 50});
  d.Frame(frame);
  EXPECT_EQ(dismissed, 2);
  EXPECT_EQ(pg.clicks, 0);

  // Without a dismiss function the scrim still blocks the page.
  auto still = [&](layout::Context gtx) {
    pg(gtx);
    return layoutScrim(&scrimTag, palette::kModalScrim, nullptr, gtx);
  };
  d.Frame(still);
  EXPECT_EQ(d.Dump("color"), std::vector<std::string>{"color #00000055"});
  d.Click({100, 100});
  d.Frame(still);
  EXPECT_EQ(pg.clicks, 0);
}

TEST(Overlay, OnlyAPressOutsideTheCardDismisses) {
  auto th = detail::newTheme({}, {});
  Driver d({800, 600});
  d.Constraints = layout::Exact({800, 600});
  page pg;
  Editor first, second;
  int scrim = 0, firstHit = 0, secondHit = 0, dismissed = 0;
  first.SingleLine = second.SingleLine = true;
  // A 300 × 220 card centred at (250, 190)-(550, 410): title, two fields 20 dp apart, margins.
  auto card = [&](layout::Context gtx) {
    gtx.Constraints = layout::Exact({300, 220});
    return layoutSurface(
        [&](layout::Context gtx) {
          return layout::Flex{.Axis = layout::Vertical}.Layout(
              gtx, layout::Rigid([&](layout::Context gtx) { return layoutModalTitle(*th, "添加主机", gtx); }),
              gap(20), layout::Rigid([&](layout::Context gtx) {
                return layout::Inset{.Top = {}, .Bottom = {}, .Left = unit::Dp(20), .Right = unit::Dp(20)}.Layout(
                    gtx, [&](layout::Context gtx) { return layoutRoundInput(*th, first, &firstHit, "名称", gtx); });
              }),
              gap(20), layout::Rigid([&](layout::Context gtx) {
                return layout::Inset{.Top = {}, .Bottom = {}, .Left = unit::Dp(20), .Right = unit::Dp(20)}.Layout(
                    gtx, [&](layout::Context gtx) { return layoutRoundInput(*th, second, &secondHit, "地址", gtx); });
              }));
        },
        12, gtx);
  };
  auto frame = [&](layout::Context gtx) {
    pg(gtx);
    return layoutOverlay(&scrim, [&] { dismissed++; }, card, gtx);
  };
  EXPECT_EQ(d.Frame(frame).Size, (vetra::image::Point{800, 600}));
  EXPECT_EQ(d.Dump("color #00000055").size(), 1u);

  // The title row (190..239), the gap between the fields (309..329) and the side margin.
  for (vetra::f32::Point p : {vetra::f32::Point{400, 210}, {400, 320}, {260, 290}}) {
    d.Click(p);
    d.Frame(frame);
    EXPECT_EQ(dismissed, 0) << p.String();
  }
  // The card's fields still take their presses: the second field's press area focuses it.
  d.Click({400, 331});
  d.Frame(frame);
  EXPECT_TRUE(d.Focused(&second));
  EXPECT_EQ(dismissed, 0);
  // Outside the card.
  d.Click({100, 100});
  d.Frame(frame);
  EXPECT_EQ(dismissed, 1);
  EXPECT_EQ(pg.clicks, 0);
}

TEST(Overlay, TitleRow) {
  auto th = detail::newTheme({}, {});
  for (float px : {1.0f, 2.0f}) {
    Driver d({1000, 300}, {.PxPerDp = px, .PxPerSp = px});
    d.Constraints = {{0, 0}, {int(300 * px), 300}};
    auto dims = d.Frame([&](layout::Context gtx) { return layoutModalTitle(*th, "修改团队名称", gtx); });
    // The 48 dp row and the rule under it.
    EXPECT_EQ(dims.Size, (vetra::image::Point{int(300 * px), int(49 * px)})) << px;
    EXPECT_EQ(d.Dump("color #d4d9e1ff").size(), 1u);
  }
}

}  // namespace
}  // namespace korvel::desktop
