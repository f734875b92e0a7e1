// Quote: the "%q" form of a text in user-visible messages: double quotes around it, with
// backslash escapes for quotes, backslashes, control characters and bytes that are not UTF-8
// (\a \b \f \n \r \t \v, \xNN otherwise). Printable non-ASCII characters stay as they are.
//
//   base::Quote("a\"b\n") == "\"a\\\"b\\n\""
#pragma once

#include <string>
#include <string_view>

namespace base {

std::string Quote(std::string_view s);

}  // namespace base
