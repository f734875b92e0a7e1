// The recorder's typed-input side (line editing, Enter, multi-line commands) and its output side
// (splitting shell output into text and escape sequences, the OSC 133 markers, marker commands).
// The screen model lives in screen.cpp, the echo capture in echo.cpp.
#include "termview/recorder/recorder.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <atomic>
#include <utility>
#include <cstring>

#include "base/utf8.h"
#include "termview/recorder/shell.h"

namespace korvel::termview::detail {

namespace {

// Longest unfinished escape sequence carried over to the next chunk, and the longest stretch an
// operating-system command is scanned for its terminator.
constexpr size_t kMaxHold = 65536;
constexpr size_t kMaxOSC = 65536;
// Commands read off the screen that wait for the shell's "C" at most.
constexpr size_t kMaxQueued = 64;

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
  input(data);
  std::vector<Command> out;
  flushLate(out);  // a line becomes a record once the shell has shown it (Output)
  return out;
}

Observed recorder::Output(std::string_view chunk) {
  std::lock_guard lock(mu);
  Observed o;
  o.Chunk.assign(chunk);
  observe(chunk, o.Commands);
  flushLate(o.Commands);
  return o;
}

std::vector<Command> recorder::Close() {
  std::lock_guard lock(mu);
  std::vector<Command> out;
  if (open) {
    if (auto c = finish()) out.push_back(std::move(*c));
  }
  if (!ready) resolveWaiting(true, out);  // lines whose echo showed but no line feed yet
  unstartedAll();
  sealFollow();
  flushLate(out);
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

void recorder::input(std::string_view data) {
  size_t i = 0;
  while (i < data.size()) {
    if (inEsc) {
      i += eatEsc(data.substr(i));
      continue;
    }
    auto b = static_cast<unsigned char>(data[i++]);
    if (quoteNext) {
      // After Ctrl-V the shell inserts the byte itself (it shows ^M, ^[): no Enter, no escape.
      quoteNext = false;
      skipLF = false;
      key(false, b);
      continue;
    }
    if (b == 0x1B) {
      inEsc = true;
      esc.assign(1, '\x1b');
      skipLF = false;
      continue;
    }
    inputByte(b);
  }
}

// Typed escape sequences (cursor and function keys, replies to terminal queries, paste markers)
// are eaten whole; what they do to the line is read from the screen.
size_t recorder::eatEsc(std::string_view data) {
  for (size_t i = 0; i < data.size();) {
    char c = data[i++];
    esc.push_back(c);
    bool end = (esc.size() == 2 && esc[1] != 'O' && esc[1] != '[' && esc[1] != ']') ||
               (esc.size() >= 3 && esc[1] == 'O') || (esc.size() >= 3 && esc[1] == '[' && c >= 0x40 && c <= 0x7E) ||
               esc.size() > 32;
    if (end) {
      // The page wraps a paste in these when the shell asked for it; in between, a line break
      // goes into the shell's line (bash then runs each pasted line, zsh and fish the whole).
      if (esc == "\x1b[200~" || esc == "\x1b[201~") {
        inPaste = esc[4] == '0';
        inEsc = false;
        esc.clear();
        return i;
      }
      // The terminal's own replies (device attributes, cursor reports, focus, colours) are no
      // keys: they start no line.
      bool reply = esc[1] == ']' || (esc[1] == '[' && (c == 'c' || c == 'R' || c == 'n' || c == 'I' || c == 'O' || c == 't'));
      if (!reply) key(false, 0);
      inEsc = false;
      esc.clear();
      return i;
    }
  }
  return data.size();
}

// Text before a typed line that can be the shell's prompt: it ends in a mark or a blank (a
// prompt's "$ ", "> ", "]# "), not inside a word, which would be text left on the row.
namespace {
bool promptLike(std::string_view s) {
  if (s.size() < 2 || s.size() > 256) return false;
  auto last = static_cast<unsigned char>(s.back());
  return last < 0x80 && std::isalnum(last) == 0;
}
}  // namespace

// No command is known to run: a line typed now is typed at the shell's prompt, not at a
// program's (a password prompt is no prompt to wait for).
bool recorder::atShellPrompt() const { return !open && !(cap.on && !cap.sent && !cap.attach) && queued.empty(); }

// A key of the line being typed. The first key marks where the line's echo will start: the
// cursor, unless an earlier line still waits for its echo (then the shell is busy and will
// print a prompt first).
void recorder::key(bool printable, unsigned char b) {
  if (!cur.started) {
    // Lines the shell answered with something else than their echo (read with echo off, then
    // the next prompt) are gone: this line starts at that prompt.
    std::erase_if(waiting, [&](const line& w) { return answeredElse(w); });
    cur.started = true;
    editorDone = editorDown = false;
    cur.known = waiting.empty() && (editing == 0 || altShell) && !screenApp;
    // (A line begun with a key that draws elsewhere, such as zsh's Ctrl-R search below the
    // line, starts where the cursor stands.)
    cur.anchor = cur.known && printable;
    if (wrap) {
      cur.orow = crow + 1;
      cur.ocol = 0;
    } else {
      cur.orow = crow;
      cur.ocol = ccol;
      if (crow < rows.size()) cur.prompt = rows[crow].c.substr(0, static_cast<size_t>(ccol));
    }
    // The prompt the line is typed after: once the screen is cleared (Ctrl-L), the same prompt
    // drawn again tells the shell from a full-screen program, even a prompt no rule knows.
    if (cur.known && assembling.empty() && atShellPrompt()) {
      std::string p = rowText(cur.orow, 0, static_cast<size_t>(cur.ocol));
      std::string_view b = p;
      while (!b.empty() && (b.front() == ' ' || b.front() == '\t')) b.remove_prefix(1);
      // The last prompt after output that ended without a line feed: the shell (bash) counts
      // its columns from the prompt's start, so its carriage return on this row means there.
      bool ascii = std::all_of(lastPrompt.begin(), lastPrompt.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
      if (lastPrompt.size() >= 2 && ascii && b.size() > lastPrompt.size() && b.ends_with(lastPrompt) && p.size() == cur.prompt.size()) {
        cur.home = cur.ocol - static_cast<long>(lastPrompt.size());
      } else if (promptLike(b)) {
        lastPrompt = std::string(b);
      }
    }
    if (painted.size() > 0 && waiting.empty()) {
      paintedBase += painted.size();
      painted.clear();
    }
    cur.paintAt = paintedBase + painted.size();
  }
  if (printable) cur.keys.push_back(static_cast<char>(b));
  if (!printable) cur.edited = true;
  if (printable && !cur.firstDone) {
    cur.first.push_back(static_cast<char>(b));
  } else {
    cur.firstDone = true;
  }
}

void recorder::inputByte(unsigned char b) {
  switch (b) {
    case 0x03:  // Ctrl-C abandons the line and a multi-line command
      cur = {};
      assembling.clear();
      break;
    case 0x0D:
    case 0x0A:
      if (inPaste) {
        if (b == 0x0A && skipLF) break;
        key(false, b);
        cur.pasted = true;
        cur.breaks++;
        skipLF = b == 0x0D;
        return;
      }
      if (b == 0x0D) {
        submit();
        skipLF = true;
        return;
      }
      if (!skipLF) submit();
      break;
    case 0x16:  // Ctrl-V: the next byte is quoted
      key(false, b);
      quoteNext = true;
      break;
    default:
      key(b >= 0x20 && b != 0x7F, b);
      break;
  }
  skipLF = false;
}

// The shell echoed the line: the output painted since its first key holds what was typed before
// any editing key (a line recalled or completed from the start counts as echoed, its text being
// the screen's anyway), or the screen shows it on the line the shell leaves, however it was
// painted (redrawn after every key, a suggestion after the cursor, a space at the margin, a
// repaint after a resize or after output above it).
bool recorder::echoed(const line& l) const {
  if (l.first.empty()) return true;
  size_t from = l.paintAt > paintedBase ? static_cast<size_t>(l.paintAt - paintedBase) : 0;
  if (from <= painted.size()) {
    std::string_view since = std::string_view(painted).substr(from);
    if (since.find(l.first) != std::string_view::npos) return true;
    if (since.find('<') != std::string_view::npos && unrender(since, l.keys).find(l.first) != std::string::npos) return true;
  }
  return shownOnScreen(l);
}

bool recorder::shownOnScreen(const line& l) const {
  if (rows.empty()) return false;
  size_t last = std::min(crow, rows.size() - 1);
  size_t from = l.known ? std::min(l.orow, last) : last;
  while (from > 0 && rows[from].cont) from--;
  while (last + 1 < rows.size() && rows[last + 1].cont) last++;
  std::string s;
  for (size_t r = from; r <= last; r++) s += rowText(r, 0, std::u32string::npos);
  if (s.find(l.first) != std::string::npos) return true;
  return s.find('<') != std::string::npos && unrender(s, l.keys).find(l.first) != std::string::npos;
}

bool recorder::answeredElse(const line& l) const {
  if (l.first.empty() || echoed(l)) return false;
  size_t from = l.enterPaint > paintedBase ? static_cast<size_t>(l.enterPaint - paintedBase) : 0;
  if (from >= painted.size()) return false;
  // Painted since the Enter: neither the start of the line's echo still coming nor the line.
  std::string_view since = std::string_view(painted).substr(from);
  std::string_view head = std::string_view(l.first).substr(0, 3);
  return !std::string_view(l.first).starts_with(since) && since.find(head) == std::string_view::npos;
}

void recorder::submit() {
  if ((editing > 0 && !altShell) || screenApp) {  // a full-screen program has the keyboard
    cur = {};
    assembling.clear();
    clearScreen();
    return;
  }
  if (!cur.started) key(false, 0);  // Enter alone
  line l = std::move(cur);
  cur = {};
  l.at = clock();
  l.enterPaint = paintedBase + painted.size();
  // The line is read off the screen when the shell leaves it (its line feed, or its "C"
  // marker): by then the shell has echoed every key typed before the Enter, however fast they
  // came. A line it never echoes (a password) is never read.
  waiting.push_back(std::move(l));
}

// The lines waiting for their echo, at a line feed of the shell or at a "C" marker: the first
// one the shell has echoed takes its text from the screen; lines before it were never echoed
// (read with echo off) and are dropped. At a marker every echoed line is taken.
void recorder::resolveWaiting(bool atMarker, std::vector<Command>& out) {
  while (!waiting.empty()) {
    size_t k = 0;
    while (k < waiting.size() && !echoed(waiting[k])) k++;
    if (k == waiting.size()) return;
    if (!atMarker && passedBy(k)) {
      waiting[k].defers++;
      return;
    }
    size_t endRow = std::max(crow, waiting[k].known ? waiting[k].orow : crow);
    if (!atMarker && k + 1 == waiting.size() && moreRows(waiting[k], endRow)) {
      // The shell paints the rest of the line's rows before it leaves it: read it then.
      waiting[k].defers++;
      return;
    }
    line l = std::move(waiting[k]);
    waiting.erase(waiting.begin(), waiting.begin() + static_cast<long>(k) + 1);
    resolve(l, endRow, out);
    if (!atMarker) return;
  }
}

// The cursor leaves a row that does not show the echoed line k: the shell only moves down on its
// way to the line (fish repaints a block typed ahead row by row), so the line is read when the
// cursor leaves a row that shows it, unless a later line shows here.
bool recorder::passedBy(size_t k) const {
  const line& l = waiting[k];
  if (l.defers >= 64) return false;
  // The row below continues this one (the line wrapped): the shell moves down through its line.
  if (crow + 1 < rows.size() && rows[crow + 1].cont) return true;
  if (l.first.empty() || l.edited || shownOnScreen(l)) return false;
  for (size_t j = k + 1; j < waiting.size(); j++) {
    if (!waiting[j].first.empty() && shownOnScreen(waiting[j])) return false;
  }
  return true;
}

// At a line feed the shell paints in a line it was given with Enter in the same message: a
// pasted line's later lines, or the later rows of a recalled multi-line command, are still to
// come while the rows so far hold fewer lines than were pasted, or an unfinished command.
bool recorder::moreRows(const line& l, size_t endRow) const {
  if (l.defers >= 64 || !l.known || cur.started) return false;
  if (l.pasted) {
    std::string t = lineText(l, endRow);
    return static_cast<size_t>(std::count(t.begin(), t.end(), '\n')) < l.breaks;
  }
  if (!l.first.empty() || !assembling.empty()) return false;
  return commandOpen(lineText(l, endRow));
}

namespace {

std::string_view dropTrailingBlanks(std::string_view s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::string_view dropLeadingBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  return s;
}

// The length of a continuation prompt at the start of `s` ("> ", or words of lower-case letters
// and then "> " as zsh shows them), when the typed text does not begin with it; else 0.
size_t continuationPrompt(std::string_view s, std::string_view typed) {
  size_t i = 0;
  while (i < s.size() && ((s[i] >= 'a' && s[i] <= 'z') || s[i] == ' ')) i++;
  if (s.substr(i, 2) != "> " || typed.starts_with(s.substr(0, i + 2))) return 0;
  return i + 2;
}

}  // namespace

// The text of a submitted line on the screen: from where its echo started to the end of the row
// the shell left it on, with the rows it wrapped into; rows that follow a line break of the
// command itself (a recalled multi-line command) keep it. Rows below, such as a completion list,
// are not part of it; neither are blanks the shell left at row ends.
std::string recorder::lineText(const line& l, size_t endRow) const {
  belowLine = std::string::npos;
  if (rows.empty()) return {};
  size_t last = std::min(endRow, rows.size() - 1);
  while (last + 1 < rows.size() && rows[last + 1].cont) last++;
  // Rows below that fish indents under its prompt continue a multi-line command (fish passes
  // over them on its way down); a completion list below starts at the row's start.
  for (size_t col = l.known ? static_cast<size_t>(l.ocol) : 0; col > 0 && last + 1 < rows.size();) {
    const std::u32string& next = rows[last + 1].c;
    size_t lead = 0;
    while (lead < next.size() && next[lead] == U' ') lead++;
    if (lead == next.size() || lead < col) break;
    last++;
    while (last + 1 < rows.size() && rows[last + 1].cont) last++;
  }
  if (!l.known || l.orow > last) {
    // Where the echo started is unknown: the line ends the row the shell left, after a shell
    // prompt or where its typed text shows.
    size_t r0 = std::min(endRow, rows.size() - 1);
    while (r0 > 0 && rows[r0].cont) r0--;
    std::string s;
    for (size_t r = r0; r <= last; r++) s += rowText(r, 0, std::u32string::npos);
    std::string_view t = dropTrailingBlanks(s);
    if (!l.first.empty()) {
      size_t at = t.rfind(l.first);
      return at == std::string_view::npos ? std::string() : std::string(t.substr(at));
    }
    if (shellPromptCut(t) > 0) return std::string(dropTrailingBlanks(visibleCommand(t)));
    return {};
  }
  auto [first, col] = anchorRow(l, last);
  // A shell that drew its line left of where it began (over its own prompt) can leave older text
  // after it on a row, which it no longer counts as its line: the row ends where the cursor
  // stood when the shell left it.
  auto end = [&](size_t r, size_t from) {
    long at = rows[r].crAt;
    return l.shifted && at > 0 && static_cast<size_t>(at) > from ? static_cast<size_t>(at) : std::u32string::npos;
  };
  std::string out;
  for (size_t r = first; r <= last; r++) {
    std::string s;
    if (r == first) {
      std::string before = rowText(r, 0, col);
      s = rowText(r, col, end(r, col));
      // Typed on a row that starts blank (a continuation line of fish, which indents it and
      // takes the indent back for "end"): the line is the row without its indent.
      bool indented = before.empty() || before[0] == ' ';
      if (indented) s = std::string(dropLeadingBlanks(before + s));
      // The shell took the indent back after the line was typed (fish's "end" of a block
      // typed ahead): the typed text now starts left of where it was typed.
      if (!indented && !l.first.empty() && s.find(l.first) == std::string::npos && shellPromptCut(before) == 0) {
        std::string whole = before + s;
        if (whole.starts_with(l.first)) s = whole;
      }
      // The shell drew its whole prompt again from the row's start.
      if (indented && shellPromptCut(s) > 0) s = visibleCommand(s);
      // Typed before the shell's continuation prompt showed ("> ", zsh's "dquote> "): the
      // prompt is no part of the line.
      if (indented) s.erase(0, continuationPrompt(s, l.first));
      out += s;
      continue;
    }
    s = rowText(r, 0, end(r, 0));
    // A shell that reached the last column moves to the next row itself (zsh prints a blank
    // there, then erases the row and paints on): the terminal no longer joins the rows, but the
    // line goes on where the typed text does.
    bool margin = false;
    if (!rows[r].cont && cols > 0 && rows[r - 1].c.size() >= static_cast<size_t>(cols) && !l.first.empty() && !isBlank(s)) {
      std::string joined(dropTrailingBlanks(out + s));
      margin = std::string_view(l.first).find(joined) != std::string_view::npos;
    }
    if (rows[r].cont || margin) {
      out += s;
      continue;
    }
    // A typed or recalled line breaks only where its command goes on; a row below a complete
    // command is the shell's or the command's (zsh's Ctrl-R search row, then the output).
    if (!l.pasted && !commandOpen(unrender(out, l.keys))) {
      belowLine = r;
      break;
    }
    // Continuation rows that a shell indents under its prompt (fish) lose the indent.
    size_t lead = s.size() - dropLeadingBlanks(s).size();
    if (col > 0 && lead >= col) s.erase(0, lead);
    out.resize(dropTrailingBlanks(out).size());
    out += '\n';
    out += s;
  }
  std::string_view t = dropTrailingBlanks(out);
  while (!t.empty() && (t.back() == '\n' || t.back() == ' ' || t.back() == '\t')) t.remove_suffix(1);
  return std::string(t);
}

// The row a line starts on: where its first key was typed, unless the shell printed its prompt
// again further down (bash does after a completion list) and went on there.
std::pair<size_t, size_t> recorder::anchorRow(const line& l, size_t last) const {
  auto col = static_cast<size_t>(l.ocol);
  std::string prompt = rowText(l.orow, 0, col);
  if (isBlank(prompt)) return {l.orow, col};
  for (size_t r = std::min(last, rows.size() - 1); r > l.orow; r--) {
    if (rows[r].c.size() >= col && rowText(r, 0, col) == prompt) return {r, col};
    // The prompt again without what a program left before it on the line's row ("Secret: ").
    std::string row = rowText(r, 0, std::u32string::npos);
    // (Or what output without a final line feed left there: bash's columns start after it.)
    if (auto home = static_cast<size_t>(l.home); home > 0 && home < prompt.size() && row.starts_with(prompt.substr(home))) return {r, col - home};
    for (size_t at = prompt.find(' '); at != std::string::npos && at + 3 <= prompt.size(); at = prompt.find(' ', at + 1)) {
      std::string_view tail = std::string_view(prompt).substr(at + 1);
      if (row.starts_with(tail)) return {r, col - runeCount(std::string_view(prompt).substr(0, at + 1))};
    }
  }
  return {l.orow, col};
}

// A line's text is known: it completes a command or waits for the lines that complete it. The
// lines of a paste run one by one, as if each had its own Enter.
void recorder::resolve(const line& l, size_t endRow, std::vector<Command>& out) {
  std::string text = lineText(l, endRow);
  if (!l.keys.empty() && text.find('<') != std::string::npos) text = unrender(text, l.keys);
  // Typed with no key but printable ones, and echoed: the shell's line is what was typed, however
  // the screen shows it now (output of a background job after it, a suggestion, a repaint after
  // a resize over what was on the row).
  if (!l.edited && !l.pasted && !l.first.empty() && text != l.first && (shownOnScreen(l) || echoed(l))) text = l.first;
  groups++;
  std::string before;
  if (l.known && l.orow < rows.size()) {
    auto [r, c] = anchorRow(l, endRow);
    before = rowText(r, 0, c);
  }
  // (After output without a final line feed the text before the line is more than the prompt.)
  if (std::string_view b = dropLeadingBlanks(before); assembling.empty() && promptLike(b) && l.home == 0 && !l.shifted) {
    lastPrompt = std::string(b);
  }
  if (!l.pasted) {
    size_t below = belowLine;
    std::uint64_t started = captures;
    addLine(std::move(text), before, l.at, out);
    // The shell left the line by moving the cursor down (zsh after Ctrl-R), not by a line feed:
    // the rows between the line and this line feed are the command's first output.
    if (below != std::string::npos && !leftByMove && captures != started && cap.on && !cap.attach) {
      std::string early;
      for (size_t r = below; r <= std::min(crow, rows.size() - 1); r++) early += rowText(r, 0, std::u32string::npos) + "\n";
      feedEcho(early, out);
    }
    return;
  }
  size_t start = 0;
  for (bool firstLine = true; start <= text.size(); firstLine = false) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    addLine(text.substr(start, end - start), firstLine ? before : std::string(), l.at, out);
    start = end + 1;
  }
}

void recorder::addLine(std::string text, const std::string& before, std::chrono::system_clock::time_point at, std::vector<Command>& out) {
  // The line stands after a shell's own prompt (one it is known by, or the one the unfinished
  // command started after), not a continuation prompt: whatever the lines before it looked
  // like, the shell took them as a whole command.
  if (!assembling.empty() && !isBlank(before) && (shellPromptCut(before) > 0 || before == firstPrompt)) {
    std::string earlier = join(assembling);
    assembling.clear();
    if (!isBlank(earlier)) complete(std::move(earlier), lastAt, out);
  }
  if (assembling.empty()) firstPrompt = before;
  lastAt = at;
  assembling.push_back(std::move(text));
  std::string joined = join(assembling);
  if (isBlank(joined)) {
    assembling.clear();
    return;
  }
  if (commandOpen(joined)) return;  // the next Enter adds the next line
  assembling.clear();
  complete(std::move(joined), at, out);
}

void recorder::complete(std::string text, std::chrono::system_clock::time_point at, std::vector<Command>& out) {
  std::uint64_t seq = nextEchoSeq();
  if (!ready) {
    captures++;  // its output starts after this line feed
    // A line entered at a prompt the shell marked; any other line ends the proof.
    proof = proof == 1 ? 2 : 0;
    Command c{.Text = text, .At = at, .Seq = seq, .Output = {}, .OutputSet = false, .Echo = false, .EchoWait = true};
    startFollow(c.Seq, std::move(text));
    out.push_back(std::move(c));
    return;
  }
  // The shell's "C" makes the record. Lines of an earlier Enter got none before this one was
  // entered: the shell ran them without markers.
  size_t older = 0;
  while (older < queued.size() && queued[older].group != groups) older++;
  if (!open) unstarted(older);
  bool first = queued.empty() || queued.back().group != groups;
  queued.push_back(pending{.text = text, .at = at, .seq = seq, .group = groups});
  // Lines typed into a program that runs on without markers (a shell started from this one)
  // never get their own "C": past a few, the oldest are recorded as they are.
  if (queued.size() > kMaxQueued) unstarted(queued.size() - kMaxQueued);
  // Its output is followed as in fallback mode until its "C" comes, in case none comes.
  // (While a command runs, its capture goes on: the line is typed into that command.)
  if (!open && first) {
    captures++;
    if (cap.on && !cap.sent && !cap.attach) sealFollow(false);
    cap = {};
    cap.on = true;
    cap.seq = seq;
    cap.cmd = std::move(text);
  }
}

// The first `n` commands waiting for their "C" got none: they are recorded as in fallback mode,
// with the output followed since their line feed (the first of a group), or without output.
void recorder::unstarted(size_t n) {
  n = std::min(n, queued.size());
  for (size_t i = 0; i < n; i++) {
    pending p = std::move(queued.front());
    queued.pop_front();
    // A line whose output was not followed (typed into a running command, or a later line of a
    // paste) says nothing of its output: an empty echo would say it printed nothing.
    bool followed = cap.seq == p.seq && !cap.attach && (cap.on || cap.sent);
    late.push_back(Command{.Text = p.text, .At = p.at, .Seq = p.seq, .Output = {}, .OutputSet = false, .Echo = false, .EchoWait = followed});
  }
}

void recorder::flushLate(std::vector<Command>& out) {
  if (late.empty()) return;
  // Records decided at a marker or at the end come before those the same output finished.
  std::vector<Command> all = std::exchange(late, {});
  for (Command& c : out) all.push_back(std::move(c));
  out = std::move(all);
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
    bool quiet = skipPlain && !screenApp && (!cap.on || cap.sent) && idle();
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
        marker(e.payload.substr(4), out);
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
  cutAt = std::string_view::npos;
  paint(run);
  note(run);
  for (Command& c : made) out.push_back(std::move(c));
  made.clear();
  // A command read off the screen at one of the run's line feeds: its output starts after it.
  feedEcho(cutAt == std::string_view::npos ? run : run.substr(cutAt), out);
}

// A marker counts only where the shell's prompt machinery sends it: "R" at a prompt, "E" and "C"
// between a line's Enter and the start of its command, "D" at the command's end. Printed by a
// running command, the same bytes are output. Until the shell has shown them in their places over
// one whole command, markers only build that proof, and fallback mode records.
void recorder::marker(std::string_view payload, std::vector<Command>& out) {
  auto is = [&](char k) { return (payload.size() == 1 && payload[0] == k) || (payload.size() >= 2 && payload[0] == k && payload[1] == ';'); };
  if (!ready) {
    if (is('R')) {
      proof = 1;
    } else if (is('C')) {
      proof = proof == 2 ? 3 : 0;
    } else if (is('D') && proof == 3) {
      ready = true;
      proof = 0;
    }
    return;
  }
  if (is('R')) {
    if (!open) unstartedAll();  // the next prompt: what waited for its "C" ran without one
  } else if (is('C')) {
    begin(out);
  } else if (payload.starts_with("E;")) {
    if (!open) announce(decodeCommand(payload.substr(2)));
  } else if (is('D')) {
    if (open) {
      // The command ended: no full-screen program of it has the terminal any more.
      if (screenApp || editing > 0) leaveScreenApp();
      if (auto c = finish()) out.push_back(std::move(*c));
    } else {
      unstartedAll();
    }
  }
}

// "E" names the command about to start. The screen has the final say: the text only fills in
// what the screen could not show (readline scrolls a long line sideways, "<" at its start) and
// only when it agrees with it.
void recorder::announce(std::string line) {
  line.resize(trimTrailingNL(line).size());
  if (queued.empty() || isBlank(line)) return;
  pending& p = queued.back().group == queued.front().group ? queued.front() : queued.back();
  std::string_view shown = trimSpace(p.text);
  if (shown.starts_with("<")) shown.remove_prefix(1);
  if (shown.ends_with(">")) shown.remove_suffix(1);
  shown = trimSpace(shown);
  if (shown.empty() || p.text == line) return;
  bool sideways = trimSpace(p.text).starts_with("<") || trimSpace(p.text).ends_with(">");
  if (sideways && line.find(shown) != std::string::npos) p.text = std::move(line);
}

void recorder::begin(std::vector<Command>& out) {
  // The shell has taken its line: what it echoed is on the screen now.
  resolveWaiting(true, out);
  if (open) {
    // Another line of the running command's group starts (bash runs each pasted line with its
    // own "C"); printed by the command itself, a "C" is output.
    if (queued.empty() || queued.front().group != openGroup) return;
    if (auto c = finish(false)) out.push_back(std::move(*c));
  }
  // The "C" starts the first waiting line of the newest Enter; the lines of older ones got none.
  size_t older = 0;
  if (!queued.empty()) {
    std::uint64_t newest = queued.back().group;
    while (older < queued.size() && queued[older].group != newest) older++;
  }
  unstarted(older);
  pending p;
  if (!queued.empty()) {
    p = std::move(queued.front());
    queued.pop_front();
  } else if (!isBlank(join(assembling))) {
    // Lines the shell ran although they looked unfinished (an open quote in a comment).
    p = pending{.text = join(assembling), .at = lastAt, .seq = nextEchoSeq(), .group = ++groups};
    assembling.clear();
  } else {
    return;  // no line was entered: nothing starts
  }
  cmd = std::string(trimTrailingNL(p.text));
  if (isBlank(cmd)) {
    cmd.clear();
    return;
  }
  if (cap.on && !cap.sent && !cap.attach && cap.seq != p.seq) sealFollow();
  open = true;
  openGroup = p.group;
  started = clock();
  startAttach(p.seq, cmd, started);
}

std::optional<Command> recorder::finish(bool whole) {
  // Lines of the group that got no "C" of their own ran in the same command (zsh and fish run a
  // paste as one): they are part of its text.
  while (whole && !queued.empty() && queued.front().group == openGroup) {
    cmd += "\n" + queued.front().text;
    queued.pop_front();
  }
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
  if (alreadySent || !wasOpen || isBlank(textRun)) return std::nullopt;
  if (at == std::chrono::system_clock::time_point{}) at = clock();
  return Command{.Text = std::move(textRun), .At = at, .Seq = seq, .Output = std::move(output), .OutputSet = true, .Echo = false, .EchoWait = false};
}

}  // namespace korvel::termview::detail
