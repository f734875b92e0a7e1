// BM_TeamHostsFrame: one whole frame of the signed-in window (Layout at 1200 × 782 px, 1 px per
// dp) in the frame driver on the team hosts page, with 100, 10,000 and 100,000 hosts, idle and
// with a search text that matches 1 % of them. Goal: 10,000 with a search under 4 ms; 100,000
// idle within 1.5 times 100 (only the visible rows are laid out; the snapshot and filterTerms
// are the only costs per host).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench/desktop/signed_in.h"
#include "desktop/app.h"
#include "desktop/kit/theme.h"

namespace {

using namespace korvel;

// Host i is "node-<i>"; one in a hundred is also named "match".
const std::vector<service::Term>& manyHosts() {
  static const std::vector<service::Term> hosts = [] {
    std::vector<service::Term> v;
    for (int i = 0; i < 100000; i++) {
      v.push_back({.ID = uint64_t(i + 1),
                   .Mark = (i % 100 == 0 ? "match-" : "node-") + std::to_string(i),
                   .IP = "10." + std::to_string(i / 65536) + "." + std::to_string(i / 256 % 256) + "." +
                         std::to_string(i % 256),
                   .Port = 22,
                   .User = "deploy"});
    }
    return v;
  }();
  return hosts;
}

void BM_TeamHostsFrame(benchmark::State& st) {
  const auto n = ptrdiff_t(st.range(0));
  const bool search = st.range(1) != 0;
  auto app = desktop::newApp(nullptr, nullptr, "http://127.0.0.1:7070");
  {
    std::lock_guard lock(app->mu);
    bench::signIn(*app);
    app->page = desktop::pageTeamHosts;
    app->hostTeamID = 2;
    app->hostTerms = std::vector<service::Term>(manyHosts().begin(), manyHosts().begin() + n);
  }
  if (search) app->hostSearchEd.SetText("match");
  static const auto th = desktop::NewTheme();
  bench::windowFrames w(*app, *th);
  w.frame();  // the shaper's caches warm, the list's first layout done
  for (auto _ : st) w.frame();
}
BENCHMARK(BM_TeamHostsFrame)
    ->ArgNames({"hosts", "search"})
    ->Args({100, 0})
    ->Args({100, 1})
    ->Args({10000, 0})
    ->Args({10000, 1})
    ->Args({100000, 0})
    ->Args({100000, 1})
    ->Unit(benchmark::kMicrosecond);

}  // namespace
