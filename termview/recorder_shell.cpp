#include "termview/recorder_shell.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>

#include "base/utf8.h"

namespace korvel::termview::detail {

namespace {

bool isSpaceTab(char c) { return c == ' ' || c == '\t'; }
bool isWhite(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

std::string_view dropLeadingBlanks(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && isSpaceTab(s[i])) i++;
  return s.substr(i);
}

std::string_view dropTrailing(std::string_view s, std::string_view chars) {
  while (!s.empty() && chars.find(s.back()) != std::string_view::npos) s.remove_suffix(1);
  return s;
}

bool containsAtOrBracket(std::string_view s) {
  return s.find('@') != std::string_view::npos || s.find('[') != std::string_view::npos;
}

// Walks `s` with the shell's quoting rules: outside quotes a backslash that is not the last byte
// escapes the next byte and ' or " opens a quote; inside double quotes a backslash escapes the
// next byte; inside any quote the quote character closes it. `plain(i)` is called for every byte
// outside quotes that is not a quote character or part of an escaped pair; it returns how many
// further bytes to pass over. The result is the quote still open at the end (0 for none).
template <typename Plain>
char scanQuotes(std::string_view s, Plain&& plain) {
  char quote = 0;
  size_t i = 0;
  while (i < s.size()) {
    char c = s[i];
    if (quote == 0) {
      if (c == '\\' && i + 1 < s.size()) {
        i += 2;
      } else if (c == '\'' || c == '"') {
        quote = c;
        i++;
      } else {
        i += 1 + plain(i);
      }
    } else if (quote == '"' && c == '\\' && i + 1 < s.size()) {
      i += 2;
    } else {
      if (c == quote) quote = 0;
      i++;
    }
  }
  return quote;
}

bool endsWithWord(std::string_view s, std::string_view word) {
  if (!s.ends_with(word)) return false;
  if (s.size() == word.size()) return true;
  char before = s[s.size() - word.size() - 1];
  return before == ' ' || before == '\t' || before == '\n' || before == ';';
}

}  // namespace

// --- multi-line commands ---------------------------------------------------------------------

bool commandOpen(std::string_view text) {
  return trailingEscape(text) || unclosedQuote(text) || heredocPending(text) || blockPending(text) ||
         endsWithConnector(text);
}

bool trailingEscape(std::string_view text) {
  text = dropTrailing(text, " \t");
  size_t n = 0;
  while (n < text.size() && text[text.size() - 1 - n] == '\\') n++;
  return n % 2 == 1;
}

bool unclosedQuote(std::string_view text) {
  return scanQuotes(text, [](size_t) { return size_t{0}; }) != 0;
}

std::string heredocWord(std::string_view line) {
  std::string word;
  scanQuotes(line, [&](size_t i) -> size_t {
    if (!word.empty() || line[i] != '<' || i + 1 >= line.size() || line[i + 1] != '<') return 0;
    // "<<<" is a here-string, whose word is data on the same line, not a delimiter.
    if (i + 2 < line.size() && line[i + 2] == '<') return 2;
    std::string_view rest = dropLeadingBlanks(line.substr(i + 2));
    if (!rest.empty() && rest[0] == '-') rest = dropLeadingBlanks(rest.substr(1));
    while (!rest.empty() && (rest.front() == '\'' || rest.front() == '"')) rest.remove_prefix(1);
    while (!rest.empty() && (rest.back() == '\'' || rest.back() == '"')) rest.remove_suffix(1);
    size_t n = 0;
    while (n < rest.size()) {
      char c = rest[n];
      if (!(isDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '-')) break;
      n++;
    }
    if (n > 0 && rest[0] != '-' && !isDigit(rest[0])) word = rest.substr(0, n);
    return 0;  // a failed candidate goes on with the next byte
  });
  return word;
}

bool heredocPending(std::string_view text) {
  std::string pending;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = dropTrailing(text.substr(start, end - start), "\r");
    if (pending.empty()) {
      pending = heredocWord(line);
    } else if (line == pending) {
      pending.clear();
    }
    start = end + 1;
  }
  return !pending.empty();
}

std::vector<std::string> shellWords(std::string_view text) {
  std::vector<std::string> words;
  std::string cur;
  auto endWord = [&] {
    if (!cur.empty()) words.push_back(std::move(cur));
    cur.clear();
  };
  scanQuotes(text, [&](size_t i) -> size_t {
    char c = text[i];
    if (c == ' ' || c == '\t' || c == '\n' || c == ';') {
      endWord();
    } else if (c == '(' || c == ')' || c == '{' || c == '}') {
      endWord();
      words.emplace_back(1, c);
    } else {
      cur.push_back(c);
    }
    return 0;
  });
  endWord();
  return words;
}

bool blockPending(std::string_view text) {
  static constexpr std::array<std::string_view, 7> kOpen = {"(", "{", "if", "for", "case", "until", "while"};
  static constexpr std::array<std::string_view, 5> kClose = {")", "}", "fi", "done", "esac"};
  int depth = 0;
  for (const std::string& w : shellWords(text)) {
    if (std::find(kOpen.begin(), kOpen.end(), w) != kOpen.end()) {
      depth++;
    } else if (depth > 0 && std::find(kClose.begin(), kClose.end(), w) != kClose.end()) {
      depth--;
    }
  }
  return depth > 0;
}

