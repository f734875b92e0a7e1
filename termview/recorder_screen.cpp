// The recorder's screen model: a rough picture of the rows around the shell prompt, painted from
// the shell's output, from which Enter reads the prompt line; and the signs that a full-screen
// program owns the terminal (alternate screen, cleared screen). Every character counts as one
// column; only the cursor and erase sequences that line editors use are understood.
#include <algorithm>
#include <utility>

#include "base/utf8.h"
#include "termview/recorder.h"
#include "termview/recorder_shell.h"

namespace korvel::termview::detail {

namespace {

constexpr size_t kKeepRows = 32;
constexpr long kMaxRow = 256;
constexpr size_t kRowCut = 8192;  // a longer row keeps its last kRowKeep bytes
constexpr size_t kRowKeep = 4096;
// While the width is unknown nothing stops the cursor at a last column; it stops here, so a
// row is never padded beyond what it keeps of itself.
constexpr long kMaxColUnknownWidth = static_cast<long>(kRowKeep);
constexpr size_t kTailCut = 8192;
constexpr size_t kTailKeep = 4096;

bool printableASCII(unsigned char b) { return b >= 0x20 && b < 0x7F; }

}  // namespace

void recorder::clearScreen() {
  // Output clears the model at nearly every line feed: keep one row's storage for the next.
  if (!rows.empty() && rows[0].s.capacity() > spare.capacity()) {
    spare = std::move(rows[0].s);
    spare.clear();
  }
  rows.clear();
  crow = 0;
  ccol = 0;
  wrap = false;
}

void recorder::ensureRow(size_t r) {
  if (rows.size() <= r && rows.empty()) rows.push_back(row{.s = std::exchange(spare, {}), .n = 0});
  if (rows.size() <= r) rows.resize(r + 1);
}

void recorder::clipRows() {
  if (rows.size() <= kKeepRows) return;
  size_t drop = rows.size() - kKeepRows;
  rows.erase(rows.begin(), rows.begin() + static_cast<long>(drop));
  crow = crow > drop ? crow - drop : 0;
}

void recorder::cutRow(row& r) {
  if (r.s.size() <= kRowCut) return;
  r.s.erase(0, r.s.size() - kRowKeep);
  size_t before = r.n;
  r.n = runeCount(r.s);
  // The cursor stays behind the same character it was behind.
  ccol = std::max<long>(0, ccol - static_cast<long>(before - r.n));
}

void recorder::paint(std::string_view run) {
  if (!run.empty()) sawHome = false;
  size_t i = 0;
  while (i < run.size()) {
    auto b = static_cast<unsigned char>(run[i]);
    if (printableASCII(b)) {
      size_t j = i + 1;
      while (j < run.size() && printableASCII(static_cast<unsigned char>(run[j]))) j++;
      appendASCII(run.substr(i, j - i));
      i = j;
    } else if (b >= 0x80) {
      size_t n = base::utf8::Decode(run.substr(i)).second;
      putCell(run.substr(i, n));
      i += n;
    } else {
      if (b == 0x08 || b == 0x7F) {
        backspaceScreen();
      } else if (b == '\n') {
        lineFeed();
      } else if (b == '\r') {
        ccol = 0;
        wrap = false;
      }
      i++;
    }
  }
  clipRows();
}

// A run of printable ASCII: put cell by cell, but appended in one step while the cursor stands
// at the end of its row, which is where output and typing usually are.
void recorder::appendASCII(std::string_view run) {
  while (!run.empty()) {
    if (!wrap && crow < rows.size() && static_cast<size_t>(ccol) == rows[crow].n) {
      size_t room = cols > 0 ? static_cast<size_t>(std::max<long>(cols - ccol, 0)) : run.size();
      size_t k = std::min(room, run.size());
      if (k > 0) {
        row& r = rows[crow];
        r.s.append(run.substr(0, k));
        r.n += k;
        ccol += static_cast<long>(k);
        if (cols > 0 && ccol >= cols) wrap = true;
        cutRow(r);
        run.remove_prefix(k);
        continue;
      }
    }
    putCell(run.substr(0, 1));
    run.remove_prefix(1);
  }
}

void recorder::putCell(std::string_view ch) {
  if (wrap) {
    wrap = false;
    ccol = 0;
    crow++;
  }
  ensureRow(crow);
  row& r = rows[crow];
  bool single = ch.size() == 1 && static_cast<unsigned char>(ch[0]) >= 0x80;  // an invalid byte
  if (static_cast<size_t>(ccol) < r.n) {
    size_t off = r.s.size() == r.n ? static_cast<size_t>(ccol) : colOffset(r.s, static_cast<size_t>(ccol));
    size_t len = r.s.size() == r.n ? 1 : base::utf8::Decode(std::string_view(r.s).substr(off)).second;
    r.s.replace(off, len, ch);
    if (single || len > 1 || ch.size() > 1) r.n = runeCount(r.s);  // bytes may have joined or split
  } else {
    r.s.append(static_cast<size_t>(ccol) - r.n, ' ');
    r.s.append(ch);
    r.n = static_cast<size_t>(ccol) + 1;
    if (single) r.n = runeCount(r.s);
  }
  ccol++;
  if (cols > 0 && ccol >= cols) wrap = true;
  cutRow(r);
}

void recorder::backspaceScreen() {
  if (wrap) {
    wrap = false;
    if (ccol > 0) ccol--;
    return;
  }
  moveScreen(-1, 0);
}

void recorder::lineFeed() {
  wrap = false;
  std::string_view cur = crow < rows.size() ? std::string_view(rows[crow].s) : std::string_view();
  // Output lines without a prompt on screen clear the model; only a prompt with a command after
  // it keeps its rows. (The current row's prompt is looked for once: this runs at every line.)
  bool keep = false;
  if (!isBlank(cur)) {
    if (shellPromptCut(cur) > 0) {
      keep = !isBlank(visibleCommand(cur));
    } else {
      for (size_t r = 0; r < rows.size() && !keep; r++) keep = r != crow && shellPromptCut(rows[r].s) > 0;
    }
  }
  if (!keep) {
    clearScreen();
    return;
  }
  ensureRow(crow);
  crow++;
  ccol = 0;
  ensureRow(crow);
}

bool recorder::keepsRow() const {
  return std::any_of(rows.begin(), rows.end(), [](const row& r) { return shellPromptCut(r.s) > 0; });
}

std::string recorder::logicalLine() const {
  for (size_t r = rows.size(); r-- > 0;) {
    if (shellPromptCut(rows[r].s) > 0) {
      std::string line;
      for (size_t k = r; k < rows.size(); k++) line += rows[k].s;
      return line;
    }
  }
  return rows.size() == 1 ? rows[0].s : std::string();
}

void recorder::moveScreen(int dcol, int drow) {
  if (wrap && dcol < 0 && ccol > 0) {
    wrap = false;
    ccol--;
    dcol++;
  }
  wrap = false;
  if (drow != 0) {
    crow = static_cast<size_t>(std::clamp<long>(static_cast<long>(crow) + drow, 0, kMaxRow));
    ensureRow(crow);
  }
  ccol += dcol;
  while (ccol < 0 && crow >= 1) {
    crow--;
    long len = crow < rows.size() ? static_cast<long>(rows[crow].n) : 0;
    if (cols > 0) len = std::min<long>(len, cols);
    if (len == 0) {
      ccol = 0;
      break;
    }
    ccol += len;
  }
  if (ccol < 0) ccol = 0;
  if (dcol > 0 && cols > 0) ccol = std::min<long>(ccol, cols - 1);
  if (cols <= 0) ccol = std::min(ccol, kMaxColUnknownWidth);
}

void recorder::paintEscape(std::string_view seq) {
  if (seq.size() < 3 || seq[1] != '[') return;
  std::string_view params = seq.substr(2, seq.size() - 3);
  if (params.find('?') != std::string_view::npos) return;
  int n = csiCount(params);
  switch (seq.back()) {
    case 'A': moveScreen(0, -n); break;
    case 'B': moveScreen(0, n); break;
    case 'C': moveScreen(n, 0); break;
    case 'D': moveScreen(-n, 0); break;
    case 'G':
      wrap = false;
      ccol = n - 1;
      break;
    case 'H':
    case 'f': placeCursor(params); break;
    case 'J': eraseDown(params); break;
    case 'K': eraseLine(params); break;
    case 'P': deleteCells(n); break;
    default: break;
  }
}

// Rows count from the oldest row the model keeps, not from the top of the real screen.
void recorder::placeCursor(std::string_view params) {
  size_t semi = params.find(';');
  int r = csiCount(params.substr(0, semi));
  int c = semi == std::string_view::npos ? 1 : csiCount(params.substr(semi + 1));
  wrap = false;
  crow = std::min<size_t>(static_cast<size_t>(r - 1), rows.size());
  ccol = c - 1;
  ensureRow(crow);
}

void recorder::eraseLine(std::string_view params) {
  ensureRow(crow);
  row& r = rows[crow];
  auto col = static_cast<size_t>(ccol);
  if (params == "1") {
    std::string after = col < r.n ? r.s.substr(colOffset(r.s, col + 1)) : std::string();
    r.s = std::string(col + 1, ' ') + after;
  } else if (params == "2") {
    r.s.clear();
  } else if (col < r.n) {
    r.s.resize(colOffset(r.s, col));
  }
  r.n = runeCount(r.s);
}

void recorder::eraseDown(std::string_view params) {
  if (params == "2" || params == "3") {
    clearScreen();
    return;
  }
  eraseLine("0");
  rows.resize(crow + 1);
}

void recorder::deleteCells(int n) {
  if (crow >= rows.size()) return;
  row& r = rows[crow];
  auto col = static_cast<size_t>(ccol);
  if (col >= r.n) return;
  size_t from = colOffset(r.s, col);
  size_t to = from + colOffset(std::string_view(r.s).substr(from), static_cast<size_t>(n));
  r.s.erase(from, to - from);
  r.n = runeCount(r.s);
}

void recorder::noteEditing(std::string_view seq) {
  if (seq.size() < 3 || seq[1] != '[') {
    sawHome = false;
    return;
  }
  std::string_view params = seq.substr(2, seq.size() - 3);
  char fin = seq.back();
  if (params.starts_with("?") && (fin == 'h' || fin == 'l')) {
    bool before = editing > 0;
    std::string_view modes = params.substr(1);
    while (true) {
      size_t semi = modes.find(';');
      std::string_view m = modes.substr(0, semi);
      if (m == "47" || m == "1047" || m == "1049") {
        if (fin == 'h') {
          editing++;
        } else if (editing > 0) {
          editing--;
        }
      }
      if (semi == std::string_view::npos) break;
      modes.remove_prefix(semi + 1);
    }
    if (before != (editing > 0)) {  // the alternate screen came or went: what was typed is gone
      edit.clear();
      assembling.clear();
      clearScreen();
    }
    return;
  }
  if (fin == 'H' || fin == 'f') {
    sawHome = cursorAtHome(params);
    return;
  }
  if (fin == 'J') {
    if (params == "2" || params == "3" || (sawHome && (params.empty() || params == "0"))) enterScreenApp();
    sawHome = false;
    return;
  }
  if (fin == 'K' || fin == 'm') return;
  sawHome = false;
}

void recorder::enterScreenApp() {
  screenApp = true;
  edit.clear();
  assembling.clear();
  clearScreen();
  tail.clear();
}

void recorder::leaveScreenApp() { screenApp = false; }

void recorder::note(std::string_view piece) {
  if (!screenApp) {
    // Only a full-screen program waits for a prompt line; otherwise keep what follows the last
    // line feed.
    size_t lf = piece.rfind('\n');
    if (lf == std::string_view::npos) {
      tail.append(piece);
    } else {
      tail.assign(piece.substr(lf + 1));
    }
  } else {
    tail.append(piece);
    size_t start = 0;
    for (size_t lf; (lf = tail.find('\n', start)) != std::string::npos; start = lf + 1) {
      if (screenApp && shellPromptCut(std::string_view(tail).substr(start, lf - start)) > 0) leaveScreenApp();
    }
    tail.erase(0, start);
    if (screenApp && shellPromptCut(tail) > 0) leaveScreenApp();
  }
  if (tail.size() > kTailCut) tail.erase(0, tail.size() - kTailKeep);
}

}  // namespace korvel::termview::detail
