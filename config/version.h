// The program's own version and the comparison of version texts that the update check uses.
//
//   config::AppVersion                         // "1.3.1"
//   config::VersionLess("1.3.1", "1.10.0")     // true: numeric, not text order
//   config::VersionLess("v1.3.1", "1.3.1")     // false: equal
//   config::VersionLess("1.3.1", "x")          // false: a text that does not parse never is lower
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace korvel::config {

inline constexpr std::string_view AppVersion = "1.3.1";

// True when both texts parse and a is strictly lower than b (major, then minor, then patch).
bool VersionLess(std::string_view a, std::string_view b);

namespace detail {

struct Version {
  int64_t major = 0;
  int64_t minor = 0;
  int64_t patch = 0;
  friend bool operator==(const Version&, const Version&) = default;
};

// "v1.2.3-rc.1+build" reads as 1.2.3; "2" as 2.0.0. Surrounding white space, one leading "v"
// and then one leading "V" are dropped, and the text is cut at the first "-" or "+". One to
// three dot-separated parts, each a decimal number that fits in 64 signed bits; else nullopt.
std::optional<Version> parseVersion(std::string_view text);

}  // namespace detail
}  // namespace korvel::config
