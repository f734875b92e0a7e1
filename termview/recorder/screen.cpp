// The recorder's screen model: a rough picture of the rows around the line being typed, painted
// from the shell's output, from which a submitted line's text is read; and the signs that a
// full-screen program owns the terminal (alternate screen, cleared screen). Columns count as the
// remote line editor counts them (wide characters take two, combining marks none), since its
// cursor moves follow them; the cursor, insert and erase sequences line editors use are
// understood, and act as the page's terminal makes them act: where the two disagreed, the model
// read a line the user never saw.
//
// The model stays small whatever the output: it keeps at most kKeepRows rows, each at most
// kRowCut cells (the width, when known), and every operation costs at most a row's worth of
// work, so output crafted to grow it (inserts or moves of the largest count, over and over,
// before the page has sent its size) takes linear time.
#include <algorithm>
#include <utility>

#include "base/utf8.h"
#include "termview/recorder/recorder.h"
#include "termview/recorder/shell.h"

namespace korvel::termview::detail {

namespace {

constexpr size_t kKeepRows = 32;
constexpr long kMaxRow = 256;
constexpr size_t kRowCut = 8192;  // a longer row keeps its last kRowKeep cells
constexpr size_t kRowKeep = 4096;
// While the width is unknown nothing stops the cursor at a last column; it stops here, so a
// row is never padded beyond what it keeps of itself.
constexpr long kMaxColUnknownWidth = static_cast<long>(kRowKeep);
constexpr size_t kTailCut = 8192;
constexpr size_t kTailKeep = 4096;
// The painted log keeps its last kPaintedKeep bytes when it has grown beyond kPaintedCut at a
// line feed, or beyond kPaintedFlood at the end of a run (output without line feeds).
constexpr size_t kPaintedCut = 16384;
constexpr size_t kPaintedKeep = 8192;
constexpr size_t kPaintedFlood = 65536;

// The second column of a wide character, and a byte that is not UTF-8 (kept as itself).
constexpr char32_t kWideTail = 0x110000;
constexpr char32_t kRawByte = 0x110100;

bool printableASCII(unsigned char b) { return b >= 0x20 && b < 0x7F; }

// Cell `i` of a row becomes a blank, without the marks it carried.
template <typename Row>
void blankCell(Row& r, size_t i) {
  r.c[i] = U' ';
  if (!r.marks.empty()) r.marks[i].clear();
}

void appendUTF8(std::string& out, char32_t c) {
  if (c >= kRawByte) {
    out.push_back(static_cast<char>(c - kRawByte));
  } else {
    base::utf8::Append(out, c);
  }
}

}  // namespace

void recorder::clearScreen() {
  // Output clears the model at nearly every line feed: keep one row's storage for the next.
  if (!rows.empty() && rows[0].c.capacity() > spare.capacity()) {
    spare = std::move(rows[0].c);
    spare.clear();
  }
  rows.clear();
  crow = 0;
  ccol = 0;
  wrap = false;
  joinable = false;
  forgetOrigins();
}

// The rows a typed line started on are gone: its echo is found by its text instead.
void recorder::forgetOrigins() {
  cur.known = false;
  for (line& l : waiting) l.known = false;
}

// Makes row `r` exist; rows beyond the kept number are dropped as they are made (the cursor
// row moves with them), so no sequence grows the model between two text runs.
void recorder::ensureRow(size_t r) {
  if (rows.size() <= r && rows.empty()) rows.push_back(row{.c = std::exchange(spare, {}), .marks = {}, .cont = false, .crAt = -1});
  if (rows.size() <= r) rows.resize(r + 1);
  if (rows.size() > kKeepRows) clipRows();
}

void recorder::clipRows() {
  if (rows.size() <= kKeepRows) return;
  size_t drop = rows.size() - kKeepRows;
  rows.erase(rows.begin(), rows.begin() + static_cast<long>(drop));
  crow = crow > drop ? crow - drop : 0;
  auto shift = [&](line& l) {
    if (l.orow < drop) {
      l.known = false;
    } else {
      l.orow -= drop;
    }
  };
  shift(cur);
  for (line& l : waiting) shift(l);
}

void recorder::cutRow(row& r) {
  if (r.c.size() <= kRowCut) return;
  size_t drop = r.c.size() - kRowKeep;
  r.c.erase(0, drop);
  if (!r.marks.empty()) r.marks.erase(r.marks.begin(), r.marks.begin() + static_cast<long>(drop));
  // The cursor stays behind the same character it was behind.
  ccol = std::max<long>(0, ccol - static_cast<long>(drop));
  forgetOrigins();
}

// The text of row `r` from column `from` to `to`. Read to its end, a row that runs over into the
// next one is as wide as the screen (blanks where nothing was painted), except for the last
// column when the next row starts with a wide character: the terminal leaves that column empty
// where the character did not fit, and a shell prints a blank there, neither of which is text.
std::string recorder::rowText(size_t r, size_t from, size_t to) const {
  std::string out;
  if (r >= rows.size()) return out;
  const row& R = rows[r];
  size_t width = R.c.size();
  bool whole = to == std::u32string::npos;
  // (A row painted wider before the terminal was made narrower keeps all its text.)
  if (whole && cols > 0 && R.c.size() <= static_cast<size_t>(cols) && r + 1 < rows.size() && rows[r + 1].cont) {
    width = static_cast<size_t>(cols);
    const std::u32string& next = rows[r + 1].c;
    bool blankEnd = width > R.c.size() || (R.c[width - 1] == U' ' && (R.marks.empty() || R.marks[width - 1].empty()));
    if (next.size() >= 2 && next[1] == kWideTail && blankEnd) width--;
  }
  to = std::min(to, width);
  for (size_t i = from; i < to; i++) {
    if (i >= R.c.size()) {
      out.push_back(' ');
      continue;
    }
    if (R.c[i] == kWideTail) continue;
    appendUTF8(out, R.c[i]);
    if (!R.marks.empty()) {
      for (char32_t m : R.marks[i]) appendUTF8(out, m);
    }
  }
  return out;
}

void recorder::paint(std::string_view run) {
  if (!run.empty()) sawHome = false;
  // What the shell echoes goes to the log that tells echoed lines from unechoed ones, line by
  // line: a line feed that decides whether a line was echoed sees the log as it stood there, and
  // the log is cut only at line feeds, so the decision is the same wherever the output was cut.
  size_t logged = 0;
  auto logPainted = [&](size_t upTo, size_t most) {
    if (cur.started || !waiting.empty()) {
      for (char c : run.substr(logged, upTo - logged)) {
        if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F) painted.push_back(c);
      }
    }
    logged = upTo;
    if (painted.size() > most) {
      size_t drop = painted.size() - kPaintedKeep;
      painted.erase(0, drop);
      paintedBase += drop;
    }
  };
  size_t i = 0;
  while (i < run.size()) {
    auto b = static_cast<unsigned char>(run[i]);
    // The shell moved down off the line it was given: it leaves the line at its carriage return
    // or, where the cursor was at a row's start already, where the command's output begins.
    if (editorDown && (b == '\r' || b >= 0x20)) {
      logPainted(i, kPaintedCut);
      std::uint64_t before = captures;
      leaveLine();
      if (captures > before) cutAt = b == '\r' ? i + 1 : i;
    }
    if (printableASCII(b)) {
      size_t j = i + 1;
      while (j < run.size() && printableASCII(static_cast<unsigned char>(run[j]))) j++;
      appendASCII(run.substr(i, j - i));
      i = j;
    } else if (b >= 0x80) {
      auto [cp, n] = base::utf8::Decode(run.substr(i));
      if (n > 1) {
        putCell(static_cast<char32_t>(cp), cellWidth(static_cast<char32_t>(cp)));
      } else {
        putCell(kRawByte + b, 1);
        n = 1;
      }
      i += n;
    } else {
      if (b != 0x7F) joinable = false;
      if (b == 0x08) {  // (the terminal ignores DEL)
        backspaceScreen();
      } else if (b == '\n') {
        logPainted(i, kPaintedCut);
        std::uint64_t before = captures;
        lineFeed();
        if (captures > before) cutAt = i + 1;
      } else if (b == '\r') {
        if (crow < rows.size()) rows[crow].crAt = wrap && cols > 0 ? cols : ccol;
        ccol = 0;
        // (Output without a final line feed before the prompt: the shell's columns start after it.)
        if (const line* l = lineOnScreen(); l != nullptr && crow == l->orow) ccol = l->home;
        wrap = false;
      }
      i++;
    }
  }
  logPainted(run.size(), kPaintedFlood);
  clipRows();
}

