// BM_AuditLoad: refreshAudit until the rows are stored, the in-process fake Trelmar serving a
// ready reply of 100 or 10,000 records with 2 KiB outputs (about 22 MiB), against
// `curl -s -o /dev/null` of the same URL and token in the same run. Goals: rows stored under
// 500 ms and within 3 times curl.
// BM_AuditFrame: one whole frame of the signed-in window (Layout at 1200 × 782 px, 1 px per dp)
// on the audit page with 100 and 10,000 rows, idle at the top and scrolled to the middle.
// Goals: under 4 ms, and 10,000 rows within 1.5 times 100 (only the visible rows are laid out).
// BM_AuditLongFields: the same frame with 16 records whose command is 4 MiB and whose mark,
// login, address and user name are 1 MiB each, beside 16 ordinary records: a cell lays out only
// what can show.
// BM_AuditDetailOpen: the command detail opened on a record whose output is 10 MiB on one line
// (huge 1; huge 2 with a 4 MiB command as well), beside one of 2 KiB: openAuditDetail and the window's first frame with the card ("open"),
// the frames until the output view's stepwise first layout ends ("laid_out_ms", "step_max_ms").
// The first opening ("first_ms") finds views never laid out, the later ones views emptied by a
// short record. Goal: open within 1 s.
// BM_AuditDetailScroll: once laid out, a wheel turn over the output (over the 4 MiB command with
// huge 2) and its frame, for steps of 40 px and of 20,000 px (far into the text). Goal: at frame
// rate (16.7 ms), the slowest turn ("max_ms") included.
#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "bench/desktop/signed_in.h"
#include "desktop/app.h"
#include "desktop/kit/theme.h"
#include "tests/fixtures/trelmar/server.h"

