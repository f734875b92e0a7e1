// What the page sends the bridge. The first byte picks the reader: even, the bytes are a
// request as it arrives on the connection (the HTTP head parsed with the bridge's limits, then
// its target split into path and query); odd, they are one message of a terminal stream.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <boost/asio/buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

#include "termview/query.h"
#include "termview/wire.h"

namespace http = boost::beast::http;
namespace detail = korvel::termview::detail;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (data[0] % 2 == 1) {
    (void)detail::decodeClientMsg(std::string(rest));
    return 0;
  }
  http::request_parser<http::string_body> parser;
  parser.body_limit(1 << 20);
  boost::system::error_code ec;
  while (!rest.empty() && !parser.is_done()) {
    size_t used = parser.put(boost::asio::buffer(rest.data(), rest.size()), ec);
    if (ec == http::error::need_more) break;
    if (ec) return 0;
    if (used == 0) break;
    rest.remove_prefix(used);
  }
  if (!parser.is_header_done()) return 0;
  auto t = detail::splitTarget(parser.get().target());
  (void)detail::firstValue(t.query, "sid");
  (void)detail::firstValue(t.query, "host");
  return 0;
}
