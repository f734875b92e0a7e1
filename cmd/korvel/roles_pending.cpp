// Placeholders for the roles not in the build yet; see roles.h for how the real ones win.
#include "cmd/korvel/roles.h"

#include <cstdio>
#include <cstdlib>

namespace korvel::desktop {

[[gnu::weak]] void Run(const std::string&) {
  std::fputs("korvel: the desktop window is not in this build yet\n", stderr);
  std::exit(1);
}

}  // namespace korvel::desktop

namespace korvel::termview {

[[gnu::weak]] base::Status RunWindow(const std::string&) {
  return base::Fail("korvel: the terminal window is not in this build yet");
}

}  // namespace korvel::termview