bool endsWithConnector(std::string_view text) {
  text = dropTrailing(text, " \t");
  if (text.ends_with("&&") || text.ends_with("|")) return true;  // "|" covers "||"
  for (std::string_view w : {"do", "then", "else", "elif"}) {
    if (endsWithWord(text, w)) return true;
  }
  return false;
}

// --- prompts ---------------------------------------------------------------------------------

bool isBarePrompt(std::string_view s) {
  s = dropTrailing(dropLeadingBlanks(s), "\r");
  if (s.empty() || s.size() > 256) return false;
  for (std::string_view suffix : {"$ ", "# ", "% ", "❯", "➜"}) {
    if (s.ends_with(suffix)) return true;
  }
  return s.back() == '#' && containsAtOrBracket(s);
}

size_t promptCut(std::string_view s) {
  // One pass over the prefixes. Every suffix that makes a prompt starts with a byte that is no
  // blank, so testing the raw prefix is the same as testing it without its leading blanks; a
  // prefix ending in CR is accepted only when the shorter one without the CRs already was. The
  // test looks at the last byte first: this runs at every line feed of the output.
  size_t limit = std::min<size_t>(s.size(), 256);
  // Most output lines hold none of the bytes a prompt ends with: let memchr rule them out.
  const char* p = s.data();
  if (!std::memchr(p, '$', limit) && !std::memchr(p, '#', limit) && !std::memchr(p, '%', limit) &&
      !std::memchr(p, '\xE2', limit)) {
    return 0;
  }
  bool atOrBracket = false;
  for (size_t n = 1; n <= limit; n++) {
    switch (s[n - 1]) {
      case '@':
      case '[':
        atOrBracket = true;
        break;
      case ' ':
        if (n >= 2 && (s[n - 2] == '$' || s[n - 2] == '#' || s[n - 2] == '%')) return n;
        break;
      case '#':
        if (atOrBracket) return n;
        break;
      case '\xAF':  // "❯" is E2 9D AF
        if (n >= 3 && s[n - 3] == '\xE2' && s[n - 2] == '\x9D') return n;
        break;
      case '\x9C':  // "➜" is E2 9E 9C
        if (n >= 3 && s[n - 3] == '\xE2' && s[n - 2] == '\x9E') return n;
        break;
      default:
        break;
    }
  }
  return 0;
}

size_t shellPromptCut(std::string_view line) {
  std::string scratch;
  std::string_view t = dropTrailing(withoutEscapes(line, scratch), "\r");
  if (size_t cr = t.rfind('\r'); cr != std::string_view::npos) t = t.substr(cr + 1);
  size_t cut = promptCut(t);
  if (cut == 0) return 0;
  std::string_view found = dropLeadingBlanks(t.substr(0, cut));
  if (containsAtOrBracket(found)) return cut;
  // Without a user or host in it, a short prompt only: "42% " of a progress figure is no prompt.
  if (found.size() > 16 || std::any_of(found.begin(), found.end(), isDigit)) return 0;
  return cut;
}

std::string visibleCommand(std::string_view line) {
  std::string scratch;
  std::string_view t = dropTrailing(withoutEscapes(line, scratch), "\r");
  if (size_t cut = promptCut(t); cut > 0) {
    bool promptEndsBlank = isSpaceTab(t[cut - 1]);
    t = t.substr(cut);
    if (!promptEndsBlank && !t.empty() && isSpaceTab(t[0])) t.remove_prefix(1);
  }
  if (t == ">") return {};
  if (t.starts_with("> ")) t.remove_prefix(2);
  return std::string(t);
}

bool lineHasPrompt(std::string_view line) {
  std::string scratch;
  std::string_view t = dropTrailing(dropLeadingBlanks(withoutEscapes(line, scratch)), "\r");
  if (t.empty() || t.size() > 512) return false;
  if (isBarePrompt(t)) return true;
  for (std::string_view p : {"$ ", "# ", "% "}) {
    size_t at = t.find(p);
    if (at != std::string_view::npos && at + p.size() <= 256) return true;
  }
  return false;
}

bool freshPrompt(std::string_view line) { return shellPromptCut(line) > 0 && isBlank(visibleCommand(line)); }

// --- bytes and text --------------------------------------------------------------------------

size_t intermediateEscapeLen(std::string_view s) {
  size_t j = 1;
  while (j < s.size() && s[j] >= 0x20 && s[j] <= 0x2F) j++;
  if (j >= s.size()) return 0;
  return s[j] >= 0x30 && s[j] <= 0x7E ? j + 1 : j;
}

