#include "termview/recorder/shell.h"

#include <algorithm>
#include <cctype>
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
    if (c == ' ' || c == '\t') {
      endWord();
    } else if (c == '\n' || c == ';') {
      endWord();
      words.emplace_back(1, ';');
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
  // bash and zsh close their blocks with fi, done, esac, ")" and "}"; fish closes every block
  // (if, for, while, begin, switch, function) with "end". The words count where a command can
  // start, so that "echo end" or "for x in if" leave the depth alone.
  static constexpr std::array<std::string_view, 9> kOpen = {"(", "{", "if", "for", "case", "until", "while", "begin", "switch"};
  static constexpr std::array<std::string_view, 6> kClose = {")", "}", "fi", "done", "esac", "end"};
  static constexpr std::array<std::string_view, 13> kLead = {"then", "do", "else", "elif", "&&", "||", "|", "!", "(", ")", "{", "}", "time"};
  int depth = 0;
  bool atCommand = true;
  std::vector<std::string> words = shellWords(text);
  for (size_t i = 0; i < words.size(); i++) {
    const std::string& w = words[i];
    bool bracket = w == "(" || w == ")" || w == "{" || w == "}";
    bool counts = atCommand || bracket;
    bool isOpen = std::find(kOpen.begin(), kOpen.end(), w) != kOpen.end();
    bool isClose = std::find(kClose.begin(), kClose.end(), w) != kClose.end();
    // bash's "case WORD in" opens a block; fish's "case" inside a switch does not.
    if (w == "case" && !(i + 2 < words.size() && words[i + 2] == "in")) isOpen = false;
    bool keyword = counts && (isOpen || (isClose && depth > 0));
    if (keyword && isOpen) {
      depth++;
    } else if (keyword) {
      depth--;
    }
    atCommand = w == ";" || std::find(kLead.begin(), kLead.end(), w) != kLead.end() || keyword;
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

std::string unrender(std::string_view shown, std::string_view typed) {
  std::string out;
  out.reserve(shown.size());
  for (size_t i = 0; i < shown.size();) {
    // "^Å": a C1 control in caret notation (U+0085 shows as ^ and U+00C5).
    if (shown[i] == '^' && i + 2 < shown.size() && shown[i + 1] == '\xC3' && static_cast<unsigned char>(shown[i + 2]) <= 0x9F &&
        static_cast<unsigned char>(shown[i + 2]) >= 0x80) {
      std::string ch;
      base::utf8::Append(ch, static_cast<char32_t>(0x80 + (static_cast<unsigned char>(shown[i + 2]) - 0x80)));
      if (typed.find(ch) != std::string_view::npos) {
        out += ch;
        i += 3;
        continue;
      }
    }
    if (shown[i] == '<') {
      size_t j = i + 1;
      char32_t cp = 0;
      while (j < shown.size() && j - i <= 8 && std::isxdigit(static_cast<unsigned char>(shown[j]))) {
        char c = shown[j++];
        cp = cp * 16 + static_cast<char32_t>(isDigit(c) ? c - '0' : (c | 0x20) - 'a' + 10);
      }
      if (j - i >= 5 && j < shown.size() && shown[j] == '>' && cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF)) {
        std::string ch;
        base::utf8::Append(ch, cp);
        if (typed.find(ch) != std::string_view::npos) {
          out += ch;
          i = j + 1;
          continue;
        }
      }
    }
    out.push_back(shown[i++]);
  }
  return out;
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

// --- display widths --------------------------------------------------------------------------

namespace {

struct span32 {
  char32_t lo, hi;
};

// The columns a remote line editor gives a character, as glibc's wcwidth in a UTF-8 locale does
// (glibc 2.36): these take none (combining marks, zero-width characters) ...
constexpr span32 kZeroWidth[] = {
    {0x300, 0x36F}, {0x483, 0x489}, {0x591, 0x5BD}, {0x5BF, 0x5BF}, {0x5C1, 0x5C2}, {0x5C4, 0x5C5},
    {0x5C7, 0x5C7}, {0x610, 0x61A}, {0x61C, 0x61C}, {0x64B, 0x65F}, {0x670, 0x670}, {0x6D6, 0x6DC},
    {0x6DF, 0x6E4}, {0x6E7, 0x6E8}, {0x6EA, 0x6ED}, {0x711, 0x711}, {0x730, 0x74A}, {0x7A6, 0x7B0},
    {0x7EB, 0x7F3}, {0x7FD, 0x7FD}, {0x816, 0x819}, {0x81B, 0x823}, {0x825, 0x827}, {0x829, 0x82D},
    {0x859, 0x85B}, {0x898, 0x89F}, {0x8CA, 0x8E1}, {0x8E3, 0x902}, {0x93A, 0x93A}, {0x93C, 0x93C},
    {0x941, 0x948}, {0x94D, 0x94D}, {0x951, 0x957}, {0x962, 0x963}, {0x981, 0x981}, {0x9BC, 0x9BC},
    {0x9C1, 0x9C4}, {0x9CD, 0x9CD}, {0x9E2, 0x9E3}, {0x9FE, 0x9FE}, {0xA01, 0xA02}, {0xA3C, 0xA3C},
    {0xA41, 0xA42}, {0xA47, 0xA48}, {0xA4B, 0xA4D}, {0xA51, 0xA51}, {0xA70, 0xA71}, {0xA75, 0xA75},
    {0xA81, 0xA82}, {0xABC, 0xABC}, {0xAC1, 0xAC5}, {0xAC7, 0xAC8}, {0xACD, 0xACD}, {0xAE2, 0xAE3},
    {0xAFA, 0xAFF}, {0xB01, 0xB01}, {0xB3C, 0xB3C}, {0xB3F, 0xB3F}, {0xB41, 0xB44}, {0xB4D, 0xB4D},
    {0xB55, 0xB56}, {0xB62, 0xB63}, {0xB82, 0xB82}, {0xBC0, 0xBC0}, {0xBCD, 0xBCD}, {0xC00, 0xC00},
    {0xC04, 0xC04}, {0xC3C, 0xC3C}, {0xC3E, 0xC40}, {0xC46, 0xC48}, {0xC4A, 0xC4D}, {0xC55, 0xC56},
    {0xC62, 0xC63}, {0xC81, 0xC81}, {0xCBC, 0xCBC}, {0xCBF, 0xCBF}, {0xCC6, 0xCC6}, {0xCCC, 0xCCD},
    {0xCE2, 0xCE3}, {0xD00, 0xD01}, {0xD3B, 0xD3C}, {0xD41, 0xD44}, {0xD4D, 0xD4D}, {0xD62, 0xD63},
    {0xD81, 0xD81}, {0xDCA, 0xDCA}, {0xDD2, 0xDD4}, {0xDD6, 0xDD6}, {0xE31, 0xE31}, {0xE34, 0xE3A},
    {0xE47, 0xE4E}, {0xEB1, 0xEB1}, {0xEB4, 0xEBC}, {0xEC8, 0xECD}, {0xF18, 0xF19}, {0xF35, 0xF35},
    {0xF37, 0xF37}, {0xF39, 0xF39}, {0xF71, 0xF7E}, {0xF80, 0xF84}, {0xF86, 0xF87}, {0xF8D, 0xF97},
    {0xF99, 0xFBC}, {0xFC6, 0xFC6}, {0x102D, 0x1030}, {0x1032, 0x1037}, {0x1039, 0x103A},
    {0x103D, 0x103E}, {0x1058, 0x1059}, {0x105E, 0x1060}, {0x1071, 0x1074}, {0x1082, 0x1082},
    {0x1085, 0x1086}, {0x108D, 0x108D}, {0x109D, 0x109D}, {0x1160, 0x11FF}, {0x135D, 0x135F},
    {0x1712, 0x1714}, {0x1732, 0x1733}, {0x1752, 0x1753}, {0x1772, 0x1773}, {0x17B4, 0x17B5},
    {0x17B7, 0x17BD}, {0x17C6, 0x17C6}, {0x17C9, 0x17D3}, {0x17DD, 0x17DD}, {0x180B, 0x180F},
    {0x1885, 0x1886}, {0x18A9, 0x18A9}, {0x1920, 0x1922}, {0x1927, 0x1928}, {0x1932, 0x1932},
    {0x1939, 0x193B}, {0x1A17, 0x1A18}, {0x1A1B, 0x1A1B}, {0x1A56, 0x1A56}, {0x1A58, 0x1A5E},
    {0x1A60, 0x1A60}, {0x1A62, 0x1A62}, {0x1A65, 0x1A6C}, {0x1A73, 0x1A7C}, {0x1A7F, 0x1A7F},
    {0x1AB0, 0x1ACE}, {0x1B00, 0x1B03}, {0x1B34, 0x1B34}, {0x1B36, 0x1B3A}, {0x1B3C, 0x1B3C},
    {0x1B42, 0x1B42}, {0x1B6B, 0x1B73}, {0x1B80, 0x1B81}, {0x1BA2, 0x1BA5}, {0x1BA8, 0x1BA9},
    {0x1BAB, 0x1BAD}, {0x1BE6, 0x1BE6}, {0x1BE8, 0x1BE9}, {0x1BED, 0x1BED}, {0x1BEF, 0x1BF1},
    {0x1C2C, 0x1C33}, {0x1C36, 0x1C37}, {0x1CD0, 0x1CD2}, {0x1CD4, 0x1CE0}, {0x1CE2, 0x1CE8},
    {0x1CED, 0x1CED}, {0x1CF4, 0x1CF4}, {0x1CF8, 0x1CF9}, {0x1DC0, 0x1DFF}, {0x200B, 0x200F},
    {0x202A, 0x202E}, {0x2060, 0x2064}, {0x2066, 0x206F}, {0x20D0, 0x20F0}, {0x2CEF, 0x2CF1},
    {0x2D7F, 0x2D7F}, {0x2DE0, 0x2DFF}, {0x302A, 0x302D}, {0x3099, 0x309A}, {0xA66F, 0xA672},
    {0xA674, 0xA67D}, {0xA69E, 0xA69F}, {0xA6F0, 0xA6F1}, {0xA802, 0xA802}, {0xA806, 0xA806},
    {0xA80B, 0xA80B}, {0xA825, 0xA826}, {0xA82C, 0xA82C}, {0xA8C4, 0xA8C5}, {0xA8E0, 0xA8F1},
    {0xA8FF, 0xA8FF}, {0xA926, 0xA92D}, {0xA947, 0xA951}, {0xA980, 0xA982}, {0xA9B3, 0xA9B3},
    {0xA9B6, 0xA9B9}, {0xA9BC, 0xA9BD}, {0xA9E5, 0xA9E5}, {0xAA29, 0xAA2E}, {0xAA31, 0xAA32},
    {0xAA35, 0xAA36}, {0xAA43, 0xAA43}, {0xAA4C, 0xAA4C}, {0xAA7C, 0xAA7C}, {0xAAB0, 0xAAB0},
    {0xAAB2, 0xAAB4}, {0xAAB7, 0xAAB8}, {0xAABE, 0xAABF}, {0xAAC1, 0xAAC1}, {0xAAEC, 0xAAED},
    {0xAAF6, 0xAAF6}, {0xABE5, 0xABE5}, {0xABE8, 0xABE8}, {0xABED, 0xABED}, {0xD7B0, 0xD7C6},
    {0xD7CB, 0xD7FB}, {0xFB1E, 0xFB1E}, {0xFE00, 0xFE0F}, {0xFE20, 0xFE2F}, {0xFEFF, 0xFEFF},
    {0xFFF9, 0xFFFB}, {0x101FD, 0x101FD}, {0x102E0, 0x102E0}, {0x10376, 0x1037A},
    {0x10A01, 0x10A03}, {0x10A05, 0x10A06}, {0x10A0C, 0x10A0F}, {0x10A38, 0x10A3A},
    {0x10A3F, 0x10A3F}, {0x10AE5, 0x10AE6}, {0x10D24, 0x10D27}, {0x10EAB, 0x10EAC},
    {0x10F46, 0x10F50}, {0x10F82, 0x10F85}, {0x11001, 0x11001}, {0x11038, 0x11046},
    {0x11070, 0x11070}, {0x11073, 0x11074}, {0x1107F, 0x11081}, {0x110B3, 0x110B6},
    {0x110B9, 0x110BA}, {0x110C2, 0x110C2}, {0x11100, 0x11102}, {0x11127, 0x1112B},
    {0x1112D, 0x11134}, {0x11173, 0x11173}, {0x11180, 0x11181}, {0x111B6, 0x111BE},
    {0x111C9, 0x111CC}, {0x111CF, 0x111CF}, {0x1122F, 0x11231}, {0x11234, 0x11234},
    {0x11236, 0x11237}, {0x1123E, 0x1123E}, {0x112DF, 0x112DF}, {0x112E3, 0x112EA},
    {0x11300, 0x11301}, {0x1133B, 0x1133C}, {0x11340, 0x11340}, {0x11366, 0x1136C},
    {0x11370, 0x11374}, {0x11438, 0x1143F}, {0x11442, 0x11444}, {0x11446, 0x11446},
    {0x1145E, 0x1145E}, {0x114B3, 0x114B8}, {0x114BA, 0x114BA}, {0x114BF, 0x114C0},
    {0x114C2, 0x114C3}, {0x115B2, 0x115B5}, {0x115BC, 0x115BD}, {0x115BF, 0x115C0},
    {0x115DC, 0x115DD}, {0x11633, 0x1163A}, {0x1163D, 0x1163D}, {0x1163F, 0x11640},
    {0x116AB, 0x116AB}, {0x116AD, 0x116AD}, {0x116B0, 0x116B5}, {0x116B7, 0x116B7},
    {0x1171D, 0x1171F}, {0x11722, 0x11725}, {0x11727, 0x1172B}, {0x1182F, 0x11837},
    {0x11839, 0x1183A}, {0x1193B, 0x1193C}, {0x1193E, 0x1193E}, {0x11943, 0x11943},
    {0x119D4, 0x119D7}, {0x119DA, 0x119DB}, {0x119E0, 0x119E0}, {0x11A01, 0x11A0A},
    {0x11A33, 0x11A38}, {0x11A3B, 0x11A3E}, {0x11A47, 0x11A47}, {0x11A51, 0x11A56},
    {0x11A59, 0x11A5B}, {0x11A8A, 0x11A96}, {0x11A98, 0x11A99}, {0x11C30, 0x11C36},
    {0x11C38, 0x11C3D}, {0x11C3F, 0x11C3F}, {0x11C92, 0x11CA7}, {0x11CAA, 0x11CB0},
    {0x11CB2, 0x11CB3}, {0x11CB5, 0x11CB6}, {0x11D31, 0x11D36}, {0x11D3A, 0x11D3A},
    {0x11D3C, 0x11D3D}, {0x11D3F, 0x11D45}, {0x11D47, 0x11D47}, {0x11D90, 0x11D91},
    {0x11D95, 0x11D95}, {0x11D97, 0x11D97}, {0x11EF3, 0x11EF4}, {0x13430, 0x13438},
    {0x16AF0, 0x16AF4}, {0x16B30, 0x16B36}, {0x16F4F, 0x16F4F}, {0x16F8F, 0x16F92},
    {0x16FE4, 0x16FE4}, {0x1BC9D, 0x1BC9E}, {0x1BCA0, 0x1BCA3}, {0x1CF00, 0x1CF2D},
    {0x1CF30, 0x1CF46}, {0x1D167, 0x1D169}, {0x1D173, 0x1D182}, {0x1D185, 0x1D18B},
    {0x1D1AA, 0x1D1AD}, {0x1D242, 0x1D244}, {0x1DA00, 0x1DA36}, {0x1DA3B, 0x1DA6C},
    {0x1DA75, 0x1DA75}, {0x1DA84, 0x1DA84}, {0x1DA9B, 0x1DA9F}, {0x1DAA1, 0x1DAAF},
    {0x1E000, 0x1E006}, {0x1E008, 0x1E018}, {0x1E01B, 0x1E021}, {0x1E023, 0x1E024},
    {0x1E026, 0x1E02A}, {0x1E130, 0x1E136}, {0x1E2AE, 0x1E2AE}, {0x1E2EC, 0x1E2EF},
    {0x1E8D0, 0x1E8D6}, {0x1E944, 0x1E94A}, {0xE0001, 0xE0001}, {0xE0020, 0xE007F},
    {0xE0100, 0xE01EF},
};
// ... and these two (East Asian Wide and Fullwidth).
constexpr span32 kDoubleWidth[] = {
    {0x1100, 0x115F}, {0x231A, 0x231B}, {0x2329, 0x232A}, {0x23E9, 0x23EC}, {0x23F0, 0x23F0},
    {0x23F3, 0x23F3}, {0x25FD, 0x25FE}, {0x2614, 0x2615}, {0x2648, 0x2653}, {0x267F, 0x267F},
    {0x2693, 0x2693}, {0x26A1, 0x26A1}, {0x26AA, 0x26AB}, {0x26BD, 0x26BE}, {0x26C4, 0x26C5},
    {0x26CE, 0x26CE}, {0x26D4, 0x26D4}, {0x26EA, 0x26EA}, {0x26F2, 0x26F3}, {0x26F5, 0x26F5},
    {0x26FA, 0x26FA}, {0x26FD, 0x26FD}, {0x2705, 0x2705}, {0x270A, 0x270B}, {0x2728, 0x2728},
    {0x274C, 0x274C}, {0x274E, 0x274E}, {0x2753, 0x2755}, {0x2757, 0x2757}, {0x2795, 0x2797},
    {0x27B0, 0x27B0}, {0x27BF, 0x27BF}, {0x2B1B, 0x2B1C}, {0x2B50, 0x2B50}, {0x2B55, 0x2B55},
    {0x2E80, 0x2E99}, {0x2E9B, 0x2EF3}, {0x2F00, 0x2FD5}, {0x2FF0, 0x2FFB}, {0x3000, 0x3029},
    {0x302E, 0x303E}, {0x3041, 0x3096}, {0x309B, 0x30FF}, {0x3105, 0x312F}, {0x3131, 0x318E},
    {0x3190, 0x31E3}, {0x31F0, 0x321E}, {0x3220, 0xA48C}, {0xA490, 0xA4C6}, {0xA960, 0xA97C},
    {0xAC00, 0xD7A3}, {0xF900, 0xFA6D}, {0xFA70, 0xFAD9}, {0xFE10, 0xFE19}, {0xFE30, 0xFE52},
    {0xFE54, 0xFE66}, {0xFE68, 0xFE6B}, {0xFF01, 0xFF60}, {0xFFE0, 0xFFE6}, {0x16FE0, 0x16FE3},
    {0x16FF0, 0x16FF1}, {0x17000, 0x187F7}, {0x18800, 0x18CD5}, {0x18D00, 0x18D08},
    {0x1AFF0, 0x1AFF3}, {0x1AFF5, 0x1AFFB}, {0x1AFFD, 0x1AFFE}, {0x1B000, 0x1B122},
    {0x1B150, 0x1B152}, {0x1B164, 0x1B167}, {0x1B170, 0x1B2FB}, {0x1F004, 0x1F004},
    {0x1F0CF, 0x1F0CF}, {0x1F18E, 0x1F18E}, {0x1F191, 0x1F19A}, {0x1F200, 0x1F202},
    {0x1F210, 0x1F23B}, {0x1F240, 0x1F248}, {0x1F250, 0x1F251}, {0x1F260, 0x1F265},
    {0x1F300, 0x1F320}, {0x1F32D, 0x1F335}, {0x1F337, 0x1F37C}, {0x1F37E, 0x1F393},
    {0x1F3A0, 0x1F3CA}, {0x1F3CF, 0x1F3D3}, {0x1F3E0, 0x1F3F0}, {0x1F3F4, 0x1F3F4},
    {0x1F3F8, 0x1F43E}, {0x1F440, 0x1F440}, {0x1F442, 0x1F4FC}, {0x1F4FF, 0x1F53D},
    {0x1F54B, 0x1F54E}, {0x1F550, 0x1F567}, {0x1F57A, 0x1F57A}, {0x1F595, 0x1F596},
    {0x1F5A4, 0x1F5A4}, {0x1F5FB, 0x1F64F}, {0x1F680, 0x1F6C5}, {0x1F6CC, 0x1F6CC},
    {0x1F6D0, 0x1F6D2}, {0x1F6D5, 0x1F6D7}, {0x1F6DD, 0x1F6DF}, {0x1F6EB, 0x1F6EC},
    {0x1F6F4, 0x1F6FC}, {0x1F7E0, 0x1F7EB}, {0x1F7F0, 0x1F7F0}, {0x1F90C, 0x1F93A},
    {0x1F93C, 0x1F945}, {0x1F947, 0x1F9FF}, {0x1FA70, 0x1FA74}, {0x1FA78, 0x1FA7C},
    {0x1FA80, 0x1FA86}, {0x1FA90, 0x1FAAC}, {0x1FAB0, 0x1FABA}, {0x1FAC0, 0x1FAC5},
    {0x1FAD0, 0x1FAD9}, {0x1FAE0, 0x1FAE7}, {0x1FAF0, 0x1FAF6}, {0x20000, 0x2A6DF},
    {0x2A700, 0x2B738}, {0x2B740, 0x2B81D}, {0x2B820, 0x2CEA1}, {0x2CEB0, 0x2EBE0},
    {0x2F800, 0x2FA1D}, {0x30000, 0x3134A},
};

template <size_t N>
bool inSpans(const span32 (&t)[N], char32_t c) {
  const span32* it = std::upper_bound(std::begin(t), std::end(t), c, [](char32_t v, const span32& s) { return v < s.lo; });
  return it != std::begin(t) && c <= (it - 1)->hi;
}

}  // namespace

int cellWidth(char32_t c) {
  if (c < 0x300) return 1;
  if (inSpans(kZeroWidth, c)) return 0;
  if (inSpans(kDoubleWidth, c)) return 2;
  return 1;
}

}  // namespace korvel::termview::detail
