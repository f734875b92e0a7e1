#include "desktop/home/grid.h"

#include <algorithm>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "desktop/kit/theme.h"
#include "desktop/testing.h"
#include "tests/fixtures/trelmar/server.h"
#include "tests/framedriver/framedriver.h"

namespace korvel::desktop {
namespace {

using namespace std::chrono_literals;
using vetra::framedriver::Driver;

std::vector<service::Term> sevenHosts() {
  return {
      {1, "web-1", "10.0.0.5", 22, "root"}, {2, "Gateway", "192.168.1.1", 2222, ""},
      {3, "web-2", "10.0.0.6", 0, "deploy"}, {4, "db", "10.1.0.7", 22, "pg"},
      {5, "", "10.0.0.9", 22, ""},          {6, "缓存", "172.16.0.2", 22, "redis"},
      {7, "backup", "10.0.1.1", 22, "root"},
  };
}

TEST(ServerGrid, ColumnsAndCardWidths) {
  Driver d;
  struct row {
    int width;
    cardGrid want;
  };
  const row rows[] = {
      {1200, {4, 274, 2}},  // 7 hosts: rows of 4 and 3
      {525, {1, 477, 7}},  {526, {2, 230, 4}}, {1000, {3, 305, 3}}, {1100, {4, 249, 2}},
      {48, {1, 1, 7}},      // no room at all: one column 1 px wide
  };
  d.Frame([&](layout::Context gtx) {
    for (const row& r : rows) EXPECT_EQ(gridFor(r.width, 7, gtx), r.want) << r.width;
    return layout::Dimensions{};
  });
}

TEST(ServerFilter, MatchesMarkOrAddressInTheTeamsOrder) {
  const cow<std::vector<service::Term>> all = sevenHosts();
  auto ids = [](const cow<std::vector<service::Term>>& l) {
    std::vector<uint64_t> v;
    for (const auto& t : *l) v.push_back(t.ID);
    return v;
  };
  struct row {
    std::string query;
    std::vector<uint64_t> want;
  };
  const row rows[] = {
      {"10.0.0", {1, 3, 5}},  // a prefix of addresses
      {"WEB", {1, 3}},        // capitals find lower-case marks
      {"gateway", {2}},       // and lower case a capitalised one
      {" 缓存 ", {6}},         // trimmed
      {"zzz", {}},
  };
  for (const row& r : rows) EXPECT_EQ(ids(filterTerms(all, r.query)), r.want) << r.query;
  // A blank query gives the very list back.
  EXPECT_TRUE(filterTerms(all, "").sameAs(all));
  EXPECT_TRUE(filterTerms(all, " \t\u3000").sameAs(all));
}

TEST(ServerCard, AddressLine) {
  EXPECT_EQ(hostLine({1, "web", "10.0.0.5", 2222, "root"}), "root@10.0.0.5");
  EXPECT_EQ(hostLine({1, "web", "10.0.0.5", 2222, ""}), "10.0.0.5");
}

class ServerPageTest : public ::testing::Test {
 protected:
  // A frame of the grid for team 7, whose hosts loaded (or as `s` says).
  std::vector<std::string> frame(const std::vector<service::Term>& hosts, snap s = loaded()) {
    d.Frame([&](layout::Context gtx) { return app->layoutCards(*th, gtx, hosts, s); });
    return d.Dump("semantic label");
  }
  static snap loaded() {
    snap s;
    s.teamID = s.termsTeam = 7;
    return s;
  }
  static bool has(const std::vector<std::string>& labels, const std::string& text) {
    return std::ranges::count(labels, "semantic label " + text) > 0;
  }

