#include "termview/recorder/shell.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cwchar>

namespace korvel::termview::detail {
namespace {

TEST(RecorderShell, CommandOpen) {
  struct Case {
    const char* text;
    bool open;
  };
  const Case cases[] = {
      {"ls -l", false},
      {"echo 'abc", true},                    // open single quote
      {"echo 'abc\ndef'", false},             // closed on the next line
      {"echo \"a\\\"b", true},                // escaped quote inside double quotes
      {"echo 'a\\'", false},                  // no escapes inside single quotes
      {"echo it\\'s", false},                 // escaped quote outside quotes
      {"cat <<EOF", true},
      {"cat <<EOF\nbody\nEOF", false},
      {"cat <<-'EOF'\n\tbody", true},
      {"cat <<-'EOF'\n\tbody\nEOF", false},   // the bare delimiter ends a quoted <<- one
      {"cat << \"END\" > f\nx\nEND", false},
      {"cat <<EOF\nEOF \n", true},            // only an exact line ends it
      {"cat <<1", false},                     // a delimiter does not begin with a digit
      {"echo '<<EOF'", false},                // quoted: no here-document
      {"cat <<< word", false},                // a here-string waits for nothing
      {"grep x <<<\"$v\"", false},
      {"for f in *; do", true},
      {"for f in *; do\necho $f\ndone", false},
      {"while true", true},
      {"if x; then", true},
      {"if x; then y; else", true},
      {"if x; then y; fi", false},
      {"case $x in", true},
      {"f() {", true},
      {"f() { :; }", false},
      {"(cd /tmp", true},
      {"echo '(' \")\"", false},              // a parenthesis inside quotes opens no block
      {"ls |", true},
      {"ls | ", true},
      {"true &&", true},
      {"false ||", true},
      {"ls \\", true},                        // one trailing backslash
      {"ls \\\\", false},                     // two: an escaped backslash
      {"ls \\\\\\", true},
      {"ls \\ \t", true},
      {"echo redo", false},                   // "do" only as a word of its own
      {"x;then", true},
      // fish closes its blocks with "end"; keywords count only where a command starts
      {"for i in 1 2", true},
      {"for i in 1 2\necho $i\nend", false},
      {"if true\necho y\nend", false},
      {"begin\necho x", true},
      {"begin; echo x; end", false},
      {"switch $x\ncase a\necho a\nend", false},
      {"echo end", false},
      {"for x in if while; do echo end; done", false},
      {"echo for", false},
      {"ssh db # for", false},
  };
  for (const Case& c : cases) EXPECT_EQ(commandOpen(c.text), c.open) << c.text;
}

TEST(RecorderShell, HeredocWord) {
  EXPECT_EQ(heredocWord("cat <<EOF"), "EOF");
  EXPECT_EQ(heredocWord("cat <<-  'MY_END' | sort"), "MY_END");
  EXPECT_EQ(heredocWord("cat << -x"), "x");
  EXPECT_EQ(heredocWord("cat <<--x"), "");
  EXPECT_EQ(heredocWord("cat <<<x"), "");
  EXPECT_EQ(heredocWord("a <<1 b <<ok"), "ok");  // a failed candidate does not stop the scan
}

TEST(RecorderShell, ShellWords) {
  EXPECT_EQ(shellWords("f(){ echo 'a b' x\\ y;}"),
            (std::vector<std::string>{"f", "(", ")", "{", "echo", "xy", ";", "}"}));  // an escaped pair ends no word
  EXPECT_EQ(shellWords("a;b\nc"), (std::vector<std::string>{"a", ";", "b", ";", "c"}));
}

TEST(RecorderShell, Prompts) {
  struct Case {
    const char* line;
    bool shell;         // shellPromptCut > 0
    const char* shown;  // visibleCommand
  };
  const Case cases[] = {
      {"u@h:~$ ls", true, "ls"},
      {"u@h:~$ ", true, ""},
      {"[root@box tmp]# make -j8", true, "make -j8"},
      {"root@box:/# id", true, "id"},
      {"$ echo a$ b", true, "echo a$ b"},            // the shortest prompt wins
      {"❯ git status", true, "git status"},          // one blank after a prompt without one is dropped
      {"\x1b[01;32mu@h\x1b[0m:\x1b[01;34m~\x1b[0m$ ls", true, "ls"},
      {"old text\ru@h:~$ pwd", true, "pwd"},
      {"  42% ", false, ""},                   // a progress figure is no prompt
      {"downloading files$ ", false, ""},  // over 16 bytes without @ or [
      {"[sudo] password for u: ", false, "[sudo] password for u: "},
      {"u@h's password: ", false, "u@h's password: "},
      {"Enter password: ", false, "Enter password: "},
      {"> echo b'", false, "echo b'"},               // continuation prompt
      {">", false, ""},
      {"ls -l", false, "ls -l"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(shellPromptCut(c.line) > 0, c.shell) << c.line;
    EXPECT_EQ(visibleCommand(c.line), c.shown) << c.line;
  }
  EXPECT_TRUE(freshPrompt("u@h:~$ "));
  EXPECT_FALSE(freshPrompt("u@h:~$ ls"));
  EXPECT_EQ(promptCut(std::string(300, 'x') + "$ "), 0u);

  EXPECT_TRUE(lineHasPrompt("u@h:~$ "));
  EXPECT_TRUE(lineHasPrompt("  50% done"));         // "% " anywhere near the start
  EXPECT_TRUE(lineHasPrompt(std::string(254, 'x') + "$ tail"));
  EXPECT_FALSE(lineHasPrompt(std::string(255, 'x') + "$ tail"));
  EXPECT_FALSE(lineHasPrompt("total 12"));
  EXPECT_FALSE(lineHasPrompt(std::string(600, 'x') + "$ "));
}

TEST(RecorderShell, StripANSI) {
  EXPECT_EQ(stripANSI("a\x1b[1;31mb\x1b[0mc"), "abc");
  EXPECT_EQ(stripANSI("a\x1b]0;title\x07" "b\x1b]2;t\x1b\\c"), "abc");
  // Intermediate bytes: the sequence goes whole, final byte included.
  EXPECT_EQ(stripANSI("a\x1b(Bb\x1b)0c\x1b#8d\x1b%Ge\x1b" "7f"), "abcdef");
  EXPECT_EQ(stripANSI("a\x1b( \n"), "a\n");  // no final byte: the line feed stays
  EXPECT_EQ(stripANSI("a\x1b(("), "a");
  EXPECT_EQ(stripANSI("a\x1b[12"), "a");
  EXPECT_EQ(stripANSI("a\x1b"), "a\x1b");
}

TEST(RecorderShell, DecodeCommand) {
  EXPECT_EQ(decodeCommand("bHMgLWw="), "ls -l");
  EXPECT_EQ(decodeCommand("bHMgLWw"), "ls -l");          // without padding
  EXPECT_EQ(decodeCommand("bHMg\r\nLW w="), "ls -l");    // white space is ignored
  EXPECT_EQ(decodeCommand("5Lit5paH"), "中文");
  EXPECT_EQ(decodeCommand("/w=="), "");                  // 0xFF is no UTF-8
  EXPECT_EQ(decodeCommand("bHM*"), "");
  EXPECT_EQ(decodeCommand("b"), "");
}

TEST(RecorderShell, Runes) {
  EXPECT_EQ(runeCount("a中\xff"), 3u);
  EXPECT_EQ(cutRunes("a中文b", 2), "a中");
  EXPECT_EQ(cutRunes("abc", 0), "");
  EXPECT_EQ(colOffset("a中b", 2), 4u);
  std::string s = "ok\xe4\xb8";  // "中" cut after two bytes
  EXPECT_EQ(splitPartialRune(s), 2u);
  EXPECT_EQ(splitPartialRune("ok中"), 5u);
  EXPECT_EQ(splitPartialRune("\xff"), 0u);  // literally: an invalid last byte waits too
  EXPECT_EQ(stripLeadingCommand("ls\nfile", "ls\n"), "file");
  EXPECT_EQ(stripLeadingCommand("ls", "ls"), "");
  EXPECT_EQ(stripLeadingCommand("lsx\nfile", "ls"), "lsx\nfile");
  EXPECT_EQ(csiCount(""), 1);
  EXPECT_EQ(csiCount("0"), 1);
  EXPECT_EQ(csiCount("12"), 12);
  EXPECT_EQ(csiCount("1;2"), 1);
  EXPECT_EQ(csiCount("99999999999"), 4096);
  EXPECT_TRUE(cursorAtHome("1;1"));
  EXPECT_FALSE(cursorAtHome("2;1"));
}

// zsh's renderings of characters it cannot show stand for the character, where it was typed.
TEST(RecorderShell, Unrender) {
  EXPECT_EQ(unrender("echo a<200b>b", "echo a\u200bb"), "echo a\u200bb");
  EXPECT_EQ(unrender("echo a<200B>b", "echo a\u200bb"), "echo a\u200bb");
  EXPECT_EQ(unrender("echo cafe<0301>", "echo cafe\u0301"), "echo cafe\u0301");
  EXPECT_EQ(unrender("echo nl^\u00c5", "echo nl\u0085"), "echo nl\u0085");
  // Not typed: the text stays as shown.
  EXPECT_EQ(unrender("echo <200b> ^\u00c5", "echo"), "echo <200b> ^\u00c5");
  EXPECT_EQ(unrender("a <b> <12> <zzzz>", "a <b> <12> <zzzz>"), "a <b> <12> <zzzz>");
}

// The widths are glibc's in a UTF-8 locale, the table the remote line editors count with.
TEST(RecorderShell, CellWidthIsGlibcs) {
  const char* saved = std::setlocale(LC_CTYPE, nullptr);
  std::string restore = saved ? saved : "C";
  if (std::setlocale(LC_CTYPE, "C.UTF-8") == nullptr) GTEST_SKIP() << "no C.UTF-8 locale";
  size_t differ = 0;
  for (char32_t c = 0x20; c < 0x110000; c++) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    int want = ::wcwidth(static_cast<wchar_t>(c));
    if (want < 0) want = 1;  // what glibc calls unprintable takes one column on the screen
    if (cellWidth(c) != want && differ++ < 10) ADD_FAILURE() << std::hex << "U+" << static_cast<unsigned>(c) << ": " << cellWidth(c) << " != " << want;
  }
  std::setlocale(LC_CTYPE, restore.c_str());
  EXPECT_EQ(differ, 0u);
  EXPECT_EQ(cellWidth(U'中'), 2);
  EXPECT_EQ(cellWidth(U'\u0301'), 0);
  EXPECT_EQ(cellWidth(U'a'), 1);
}

}  // namespace
}  // namespace korvel::termview::detail
