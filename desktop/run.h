// The desktop role of the program: what the entry runs when no other role is asked for.
//
//   // cmd/korvel/entry.cpp
//   desktop::Run(serviceURL);  // does not return
#pragma once

#include <string>

namespace korvel::desktop {

// Installs the desktop entry, makes the service client, starts the terminal bridge, opens the
// window and runs it; never returns (the process ends with the window, or with status 1 when
// the start fails).
[[noreturn]] void Run(const std::string& serviceURL);

}  // namespace korvel::desktop
