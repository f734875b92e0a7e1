// BM_AuditLoad: refreshAudit until the rows are stored, the in-process fake Trelmar serving a
// ready reply of 100 or 10,000 records with 2 KiB outputs (about 22 MiB), against
// `curl -s -o /dev/null` of the same URL and token in the same run. Goals: rows stored under
// 500 ms and within 10 times curl.
// BM_AuditFrame: one whole frame of the signed-in window (Layout at 1200 × 782 px, 1 px per dp)
// on the audit page with 100 and 10,000 rows, idle at the top and scrolled to the middle.
// Goals: under 4 ms, and 10,000 rows within 1.5 times 100 (only the visible rows are laid out).
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "bench/desktop/signed_in.h"
#include "desktop/app.h"
#include "desktop/theme.h"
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

}  // namespace
