// Terminal output and typed input into a pane's command recorder, and the output through the
// relay's Ctrl-C discard. The input is a list of steps: one byte of kind, one byte of length,
// then that many bytes. Kinds: 0 shell output, 1 typed bytes, 2 a Ctrl-C (the discard starts),
// 3 a terminal size.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

#include "base/error.h"
#include "termview/discard.h"
#include "termview/recorder/recorder.h"
#include "termview/relay.h"

namespace detail = korvel::termview::detail;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  detail::recorder rec;
  detail::relay relay([](std::string_view) { return base::Ok(); });
  std::deque<std::string> queued;
  std::string_view in(reinterpret_cast<const char*>(data), size);
  while (in.size() >= 2) {
    unsigned kind = static_cast<unsigned char>(in[0]) % 4;
    size_t n = std::min<size_t>(static_cast<unsigned char>(in[1]), in.size() - 2);
    std::string_view step = in.substr(2, n);
    in.remove_prefix(2 + n);
    switch (kind) {
      case 0: {
        auto seen = rec.Output(step);
        if (seen.Chunk != step) __builtin_trap();  // the recorder passes output on unchanged
        auto f = relay.filterOutput(step);
        if (f.pass.size() > step.size()) __builtin_trap();
        queued.emplace_back(f.pass);
        if (queued.size() > 8) queued.pop_front();
        break;
      }
      case 1: (void)rec.Input(step); break;
      case 2:
        relay.beginDiscard();
        (void)detail::promptTail(queued);
        (void)detail::promptStart(step);
        break;
      case 3: rec.SetSize(step.empty() ? 0 : static_cast<signed char>(step[0]), step.size() < 2 ? 0 : static_cast<unsigned char>(step[1])); break;
    }
    (void)rec.TakeEchoes();
  }
  (void)rec.Close();
  (void)rec.TakeEchoes();
  return 0;
}
