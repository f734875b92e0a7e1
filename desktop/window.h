// The desktop window: the App's window handle over the toolkit's window, and the UI task that
// owns it and runs its event loop for the rest of the process.
//
//   auto win = std::make_unique<desktopWindow>();   // outlives the App's tasks
//   std::jthread ui([&] { std::fflush(nullptr); std::_Exit(runWindow(*app, *bridge, *win)); });
//   vetra::app::Main();
//
// `runWindow` opens the window (frameless, "Korvel", 1200 × 782 dp at least), asks for it to be
// centred, hands it to the App, starts the start-up tasks (visit report, session restore,
// version check) and loops on the window's events until the window is destroyed (a close
// request waits while the file editor holds unsaved text, for its question): then the
// bridge is closed and the exit status returned (0, or 1 when the window ended on an error,
// which is printed as one line on standard error).
#pragma once

#include "desktop/app.h"
#include "termview/bridge.h"
#include "toolkit/app/app.h"

namespace korvel::desktop {

// The size the window is created with, and its minimum.
inline constexpr dpSize kWindowSize{1200, 782};

class desktopWindow final : public windowHandle {
 public:
  void Invalidate() override { W.Invalidate(); }
  // All the options in one call of the toolkit's window.
  void Option(const windowOptions& o) override;
  void Perform(vetra::io::system::Action a) override { W.Perform(a); }

  vetra::app::Window W;
};

// The UI task's body, on the calling thread; returns the process's exit status. The App's
// window handle is `win` from the start of the loop on; it is cleared before the return.
int runWindow(App& app, termview::Bridge& bridge, desktopWindow& win);

}  // namespace korvel::desktop
