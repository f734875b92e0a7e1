// The recorder's typed-input side (line editing, Enter, multi-line commands) and its output side
// (splitting shell output into text and escape sequences, the OSC 133 markers, marker commands).
// The screen model lives in recorder_screen.cpp, the echo capture in recorder_echo.cpp.
#include "termview/recorder.h"

#include <array>
#include <atomic>
#include <utility>
#include <cstring>

#include "base/utf8.h"
#include "termview/recorder_shell.h"

namespace korvel::termview::detail {

namespace {

// Longest unfinished escape sequence carried over to the next chunk, and the longest stretch an
// operating-system command is scanned for its terminator.
constexpr size_t kMaxHold = 65536;
constexpr size_t kMaxOSC = 65536;

std::string join(const std::vector<std::string>& lines) {
  std::string out;
  for (size_t i = 0; i < lines.size(); i++) {
    if (i > 0) out.push_back('\n');
    out += lines[i];
  }
  return out;
}

// One escape sequence at the start of some data. `len` 0 means the data ends inside it.
struct escape {
  size_t len = 0;
  bool osc = false;
  std::string_view payload;  // of an operating-system command
};

escape takeEscape(std::string_view d) {
  if (d.size() < 2) return {};
  if (d[1] >= 0x20 && d[1] <= 0x2F) return {.len = intermediateEscapeLen(d), .osc = false, .payload = {}};
  if (d[1] != '[' && d[1] != ']') return {.len = 2, .osc = false, .payload = {}};
  if (d[1] == '[') {
    for (size_t j = 2; j < d.size(); j++) {
      if (d[j] >= 0x40 && d[j] <= 0x7E) return {.len = j + 1, .osc = false, .payload = {}};
    }
    return {};
  }
  size_t limit = std::min(d.size(), 2 + kMaxOSC);
  for (size_t j = 2; j < limit; j++) {
    if (d[j] == '\a') return {.len = j + 1, .osc = true, .payload = d.substr(2, j - 2)};
    if (d[j] == '\x1b') {
      if (j + 1 >= d.size()) return {};
      if (d[j + 1] == '\\') return {.len = j + 2, .osc = true, .payload = d.substr(2, j - 2)};
    }
  }
  // No terminator within reach: the ESC stands alone and what follows is text.
  if (d.size() > 2 + kMaxOSC) return {.len = 1, .osc = false, .payload = {}};
  return {};
}

// Length of an unfinished UTF-8 sequence at the end of `s`: a lead byte followed by fewer
// continuation bytes than it needs. Such a tail waits for the next chunk, so that a character cut
// by the chunking is painted as one character.
size_t unfinishedTail(std::string_view s) {
  size_t n = 0;
  while (n < 3 && n < s.size() && base::utf8::IsContinuation(static_cast<unsigned char>(s[s.size() - 1 - n]))) n++;
  if (n == s.size()) return 0;
  auto lead = static_cast<unsigned char>(s[s.size() - 1 - n]);
  size_t need = lead >= 0xC2 && lead <= 0xDF ? 2 : lead >= 0xE0 && lead <= 0xEF ? 3 : lead >= 0xF0 && lead <= 0xF4 ? 4 : 0;
  return need > n + 1 ? n + 1 : 0;
}

// Length of the stretch at the start of `d` that leaves no trace in a cleared screen model:
// whole lines (up to and including the last line feed) of text without any byte a prompt could
// end with and without cursor movement, with colour (SGR) sequences between. Each of its line
// feeds would clear the model again, so the model ends as it started.
size_t plainLines(std::string_view d) {
  static const auto plain = [] {
    std::array<bool, 256> t{};
    t.fill(true);
    for (int b : {0x1B, 0x08, 0x7F, int{'$'}, int{'#'}, int{'%'}, 0xE2}) t[static_cast<size_t>(b)] = false;
    return t;
  }();
  size_t end = 0;
  size_t i = 0;
  const size_t n = d.size();
  while (i < n) {
    auto b = static_cast<unsigned char>(d[i]);
    if (plain[b]) {
      if (b == '\n') end = i + 1;
      i++;
      continue;
    }
    if (b != 0x1B || i + 1 >= n || d[i + 1] != '[') break;
    size_t j = i + 2;
    while (j < n && d[j] >= 0x30 && d[j] <= 0x3F) j++;
    if (j >= n || d[j] != 'm') break;
    i = j + 1;
  }
  return end;
}

}  // namespace

std::uint64_t nextEchoSeq() {
  static std::atomic<std::uint64_t> counter{0};
  return counter.fetch_add(1, std::memory_order_relaxed) + 1;
}

std::chrono::system_clock::time_point clock() { return std::chrono::system_clock::now(); }

// --- public calls ----------------------------------------------------------------------------

std::vector<Command> recorder::Input(std::string_view data) {
  std::lock_guard lock(mu);
  std::vector<Command> out;
  input(data, out);
  return out;
}

Observed recorder::Output(std::string_view chunk) {
  std::lock_guard lock(mu);
  Observed o;
  o.Chunk.assign(chunk);
  observe(chunk, o.Commands);
  return o;
}

std::vector<Command> recorder::Close() {
  std::lock_guard lock(mu);
  std::vector<Command> out;
  if (open) {
    if (auto c = finish()) out.push_back(std::move(*c));
  }
  sealFollow();
  return out;
}

void recorder::SetSize(int /*rows: not used*/, int c) {
  std::lock_guard lock(mu);
  if (c > 0) cols = c;
}

std::vector<Echo> recorder::TakeEchoes() {
  std::lock_guard lock(mu);
  return std::exchange(echoOut, {});
}

// --- typed input -----------------------------------------------------------------------------

void recorder::input(std::string_view data, std::vector<Command>& out) {
  size_t i = 0;
  while (i < data.size()) {
    if (inEsc) {
      i += eatEsc(data.substr(i));
      continue;
    }
    auto b = static_cast<unsigned char>(data[i++]);
    if (b == 0x1B) {
      inEsc = true;
      esc.assign(1, '\x1b');
      skipLF = false;
      continue;
    }
    if (auto c = inputByte(b)) out.push_back(std::move(*c));
  }
}

// Typed escape sequences (cursor and function keys, replies to terminal queries, paste markers)
// are eaten whole; what they do to the line is read from the screen at Enter.
size_t recorder::eatEsc(std::string_view data) {
  for (size_t i = 0; i < data.size();) {
    char c = data[i++];
    esc.push_back(c);
    bool end = (esc.size() == 2 && esc[1] != 'O' && esc[1] != '[' && esc[1] != ']') ||
               (esc.size() >= 3 && esc[1] == 'O') || (esc.size() >= 3 && esc[1] == '[' && c >= 0x40 && c <= 0x7E) ||
               esc.size() > 32;
    if (end) {
      inEsc = false;
      esc.clear();
      return i;
    }
  }
  return data.size();
}

std::optional<Command> recorder::inputByte(unsigned char b) {
  std::optional<Command> rec;
  switch (b) {
    case 0x03:  // Ctrl-C abandons the line and a multi-line command
      edit.clear();
      assembling.clear();
      break;
    case 0x08:
    case 0x7F:
      backspace();
      break;
    case 0x0D:
      rec = submit();
      skipLF = true;
      return rec;
    case 0x0A:
      if (!skipLF) rec = submit();
      break;
    case 0x15:  // Ctrl-U
      edit.clear();
      break;
    default:
      if (b >= 0x20) edit.push_back(static_cast<char>(b));
      break;
  }
  skipLF = false;
  return rec;
}

void recorder::backspace() {
  if (edit.empty()) return;
  edit.resize(edit.size() - base::utf8::DecodeLast(edit).second);
}

// The typed line counts only where the terminal echoes it to a shell: after a shell prompt on
// the screen or, for the further lines of a multi-line command, after the shell's continuation
// prompt "> ". Anything else was read by a program, perhaps with echo off (a password).
bool recorder::shownAtPrompt(std::string_view line, size_t cut) const {
  if (cut > 0) return true;
  if (assembling.empty()) return false;
  return line == ">" || line.starts_with("> ");
}

std::optional<Command> recorder::submit() {
  if (editing > 0 || screenApp) {  // a full-screen program has the keyboard
    edit.clear();
    assembling.clear();
    clearScreen();
    return std::nullopt;
  }
  std::string text = std::move(edit);
  edit.clear();
  std::string line = logicalLine();
  size_t cut = shellPromptCut(line);
  if (cut > 0) {
    // The screen wins when completion, history or cursor editing changed the line; the typed
    // text wins when it extends what the screen shows so far.
    std::string shown = visibleCommand(line);
    if (!shown.empty() && !text.starts_with(shown)) text = std::move(shown);
  }
  clearScreen();
  if (!ready && !shownAtPrompt(line, cut)) {
    assembling.clear();
    return std::nullopt;
  }
  assembling.push_back(std::move(text));
  std::string joined = join(assembling);
  if (isBlank(joined)) {
    assembling.clear();
    return std::nullopt;
  }
  if (commandOpen(joined)) return std::nullopt;
  if (ready) {  // the shell's markers make the record
    typed = std::move(assembling);
    assembling.clear();
    return std::nullopt;
  }
  assembling.clear();
  fallback = joined;
  Command c{.Text = joined, .At = clock(), .Seq = nextEchoSeq(), .Output = {}, .OutputSet = false, .Echo = false, .EchoWait = true};
  startFollow(c.Seq, joined);
  return c;
}

std::string recorder::pendingText() const {
  std::vector<std::string> lines = typed;
  lines.insert(lines.end(), assembling.begin(), assembling.end());
  if (!edit.empty()) lines.push_back(edit);
  return join(lines);
}

// --- output and markers ----------------------------------------------------------------------

void recorder::observe(std::string_view chunk, std::vector<Command>& out) {
  std::string joined;
  std::string_view data = chunk;
  if (!hold.empty()) {
    joined = std::move(hold);
    hold.clear();
    joined.append(chunk);
    data = joined;
  }
  size_t i = 0;
  while (i < data.size()) {
    // Long output: while no capture or full-screen program waits for a line, plain lines that
    // start on a cleared model are passed over at once.
    bool quiet = skipPlain && !screenApp && (!cap.on || cap.sent);
    if (quiet && rows.empty()) {
      if (size_t n = plainLines(data.substr(i)); n > 0) {
        clearScreen();
        tail.clear();
        sawHome = false;
        i += n;
        continue;
      }
    }
    const void* hit = std::memchr(data.data() + i, 0x1B, data.size() - i);
    if (quiet && rows.size() <= 1) {
      // End the text run at a line feed, so that the next line can start on a cleared model.
      // (Few enough rows that cutting the run here changes nothing: no row is clipped.)
      size_t end = hit ? static_cast<size_t>(static_cast<const char*>(hit) - data.data()) : data.size();
      const void* lf = std::memchr(data.data() + i, '\n', end - i);
      size_t len = lf ? static_cast<size_t>(static_cast<const char*>(lf) - data.data()) + 1 - i : 0;
      if (lf && (cols <= 0 || len < 30 * static_cast<size_t>(cols)) && len < end - i) {
        text(data.substr(i, len), out);
        i += len;
        continue;
      }
    }
    if (hit == nullptr) {
      std::string_view rest = data.substr(i);
      size_t keep = unfinishedTail(rest);
      text(rest.substr(0, rest.size() - keep), out);
      hold.assign(rest.substr(rest.size() - keep));
      return;
    }
    size_t at = static_cast<size_t>(static_cast<const char*>(hit) - data.data());
    if (at > i) text(data.substr(i, at - i), out);
    escape e = takeEscape(data.substr(at));
    if (e.len == 0) {
      std::string_view rest = data.substr(at);
      if (rest.size() > kMaxHold) {
        paint(rest);
        note(rest);
      } else {
        hold.assign(rest);
      }
      return;
    }
    std::string_view seq = data.substr(at, e.len);
    if (e.osc) {
      if (e.payload.starts_with("133;")) {
        if (auto c = marker(e.payload.substr(4))) out.push_back(std::move(*c));
      }
    } else {
      noteEditing(seq);
      paintEscape(seq);
      note(seq);
    }
    i = at + e.len;
  }
}

void recorder::text(std::string_view run, std::vector<Command>& out) {
  if (run.empty()) return;
  paint(run);
  note(run);
  feedEcho(run, out);
}

std::optional<Command> recorder::marker(std::string_view payload) {
  auto is = [&](char k) { return (payload.size() == 1 && payload[0] == k) || (payload.size() >= 2 && payload[0] == k && payload[1] == ';'); };
  if (is('R')) {
    ready = true;
  } else if (is('C')) {
    ready = true;
    begin();
  } else if (payload.starts_with("E;")) {
    ready = true;
    std::string line = decodeCommand(payload.substr(2));
    if (isBlank(line)) return std::nullopt;
    line.resize(trimTrailingNL(line).size());
    if (cap.on && !cap.attach) {
      // Already reported at Enter in fallback mode: its echo goes on.
      if (trimSpace(cap.cmd) == trimSpace(line)) return std::nullopt;
      sealFollow();
    }
    cmd = std::move(line);
  } else if (is('D')) {
    return finish();
  }
  return std::nullopt;
}

void recorder::begin() {
  if (isBlank(cmd)) cmd = std::string(trimTrailingNL(pendingText()));
  typed.clear();
  assembling.clear();
  edit.clear();
  if (isBlank(cmd)) {
    cmd.clear();
    return;
  }
  if (cap.on && !cap.attach) {
    if (trimSpace(cap.cmd) == trimSpace(cmd)) return;  // reported at Enter already
    sealFollow();
  }
  open = true;
  started = clock();
  startAttach(nextEchoSeq(), cmd, started);
}

std::optional<Command> recorder::finish() {
  std::string textRun(trimTrailingNL(cmd));
  auto at = started;
  std::uint64_t seq = cap.seq;
  bool wasOpen = open;
  bool alreadySent = cap.attach && cap.sent;
  std::string output;
  if (cap.attach) {
    if (cap.on && !cap.sent) output = cap.text(true);
    cap = {};
  }
  cmd.clear();
  open = false;
  started = {};
  typed.clear();
  if (alreadySent) return std::nullopt;
  if (!fallback.empty() && fallback == textRun) {  // reported in fallback mode
    fallback.clear();
    return std::nullopt;
  }
  if (!wasOpen || isBlank(textRun)) return std::nullopt;
  fallback.clear();
  if (at == std::chrono::system_clock::time_point{}) at = clock();
  return Command{.Text = std::move(textRun), .At = at, .Seq = seq, .Output = std::move(output), .OutputSet = true, .Echo = false, .EchoWait = false};
}

}  // namespace korvel::termview::detail
