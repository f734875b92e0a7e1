// Recognising the shell's prompt in terminal output, for the Ctrl-C output discard.
//
// After a Ctrl-C the relay throws away output until a prompt line appears, so the page jumps to
// the prompt instead of scrolling through the interrupted program's stale output. These are the
// text tests it uses; the relay (relay.h) holds the state.
//
//   detail::isPromptLine("user@web:~$ ")          // true
//   detail::promptStart("y\r\ny\r\n^C\r\n$ ")      // {6, true}: the "^C" line stays with the prompt
//
// Escape sequences are ignored with the recorder's stripANSI (recorder/shell.h).
#pragma once

#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace korvel::termview::detail {

// A prompt line is at most this long after trimming.
inline constexpr size_t kMaxPromptLine = 256;
// The queue tail examined at a Ctrl-C stops growing at this size (or at two line feeds).
inline constexpr size_t kPromptTailLimit = 65536;

// The start index of the last non-empty line (trailing CR and LF bytes ignored) and that line.
std::pair<size_t, std::string_view> lastNonEmptyLine(std::string_view b);

// True for a chunk that is only the terminal's echo of Ctrl-C ("^C" or 0x03, escapes and
// surrounding white space aside).
bool isCtrlCEcho(std::string_view b);

// True when line looks like a shell prompt.
bool isPromptLine(std::string_view line);

// Where the kept output begins when the last non-empty line is a prompt: the prompt line's
// start, or the start of a "^C" line right before it.
std::pair<size_t, bool> promptStart(std::string_view b);

// The queued bytes from the start of the last prompt line, or nothing.
std::optional<std::string> promptTail(const std::deque<std::string>& q);

// Follows the alternate-screen modes (CSI ? 1049/1047/47 h and l) across output chunks, so the
// discard can stay off while a full-screen program owns the screen.
class altScreenTracker {
 public:
  void feed(std::string_view b);
  bool active() const { return active_; }

 private:
  enum class st { text, esc, csi, priv };
  st state_ = st::text;
  std::string params_;
  bool active_ = false;
};

}  // namespace korvel::termview::detail
