// The median and the 99th percentile of a benchmark's samples, for the benchmarks that time
// single operations themselves (wake-ups, round trips) rather than through Google Benchmark.
// An empty sample has no figure: every function here answers std::nullopt for it, so that a
// run that took no sample says so instead of reading past an empty list.
//
//   auto p = bench::percentiles(samples);   // samples in any unit, any order
//   if (!p) return std::puts("no samples"), 1;
//   std::printf("p50 %.1f p99 %.1f\n", p->p50, p->p99);
#pragma once

#include <algorithm>
#include <cstddef>
#include <optional>
#include <vector>

namespace bench {

struct Percentiles {
  double p50, p99;
};

// The sample below which the fraction q (0 to 1) of a sorted sample lies; 1: the most.
inline std::optional<double> quantileOfSorted(const std::vector<double>& v, double q) {
  if (v.empty()) return std::nullopt;
  q = std::clamp(q, 0.0, 1.0);
  return v[std::min(v.size() - 1, size_t(q * double(v.size())))];
}

// The same of a sample in any order.
inline std::optional<double> quantile(std::vector<double> v, double q) {
  std::sort(v.begin(), v.end());
  return quantileOfSorted(v, q);
}

inline std::optional<Percentiles> percentiles(std::vector<double> v) {
  if (v.empty()) return std::nullopt;
  std::sort(v.begin(), v.end());
  return Percentiles{*quantileOfSorted(v, 0.50), *quantileOfSorted(v, 0.99)};
}

}  // namespace bench
