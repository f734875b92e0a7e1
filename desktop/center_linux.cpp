#include "desktop/center_linux.h"

namespace korvel::desktop {

void centerStartup(vetra::app::Window& w) { w.Perform(vetra::io::system::ActionCenter); }

// The toolkit's centre action is all the centring there is for now; the loop already calls
// this with every event, so the work-area placement on X11 can join here without changing it.
void noteStartupWindow(vetra::app::Window&, const vetra::app::Event&) {}

}  // namespace korvel::desktop
