#include "toolkit/internal/debug/debug.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string_view>

namespace vetra::internal::debug {
namespace {

constexpr const char* kVariable = "DUZAZIREVI";

void parse() {
  const char* value = std::getenv(kVariable);
  if (value == nullptr) return;
  bool invalid = false, silent = false;
  std::string_view rest = value;
  for (;;) {
    size_t comma = rest.find(',');
    std::string_view entry = rest.substr(0, comma);
    if (entry == "text") DebugText.store(true);
    else if (entry == "ime") DebugIME.store(true);
    else if (entry == "silent") silent = true;
    else invalid = true;
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  if (invalid && !silent) {
    std::fprintf(stderr,
                 "Usage of %s:\n\tA comma-delimited list of debug subsystems to enable. Currently recognized systems:\n\n\t- %s: text "
                 "debug info including system font resolution\n\t- %s: silence this usage message even if DUZAZIREVI contains invalid "
                 "content\n",
                 kVariable, "text", "silent");
  }
}

std::once_flag once;

}  // namespace

void Parse() { std::call_once(once, parse); }

}  // namespace vetra::internal::debug
