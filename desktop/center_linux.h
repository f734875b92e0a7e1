// Start-up centring of the main window. The window asks the toolkit to centre it right after
// its options are set; the event loop hands every event to `noteStartupWindow` before it
// handles the event itself.
//
//   centerStartup(win);                       // once, before the first event
//   for (;;) { auto e = win.Event(); noteStartupWindow(win, e); ... }
#pragma once

#include "toolkit/app/app.h"

namespace korvel::desktop {

// Performs the toolkit's centre action on the new window.
void centerStartup(vetra::app::Window& w);
// Sees every event of the window before the loop handles it.
void noteStartupWindow(vetra::app::Window& w, const vetra::app::Event& e);

}  // namespace korvel::desktop
