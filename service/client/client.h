// client::Client: the program's only way to the Trelmar service, JSON over HTTP with a bearer
// token.
//
// A Client is made once with New from the service address and shared by every task: it is
// read-only after New, and its HTTP client (30 seconds at most per request, connections
// reused) is safe to use from any number of threads. Every endpoint method is a thin wrapper
// around do_, which fixes the headers, the size limit, the status rules and the failure texts:
//   "无法连接服务器"          no reply (transport failure, the caller's deadline, the time limit)
//   "Trelmar 返回无法解析"    a success status with a body that does not decode
//   the server's "error"     a failure status whose body is {"error": "..."}
//   "Trelmar 返回 403 Forbidden"  a failure status without an error text
//
//   auto c = client::New("http://127.0.0.1:7070/");      // or "Trelmar 地址无效"
//   auto ctx = base::Context::Background().WithTimeout(std::chrono::seconds(20));
//   nlohmann::json reply;
//   TRY(c->do_(ctx, "POST", "/login", "", nlohmann::ordered_json{{"email", e}, {"password", p}},
//              client::DecodeInto(reply)));
//
// An endpoint method decodes into its record with a callback:
//   service::Team team;
//   TRY(do_(ctx, "GET", "/teams/7", token, {}, [&](const nlohmann::json& j) {
//     return service::Decode(j, team);
//   }));
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/context.h"
#include "base/error.h"
#include "net/http_client.h"
#include "service/records.h"

namespace korvel::client {

// What a request sends: nothing, a record (members in field order) or a key-value map (keys
// ascending). Either is written with base::JsonText.
using Body = std::variant<std::monostate, nlohmann::ordered_json, nlohmann::json>;

// Where a success reply goes: called with the parsed body when it holds more than white space.
// A failed Status, or a nlohmann::json exception thrown, reads as "Trelmar 返回无法解析".
using Decode = std::function<base::Status(const nlohmann::json&)>;

// A Decode that stores the parsed reply in `out`.
Decode DecodeInto(nlohmann::json& out);

class Client;

// Whether a bearer token can be sent as it is: at least one byte, every byte visible ASCII
// (0x21 to 0x7E). A token from outside (a login reply, the session file) that is not is refused
// where it enters, so no control byte or line break ever reaches a request header.
bool ValidToken(std::string_view token);

// The identity of a failure that sending the same request again cannot mend: the service
// answered with a 4xx status other than 408 (request time-out) and 429 (too many requests).
// The message stays the failure's own; `Is` recognises it.
extern const base::Error ErrRefused;
// The identity of a refusal for want of a valid sign-in (401): also ErrRefused, and mended only
// by signing in again.
extern const base::Error ErrUnauthorized;

// The identities of a failure without an answer. ErrNotSent: the request never left (no
// connection, or the call ended before it was written), so the service cannot have acted on it.
// ErrNoReply: it was sent and no whole answer came (the time ran out, the connection broke, the
// reply broke off), so the service may have acted on it. The messages stay the failures' own.
extern const base::Error ErrNotSent;
extern const base::Error ErrNoReply;

// Trims white space and every trailing "/" from the address; an address that does not parse
// as a URL with scheme and host gives "Trelmar 地址无效". The base may carry a path, to which
// endpoint paths are appended as they are.
[[nodiscard]] base::Result<Client> New(std::string_view address);

class Client {
 public:
  // The service address, trimmed and without trailing "/".
  const std::string& Base() const { return base_; }

  // The one request routine: `method` to Base() + `path` (a path beginning with "/", possibly
  // with a query). A body is sent with Content-Type "application/json"; a non-empty token as
  // Authorization "Bearer <token>". At most 4 MiB of the reply are read. The caller's context
  // bounds the call; the client never retries.
  [[nodiscard]] base::Status do_(const base::Context& ctx, std::string_view method, std::string_view path,
                                 std::string_view token, const Body& body = {}, const Decode& into = {}) const;

  // --- Endpoints: one method per endpoint of the service (service/client/methods.cpp) ---
  //
  // Each takes the caller's context and, except Login, Register and Version, the bearer token.
  // Failures are those of do_, plus "Trelmar 返回无法解析" for a login reply without a valid
  // token (ValidToken) or a login record without an address, "Trelmar 未返回版本" for a blank version.

  // POST /login with the e-mail, the password and this installation's description.
  [[nodiscard]] base::Result<service::Session> Login(const base::Context& ctx, std::string_view email,
                                                     std::string_view password) const;
  [[nodiscard]] base::Status Register(const base::Context& ctx, std::string_view email, std::string_view name,
                                      std::string_view password) const;
  [[nodiscard]] base::Status Logout(const base::Context& ctx, std::string_view token) const;
  // Reports this installation; the token may be empty.
  [[nodiscard]] base::Status Visit(const base::Context& ctx, std::string_view token) const;
  [[nodiscard]] base::Result<service::User> Profile(const base::Context& ctx, std::string_view token) const;
  [[nodiscard]] base::Result<service::User> UpdateName(const base::Context& ctx, std::string_view token,
                                                       std::string_view name) const;
  [[nodiscard]] base::Status UpdatePassword(const base::Context& ctx, std::string_view token,
                                            std::string_view current, std::string_view next) const;
  // The service's version, trimmed.
  [[nodiscard]] base::Result<std::string> Version(const base::Context& ctx) const;

