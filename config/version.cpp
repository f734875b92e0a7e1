#include "config/version.h"

#include <charconv>
#include <tuple>

#include "base/strings.h"

namespace korvel::config {
namespace detail {

std::optional<Version> parseVersion(std::string_view text) {
  text = base::TrimSpace(text);
  if (text.starts_with('v')) text.remove_prefix(1);
  if (text.starts_with('V')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  text = text.substr(0, text.find_first_of("-+"));

  int64_t parts[3] = {0, 0, 0};
  size_t n = 0;
  while (true) {
    size_t dot = text.find('.');
    std::string_view part = text.substr(0, dot);
    if (n == 3 || part.empty()) return std::nullopt;
    for (char c : part) {
      if (c < '0' || c > '9') return std::nullopt;
    }
    auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), parts[n]);
    if (ec != std::errc() || end != part.data() + part.size()) return std::nullopt;
    n++;
    if (dot == std::string_view::npos) break;
    text.remove_prefix(dot + 1);
  }
  return Version{parts[0], parts[1], parts[2]};
}

}  // namespace detail

bool VersionLess(std::string_view a, std::string_view b) {
  auto va = detail::parseVersion(a);
  auto vb = detail::parseVersion(b);
  if (!va || !vb) return false;
  return std::tie(va->major, va->minor, va->patch) < std::tie(vb->major, vb->minor, vb->patch);
}

}  // namespace korvel::config
