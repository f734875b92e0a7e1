#include "service/records.h"

#include <algorithm>
#include <limits>

namespace korvel::service {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// Reads the members of one record: record(j)("id", out.ID)("name", out.Name).status().
// The first failure sticks; later members are not read.
class record {
 public:
  explicit record(const json& j) : j_(j) {
    if (!j.is_null() && !j.is_object()) status_ = base::Fail("JSON 值不是对象");
  }
  template <typename T>
  record& operator()(const char* key, T& out) {
    if (status_) status_ = DecodeMember(j_, key, out);
    return *this;
  }
  base::Status status() const { return status_; }

 private:
  const json& j_;
  base::Status status_;
};

template <typename T>
ordered_json list(const std::vector<T>& items) {
  ordered_json a = ordered_json::array();
  for (const T& item : items) a.push_back(Encode(item));
  return a;
}

}  // namespace

base::Status AuditRange(const Time& from, const Time& to) {
  if (from.IsZero() || to.IsZero() || from.Before(to)) return base::Ok();
  return base::Fail("开始时间不能晚于结束时间");
}

ordered_json Encode(const Time& v) { return FormatRFC3339Nano(v); }

ordered_json Encode(const User& v) {
  return {{"id", v.ID}, {"email", v.Email}, {"name", v.Name}};
}

ordered_json Encode(const Team& v) {
  return {{"id", v.ID},           {"name", v.Name},
          {"owner_id", v.OwnerID}, {"owner_name", v.OwnerName},
          {"is_owner", v.IsOwner}, {"create_time", v.CreateTime},
          {"default", v.Default},  {"admin", v.Admin},
          {"term_admin", v.TermAdmin}};
}

ordered_json Encode(const Session& v) {
  return {{"token", v.Token}, {"user", Encode(v.User)}, {"teams", list(v.Teams)}};
}

ordered_json Encode(const Term& v) {
  return {{"id", v.ID}, {"mark", v.Mark}, {"ip", v.IP}, {"port", v.Port}, {"user", v.User}};
}

ordered_json Encode(const TermInput& v) {
  return {{"mark", v.Mark}, {"ip", v.IP}, {"port", v.Port}, {"user", v.User}, {"password", v.Password}};
}

ordered_json Encode(const Credential& v) {
  return {{"ip", v.IP}, {"port", v.Port}, {"user", v.User}, {"password", v.Password}};
}

ordered_json Encode(const Member& v) {
  return {{"id", v.ID},
          {"name", v.Name},
          {"email", v.Email},
          {"owner", v.Owner},
          {"phone", v.Phone},
          {"user_title", v.UserTitle},
          {"create_time", v.CreateTime},
          {"modify_time", v.ModifyTime}};
}

ordered_json Encode(const CommandRecord& v) {
  return {{"id", v.ID},
          {"user_id", v.UserID},
          {"user_name", v.UserName},
          {"term_id", v.TermID},
          {"mark", v.Mark},
          {"ip", v.IP},
          {"ssh_user", v.SSHUser},
          {"command", v.Command},
          {"output", v.Output},
          {"output_state", v.OutputState},
          {"started_at", Encode(v.StartedAt)}};
}

ordered_json Encode(const CommandInput& v) {
  ordered_json o = {{"command", v.Command}};
  if (!v.Output.empty()) o["output"] = v.Output;
  if (v.OutputSet) o["output_set"] = true;
  o["started_at"] = Encode(v.StartedAt);
  return o;
}

ordered_json Encode(const PermHolder& v) {
  return {{"id", v.ID}, {"user_id", v.UserID}, {"name", v.Name}, {"type", v.Type}, {"read_only", v.ReadOnly}};
}

ordered_json Encode(const PermSection& v) {
  return {{"code", v.Code}, {"key", v.Key}, {"title", v.Title}, {"desc", v.Desc}, {"holders", list(v.Holders)}};
}

ordered_json Encode(const PermView& v) {
  return {{"sections", list(v.Sections)}, {"members", list(v.Members)}};
}

base::Status Decode(const json& j, std::string& out) {
  if (j.is_null()) return base::Ok();
  if (!j.is_string()) return base::Fail("JSON 值不是文本");
  out = j.get<std::string>();
  return base::Ok();
}

base::Status Decode(const json& j, bool& out) {
  if (j.is_null()) return base::Ok();
  if (!j.is_boolean()) return base::Fail("JSON 值不是布尔值");
  out = j.get<bool>();
  return base::Ok();
}

