// BM_PermFrame: one whole frame of the signed-in window (Layout at 1200 × 782 px, 1 px per dp)
// in the frame driver on the team permissions page, with 3 sections of 1,000 holders and 5,000
// members, and the same frames with 10 holders a section and 50 members: idle at the top,
// scrolled to the middle of the body, and with section 0's candidates menu open on the query
// "1" (its field scrolled into view). Limit 16.7 ms a frame; goal under 4 ms in every case, and
// the large page within 3 times the small one (holder rows outside the visible band are not
// laid out; per member the open menu pays only the candidate rule).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "desktop/app.h"
#include "desktop/kit/theme.h"
#include "tests/framedriver/framedriver.h"

namespace {

using namespace korvel;
namespace layout = vetra::layout;

enum class mode { idle = 0, middle = 1, menu = 2 };

service::PermView permView(int holders, int members) {
  service::PermView v;
  const char* keys[] = {"team_admin", "term_admin", "term_login"};
  const char* titles[] = {"团队管理员", "主机管理员", "使用所有主机"};
  for (int s = 0; s < 3; s++) {
    service::PermSection sec{.Code = s + 1, .Key = keys[s], .Title = titles[s], .Desc = "管理团队的权限，查看命令审计"};
    for (int i = 0; i < holders; i++) {
      // Every other member holds it, so half of them are still candidates.
      const uint64_t user = uint64_t(2 * i + 1);
      sec.Holders.push_back({.ID = uint64_t(s * 100000 + i + 1), .UserID = user,
                             .Name = "成员" + std::to_string(user), .Type = "single_user"});
    }
    v.Sections.push_back(std::move(sec));
  }
  for (int i = 0; i < members; i++) {
    v.Members.push_back({.ID = uint64_t(i + 1), .Name = "成员" + std::to_string(i + 1),
                         .Email = "member" + std::to_string(i + 1) + "@example.com"});
  }
  return v;
}

void BM_PermFrame(benchmark::State& st) {
  const int holders = int(st.range(0)), members = int(st.range(1));
  const auto m = mode(st.range(2));
  auto app = desktop::newApp(nullptr, nullptr, "http://127.0.0.1:7070");
  service::PermView v = permView(holders, members);
  {
    std::lock_guard lock(app->mu);
    app->screen = desktop::screenHome;
    app->token = "t";
    app->email = "owner@example.com";
    app->teams = std::vector<service::Team>{{.ID = 1, .Name = "运维组"}};
    app->teamID = 1;
    app->page = desktop::pageTeamPerm;
    app->permTeamID = 1;
    app->permSections = std::move(v.Sections);
    app->permMembers = std::move(v.Members);
  }
  app->platformDecorated = true;  // the content alone, as under a decorating desktop
  static const auto th = desktop::NewTheme();
  vetra::framedriver::Driver d({1200, 782});
  d.Constraints = layout::Exact({1200, 782});
  auto frame = [&] { d.Frame([&](layout::Context gtx) { return app->Layout(*th, gtx); }); };
  frame();  // the shaper's caches warm, the fields placed
  if (m == mode::middle) {
    // The body's one element is the cards: the middle of their height.
    app->permList.Position.Offset = app->permList.Position.Length / 2;
  } else if (m == mode::menu) {
    app->permList.Position.Offset = std::max(app->permFieldAt[0].Min.Y - 300, 0);
    frame();
    app->permOpen = 0;
    app->permEd[0].SetText("1");
  }
  frame();
  frame();
  if (m == mode::menu && app->permOpen != 0) st.SkipWithError("the menu did not stay open");
  for (auto _ : st) frame();
}
BENCHMARK(BM_PermFrame)
    ->ArgNames({"holders", "members", "mode"})
    ->Args({10, 50, 0})
    ->Args({1000, 5000, 0})
    ->Args({10, 50, 1})
    ->Args({1000, 5000, 1})
    ->Args({10, 50, 2})
    ->Args({1000, 5000, 2})
    ->Unit(benchmark::kMicrosecond);

}  // namespace
