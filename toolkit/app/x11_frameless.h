// What an undecorated X11 window does in place of the window manager's frame: resize edges
// with their cursors, handing a resize to the window manager (_NET_WM_MOVERESIZE), the Motif
// hint that drops the frame, the double click on a move area, raising and centring.
//
//   int border = x11ResizeBorder(metric.PxPerDp);                // 8 dp, at least 1 px
//   x11BeginResize(dpy, win, atoms, rootX, rootY, edgeSE, 1, e.time);   // the manager runs the resize
//   x11Center(dpy, win, 800, 600);
#pragma once

#include <cstdint>
#include <utility>

// Toolkit headers come before Xlib's, whose macros (None, Bool, Status) would clash with them.
#include "toolkit/io/pointer/cursor.h"

#include "toolkit/app/x11_display.h"

namespace vetra::app::detail {

// The width of the resize edges: max(1, round(8 × pixels per dp)), a zero scale counting as 1.
int x11ResizeBorder(float pxPerDp);
// The cursor shown on an edge code (1 top-left corner, clockwise to 8 left); CursorDefault for 0.
io::pointer::Cursor x11EdgeCursor(int edge);
// Whether a press at pos, t (nanoseconds) completes a double click with the last press on a
// move area (lastAt 0: none): less than 400 ms and less than 6 pixels apart.
bool x11IsDoubleClick(int64_t lastAt, float lastX, float lastY, int64_t t, float x, float y);
// The position that centres a w × h window with the given border on a screen.
std::pair<int, int> x11CenterPos(int screenW, int screenH, int border, int w, int h);

// Writes the Motif hints: only the decorations item, on or off.
void x11SetMotifDecorations(Display* dpy, ::Window w, bool decorated);
// Hands the resize from an edge to the window manager, for the press of button at the root
// position and time: first gives up the pointer grab the press made, so that the manager can
// take the pointer.
void x11BeginResize(Display* dpy, ::Window w, const x11Atoms& a, int rootX, int rootY, int edge, unsigned button,
                    ::Time pressTime);
// Asks the window manager to activate the window, and raises it.
void x11Raise(Display* dpy, ::Window w, const x11Atoms& a);
// Moves the w × h window to the middle of its screen (the whole screen, not the work area).
void x11Center(Display* dpy, ::Window win, int w, int h);

}  // namespace vetra::app::detail
