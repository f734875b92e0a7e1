// The audit list's reply {"commands": [...]} decoded by simdjson straight into the records, for
// the list of thousands of records with their outputs that nlohmann's parser takes ten times
// curl's fetch to read. It answers only for the replies it is sure of: a well-formed object with
// one "commands" member, null or a list of objects whose known members have their types and
// appear once each. Anything else (a parse error, a member of the wrong type, a repeated member,
// a number out of range, a reply that is not an object) gives no answer, and the caller decodes
// the reply with the general parser, whose outcome, text included, is the reply's.
//
//   if (auto fast = detail::FastCommands(body)) return std::move(*fast);
//   // otherwise: nlohmann's parse and service::Decode
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "service/records.h"

namespace korvel::client::detail {

// The records of an audit list reply, or nothing where only the general parser can tell.
// A repeated record ID still fails the reply, as the general path does.
std::optional<base::Result<std::vector<service::CommandRecord>>> FastCommands(std::string_view body);

}  // namespace korvel::client::detail
