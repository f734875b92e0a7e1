#include "desktop/update.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "desktop/app.h"
#include "desktop/kit/theme.h"
#include "desktop/testing.h"
#include "tests/fixtures/trelmar/server.h"
#include "tests/framedriver/framedriver.h"
#include "toolkit/widget/clickable.h"

namespace korvel::desktop {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace trelmar = fixtures::trelmar;
using vetra::framedriver::Driver;

bool hasLine(const std::vector<std::string>& lines, const std::string& want) {
  return std::ranges::find(lines, want) != lines.end();
}

TEST(Update, ShownVersion) {
  EXPECT_EQ(shownVersion(), "v1.3.1");
  auto th = detail::newTheme({}, {});
  Driver d{{300, 100}};
  d.Constraints = layout::Exact({300, 100});
  d.Frame([&](layout::Context gtx) { return layoutMenuVersion(*th, gtx); });
  EXPECT_EQ(d.Dump("semantic label"), std::vector<std::string>{"semantic label v1.3.1"});
}

TEST(Update, PublishedVersionDecidesTheOffer) {
  struct Case {
    trelmar::Reply reply;
    bool offered;
  };
  const std::vector<Case> cases{
      {trelmar::Reply::Json(200, {{"version", "1.4.0"}}), true},
      {trelmar::Reply::Json(200, {{"version", "2.0.0-beta"}}), true},
      {trelmar::Reply::Json(200, {{"version", "1.3.1"}}), false},
      {trelmar::Reply::Json(200, {{"version", "v1.3"}}), false},
      {trelmar::Reply::Json(200, {{"version", "1.x"}}), false},
      {trelmar::Reply::Text(404, "404 page not found"), false},
  };
  auto th = detail::newTheme({}, {});
  for (const Case& c : cases) {
    trelmar::Server srv;
    srv.Script("GET", "/version", c.reply);
    testing::fakeWindow win;
    auto app = testing::appFor(srv.URL(), &win);
    app->fetchPublishedVersion();
    snap s = app->snapshot();
    EXPECT_EQ(s.updateAvailable, c.offered) << c.reply.body;
    EXPECT_EQ(s.banner, "");
    EXPECT_EQ(win.Count(), c.offered ? 1 : 0);

    Driver d{{1200, 782}};
    d.Constraints = layout::Exact({1200, 782});
    d.Frame([&](layout::Context gtx) { return app->Layout(*th, gtx); });
    EXPECT_TRUE(hasLine(d.Dump("semantic label"), "semantic label v1.3.1"));
    EXPECT_EQ(hasLine(d.Dump("semantic label"), "semantic label new"), c.offered) << c.reply.body;
    EXPECT_EQ(hasLine(d.Dump("color"), "color #f03b30ff"), c.offered) << c.reply.body;
  }
}

TEST(Update, BadgeSize) {
  auto th = detail::newTheme({}, {});
  Driver d{{300, 100}};
  auto badge = [&](int maxWidth, bool hover) {
    d.Constraints = {{0, 0}, {maxWidth, 100}};
    return d.Frame([&](layout::Context gtx) { return layoutUpdateNewBadge(*th, hover, gtx); });
  };
  layout::Dimensions wide = badge(300, false);
  EXPECT_EQ(wide.Size.Y, 18);
  EXPECT_GE(wide.Size.X, 36);
  EXPECT_TRUE(hasLine(d.Dump("color"), "color #f03b30ff"));
  EXPECT_EQ(badge(20, true).Size, (vetra::image::Point{20, 18}));
  EXPECT_TRUE(hasLine(d.Dump("color"), "color #d32a22ff"));
}

TEST(Update, GreyedMenuRowTakesItsPresses) {
  trelmar::Server srv;
  testing::fakeWindow win;
  auto app = testing::appFor(srv.URL(), &win);
  auto th = detail::newTheme({}, {});
  Driver d{{300, 100}};
  d.Constraints = layout::Exact({300, 100});
  vetra::widget::Clickable beneath;
  int clicks = 0;
  auto frame = [&](bool update) {
    d.Frame([&](layout::Context gtx) {
      if (beneath.Clicked(gtx)) clicks++;
      beneath.Layout(gtx, [](layout::Context gtx) { return layout::Dimensions{gtx.Constraints.Max}; });
      gtx.Constraints.Min = {};
      return app->layoutUpdateCheck(*th, update, gtx);
    });
  };
  frame(false);
  EXPECT_TRUE(hasLine(d.Dump("color"), "color #a0a0a0ff"));
  d.Click({20, 10});
  frame(false);
  EXPECT_EQ(clicks, 0);
  // Below the row the press reaches what lies beneath.
  d.Click({20, 90});
  frame(false);
  EXPECT_EQ(clicks, 1);
  // With an update the row is a button in the active colour.
  frame(true);
  EXPECT_TRUE(hasLine(d.Dump("color"), "color #222222ff"));
  EXPECT_TRUE(hasLine(d.Dump("semantic class"), "semantic class Button"));
}

// A logging xdg-open first on PATH.
class OpenURLTest : public ::testing::Test {
 protected:
  fs::path dir;
  std::string oldPath = getenv("PATH") ? getenv("PATH") : "";
  OpenURLTest() {
    char tmpl[] = "/tmp/korvel-open-XXXXXX";
    dir = mkdtemp(tmpl);
    std::ofstream(dir / "xdg-open") << "#!/bin/sh\n"
                                    << "printf '%s\\n' \"$#\" \"$@\" > '" << (dir / "log.tmp").string() << "'\n"
                                    << "mv '" << (dir / "log.tmp").string() << "' '" << (dir / "log").string()
                                    << "'\n";
    fs::permissions(dir / "xdg-open", fs::perms::owner_all);
    setenv("PATH", (dir.string() + ":" + oldPath).c_str(), 1);
  }
  ~OpenURLTest() override {
    setenv("PATH", oldPath.c_str(), 1);
    fs::remove_all(dir);
  }
  // The stub's log once it has written it.
  std::string log() {
    auto end = std::chrono::steady_clock::now() + 30s;
    while (!fs::exists(dir / "log") && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(10ms);
    std::ifstream in(dir / "log");
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
};

TEST_F(OpenURLTest, OneArgumentAndNoShell) {
  ASSERT_TRUE(openURL("  https://site.example/  "));
  EXPECT_EQ(log(), "1\nhttps://site.example/\n");
  fs::remove(dir / "log");
  // Shell syntax reaches the browser as text, never a shell.
  ASSERT_TRUE(openURL("https://site.example/?a=1;touch x&b=$(id)"));
  EXPECT_EQ(log(), "1\nhttps://site.example/?a=1;touch x&b=$(id)\n");
  EXPECT_FALSE(fs::exists("x"));
}

TEST_F(OpenURLTest, BlankAddressAndMissingBrowser) {
  EXPECT_TRUE(openURL(" \t"));
  setenv("PATH", (dir / "none").c_str(), 1);
  EXPECT_FALSE(openURL("https://site.example/"));
  EXPECT_TRUE(openURL(""));
  EXPECT_FALSE(fs::exists(dir / "log"));
}

}  // namespace
}  // namespace korvel::desktop
