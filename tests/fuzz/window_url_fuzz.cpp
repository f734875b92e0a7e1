// The page URL the terminal window is asked to show: the check that it is a page of a local
// bridge, the title and size read from its query, and the URL read from standard input.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <string_view>

#include "termview/window/window.h"

namespace detail = korvel::termview::detail;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  std::istringstream in(text);
  std::string url = detail::readPageURL(in);
  for (std::string_view u : {std::string_view(text), std::string_view(url)}) {
    auto origin = detail::bridgeOrigin(u);
    if (origin && !u.starts_with(*origin + "/")) __builtin_trap();  // a page below the origin
    (void)detail::windowSpecFromURL(u);
  }
  return 0;
}
