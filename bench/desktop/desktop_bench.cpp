// The frame's snapshot of the shared state at the sizes of a large team: 5,000 hosts, 5,000
// members, 10,000 audit rows with 2 KiB outputs, 20,000 file entries and a 2 MiB editor body.
// BM_Snapshot is what every frame pays; BM_PlainCopy copies the same vectors eagerly, the cost
// the shared lists avoid. Both report allocations per call. Budget: 1 ms per snapshot.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "desktop/app.h"

namespace {

std::atomic<uint64_t> allocations{0};

}  // namespace

void* operator new(size_t n) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
// GCC takes the replaced operator new for the standard one and warns that its memory reaches
// free(); here it comes from malloc, so the pairing is right.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace {

using namespace korvel;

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
  uint64_t before = allocations.load();
  for (auto _ : st) {
    desktop::snap s = app->snapshot();
    benchmark::DoNotOptimize(s);
  }
  st.counters["allocs/call"] =
      benchmark::Counter(double(allocations.load() - before), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_Snapshot)->Unit(benchmark::kMicrosecond);

void BM_PlainCopy(benchmark::State& st) {
  const bigState& b = state();
  uint64_t before = allocations.load();
  for (auto _ : st) {
    bigState c{b.terms, b.members, b.audit, b.files, b.body};
    auto hostTerms = b.terms;
    auto permMembers = b.members;
    benchmark::DoNotOptimize(c);
    benchmark::DoNotOptimize(hostTerms);
    benchmark::DoNotOptimize(permMembers);
  }
  st.counters["allocs/call"] =
      benchmark::Counter(double(allocations.load() - before), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_PlainCopy)->Unit(benchmark::kMicrosecond);

}  // namespace
