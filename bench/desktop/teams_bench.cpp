// BM_TeamsFrame: one whole frame of the signed-in window (Layout at 1200 × 782 px, 1 px per dp)
// in the frame driver on the my-teams page, with 50 and 5,000 teams: idle, with "TEAM" typed in
// the search box (every name matches, so both lists fill the screen and the filter reads every
// name), and with that search and the first row's action card open. Limit 16.7 ms; goal under
// 2 ms, and 5,000 within 1.5 times 50: only the visible rows are laid out, and the filtered list
// is kept while the snapshot's list and the search text are unchanged.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench/desktop/signed_in.h"
#include "desktop/app.h"
#include "desktop/kit/fills_testing.h"
#include "desktop/kit/theme.h"

namespace {

using namespace korvel;

const std::vector<service::Team>& manyTeams() {
  static const std::vector<service::Team> teams = [] {
    std::vector<service::Team> v;
    for (int i = 0; i < 5000; i++) {
      v.push_back({.ID = uint64_t(i + 1),
                   .Name = "Team " + std::to_string(i),
                   .OwnerID = 1,
                   .OwnerName = "王敏",
                   .IsOwner = i % 2 == 0,
                   .CreateTime = 1700000000 + i,
                   .Default = i == 0,
                   .Admin = i % 3 == 0,
                   .TermAdmin = i % 5 == 0});
    }
    return v;
  }();
  return teams;
}

enum { teamsIdle, teamsSearch, teamsCard };

void BM_TeamsFrame(benchmark::State& st) {
  const auto n = ptrdiff_t(st.range(0));
  auto app = desktop::newApp(nullptr, nullptr, "http://127.0.0.1:7070");
  {
    std::lock_guard lock(app->mu);
    bench::signIn(*app);
    app->teams = std::vector<service::Team>(manyTeams().begin(), manyTeams().begin() + n);
    app->page = desktop::pageTeams;
  }
  if (st.range(1) != teamsIdle) app->teamSearchEd.SetText("TEAM");
  if (st.range(1) == teamsCard) app->teamActionID = 1;
  static const auto th = desktop::NewTheme();
  bench::windowFrames w(*app, *th);
  w.frame();  // the shaper's caches warm, the list's first layout done
  w.frame();  // the card placed by the sheet's width of the first frame
  for (auto _ : st) w.frame();
}
BENCHMARK(BM_TeamsFrame)
    ->ArgNames({"teams", "mode"})
    ->Args({50, teamsIdle})
    ->Args({50, teamsSearch})
    ->Args({50, teamsCard})
    ->Args({5000, teamsIdle})
    ->Args({5000, teamsSearch})
    ->Args({5000, teamsCard})
    ->Unit(benchmark::kMicrosecond);

// BM_TeamQuestionHover: the break-up question of the current team over the my-teams page, with a
// plain name ("运维组") and a name of 1 MiB: one whole frame as the pointer moves on or off its
// "解散" button (a hover redraw). Goal: the long name within 1.5 times the plain one, since the
// question reads only the start of the name that its lines can show.
void BM_TeamQuestionHover(benchmark::State& st) {
  const bool huge = st.range(0) != 0;
  auto app = desktop::newApp(nullptr, nullptr, "http://127.0.0.1:7070");
  std::vector<service::Team> teams = bench::twoTeams();
  for (service::Team& t : teams) t.IsOwner = true;
  if (huge) teams[0].Name = std::string(1 << 20, 'n');
  {
    std::lock_guard lock(app->mu);
    bench::signIn(*app, teams);
    app->page = desktop::pageTeams;
  }
  app->teamConfirmID = teams[0].ID;
  app->teamConfirmQuit = false;
  app->teamConfirmOn = true;
  static const auto th = desktop::NewTheme();
  bench::windowFrames w(*app, *th);
  w.frame();
  w.frame();
  // "解散" is the topmost blue fill of the frame: the question's confirm button.
  const auto blue = desktop::testing::fillsOf(w.d.Dump(), "#0071ffff");
  if (blue.empty() || blue.back().r.Max.Y > float(bench::windowFrames::kSize.Y)) {
    st.SkipWithError("the question's buttons are not inside the window");
    return;
  }
  const vetra::f32::Rectangle ok = blue.back().r;
  const vetra::f32::Point on{(ok.Min.X + ok.Max.X) / 2, (ok.Min.Y + ok.Max.Y) / 2}, off{20, 20};
  bool hovered = false;
  for (auto _ : st) {
    hovered = !hovered;
    w.d.Move(hovered ? on : off);
    w.frame();
  }
}
BENCHMARK(BM_TeamQuestionHover)->ArgName("huge")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
