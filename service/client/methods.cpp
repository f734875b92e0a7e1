// The endpoint methods of Client: each formats its path, builds its body, calls do_ and unwraps
// the reply. Records go out with their members in field order (ordered_json); the small bodies
// that are key-value maps go out with their keys ascending (json).
#include "service/client/client.h"

#include <map>
#include <memory>

#include <curl/curl.h>
#include <fmt/format.h>

#include "base/strings.h"
#include "service/client/commands_json.h"
#include "service/client/exchange.h"
#include "service/client/local_info.h"
#include "service/records.h"

namespace korvel::client {
namespace {

using nlohmann::json;

const char kUnreadable[] = "Trelmar 返回无法解析";

// Decodes the reply into `out`.
template <typename T>
Decode into(T& out) {
  return [&out](const json& j) { return service::Decode(j, out); };
}

// Decodes the member `key` of the reply object into `out` (a reply that is not an object fails).
template <typename T>
Decode member(const char* key, T& out) {
  return [key, &out](const json& j) -> base::Status {
    if (!j.is_object() && !j.is_null()) return base::Fail(kUnreadable);
    return service::DecodeMember(j, key, out);
  };
}

// One form-encoded query value: unreserved characters stay, a blank becomes "+", every other
// byte "%XX".
std::string formEncode(std::string_view s) {
  std::unique_ptr<char, decltype(&curl_free)> esc(curl_easy_escape(nullptr, s.data(), int(s.size())), &curl_free);
  if (!esc) return {};  // out of memory: the filter is dropped rather than the call failed
  std::string out;
  for (const char* p = esc.get(); *p; ++p) {
    // curl writes a blank as "%20"; "%" itself is always escaped, so "%20" can only be a blank.
    if (p[0] == '%' && p[1] == '2' && p[2] == '0') {
      out += '+';
      p += 2;
    } else {
      out += *p;
    }
  }
  return out;
}

// "?command=…&from=…&server=…&to=…&user=…" of the set filters, or "" when none is set.
std::string commandsQuery(const service::CommandQuery& q) {
  std::map<std::string, std::string> pairs;  // keys ascending
  if (!q.Server.empty()) pairs["server"] = q.Server;
  if (!q.User.empty()) pairs["user"] = q.User;
  if (!q.Command.empty()) pairs["command"] = q.Command;
  if (!q.From.IsZero()) pairs["from"] = service::FormatRFC3339(q.From);
  if (!q.To.IsZero()) pairs["to"] = service::FormatRFC3339(q.To);
  std::string out;
  for (const auto& [k, v] : pairs) {
    out += out.empty() ? '?' : '&';
    out += k;
    out += '=';
    out += formEncode(v);
  }
  return out;
}

// The audit list {"commands": [...]} decoded while it is parsed: each record is decoded as soon
// as it is complete and dropped from the document, so the parsed reply never holds thousands of
// outputs beside the records made of them. The outcome is the plain document's: the last
// "commands" member counts, a null or missing one gives no records, one that is not a list,
// holds a record that does not decode or repeats an ID fails the reply.
class commandsReader {
 public:
  json::parser_callback_t Filter() {
    return [this](int depth, json::parse_event_t event, json& value) { return see(depth, event, value); };
  }

  // The decoded records, given the document left after the parse.
  base::Result<std::vector<service::CommandRecord>> Finish(const json& doc) {
    if (!doc.is_object() && !doc.is_null()) return base::Fail(kUnreadable);
    auto it = doc.is_object() ? doc.find("commands") : doc.end();
    if (!doc.is_object() || it == doc.end() || it->is_null()) return std::vector<service::CommandRecord>{};
    if (!it->is_array()) return base::Fail(kUnreadable);
    TRY(status_);
    std::vector<uint64_t> ids;
    ids.reserve(records_.size());
    for (const service::CommandRecord& r : records_) ids.push_back(r.ID);
    if (!service::UniqueIDs(std::move(ids))) return base::Fail(kUnreadable);
    return std::move(records_);
  }

