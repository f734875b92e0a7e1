// URL query text as HTML forms write it: the encoding of the page URL and the reading of the
// query of the bridge's requests.
//
//   detail::encodeQuery({{"sid", "a,b"}, {"label", "x y"}}) == "label=x+y&sid=a%2Cb"
//   detail::firstValue(detail::parseQuery("sid=a%2Cb&sid=c"), "sid") == "a,b"
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace korvel::termview::detail {

using queryPairs = std::vector<std::pair<std::string, std::string>>;

// Form-escapes one key or value: letters, digits and "-_.~" stay, a blank becomes "+", every
// other byte (reserved, control or non-ASCII) becomes %XX with upper-case hexadecimal.
std::string queryEscape(std::string_view s);

// Undoes queryEscape; nullopt for a malformed % escape.
std::optional<std::string> queryUnescape(std::string_view s);

// The pairs joined by "&", keys in ascending order (the map's order).
std::string encodeQuery(const std::map<std::string, std::string>& values);

// The pairs of a query text in their order. Pairs that hold ";" or a malformed escape are
// skipped, as are empty pieces between "&"; a key without "=" has the empty value.
queryPairs parseQuery(std::string_view query);

// The first value of key, or nullopt when the key does not occur.
std::optional<std::string> firstValue(const queryPairs& pairs, std::string_view key);

}  // namespace korvel::termview::detail
