// The counts a benchmark that times its own loop reads from its command line. Such a benchmark
// is run beside the Google Benchmark ones with the same flags, so every argument that starts
// with "--benchmark_" is left out before the counts are read, and a count must be a whole
// number of at least 1: a run of no iterations has no figure to report.
//
//   bench::countArgs args(argc, argv);
//   const int keys = args.count(0, 100, "keys");        // the first positional argument, or 100
//   const char* only = args.text(1);                    // the second, or nullptr
#pragma once

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <vector>

namespace bench {

class countArgs {
 public:
  countArgs(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
      if (std::string_view(argv[i]).starts_with("--benchmark_")) continue;
      args_.push_back(argv[i]);
    }
  }

  size_t size() const { return args_.size(); }

  // The positional argument at `index`, or nullptr when there are fewer.
  const char* text(size_t index) const { return index < args_.size() ? args_[index] : nullptr; }

  // The positional argument at `index` as a count, or `fallback` when there are fewer. A text
  // that is not a whole number, or a count below 1, ends the program with status 2 and says
  // why on standard error.
  int count(size_t index, int fallback, const char* what) const {
    const char* t = text(index);
    if (t == nullptr) return fallback;
    auto parsed = parseCount(t);
    if (!parsed) {
      std::fprintf(stderr, "%s: \"%s\" is not a count; give a whole number of at least 1\n", what, t);
      std::exit(2);
    }
    if (*parsed < 1) {
      std::fprintf(stderr, "%s: a count of %d takes no sample; give at least 1\n", what, *parsed);
      std::exit(2);
    }
    return *parsed;
  }

  // A whole decimal number, the whole text; nothing for anything else.
  static std::optional<int> parseCount(std::string_view t) {
    int v = 0;
    const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
    if (ec != std::errc() || end != t.data() + t.size()) return std::nullopt;
    return v;
  }

 private:
  std::vector<const char*> args_;
};

}  // namespace bench
