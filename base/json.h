// The JSON text rules of everything the program sends: records keep their members in field
// order (build them as nlohmann::ordered_json), key-value maps keep their keys ascending (build
// them as nlohmann::json, whose objects are sorted), texts use the usual escapes and "<", ">"
// and "&" are written as \u003c, \u003e and \u0026, so a reply can be embedded in HTML safely.
// Bytes that are not UTF-8 become U+FFFD.
//
//   base::JsonText(nlohmann::ordered_json{{"a", "<&>"}}) == R"({"a":"\u003c\u0026\u003e"})"
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace base {

std::string JsonText(const nlohmann::ordered_json& value);
std::string JsonText(const nlohmann::json& value);

}  // namespace base