namespace {

using namespace korvel;
namespace trelmar = korvel::fixtures::trelmar;

service::CommandRecord auditRecord(int i) {
  return {.ID = uint64_t(i + 1),
          .UserID = 3,
          .UserName = "abe",
          .TermID = 3,
          .Mark = "web-" + std::to_string(i % 50),
          .IP = fmt::format("10.0.{}.{}", i / 256 % 256, i % 256),
          .SSHUser = "root",
          .Command = "tail -n 100 /var/log/app-" + std::to_string(i) + ".log",
          .Output = std::string(2048, 'o'),
          .OutputState = 1,
          .StartedAt = service::Time::FromUnix(1741309502 + i, 0)};
}

// Redraw requests wake the benchmark's wait for the stored rows.
class window : public desktop::windowHandle {
 public:
  void Invalidate() override {
    std::lock_guard lock(mu);
    cv.notify_all();
  }
  void Option(const desktop::windowOptions&) override {}
  void Perform(vetra::io::system::Action) override {}
  std::mutex mu;
  std::condition_variable cv;
};

void BM_AuditLoad(benchmark::State& st) {
  const int n = int(st.range(0));
  const bool curl = st.range(1) != 0;
  trelmar::Server srv;
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (int i = 0; i < n; i++) list.push_back(service::Encode(auditRecord(i)));
  srv.Script("GET", "/teams/7/commands", trelmar::Reply::Json(200, {{"commands", list}}));
  if (curl) {
    const std::string cmd =
        fmt::format("curl -s -o /dev/null -H 'Authorization: Bearer t' '{}/teams/7/commands'", srv.URL());
    for (auto _ : st) {
      if (std::system(cmd.c_str()) != 0) st.SkipWithError("curl failed");
    }
    return;
  }
  window win;
  auto app = desktop::newApp(std::make_shared<const client::Client>(client::New(srv.URL()).value()), nullptr,
                             srv.URL());
  app->win = &win;
  {
    std::lock_guard lock(app->mu);
    app->token = "t";
    app->auditTeamID = 7;
  }
  for (auto _ : st) {
    app->refreshAudit();
    // Checked under win.mu, which every redraw request takes: no wake-up is missed.
    std::unique_lock wait(win.mu);
    win.cv.wait(wait, [&] {
      std::lock_guard l(app->mu);
      return !app->auditLoading;
    });
  }
  std::lock_guard lock(app->mu);
  if (app->auditRows->size() != size_t(n)) st.SkipWithError("rows missing");
}
BENCHMARK(BM_AuditLoad)
    ->ArgNames({"records", "curl"})
    ->Args({100, 0})
    ->Args({100, 1})
    ->Args({10000, 0})
    ->Args({10000, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_AuditFrame(benchmark::State& st) {
  const int n = int(st.range(0));
  const bool middle = st.range(1) != 0;
  auto app = desktop::newApp(nullptr, nullptr, "http://127.0.0.1:7070");
  std::vector<service::CommandRecord> rows;
  for (int i = 0; i < n; i++) rows.push_back(auditRecord(i));
  {
    std::lock_guard lock(app->mu);
    bench::signIn(*app, {{.ID = 7, .Name = "运维组", .IsOwner = true}});
    app->page = desktop::pageAudit;
    app->auditTeamID = 7;
    app->auditRows = std::move(rows);
  }
  if (middle) app->auditList.Position.First = n / 2;
  static const auto th = desktop::NewTheme();
  bench::windowFrames w(*app, *th);
  w.frame();
  for (auto _ : st) w.frame();
}
BENCHMARK(BM_AuditFrame)
    ->ArgNames({"rows", "middle"})
    ->Args({100, 0})
    ->Args({100, 1})
    ->Args({10000, 0})
    ->Args({10000, 1})
    ->Unit(benchmark::kMicrosecond);

// The audit page's frame with 16 records whose command is 4 MiB on one line and whose mark, login,
// address and user name are 1 MiB each, beside 16 ordinary records.
void BM_AuditLongFields(benchmark::State& st) {
  const bool longFields = st.range(0) != 0;
  auto fill = [&](const std::string& s, size_t bytes) {
    if (!longFields) return s;
    std::string out;
    while (out.size() < bytes) out += s;
    return out;
  };
  auto app = desktop::newApp(nullptr, nullptr, "http://127.0.0.1:7070");
  std::vector<service::CommandRecord> rows;
  for (int i = 0; i < 16; i++) {
    service::CommandRecord r = auditRecord(i);
    r.Command = fill(r.Command + " ", 4 << 20);
    for (std::string* f : {&r.Mark, &r.SSHUser, &r.IP, &r.UserName}) *f = fill(*f, 1 << 20);
    rows.push_back(std::move(r));
  }
  {
    std::lock_guard lock(app->mu);
    bench::signIn(*app, {{.ID = 7, .Name = "运维组", .IsOwner = true}});
    app->page = desktop::pageAudit;
    app->auditTeamID = 7;
    app->auditRows = std::move(rows);
  }
  static const auto th = desktop::NewTheme();
  bench::windowFrames w(*app, *th);
  w.frame();
  for (auto _ : st) w.frame();
}
BENCHMARK(BM_AuditLongFields)->ArgName("long")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The audit page with the detail of a record whose output is 10 MiB on one line (or 2 KiB),
// and with huge 2 a command of 4 MiB on one line as well.
struct detailPage {
  explicit detailPage(int64_t huge) {
    {
      std::lock_guard lock(app->mu);
      bench::signIn(*app, {{.ID = 7, .Name = "运维组", .IsOwner = true}});
      app->page = desktop::pageAudit;
      app->auditTeamID = 7;
      std::vector<service::CommandRecord> rows;
      for (int i = 0; i < 100; i++) rows.push_back(auditRecord(i));
      app->auditRows = std::move(rows);
    }
    rec = auditRecord(0);
    rec.Command = "cat /var/log/app.min.js";
    if (huge != 0) rec.Output = std::string(size_t(10) << 20, 'o');
    if (huge == 2) rec.Command = std::string(size_t(4) << 20, 'c');
    w.frame();
  }
  bool layingOut() const {
    return app->auditDetailOutputView.LayingOut() || app->auditDetailCommandView.LayingOut();
  }
  // Opens the card and draws its first frame.
  void open() {
    app->openAuditDetail(rec);
    w.frame();
  }
  std::unique_ptr<desktop::App> app = desktop::newApp(nullptr, nullptr, "http://127.0.0.1:7070");
  std::unique_ptr<vetra::widget::material::Theme> th = desktop::NewTheme();
  bench::windowFrames w{*app, *th};
  service::CommandRecord rec;
};

double msSince(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
}

void BM_AuditDetailOpen(benchmark::State& st) {
  detailPage p(st.range(0));
  double laidOut = 0, stepMax = 0, first = -1;
  for (auto _ : st) {
    const auto start = std::chrono::steady_clock::now();
    p.open();
    st.PauseTiming();
    if (first < 0) first = msSince(start);
    while (p.layingOut()) {
      const auto t = std::chrono::steady_clock::now();
      p.w.frame();
      stepMax = std::max(stepMax, msSince(t));
    }
    laidOut += msSince(start);
    // Closed after a short record, which empties the views.
    p.app->openAuditDetail(auditRecord(1));
    p.app->auditDetailOn = false;
    p.w.frame();
    st.ResumeTiming();
  }
  st.counters["laid_out_ms"] = laidOut / double(st.iterations());
  st.counters["step_max_ms"] = stepMax;
  st.counters["first_ms"] = first;
}
BENCHMARK(BM_AuditDetailOpen)->ArgName("huge")->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_AuditDetailScroll(benchmark::State& st) {
  detailPage p(st.range(0));
  const float step = float(st.range(1));
  p.open();
  while (p.layingOut()) p.w.frame();
  // Over the card's lower part, where the output is, or its upper part, where a long command
  // is: the card is 520 px wide in the middle of the window.
  const vetra::f32::Point at{600, st.range(0) == 2 ? 350.f : 520.f};
  const auto before = p.w.d.Dump();
  p.w.d.Scroll(at, {0, step});
  p.w.frame();
  if (p.w.d.Dump() == before) st.SkipWithError("the wheel moved nothing");
  double worst = 0;
  for (auto _ : st) {
    const auto t = std::chrono::steady_clock::now();
    p.w.d.Scroll(at, {0, step});
    p.w.frame();
    worst = std::max(worst, msSince(t));
  }
  st.counters["max_ms"] = worst;
}
BENCHMARK(BM_AuditDetailScroll)
    ->ArgNames({"huge", "step"})
    ->Args({0, 40})
    ->Args({1, 40})
    ->Args({1, 20000})
    ->Args({2, 40})
    ->Args({2, 20000})
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(100);  // 2,000,000 px at most, within the 10 MiB output's height

}  // namespace
