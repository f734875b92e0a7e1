#include "desktop/login.h"

#include <gtest/gtest.h>

#include "desktop/theme.h"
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

}  // namespace
}  // namespace korvel::desktop
