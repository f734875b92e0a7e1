#include "desktop/login.h"

#include <cstdio>
#include <optional>

#include <gtest/gtest.h>

#include "desktop/kit/theme.h"
#include "desktop/testing.h"
#include "desktop/update.h"
#include "tests/fixtures/trelmar/server.h"
#include "tests/framedriver/framedriver.h"

namespace korvel::desktop {
namespace {

TEST(Login, AuthMessage) {
  const std::string hint = "注册后会收到激活邮件，验证成功后即可登录。";
  struct Case {
    bool registering;
    std::string info, note, want;
  };
  for (const Case& c : {
           Case{false, "", "", ""},
           Case{true, "", "", hint},
           Case{true, "", "  ", hint},  // a note of spaces is no note
           Case{false, " 已发送 ", "   ", "已发送"},
           Case{true, "已发送", " 密码错误\n", "密码错误"},
       }) {
    EXPECT_EQ(loginAuthMessage(c.registering, c.info, c.note), c.want) << c.note << "|" << c.info;
  }
}

TEST(Login, WordmarkWithoutDisplayFont) {
  // The built-in typeface still draws both parts, each in its own colour.
  auto th = detail::newTheme({}, {});
  vetra::framedriver::Driver d{{400, 100}};
  d.Constraints = layout::Exact({400, 100});
  d.Frame([&](layout::Context gtx) { return layoutWordmark(*th, gtx); });
  EXPECT_EQ(d.Dump("semantic label"), (std::vector<std::string>{"semantic label K", "semantic label orvel"}));
  auto colors = d.Dump("color");
  EXPECT_NE(std::ranges::find(colors, "color #0071ffff"), colors.end());
  EXPECT_NE(std::ranges::find(colors, "color #222222ff"), colors.end());
}

// The x of the offset in force where the frame's ops first hold `line` (transforms are plain
// offsets here); nullopt when no op is that line.
std::optional<float> offsetXAt(const std::vector<std::string>& dump, const std::string& line) {
  std::vector<float> xs{0};
  for (const std::string& l : dump) {
    if (l == line) return xs.back();
    float a, b, x;
    if (std::sscanf(l.c_str(), "transform push [[%f %f %f]", &a, &b, &x) == 3) {
      xs.push_back(xs.back() + x);
    } else if (std::sscanf(l.c_str(), "transform [[%f %f %f]", &a, &b, &x) == 3) {
      xs.back() += x;
    } else if (l == "pop transform" && xs.size() > 1) {
      xs.pop_back();
    }
  }
  return std::nullopt;
}

// The switch link and the version line sit in the middle of the centred card.
TEST(Login, LinkAndVersionAreCentred) {
  fixtures::trelmar::Server srv;
  testing::fakeWindow win;
  auto app = testing::appFor(srv.URL(), &win);
  auto th = detail::newTheme({}, {});
  for (float scale : {1.0f, 2.0f}) {
    SCOPED_TRACE(scale);
    const int width = int(1000 * scale), height = int(800 * scale);
    vetra::framedriver::Driver d{{width, height}, {.PxPerDp = scale, .PxPerSp = scale}};
    d.Constraints = layout::Exact({width, height});
    // The texts' own widths, laid out alone.
    float linkW = 0, versionW = 0;
    d.Frame([&](layout::Context gtx) {
      gtx.Constraints.Min = {};
      vetra::widget::material::LabelStyle l = vetra::widget::material::Label(*th, unit::Sp(14), "注册账号");
      l.LineHeightScale = 1.0f;
      linkW = float(l.Layout(gtx).Size.X);
      versionW = float(layoutVersionLabel(*th, {0, 0, 0, 0xff}, unit::Sp(14), gtx).Size.X);
      return layout::Dimensions{};
    });
    d.Frame([&](layout::Context gtx) { return app->layoutLogin(*th, gtx, app->snapshot()); });
    const auto dump = d.Dump();
    auto link = offsetXAt(dump, "semantic label 注册账号");
    ASSERT_TRUE(link.has_value());
    EXPECT_NEAR(*link + linkW / 2, width / 2.0f, 1.0f) << "the link";
    auto version = offsetXAt(dump, "semantic label " + shownVersion());
    ASSERT_TRUE(version.has_value());
    EXPECT_NEAR(*version + versionW / 2, width / 2.0f, 1.0f) << "the version line";
  }
}

}  // namespace
}  // namespace korvel::desktop
