#include "base/quote.h"

#include <fmt/format.h>

#include "base/utf8.h"

namespace base {

std::string Quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out.push_back('"');
  size_t i = 0;
  while (i < s.size()) {
    auto [rune, len] = utf8::Decode(s.substr(i));
    if (rune == utf8::kRuneError && len <= 1) {
      out += fmt::format("\\x{:02x}", static_cast<unsigned char>(s[i]));
      i += 1;
      continue;
    }
    switch (rune) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\a': out += "\\a"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\v': out += "\\v"; break;
      default:
        if (rune < 0x20 || rune == 0x7f) {
          out += fmt::format("\\x{:02x}", static_cast<uint32_t>(rune));
        } else if ((rune >= 0x80 && rune < 0xa0) || rune == 0xfeff) {
          out += fmt::format("\\u{:04x}", static_cast<uint32_t>(rune));
        } else {
          out.append(s.substr(i, len));
        }
    }
    i += len;
  }
  out.push_back('"');
  return out;
}

}  // namespace base
