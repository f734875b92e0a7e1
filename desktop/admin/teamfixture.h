// The test fixture of the team pages: the fake Trelmar over real HTTP with one team (7) of an
// owner, a team administrator and a plain member, and one account outside it; the App signed
// in as the owner, the frame driver's clock as the App's, dates in UTC, and a route that holds
// its reply until the test releases it.
//
//   class MemberPageTest : public testing::teamFixture {};
//   TEST_F(MemberPageTest, Opens) {
//     auto released = hold("PUT", "/me", userReply(1, "owner@x", "新名字"));
//     ...
//     release.set_value();
//   }
#pragma once

#include <cstdlib>
#include <ctime>
#include <future>
#include <string>

#include "desktop/admin/adminfixture.h"

namespace korvel::desktop::testing {

// 王敏 owns team 7, 赵强 administers it, 李雷 is a member (ID 2, title "开发"); 新人 is in no team.
inline constexpr const char* kTeamData = R"({
  "users": [{"id": 1, "email": "owner@x", "password": "owner-pass-1", "name": "王敏", "default_team": 7},
            {"id": 2, "email": "dev@x", "password": "dev-pass-1", "name": "李雷", "phone": "13800000000",
             "default_team": 7},
            {"id": 3, "email": "admin@x", "password": "admin-pass-1", "name": "赵强", "default_team": 7},
            {"id": 4, "email": "new@x", "password": "new-pass-1", "name": "新人"}],
  "teams": [{"id": 7, "name": "运维组", "owner": "owner@x", "admins": ["admin@x"],
             "members": [{"email": "dev@x", "title": "开发"}]}]
})";

class teamFixture : public adminFixture {
 protected:
  // The store holds `data`, kTeamData unless a page needs its own; the owner signs in.
  explicit teamFixture(const char* data = kTeamData) : adminFixture(data) {
    setenv("TZ", "UTC", 1);
    tzset();
    signIn("owner@x", "owner-pass-1");
  }

  // A route that holds its reply until `release` is set; other requests wait behind it.
  void hold(const char* method, const char* pattern, fixtures::trelmar::Reply reply) {
    std::shared_future<void> released = release.get_future().share();
    srv.Handle(method, pattern, [released, reply](const fixtures::trelmar::Request&) {
      released.wait_for(std::chrono::seconds(30));
      return reply;
    });
  }
  static fixtures::trelmar::Reply userReply(uint64_t id, const char* email, const char* name) {
    return fixtures::trelmar::Reply::Json(
        200, nlohmann::json::parse(service::Encode(service::User{id, email, name}).dump()));
  }
  // The banner's error text, or "" when it shows none.
  std::string errorBanner() {
    snap n = s();
    return n.bannerBad ? n.banner : std::string();
  }
  // Today's date in UTC, as the sheets write it.
  static std::string today() {
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[16];
    std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
    return buf;
  }

  std::promise<void> release;
};

}  // namespace korvel::desktop::testing