// The line being typed, or the last one entered (the shell draws it again at Enter), when where
// its echo began is known.
recorder::line* recorder::lineOnScreen() {
  line* l = cur.started ? &cur : waiting.empty() ? nullptr : &waiting.back();
  return l != nullptr && l->known && !l->anchor ? l : nullptr;
}

// The shell edits the line being typed left of where its echo began: it counts its prompt from
// the row's start although output without a final line feed stood before it (readline), so the
// line starts there. A cell painted as the prompt showed it is the prompt drawn again; `cp` 0
// is a deletion.
void recorder::paintsLeftOfLine(char32_t cp, long col) {
  line* l = lineOnScreen();
  if (l == nullptr || crow != l->orow || col >= l->ocol || col < 0) return;
  auto at = static_cast<size_t>(col);
  if (cp != 0 && at < l->prompt.size() && l->prompt[at] == cp) return;
  l->ocol = col;
  l->shifted = true;
}

// A run of printable ASCII: put cell by cell, but appended in one step while the cursor stands
// at the end of its row, which is where output and typing usually are.
void recorder::appendASCII(std::string_view run) {
  while (!run.empty()) {
    if (!wrap && !insertMode && crow < rows.size() && static_cast<size_t>(ccol) == rows[crow].c.size()) {
      size_t room = cols > 0 ? static_cast<size_t>(std::max<long>(cols - ccol, 0)) : run.size();
      size_t k = std::min(room, run.size());
      if (k > 0) {
        if (cur.anchor && (crow > cur.orow || (crow == cur.orow && ccol >= cur.ocol))) {
          cur.anchor = false;
          cur.orow = crow;
          cur.ocol = ccol;
        }
        if (const line* l = lineOnScreen(); l != nullptr && crow == l->orow) {
          for (size_t j = 0; j < k && ccol + static_cast<long>(j) < l->ocol; j++) {
            paintsLeftOfLine(static_cast<unsigned char>(run[j]), ccol + static_cast<long>(j));
          }
        }
        row& r = rows[crow];
        size_t at = r.c.size();
        r.c.resize(at + k);
        for (size_t j = 0; j < k; j++) r.c[at + j] = static_cast<unsigned char>(run[j]);
        if (!r.marks.empty()) r.marks.resize(r.c.size());
        ccol += static_cast<long>(k);
        joinable = true;
        if (cols > 0 && ccol >= cols) wrap = true;
        cutRow(r);
        run.remove_prefix(k);
        continue;
      }
    }
    putCell(static_cast<unsigned char>(run[0]), 1);
    run.remove_prefix(1);
  }
}

