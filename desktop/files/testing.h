// Test helpers of the file page: a fixture with the sshd fixture as team 7's host 3 ("web"),
// the owner signed in through the in-process fake Trelmar, and the host's file session open on
// its login folder.
//
//   class MyTest : public files::testing::FilePageFixture {};
//   TEST_F(MyTest, Lists) { app_->openFilePath(sshd_->Home().string()); ... }
#pragma once

#include <memory>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "desktop/app.h"
#include "desktop/testing.h"
#include "sshsess/testing.h"
#include "tests/fixtures/trelmar/server.h"
#include "tests/fixtures/trelmar/store.h"

namespace korvel::desktop::testing {

class FilePageFixture : public sshsess::testing::SshdTest {
 protected:
  void SetUp() override {
    sshsess::testing::SshdTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    nlohmann::json host = {{"id", 3},          {"mark", "web"},          {"ip", "127.0.0.1"},
                           {"port", sshd_->Port()}, {"user", sshd_->User()}, {"password", sshd_->Password()}};
    nlohmann::json data = {
        {"users", {{{"id", 1}, {"email", "owner@x"}, {"password", "owner-pass-1"}, {"name", "王敏"}, {"default_team", 7}}}},
        {"teams", {{{"id", 7}, {"name", "运维组"}, {"owner", "owner@x"}, {"terms", {host}}}}},
    };
    store_ = fixtures::trelmar::Store::Load(data).value();
    srv_ = std::make_unique<fixtures::trelmar::Server>();
    store_->Mount(*srv_);
    app_ = appFor(srv_->URL(), &win_);
    app_->enter(app_->client->Login(app_->deadline(kCallDeadline), "owner@x", "owner-pass-1").value());
    ASSERT_TRUE(waitUntil(win_, [&] { return app_->snapshot().terms->size() == 1; }));
    app_->resetFileUI();
    app_->openFiles(3);
    ASSERT_TRUE(app_->snapshot().fileErr.empty()) << app_->snapshot().fileErr;
  }
  void TearDown() override {
    app_.reset();
    srv_.reset();
    sshsess::testing::SshdTest::TearDown();
  }

  std::unique_ptr<fixtures::trelmar::Store> store_;
  std::unique_ptr<fixtures::trelmar::Server> srv_;
  fakeWindow win_;
  std::unique_ptr<App> app_;
};

}  // namespace korvel::desktop::testing
