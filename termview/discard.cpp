#include "termview/discard.h"

#include <array>
#include <cstring>

#include "termview/recorder/shell.h"

namespace korvel::termview::detail {

namespace {

constexpr char kEsc = 0x1b;

bool endsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

constexpr std::array<std::string_view, 7> kPromptSuffixes = {
    "$ ", "# ", "% ", "> ", "$", "\xe2\x9d\xaf" /* ❯ */, "\xe2\x9e\x9c" /* ➜ */};

}  // namespace

std::pair<size_t, std::string_view> lastNonEmptyLine(std::string_view b) {
  while (!b.empty() && (b.back() == '\r' || b.back() == '\n')) b.remove_suffix(1);
  size_t lf = b.rfind('\n');
  size_t start = lf == std::string_view::npos ? 0 : lf + 1;
  return {start, b.substr(start)};
}

bool isCtrlCEcho(std::string_view b) {
  std::string s = stripANSI(b);
  std::string_view t = trimSpace(s);
  return t == "^C" || t == "\x03";
}

bool isPromptLine(std::string_view line) {
  std::string stripped = stripANSI(line);
  std::string_view s = stripped;
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
  if (s.empty() || s.size() > kMaxPromptLine) return false;
  if (isCtrlCEcho(s)) return false;
  if (endsWith(s, "#") && (s.find('@') != std::string_view::npos || s.find('[') != std::string_view::npos)) {
    return true;
  }
  for (std::string_view suffix : kPromptSuffixes) {
    if (endsWith(s, suffix)) return true;
  }
  return false;
}

std::pair<size_t, bool> promptStart(std::string_view b) {
  auto [start, line] = lastNonEmptyLine(b);
  if (!isPromptLine(line)) return {0, false};
  if (start > 0) {
    auto [prevStart, prev] = lastNonEmptyLine(b.substr(0, start));
    if (isCtrlCEcho(prev)) return {prevStart, true};
  }
  return {start, true};
}

std::optional<std::string> promptTail(const std::deque<std::string>& q) {
  if (q.empty()) return std::nullopt;
  std::string joined;
  size_t lfs = 0;
  for (auto it = q.rbegin(); it != q.rend(); ++it) {
    joined.insert(0, *it);
    for (char c : *it) lfs += c == '\n';
    if (lfs >= 2) break;
    if (joined.size() >= kPromptTailLimit) break;
  }
  auto [idx, found] = promptStart(joined);
  if (!found || idx >= joined.size()) return std::nullopt;
  return joined.substr(idx);
}

void altScreenTracker::feed(std::string_view b) {
  for (size_t i = 0; i < b.size(); i++) {
    // Plain text is passed over to the next escape at once: under a flood nearly every byte
    // is text, and this runs on every byte the terminal prints.
    if (state_ == st::text) {
      const void* esc = std::memchr(b.data() + i, kEsc, b.size() - i);
      if (esc == nullptr) return;
      i = size_t(static_cast<const char*>(esc) - b.data());
    }
    const char c = b[i];
    switch (state_) {
      case st::text:
        if (c == kEsc) state_ = st::esc;
        break;
      case st::esc:
        state_ = c == '[' ? st::csi : (c == kEsc ? st::esc : st::text);
        break;
      case st::csi:
        if (c == '?') {
          state_ = st::priv;
          params_.clear();
        } else {
          state_ = c == kEsc ? st::esc : st::text;
        }
        break;
      case st::priv:
        if ((c >= '0' && c <= '9') || c == ';') {
          if (params_.size() < 32) params_ += c;
          break;
        }
        if (c == 'h' || c == 'l') {
          std::string_view rest = params_;
          while (true) {
            size_t semi = rest.find(';');
            std::string_view p = rest.substr(0, semi);
            if (p == "1049" || p == "1047" || p == "47") active_ = c == 'h';
            if (semi == std::string_view::npos) break;
            rest.remove_prefix(semi + 1);
          }
        }
        state_ = c == kEsc ? st::esc : st::text;
        break;
    }
  }
}

}  // namespace korvel::termview::detail