void recorder::putCell(char32_t cp, int width) {
  if (width == 0 && joinable && ccol > 0 && crow < rows.size()) {
    // A combining mark joins the character painted just before it.
    row& r = rows[crow];
    auto at = static_cast<size_t>(ccol - 1);
    if (at < r.c.size()) {
      while (at > 0 && r.c[at] == kWideTail) at--;
      r.marks.resize(r.c.size());
      r.marks[at].push_back(cp);
    }
    return;
  }
  bool alone = width == 0;
  if (alone) {
    // After anything else (a cursor move, a control, any escape sequence) the terminal gives it
    // the column under the cursor (inserting none), unless the last column is already filled:
    // then it is lost, and a mark after it joins the last column's character.
    if (wrap) {
      joinable = true;
      return;
    }
    width = 1;
  }
  joinable = !alone;  // (a mark after a lone one takes a column of its own too)
  if (wrap || (width == 2 && cols > 0 && ccol + 1 >= cols && ccol > 0)) {
    // The next character starts the next row (a wide one that no longer fits does too, and the
    // column it did not fit in is emptied).
    if (!wrap && crow < rows.size()) cutCells(rows[crow], static_cast<size_t>(ccol));
    wrap = false;
    ccol = 0;
    crow++;
    ensureRow(crow);
    rows[crow].cont = true;
  }
  ensureRow(crow);
  // The shell's first answer to the line's first key, where the cursor stood or after it,
  // starts its echo (the shell may have finished drawing its prompt after the key was typed).
  paintsLeftOfLine(cp, ccol);
  if (cur.anchor && (crow > cur.orow || (crow == cur.orow && ccol >= cur.ocol))) {
    cur.anchor = false;
    cur.orow = crow;
    cur.ocol = ccol;
  }
  row& r = rows[crow];
  auto col = static_cast<size_t>(ccol);
  auto w = static_cast<size_t>(width);
  if (insertMode && !alone && col < r.c.size()) shoveCells(r, col, w);
  if (r.c.size() < col + w) r.c.resize(col + w, U' ');
  if (!r.marks.empty()) r.marks.resize(r.c.size());
  // Overwriting half of a wide character blanks its other half.
  if (r.c[col] == kWideTail && col > 0) blankCell(r, col - 1);
  if (col + w < r.c.size() && r.c[col + w] == kWideTail) blankCell(r, col + w);
  r.c[col] = cp;
  if (w == 2) r.c[col + 1] = kWideTail;
  if (!r.marks.empty()) {
    r.marks[col].clear();
    if (w == 2) r.marks[col + 1].clear();
  }
  ccol += width;
  if (cols > 0 && ccol >= cols) wrap = true;
  cutRow(r);
}

