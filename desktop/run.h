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

// Ends the running desktop the way a close of its window does (its end steps: the command
// reports kept, the terminal windows and the bridge closed), without asking about unsaved text;
// from any thread (the entry's signal thread). Before the window is up, or when the window does
// not end within a few seconds, the reports are stopped and the process ends at once (the
// journal holds what waits). A second call ends it at once.
void End();
// Whether End was called: the window's close request is then let through.
bool Ending();

}  // namespace korvel::desktop
