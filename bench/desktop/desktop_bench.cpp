// The frame's snapshot of the shared state at the sizes of a large team: 5,000 hosts, 5,000
// members, 10,000 audit rows with 2 KiB outputs, 20,000 file entries and a 2 MiB editor body.
// BM_Snapshot is what every frame pays; BM_PlainCopy copies the same vectors eagerly, the cost
// the shared lists avoid. Both report allocations per call. Budget: 1 ms per snapshot.
//
// BM_InkText: a frame of 300 distinct one-line host labels (Latin and Chinese, 14 sp) drawn
// ink-tight, with the shaper's caches warm and cold (a new theme per frame), against the same
// labels as plain material labels (BM_PlainLabels), and lineInkShift for 20 fields. Goal: warm
// within 2.5 times the plain labels.
//
// BM_HomeFrame: one whole frame of the signed-in window (Layout at 1200 × 782 px, 1 px per dp)
// in the frame driver, on the server page with the team's hosts as cards: 12 hosts (one screen
// of cards), 500 hosts idle, with a search text and while scrolling, and 5,000 hosts with a
// search. Limit 16.7 ms a frame; goal under 4 ms, and 500 hosts within 1.5 times 12 (only the
// visible rows are laid out; the snapshot and filterTerms are the only costs per host).
//
// BM_SplitFrame: the same whole frame with the split picker open over the server page, for
// teams of 100, 10,000 and 100,000 hosts, at the top of the list and scrolled to its middle.
// Goal under 4 ms, and 100,000 hosts within 1.5 times 100 (only the visible rows are laid out,
// and only they are asked for clicks).
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "bench/alloc_count.h"
#include "bench/desktop/signed_in.h"
#include "desktop/app.h"
#include "desktop/kit/ink.h"
#include "desktop/kit/theme.h"
#include "toolkit/widget/material/label.h"