// BS never goes back over the row's start to the row above; after the last column was filled it
// moves from the last column, as every cursor move does.
void recorder::backspaceScreen() {
  restrictCursor();
  if (ccol > 0) ccol--;
}

// A cursor that has filled the last column stands on it for every move and edit but text.
void recorder::restrictCursor() {
  wrap = false;
  if (cols > 0 && ccol > cols - 1) ccol = cols - 1;
}

void recorder::lineFeed() {
  wrap = false;
  editorDone = editorDown = false;
  // A submitted line whose echo has shown: the shell leaves it here.
  if (!waiting.empty()) resolveWaiting(false, made);
  // Nothing typed is under way: the rows above no longer matter.
  if (idle()) {
    clearScreen();
    return;
  }
  ensureRow(crow);
  crow++;
  ccol = 0;
  ensureRow(crow);
}

// The line editor let go of the line entered last and moved the cursor down off it (zsh): the
// shell leaves the line here as at a line feed. The row the cursor came to holds no output yet.
void recorder::leaveLine() {
  editorDone = editorDown = false;
  if (cur.started || waiting.empty()) return;
  leftByMove = true;
  resolveWaiting(false, made);
  leftByMove = false;
}

// The row the cursor is on, with the rows it wrapped from and into, as one line.
std::string recorder::logicalLine() const {
  if (rows.empty()) return {};
  size_t r0 = std::min(crow, rows.size() - 1);
  size_t r1 = r0;
  while (r0 > 0 && rows[r0].cont) r0--;
  while (r1 + 1 < rows.size() && rows[r1 + 1].cont) r1++;
  std::string out;
  for (size_t r = r0; r <= r1; r++) out += rowText(r, 0, std::u32string::npos);
  return out;
}

// Cursor moves stop at the row's start and at the last column, as the terminal's do.
void recorder::moveScreen(int dcol, int drow) {
  restrictCursor();
  if (drow != 0) {
    crow = static_cast<size_t>(std::clamp<long>(static_cast<long>(crow) + drow, 0, kMaxRow));
    ensureRow(crow);
  }
  ccol = std::clamp<long>(ccol + dcol, 0, cols > 0 ? cols - 1 : kMaxColUnknownWidth);
}

