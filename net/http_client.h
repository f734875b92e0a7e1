// net::HttpClient: the program's HTTP client (on libcurl) for the service and the endpoints
// document.
//
// One client keeps a few idle connections, so calls from any thread reuse them; each call runs
// on a fresh curl handle (see Pool in the source for why), and the DNS cache and TLS sessions
// are shared by all. Every call has the client's overall time limit (connecting, sending and
// reading together, redirects included) and honours the caller's base::Context: its deadline
// bounds the call and a cancel aborts it. Redirects within the request's origin (scheme, host
// and port) are followed, up to 10; a redirect to another origin is not, and comes back as the
// reply it is.
//
//   net::HttpClient http(std::chrono::seconds(30));
//   auto r = http.Do(ctx, {.method = "GET", .url = "http://127.0.0.1:7070/teams",
//                          .headers = {{"Authorization", "Bearer t"}}});
//   if (!r) return r.error();           // no reply: transport failure, time limit, deadline
//   if (r->readError) ...               // the head arrived, the body broke off
//   r->status, r->StatusText(), r->body
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"

namespace korvel::net {

struct Field {
  std::string name;
  std::string value;
};

struct Request {
  std::string method = "GET";
  std::string url;
  // Sent as given. The client adds none of its own (no Accept, no Content-Type, no Expect). A
  // name or value holding CR, LF or NUL fails the call before anything is sent.
  std::vector<Field> headers;
  // The body; without one, POST, PUT and PATCH send an empty body with Content-Length 0.
  std::optional<std::string> body;
  // At most this many bytes of the reply body are read; the rest is not read.
  size_t maxBody = 4 << 20;
};

struct Response {
  int status = 0;
  std::string reason;             // the reason phrase of the status line as the server sent it
  std::vector<Field> headers;    // of the final reply, in arrival order
  std::string body;               // at most Request::maxBody bytes
  // The body reached Request::maxBody: reading stopped there, and the rest was never read.
  bool truncated = false;
  // The reply's head arrived but its body broke off; when the time ran out (the client's limit
  // or the caller's deadline), the error has the identity of base::Context::DeadlineExceeded().
  std::optional<base::Error> readError;

  // "500 Boom Box": the code, a blank and the reason phrase the server sent; the standard
  // phrase when it sent none.
  std::string StatusText() const;
  // The first header of that name (compared without case), or nullopt.
  std::optional<std::string> HeaderValue(std::string_view name) const;
};

// The identity of a failed call whose request never left: the name did not resolve, the
// connection was refused or never made, or the call ended before a byte of the request was
// written. The server cannot have acted on it, so sending it again is always safe. Any other
// failure without a reply may come after the server received the request.
extern const base::Error ErrNotSent;

class HttpClient {
 public:
  explicit HttpClient(std::chrono::milliseconds timeout);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Sends one request and reads the reply. Fails when no reply arrived: the request could not
  // be built or sent, the time limit passed, or the context ended. The error reads
  // `GET "<url>": <cause>`, where the cause is curl's, or the context's own error; it has the
  // identity of ErrNotSent when nothing of the request was sent, and that of
  // base::Context::DeadlineExceeded when the reply had begun (its status line came) but its head
  // was still coming when the time ran out. Safe from any number of threads at once.
  [[nodiscard]] base::Result<Response> Do(const base::Context& ctx, const Request& req) const;

  std::chrono::milliseconds Timeout() const { return timeout_; }

 private:
  [[nodiscard]] base::Result<Response> transfer(const base::Context& ctx, const Request& req,
                                                std::chrono::steady_clock::time_point deadline,
                                                std::string& redirect) const;
  struct Pool;
  std::chrono::milliseconds timeout_;
  std::unique_ptr<Pool> pool_;
};

// The standard reason phrase of an HTTP status code ("Not Found"), or "" when it has none.
std::string_view ReasonPhrase(int code);

// "404 Not Found": the code and `phrase`, or the standard phrase when `phrase` is empty; just
// the code when there is neither.
std::string StatusText(int code, std::string_view phrase = {});

}  // namespace korvel::net
