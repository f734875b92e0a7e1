// A benchmark main that prints, after Google Benchmark's own table, each case beside its peer in
// the same run: another case of the program (the plain copy an op list read is held against,
// HarfBuzz shaping the same texts, a list of ten items) or a fixed budget (the 16.7 ms of a
// frame at 60 Hz), with the ratio of the two times. A case or peer left out by
// --benchmark_filter is left out of the comparison.
//
//   int main(int argc, char** argv) {
//     return korvel::bench::Main(argc, argv, {{"BM_ReadFrame", "BM_CopyFrameBytes"},
//                                             {"BM_Type", "", korvel::bench::kFrameBudgetNs}});
//   }
#pragma once

#include <cstdio>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include <unistd.h>

#include <benchmark/benchmark.h>

namespace korvel::bench {

// One frame at 60 Hz.
inline constexpr double kFrameBudgetNs = 1e9 / 60;

struct Peer {
  std::string name;       // the case, as the table names it ("BM_List/1000000")
  std::string peer;       // the case it is compared with, or empty for the budget
  double budgetNs = 0;    // the fixed time it is compared with when peer is empty
};

namespace detail {

// The console table as usual, and each run's wall time per iteration kept by name.
class PeerReporter : public benchmark::ConsoleReporter {
 public:
  explicit PeerReporter(std::vector<Peer> peers)
      : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular), peers_(std::move(peers)) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      if (r.error_occurred || r.iterations == 0) continue;
      ns_[r.benchmark_name()] = r.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(r.time_unit) * 1e9;
    }
    ConsoleReporter::ReportRuns(runs);
  }

  void Finalize() override {
    std::string out;
    char line[512];
    for (const Peer& p : peers_) {
      auto self = ns_.find(p.name);
      if (self == ns_.end()) continue;
      double peerNs = p.budgetNs;
      std::string peerName = "the frame budget";
      if (!p.peer.empty()) {
        auto it = ns_.find(p.peer);
        if (it == ns_.end()) continue;
        peerNs = it->second;
        peerName = p.peer;
      }
      std::snprintf(line, sizeof line, "%-40s %14s  vs %-36s %14s  ratio %10.4g\n", p.name.c_str(), format(self->second).c_str(),
                    peerName.c_str(), format(peerNs).c_str(), self->second / peerNs);
      out += line;
    }
    if (!out.empty()) GetOutputStream() << "\nAgainst their peers (wall time per iteration):\n" << out;
    ConsoleReporter::Finalize();
  }

 private:
  static std::string format(double ns) {
    char buf[32];
    if (ns >= 1e6) std::snprintf(buf, sizeof buf, "%.3f ms", ns / 1e6);
    else if (ns >= 1e3) std::snprintf(buf, sizeof buf, "%.3f us", ns / 1e3);
    else std::snprintf(buf, sizeof buf, "%.1f ns", ns);
    return buf;
  }

  std::vector<Peer> peers_;
  std::map<std::string, double> ns_;
};

}  // namespace detail

inline int Main(int argc, char** argv, std::vector<Peer> peers) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  detail::PeerReporter reporter(std::move(peers));
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}

}  // namespace korvel::bench
