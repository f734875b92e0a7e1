// The service address the desktop uses when neither the command line nor the environment
// names one, and the endpoints document on the official site that can change it.
//
// The official site's base address is a build setting (CMake cache variable
// KORVEL_OFFICIAL_SITE, empty by default); with an empty base there is no document to read.
//
//   if (auto st = config::LoadRemoteEndpoints(); !st) {
//     fmt::print(stderr, "remote endpoints: {}\n", st.error().Message());
//   }
//   std::string url = config::DefaultServiceURL;   // the document's address, or the default
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "net/http_client.h"

namespace korvel::config {

// Initially "http://127.0.0.1:7070"; a successful read of the endpoints document replaces it.
// Written only during start-up, before any other thread runs.
extern std::string DefaultServiceURL;

// The official site's base address, trimmed and without trailing "/", followed by
// "/endpoints.json"; "" when the base is empty.
std::string EndpointsURL();

// Reads the endpoints document (5 seconds at most) and, when it names a service, stores it in
// DefaultServiceURL. Fails with "official site is empty" when there is no document address.
[[nodiscard]] base::Status LoadRemoteEndpoints();

namespace detail {

inline constexpr size_t kMaxEndpointsBody = 1 << 20;

// EndpointsURL for a given base address.
std::string endpointsURLFor(std::string_view base);

// The document's "serviceURL", trimmed ("" when missing). Fails with the HTTP client's own
// error, "<url>: 404 Not Found" for a status other than 200, or "decode endpoints: <cause>".
[[nodiscard]] base::Result<std::string> fetchRemoteEndpoints(const base::Context& ctx, const net::HttpClient& http,
                                                             const std::string& url);

// fetchRemoteEndpoints, then a non-empty address becomes DefaultServiceURL.
[[nodiscard]] base::Status loadRemoteEndpoints(const base::Context& ctx, const net::HttpClient& http,
                                               const std::string& url);

}  // namespace detail
}  // namespace korvel::config
