#include "toolkit/internal/debug/debug.h"

#include <cstdlib>

#include <gtest/gtest.h>

namespace vetra::internal::debug {
namespace {

// Each case runs in a child process, since parsing happens once per process.
struct Case {
  const char* value;  // nullptr: unset
  bool text, ime, usage;
};

void RunCase(const Case& c) {
  if (c.value) setenv("DUZAZIREVI", c.value, 1);
  else unsetenv("DUZAZIREVI");
  Parse();
  setenv("DUZAZIREVI", "text,ime", 1);
  Parse();  // no effect the second time
  std::exit(DebugText.load() == c.text && DebugIME.load() == c.ime ? 0 : 1);
}

TEST(Debug, ParsesTheVariableOnce) {
  const Case cases[] = {
      {nullptr, false, false, false}, {"text,ime", true, true, false}, {"text,foo", true, false, true},
      {"foo,silent", false, false, false}, {"", false, false, true},  {"text,", true, false, true},
      {"TEXT", false, false, true},
  };
  for (const Case& c : cases) {
    EXPECT_EXIT(RunCase(c), testing::ExitedWithCode(0), c.usage ? "^Usage of DUZAZIREVI:\n\tA comma-delimited list" : "^$") << (c.value ? c.value : "(unset)");
  }
}

}  // namespace
}  // namespace vetra::internal::debug
