// The command recorder of one terminal WebSocket: which commands the user ran in a pane, with
// their start time and the first 500 code points of their output, for the team's command audit.
//
// It sees nothing but the bytes typed in the page (`Input`) and the bytes the shell prints
// (`Output`), and works in one of two modes:
//   - fallback mode (the start): a line submitted with Enter is read off the screen when the
//     shell leaves it (its line feed), as the shell shows it after tab completion, history
//     recall and cursor editing, and becomes a `Command` with `EchoWait` (the Enter's time); its
//     output follows as an `Echo` once the next prompt appears;
//   - marker mode, once the shell has sent its OSC 133 markers in their places over a whole
//     command (a prompt marker "R", a "C" for the line typed at it, a "D" at its end): the
//     shell's "C" and "D" say when a command starts and ends, and the record carries its output
//     (`OutputSet`). A marker counts only where the shell's prompt machinery sends it: the same
//     bytes printed by a command are output. A line that gets no "C" before the next prompt is
//     recorded as in fallback mode, so a shell whose hooks were switched off is still recorded.
// A command's text is always the line the shell echoed; the "E;<base64>" marker only fills in
// what the screen cannot show (a line readline scrolled sideways) and only when it agrees.
// Multi-line commands (open quotes, here-documents, blocks, trailing "|" or "\") are collected
// until complete; nothing typed into a full-screen program (alternate screen, cleared screen) is
// recorded. A command's text is always read from the screen, where the shell echoed it: a typed
// line the terminal did not echo (a password at a `sudo`, `ssh` or `read -s` prompt) never
// becomes a record, whatever the prompt looks like and however fast it was typed.
//
// The recorder has a lock of its own; every call is safe from any task. It never blocks and never
// calls out: the caller hands the records on after the call returns.
//
//   termview::detail::recorder rec;
//   rec.SetSize(24, 80);
//   auto out = rec.Output("u@h:~$ ");          // out.Chunk is the bytes, unchanged
//   rec.Input("ls");  rec.Output("ls");
//   rec.Input("\r");                           // nothing yet
//   auto cmds = rec.Output("\r\n").Commands;   // {Text "ls", EchoWait}
//   rec.Output("a  b\r\nu@h:~$ ");
//   auto echoes = rec.TakeEchoes();            // {Seq of "ls", "a  b"}
//   ...
//   auto last = rec.Close();                   // a marker command still running
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "termview/command.h"

namespace korvel::termview::detail {

// The next sequence number of a record, process-wide, starting at 1.
std::uint64_t nextEchoSeq();
// The time stamp of a record: the system clock.
std::chrono::system_clock::time_point clock();

// The output capture of the current command (one at a time). In follow mode (fallback commands)
// it ends at the next prompt line and yields an `Echo`; in attach mode (marker commands) it ends
// at "D" or at the limit and yields the command's `Output`.
struct echoCap {
  bool on = false;
  bool attach = false;
  bool sent = false;
  std::uint64_t seq = 0;
  std::string cmd;
  std::chrono::system_clock::time_point at{};
  std::string buf;      // finished lines, joined by "\n"
  std::string line;     // the line being received
  std::string partial;  // an unfinished UTF-8 character from the end of the last run
  bool cr = false;

  // A line feed arrived: true when the capture is done.
  bool endEchoLine();
  // A byte was added to `line`: true when the limit is reached (buf then holds the text).
  bool overEcho();
  // The captured text, with the unfinished line when `withLine` (unless it is a prompt).
  std::string text(bool withLine) const;
};

// What `Output` gives back: the chunk, unchanged, and the commands it finished.
struct Observed {
  std::string Chunk;
  std::vector<Command> Commands;
};

class recorder {
 public:
  // Typed bytes of one input message; returns nothing today (a line's text is read off the
  // screen when the shell leaves it, in `Output`), kept for the socket's seam.
  std::vector<Command> Input(std::string_view data);
  // One chunk read from the terminal, cut anywhere.
  Observed Output(std::string_view chunk);
  // The socket ended: the command still running, if any. Call once.
  std::vector<Command> Close();
  // The terminal size; a positive column count is kept for the screen model.
  void SetSize(int rows, int cols);
  // The echoes made so far; the caller hands them on after every Input, Output and Close.
  std::vector<Echo> TakeEchoes();

