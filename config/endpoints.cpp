#include "config/endpoints.h"

#include <algorithm>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/strings.h"
#include "base/utf8.h"

#ifndef KORVEL_OFFICIAL_SITE
#define KORVEL_OFFICIAL_SITE ""
#endif

namespace korvel::config {

std::string DefaultServiceURL = "http://127.0.0.1:7070";

namespace {

// The document's one member. Member names match without regard to case (an exact match is not
// preferred over a later folded one: each matching member in turn overwrites, like any
// repeated member); null leaves the text as it was; any other non-text is an error.
base::Result<std::string> decodeEndpoints(std::string_view bytes) {
  nlohmann::ordered_json doc;
  try {
    doc = nlohmann::ordered_json::parse(base::utf8::Sanitize(bytes));
  } catch (const nlohmann::json::exception& e) {
    return base::Fail(base::Wrap("decode endpoints", base::Error(e.what())));
  }
  std::string serviceURL;
  if (doc.is_null()) return serviceURL;
  if (!doc.is_object()) {
    return base::Fail(fmt::format("decode endpoints: cannot read a JSON {} as the endpoints object", doc.type_name()));
  }
  for (const auto& [key, value] : doc.items()) {
    if (!base::EqualFold(key, "serviceURL") || value.is_null()) continue;
    if (!value.is_string()) {
      return base::Fail(fmt::format("decode endpoints: serviceURL is a JSON {}, not a text", value.type_name()));
    }
    serviceURL = value.get<std::string>();
  }
  return serviceURL;
}

}  // namespace

std::string EndpointsURL() { return detail::endpointsURLFor(KORVEL_OFFICIAL_SITE); }

base::Status LoadRemoteEndpoints() {
  std::string url = EndpointsURL();
  if (url.empty()) return base::Fail("official site is empty");
  net::HttpClient http(std::chrono::seconds(5));
  return detail::loadRemoteEndpoints(base::Context::Background(), http, url);
}

namespace detail {

std::string endpointsURLFor(std::string_view base) {
  base = base::TrimRight(base::TrimSpace(base), '/');
  if (base.empty()) return {};
  return std::string(base) + "/endpoints.json";
}

base::Result<std::string> fetchRemoteEndpoints(const base::Context& ctx, const net::HttpClient& http,
                                               const std::string& url) {
  net::Request req;
  req.url = url;
  req.headers = {{"Accept", "application/json"}};
  req.maxBody = kMaxEndpointsBody;
  TRY_ASSIGN(net::Response resp, http.Do(ctx, req));
  if (resp.status != 200) return base::Fail(fmt::format("{}: {}", url, resp.StatusText()));
  if (resp.readError) return base::Fail(*resp.readError);
  TRY_ASSIGN(std::string serviceURL, decodeEndpoints(resp.body));
  return std::string(base::TrimSpace(serviceURL));
}

base::Status loadRemoteEndpoints(const base::Context& ctx, const net::HttpClient& http, const std::string& url) {
  TRY_ASSIGN(std::string serviceURL, fetchRemoteEndpoints(ctx, http, url));
  if (!serviceURL.empty()) DefaultServiceURL = std::move(serviceURL);
  return base::Ok();
}

}  // namespace detail
}  // namespace korvel::config