namespace {

using namespace korvel;
namespace layout = vetra::layout;
namespace material = vetra::widget::material;

struct bigState {
  std::vector<service::Term> terms;
  std::vector<service::Member> members;
  std::vector<service::CommandRecord> audit;
  std::vector<desktop::fileItem> files;
  std::string body;
};

const bigState& state() {
  static const bigState s = [] {
    bigState b;
    for (int i = 0; i < 5000; i++) {
      b.terms.push_back({.ID = uint64_t(i + 1), .Mark = "web-server-" + std::to_string(i),
                         .IP = "10.0." + std::to_string(i / 250) + "." + std::to_string(i % 250), .Port = 22,
                         .User = "deploy"});
      b.members.push_back({.ID = uint64_t(i + 1), .Name = "成员" + std::to_string(i),
                           .Email = "member" + std::to_string(i) + "@example.com", .UserTitle = "工程师"});
    }
    for (int i = 0; i < 10000; i++) {
      b.audit.push_back({.ID = uint64_t(i + 1), .UserName = "成员" + std::to_string(i % 5000),
                         .Mark = "web-server-" + std::to_string(i % 5000), .IP = "10.0.0.1",
                         .Command = "tail -n 200 /var/log/app-" + std::to_string(i) + ".log",
                         .Output = std::string(2048, 'x')});
    }
    for (int i = 0; i < 20000; i++) {
      b.files.push_back({.Name = "file-" + std::to_string(i) + ".txt", .Size = i * 17});
    }
    b.body = std::string(2 << 20, 'a');
    return b;
  }();
  return s;
}

void BM_Snapshot(benchmark::State& st) {
  const bigState& b = state();
  auto app = desktop::newApp(nullptr, nullptr, "http://127.0.0.1:7070");
  {
    std::lock_guard lock(app->mu);
    app->terms = b.terms;
    app->hostTerms = b.terms;
    app->members = b.members;
    app->permMembers = b.members;
    app->auditRows = b.audit;
    app->fileEntries = b.files;
    app->fileEditBody = b.body;
    app->teams = std::vector<service::Team>{{.ID = 1, .Name = "运维组"}};
    app->teamID = 1;
  }
  uint64_t before = ::bench::Allocations();
  for (auto _ : st) {
    desktop::snap s = app->snapshot();
    benchmark::DoNotOptimize(s);
  }
  st.counters["allocs/call"] =
      benchmark::Counter(double(::bench::Allocations() - before), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_Snapshot)->Unit(benchmark::kMicrosecond);

void BM_PlainCopy(benchmark::State& st) {
  const bigState& b = state();
  uint64_t before = ::bench::Allocations();
  for (auto _ : st) {
    bigState c{b.terms, b.members, b.audit, b.files, b.body};
    auto hostTerms = b.terms;
    auto permMembers = b.members;
    benchmark::DoNotOptimize(c);
    benchmark::DoNotOptimize(hostTerms);
    benchmark::DoNotOptimize(permMembers);
  }
  st.counters["allocs/call"] =
      benchmark::Counter(double(::bench::Allocations() - before), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_PlainCopy)->Unit(benchmark::kMicrosecond);

const std::vector<std::string>& hostLabels() {
  static const std::vector<std::string> labels = [] {
    std::vector<std::string> l;
    const char* cn[] = {"生产", "测试", "数据库", "缓存", "网关", "日志"};
    for (int i = 0; i < 300; i++) {
      l.push_back(i % 2 == 0 ? "web-" + std::to_string(i) + ".prod.example.com"
                             : std::string(cn[i % 6]) + "服务器 " + std::to_string(i));
    }
    return l;
  }();
  return labels;
}

layout::Context benchContext(vetra::op::Ops& ops) {
  layout::Context gtx;
  gtx.Constraints = {{0, 0}, {300, 40}};
  gtx.Metric = {.PxPerDp = 1, .PxPerSp = 1};
  gtx.Ops = &ops;
  return gtx;
}

void inkFrame(const material::Theme& th, vetra::op::Ops& ops) {
  ops.Reset();
  layout::Context gtx = benchContext(ops);
  for (const auto& l : hostLabels()) {
    benchmark::DoNotOptimize(desktop::layoutInkText(&th, vetra::font::Normal, {0x22, 0x22, 0x22, 0xff}, l,
                                           vetra::unit::Sp(14), gtx));
  }
}

std::unique_ptr<material::Theme> systemTheme() {
  return desktop::detail::newTheme(desktop::loadCJK(), desktop::loadDisplay());
}

void BM_InkText(benchmark::State& st) {
  auto th = systemTheme();
  vetra::op::Ops ops;
  inkFrame(*th, ops);
  for (auto _ : st) inkFrame(*th, ops);
  st.SetLabel("warm, per frame of 300");
}
BENCHMARK(BM_InkText)->Unit(benchmark::kMicrosecond);

void BM_InkTextCold(benchmark::State& st) {
  vetra::op::Ops ops;
  for (auto _ : st) {
    st.PauseTiming();
    auto th = systemTheme();
    st.ResumeTiming();
    inkFrame(*th, ops);
    st.PauseTiming();
    th.reset();
    st.ResumeTiming();
  }
  st.SetLabel("cold caches, per frame of 300");
}
BENCHMARK(BM_InkTextCold)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_PlainLabels(benchmark::State& st) {
  auto th = systemTheme();
  vetra::op::Ops ops;
  auto frame = [&] {
    ops.Reset();
    layout::Context gtx = benchContext(ops);
    for (const auto& l : hostLabels()) {
      material::LabelStyle s = material::Label(*th, vetra::unit::Sp(14), l);
      s.MaxLines = 1;
      benchmark::DoNotOptimize(s.Layout(gtx));
    }
  };
  frame();
  for (auto _ : st) frame();
  st.SetLabel("warm, per frame of 300");
}
BENCHMARK(BM_PlainLabels)->Unit(benchmark::kMicrosecond);

void BM_LineInkShift(benchmark::State& st) {
  auto th = systemTheme();
  vetra::op::Ops ops;
  layout::Context gtx = benchContext(ops);
  for (auto _ : st) {
    for (int i = 0; i < 20; i++) benchmark::DoNotOptimize(desktop::lineInkShift(th.get(), hostLabels()[i], vetra::unit::Sp(14), gtx));
  }
  st.SetLabel("20 fields");
}
BENCHMARK(BM_LineInkShift)->Unit(benchmark::kMicrosecond);

// An App on the home screen of a signed-in account whose one team holds the hosts.
std::unique_ptr<desktop::App> signedIn(std::vector<service::Term> hosts) {
  auto app = desktop::newApp(nullptr, nullptr, "http://127.0.0.1:7070");
  std::lock_guard lock(app->mu);
  korvel::bench::signIn(*app, {{.ID = 1, .Name = "运维组"}});
  app->terms = std::move(hosts);
  return app;
}

// What BM_HomeFrame's frames do besides laying out.
enum homeMode { homeIdle = 0, homeSearch = 1, homeScroll = 2 };

void BM_HomeFrame(benchmark::State& st) {
  const size_t hosts = size_t(st.range(0));
  const auto mode = homeMode(st.range(1));
  const bigState& b = state();
  auto app = signedIn(std::vector<service::Term>(b.terms.begin(), b.terms.begin() + ptrdiff_t(hosts)));
  // About 1 host in 45 matches: server-42, 420-429, 4200-4299 of 5,000.
  if (mode == homeSearch) app->searchEd.SetText("SERVER-42");
  static const auto th = desktop::NewTheme();
  korvel::bench::windowFrames w(*app, *th);
  w.frame();  // the shaper's caches warm, the list's first layout done
  float dy = 60;
  int n = 0;
  for (auto _ : st) {
    if (mode == homeScroll) {
      // Down through the grid and back up, a wheel step per frame.
      if (++n % 40 == 0) dy = -dy;
      w.d.Scroll({600, 500}, {0, dy});
    }
    w.frame();
  }
}
BENCHMARK(BM_HomeFrame)
    ->ArgNames({"hosts", "mode"})
    ->Args({12, homeIdle})
    ->Args({500, homeIdle})
    ->Args({500, homeSearch})
    ->Args({500, homeScroll})
    ->Args({5000, homeSearch})
    ->Unit(benchmark::kMicrosecond);

// Hosts named the way BM_HomeFrame's are, as many as the largest team needs.
const std::vector<service::Term>& manyTerms() {
  static const std::vector<service::Term> terms = [] {
    std::vector<service::Term> t;
    t.reserve(100000);
    for (int i = 0; i < 100000; i++) {
      t.push_back({.ID = uint64_t(i + 1), .Mark = "web-server-" + std::to_string(i),
                   .IP = "10." + std::to_string(i / 62500) + "." + std::to_string(i / 250 % 250) + "." +
                         std::to_string(i % 250),
                   .Port = 22, .User = "deploy"});
    }
    return t;
  }();
  return terms;
}

void BM_SplitFrame(benchmark::State& st) {
  const size_t hosts = size_t(st.range(0));
  const bool middle = st.range(1) != 0;
  auto app = signedIn(std::vector<service::Term>(manyTerms().begin(), manyTerms().begin() + ptrdiff_t(hosts)));
  app->splitOn = true;
  app->splitSel = {1, 2};
  if (middle) app->splitList.Position.First = int(hosts / 2);
  static const auto th = desktop::NewTheme();
  korvel::bench::windowFrames w(*app, *th);
  w.frame();  // the shaper's caches warm, the list's first layout done
  w.frame();
  for (auto _ : st) w.frame();
}
BENCHMARK(BM_SplitFrame)
    ->ArgNames({"hosts", "middle"})
    ->Args({100, 0})
    ->Args({100, 1})
    ->Args({10000, 0})
    ->Args({10000, 1})
    ->Args({100000, 0})
    ->Args({100000, 1})
    ->Unit(benchmark::kMicrosecond);

}  // namespace
