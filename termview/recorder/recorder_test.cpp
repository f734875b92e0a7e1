#include "termview/recorder/recorder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>

#include "base/utf8.h"

namespace korvel::termview::detail {

// Looks at the screen model of a recorder.
struct recorderProbe {
  static std::vector<std::string> rows(recorder& r) {
    std::vector<std::string> out;
    for (size_t i = 0; i < r.rows.size(); i++) out.push_back(r.rowText(i, 0, std::u32string::npos));
    return out;
  }
  static std::string logicalLine(recorder& r) { return r.logicalLine(); }
  static size_t crow(recorder& r) { return r.crow; }
  static long ccol(recorder& r) { return r.ccol; }
  static bool wrap(recorder& r) { return r.wrap; }
  static int editing(recorder& r) { return r.editing; }
  static bool screenApp(recorder& r) { return r.screenApp; }
  static void skipPlain(recorder& r, bool on) { r.skipPlain = on; }
  // The bytes the screen model and the tail hold on to.
  static size_t heldBytes(recorder& r) {
    size_t n = r.spare.capacity() * sizeof(char32_t) + r.tail.capacity() + r.painted.capacity() + r.rows.capacity() * sizeof(recorder::row);
    for (const auto& row : r.rows) n += row.c.capacity() * sizeof(char32_t) + row.marks.capacity() * sizeof(std::u32string);
    return n;
  }
  // Everything the output side keeps, as text.
  static std::string state(recorder& r) {
    std::string s = "rows";
    for (size_t i = 0; i < r.rows.size(); i++) {
      s += "|" + r.rowText(i, 0, std::u32string::npos) + "/" + std::to_string(r.rows[i].c.size()) + (r.rows[i].cont ? "+" : "");
    }
    s += " crow " + std::to_string(r.crow) + " ccol " + std::to_string(r.ccol) + " wrap " + std::to_string(r.wrap);
    s += " editing " + std::to_string(r.editing) + " app " + std::to_string(r.screenApp) + " home " +
         std::to_string(r.sawHome) + " tail " + r.tail + " hold " + r.hold + " cap " + std::to_string(r.cap.on) +
         std::to_string(r.cap.sent) + r.cap.buf + "|" + r.cap.line + " line " + std::to_string(r.cur.started) + r.cur.first + " waiting " +
         std::to_string(r.waiting.size()) + " insert " + std::to_string(r.insertMode);
    return s;
  }
};

namespace {

// A session as the socket drives it: typed input ("<" steps), output chunks (">" steps), and
// after every call the commands and then the echoes, written down as text. Sequence numbers are
// shown as #1, #2, … in order of first appearance, so an echo shows which command it belongs to.
struct Session {
  recorder rec;
  std::vector<std::string> log;
  std::vector<Command> commands;
  std::map<std::uint64_t, int> seqs;

