// The records that the program and the Trelmar service exchange, with their JSON forms.
//
// Every member has a default initialiser, so designated initialisers may name only some.
//
// Every record has `Encode` (a JSON object with the members in field order, ready for
// base::JsonText) and `Decode` (fills a record from a JSON value). Decoding follows the
// service's loose rules: a missing or null member leaves the field as it was (the zero value for
// a fresh record), unknown members are ignored, a member of the wrong type is an error, and
// identifiers are unsigned 64-bit integers kept exactly. Lists that the service may omit come
// back as empty lists.
//
//   service::Team team;
//   TRY(service::Decode(nlohmann::json::parse(R"({"id":7,"name":"运维"})"), team));
//   base::JsonText(service::Encode(service::TermInput{.Mark = "db", .IP = "10.0.0.2"}));
//   // {"mark":"db","ip":"10.0.0.2","port":0,"user":"","password":""}
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "service/time.h"

namespace korvel::service {

struct User {
  uint64_t ID = 0;
  std::string Email{};
  std::string Name{};
  friend bool operator==(const User&, const User&) = default;
};

struct Team {
  uint64_t ID = 0;
  std::string Name{};
  uint64_t OwnerID = 0;
  std::string OwnerName{};
  bool IsOwner = false;     // the signed-in user owns the team
  int64_t CreateTime = 0;   // seconds since the Unix epoch; 0 = unknown
  bool Default = false;     // the user's default team
  bool Admin = false;       // the user administers the team
  bool TermAdmin = false;   // the user administers the team's hosts
  friend bool operator==(const Team&, const Team&) = default;
};

// The reply of the login.
struct Session {
  std::string Token{};  // the bearer token of every later call
  service::User User{};
  std::vector<Team> Teams{};
  friend bool operator==(const Session&, const Session&) = default;
};

// One host of a team.
struct Term {
  uint64_t ID = 0;
  std::string Mark{};  // the host's note, shown as its name
  std::string IP{};    // address or host name
  int64_t Port = 0;  // 0 or less: the SSH default
  std::string User{};  // login name
  friend bool operator==(const Term&, const Term&) = default;
};

// A host to create or change.
struct TermInput {
  std::string Mark{};
  std::string IP{};
  int64_t Port = 0;
  std::string User{};
  std::string Password{};
  friend bool operator==(const TermInput&, const TermInput&) = default;
};

// A host's login, used to dial SSH.
struct Credential {
  std::string IP{};
  int64_t Port = 0;
  std::string User{};
  std::string Password{};
  friend bool operator==(const Credential&, const Credential&) = default;
};

// One member of a team.
struct Member {
  uint64_t ID = 0;
  std::string Name{};
  std::string Email{};
  bool Owner = false;
  std::string Phone{};
  std::string UserTitle{};   // the member's title within the team
  int64_t CreateTime = 0;  // seconds since the Unix epoch
  int64_t ModifyTime = 0;
  friend bool operator==(const Member&, const Member&) = default;
};

// One audited command.
struct CommandRecord {
  uint64_t ID = 0;
  uint64_t UserID = 0;
  std::string UserName{};
  uint64_t TermID = 0;
  std::string Mark{};
  std::string IP{};
  std::string SSHUser{};
  std::string Command{};
  std::string Output{};       // the command's captured first output
  int64_t OutputState = 0;  // 1: the output is stored
  Time StartedAt{};           // when the command was submitted
  friend bool operator==(const CommandRecord&, const CommandRecord&) = default;
};

// A command to record. "output" is left out of the JSON when empty, "output_set" when false.
struct CommandInput {
  std::string Command{};
  std::string Output{};
  bool OutputSet = false;
  Time StartedAt{};
  friend bool operator==(const CommandInput&, const CommandInput&) = default;
};

// Filters of the audit list; empty texts and zero times filter nothing. It has no JSON form:
// the client turns it into the URL query of the command list.
struct CommandQuery {
  std::string Server{};
  std::string User{};
  std::string Command{};
  Time From{};
  Time To{};
};

// One grant of a permission.
struct PermHolder {
  uint64_t ID = 0;  // the grant's identifier, used to revoke it
  uint64_t UserID = 0;
  std::string Name{};
  std::string Type{};  // grantee type: "everyone", "team_owner" or "single_user"
  bool ReadOnly = false;
  friend bool operator==(const PermHolder&, const PermHolder&) = default;
};

// One permission with its holders.
struct PermSection {
  int64_t Code = 0;
  std::string Key{};  // sent back when granting
  std::string Title{};
  std::string Desc{};
  std::vector<PermHolder> Holders{};
  friend bool operator==(const PermSection&, const PermSection&) = default;
};

// A permission page: the permissions and the team's members to choose from.
struct PermView {
  std::vector<PermSection> Sections{};
  std::vector<Member> Members{};
  friend bool operator==(const PermView&, const PermView&) = default;
};

// No error when either bound is the zero time or `from` is before `to`; otherwise
// "开始时间不能晚于结束时间" (equal bounds are refused too).
[[nodiscard]] base::Status AuditRange(const Time& from, const Time& to);

nlohmann::ordered_json Encode(const User& v);
nlohmann::ordered_json Encode(const Team& v);
nlohmann::ordered_json Encode(const Session& v);
nlohmann::ordered_json Encode(const Term& v);
nlohmann::ordered_json Encode(const TermInput& v);
nlohmann::ordered_json Encode(const Credential& v);
nlohmann::ordered_json Encode(const Member& v);
nlohmann::ordered_json Encode(const CommandRecord& v);
nlohmann::ordered_json Encode(const CommandInput& v);
nlohmann::ordered_json Encode(const PermHolder& v);
nlohmann::ordered_json Encode(const PermSection& v);
nlohmann::ordered_json Encode(const PermView& v);

// A time as records write it (RFC 3339 with the fraction when non-zero).
nlohmann::ordered_json Encode(const Time& v);

[[nodiscard]] base::Status Decode(const nlohmann::json& j, User& out);
[[nodiscard]] base::Status Decode(const nlohmann::json& j, Team& out);
[[nodiscard]] base::Status Decode(const nlohmann::json& j, Session& out);
[[nodiscard]] base::Status Decode(const nlohmann::json& j, Term& out);
[[nodiscard]] base::Status Decode(const nlohmann::json& j, TermInput& out);
[[nodiscard]] base::Status Decode(const nlohmann::json& j, Credential& out);
[[nodiscard]] base::Status Decode(const nlohmann::json& j, Member& out);
[[nodiscard]] base::Status Decode(const nlohmann::json& j, CommandRecord& out);
[[nodiscard]] base::Status Decode(const nlohmann::json& j, CommandInput& out);
[[nodiscard]] base::Status Decode(const nlohmann::json& j, PermHolder& out);
[[nodiscard]] base::Status Decode(const nlohmann::json& j, PermSection& out);
// Both lists come back empty, never missing.
[[nodiscard]] base::Status Decode(const nlohmann::json& j, PermView& out);

// The scalar rules, shared by the records and by the reply wrappers of the client
// ({"version": …}, {"id": …}, {"teams": […]}). A null or missing value leaves `out` unchanged.
[[nodiscard]] base::Status Decode(const nlohmann::json& j, std::string& out);
[[nodiscard]] base::Status Decode(const nlohmann::json& j, bool& out);
[[nodiscard]] base::Status Decode(const nlohmann::json& j, uint64_t& out);
[[nodiscard]] base::Status Decode(const nlohmann::json& j, int64_t& out);
[[nodiscard]] base::Status Decode(const nlohmann::json& j, Time& out);

// An error when two of the IDs are equal. A list of records with identifiers is refused whole
// when one repeats: the pages find a row, its editor and its buttons by that identifier, so a
// second row of the same ID would act on the first.
[[nodiscard]] base::Status UniqueIDs(std::vector<uint64_t> ids);

// A list: null leaves `out` as it is, an array replaces it element by element. A list of
// records with an `ID` is refused when an ID repeats (UniqueIDs).
template <typename T>
[[nodiscard]] base::Status Decode(const nlohmann::json& j, std::vector<T>& out) {
  if (j.is_null()) return base::Ok();
  if (!j.is_array()) return base::Fail("JSON 值不是列表");
  std::vector<T> list(j.size());
  for (size_t i = 0; i < j.size(); ++i) TRY(Decode(j[i], list[i]));
  if constexpr (requires(const T& v) { uint64_t(v.ID); }) {
    std::vector<uint64_t> ids;
    ids.reserve(list.size());
    for (const T& v : list) ids.push_back(v.ID);
    TRY(UniqueIDs(std::move(ids)));
  }
  out = std::move(list);
  return base::Ok();
}

// The member `key` of the object `j` into `out`; a missing member leaves `out` unchanged.
// `j` must be an object (or null, which reads as an object without members).
template <typename T>
[[nodiscard]] base::Status DecodeMember(const nlohmann::json& j, const char* key, T& out) {
  if (!j.is_object()) return base::Ok();
  auto it = j.find(key);
  if (it == j.end()) return base::Ok();
  return Decode(*it, out);
}

}  // namespace korvel::service
