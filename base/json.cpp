#include "base/json.h"

namespace base {
namespace {

// '<', '>' and '&' cannot appear in JSON text outside strings, so escaping every occurrence of
// the serialised text is the same as escaping them inside strings.
std::string escapeHTML(std::string text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '<': out += "\\u003c"; break;
      case '>': out += "\\u003e"; break;
      case '&': out += "\\u0026"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

}  // namespace

std::string JsonText(const nlohmann::ordered_json& value) {
  return escapeHTML(value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

std::string JsonText(const nlohmann::json& value) {
  return escapeHTML(value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

}  // namespace base
