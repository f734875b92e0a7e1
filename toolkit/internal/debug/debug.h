// The toolkit's diagnostic switches, read once per process from DUZAZIREVI: a comma-separated
// list of "text" (the text shaper's font log), "ime" (the input-method log) and "silent" (no
// usage message for unknown entries).
//
//   debug::Parse();                       // the window calls it while initialising
//   if (debug::DebugText.load()) log(...);
#pragma once

#include <atomic>

namespace vetra::internal::debug {

inline std::atomic<bool> DebugText{false};
inline std::atomic<bool> DebugIME{false};

// Reads DUZAZIREVI the first time it is called in the process; later calls do nothing.
void Parse();

}  // namespace vetra::internal::debug
