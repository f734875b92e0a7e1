// Tests only: the fixtures of the tests that run an App against the in-process fake Trelmar.
// configHome: a configuration folder of the test's own (XDG_CONFIG_HOME), removed at the end.
// appFixture: that folder, the fake holding the test's data, a fake window and a real App on
// them. homeFrameFixture adds the program's theme and a frame driver whose clock is the App's,
// for tests of whole home frames.
//
//   class MenuTest : public homeFrameFixture {
//    protected:
//     MenuTest() : homeFrameFixture(nlohmann::json::parse(kData)) { signIn("owner@x", "pw"); }
//   };
//   TEST_F(MenuTest, Opens) { d.Click({1158, 36}); EXPECT_TRUE(has(frame(), "semantic label 个人中心")); }
#pragma once

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "desktop/app.h"
#include "desktop/kit/theme.h"
#include "desktop/testing.h"
#include "tests/fixtures/trelmar/server.h"
#include "tests/fixtures/trelmar/store.h"
#include "tests/framedriver/framedriver.h"

namespace korvel::desktop::testing {

class configHome {
 public:
  configHome() {
    char tmpl[] = "/tmp/korvel-test-XXXXXX";
    root_ = mkdtemp(tmpl);
    setenv("XDG_CONFIG_HOME", root_.c_str(), 1);
  }
  ~configHome() { std::filesystem::remove_all(root_); }
  configHome(const configHome&) = delete;
  configHome& operator=(const configHome&) = delete;

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path dir() const { return root_ / "korvel"; }
  std::filesystem::path file() const { return dir() / "session.json"; }

 private:
  std::filesystem::path root_;
};

class appFixture : public ::testing::Test {
 protected:
  explicit appFixture(const nlohmann::json& data) : store(fixtures::trelmar::Store::Load(data).value()) {
    store->Mount(srv);
    app = appFor(srv.URL(), &win);
  }
  // The App's tasks end before the fake and the folder go.
  ~appFixture() override { app.reset(); }

  // Signs in as the login screen would and empties the request log.
  void signIn(const std::string& email, const std::string& password) {
    app->enter(app->client->Login(app->deadline(kCallDeadline), email, password).value());
    srv.ClearRequests();
  }
  snap s() { return app->snapshot(); }

  configHome home;
  std::unique_ptr<fixtures::trelmar::Store> store;
  fixtures::trelmar::Server srv;
  fakeWindow win;
  std::unique_ptr<App> app;
};

class homeFrameFixture : public appFixture {
 protected:
  // The driver's constraints start loose up to `size`; a test that wants them exact sets them.
  explicit homeFrameFixture(const nlohmann::json& data, vetra::image::Point size = {1200, 782})
      : appFixture(data), d(size) {
    app->now = [this] { return d.Now(); };
  }
  // The App, whose clock is the driver's, ends before the driver and the theme go.
  ~homeFrameFixture() override { app.reset(); }

  // One home frame of the App's snapshot, or of the one given; returns the whole dump.
  std::vector<std::string> frame() { return frameWith(app->snapshot()); }
  std::vector<std::string> frameWith(const snap& s) {
    d.Frame([&](layout::Context gtx) { return app->layoutHome(*th, gtx, s); });
    return d.Dump();
  }
  static bool has(const std::vector<std::string>& dump, const std::string& line) {
    return std::ranges::find(dump, line) != dump.end();
  }

  std::unique_ptr<material::Theme> th = detail::newTheme({}, {});
  vetra::framedriver::Driver d;
};

}  // namespace korvel::desktop::testing
