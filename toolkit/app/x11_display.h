// Pieces of the X11 back end that only need a display connection: the atoms the window
// interns, the UI scale from the X resource database, and the error handler that logs an X
// error and lets the event loop go on (Xlib's default handler exits the process, so a request
// that names a window another client destroyed meanwhile would end the program).
//
//   XSetErrorHandler(x11LogError);
//   x11Atoms a = x11InternAtoms(dpy);
//   float scale = x11DetectUIScale(dpy);     // Xft.dpi / 96, else 1
#pragma once

#include <X11/Xlib.h>

namespace vetra::app::detail {

// The atoms of the X11 window, interned together when it is made.
struct x11Atoms {
  Atom utf8string = 0, plaintext = 0, targets = 0, clipboard = 0, primary = 0, passwordManagerHint = 0,
       clipboardContent = 0, evDelWindow = 0, atom = 0, gtk_text_buffer_contents = 0, wmName = 0, wmState = 0,
       wmStateFullscreen = 0, wmActiveWindow = 0, wmStateMaximizedHorz = 0, wmStateMaximizedVert = 0,
       wmMoveResize = 0;
  // The incremental selection transfer's type, for content larger than one request.
  Atom incr = 0;
  // The type of the close request's client message.
  Atom wmProtocols = 0;
};

x11Atoms x11InternAtoms(Display* dpy);

// Sends a format-32 client message about window `about` of the given type to `dest` with the
// event mask (root-window requests use SubstructureRedirect|SubstructureNotify); unused words
// are zero.
void x11SendClientMessage(Display* dpy, ::Window dest, ::Window about, Atom type, const long (&data)[5], long mask);

// The scale of the "Xft.dpi" resource (class "Xft.Dpi") over 96; 1 when the resource manager
// string, the resource or a parsable value is missing.
float x11DetectUIScale(Display* dpy);

// An X error handler: logs one line (request, error code and text, resource) on standard error
// and returns, so the loop goes on.
int x11LogError(Display* dpy, XErrorEvent* e);

}  // namespace vetra::app::detail
