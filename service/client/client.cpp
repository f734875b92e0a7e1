#include "service/client/client.h"

#include <curl/curl.h>

#include <algorithm>

#include "base/json.h"
#include "base/strings.h"
#include "base/utf8.h"
#include "service/client/exchange.h"

namespace korvel::client {
namespace {

struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

struct CurlFree {
  void operator()(char* p) const { curl_free(p); }
};

// True when the text parses as a URL with a non-empty scheme and host. Any scheme is accepted
// here; one the HTTP client cannot speak fails later as a transport failure.
bool hasSchemeAndHost(const std::string& text) {
  std::unique_ptr<CURLU, UrlDeleter> u(curl_url());
  if (!u || curl_url_set(u.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) return false;
  for (CURLUPart part : {CURLUPART_SCHEME, CURLUPART_HOST}) {
    char* raw = nullptr;
    if (curl_url_get(u.get(), part, &raw, 0) != CURLUE_OK) return false;
    std::unique_ptr<char, CurlFree> owned(raw);
    if (!raw || !*raw) return false;
  }
  return true;
}

const base::Error& errInvalidAddress() {
  static const base::Error e("Trelmar 地址无效");
  return e;
}
const base::Error& errNoConnection() {
  static const base::Error e("无法连接服务器");
  return e;
}
const base::Error& errTimedOut() {
  static const base::Error e("请求超时");
  return e;
}
const base::Error& errUnreadable() {
  static const base::Error e("Trelmar 返回无法解析");
  return e;
}
const base::Error& errTooLarge() {
  static const base::Error e("服务返回的数据过大");
  return e;
}

bool blank(std::string_view s) { return base::TrimSpace(s).empty(); }

// The "error" text of a failure reply, or "" when the body is no such object.
std::string errorText(const std::string& body) {
  auto doc = nlohmann::json::parse(base::utf8::Sanitize(body), nullptr, false);
  if (!doc.is_object()) return {};
  auto it = doc.find("error");
  if (it == doc.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

// A success reply's document. Bytes that are not UTF-8 read as U+FFFD. The parser itself
// refuses them, so the body is parsed as it came and copied with them replaced only when that
// fails: a reply of many megabytes is not copied on the way. Throws nlohmann's exceptions.
nlohmann::json parseReply(const std::string& body, const nlohmann::json::parser_callback_t& filter) {
  try {
    return nlohmann::json::parse(body, filter);
  } catch (const nlohmann::json::parse_error&) {
    if (base::utf8::Valid(body)) throw;  // not JSON: a copy would not mend it
  }
  return nlohmann::json::parse(base::utf8::Sanitize(body), filter);
}

}  // namespace

bool ValidToken(std::string_view token) {
  return !token.empty() && std::ranges::all_of(token, [](char c) { return c >= 0x21 && c <= 0x7E; });
}

const base::Error ErrRefused = base::Error::Sentinel("Trelmar 拒绝了请求");
const base::Error ErrUnauthorized = base::Error::Sentinel("Trelmar 要求重新登录");
const base::Error ErrNotSent = base::Error::Sentinel("请求未发出");
const base::Error ErrNoReply = base::Error::Sentinel("请求未获回复");

Decode DecodeInto(nlohmann::json& out) {
  return [&out](const nlohmann::json& j) -> base::Status {
    out = j;
    return base::Ok();
  };
}

std::chrono::milliseconds& detail::requestTimeout() {
  static std::chrono::milliseconds limit = kRequestTimeout;
  return limit;
}

base::Result<Client> New(std::string_view address) {
  std::string base(base::TrimRight(base::TrimSpace(address), '/'));
  if (!hasSchemeAndHost(base)) return base::Fail(errInvalidAddress());
  return Client(std::move(base), std::make_shared<const net::HttpClient>(detail::requestTimeout()));
}

base::Status Client::do_(const base::Context& ctx, std::string_view method, std::string_view path,
                         std::string_view token, const Body& body, const Decode& into) const {
  return doLimited(ctx, method, path, token, body, into, kMaxReplyBody);
}

base::Status Client::doLimited(const base::Context& ctx, std::string_view method, std::string_view path,
                               std::string_view token, const Body& body, const Decode& into,
                               size_t maxBody) const {
  return detail::exchange(*http_, base_ + std::string(path), ctx, method, token, body, into, maxBody);
}

base::Status detail::exchange(const net::HttpClient& http, std::string url, const base::Context& ctx,
                              std::string_view method, std::string_view token, const Body& body,
                              const Decode& into, size_t maxBody,
                              const nlohmann::json::parser_callback_t& filter, const FastDecode& fast) {
  net::Request req;
  req.method = std::string(method);
  req.url = std::move(url);
  req.maxBody = maxBody;
  if (auto* rec = std::get_if<nlohmann::ordered_json>(&body)) req.body = base::JsonText(*rec);
  if (auto* map = std::get_if<nlohmann::json>(&body)) req.body = base::JsonText(*map);
  if (req.body) req.headers.push_back({"Content-Type", "application/json"});
  if (!token.empty()) req.headers.push_back({"Authorization", "Bearer " + std::string(token)});

  auto sent = http.Do(ctx, req);
  if (!sent) {
    // The service began to answer but its head trickled in past the time: a time-out.
    if (sent.error().Is(base::Context::DeadlineExceeded())) return base::Fail(WithIdentity(errTimedOut(), ErrNoReply));
    return base::Fail(WithIdentity(errNoConnection(), sent.error().Is(net::ErrNotSent) ? ErrNotSent : ErrNoReply));
  }
  const net::Response& resp = *sent;
  if (resp.readError) {
    // A reply that trickled past the time limit: the user reads why in words of the program.
    if (resp.readError->Is(base::Context::DeadlineExceeded())) return base::Fail(WithIdentity(errTimedOut(), ErrNoReply));
    return base::Fail(WithIdentity(*resp.readError, ErrNoReply));
  }

  if (resp.status < 300) {
    // A body over the cap was cut where reading stopped: it says so rather than failing to parse.
    if (resp.truncated) return base::Fail(errTooLarge());
    if (!into) return base::Ok();
    // A call that reads a document gets one: a body of blanks (of any length) is none.
    if (blank(resp.body)) return base::Fail(errUnreadable());
    if (fast && fast(resp.body)) return base::Ok();
    try {
      auto doc = parseReply(resp.body, filter);
      if (!into(doc)) return base::Fail(errUnreadable());
    } catch (const nlohmann::json::exception&) {
      return base::Fail(errUnreadable());
    }
    return base::Ok();
  }
  std::string text = errorText(resp.body);
  base::Error e(text.empty() ? "Trelmar 返回 " + resp.StatusText() : std::move(text));
  const bool refused = resp.status >= 400 && resp.status < 500 && resp.status != 408 && resp.status != 429;
  if (resp.status == 401) e = base::Wrapf(e.Message(), WithIdentity(e, ErrUnauthorized));
  return base::Fail(refused ? WithIdentity(std::move(e), ErrRefused) : std::move(e));
}

}  // namespace korvel::client
