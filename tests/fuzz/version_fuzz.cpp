// The published-version order: two or three versions from the service, one per line. Whatever
// they hold, the order stays a strict order (never a < a, never both a < b and b < a, and a < b
// < c gives a < c), so the update offer cannot flip back and forth.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "config/version.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  std::vector<std::string_view> v;
  while (v.size() < 2) {
    size_t nl = in.find('\n');
    if (nl == std::string_view::npos) break;
    v.push_back(in.substr(0, nl));
    in.remove_prefix(nl + 1);
  }
  v.push_back(in);
  using korvel::config::VersionLess;
  for (auto a : v) {
    if (VersionLess(a, a)) __builtin_trap();
    for (auto b : v) {
      if (VersionLess(a, b) && VersionLess(b, a)) __builtin_trap();
      for (auto c : v) {
        if (VersionLess(a, b) && VersionLess(b, c) && !VersionLess(a, c)) __builtin_trap();
      }
    }
  }
  return 0;
}
