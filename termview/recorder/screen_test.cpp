// The recorder's screen model: its bounds, and its agreement with the page's own terminal.
#include "termview/recorder/recorder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

namespace korvel::termview::detail {

// Looks at the screen model of a recorder.
struct screenProbe {
  static std::string logicalLine(recorder& r) { return r.logicalLine(); }
  static size_t rowCount(recorder& r) { return r.rows.size(); }
  static size_t longestRow(recorder& r) {
    size_t n = 0;
    for (const auto& row : r.rows) n = std::max(n, row.c.size());
    return n;
  }
  static std::vector<std::string> rows(recorder& r) {
    std::vector<std::string> out;
    for (size_t i = 0; i < r.rows.size(); i++) out.push_back(r.rowText(i, 0, std::u32string::npos));
    return out;
  }
};

namespace {

std::string hex(std::string_view s) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : s) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

std::string unhex(std::string_view h) {
  std::string out;
  auto v = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
  for (size_t i = 0; i + 1 < h.size(); i += 2) out.push_back(static_cast<char>(v(h[i]) * 16 + v(h[i + 1])));
  return out;
}

std::string trimRight(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// What a line editor prints while a line is edited: text (wide characters and combining marks
// among it), backspaces, returns, cursor moves, erases, inserts and deletes, insert mode, row
// changes. Everything stays on the first rows of the screen, so that the terminal never scrolls
// and rows count alike in the model (from its oldest row) and on the screen; the cursor never
// goes home (which would make the model take the screen for a full-screen program's). Emoji
// are left out: the page's terminal gives them one column, the shells' line editors two.
std::vector<std::string> editingSequence(std::mt19937& rng, int cols) {
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  const char* wide[] = {"中", "文", "字"};
  const char* narrow[] = {"é", "ß", "ж"};
  std::vector<std::string> pieces;
  std::string out;
  int newlines = 0;
  int cells = 0;  // columns printed, at most 12 rows' worth
  for (int step = 0, steps = 4 + pick(40); step < steps; step++, pieces.push_back(std::exchange(out, {}))) {
    auto csi = [&](std::string params, char fin) { out += "\x1b[" + params + fin; };
    auto count = [&](int most) { return pick(4) == 0 ? std::string() : std::to_string(1 + pick(most)); };
    bool room = cells < 12 * cols;
    switch (pick(20)) {
      case 0:
      case 1:
      case 2:
        for (int k = 1 + pick(2 * cols); room && k > 0; k--, cells++) out.push_back("abcdefgh  xyz-=/"[pick(16)]);
        break;
      case 3:
        for (int k = 1 + pick(4); room && k > 0; k--, cells += 2) out += wide[pick(3)];
        break;
      case 4: out += narrow[pick(3)]; cells++; break;
      case 5:
        // A combining acute on the letter before it, or alone in a column the cursor went to.
        // (Alone while the last column is filled, the terminal's answer depends on how far past
        // the margin it counted; no line editor prints that.)
        out += pick(2) ? "e\xcc\x81" : "\x1b[" + std::to_string(1 + pick(cols)) + "G\xcc\x81";
        cells++;
        break;
      case 6: out.append(static_cast<size_t>(1 + pick(3)), '\b'); break;
      case 7: out += "\r"; break;
      case 8:
        // The next row, as a line feed reaches it. (A line feed itself the terminal takes as the
        // end of the row above's run-over into the row it reaches, which is no line break for a
        // line editor moving down its own wrapped line: the model keeps those rows joined.)
        if (newlines < 6) {
          out += "\x1b[B\r";
          newlines++;
        }
        break;
      case 9: csi(count(cols + 2), "CD"[pick(2)]); break;
      case 10: csi(count(3), "AB"[pick(2)]); break;
      case 11: csi(std::to_string(1 + pick(cols + 2)), 'G'); break;
      case 12: csi(std::array{"", "0", "1", "2"}[pick(4)], 'K'); break;
      case 13: csi(count(cols + 2), "PX@"[pick(3)]); break;
      case 14: csi("4", pick(2) ? 'h' : 'l'); break;
      case 15: csi("1;" + std::to_string(2 + pick(cols + 2)), 'H'); break;
      case 16: csi(pick(2) ? "" : "0", 'J'); break;
      case 17: out += " "; cells++; break;
      default:
        if (room) out += wide[pick(3)];
        cells += 2;
        break;
    }
  }
  // Sometimes the cursor ends on another row of the line.
  if (pick(3) == 0) pieces.emplace_back("\x1b[A");
  return pieces;
}

struct EditCase {
  int cols;
  std::string bytes;
};

std::string joined(const std::vector<std::string>& pieces, size_t n) {
  std::string out;
  for (size_t i = 0; i < n && i < pieces.size(); i++) out += pieces[i];
  return out;
}

std::string shown(std::string_view bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    if (c == 0x1b) {
      out += "\\e";
    } else if (c < 0x20) {
      out += "\\x" + hex(std::string(1, static_cast<char>(c)));
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

std::string modelLine(int cols, std::string_view bytes) {
  recorder r;
  r.SetSize(40, cols);
  (void)r.Input("x");  // a line is being typed: the model keeps its rows at line feeds
  (void)r.Output(bytes);
  return trimRight(screenProbe::logicalLine(r));
}

// The logical lines the page's terminal shows for `cases`: the script plays them into xterm.js
// under Node.
std::vector<std::string> terminalLines(const std::vector<EditCase>& cases) {
  auto dir = std::filesystem::temp_directory_path() / ("screen_test." + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  auto file = dir / "cases";
  {
    std::ofstream f(file, std::ios::binary);
    for (const EditCase& c : cases) f << c.cols << ' ' << hex(c.bytes) << '\n';
  }
  std::string cmd = std::string("'") + KORVEL_NODE + "' '" + KORVEL_LOGICAL_LINES_JS + "' '" + KORVEL_XTERM_JS + "' '" +
                    file.string() + "'";
  std::vector<std::string> out;
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) {
    ADD_FAILURE() << "cannot run " << cmd;
    return out;
  }
  std::string all;
  char buf[65536];
  for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) all.append(buf, n);
  int status = pclose(p);
  std::filesystem::remove_all(dir);
  EXPECT_EQ(status, 0) << cmd;
  size_t start = 0;
  for (size_t nl; (nl = all.find('\n', start)) != std::string::npos; start = nl + 1) out.push_back(unhex(all.substr(start, nl - start)));
  return out;
}

// The model reads the line under the cursor as the page's terminal shows it, over seeded random
// line-editing output at small widths (where wrapping and wide characters at the margin meet).
TEST(ScreenModel, AgreesWithThePagesTerminal) {
  std::vector<std::vector<std::string>> pieces;
  std::vector<EditCase> cases;
  for (unsigned seed = 1; seed <= 3000; seed++) {
    std::mt19937 rng(seed);
    int cols = std::array{4, 5, 7, 10, 13, 30}[rng() % 6];
    pieces.push_back(editingSequence(rng, cols));
    cases.push_back({cols, joined(pieces.back(), pieces.back().size())});
  }
  std::vector<std::string> want = terminalLines(cases);
  ASSERT_EQ(want.size(), cases.size());
  int failures = 0;
  for (size_t i = 0; i < cases.size() && failures < 5; i++) {
    if (modelLine(cases[i].cols, cases[i].bytes) == want[i]) continue;
    failures++;
    // The shortest start of the output that already reads differently.
    std::vector<EditCase> starts;
    for (size_t n = 1; n <= pieces[i].size(); n++) starts.push_back({cases[i].cols, joined(pieces[i], n)});
    std::vector<std::string> lines = terminalLines(starts);
    for (size_t n = 0; n < starts.size() && n < lines.size(); n++) {
      std::string got = modelLine(starts[n].cols, starts[n].bytes);
      if (got == lines[n]) continue;
      ADD_FAILURE() << "seed " << i + 1 << ", width " << cases[i].cols << ": " << shown(joined(pieces[i], n)) << " then "
                    << shown(pieces[i][n]) << "\n  terminal: [" << lines[n] << "]\n  model:    [" << got << "]";
      break;
    }
  }
}


// Where the model once read another line than the page's terminal shows (each checked against
// it by the test above too): an erase from a row's start ends the row's run-over from the row
// above; deletes, erases and inserts right after the last column was filled act on that column;
// in insert mode a character on a wide character's second half replaces the whole character;
// BS stops at the row's start.
TEST(ScreenModel, ActsAsThePagesTerminal) {
  struct Case {
    const char* name;
    int cols;
    std::string output;
    std::string line;
  };
  const Case cases[] = {
      {"erase to the end from column 0 of a wrapped row", 10, "$ 23456789ab\r\x1b[Kcd", "cd"},
      {"erase of a whole wrapped row", 10, "$ 23456789ab\x1b[2Kcd", "  cd"},
      {"erase to the end from column 1 keeps the row joined", 10, "$ 23456789ab\r\x1b[C\x1b[Kcd", "$ 23456789acd"},
      {"the row above is a line of its own then", 10, "$ 23456789ab\r\x1b[K\x1b[A", "$ 23456789"},
      {"delete after the last column", 5, "abcde\x1b[PZ", "abcdZ"},
      {"erase after the last column", 5, "abcde\x1b[X", "abcd"},
      {"insert after the last column", 5, "abcde\x1b[@Z", "abcdZ"},
      {"insert mode on a wide character's second half", 10, "a中b\x1b[4h\x1b[2DX", "a X b"},
      {"insert mode on a wide character's first half", 10, "a中b\x1b[4h\x1b[3DX", "aX中b"},
      {"BS at column 0 of a wrapped row", 10, "$ 23456789ab\r\bX", "$ 23456789Xb"},
      {"BS after the last column", 5, "abcde\bX", "abcXe"},
  };
  for (const Case& c : cases) EXPECT_EQ(modelLine(c.cols, c.output), c.line) << c.name;
}

// A wide character that does not fit in the last column starts the next row; the column it
// left empty, or the blank a shell prints there (bash does), is no text of the line.
TEST(ScreenModel, TheBlankBeforeAWrappedWideCharacterIsNoText) {
  std::string typed = "echo " + std::string(21, 'e') + "f\xe4\xb8\xad" "g";  // "f" in the 29th column
  std::string prompt = "$ ";
  // Painted at once (the shell's blank), key by key (the same), and with the terminal's gap.
  std::string blank = prompt + "echo " + std::string(21, 'e') + "f \xe4\xb8\xad" "g";
  std::string gap = prompt + "echo " + std::string(21, 'e') + "f\xe4\xb8\xad" "g";
  for (const std::string& out : {blank, gap}) {
    EXPECT_EQ(modelLine(30, out), prompt + typed);
  }
  // A blank that is text stays: a space typed before the wide character (and before the gap).
  EXPECT_EQ(modelLine(30, prompt + "echo " + std::string(21, 'e') + " \xe4\xb8\xad"), prompt + "echo " + std::string(21, 'e') + " \xe4\xb8\xad");
}

// Output made to grow the model (the largest inserts, cursor placements and moves, over and
// over, before the page has sent its size or after) keeps it to its rows and row length.
TEST(ScreenModel, StaysBoundedWhateverTheOutput) {
  auto repeat = [](std::string_view s, size_t bytes) {
    std::string out;
    while (out.size() < bytes) out += s;
    return out;
  };
  const std::string inputs[] = {
      "x\b" + repeat("\x1b[4096@", 86 << 10),
      repeat("x\b\x1b[4096@", 86 << 10),
      repeat("\x1b[4096;1H", 86 << 10),
      "\x1b[4h" + repeat("y\b", 86 << 10),
      repeat("\x1b[300B", 86 << 10),
      repeat("\x1b[4096Cx\x1b[4096@", 86 << 10),
      repeat("\x1b[1;4096H\xcc\x81", 86 << 10),
  };
  for (int cols : {0, 80}) {
    for (const std::string& in : inputs) {
      recorder r;
      r.SetSize(24, cols);
      (void)r.Input("x");  // rows are kept while a line is typed
      for (size_t at = 0; at < in.size(); at += 4096) {
        (void)r.Output(std::string_view(in).substr(at, 4096));
        ASSERT_LE(screenProbe::rowCount(r), 32u) << shown(in.substr(0, 16)) << " width " << cols;
        ASSERT_LE(screenProbe::longestRow(r), cols > 0 ? static_cast<size_t>(cols) : 8192u) << shown(in.substr(0, 16)) << " width " << cols;
      }
    }
  }
}

}  // namespace
}  // namespace korvel::termview::detail