 private:
  friend struct recorderProbe;  // tests look at the screen model
  friend struct screenProbe;

  // One screen row: a code point per column; the second column of a wide character holds
  // kWideTail. Combining marks ride on the cell before them (`marks`, empty while none).
  struct row {
    std::u32string c;
    std::vector<std::u32string> marks;
    bool cont = false;  // the row above ran over into this one (auto-wrap)
    long crAt = -1;     // where the cursor stood at the last carriage return on the row
  };

  // A line the user typed, from its first key to the moment its text is read off the screen.
  struct line {
    bool pasted = false;  // a bracketed paste put line breaks into it: each line runs alone
    size_t breaks = 0;    // the line breaks pasted into it
    int defers = 0;       // line feeds passed because more rows of the line were to come
    bool started = false;
    bool known = false;  // the cursor stood where the line's echo starts (the shell was waiting)
    size_t orow = 0;     // that place: row and column
    long ocol = 0;
    bool anchor = false;  // the first cell the shell paints after the first key moves that place
    std::u32string prompt;  // the row before that place at the first key
    bool shifted = false;   // the shell edited the line left of that place (it moved there)
    long home = 0;          // where a carriage return on that row takes the shell's cursor
    std::string first;      // the printable bytes typed before any other key
    bool edited = false;    // a key other than a printable one was typed
    std::string keys;       // every printable byte typed (for characters a shell renders as <XXXX>)
    bool firstDone = false;
    std::uint64_t paintAt = 0;  // `painted` position at the first key
    std::uint64_t enterPaint = 0;  // `painted` position at Enter
    std::chrono::system_clock::time_point at{};  // Enter
  };

  // typed input
  void input(std::string_view data);
  size_t eatEsc(std::string_view data);
  void inputByte(unsigned char b);
  void key(bool printable, unsigned char b);
  void submit();
  bool echoed(const line& l) const;
  bool shownOnScreen(const line& l) const;
  bool answeredElse(const line& l) const;
  void resolve(const line& l, size_t endRow, std::vector<Command>& out);
  void resolveWaiting(bool atMarker, std::vector<Command>& out);
  void complete(std::string text, std::chrono::system_clock::time_point at, std::vector<Command>& out);
  void addLine(std::string text, const std::string& before, std::chrono::system_clock::time_point at, std::vector<Command>& out);
  bool moreRows(const line& l, size_t endRow) const;
  bool passedBy(size_t k) const;
  bool atShellPrompt() const;
  void unstarted(size_t n);
  void unstartedAll() { unstarted(queued.size()); }
  void flushLate(std::vector<Command>& out);
  std::string lineText(const line& l, size_t endRow) const;
  std::pair<size_t, size_t> anchorRow(const line& l, size_t last) const;
  bool idle() const { return !cur.started && waiting.empty() && assembling.empty(); }

  // output and markers
  void observe(std::string_view chunk, std::vector<Command>& out);
  void text(std::string_view run, std::vector<Command>& out);
  void marker(std::string_view payload, std::vector<Command>& out);
  void begin(std::vector<Command>& out);
  std::optional<Command> finish(bool whole = true);
  void announce(std::string line);

  // screen model
  void paint(std::string_view run);
  void putCell(char32_t cp, int width);
  void appendASCII(std::string_view run);
  void paintsLeftOfLine(char32_t cp, long col);
  line* lineOnScreen();
  void lineFeed();
  void leaveLine();
  void moveScreen(int dcol, int drow);
  void backspaceScreen();
  void paintEscape(std::string_view seq);
  void placeCursor(std::string_view params);
  void eraseLine(std::string_view params);
  void eraseDown(std::string_view params);
  void deleteCells(int n);
  void insertCells(int n);
  void shoveCells(row& r, size_t col, size_t n);
  void cutCells(row& r, size_t col);
  void restrictCursor();
  void eraseCells(int n);
  void setMode(std::string_view params, bool on);
  void ensureRow(size_t r);
  void clipRows();
  void cutRow(row& r);
  void clearScreen();
  void forgetOrigins();
  std::string rowText(size_t r, size_t from, size_t to) const;
  void noteEditing(std::string_view seq);
  void note(std::string_view piece);
  void enterScreenApp();
  void leaveScreenApp();
  bool promptLine(std::string_view line) const;
  bool atLastPrompt(std::string_view line) const;
  std::string logicalLine() const;