 private:
  // Depth 0 is the reply, 1 its members (and the list), 2 the list's entries.
  bool see(int depth, json::parse_event_t event, json& value) {
    using E = json::parse_event_t;
    if (depth == 0 && (event == E::object_start || event == E::array_start)) {
      // A parse begins (again, after an unreadable byte was replaced): nothing of before counts.
      *this = {};
      return true;
    }
    if (depth == 1) {
      if (event == E::key) {
        atCommands_ = value == "commands";
        if (atCommands_) {
          records_.clear();
          status_ = base::Ok();
        }
      } else if (event == E::array_start) {
        inList_ = atCommands_;
      } else if (event == E::array_end) {
        inList_ = false;
      }
      return true;
    }
    if (depth != 2 || !inList_ || event == E::object_start || event == E::array_start || event == E::key) return true;
    // An entry is complete: decoded into the records and left out of the document.
    if (status_) {
      service::CommandRecord r;
      status_ = service::Decode(value, r);
      if (status_) records_.push_back(std::move(r));
    }
    return false;
  }

  std::vector<service::CommandRecord> records_;
  base::Status status_;
  bool atCommands_ = false;  // the member being read is "commands"
  bool inList_ = false;      // inside the list of that member
};

std::string teamPath(uint64_t team, std::string_view rest = {}) { return fmt::format("/teams/{}{}", team, rest); }
std::string termPath(uint64_t team, uint64_t term, std::string_view rest = {}) {
  return fmt::format("/teams/{}/terms/{}{}", team, term, rest);
}

json permissionBody(std::string_view key, std::string_view type, uint64_t param) {
  return json{{"permission", key}, {"domain_type", type}, {"domain_param", param}};
}

}  // namespace

base::Result<service::Session> Client::Login(const base::Context& ctx, std::string_view email,
                                             std::string_view password) const {
  const service::ClientInfo info = detail::localClientInfo();
  const json body{{"email", email},         {"password", password},         {"system", info.System},
                  {"arch", info.Arch},       {"version", info.Version},     {"timezone", info.Timezone},
                  {"model", info.Model}};
  service::Session s;
  TRY(do_(ctx, "POST", "/login", "", body, into(s)));
  // A success without a token would leave the user "signed in" with nothing to sign calls with;
  // one with a control byte or a line break would inject headers into every later request.
  if (!ValidToken(s.Token)) return base::Fail(kUnreadable);
  return s;
}

base::Status Client::Register(const base::Context& ctx, std::string_view email, std::string_view name,
                              std::string_view password) const {
  return do_(ctx, "POST", "/register", "", json{{"email", email}, {"name", name}, {"password", password}});
}

base::Status Client::Logout(const base::Context& ctx, std::string_view token) const {
  return do_(ctx, "POST", "/logout", token);
}

base::Status Client::Visit(const base::Context& ctx, std::string_view token) const {
  return do_(ctx, "POST", "/visit", token, service::Encode(detail::localClientInfo()));
}

base::Result<service::User> Client::Profile(const base::Context& ctx, std::string_view token) const {
  service::User u;
  TRY(do_(ctx, "GET", "/me", token, {}, into(u)));
  return u;
}

base::Result<service::User> Client::UpdateName(const base::Context& ctx, std::string_view token,
                                               std::string_view name) const {
  service::User u;
  TRY(do_(ctx, "PUT", "/me", token, json{{"name", name}}, into(u)));
  return u;
}

base::Status Client::UpdatePassword(const base::Context& ctx, std::string_view token, std::string_view current,
                                    std::string_view next) const {
  return do_(ctx, "PUT", "/me/password", token, json{{"password", current}, {"new_password", next}});
}

base::Result<std::string> Client::Version(const base::Context& ctx) const {
  std::string v;
  TRY(do_(ctx, "GET", "/version", "", {}, member("version", v)));
  std::string_view trimmed = base::TrimSpace(v);
  if (trimmed.empty()) return base::Fail("Trelmar 未返回版本");
  return std::string(trimmed);
}

base::Result<std::vector<service::Team>> Client::Teams(const base::Context& ctx, std::string_view token) const {
  std::vector<service::Team> teams;
  TRY(do_(ctx, "GET", "/teams", token, {}, member("teams", teams)));
  return teams;
}

base::Result<service::Team> Client::CreateTeam(const base::Context& ctx, std::string_view token,
                                               std::string_view name) const {
  service::Team t;
  TRY(do_(ctx, "POST", "/teams", token, json{{"name", name}}, into(t)));
  return t;
}

base::Result<service::Team> Client::UpdateTeam(const base::Context& ctx, std::string_view token, uint64_t team,
                                               std::string_view name) const {
  service::Team t;
  TRY(do_(ctx, "PUT", teamPath(team), token, json{{"name", name}}, into(t)));
  return t;
}

base::Status Client::SetDefaultTeam(const base::Context& ctx, std::string_view token, uint64_t team) const {
  return do_(ctx, "POST", teamPath(team, "/default"), token);
}

base::Status Client::QuitTeam(const base::Context& ctx, std::string_view token, uint64_t team) const {
  return do_(ctx, "POST", teamPath(team, "/quit"), token);
}

base::Status Client::BreakupTeam(const base::Context& ctx, std::string_view token, uint64_t team) const {
  return do_(ctx, "POST", teamPath(team, "/breakup"), token);
}

base::Result<std::vector<service::Term>> Client::termList(const base::Context& ctx, std::string_view token,
                                                          uint64_t team, std::string_view suffix) const {
  std::vector<service::Term> terms;
  TRY(do_(ctx, "GET", fmt::format("/teams/{}/{}", team, suffix), token, {}, member("terms", terms)));
  return terms;
}

base::Result<std::vector<service::Term>> Client::Terms(const base::Context& ctx, std::string_view token,
                                                       uint64_t team) const {
  return termList(ctx, token, team, "terms");
}

base::Result<std::vector<service::Term>> Client::AllTerms(const base::Context& ctx, std::string_view token,
                                                          uint64_t team) const {
  return termList(ctx, token, team, "terms/all");
}

base::Result<service::Term> Client::CreateTerm(const base::Context& ctx, std::string_view token, uint64_t team,
                                               const service::TermInput& in) const {
  service::Term t;
  TRY(do_(ctx, "POST", teamPath(team, "/terms"), token, service::Encode(in), into(t)));
  return t;
}

base::Result<service::Term> Client::UpdateTerm(const base::Context& ctx, std::string_view token, uint64_t team,
                                               uint64_t term, const service::TermInput& in) const {
  service::Term t;
  TRY(do_(ctx, "PUT", termPath(team, term), token, service::Encode(in), into(t)));
  return t;
}

base::Status Client::DeleteTerm(const base::Context& ctx, std::string_view token, uint64_t team,
                                uint64_t term) const {
  return do_(ctx, "DELETE", termPath(team, term), token);
}

base::Result<service::Credential> Client::Credential(const base::Context& ctx, std::string_view token,
                                                     uint64_t team, uint64_t term) const {
  service::Credential c;
  TRY(do_(ctx, "GET", termPath(team, term, "/credential"), token, {}, into(c)));
  // Without an address there is nothing to dial; the reply is as good as unreadable.
  if (c.IP.empty()) return base::Fail(kUnreadable);
  return c;
}

base::Result<std::vector<service::CommandRecord>> Client::Commands(const base::Context& ctx,
                                                                   std::string_view token, uint64_t team,
                                                                   const service::CommandQuery& q) const {
  commandsReader reader;
  base::Result<std::vector<service::CommandRecord>> records = std::vector<service::CommandRecord>{};
  TRY(detail::exchange(
      *http_, base_ + teamPath(team, "/commands") + commandsQuery(q), ctx, "GET", token, {},
      [&](const json& doc) -> base::Status {
        records = reader.Finish(doc);
        if (!records) return base::Fail(records.error());
        return base::Ok();
      },
      kMaxCommandsBody, reader.Filter(), [&](std::string_view body) {
        auto fast = detail::FastCommands(body);
        if (fast) records = std::move(*fast);
        return fast.has_value();
      }));
  return records;
}

base::Result<uint64_t> Client::RecordCommand(const base::Context& ctx, std::string_view token, uint64_t team,
                                             uint64_t term, const service::CommandInput& in) const {
  uint64_t id = 0;
  TRY(do_(ctx, "POST", termPath(team, term, "/commands"), token, service::Encode(in), member("id", id)));
  return id;
}

base::Status Client::SetCommandOutput(const base::Context& ctx, std::string_view token, uint64_t team,
                                      uint64_t term, uint64_t id, std::string_view output) const {
  return do_(ctx, "PUT", termPath(team, term, fmt::format("/commands/{}", id)), token, json{{"output", output}});
}

base::Result<std::vector<service::Member>> Client::Members(const base::Context& ctx, std::string_view token,
                                                           uint64_t team) const {
  std::vector<service::Member> members;
  TRY(do_(ctx, "GET", teamPath(team, "/members"), token, {}, member("members", members)));
  return members;
}

base::Result<service::Member> Client::InviteMember(const base::Context& ctx, std::string_view token, uint64_t team,
                                                   std::string_view email) const {
  service::Member m;
  TRY(do_(ctx, "POST", teamPath(team, "/members"), token, json{{"email", email}}, into(m)));
  return m;
}

base::Result<service::Member> Client::UpdateMember(const base::Context& ctx, std::string_view token, uint64_t team,
                                                   uint64_t id, std::string_view name,
                                                   std::string_view title) const {
  service::Member m;
  TRY(do_(ctx, "PUT", teamPath(team, fmt::format("/members/{}", id)), token,
          json{{"name", name}, {"user_title", title}}, into(m)));
  return m;
}

base::Status Client::TransferOwner(const base::Context& ctx, std::string_view token, uint64_t team,
                                   uint64_t id) const {
  return do_(ctx, "POST", teamPath(team, fmt::format("/members/{}/owner", id)), token);
}

base::Status Client::DeleteMember(const base::Context& ctx, std::string_view token, uint64_t team,
                                  uint64_t id) const {
  return do_(ctx, "DELETE", teamPath(team, fmt::format("/members/{}", id)), token);
}

base::Result<service::PermView> Client::Permissions(const base::Context& ctx, std::string_view token,
                                                    uint64_t team) const {
  service::PermView v;
  TRY(do_(ctx, "GET", teamPath(team, "/permissions"), token, {}, into(v)));
  return v;
}

base::Status Client::AddPermission(const base::Context& ctx, std::string_view token, uint64_t team,
                                   std::string_view key, std::string_view type, uint64_t param) const {
  return do_(ctx, "POST", teamPath(team, "/permissions"), token, permissionBody(key, type, param));
}

base::Status Client::DeletePermission(const base::Context& ctx, std::string_view token, uint64_t team,
                                      uint64_t holder) const {
  return do_(ctx, "DELETE", teamPath(team, fmt::format("/permissions/{}", holder)), token);
}

base::Result<service::PermView> Client::TermPermissions(const base::Context& ctx, std::string_view token,
                                                        uint64_t team, uint64_t term) const {
  service::PermView v;
  TRY(do_(ctx, "GET", termPath(team, term, "/permissions"), token, {}, into(v)));
  return v;
}

base::Status Client::AddTermPermission(const base::Context& ctx, std::string_view token, uint64_t team,
                                       uint64_t term, std::string_view key, std::string_view type,
                                       uint64_t param) const {
  return do_(ctx, "POST", termPath(team, term, "/permissions"), token, permissionBody(key, type, param));
}

base::Status Client::DeleteTermPermission(const base::Context& ctx, std::string_view token, uint64_t team,
                                          uint64_t term, uint64_t holder) const {
  return do_(ctx, "DELETE", termPath(team, term, fmt::format("/permissions/{}", holder)), token);
}

}  // namespace korvel::client