  std::string seq(std::uint64_t s) {
    auto [it, fresh] = seqs.try_emplace(s, static_cast<int>(seqs.size()) + 1);
    return "#" + std::to_string(it->second);
  }
  void take(std::vector<Command> cs) {
    for (Command& c : cs) {
      std::string line = "cmd " + seq(c.Seq) + " " + c.Text;
      if (c.EchoWait) line += " [wait]";
      if (c.OutputSet) line += " [out] " + c.Output;
      log.push_back(line);
      commands.push_back(std::move(c));
    }
    for (Echo& e : rec.TakeEchoes()) log.push_back("echo " + seq(e.Seq) + " " + e.Text);
  }
  Session& in(std::string_view b) {
    take(rec.Input(b));
    return *this;
  }
  Session& out(std::string_view b) {
    Observed o = rec.Output(b);
    EXPECT_EQ(o.Chunk, b);
    take(std::move(o.Commands));
    return *this;
  }
  Session& close() {
    take(rec.Close());
    return *this;
  }
  // Plays ">" steps as output and "<" steps as input.
  Session& play(const std::vector<std::string>& steps) {
    for (const std::string& step : steps) {
      if (step[0] == '>') {
        out(step.substr(1));
      } else {
        in(step.substr(1));
      }
    }
    return *this;
  }
  // Enters marker mode as a shell with markers does: a marked prompt, a line typed at it, that
  // line's "C" and its "D" (that one command is recorded in fallback mode), and the next marked
  // prompt. The log starts after.
  Session& marked() {
    out("\x1b]133;R\a$ ").type("true").out("\x1b]133;C\a\x1b]133;D;0\a\x1b]133;R\a$ ");
    log.clear();
    commands.clear();
    seqs.clear();
    return *this;
  }
  // Types `line` (echoed by the shell byte by byte) and Enter, which the shell answers by
  // leaving the line (CR LF).
  Session& type(std::string_view line) {
    for (char c : line) in(std::string(1, c)).out(std::string(1, c));
    return in("\r").out("\r\n");
  }
};

using Log = std::vector<std::string>;

// Feeds `output` in chunks cut at every possible pair of places (and byte by byte), after
// `setup` ran on a fresh session, and expects the same log as for the whole chunk.
template <typename Setup>
void expectSplitInvariant(Setup setup, const std::string& output, const Log& want, bool closeAfter = false) {
  auto run = [&](const std::vector<std::string>& chunks) {
    Session s;
    setup(s);
    for (const std::string& c : chunks) s.out(c);
    if (closeAfter) s.close();
    return s.log;
  };
  ASSERT_EQ(run({output}), want);
  for (size_t i = 1; i < output.size(); i++) {
    ASSERT_EQ(run({output.substr(0, i), output.substr(i)}), want) << "split at " << i;
  }
  std::vector<std::string> bytes;
  for (char c : output) bytes.emplace_back(1, c);
  ASSERT_EQ(run(bytes), want) << "byte by byte";
}

constexpr const char* kPrompt = "u@h:~$ ";

// --- fallback mode ---------------------------------------------------------------------------

TEST(Recorder, FallbackCommandAndItsEcho) {
  Session s;
  s.out(kPrompt).type("ls");
  EXPECT_EQ(s.log, (Log{"cmd #1 ls [wait]"}));
  ASSERT_EQ(s.commands.size(), 1u);
  EXPECT_EQ(s.commands[0].Text, "ls");
  EXPECT_TRUE(s.commands[0].EchoWait);
  EXPECT_FALSE(s.commands[0].OutputSet);
  EXPECT_FALSE(s.commands[0].Echo);
  EXPECT_TRUE(s.commands[0].Output.empty());
  s.out("\r\nfile1  file2\r\nnotes.txt\r\n").out(kPrompt);
  EXPECT_EQ(s.log, (Log{"cmd #1 ls [wait]", "echo #1 file1  file2\nnotes.txt"}));

  // Typed all at once before the shell echoed it: the same single record once the shell leaves
  // the line; the LF after the CR is no second Enter.
  Session t;
  t.out(kPrompt).in("ls\r\n");
  EXPECT_EQ(t.log, Log{});
  t.out("ls\r\n");
  EXPECT_EQ(t.log, (Log{"cmd #1 ls [wait]"}));
}

TEST(Recorder, FallbackEchoIgnoresChunking) {
  auto setup = [](Session& s) { s.out(kPrompt).type("ls"); };
  expectSplitInvariant(setup, "\r\n\x1b[0m\x1b[01;34mdir\x1b[0m  中文.txt\r\nu@h:~$ ",
                       {"cmd #1 ls [wait]", "echo #1 dir  中文.txt"});
}

TEST(Recorder, MultiLineCommands) {
  struct Case {
    std::vector<std::string> lines;
    size_t recordAt;  // the Enter (1-based) that completes the command; 0 for none
  };
  const Case cases[] = {
      {{"echo 'a", "b'"}, 2},
      {{"cat <<-'EOF'", "  body", "EOF"}, 3},
      {{"cat <<END", "x", "END"}, 3},
      {{"for f in a b; do", "echo $f", "done"}, 3},
      {{"if true; then", "echo y", "fi"}, 3},
      {{"ls |", "wc -l"}, 2},
      {{"echo a \\", "b"}, 2},
      {{"echo a \\\\"}, 1},
      {{"echo (", ")"}, 2},
      {{"grep x <<< 'y'"}, 1},
  };
  for (const Case& c : cases) {
    Session s;
    s.out(kPrompt);
    std::string joined;
    for (size_t i = 0; i < c.lines.size(); i++) {
      if (i > 0) s.out("\r\n> ");
      s.type(c.lines[i]);
      joined += (i > 0 ? "\n" : "") + c.lines[i];
      Log want;
      if (c.recordAt == i + 1) want.push_back("cmd #1 " + joined + " [wait]");
      EXPECT_EQ(s.log, want) << joined;
    }
  }
}

TEST(Recorder, CtrlCDropsAMultiLineCommand) {
  Session s;
  s.out(kPrompt).type("for x in 1; do");
  s.out("\r\n> ").in("echo x\x03").out("^C\r\n").out(kPrompt).type("pwd");
  EXPECT_EQ(s.log, (Log{"cmd #1 pwd [wait]"}));
}

TEST(Recorder, ScreenCorrectsTypedText) {
  // Tab completion: the typed bytes are a prefix, the screen shows the completed word.
  Session s;
  s.out(kPrompt).in("cd Doc").out("cd Doc").in("\t").out("uments/").in("\r").out("\r\n");
  EXPECT_EQ(s.log, (Log{"cmd #1 cd Documents/ [wait]"}));

  // History recall with cursor keys: nothing typed but escapes, the shell redraws the line.
  Session h;
  h.out(kPrompt).in("\x1b[A").out("git log --oneline").in("\x1b[D\x1b[D").out("\b\b").in("\r").out("\r\n");
  EXPECT_EQ(h.log, (Log{"cmd #1 git log --oneline [wait]"}));

  // Cursor editing in the middle of the line: bash rewrites the rest after the cursor.
  Session e;
  e.out(kPrompt).in("ech o").out("ech o").in("\x1b[D").out("\b").in("\x7f").out("\b\x1b[1P").in("\r").out("\r\n");
  EXPECT_EQ(e.log, (Log{"cmd #1 echo [wait]"}));

  // Typed faster than the shell echoes: the line is read when the shell leaves it.
  Session l;
  l.out(kPrompt).in("ls -la\r").out("ls -");
  EXPECT_EQ(l.log, Log{});
  l.out("la\r\n");
  EXPECT_EQ(l.log, (Log{"cmd #1 ls -la [wait]"}));
}

TEST(Recorder, FullScreenProgramsRecordNothing) {
  const char* enters[] = {"\x1b[?1049h", "\x1b[?47h", "\x1b[2J", "\x1b[H\x1b[J", "\x1b[1;1H\x1b[0J"};
  for (const char* enter : enters) {
    Session s;
    s.out(kPrompt).type("vi x");
    s.out(std::string("\r\n") + enter + "~\r\n~\r\n").in("ihello\r").in("\x1b:wq\r");
    EXPECT_EQ(s.log, (Log{"cmd #1 vi x [wait]"})) << enter;
  }
  // Cursor home, then text, then erase below is ordinary line editing.
  Session s;
  s.out("\x1b[H").out(kPrompt).out("\x1b[J").type("ls");
  EXPECT_EQ(s.log, (Log{"cmd #1 ls [wait]"}));

  // Leaving the alternate screen, or a prompt line after a clear, gives the keyboard back.
  Session back;
  back.out(kPrompt).out("\x1b[?1049h").in("q").out("\x1b[?1049l").out(kPrompt).type("ls");
  EXPECT_EQ(back.log, (Log{"cmd #1 ls [wait]"}));
  Session cleared;
  cleared.out("\x1b[H\x1b[2J").out(kPrompt).type("ls");
  EXPECT_EQ(cleared.log, (Log{"cmd #1 ls [wait]"}));
  // The alternate screen entered by a command that is no full-screen program: the prompt comes
  // back on it and the shell goes on reading lines there.
  Session alt;
  alt.out(kPrompt).type("tput smcup").out("\x1b[?1049h").out(kPrompt).type("ls");
  EXPECT_EQ(alt.log, (Log{"cmd #1 tput smcup [wait]", "echo #1 ", "cmd #2 ls [wait]"}));
  // A screen cleared under a prompt no rule knows: the same prompt drawn again is the shell's.
  for (const char* clear : {"\x1b[H\x1b[2J", "\x1b[H\x1b[J"}) {
    Session unknown;
    unknown.out(">> ").type("clear").out(clear).out("\x1b[1m>> \x1b[0m").type("pwd");
    EXPECT_EQ(unknown.log, (Log{"cmd #1 clear [wait]", "echo #1 ", "cmd #2 pwd [wait]"})) << clear;
  }
}

// A line typed at a prompt that is no shell prompt was read by a program, perhaps with echo off:
// it never becomes a record, nor part of one.
TEST(Recorder, PasswordsAreNeverRecorded) {
  const char* prompts[] = {"[sudo] password for u: ", "u@db's password: ", "Enter password: ", "Password: "};
  for (const char* prompt : prompts) {
    Session s;
    s.out(kPrompt).type("sudo true");
    s.out(std::string("\r\n") + prompt).in("hunter2\r").out("\r\n").out(kPrompt).type("id");
    s.out("\r\nuid=0\r\n").out(kPrompt).close();
    for (const std::string& line : s.log) EXPECT_EQ(line.find("hunter2"), std::string::npos) << line;
    ASSERT_EQ(s.log.size(), 4u) << prompt;
    EXPECT_EQ(s.log[0], "cmd #1 sudo true [wait]");
    EXPECT_EQ(s.log[2], "cmd #2 id [wait]");
  }
  // Typed ahead before the program even asked.
  Session ahead;
  ahead.out(kPrompt).in("sudo true\rhunter2\r").out("sudo true\r\n[sudo] password for u: ").out("\r\n").out(kPrompt);
  EXPECT_EQ(ahead.log, (Log{"cmd #1 sudo true [wait]", "echo #1 [sudo] password for u: "}));
  // A keyword after a comment opens no block; the password after it is no further line.
  Session cont;
  cont.out(kPrompt).type("ssh db # for").out("u@db's password: ").in("hunter2\r").out("\r\n").out(kPrompt).type("id");
  EXPECT_EQ(cont.log, (Log{"cmd #1 ssh db # for [wait]", "echo #1 u@db's password: ", "cmd #2 id [wait]"}));
  // In marker mode the lines typed while a command runs go nowhere.
  Session marked;
  marked.marked().type("sudo true").out("\x1b]133;C\a\r\n[sudo] password for u: ");
  marked.in("hunter2\r").out("\r\n\x1b]133;D;0\a").close();
  EXPECT_EQ(marked.log, (Log{"cmd #1 sudo true [out] [sudo] password for u: "}));
}

// --- marker mode -----------------------------------------------------------------------------

// The line "ls -l" typed at a marked prompt and shown by the shell, in marker mode.
void typedAtMarkedPrompt(Session& s) { s.marked().in("ls -l\r").out("ls -l"); }

TEST(Recorder, MarkerCommandIgnoresChunking) {
  expectSplitInvariant(typedAtMarkedPrompt, "\r\n\x1b]133;E;bHMgLWw=\a\x1b]133;C\atotal 0\r\n-rw 中 a\r\n\x1b]133;D;0\a",
                       {"cmd #1 ls -l [out] total 0\n-rw 中 a"});
  ASSERT_NO_FATAL_FAILURE();
  // String terminators written as ESC "\".
  Session s;
  typedAtMarkedPrompt(s);
  s.out("\r\n\x1b]133;E;bHMgLWw=\x1b\\\x1b]133;C\x1b\\x\r\n\x1b]133;D\x1b\\");
  EXPECT_EQ(s.log, (Log{"cmd #1 ls -l [out] x"}));
  ASSERT_EQ(s.commands.size(), 1u);
  EXPECT_TRUE(s.commands[0].OutputSet);
  EXPECT_FALSE(s.commands[0].EchoWait);
}

TEST(Recorder, OutputIsCutAt500CodePoints) {
  std::string big;
  for (int i = 0; i < 600; i++) big += "中";
  std::string want500;
  for (int i = 0; i < 500; i++) want500 += "中";
  const std::string start = "\r\n\x1b]133;C\a";
  // The record leaves as soon as the capture is full; "D" adds nothing.
  expectSplitInvariant(typedAtMarkedPrompt, start + big + "\r\n\x1b]133;D;0\a", {"cmd #1 ls -l [out] " + want500});
  Session s;
  typedAtMarkedPrompt(s);
  s.out(start + std::string(600, 'x'));
  ASSERT_EQ(s.commands.size(), 1u);
  EXPECT_EQ(s.commands[0].Output, std::string(500, 'x'));
  // In lines: line breaks count too.
  Session lines;
  std::string out;
  for (int i = 0; i < 200; i++) out += "ab\r\n";
  typedAtMarkedPrompt(lines);
  lines.out(start + out);
  ASSERT_EQ(lines.commands.size(), 1u);
  EXPECT_EQ(base::utf8::RuneCount(lines.commands[0].Output), 500u);
  EXPECT_TRUE(lines.commands[0].Output.ends_with("\nab"));
}

TEST(Recorder, Markers) {
  struct Case {
    const char* name;
    std::vector<std::string> steps;  // ">" output, "<" input, after marker mode began
    Log want;
  };
  const std::string R = "\x1b]133;R\a", C = "\x1b]133;C\a", D = "\x1b]133;D;0\a";
  const Case cases[] = {
      {"E agrees with the line: the same record", {"<ls -l\r", ">ls -l\r\n\x1b]133;E;bHMg\r\nLWw\a" + C + D}, {"cmd #1 ls -l [out] "}},
      {"not UTF-8: the marker is ignored, the typed line names it",
       {"<pwd\r", ">pwd\r\n\x1b]133;E;/w==\a" + C + "/root\r\n" + D},
       {"cmd #1 pwd [out] /root"}},
      {"C without E takes the typed lines",
       {"<echo 'a", ">echo 'a", "<\r", ">\r\n> ", "<b'\r", ">b'\r\n" + C + "a\r\nb\r\n" + D},
       {"cmd #1 echo 'a\nb' [out] a\nb"}},
      {"nothing typed: E, C and D name no command", {">\x1b]133;E;bHM=\a" + C + "x\r\n" + D}, {}},
      {"D without an open command", {">" + D}, {}},
      {"a C printed by the command is output",
       {"<ls\r", ">ls\r\n" + C + "one" + C + "two\r\n" + D},
       {"cmd #1 ls [out] onetwo"}},
      {"an E that disagrees with the screen names nothing (zsh's own E, forged)",
       {"<touch /tmp/x\r", ">touch /tmp/x\r\n\x1b]133;E;bHM=\a" + C + D},
       {"cmd #1 touch /tmp/x [out] "}},
      {"an E printed while the command runs names nothing",
       {"<echo x\r", ">echo x\r\n" + C + "\x1b]133;E;bHM=\ax\r\n" + D},
       {"cmd #1 echo x [out] x"}},
      {"a line readline scrolled sideways: E fills it in",
       {"<\x1b[A\r", "><-la /etc\r\n\x1b]133;E;bHMgLWxhIC9ldGM=\a" + C + D},
       {"cmd #1 ls -la /etc [out] "}},
      {"unknown markers and other OSC are ignored",
       {">\x1b]133;A\a\x1b]0;title\a\x1b]133;B\a" + R + "$ ", "<ls\r", ">ls\r\n" + C + "a\r\n" + D},
       {"cmd #1 ls [out] a"}},
      {"output that repeats the command line loses that line",
       {"<ls\r", ">ls\r\n" + C + "ls\r\nx\r\n" + D},
       {"cmd #1 ls [out] x"}},
      {"prompt lines do not end an attached capture",
       {"<ls\r", ">ls\r\n" + C + "50% done\r\nu@h:~$ \r\n" + D},
       {"cmd #1 ls [out] 50% done\nu@h:~$ "}},
      {"the socket ends while a marker command runs", {"<ls\r", ">ls\r\n" + C + "partial out"}, {"cmd #1 ls [out] partial out"}},
      {"the shell's C switched off: the line is recorded as in fallback mode, at its D",
       {"<echo a\r", ">echo a\r\na\r\n" + D, ">" + R + "$ ", "<echo b\r", ">echo b\r\nb\r\n" + D + R + "$ "},
       {"cmd #1 echo a [wait]", "echo #1 a", "cmd #2 echo b [wait]", "echo #2 b"}},
      {"the hooks all switched off: the next prompt ends the line",
       {"<echo a\r", ">echo a\r\na\r\n$ ", "<echo b\r", ">echo b\r\nb\r\n$ "},
       {"cmd #1 echo a [wait]", "echo #1 a", "cmd #2 echo b [wait]", "echo #2 b"}},
      {"bash runs a pasted pair with a C each: each line its own record and output",
       {"<\x1b[200~echo a\recho b\x1b[201~", ">echo a\r\n\recho b", "<\r",
        ">\x1b[A\r\x1b[2Cecho a\r\n\recho b\r\n" + C + "a\r\n" + C + "b\r\n" + D},
       {"cmd #1 echo a [out] a", "cmd #2 echo b [out] b"}},
      {"zsh runs a paste with one C: one record of its lines",
       {"<\x1b[200~echo a\recho b\x1b[201~", ">echo a\r\necho b", "<\r", ">\r\n" + C + "a\r\nb\r\n" + D, ">" + R + "$ ",
        "<ls\r", ">ls\r\n" + C + "x\r\n" + D},
       {"cmd #1 echo a\necho b [out] a\nb", "cmd #2 ls [out] x"}},
  };
  for (const Case& c : cases) {
    Session s;
    s.marked();
    s.play(c.steps);
    s.close();
    EXPECT_EQ(s.log, c.want) << c.name;
  }
}

// Marker mode begins only after markers in their places over one whole command; a marker printed
// as output never blinds the pane.
TEST(Recorder, MarkerModeNeedsAWholeCommand) {
  const std::string R = "\x1b]133;R\a", C = "\x1b]133;C\a", D = "\x1b]133;D;0\a";
  const std::string P = kPrompt;
  // Printed in fallback mode, every marker kind; the shell sends none of its own.
  Session s;
  s.out(P).type("printf '\\e]133;R\\a'").out(R + "\r\n" + P).type("cat marks").out(R + C + "x" + D + "\r\n" + P);
  s.type("ls").out("a\r\n" + P).type("pwd").out("/\r\n" + P).close();
  EXPECT_EQ(s.log, (Log{"cmd #1 printf '\\e]133;R\\a' [wait]", "echo #1 ", "cmd #2 cat marks [wait]", "echo #2 x",
                        "cmd #3 ls [wait]", "echo #3 a", "cmd #4 pwd [wait]", "echo #4 /"}));
  // The shell's first whole command is recorded in fallback mode, the next ones by its markers.
  Session m;
  m.out(R + P).type("echo a").out(C + "a\r\n" + D + R + P).type("echo b").out(C + "b\r\n" + D + R + P).close();
  EXPECT_EQ(m.log, (Log{"cmd #1 echo a [wait]", "echo #1 a", "cmd #2 echo b [out] b"}));
}

// A shell without markers started inside a marked one: the lines typed there got no "C"; they are
// recorded once the marked shell's prompt is back, and the marked command's output keeps its
// line breaks.
TEST(Recorder, UnmarkedShellInsideAMarkedOne) {
  const std::string R = "\x1b]133;R\a", C = "\x1b]133;C\a", D = "\x1b]133;D;0\a";
  Session s;
  s.marked().type("bash --norc").out(C + "$ ").type("echo in").out("in\r\n$ ").type("exit").out("exit\r\n" + D + R + "$ ");
  s.type("ls").out(C + "a\r\n" + D + R + "$ ").close();
  // (Their output is the running command's: they carry none of their own.)
  EXPECT_EQ(s.log, (Log{"cmd #1 echo in", "cmd #2 exit", "cmd #3 bash --norc [out] $ echo in\nin\n$ exit\nexit", "cmd #4 ls [out] a"}));
  // However many lines the inner shell runs, only the last few wait for the outer prompt.
  Session many;
  many.marked().type("bash --norc").out(C + "$ ");
  for (int i = 0; i < 70; i++) many.type("echo " + std::to_string(i)).out(std::to_string(i) + "\r\n$ ");
  // (The outer command's record left when its output reached 500 code points.)
  ASSERT_EQ(many.commands.size(), 7u);
  EXPECT_EQ(many.commands[1].Text, "echo 0");
  EXPECT_EQ(many.commands[6].Text, "echo 5");
  many.type("exit").out("exit\r\n" + D + R + "$ ");
  ASSERT_EQ(many.commands.size(), 7u + 64u + 1u);
  EXPECT_EQ(many.commands.back().Text, "exit");
}

// Ctrl-V quotes the next byte: a CR or ESC goes into the line and ends nothing.
TEST(Recorder, QuotedBytesEndNoLine) {
  Session s;
  s.out(kPrompt).in("echo C").out("echo C").in("\x16\r").out("^M").in("D\r").out("D\r\n").out("C\r\nD\r\n" + std::string(kPrompt)).close();
  EXPECT_EQ(s.log, (Log{"cmd #1 echo C^MD [wait]", "echo #1 C\nD"}));
  Session e;
  e.out(kPrompt).in("echo \x16\x1bx\r").out("echo ^[x\r\n").out(kPrompt).close();
  EXPECT_EQ(e.log, (Log{"cmd #1 echo ^[x [wait]", "echo #1 "}));
}

TEST(Recorder, MarkerRecordFields) {
  auto before = clock();
  Session s;
  typedAtMarkedPrompt(s);
  s.out("\r\n\x1b]133;C\a\x1b]133;D;0\a");
  ASSERT_EQ(s.commands.size(), 1u);
  const Command& c = s.commands[0];
  EXPECT_EQ(c.Text, "ls -l");
  EXPECT_TRUE(c.OutputSet);
  EXPECT_EQ(c.Output, "");
  EXPECT_GE(c.At, before);
  EXPECT_LE(c.At, clock());
  EXPECT_GT(c.Seq, 0u);
  // Sequence numbers are unique across recorders.
  Session t;
  typedAtMarkedPrompt(t);
  t.out("\r\n\x1b]133;C\a\x1b]133;D;0\a");
  ASSERT_EQ(t.commands.size(), 1u);
  EXPECT_NE(t.commands[0].Seq, c.Seq);
}

// --- echo capture ----------------------------------------------------------------------------

TEST(Recorder, FollowCapture) {
  struct Case {
    const char* name;
    std::vector<std::string> output;  // after "ls" was submitted
    const char* echo;
  };
  const Case cases[] = {
      {"three lines, then a prompt without line feed", {"\r\na\r\nb\r\nc\r\nu@h:~$ "}, "a\nb\nc"},
      {"a progress display keeps the last state", {"\r\n 1 of 3\r 2 of 3\r3 of 3 done\r\nu@h:~$ "}, "3 of 3 done"},
      {"no output", {"\r\nu@h:~$ "}, ""},
      {"the echo of the command itself is dropped", {"\r\nls\r\nfile\r\nu@h:~$ "}, "file"},
      {"\"% \" ends it like a prompt", {"\r\nline\r\n 42% copied\r\nmore\r\n"}, "line"},
      {"a character cut between chunks", {"\r\n\xe4", "\xb8", "\xad\r\n$ "}, "中"},
  };
  for (const Case& c : cases) {
    Session s;
    s.out(kPrompt).in("ls\r").out("ls");
    for (const std::string& o : c.output) s.out(o);
    ASSERT_EQ(s.log.size(), 2u) << c.name;
    EXPECT_EQ(s.log[1], std::string("echo #1 ") + c.echo) << c.name;
  }
  // 600 characters without a line feed end the capture with exactly 500.
  Session big;
  big.out(kPrompt).in("ls\r").out("ls\r\n").out(std::string(600, 'y'));
  EXPECT_EQ(big.log.back(), "echo #1 " + std::string(500, 'y'));
  // The next command ends a running capture with what it has.
  Session next;
  next.out(kPrompt).in("make\r").out("make\r\nbuilding\r\nstep 1").in("\x03").out("^C\r\n").out(kPrompt).type("ls");
  EXPECT_EQ(next.log, (Log{"cmd #1 make [wait]", "echo #1 building\nstep 1^C", "cmd #2 ls [wait]"}));
  // The socket's end too, with the unfinished line.
  Session closing;
  closing.out(kPrompt).in("top\r").out("top\r\nload 1\r\nload").close();
  EXPECT_EQ(closing.log, (Log{"cmd #1 top [wait]", "echo #1 load 1\nload"}));
}

// --- screen model ----------------------------------------------------------------------------

TEST(Recorder, ScreenModelWrapsLongLines) {
  recorder r;
  r.SetSize(24, 80);
  std::string prompt = "user@host:~$ ";  // 13 characters and a space after one more
  prompt = "user@hosts:~$ ";
  ASSERT_EQ(prompt.size(), 14u);
  std::string command = "echo " + std::string(145, 'z');
  ASSERT_EQ(command.size(), 150u);
  (void)r.Output(prompt);
  EXPECT_TRUE(r.Input(command + "\r").empty());
  (void)r.Output(command);
  EXPECT_EQ(recorderProbe::rows(r).size(), 3u);
  EXPECT_EQ(recorderProbe::logicalLine(r), prompt + command);
  auto cmds = r.Output("\r\n").Commands;
  ASSERT_EQ(cmds.size(), 1u);
  EXPECT_EQ(cmds[0].Text, command);

  // A wide character counts as one column.
  recorder w;
  w.SetSize(24, 4);
  (void)w.Output("中中中");
  EXPECT_FALSE(recorderProbe::wrap(w));
  (void)w.Output("中");
  EXPECT_TRUE(recorderProbe::wrap(w));
}

TEST(Recorder, ScreenModelCursor) {
  recorder r;
  r.SetSize(24, 10);
  (void)r.Output("0123456789");
  EXPECT_TRUE(recorderProbe::wrap(r));
  (void)r.Output("\b");  // moves left from the last column, as the page's terminal does
  EXPECT_FALSE(recorderProbe::wrap(r));
  EXPECT_EQ(recorderProbe::ccol(r), 8);
  EXPECT_EQ(recorderProbe::crow(r), 0u);

  // Neither BS nor a cursor-left goes back over a row's start to the row above.
  for (const char* left : {"\b", "\x1b[D"}) {
    recorder up;
    up.SetSize(24, 10);
    (void)up.Output("$ 23456789ab");
    EXPECT_EQ(recorderProbe::crow(up), 1u);
    (void)up.Output(std::string("\r") + left);
    EXPECT_EQ(recorderProbe::crow(up), 1u);
    EXPECT_EQ(recorderProbe::ccol(up), 0);
  }

  // A cursor-down of 300 rows leaves the 32 newest rows, the cursor on the last.
  recorder down;
  (void)down.Output("\x1b[300B");
  EXPECT_EQ(recorderProbe::crow(down), 31u);
  EXPECT_EQ(recorderProbe::rows(down).size(), 32u);

  recorder longRow;
  (void)longRow.Output(std::string(9000, 'r'));
  ASSERT_EQ(recorderProbe::rows(longRow).size(), 1u);
  EXPECT_EQ(recorderProbe::rows(longRow)[0].size(), 4096u);
  (void)longRow.Output("s");
  EXPECT_EQ(recorderProbe::rows(longRow)[0], std::string(4096, 'r') + "s");

  recorder erase;
  (void)erase.Output("$ abcdef\x1b[3D\x1b[K");
  EXPECT_EQ(recorderProbe::rows(erase)[0], "$ abc");
  (void)erase.Output("\x1b[2D\x1b[1K");
  EXPECT_EQ(recorderProbe::rows(erase)[0], "    c");
  (void)erase.Output("\x1b[1;3HXY\x1b[2K");
  EXPECT_EQ(recorderProbe::rows(erase)[0], "");

  recorder place;
  (void)place.Output("\x1b[5;3Hx");
  EXPECT_EQ(recorderProbe::rows(place), (std::vector<std::string>{"  x"}));  // rows count from the oldest kept

  recorder del;
  (void)del.Output("$ hello\x1b[4G\x1b[2P");
  EXPECT_EQ(recorderProbe::rows(del)[0], "$ hlo");
}

TEST(Recorder, CursorMovesStayBoundedWhileTheWidthIsUnknown) {
  // Cursor-right moves of the largest count before a character or an erase, before the page
  // has sent any size; 10 MB of them keep the model small.
  std::string moves;
  for (int i = 0; i < 300; ++i) moves += "\x1b[4096C";
  const std::string endings[] = {"x", "\x1b[1K", "$ a\x1b[1K", "\x1b[1Bx"};
  for (const auto& end : endings) {
    recorder r;
    std::string chunk = moves + end;
    for (size_t fed = 0; fed < (10u << 20); fed += chunk.size()) {
      (void)r.Output(chunk);
      ASSERT_LE(recorderProbe::ccol(r), 4096 + 8) << end;
    }
    EXPECT_LT(recorderProbe::heldBytes(r), 1u << 20) << end;
    for (const auto& row : recorderProbe::rows(r)) EXPECT_LE(row.size(), 8192u) << end;
  }
  // With a known width the moves stop at the last column as before.
  recorder sized;
  sized.SetSize(24, 80);
  (void)sized.Output(moves);
  EXPECT_EQ(recorderProbe::ccol(sized), 79);
}

// Output lines clear the model while nothing is typed; the rows of a command being typed stay
// until it is complete.
TEST(Recorder, ScreenModelKeepsRowsWhileACommandIsTyped) {
  recorder r;
  (void)r.Output("output line\r\nmore\r\n");
  EXPECT_TRUE(recorderProbe::rows(r).empty());
  (void)r.Output("u@h:~$ ");
  (void)r.Input("echo 'a\r");
  (void)r.Output("echo 'a\r\n> ");
  EXPECT_EQ(recorderProbe::rows(r), (std::vector<std::string>{"u@h:~$ echo 'a", "> "}));
  (void)r.Input("b'\r");
  auto cmds = r.Output("b'\r\n").Commands;
  ASSERT_EQ(cmds.size(), 1u);
  EXPECT_EQ(cmds[0].Text, "echo 'a\nb'");
  EXPECT_TRUE(recorderProbe::rows(r).empty());
}

TEST(Recorder, AlternateScreenNesting) {
  Session s;
  s.out(kPrompt).in("ls");
  s.out("\x1b[?1049h");
  EXPECT_EQ(recorderProbe::editing(s.rec), 1);
  s.out("\x1b[?1049l");
  EXPECT_EQ(recorderProbe::editing(s.rec), 0);
  s.out(kPrompt).in("\r");  // "ls" went away with the switch
  EXPECT_EQ(s.log, Log{});
  s.out("\x1b[?47;1049h\x1b[?1049l");
  EXPECT_EQ(recorderProbe::editing(s.rec), 1);
  s.out("\x1b[?47l\x1b[?47l");
  EXPECT_EQ(recorderProbe::editing(s.rec), 0);
}

// Plain output lines are passed over without painting them; that must change nothing. Random
// sessions of output pieces, typed commands, chunk boundaries and widths run twice, with and
// without the shortcut, and must agree in every record and in all the state after every step.
TEST(Recorder, PlainLineShortcutChangesNothing) {
  const std::vector<std::string> pieces = {
      "drwxr-xr-x 2 root root 4096 Jan  1 10:00 \x1b[01;34mdir\x1b[0m\r\n",
      "-rw-r--r-- 1 root root  123 Jan  1 10:00 file.txt\r\n",
      "total 48\r\n",
      "\r\n",
      "/usr/share/doc:\r\n",
      "a line with 50% in it\r\n",
      "# comment\r\n",
      "echo $HOME\r\n",
      "u@h:~$ ",
      "[root@box ~]# ",
      "❯ ",
      "中文 ➜ wide\r\n",
      " 10 of 99\r 20 of 99\r",
      "\x1b[A\x1b[2K\b\b",
      "\x1b[?1049h",
      "\x1b[?1049l",
      "\x1b[H\x1b[2J",
      "\x1b]0;title\a",
      "\x1b]133;E;bHM=\a\x1b]133;C\a",
      "\x1b]133;D;0\a",
      std::string(300, 'w') + "\r\n",
      "\x1b[1;31mred\x1b[m and \x1b[0;1mbold\x1b[0m\r\n\x1b[0m",
      "tab\there\r\n",
  };
  const std::vector<std::string> typing = {"ls", "cd Doc", "\t", "\x1b[A", "\x7f", "\x03", "echo 'a", "b'", "\r"};
  for (unsigned seed = 1; seed <= 40; seed++) {
    std::mt19937 rng(seed);
    Session fast, slow;
    recorderProbe::skipPlain(slow.rec, false);
    int cols = std::array{0, 20, 80}[seed % 3];
    fast.rec.SetSize(24, cols);
    slow.rec.SetSize(24, cols);
    std::string pending;
    for (int step = 0; step < 200; step++) {
      if (rng() % 5 == 0) {
        const std::string& t = typing[rng() % typing.size()];
        fast.in(t);
        slow.in(t);
      } else {
        pending += pieces[rng() % pieces.size()];
        size_t cut = rng() % (pending.size() + 1);
        fast.out(pending.substr(0, cut));
        slow.out(pending.substr(0, cut));
        pending.erase(0, cut);
      }
      ASSERT_EQ(recorderProbe::state(fast.rec), recorderProbe::state(slow.rec)) << "seed " << seed << " step " << step;
    }
    fast.close();
    slow.close();
    ASSERT_EQ(fast.log, slow.log) << "seed " << seed;
  }
}

TEST(Recorder, LongEscapesAreCut) {
  // A typed escape sequence ends after 33 bytes; what follows is typed text again.
  Session s;
  s.out(kPrompt).in("\x1b]" + std::string(31, 'q') + "ls\r").out("ls\r\n");
  EXPECT_EQ(s.log, (Log{"cmd #1 ls [wait]"}));
  // An operating-system command without terminator is given up after 64 KiB.
  Session o;
  o.out("\x1b]133;E;" + std::string(70000, 'A')).out("\r\n").out(kPrompt).type("ls");
  EXPECT_EQ(o.log, (Log{"cmd #1 ls [wait]"}));
}

// --- what the shells' line editors draw -----------------------------------------------------

// The line as the shell leaves it, after the editing its line editor draws with insert,
// erase, wide characters and cursor moves, and however it painted an echoed line (bytes as bash,
// zsh and fish send them).
TEST(Recorder, LineEditorsDrawings) {
  struct Case {
    const char* name;
    std::vector<std::string> steps;  // ">" output, "<" input
    std::string want;
  };
  const Case cases[] = {
      {"bash: Home, then text inserted with ESC [ n @",
       {"<rm -f /tmp/victim", ">rm -f /tmp/victim", "<\x01", ">\r\x1b[7C", "<true;", ">\x1b[5@true;", "<\r", ">\r\n"},
       "true;rm -f /tmp/victim"},
      {"bash: Left x3 and ZZ inserted",
       {"<echo abcdef", ">echo abcdef", "<\x1b[D\x1b[D\x1b[D", ">\b\b\b", "<ZZ", ">\x1b[1@Z\x1b[1@Z", "<\r", ">\r\n"},
       "echo abcZZdef"},
      {"insert mode ESC [ 4 h",
       {"<echo bc", ">echo bc", "<\x01", ">\r\x1b[7C", "<a", ">\x1b[4ha \x1b[4l", "<\r", ">\r\n"},
       "a echo bc"},
      {"erase characters ESC [ n X, then the row is cut",
       {"<echo abc", ">echo abc", "<\x15", ">\r\x1b[7C\x1b[8X\x1b[K", "<ls", ">ls", "<\r", ">\r\n"},
       "ls"},
      {"zsh: a character inserted before two wide ones",
       {"<echo \xe4\xb8\xad\xe6\x96\x87" "7", ">echo \xe4\xb8\xad\xe6\x96\x87" "7", "<\x1b[D\x1b[D\x1b[D", ">\b\b\b\b\b", "<X",
        ">X\xe4\xb8\xad\xe6\x96\x87" "7\b\b\b\b\b", "<\r", ">\r\r\n"},
       "echo X\xe4\xb8\xad\xe6\x96\x87" "7"},
      {"bash: between the wide characters",
       {"<echo \xe4\xb8\xad\xe6\x96\x87" "7", ">echo \xe4\xb8\xad\xe6\x96\x87" "7", "<\x1b[D\x1b[D", ">\b\b\b", "<X", ">\x1b[1@X",
        "<\r", ">\r\n"},
       "echo \xe4\xb8\xadX\xe6\x96\x87" "7"},
      {"zsh: two wide characters rubbed out and one typed in their place",
       {"<echo \xe4\xb8\xad\xe6\x96\x87\xe5\xad\x97" "7", ">echo \xe4\xb8\xad\xe6\x96\x87\xe5\xad\x97" "7", "<\x1b[D", ">\b",
        "<\x7f\x7f", ">\b\b7  \b\b\b\b\b7    \b\b\b\b\b", "<\xe7\xac\xa6", ">\xe7\xac\xa6" "7\b", "<\r", ">\r\r\n"},
       "echo \xe4\xb8\xad\xe7\xac\xa6" "7"},
      {"a combining mark rides on its letter", {"<echo e\xcc\x81", ">echo e\xcc\x81", "<\r", ">\r\n"}, "echo e\xcc\x81"},
      {"zsh: the completion list under the line is no part of it",
       {"<ls -d /usr/s", ">ls -d /usr/s", "<\t", ">\r\nsbin/   share/  src/\x1b[1A\r\x1b[19C", "<hare", ">hare", "<\r",
        ">\r\r\n"},
       "ls -d /usr/share"},
      {"fish: the pager under the line, an apostrophe in it",
       {"<host", ">host", "<\t", ">\r\nhostname  (Show or set the system's host name)\x1b[A\r\x1b[11C", "<name", ">name", "<\r",
        ">\r\n"},
       "hostname"},
      {"bash: the list printed, then the prompt and the line again below it",
       {"<ls -d /usr/s", ">ls -d /usr/s", "<\t\t", ">\r\nsbin/  share/ src/\r\nu@h:~$ ls -d /usr/s", "<hare", ">hare", "<\r",
        ">\r\n"},
       "ls -d /usr/share"},
      {"a recalled multi-line command keeps its line breaks",
       {"<\x1b[A", ">cat <<EOF\r\n\rx\r\n\rEOF\r\n\r", "<\r", ">\x1b[A\r\n"}, "cat <<EOF\nx\nEOF"},
      {"a recalled backslash line keeps its line break",
       {"<\x1b[A", ">echo a \\\r\n\rb_17\r\n\r", "<\r", ">\x1b[A\r\n"}, "echo a \\\nb_17"},
      // However the line was painted, what the shell shows besides the typed text is no part of it.
      {"fish paints a suggestion after the cursor", {"<echo tok1", ">echo tok1\x1b[90m2\x1b[0m\b", "<\r", ">\x1b[K\r\n"}, "echo tok1"},
      {"fish redraws the whole line after every key",
       {"<e", ">e", "<c", ">\r\x1b[7Cec", "<ho x", ">\r\x1b[7Cecho x", "<\r", ">\r\n"},
       "echo x"},
      {"zsh's space at the margin", {"<echo " + std::string(80, 'w'), ">echo " + std::string(68, 'w') + " \r" + std::string(12, 'w'), "<\r", ">\r\n"},
       "echo " + std::string(80, 'w')},
      {"zsh shows a zero-width space as <200b>", {"<echo a\u200bb", ">echo a\x1b[7m<200b>\x1b[27mb", "<\r", ">\r\n"}, "echo a\u200bb"},
      {"a background job prints after the typed text (bash)", {"<echo fg", ">echo fg", ">bg done\r\n", "<\r", ">\r\n"}, "echo fg"},
      {"a repaint after a resize", {"<echo rs", ">echo rs", ">\r\x1b[K\ru@h:~$ echo rs", "<\r", ">\r\n"}, "echo rs"},
      {"bash: its prompt after output without a line feed, then Up Up Down (it counts the prompt from the row's start)",
       {">\r\nabu@h:~$ ", "<\x1b[A", ">printf ab", "<\x1b[A", ">\r\x1b[7C\x1b[1Pecho rs1", "<\x1b[B", ">\b\b\b\b\b\b\b\bprintf ab", "<\r",
        ">\r\n"},
       "printf ab"},
      {"readline erases a wrapped line with CR LF and draws another",
       {"<\x1b[A", ">echo " + std::string(90, 'w'), "<\x1b[B", ">\x1b[A\r\x1b[7C\x1b[K\r\n\x1b[K\x1b[A\r\x1b[7Cecho " + std::string(85, 'v'), "<\r",
        ">\r\n"},
       "echo " + std::string(85, 'v')},
  };
  for (const Case& c : cases) {
    Session s;
    s.rec.SetSize(24, 80);
    s.out(kPrompt);
    s.play(c.steps);
    ASSERT_EQ(s.commands.size(), 1u) << c.name << "\n" << recorderProbe::state(s.rec);
    EXPECT_EQ(s.commands[0].Text, c.want) << c.name;
  }
}

// zsh at the last column: a blank there, then the next row erased (the terminal no longer joins
// the two rows) and painted on. The second row is the line's, not its output.
TEST(Recorder, RowPastTheMarginIsNoOutput) {
  Session s;
  s.rec.SetSize(24, 80);
  const std::string word = std::string(90, 'w');
  s.out(kPrompt).in("echo " + word).out("echo " + std::string(68, 'w') + " \r\x1b[Kw\r" + std::string(22, 'w'));
  s.in("\r").out("\r\r\n").out(word + "\r\n" + kPrompt).close();
  EXPECT_EQ(s.log, (Log{"cmd #1 echo " + word + " [wait]", "echo #1 " + word}));
}

// bash counts its prompt's columns from the row's start, also when output without a final line
// feed stands before it ("Secret: " of `read -s`): a paste drawn again at Enter, and a recalled
// line drawn after a carriage return, land left of where they were typed.
TEST(Recorder, BashDrawsOverItsPromptAfterOutputWithoutALineFeed) {
  Session paste;
  paste.out("Secret: ").out(kPrompt).in("\x1b[200~echo p1\recho p2\x1b[201~");
  paste.out("\x1b[7mecho p1\x1b[27m\r\n\r\x1b[7mecho p2\x1b[27m").in("\r").out("\x1b[Aecho p1\r\n\recho p2\r\n");
  ASSERT_EQ(paste.commands.size(), 2u) << recorderProbe::state(paste.rec);
  EXPECT_EQ(paste.commands[0].Text, "echo p1");
  EXPECT_EQ(paste.commands[1].Text, "echo p2");
  Session recalled;
  recalled.out(kPrompt).type("printf nolf").out("nolf").out(kPrompt).in("\x1b[A").out("printf nolf").in("\x1b[A").out("\b\b\b\b'x'; echo y");
  recalled.in("\x1b[B").out("\r\x1b[14Cnolf\x1b[K").in("\r").out("\r\n");
  ASSERT_EQ(recalled.commands.size(), 2u) << recorderProbe::state(recalled.rec);
  EXPECT_EQ(recalled.commands[1].Text, "printf nolf");
}

// zsh leaves a line by moving the cursor down onto a row it painted before (a recalled
// multi-line command shown there), not with a line feed; output without a final line feed and
// the next prompt follow on the row below (PROMPT_SP wraps there). The line is read as the shell
// left it, not with the next line's line feed from under the next prompt.
TEST(Recorder, ZshLeavesALineByMovingDown) {
  const std::string R = "\x1b]133;R\a", C = "\x1b]133;C\a", D = "\x1b]133;D;0\a";
  const std::string sp = "\x1b[1m\x1b[7m%\x1b[27m\x1b[1m\x1b[0m" + std::string(19, ' ') + "\r \r\r\x1b[0m\x1b[27m\x1b[24m\x1b[J";
  const std::string prompt = "vm% \x1b[K\x1b[?1h\x1b=\x1b[?2004h", leave = "\x1b[?1l\x1b>\x1b[?2004l";
  for (bool markers : {false, true}) {
    for (bool byByte : {false, true}) {
      SCOPED_TRACE(std::string(markers ? "markers" : "fallback") + (byByte ? ", output byte by byte" : ""));
      std::string r0 = markers ? R : "", c0 = markers ? C : "", d0 = markers ? D + R : "";
      Session s;
      s.rec.SetSize(24, 20);
      auto out = [&](const std::string& b) {
        if (!byByte) {
          s.out(b);
          return;
        }
        for (char c : b) s.out(std::string(1, c));
      };
      out(r0 + prompt);
      if (markers) s.in("true\r").out("true" + leave + "\r\r\n" + c0 + d0 + sp + prompt);
      s.log.clear();
      s.commands.clear();
      s.in("printf nolf");
      out("printf nolf");
      s.in("\r");
      out(leave + "\r\r\n" + c0 + "nolf" + d0 + sp + prompt);
      // Up, Up (a here-document over three rows), Down: the rows below are cleared, not removed.
      s.in("\x1b[A");
      out("printf nolf");
      s.in("\x1b[A");
      out("\x1b[11Dcat <<EOF    \r\r\nh9\x1b[K\r\r\nEOF\x1b[K");
      s.in("\x1b[B");
      out("\x1b[A\x1b[A\x1b[1Cprintf nolf\x1b[1B\r\x1b[K\x1b[1B\x1b[K\x1b[A\x1b[A\x1b[15C");
      s.in("\r");
      out(leave + "\x1b[1B\r" + c0 + "nolf" + d0 + sp + prompt);
      s.in("echo after");
      out("echo after");
      s.in("\r");
      out(leave + "\r\r\n" + c0 + "after\r\n" + d0 + sp + prompt);
      s.close();
      std::vector<std::string> texts;
      for (const Command& c : s.commands) texts.push_back(c.Text);
      EXPECT_EQ(texts, (std::vector<std::string>{"printf nolf", "printf nolf", "echo after"})) << recorderProbe::state(s.rec);
      std::string want = markers ? "[out] after" : "echo #3 after";
      EXPECT_NE(std::find_if(s.log.begin(), s.log.end(), [&](const std::string& l) { return l.ends_with(want); }), s.log.end())
          << ::testing::PrintToString(s.log);
    }
  }
}

// A command the shell ran though it looked unfinished (an apostrophe in a comment) ends when the
// shell shows the prompt it started after, even one no rule knows; its open quote does not take
// the next command.
TEST(Recorder, NoQuoteOutlivesTheCommand) {
  for (std::string prompt : {std::string(kPrompt), std::string("u@h ~> ")}) {
    Session s;
    s.out(prompt).type("echo a # it's").out("a\r\n" + prompt).type("ls").close();
    ASSERT_EQ(s.commands.size(), 2u) << prompt;
    EXPECT_EQ(s.commands[0].Text, "echo a # it's");
    EXPECT_EQ(s.commands[1].Text, "ls");
  }
}

// What the terminal does not echo never becomes a record or part of one, in either mode and
// however fast it is typed; lines typed ahead are recorded each for itself, in marker mode when
// their own "C" comes.
TEST(Recorder, UnechoedLinesAndTypeAhead) {
  const std::string R = "\x1b]133;R\a", C = "\x1b]133;C\a", D = "\x1b]133;D;0\a";
  for (bool markers : {false, true}) {
    SCOPED_TRACE(markers ? "markers" : "fallback");
    std::string r0 = markers ? R : "", c0 = markers ? C : "", d0 = markers ? D + R : "";
    auto texts = [](const Session& s) {
      std::vector<std::string> t;
      for (const Command& c : s.commands) t.push_back(c.Text);
      return t;
    };
    // read -s with the secret in the same message; the next prompt comes on the row where the
    // secret was typed.
    Session r;
    r.out(r0 + kPrompt).in("read -s v\rRSsecretKeys\r");
    r.out("read -s v\r\n" + c0 + d0 + kPrompt);
    r.in("echo after").out("echo after").in("\r").out("\r\n" + c0 + "after\r\n" + d0 + kPrompt).close();
    EXPECT_EQ(texts(r), (std::vector<std::string>{"read -s v", "echo after"}));
    // The same typed once read's prompt showed.
    Session q;
    q.out(r0 + kPrompt).type("read -s -p 'Secret: ' v").out(c0 + "Secret: ").in("RSsecretKeys\r");
    q.out(d0 + kPrompt).type("true;echo a4").out(c0 + d0).close();
    EXPECT_EQ(texts(q), (std::vector<std::string>{"read -s -p 'Secret: ' v", "true;echo a4"}));
    // sudo's password sent with the command.
    Session p;
    p.out(r0 + kPrompt).in("sudo -k; sudo true\rhunter2\r");
    p.out("sudo -k; sudo true\r\n" + c0 + "[sudo] password for u: \r\nu is not in the sudoers file.\r\n");
    p.out(d0 + kPrompt).in("id\r").out("id\r\n" + c0 + "uid=1\r\n").close();
    EXPECT_EQ(texts(p), (std::vector<std::string>{"sudo -k; sudo true", "id"}));
    // A line typed ahead while the last one runs.
    Session a;
    a.out(r0 + kPrompt).in("sleep 2\recho typed_ahead\r");
    a.out("sleep 2\r\n" + c0 + d0 + kPrompt + "echo typed_ahead\r\n");
    a.out(c0 + "typed_ahead\r\n" + (markers ? D : "")).close();
    EXPECT_EQ(texts(a), (std::vector<std::string>{"sleep 2", "echo typed_ahead"}));
    if (markers) {
      EXPECT_EQ(a.commands[0].Output, "");
      EXPECT_EQ(a.commands[1].Output, "typed_ahead");
    }
    for (const Session* s : {&r, &q, &p, &a}) {
      for (const std::string& l : s->log) {
        EXPECT_EQ(l.find("RSs"), std::string::npos) << l;
        EXPECT_EQ(l.find("hunter2"), std::string::npos) << l;
      }
    }
  }
}

}  // namespace
}  // namespace korvel::termview::detail
