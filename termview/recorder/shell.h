// Text rules the command recorder applies to shell command lines and terminal output.
//
// Everything here is a pure function on bytes, shared by the recorder's typed-input side, its
// screen model and its echo capture:
//   - whether an assembled command line will make the shell ask for another line
//     (`commandOpen`: a trailing backslash, an open quote, a pending here-document, an open
//     block, a trailing connector);
//   - how a shell prompt is recognised at the start of a screen line (`shellPromptCut`) and what
//     command follows it (`visibleCommand`), and whether an output line shows a prompt
//     (`lineHasPrompt`);
//   - escape stripping, the base64 command line of the shell's "E" marker, and counting and
//     cutting text in code points (an invalid byte counts as one).
//
//   using namespace korvel::termview::detail;
//   commandOpen("for f in *; do");                  // true: the shell waits for "done"
//   shellPromptCut("u@h:~$ ls") > 0;                // true
//   visibleCommand("u@h:~$ ls -l");                 // "ls -l"
//   decodeCommand("bHMgLWw=");                      // "ls -l"
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace korvel::termview::detail {

// --- multi-line commands ---------------------------------------------------------------------

// True when the shell will ask for more lines after `text` (the lines submitted so far, joined
// by "\n").
bool commandOpen(std::string_view text);
// After dropping trailing spaces and tabs, `text` ends in an odd number of backslashes.
bool trailingEscape(std::string_view text);
// The quote scan ends inside a single or double quote.
bool unclosedQuote(std::string_view text);
// The here-document delimiter a line opens, or empty.
std::string heredocWord(std::string_view line);
// A here-document opened by one of the lines has not seen its delimiter line yet.
bool heredocPending(std::string_view text);
// The words of `text` outside quotes; "(", ")", "{" and "}" are words of their own, and every
// ";" or line break is a word ";".
std::vector<std::string> shellWords(std::string_view text);
// More block openers ("(", "{", if, for, case, until, while, and fish's begin and switch) than
// closers (")", "}", fi, done, esac, and fish's end), keywords counted where a command starts.
bool blockPending(std::string_view text);
// Ends in "&&", "||", "|", or the word do, then, else or elif.
bool endsWithConnector(std::string_view text);

// --- prompts ---------------------------------------------------------------------------------

// The whole of `s` (leading blanks and trailing CRs aside) is a prompt.
bool isBarePrompt(std::string_view s);
// Length of the shortest prefix of `s` (at most 256 bytes) that is a bare prompt; 0 for none.
size_t promptCut(std::string_view s);
// Length of the shell prompt at the start of a screen line, escape sequences and overwritten
// text (before the last CR) aside; 0 when the line starts with no shell prompt. Callers only ask
// whether it is positive.
size_t shellPromptCut(std::string_view line);
// The command shown after the prompt of a screen line (the whole line when it has no prompt),
// without a continuation prompt "> ".
std::string visibleCommand(std::string_view line);
// An output line that shows a shell prompt somewhere near its start.
bool lineHasPrompt(std::string_view line);
// A shell prompt with nothing typed after it.
bool freshPrompt(std::string_view line);

// --- bytes and text --------------------------------------------------------------------------

// Length of the escape sequence with intermediate bytes at the start of `s` (an ESC followed by
// a byte 0x20–0x2F): ESC, every byte 0x20–0x2F, then one final byte 0x30–0x7E, as in ESC ( B or
// ESC # 8. A byte that can be neither ends the sequence before it (it is not part of it); 0 when
// `s` ends before the final byte.
size_t intermediateEscapeLen(std::string_view s);
// A copy of `s` without escape sequences: CSI (ESC "[" … final byte), OSC (ESC "]" … BEL or
// ESC, a following "\" included), sequences with intermediate bytes (intermediateEscapeLen) and
// other two-byte sequences; an unterminated sequence is removed to the end, a lone ESC as the
// very last byte is kept.
std::string stripANSI(std::string_view s);
// `s` itself when it holds no ESC, otherwise stripANSI(s) stored in `scratch`.
std::string_view withoutEscapes(std::string_view s, std::string& scratch);

// The command line of an "E;" marker: base64 (padded or not, white space ignored) that decodes
// to valid UTF-8; empty otherwise.
std::string decodeCommand(std::string_view payload);

// Code points in `s`; every byte that is not part of a valid UTF-8 sequence counts as one.
size_t runeCount(std::string_view s);
// Byte offset of code point `col` in `s` (s.size() when `s` is shorter).
size_t colOffset(std::string_view s, size_t col);
// The first `n` code points of `s` (empty for n < 1).
std::string cutRunes(std::string_view s, long n);
// Splits an unfinished UTF-8 sequence (1 to 3 bytes) off the end of `s`: returns the length of
// what stays; the rest is the unfinished character.
size_t splitPartialRune(std::string_view s);
// `shown` with the renderings a line editor gives characters it cannot show (zsh's "<200B>": the
// code point in hexadecimal between angle brackets) turned back into the character, where that
// character is among the bytes `typed`.
std::string unrender(std::string_view shown, std::string_view typed);
// `output` without a first line that repeats `command`.
std::string stripLeadingCommand(std::string_view output, std::string_view command);

// The count of a control sequence's parameter text: digits only, else 1; 0 or empty is 1; at most
// 4096.
int csiCount(std::string_view params);
// The parameter text of a cursor placement puts the cursor at row 1, column 1.
bool cursorAtHome(std::string_view params);

// The columns a character takes on the terminal, as glibc's wcwidth in a UTF-8 locale gives
// them (0, 1 or 2; characters it calls unprintable take 1).
int cellWidth(char32_t c);

// White space only (or empty).
bool isBlank(std::string_view s);
// `s` without trailing "\n" bytes.
std::string_view trimTrailingNL(std::string_view s);
// `s` without surrounding white space.
std::string_view trimSpace(std::string_view s);

}  // namespace korvel::termview::detail
