// What the bridge reads from the page, apart from the HTTP framing itself: the target of a
// request (percent-decoded path and query pairs) and the JSON messages of a terminal stream.
// Both take the page's bytes unchecked.
//
//   detail::splitTarget("/ws%2F?sid=a%2Cb").path == "/ws/"
//   detail::decodeClientMsg(R"({"t":"I","d":"ls\r"})")->D == "ls\r"
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "termview/query.h"

namespace korvel::termview::detail {

struct target {
  std::string path;
  queryPairs query;
};

// Splits a request target at the first "?"; a malformed %-escape in the path stays as written.
target splitTarget(std::string_view t);

// One message of the page.
struct clientMsg {
  std::string T;
  std::string D;
  std::int64_t C = 0;
  std::int64_t R = 0;
  std::int64_t N = 0;  // output bytes the page's emulator has processed (type "A")
};

// Decodes a message; nullopt for malformed JSON or a member of the wrong type.
std::optional<clientMsg> decodeClientMsg(const std::string& text);

}  // namespace korvel::termview::detail
