#include "toolkit/internal/debug/debug.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

namespace vetra::internal::debug {
namespace {

const std::string kUsage =
    "Usage of DUZAZIREVI:\n\tA comma-delimited list of debug subsystems to enable. Currently recognized "
    "systems:\n\n\t- text: text debug info including system font resolution\n\t- silent: silence this usage "
    "message even if DUZAZIREVI contains invalid content\n";

// Runs Parse twice in a child process with DUZAZIREVI set to value (or unset for nullptr), then
// changes the variable and parses again. The exit status tells the switches and what was
// printed: bit 0 DebugText, bit 1 DebugIME, bit 2 the usage exactly once, bit 3 anything else.
int parseInChild(const char* value) {
  if (value) setenv("DUZAZIREVI", value, 1);
  else unsetenv("DUZAZIREVI");
  std::FILE* capture = std::tmpfile();
  dup2(fileno(capture), 2);
  Parse();
  Parse();
  setenv("DUZAZIREVI", "text,ime,bogus", 1);
  Parse();
  std::fflush(stderr);
  std::string out;
  std::rewind(capture);
  for (int ch; (ch = std::fgetc(capture)) != EOF;) out += char(ch);
  int status = (DebugText.load() ? 1 : 0) | (DebugIME.load() ? 2 : 0);
  if (out == kUsage) status |= 4;
  else if (!out.empty()) status |= 8;
  std::_Exit(status);
}

TEST(Debug, ParsesTheVariableOnce) {
  struct Case {
    const char* value;
    int status;
  } cases[] = {
      {nullptr, 0},
      {"text,ime", 3},
      {"text,foo", 1 | 4},
      {"foo,silent", 0},
      {"", 4},
      {"text,", 1 | 4},
      {"TEXT", 4},
      {"ime", 2},
      {"silent,text, ime", 1},
  };
  for (const Case& c : cases) {
    EXPECT_EXIT(parseInChild(c.value), testing::ExitedWithCode(c.status), "") << (c.value ? c.value : "(unset)");
  }
}

}  // namespace
}  // namespace vetra::internal::debug