std::string stripANSI(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    const void* hit = std::memchr(s.data() + i, 0x1B, s.size() - i);
    size_t esc = hit ? static_cast<size_t>(static_cast<const char*>(hit) - s.data()) : s.size();
    out.append(s.substr(i, esc - i));
    if (esc >= s.size()) break;
    if (esc + 1 == s.size()) {  // a lone ESC at the very end stays
      out.push_back('\x1b');
      break;
    }
    char kind = s[esc + 1];
    size_t j = esc + 2;
    if (kind == '[') {
      while (j < s.size() && !(s[j] >= 0x40 && s[j] <= 0x7E)) j++;
      i = j < s.size() ? j + 1 : s.size();
    } else if (kind == ']') {
      while (j < s.size() && s[j] != '\a' && s[j] != '\x1b') j++;
      if (j >= s.size()) {
        i = s.size();
      } else if (s[j] == '\x1b' && j + 1 < s.size() && s[j + 1] == '\\') {
        i = j + 2;
      } else {
        i = j + 1;
      }
    } else if (kind >= 0x20 && kind <= 0x2F) {  // ESC ( B and its kin: the final byte goes too
      size_t n = intermediateEscapeLen(s.substr(esc));
      i = n == 0 ? s.size() : esc + n;
    } else {
      i = esc + 2;
    }
  }
  return out;
}

std::string_view withoutEscapes(std::string_view s, std::string& scratch) {
  if (s.find('\x1b') == std::string_view::npos) return s;
  scratch = stripANSI(s);
  return scratch;
}

namespace {

int base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Standard base64; with `padded` the text is whole quanta of four with "=" padding, without it
// no "=" may appear and a last quantum of two or three characters is allowed.
std::optional<std::string> base64Decode(std::string_view s, bool padded) {
  if (padded) {
    if (s.size() % 4 != 0) return std::nullopt;
    size_t pad = 0;
    while (pad < 2 && pad < s.size() && s[s.size() - 1 - pad] == '=') pad++;
    s.remove_suffix(pad);
  } else if (s.size() % 4 == 1) {
    return std::nullopt;
  }
  std::string out;
  out.reserve(s.size() * 3 / 4);
  unsigned acc = 0;
  int bits = 0;
  for (char c : s) {
    int v = base64Value(c);
    if (v < 0) return std::nullopt;
    acc = (acc << 6) | static_cast<unsigned>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xFF));
    }
  }
  return out;
}

}  // namespace

std::string decodeCommand(std::string_view payload) {
  std::string compact;
  compact.reserve(payload.size());
  for (char c : payload) {
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n') compact.push_back(c);
  }
  std::optional<std::string> text = base64Decode(compact, true);
  if (!text) text = base64Decode(compact, false);
  if (!text || !base::utf8::Valid(*text)) return {};
  return *std::move(text);
}

size_t runeCount(std::string_view s) {
  size_t n = 0;
  for (size_t i = 0; i < s.size(); n++) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      i++;
    } else {
      i += base::utf8::Decode(s.substr(i)).second;
    }
  }
  return n;
}

size_t colOffset(std::string_view s, size_t col) {
  size_t i = 0;
  for (size_t c = 0; c < col && i < s.size(); c++) {
    i += static_cast<unsigned char>(s[i]) < 0x80 ? 1 : base::utf8::Decode(s.substr(i)).second;
  }
  return i;
}

std::string cutRunes(std::string_view s, long n) {
  if (n < 1 || s.empty()) return {};
  return std::string(s.substr(0, colOffset(s, static_cast<size_t>(n))));
}

size_t splitPartialRune(std::string_view s) {
  if (s.empty() || base::utf8::Valid(s)) return s.size();
  size_t i = s.size() - 1;
  for (int steps = 0; steps < 3 && i > 0 && base::utf8::IsContinuation(static_cast<unsigned char>(s[i])); steps++) i--;
  std::string_view tail = s.substr(i);
  if (tail.size() < 4 && !base::utf8::Valid(tail)) return i;
  return s.size();
}

std::string stripLeadingCommand(std::string_view output, std::string_view command) {
  command = trimTrailingNL(command);
  if (command.empty() || output.empty()) return std::string(output);
  if (output == command) return {};
  if (output.size() > command.size() && output.starts_with(command) && output[command.size()] == '\n') {
    return std::string(output.substr(command.size() + 1));
  }
  return std::string(output);
}

int csiCount(std::string_view params) {
  if (params.empty()) return 1;
  int n = 0;
  for (char c : params) {
    if (!isDigit(c)) return 1;
    n = std::min(n * 10 + (c - '0'), 100000);  // stays far from overflow; the cap below applies
  }
  if (n == 0) return 1;
  return std::min(n, 4096);
}

bool cursorAtHome(std::string_view params) {
  static constexpr std::array<std::string_view, 12> kHome = {"",   ";",  "0",   "1",   "0;",  "1;",
                                                             ";0", ";1", "0;0", "0;1", "1;0", "1;1"};
  return std::find(kHome.begin(), kHome.end(), params) != kHome.end();
}

bool isBlank(std::string_view s) { return std::all_of(s.begin(), s.end(), isWhite); }

std::string_view trimTrailingNL(std::string_view s) { return dropTrailing(s, "\n"); }

std::string_view trimSpace(std::string_view s) {
  while (!s.empty() && isWhite(s.front())) s.remove_prefix(1);
  while (!s.empty() && isWhite(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace korvel::termview::detail
