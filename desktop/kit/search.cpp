#include "desktop/kit/search.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>

namespace korvel::desktop {

void appendLower(std::string& out, std::string_view s) {
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  const int32_t n = int32_t(s.size());
  for (int32_t i = 0; i < n;) {
    if (p[i] < 0x80) {
      char c = char(p[i++]);
      out.push_back(c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c);
      continue;
    }
    const int32_t start = i;
    UChar32 c = 0;
    U8_NEXT(p, i, n, c);
    if (c < 0) {
      out.append(s.substr(size_t(start), size_t(i - start)));  // an invalid byte stays as it is
      continue;
    }
    uint8_t buf[U8_MAX_LENGTH];
    int32_t m = 0;
    U8_APPEND_UNSAFE(buf, m, u_tolower(c));
    out.append(reinterpret_cast<const char*>(buf), size_t(m));
  }
}

bool containsLower(std::string& scratch, std::string_view text, std::string_view needle) {
  scratch.clear();
  appendLower(scratch, text);
  return scratch.find(needle) != std::string::npos;
}

}  // namespace korvel::desktop
