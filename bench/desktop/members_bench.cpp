// BM_MembersFrame: one whole frame of the signed-in window (Layout at 1200 × 782 px, 1 px per
// dp) in the frame driver on the members page as the team's owner, with 50 and 5,000 members,
// idle and with "@EXAMPLE" typed in the search box (every member matches by e-mail, so both
// lists fill the screen and the filter reads every name and address). Limit 16.7 ms; goal under
// 2 ms, and 5,000 within 1.5 times 50: only the visible rows are laid out, and the filtered
// list is kept while the snapshot's list and the search text are unchanged.
//
// BM_MembersLongNames: the same frame with 50 members whose names are 1 MiB each (and a team
// of a 1 MiB name), beside the ordinary 50: cells cut with "…" lay out only what can show, so
// the goal is within twice the ordinary frame.
//
// This file also holds desktop_bench's main, which prints each 5,000 case beside its 50 case, for
// these frames and for BM_TeamsFrame (teams_bench.cpp).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench/desktop/signed_in.h"
#include "bench/peer.h"
#include "desktop/app.h"
#include "desktop/kit/theme.h"

namespace {

using namespace korvel;

const std::vector<service::Member>& manyMembers() {
  static const std::vector<service::Member> members = [] {
    std::vector<service::Member> v;
    for (int i = 0; i < 5000; i++) {
      v.push_back({.ID = uint64_t(i + 1),
                   .Name = "成员" + std::to_string(i),
                   .Email = "user" + std::to_string(i) + "@example.com",
                   .Owner = i == 0,
                   .Phone = "138" + std::to_string(10000000 + i),
                   .UserTitle = "开发",
                   .CreateTime = 1700000000 + i,
                   .ModifyTime = 1710000000 + i});
    }
    return v;
  }();
  return members;
}

void BM_MembersFrame(benchmark::State& st) {
  const auto n = ptrdiff_t(st.range(0));
  auto app = desktop::newApp(nullptr, nullptr, "http://127.0.0.1:7070");
  {
    std::lock_guard lock(app->mu);
    bench::signIn(*app, {{.ID = 1, .Name = "运维组", .IsOwner = true}}, "user0@example.com");
    app->page = desktop::pageMembers;
    app->members = std::vector<service::Member>(manyMembers().begin(), manyMembers().begin() + n);
  }
  if (st.range(1) != 0) app->memberSearchEd.SetText("@EXAMPLE");
  static const auto th = desktop::NewTheme();
  bench::windowFrames w(*app, *th);
  w.frame();  // the shaper's caches warm, the list's first layout done
  for (auto _ : st) w.frame();
}
void BM_MembersLongNames(benchmark::State& st) {
  auto app = desktop::newApp(nullptr, nullptr, "http://127.0.0.1:7070");
  const bool longNames = st.range(0) != 0;
  auto name = [&](const std::string& s) {
    if (!longNames) return s;
    std::string out;
    while (out.size() < (1 << 20)) out += s;
    return out;
  };
  {
    std::lock_guard lock(app->mu);
    bench::signIn(*app, {{.ID = 1, .Name = name("运维组"), .IsOwner = true}}, "user0@example.com");
    app->page = desktop::pageMembers;
    std::vector<service::Member> v(manyMembers().begin(), manyMembers().begin() + 50);
    for (service::Member& m : v) m.Name = name(m.Name);
    app->members = std::move(v);
  }
  static const auto th = desktop::NewTheme();
  bench::windowFrames w(*app, *th);
  w.frame();
  for (auto _ : st) w.frame();
}
BENCHMARK(BM_MembersLongNames)->ArgNames({"long"})->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

BENCHMARK(BM_MembersFrame)
    ->ArgNames({"members", "search"})
    ->Args({50, 0})
    ->Args({50, 1})
    ->Args({5000, 0})
    ->Args({5000, 1})
    ->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  return korvel::bench::Main(argc, argv,
                             {{"BM_MembersFrame/members:5000/search:0", "BM_MembersFrame/members:50/search:0"},
                              {"BM_MembersLongNames/long:1", "BM_MembersLongNames/long:0"},
                              {"BM_AuditLongFields/long:1", "BM_AuditLongFields/long:0"},
                              {"BM_MembersFrame/members:5000/search:1", "BM_MembersFrame/members:50/search:1"},
                              {"BM_MembersFrame/members:5000/search:1", "", korvel::bench::kFrameBudgetNs},
                              {"BM_TeamsFrame/teams:5000/mode:0", "BM_TeamsFrame/teams:50/mode:0"},
                              {"BM_TeamsFrame/teams:5000/mode:1", "BM_TeamsFrame/teams:50/mode:1"},
                              {"BM_TeamsFrame/teams:5000/mode:2", "BM_TeamsFrame/teams:50/mode:2"},
                              {"BM_TeamsFrame/teams:5000/mode:2", "", korvel::bench::kFrameBudgetNs}});
}
