// Programming errors: a misuse that "stops the program with" a fixed message prints that
// message on standard error and aborts. Tests check these with death tests.
#pragma once

#include <string_view>

namespace base {

[[noreturn]] void panic(std::string_view message);

}  // namespace base
