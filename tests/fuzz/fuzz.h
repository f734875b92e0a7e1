// What every fuzz target shares. A target defines
//   extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
// and is built twice: with clang and libFuzzer for fuzzing (scripts/fuzz), and with the test
// preset's compiler and replay_main.cpp, which runs it over its seed corpus as a test.
//
// Misuse of the toolkit stops the program through base::panic. For inputs that are meant to be
// refused that way (corrupt op lists), a target links panic_throws.cpp, which turns the stop
// into a fuzz::Panic exception it catches: a refused input is not a finding, a memory error or
// a hang still is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace fuzz {

struct Panic : std::runtime_error {
  using std::runtime_error::runtime_error;
};

}  // namespace fuzz