  fixtures::trelmar::Server srv;
  testing::fakeWindow win;
  std::unique_ptr<App> app = testing::appFor(srv.URL(), &win);
  std::unique_ptr<material::Theme> th = detail::newTheme({}, {});
  Driver d{{1200, 782}};
  ServerPageTest() { d.Constraints = layout::Exact({1200, 700}); }
};

TEST_F(ServerPageTest, CardsAndEmptyTexts) {
  auto labels = frame(sevenHosts());
  for (const char* text : {"web-1", "root@10.0.0.5", "192.168.1.1", "deploy@10.0.0.6", "10.0.0.9", "编辑", ">_"}) {
    EXPECT_TRUE(has(labels, text)) << text;
  }
  for (const auto& l : labels) EXPECT_EQ(l.find("2222"), std::string::npos) << l;  // never the port
  EXPECT_EQ(std::ranges::count(labels, "semantic label 终端"), 7);

  struct row {
    std::string search;
    std::string shown;
  };
  const row rows[] = {{"zzz", "没有匹配的主机"}, {"", "还没有主机"}, {"   ", "还没有主机"}};
  for (const row& r : rows) {
    app->searchEd.SetText(r.search);
    labels = frame({});
    EXPECT_EQ(labels, std::vector<std::string>{"semantic label " + r.shown}) << r.search;
  }
}

// The empty grid tells a loaded team without hosts from a load that runs or failed.
TEST_F(ServerPageTest, EmptyTextFollowsTheLoad) {
  snap first;  // team 7's first load runs
  first.teamID = 7;
  snap failed = first;
  failed.termsFailed = 7;
  failed.termsErr = "Trelmar 返回 500 Internal Server Error";
  snap otherTeam = failed;  // the list and the failure are another team's
  otherTeam.termsTeam = otherTeam.termsFailed = 8;
  snap reloadFailed = failed;  // an empty list loaded, then a reload failed
  reloadFailed.termsTeam = 7;
  const struct {
    const char* name;
    snap s;
    std::vector<std::string> want;
  } rows[] = {
      {"first load", first, {}},
      {"failed", failed, {"semantic label Trelmar 返回 500 Internal Server Error"}},
      {"another team's", otherTeam, {}},
      {"loaded", loaded(), {"semantic label 还没有主机"}},
      {"reload failed", reloadFailed, {"semantic label Trelmar 返回 500 Internal Server Error"}},
  };
  for (const auto& r : rows) EXPECT_EQ(frame({}, r.s), r.want) << r.name;
  // Another team's cards never show under this one.
  EXPECT_EQ(frame(sevenHosts(), otherTeam), std::vector<std::string>{});
}

TEST_F(ServerPageTest, FilesClosesThePopUps) {
  frame(sevenHosts());
  app->accountOpen = app->addOn = app->splitOn = true;
  app->teamActionID = 5;
  // The first card's "文件": the right half of its button row.
  d.Click({24 + 14 + 119 + 8 + 60, 16 + 180});
  frame(sevenHosts());
  EXPECT_FALSE(app->accountOpen || app->addOn || app->splitOn);
  EXPECT_EQ(app->teamActionID, 0u);
  EXPECT_EQ(app->connecting.load(), 0u);
}

// A listed host whose ID is 0 is kept as an inert card: it reads "终端", never "连接中", and its
// buttons start nothing.
TEST_F(ServerPageTest, HostWithoutIDIsInert) {
  const std::vector<service::Term> hosts{{0, "zero", "10.0.0.1", 22, "root"}, {1, "web-1", "10.0.0.5", 22, "root"}};
  auto labels = frame(hosts);
  EXPECT_EQ(std::ranges::count(labels, "semantic label 终端"), 2);
  EXPECT_FALSE(has(labels, "连接中"));
  d.Click({24 + 14 + 60, 16 + 180});            // its "终端"
  d.Click({24 + 14 + 119 + 8 + 60, 16 + 180});  // its "文件"
  labels = frame(hosts);
  EXPECT_EQ(app->connecting.load(), 0u);
  EXPECT_EQ(std::ranges::count(labels, "semantic label 终端"), 2);
  EXPECT_FALSE(has(labels, "连接中"));
  EXPECT_TRUE(srv.Requests().empty());
}

}  // namespace
}  // namespace korvel::desktop
