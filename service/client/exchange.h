// The client's one exchange with the service, behind Client::do_ (client.cpp), for the endpoint
// methods that need more of it than do_ offers: a `filter` that sees the reply's values as they
// are parsed and may drop them from the document `into` receives (nlohmann's parser callback),
// so that a long list can be decoded entry by entry instead of as one document; and a `fast`
// decoder that reads the reply's bytes first and may leave them to the parse.
//
//   TRY(detail::exchange(*http_, base_ + "/teams/7/commands", ctx, "GET", token, {}, into,
//                        kMaxCommandsBody, reader.Filter()));
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/context.h"
#include "base/error.h"
#include "net/http_client.h"
#include "service/client/client.h"

namespace korvel::client::detail {

// Decodes a successful reply's bytes itself and says true, or says false to have them parsed
// and given to the exchange's Decode.
using FastDecode = std::function<bool(std::string_view body)>;

// `method` to `url` with do_'s headers, status rules and failure texts, reading at most
// `maxBody` bytes of the reply.
[[nodiscard]] base::Status exchange(const net::HttpClient& http, std::string url, const base::Context& ctx,
                                    std::string_view method, std::string_view token, const Body& body,
                                    const Decode& into, size_t maxBody,
                                    const nlohmann::json::parser_callback_t& filter = nullptr,
                                    const FastDecode& fast = nullptr);

}  // namespace korvel::client::detail
