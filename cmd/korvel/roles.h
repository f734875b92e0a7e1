// The two roles the entry hands over to, owned by other directories.
//
// The program entry calls the desktop's Run and the terminal window's RunWindow by these
// declarations. Until a directory defines its role, the entry links with a placeholder
// (roles_pending.cpp, library korvel_cmd_pending) that says on standard error that the role is
// not in the build yet and ends the process with status 1.
//
// How the real definition takes over, with nothing to edit here: the placeholders are weak
// symbols in an archive of their own that the link line lists after korvel_desktop and
// korvel_termview (when those targets exist). The linker takes an archive member only for a
// symbol that is still undefined, so it finds the real Run or RunWindow first when the
// library defines it, and falls back to the placeholder when it does not; and should both end
// up in the link, the strong definition wins over the weak one. A real definition must match
// the declaration below exactly (namespace, name, parameter types), or it is a different
// symbol and the placeholder stays.
//
//   // desktop/app.cpp
//   #include "cmd/korvel/roles.h"
//   namespace korvel::desktop { [[noreturn]] void Run(const std::string& serviceURL) { ... } }
#pragma once

#include <string>

#include "base/error.h"

namespace korvel::desktop {

// Installs the desktop entry, makes the service client, starts the terminal bridge, opens the
// window and runs it; never returns (the process ends with the window, or with status 1 when
// the start fails).
[[noreturn]] void Run(const std::string& serviceURL);

}  // namespace korvel::desktop

namespace korvel::termview {

// Shows the terminal window for one page of the loopback bridge and returns when it closes.
[[nodiscard]] base::Status RunWindow(const std::string& pageURL);

}  // namespace korvel::termview
