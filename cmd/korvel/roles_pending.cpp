// Placeholders for the roles not in the build yet; see roles.h for how the real ones win. The
// desktop role (desktop/app.cpp) is always in the build.
#include "cmd/korvel/roles.h"


namespace korvel::termview {

[[gnu::weak]] base::Status RunWindow(const std::string&) {
  return base::Fail("korvel: the terminal window is not in this build yet");
}

}  // namespace korvel::termview