base::Status Decode(const json& j, uint64_t& out) {
  if (j.is_null()) return base::Ok();
  if (j.is_number_unsigned()) {
    out = j.get<uint64_t>();
  } else if (j.is_number_integer() && j.get<int64_t>() >= 0) {
    out = uint64_t(j.get<int64_t>());
  } else {
    return base::Fail("JSON 值不是无符号整数");
  }
  return base::Ok();
}

base::Status Decode(const json& j, int64_t& out) {
  if (j.is_null()) return base::Ok();
  if (j.is_number_unsigned()) {
    if (j.get<uint64_t>() > uint64_t(std::numeric_limits<int64_t>::max())) return base::Fail("JSON 整数超出范围");
    out = int64_t(j.get<uint64_t>());
  } else if (j.is_number_integer()) {
    out = j.get<int64_t>();
  } else {
    return base::Fail("JSON 值不是整数");
  }
  return base::Ok();
}

base::Status Decode(const json& j, Time& out) {
  if (j.is_null()) return base::Ok();
  if (!j.is_string()) return base::Fail("JSON 值不是时间");
  TRY_ASSIGN(out, ParseRFC3339(j.get_ref<const std::string&>()));
  return base::Ok();
}

base::Status Decode(const json& j, User& out) {
  return record(j)("id", out.ID)("email", out.Email)("name", out.Name).status();
}

base::Status Decode(const json& j, Team& out) {
  return record(j)("id", out.ID)("name", out.Name)("owner_id", out.OwnerID)("owner_name", out.OwnerName)(
             "is_owner", out.IsOwner)("create_time", out.CreateTime)("default", out.Default)(
             "admin", out.Admin)("term_admin", out.TermAdmin)
      .status();
}

base::Status Decode(const json& j, Session& out) {
  return record(j)("token", out.Token)("user", out.User)("teams", out.Teams).status();
}

base::Status Decode(const json& j, Term& out) {
  return record(j)("id", out.ID)("mark", out.Mark)("ip", out.IP)("port", out.Port)("user", out.User).status();
}

base::Status Decode(const json& j, TermInput& out) {
  return record(j)("mark", out.Mark)("ip", out.IP)("port", out.Port)("user", out.User)("password", out.Password)
      .status();
}

base::Status Decode(const json& j, Credential& out) {
  return record(j)("ip", out.IP)("port", out.Port)("user", out.User)("password", out.Password).status();
}

base::Status Decode(const json& j, Member& out) {
  return record(j)("id", out.ID)("name", out.Name)("email", out.Email)("owner", out.Owner)("phone", out.Phone)(
             "user_title", out.UserTitle)("create_time", out.CreateTime)("modify_time", out.ModifyTime)
      .status();
}

base::Status Decode(const json& j, CommandRecord& out) {
  return record(j)("id", out.ID)("user_id", out.UserID)("user_name", out.UserName)("term_id", out.TermID)(
             "mark", out.Mark)("ip", out.IP)("ssh_user", out.SSHUser)("command", out.Command)(
             "output", out.Output)("output_state", out.OutputState)("started_at", out.StartedAt)
      .status();
}

base::Status Decode(const json& j, CommandInput& out) {
  return record(j)("command", out.Command)("output", out.Output)("output_set", out.OutputSet)(
             "started_at", out.StartedAt)
      .status();
}

base::Status Decode(const json& j, PermHolder& out) {
  return record(j)("id", out.ID)("user_id", out.UserID)("name", out.Name)("type", out.Type)(
             "read_only", out.ReadOnly)
      .status();
}

base::Status Decode(const json& j, PermSection& out) {
  return record(j)("code", out.Code)("key", out.Key)("title", out.Title)("desc", out.Desc)("holders", out.Holders)
      .status();
}

base::Status Decode(const json& j, PermView& out) {
  TRY(record(j)("sections", out.Sections)("members", out.Members).status());
  // A grant is revoked by its ID from whichever section shows it: one ID, one grant.
  std::vector<uint64_t> grants;
  for (const PermSection& s : out.Sections) {
    for (const PermHolder& h : s.Holders) grants.push_back(h.ID);
  }
  return UniqueIDs(std::move(grants));
}

base::Status UniqueIDs(std::vector<uint64_t> ids) {
  std::ranges::sort(ids);
  if (std::ranges::adjacent_find(ids) != ids.end()) return base::Fail("JSON 列表中有重复的编号");
  return base::Ok();
}

}  // namespace korvel::service
