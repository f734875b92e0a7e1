// The session file: its bytes decoded as loadSession decodes them, the rules a loaded session
// must meet before its token is used, and the cut of texts shown from the service; the same
// bytes as a file of kept command records, which decodes to what it encodes back to.
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/utf8.h"
#include "desktop/app.h"
#include "desktop/session.h"
#include "service/client/client.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace d = korvel::desktop;
  const std::string text(reinterpret_cast<const char*>(data), size);
  if (auto s = d::decodeSession(text)) {
    // A session whose token could not go out as a header is never valid.
    if (d::sessionValidFor(*s, s->URL) != korvel::client::ValidToken(s->Token)) __builtin_trap();
    // What decodes, written again, decodes to the same record (texts the encoder must repair,
    // invalid UTF-8, aside).
    if (base::utf8::Valid(s->Token) && base::utf8::Valid(s->Email) && base::utf8::Valid(s->Name) &&
        base::utf8::Valid(s->URL)) {
      auto again = d::decodeSession(d::encodeSession(*s));
      if (!again || !(*again == *s)) __builtin_trap();
    }
  }
  if (auto k = d::decodeRecords(text)) {
    if (k->Records.size() > d::kMaxWaitingRecords) __builtin_trap();
    auto again = d::decodeRecords(d::encodeRecords(*k));
    if (!again || !(*again == *k)) __builtin_trap();
  }
  const std::string shown = d::shownText(text);
  if (shown.size() > d::kMaxShownText + 3) __builtin_trap();
  if (base::utf8::Valid(text) && !base::utf8::Valid(shown)) __builtin_trap();
  return 0;
}
