// The service's JSON replies: the body parsed as the client parses it, then decoded into every
// record the client reads, alone and as a list.
#include <cstddef>
#include <cstdint>
#include <vector>

#include <nlohmann/json.hpp>

#include "service/records.h"

namespace {

template <typename T>
void decodeAs(const nlohmann::json& j) {
  T one;
  (void)korvel::service::Decode(j, one);
  std::vector<T> list;
  (void)korvel::service::Decode(j, list);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto j = nlohmann::json::parse(data, data + size, nullptr, false);
  if (j.is_discarded()) return 0;
  namespace s = korvel::service;
  decodeAs<s::User>(j);
  decodeAs<s::Team>(j);
  decodeAs<s::Session>(j);
  decodeAs<s::Term>(j);
  decodeAs<s::TermInput>(j);
  decodeAs<s::Credential>(j);
  decodeAs<s::Member>(j);
  decodeAs<s::CommandRecord>(j);
  decodeAs<s::CommandInput>(j);
  decodeAs<s::PermView>(j);
  decodeAs<uint64_t>(j);
  decodeAs<int64_t>(j);
  decodeAs<s::Time>(j);
  return 0;
}