  // echo capture
  void feedEcho(std::string_view run, std::vector<Command>& out);
  std::optional<Command> sealEcho(bool withLine);
  void sealFollow(bool withLine = true);
  void startFollow(std::uint64_t seq, std::string cmd);
  void startAttach(std::uint64_t seq, std::string cmd, std::chrono::system_clock::time_point at);

  std::mutex mu;

  std::string hold;
  bool ready = false;
  bool open = false;
  std::string cmd;
  std::chrono::system_clock::time_point started{};
  // Marker mode: commands read off the screen and waiting for the shell's "C" that starts them.
  // The lines of one Enter (a paste) share a group; a "C" pairs with the first of the newest
  // group, and a group that sees the next Enter, prompt or "D" first was run without markers.
  struct pending {
    std::string text;
    std::chrono::system_clock::time_point at{};  // Enter
    std::uint64_t seq = 0;
    std::uint64_t group = 0;
  };
  std::deque<pending> queued;
  std::uint64_t groups = 0;
  std::uint64_t openGroup = 0;  // the group of the running marker command
  // Fallback mode: how far the shell has shown its markers in their places over one command
  // (1 a prompt marker, 2 a line entered at it, 3 that line's "C"); its "D" enters marker mode.
  int proof = 0;
  std::vector<Command> late;  // records decided outside `text` (markers, Close), in order
  line cur;                  // the line being typed
  std::deque<line> waiting;  // lines submitted whose echo has not shown yet
  std::vector<std::string> assembling;
  // The prompt before the first line of `assembling`, and the Enter of the last line so far.
  std::string firstPrompt;
  std::chrono::system_clock::time_point lastAt{};
  bool skipLF = false;
  // zsh leaves a line by moving the cursor down (not with a line feed) when rows it painted
  // before lie below it: after the Enter its line editor lets go of the terminal (bracketed paste
  // or application cursor keys off), moves down and returns the carriage. Output without a line
  // feed may follow, and the next line feed may come only after the next line: the line is read
  // at that carriage return (or at the output, where the cursor needed none).
  bool editorDone = false;  // the line editor let go since the last line entered
  bool editorDown = false;  // and moved the cursor down since
  bool leftByMove = false;  // the line being read was left so: no output is on the screen yet
  bool inPaste = false;    // between the page's bracketed-paste markers: CR and LF are no Enter
  bool quoteNext = false;  // Ctrl-V: the next byte goes into the line as it is
  bool inEsc = false;
  std::string esc;
  int cols = 0;

  std::vector<row> rows;
  std::u32string spare;  // storage of a cleared row, reused
  size_t crow = 0;
  long ccol = 0;
  bool wrap = false;
  bool insertMode = false;  // ESC [ 4 h: text pushes the rest of the row right
  // The text painted while a typed line is under way (escape sequences aside), and the position
  // of its first byte in all text painted so far: it tells whether the shell echoed a line.
  std::string painted;
  std::uint64_t paintedBase = 0;
  std::vector<Command> made;  // records that output completed inside `paint`
  size_t cutAt = std::string_view::npos;  // where in the run being painted a capture started
  std::uint64_t captures = 0;             // captures started so far
  mutable size_t belowLine = 0;           // the first row below the line `lineText` read last
  int editing = 0;
  bool screenApp = false;
  bool altShell = false;    // the shell's prompt came back on the alternate screen
  std::string lastPrompt;   // the prompt the last line was typed after
  bool sawHome = false;
  std::string tail;

  echoCap cap;
  std::vector<Echo> echoOut;

  bool skipPlain = true;  // the shortcut over plain output lines (tests compare without it)
  bool joinable = false;  // the last output was a printed character: a combining mark joins it
};

}  // namespace korvel::termview::detail
