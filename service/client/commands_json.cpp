#include "service/client/commands_json.h"

#include <array>
#include <cstdint>
#include <string>

#include <simdjson.h>

namespace korvel::client::detail {
namespace {

namespace dom = simdjson::dom;
using Type = dom::element_type;

// Each reader fills its field as service::Decode does, or says false where it would not decode
// (the general path then gives the reply's outcome). Null leaves the field as it was.
bool read(dom::element e, uint64_t& out) {
  if (e.type() == Type::NULL_VALUE) return true;
  if (e.type() == Type::UINT64) return e.get_uint64().get(out) == simdjson::SUCCESS;
  int64_t v = 0;
  if (e.type() != Type::INT64 || e.get_int64().get(v) != simdjson::SUCCESS || v < 0) return false;
  out = uint64_t(v);
  return true;
}

bool read(dom::element e, int64_t& out) {
  if (e.type() == Type::NULL_VALUE) return true;
  // simdjson gives UINT64 only above INT64_MAX: out of this field's range.
  return e.type() == Type::INT64 && e.get_int64().get(out) == simdjson::SUCCESS;
}

bool read(dom::element e, std::string& out) {
  if (e.type() == Type::NULL_VALUE) return true;
  std::string_view s;
  if (e.type() != Type::STRING || e.get_string().get(s) != simdjson::SUCCESS) return false;
  out.assign(s);
  return true;
}

bool read(dom::element e, service::Time& out) {
  if (e.type() == Type::NULL_VALUE) return true;
  std::string_view s;
  if (e.type() != Type::STRING || e.get_string().get(s) != simdjson::SUCCESS) return false;
  auto t = service::ParseRFC3339(s);
  if (!t) return false;
  out = *t;
  return true;
}

// The known members of a record, each at most once: a repeated one is the last one's in the
// general parser, which a null after a value would tell apart from reading in order.
bool readRecord(dom::element e, service::CommandRecord& r) {
  dom::object o;
  if (e.type() != Type::OBJECT || e.get_object().get(o) != simdjson::SUCCESS) return false;
  std::array<bool, 11> seen{};
  for (dom::key_value_pair field : o) {
    const std::string_view k = field.key;
    int i = -1;
    bool ok = true;
    const dom::element v = field.value;
    // In the order of the record's fields; unknown members are ignored.
    if (k == "id") i = 0, ok = read(v, r.ID);
    else if (k == "user_id") i = 1, ok = read(v, r.UserID);
    else if (k == "user_name") i = 2, ok = read(v, r.UserName);
    else if (k == "term_id") i = 3, ok = read(v, r.TermID);
    else if (k == "mark") i = 4, ok = read(v, r.Mark);
    else if (k == "ip") i = 5, ok = read(v, r.IP);
    else if (k == "ssh_user") i = 6, ok = read(v, r.SSHUser);
    else if (k == "command") i = 7, ok = read(v, r.Command);
    else if (k == "output") i = 8, ok = read(v, r.Output);
    else if (k == "output_state") i = 9, ok = read(v, r.OutputState);
    else if (k == "started_at") i = 10, ok = read(v, r.StartedAt);
    if (!ok) return false;
    if (i >= 0) {
      if (seen[size_t(i)]) return false;
      seen[size_t(i)] = true;
    }
  }
  return true;
}

}  // namespace

std::optional<base::Result<std::vector<service::CommandRecord>>> FastCommands(std::string_view body) {
  dom::parser parser;
  dom::element doc;
  if (parser.parse(body.data(), body.size()).get(doc) != simdjson::SUCCESS) return std::nullopt;
  dom::object top;
  if (doc.type() != Type::OBJECT || doc.get_object().get(top) != simdjson::SUCCESS) return std::nullopt;
  std::optional<dom::element> list;
  for (dom::key_value_pair field : top) {
    if (field.key != "commands") continue;
    if (list) return std::nullopt;  // the last one counts there
    list = field.value;
  }
  std::vector<service::CommandRecord> records;
  if (!list || list->type() == Type::NULL_VALUE) return records;
  dom::array entries;
  if (list->type() != Type::ARRAY || list->get_array().get(entries) != simdjson::SUCCESS) return std::nullopt;
  records.reserve(entries.size());
  std::vector<uint64_t> ids;
  ids.reserve(entries.size());
  for (dom::element e : entries) {
    service::CommandRecord& r = records.emplace_back();
    if (!readRecord(e, r)) return std::nullopt;
    ids.push_back(r.ID);
  }
  if (!service::UniqueIDs(std::move(ids))) return std::nullopt;
  return records;
}

}  // namespace korvel::client::detail
