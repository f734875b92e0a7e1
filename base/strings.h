// Text trimming as users expect it of typed addresses and names: white space is every Unicode
// White_Space character (ASCII blanks, tabs and line breaks, NEL, no-break space, the
// typographic spaces, ideographic space, ...), not only ' '.
//
//   base::TrimSpace(" \u3000http://h:1/ \n") == "http://h:1/"
//   base::TrimRight("http://h//", '/') == "http://h"
//   base::EqualFold("Content-Type", "content-type")
#pragma once

#include <string_view>

namespace base {

// True for a Unicode White_Space code point.
bool IsSpace(char32_t r);

// s without leading and trailing white space.
std::string_view TrimSpace(std::string_view s);

// s without every trailing `c`.
std::string_view TrimRight(std::string_view s, char c);

// True when a and b are equal with ASCII letters compared without case (header names, keys).
bool EqualFold(std::string_view a, std::string_view b);

}  // namespace base
