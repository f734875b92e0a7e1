// BM_ReportBurst: 1,000 commands typed in one burst, from the first one queued until the last is
// stored, by the report queue against the in-process fake Trelmar: with the journal on disk
// (every record written before its first post) beside the same queue with no journal folder
// (nothing written, the cost of the queue and the transport alone). Goal: the journal within
// 1.2 times the queue without it.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "bench/peer.h"
#include "desktop/reports.h"
#include "tests/fixtures/trelmar/server.h"
#include "tests/fixtures/trelmar/store.h"

namespace {

using namespace korvel;
namespace trelmar = korvel::fixtures::trelmar;

constexpr int kBurst = 1000;

void BM_ReportBurst(benchmark::State& state) {
  const bool journal = state.range(0) != 0;
  auto store = trelmar::Store::Load(nlohmann::json::parse(R"({
    "users": [{"id": 1, "email": "owner@x", "password": "owner-pass-1", "name": "王敏", "default_team": 7}],
    "teams": [{"id": 7, "name": "运维组", "owner": "owner@x",
               "terms": [{"id": 3, "mark": "web", "ip": "10.0.0.5", "port": 22, "user": "root", "password": "pw"}]}]
  })")).value();
  trelmar::Server srv;
  store->Mount(srv);
  auto c = std::make_shared<const client::Client>(client::New(srv.URL()).value());
  const std::string token =
      c->Login(base::Context::Background().WithTimeout(std::chrono::seconds(20)), "owner@x", "owner-pass-1").value().Token;
  char tmpl[] = "/tmp/korvel-reports-bench-XXXXXX";
  const std::string folder = mkdtemp(tmpl);
  std::mutex mu;
  std::condition_variable cv;
  uint64_t seq = 0;
  for (auto _ : state) {
    state.PauseTiming();
    desktop::reportQueue q({
        .Client = c,
        .ServiceURL = srv.URL(),
        .Folder = journal ? folder : std::string{},
        .Account = [&](const std::string&, uint64_t) { return desktop::reportAccount{.Token = token, .UserID = 1, .ReadsAudit = true}; },
    });
    q.Watch([&](const std::string&) { cv.notify_all(); });
    q.SignedIn("owner@x");
    const auto t0 = std::chrono::system_clock::now();
    state.ResumeTiming();
    for (int i = 0; i < kBurst; i++) {
      seq++;
      q.Command("owner@x", 7, 3, {.Text = "burst " + std::to_string(seq), .At = t0 + std::chrono::microseconds(i), .Seq = seq});
    }
    {
      std::unique_lock lock(mu);
      cv.wait(lock, [&] { return q.State().idle(); });
    }
    state.PauseTiming();
    q.End();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kBurst);
  std::filesystem::remove_all(folder);
}
BENCHMARK(BM_ReportBurst)->ArgName("journal")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
  return korvel::bench::Main(argc, argv,
                             {{"BM_ReportBurst/journal:1/iterations:5/real_time",
                               "BM_ReportBurst/journal:0/iterations:5/real_time"}});
}
