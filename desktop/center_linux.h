// Start-up centring of the main window on the usable part of the screen. The window asks the
// toolkit to centre it right after its options are set; the event loop hands every event to
// `noteStartupWindow` before it handles the event itself.
//
//   centerStartup(win);                       // once, before the first event
//   for (;;) { auto e = win.Event(); noteStartupWindow(win, e); ... }
//
// On X11 the toolkit reports the window's id; from the first frame after that, the window is
// moved to the centre of the root window's work area (_NET_WORKAREA, which leaves out panels
// and docks), one attempt per frame until one succeeds, then never again: a window the user
// moved or resized stays where it is. Each attempt is one short connection of its own to the
// display that DISPLAY names. Every failure is silent. On Wayland no X11 window is reported and
// nothing beyond the toolkit's centre action happens.
#pragma once

#include <cstdint>
#include <optional>

#include "toolkit/app/app.h"

struct xcb_connection_t;

namespace korvel::desktop {

// Performs the toolkit's centre action on the new window.
void centerStartup(vetra::app::Window& w);
// Sees every event of the window before the loop handles it. Window's task only.
void noteStartupWindow(vetra::app::Window& w, const vetra::app::Event& e);

namespace detail {

// A rectangle of the root window in pixels.
struct workArea {
  int64_t x = 0, y = 0, width = 0, height = 0;
  friend bool operator==(const workArea&, const workArea&) = default;
};

// The first screen's work area on the connection: the first desktop's _NET_WORKAREA; the whole
// first screen when the atom or the property is missing or short; nothing when the screen is
// missing or the area's width or height is 0.
std::optional<workArea> x11WorkArea(xcb_connection_t* c);
// Moves the X11 window to the centre of the work area on a connection of its own, never above
// or left of the area; whether the server took the move.
bool centerX11Window(uint32_t window);

// The window id noteStartupWindow took from the toolkit (0 while unknown), and whether the
// window was centred.
uint32_t startupX11Window();
bool startupCentered();
// Forgets both, as at the start of the process.
void resetStartup();

}  // namespace detail

}  // namespace korvel::desktop
