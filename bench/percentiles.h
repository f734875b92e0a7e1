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

// Of a non-empty sample.
inline Percentiles percentiles(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  auto at = [&](double q) { return v[std::min(v.size() - 1, size_t(q * double(v.size())))]; };
  return {at(0.50), at(0.99)};
}

}  // namespace bench
