// A figure of a process's memory from /proc/<process>/status, for the benchmarks' memory
// counters, and the machine's load averages, quoted with each figure.
//
//   size_t peak = bench::statusBytes("self", "VmHWM:");                 // this process's peak
//   size_t now = bench::statusBytes(std::to_string(pid), "RssAnon:");   // another's private part
//   std::string load = bench::loadAverage();                             // "0.52 0.61 0.70"
#pragma once

#include <cstddef>
#include <fstream>
#include <string>
#include <string_view>

namespace bench {

// The figure of `key` ("VmHWM:" the peak, "VmRSS:" now, "RssAnon:" the private part now) in
// bytes; 0 when the process is gone or has no such line.
inline size_t statusBytes(const std::string& process, std::string_view key) {
  std::ifstream f("/proc/" + process + "/status");
  for (std::string line; std::getline(f, line);) {
    if (line.starts_with(key)) return std::stoul(line.substr(key.size())) * 1024;
  }
  return 0;
}

// The load averages over 1, 5 and 15 minutes, as /proc/loadavg gives them.
inline std::string loadAverage() {
  std::ifstream f("/proc/loadavg");
  std::string a, b, c;
  f >> a >> b >> c;
  return a + " " + b + " " + c;
}

}  // namespace bench
