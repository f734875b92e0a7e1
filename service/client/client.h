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

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "base/context.h"
#include "base/error.h"
#include "net/http_client.h"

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

  // Endpoint methods (one per endpoint of the service) are declared below this line.

 private:
  friend base::Result<Client> New(std::string_view address);
  Client(std::string base, std::shared_ptr<const net::HttpClient> http)
      : base_(std::move(base)), http_(std::move(http)) {}

  std::string base_;
  std::shared_ptr<const net::HttpClient> http_;
};

inline constexpr size_t kMaxReplyBody = 4 << 20;
inline constexpr std::chrono::seconds kRequestTimeout{30};

}  // namespace korvel::client