  [[nodiscard]] base::Result<std::vector<service::Team>> Teams(const base::Context& ctx,
                                                               std::string_view token) const;
  [[nodiscard]] base::Result<service::Team> CreateTeam(const base::Context& ctx, std::string_view token,
                                                       std::string_view name) const;
  [[nodiscard]] base::Result<service::Team> UpdateTeam(const base::Context& ctx, std::string_view token,
                                                       uint64_t team, std::string_view name) const;
  [[nodiscard]] base::Status SetDefaultTeam(const base::Context& ctx, std::string_view token, uint64_t team) const;
  [[nodiscard]] base::Status QuitTeam(const base::Context& ctx, std::string_view token, uint64_t team) const;
  [[nodiscard]] base::Status BreakupTeam(const base::Context& ctx, std::string_view token, uint64_t team) const;

  // The hosts the signed-in user may use, and every host of the team (for host admins).
  [[nodiscard]] base::Result<std::vector<service::Term>> Terms(const base::Context& ctx, std::string_view token,
                                                               uint64_t team) const;
  [[nodiscard]] base::Result<std::vector<service::Term>> AllTerms(const base::Context& ctx,
                                                                  std::string_view token, uint64_t team) const;
  [[nodiscard]] base::Result<service::Term> CreateTerm(const base::Context& ctx, std::string_view token,
                                                       uint64_t team, const service::TermInput& in) const;
  [[nodiscard]] base::Result<service::Term> UpdateTerm(const base::Context& ctx, std::string_view token,
                                                       uint64_t team, uint64_t term,
                                                       const service::TermInput& in) const;
  [[nodiscard]] base::Status DeleteTerm(const base::Context& ctx, std::string_view token, uint64_t team,
                                        uint64_t term) const;
  // The host's login for SSH.
  [[nodiscard]] base::Result<service::Credential> Credential(const base::Context& ctx, std::string_view token,
                                                             uint64_t team, uint64_t term) const;

  // The command audit, filtered by the query's set members; at most kMaxCommandsBody read.
  [[nodiscard]] base::Result<std::vector<service::CommandRecord>> Commands(const base::Context& ctx,
                                                                           std::string_view token, uint64_t team,
                                                                           const service::CommandQuery& q) const;
  // Records a command; returns the new record's identifier.
  [[nodiscard]] base::Result<uint64_t> RecordCommand(const base::Context& ctx, std::string_view token,
                                                     uint64_t team, uint64_t term,
                                                     const service::CommandInput& in) const;
  [[nodiscard]] base::Status SetCommandOutput(const base::Context& ctx, std::string_view token, uint64_t team,
                                              uint64_t term, uint64_t id, std::string_view output) const;

  [[nodiscard]] base::Result<std::vector<service::Member>> Members(const base::Context& ctx,
                                                                   std::string_view token, uint64_t team) const;
  [[nodiscard]] base::Result<service::Member> InviteMember(const base::Context& ctx, std::string_view token,
                                                           uint64_t team, std::string_view email) const;
  [[nodiscard]] base::Result<service::Member> UpdateMember(const base::Context& ctx, std::string_view token,
                                                           uint64_t team, uint64_t member, std::string_view name,
                                                           std::string_view title) const;
  [[nodiscard]] base::Status TransferOwner(const base::Context& ctx, std::string_view token, uint64_t team,
                                           uint64_t member) const;
  [[nodiscard]] base::Status DeleteMember(const base::Context& ctx, std::string_view token, uint64_t team,
                                          uint64_t member) const;

  // Permissions of the team, or of one of its hosts; grants name the permission's key, the
  // grantee type ("everyone", "team_owner", "single_user") and the grantee (a member, or 0).
  [[nodiscard]] base::Result<service::PermView> Permissions(const base::Context& ctx, std::string_view token,
                                                            uint64_t team) const;
  [[nodiscard]] base::Status AddPermission(const base::Context& ctx, std::string_view token, uint64_t team,
                                           std::string_view key, std::string_view type, uint64_t param) const;
  [[nodiscard]] base::Status DeletePermission(const base::Context& ctx, std::string_view token, uint64_t team,
                                              uint64_t holder) const;
  [[nodiscard]] base::Result<service::PermView> TermPermissions(const base::Context& ctx, std::string_view token,
                                                                uint64_t team, uint64_t term) const;
  [[nodiscard]] base::Status AddTermPermission(const base::Context& ctx, std::string_view token, uint64_t team,
                                               uint64_t term, std::string_view key, std::string_view type,
                                               uint64_t param) const;
  [[nodiscard]] base::Status DeleteTermPermission(const base::Context& ctx, std::string_view token, uint64_t team,
                                                  uint64_t term, uint64_t holder) const;

 private:
  friend base::Result<Client> New(std::string_view address);
  // do_ with a reply limit of its own: the audit list carries every record's output and has no
  // paging, so it may be far larger than any other reply.
  [[nodiscard]] base::Status doLimited(const base::Context& ctx, std::string_view method, std::string_view path,
                                       std::string_view token, const Body& body, const Decode& into,
                                       size_t maxBody) const;
  // GET /teams/{team}/{suffix}: the host list behind Terms ("terms") and AllTerms ("terms/all").
  [[nodiscard]] base::Result<std::vector<service::Term>> termList(const base::Context& ctx, std::string_view token,
                                                                  uint64_t team, std::string_view suffix) const;
  Client(std::string base, std::shared_ptr<const net::HttpClient> http)
      : base_(std::move(base)), http_(std::move(http)) {}

  std::string base_;
  std::shared_ptr<const net::HttpClient> http_;
};

inline constexpr size_t kMaxReplyBody = 4 << 20;
// What Commands reads of the audit list.
inline constexpr size_t kMaxCommandsBody = size_t(64) << 20;
inline constexpr std::chrono::seconds kRequestTimeout{30};

namespace detail {
// The time limit New gives the requests of a client: kRequestTimeout. A test on a loaded machine
// raises it before it makes its client, so that a reply of tens of megabytes is read whole.
std::chrono::milliseconds& requestTimeout();
}  // namespace detail

}  // namespace korvel::client
