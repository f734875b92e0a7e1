// The median and the 99th percentile of a benchmark's samples, for the benchmarks that time
// single operations themselves (wake-ups, round trips) rather than through Google Benchmark.
//
//   bench::Percentiles p = bench::percentiles(samples);   // samples in any unit, any order
//   std::printf("p50 %.1f p99 %.1f\n", p.p50, p.p99);
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

namespace bench {

struct Percentiles {
  double p50, p99;
};

// The sample below which the fraction q (0 to 1) of a non-empty sorted sample lies; 1: the most.
inline double quantileOfSorted(const std::vector<double>& v, double q) {
  return v[std::min(v.size() - 1, size_t(q * double(v.size())))];
}

// The same of a non-empty sample in any order.
inline double quantile(std::vector<double> v, double q) {
  std::sort(v.begin(), v.end());
  return quantileOfSorted(v, q);
}

// Of a non-empty sample.
inline Percentiles percentiles(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return {quantileOfSorted(v, 0.50), quantileOfSorted(v, 0.99)};
}

}  // namespace bench