void recorder::paintEscape(std::string_view seq) {
  joinable = false;
  if (seq.size() < 3 || seq[1] != '[') return;
  std::string_view params = seq.substr(2, seq.size() - 3);
  if (params.find('?') != std::string_view::npos) {
    // The line editor lets go of the terminal after the Enter of the line entered last, or
    // takes it again at the next prompt.
    if (seq.back() == 'l' && (params == "?2004" || params == "?1") && !cur.started && !waiting.empty()) editorDone = true;
    if (seq.back() == 'h' && params == "?2004") editorDone = editorDown = false;
    return;
  }
  int n = csiCount(params);
  switch (seq.back()) {
    case 'A': moveScreen(0, -n); break;
    case 'B':
      moveScreen(0, n);
      editorDown = editorDone;
      break;
    case 'C': moveScreen(n, 0); break;
    case 'D': moveScreen(-n, 0); break;
    case 'G':
      restrictCursor();
      ccol = n - 1;
      if (cols > 0) ccol = std::min<long>(ccol, cols - 1);
      break;
    case 'H':
    case 'f': placeCursor(params); break;
    case 'J': eraseDown(params); break;
    case 'K': eraseLine(params); break;
    case 'P': deleteCells(n); break;
    case '@': insertCells(n); break;
    case 'X': eraseCells(n); break;
    case 'h': setMode(params, true); break;
    case 'l': setMode(params, false); break;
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
  ccol = std::min<long>(c - 1, cols > 0 ? cols - 1 : kMaxColUnknownWidth);
  ensureRow(crow);
}

// Erasing from the row's start (all of it, or from column 0 on) ends the run-over from the row
// above: the terminal shows the row as a line of its own from then on.
void recorder::eraseLine(std::string_view params) {
  ensureRow(crow);
  row& r = rows[crow];
  auto col = static_cast<size_t>(ccol);
  if (params == "2" || (params != "1" && col == 0)) r.cont = false;
  if (params == "1") {
    size_t end = std::min(col + 1, r.c.size());
    std::fill(r.c.begin(), r.c.begin() + static_cast<long>(end), U' ');
    if (end < r.c.size() && r.c[end] == kWideTail) blankCell(r, end);
    if (!r.marks.empty()) std::fill(r.marks.begin(), r.marks.begin() + static_cast<long>(end), std::u32string());
  } else if (params == "2") {
    r.c.clear();
    r.marks.clear();
  } else {
    cutCells(r, col);
  }
}

// Row `r` ends at column `col` (a wide character cut in half becomes a blank).
void recorder::cutCells(row& r, size_t col) {
  if (col >= r.c.size()) return;
  if (col > 0 && r.c[col] == kWideTail) blankCell(r, col - 1);
  r.c.resize(col);
  if (!r.marks.empty()) r.marks.resize(col);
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
  restrictCursor();
  paintsLeftOfLine(0, ccol);
  if (crow >= rows.size()) return;
  row& r = rows[crow];
  auto col = static_cast<size_t>(ccol);
  if (col >= r.c.size()) return;
  size_t k = std::min(static_cast<size_t>(n), r.c.size() - col);
  if (r.c[col] == kWideTail && col > 0) blankCell(r, col - 1);
  r.c.erase(col, k);
  if (col < r.c.size() && r.c[col] == kWideTail) blankCell(r, col);
  if (!r.marks.empty()) r.marks.erase(r.marks.begin() + static_cast<long>(col), r.marks.begin() + static_cast<long>(col + k));
}

// ESC [ n @: n blank cells at the cursor push the rest of the row right (off the last column).
void recorder::insertCells(int n) {
  restrictCursor();
  if (crow >= rows.size()) return;
  row& r = rows[crow];
  auto col = static_cast<size_t>(ccol);
  if (col >= r.c.size()) return;
  shoveCells(r, col, static_cast<size_t>(n));
}

// `n` blanks at column `col` of row `r`, which is at least that long; what passes the last
// column is lost. While the width is unknown the last column is where the cursor stops, so that
// no insert makes a row longer than it keeps. Inserted on the second half of a wide character,
// the blanks replace the whole character.
void recorder::shoveCells(row& r, size_t col, size_t n) {
  size_t margin = cols > 0 ? static_cast<size_t>(cols) : static_cast<size_t>(kMaxColUnknownWidth) + 1;
  if (col >= margin) return;
  n = std::min(n, margin - col);
  if (r.c[col] == kWideTail && col > 0) {
    blankCell(r, col - 1);
    blankCell(r, col);
  }
  size_t keep = std::min(r.c.size(), margin - n);  // the cells that stay on the row
  if (keep < r.c.size()) {
    r.c.resize(keep);
    if (!r.marks.empty()) r.marks.resize(keep);
  }
  r.c.insert(col, n, U' ');
  if (!r.marks.empty()) r.marks.insert(r.marks.begin() + static_cast<long>(col), n, std::u32string());
  // A wide character pushed into the last column lost its second half.
  if (r.c.size() == margin && r.c.back() != kWideTail && cellWidth(r.c.back()) == 2) blankCell(r, r.c.size() - 1);
}

// ESC [ n X: n cells from the cursor become blanks; nothing moves.
void recorder::eraseCells(int n) {
  restrictCursor();
  if (crow >= rows.size()) return;
  row& r = rows[crow];
  auto col = static_cast<size_t>(ccol);
  if (col >= r.c.size()) return;
  size_t end = std::min(col + static_cast<size_t>(n), r.c.size());
  if (r.c[col] == kWideTail && col > 0) blankCell(r, col - 1);
  if (end < r.c.size() && r.c[end] == kWideTail) blankCell(r, end);
  std::fill(r.c.begin() + static_cast<long>(col), r.c.begin() + static_cast<long>(end), U' ');
  if (!r.marks.empty()) std::fill(r.marks.begin() + static_cast<long>(col), r.marks.begin() + static_cast<long>(end), std::u32string());
}

// ESC [ 4 h and ESC [ 4 l: insert mode on and off.
void recorder::setMode(std::string_view params, bool on) {
  while (true) {
    size_t semi = params.find(';');
    if (params.substr(0, semi) == "4") insertMode = on;
    if (semi == std::string_view::npos) break;
    params.remove_prefix(semi + 1);
  }
}

void recorder::noteEditing(std::string_view seq) {
  if (seq.size() < 3 || seq[1] != '[') {
    if (seq.size() == 2 && seq[1] == 'c') insertMode = false;  // a full reset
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
      altShell = false;
      cur = {};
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
  cur = {};
  assembling.clear();
  clearScreen();
  tail.clear();
}

// The shell's prompt is back: on a cleared screen a full-screen program is gone; on the
// alternate screen, which something other than a full-screen program entered, the shell reads
// lines there as anywhere.
void recorder::leaveScreenApp() {
  screenApp = false;
  if (editing > 0) altShell = true;
}

// A line of output shows a shell prompt: one the recogniser knows, or the prompt the last line
// was typed after (a prompt it does not know, redrawn after a clear).
bool recorder::promptLine(std::string_view l) const {
  if (shellPromptCut(l) > 0) return true;
  if (isBlank(lastPrompt)) return false;
  std::string scratch;
  std::string_view t = withoutEscapes(l, scratch);
  while (!t.empty() && t.back() == '\r') t.remove_suffix(1);
  if (size_t cr = t.rfind('\r'); cr != std::string_view::npos) t = t.substr(cr + 1);
  return atLastPrompt(t);
}

void recorder::note(std::string_view piece) {
  bool watch = screenApp || (editing > 0 && !altShell);
  if (!watch) {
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
      if (watch && promptLine(std::string_view(tail).substr(start, lf - start))) {
        leaveScreenApp();
        watch = false;
      }
    }
    tail.erase(0, start);
    if (watch && promptLine(tail)) leaveScreenApp();
  }
  if (tail.size() > kTailCut) tail.erase(0, tail.size() - kTailKeep);
}

}  // namespace korvel::termview::detail
