// The test fixture of the member and host actions, the host form and the team hosts page: the
// in-process fake Trelmar with an owner, a host admin and a plain member of two teams, an App
// signed in to one of them, and a frame driver over the signed-in window.
//
//   class HostFormTest : public adminFixture {};
//   TEST_F(HostFormTest, Adds) {
//     signIn("ops@x", "ops-pass-1");
//     frame();
//     press(app->addOpenBtn);
//     ASSERT_TRUE(waitRequest("POST", "/teams/7/terms"));
//   }
#pragma once

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "desktop/app.h"
#include "desktop/kit/theme.h"
#include "desktop/testing.h"
#include "tests/fixtures/trelmar/server.h"
#include "tests/fixtures/trelmar/store.h"
#include "tests/framedriver/framedriver.h"
#include "toolkit/io/key/event.h"

namespace korvel::desktop::testing {

// Team 7 is everybody's default; team 9 is the owner's and the host admin's second team.
inline constexpr const char* kAdminData = R"({
  "users": [{"id": 1, "email": "owner@x", "password": "owner-pass-1", "name": "王敏", "default_team": 7},
            {"id": 2, "email": "ops@x", "password": "ops-pass-1", "name": "运维", "default_team": 7},
            {"id": 3, "email": "dev@x", "password": "dev-pass-1", "name": "张", "default_team": 7},
            {"id": 4, "email": "new@x", "password": "new-pass-1", "name": "新"}],
  "teams": [{"id": 7, "name": "运维组", "owner": "owner@x", "term_admins": ["ops@x"],
             "members": [{"email": "dev@x", "title": "开发"}],
             "terms": [{"id": 3, "mark": "ci", "ip": "10.0.7.3", "port": 0, "user": "ci", "password": "old"}]},
            {"id": 9, "name": "测试组", "owner": "owner@x", "term_admins": ["ops@x"],
             "terms": [{"id": 1, "mark": "web", "ip": "10.0.0.5", "port": 2222, "user": "root", "password": "w"},
                       {"id": 2, "mark": "", "ip": "10.0.0.6", "port": 0, "user": "", "password": "x"},
                       {"id": 4, "mark": "", "ip": "", "user": "", "password": "y"}]}]
})";

class adminFixture : public ::testing::Test {
 protected:
  // Replies held back (hold) and large lists outlast the App's deadlines on a loaded machine.
  patientCalls patient;
  std::filesystem::path root;
  std::unique_ptr<fixtures::trelmar::Store> store;
  fixtures::trelmar::Server srv;
  fakeWindow win;
  std::unique_ptr<App> app;
  std::unique_ptr<material::Theme> th = detail::newTheme({}, {});
  vetra::framedriver::Driver d{{1200, 782}};

  // The store holds `data` (the fake's data format), kAdminData unless a page needs its own.
  explicit adminFixture(const char* data = kAdminData)
      : store(fixtures::trelmar::Store::Load(nlohmann::json::parse(data)).value()) {
    char tmpl[] = "/tmp/korvel-admin-XXXXXX";
    root = mkdtemp(tmpl);
    setenv("XDG_CONFIG_HOME", root.c_str(), 1);
    store->Mount(srv);
    app = appFor(srv.URL(), &win);
    app->now = [this] { return d.Now(); };
    d.Constraints = layout::Exact({1200, 782});
  }
  ~adminFixture() override {
    app.reset();
    std::filesystem::remove_all(root);
  }

  // Signs in (the current team's hosts are loaded by then) and empties the request log.
  void signIn(const char* email, const char* password) {
    app->enter(app->client->Login(app->deadline(kCallDeadline), email, password).value());
    srv.ClearRequests();
  }
  snap s() { return app->snapshot(); }
  std::string tokenNow() {
    std::lock_guard lock(app->mu);
    return app->token;
  }

  // One frame of the signed-in window's content; returns its semantic labels.
  std::vector<std::string> frame() {
    d.Frame([&](layout::Context gtx) { return app->layoutContent(*th, gtx); });
    return d.Dump("semantic label");
  }
  bool shows(const std::string& label) {
    for (const auto& l : d.Dump("semantic label")) {
      if (l == "semantic label " + label) return true;
    }
    return false;
  }
  // Text typed into an editor (its old text replaced), as the input method commits it.
  void type(widget::Editor& ed, std::string_view text) {
    ed.SetText("");
    d.Execute(vetra::io::key::FocusCmd{&ed});
    d.Commit(text);
    frame();
    frame();  // pages read an editor's text before it takes this frame's input
  }
  // A button pressed with the keyboard: laid out, focused, Space.
  void press(widget::Clickable& btn) {
    frame();
    d.Execute(vetra::io::key::FocusCmd{&btn});
    d.Key("Space");
    frame();
  }

  std::vector<std::string> targets() {
    std::vector<std::string> out;
    for (const auto& r : srv.Requests()) out.push_back(r.method + " " + r.target);
    return out;
  }
  std::vector<fixtures::trelmar::Request> requests(std::string_view method, std::string_view path) {
    std::vector<fixtures::trelmar::Request> out;
    for (auto& r : srv.Requests()) {
      if (r.method == method && r.path == path) out.push_back(r);
    }
    return out;
  }
  // Waits until a request of that method and path has arrived (as long as waitUntil waits).
  bool waitRequest(std::string_view method, std::string_view path) {
    for (size_t n = srv.Requests().size(); requests(method, path).empty(); ++n) {
      if (!srv.WaitRequests(n + 1, std::chrono::seconds(120))) return false;
    }
    return true;
  }
  // A route that holds its reply until `release` is set, however long the test takes on a loaded
  // machine; other requests wait behind it (the fake serves one handler at a time). `release`
  // goes before `srv`, so a test that ends without setting it still ends.
  std::shared_future<void> hold(const char* method, const char* pattern, fixtures::trelmar::Reply reply) {
    std::shared_future<void> released = release.get_future().share();
    srv.Handle(method, pattern, [released, reply](const fixtures::trelmar::Request&) {
      released.wait();
      return reply;
    });
    return released;
  }
  std::promise<void> release;
  // Waits until every task the App started has ended (busy released, loads stored).
  bool settle() {
    return waitUntil(win, [&] {
      snap n = s();
      return !n.busy && !n.hostLoading && !n.memberLoading && !n.permLoading;
    });
  }
};

}  // namespace korvel::desktop::testing
