/* The native part of the terminal window: one GTK 3 window holding one WebKitGTK 4.1 view that
 * loads the terminal page, with the page's two script message handlers "termClose" and
 * "termTitle". When the view's web process ends, the page is loaded again, which connects its
 * panes anew and tells each pane so; when it ends again before that load finished, the window
 * closes and says why (`ended`). When the hold connection ends (the desktop that started the
 * window is gone, however it ended), the window closes too. The view's web context is
 * ephemeral: nothing of the page (its URL names live sessions) reaches a disk cache. Everything else
 * of the window process (the page hold, the window's size and title from the page URL, the
 * error texts) lives in window.cpp.
 *
 *   struct korvel_term_window w = {.title = "web-1", .url = url, .origin = "http://127.0.0.1:41237",
 *                                  .width = 1100, .height = 700};
 *   korvel_run_term_window(&w);   // returns when the window has closed
 *   if (w.result != 0) ...        // the window could not start
 */
#ifndef KORVEL_TERMVIEW_WINDOW_TERM_WINDOW_H
#define KORVEL_TERMVIEW_WINDOW_TERM_WINDOW_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct korvel_term_window {
  const char* title;  /* window title (UTF-8) */
  const char* url;    /* the page to load */
  const char* origin; /* "http://127.0.0.1:<port>": the only place the view may navigate to */
  int32_t width;      /* default size */
  int32_t height;
  int32_t hold_fd; /* the hold connection to the bridge, watched for its end; -1 for none */
  int32_t result; /* set by the call: 0 after a normal run, 1 when the window could not start */
  int32_t ended;  /* set by the call: why the window closed, one of korvel_term_ended */
};

/* Why a window that ran has closed. */
enum korvel_term_ended {
  KORVEL_TERM_ENDED_CLOSED = 0,   /* the user or the page closed it */
  KORVEL_TERM_ENDED_CRASHED = 1,  /* the page's web process ended again while it was reloaded */
  KORVEL_TERM_ENDED_MEMORY = 2,   /* the same, the second time over its memory limit */
  KORVEL_TERM_ENDED_DESKTOP = 3,  /* the hold connection ended: the desktop is gone */
};

/* Builds the window, loads the page and runs the GTK main loop on the calling thread until the
 * window is destroyed (closed by the user, or by the page through "termClose"). */
void korvel_run_term_window(struct korvel_term_window* w);

/* How the window has its page painted. */
enum korvel_term_paint {
  /* Without hardware acceleration, the emulator with its DOM renderer. */
  KORVEL_TERM_PAINT_SOFTWARE = 0,
  /* The engine's default acceleration, the emulator with its WebGL renderer. */
  KORVEL_TERM_PAINT_ENGINE = 1,
};

/* The painting for a display whose GL names this vendor and renderer (glGetString): software
 * when either names a software rasteriser (llvmpipe, softpipe, swrast, in any case) or when the
 * display has no GL (both NULL); the engine's otherwise.
 *
 *   korvel_term_paint_for("Mesa", "llvmpipe (LLVM 15.0.6, 256 bits)")  // KORVEL_TERM_PAINT_SOFTWARE
 */
enum korvel_term_paint korvel_term_paint_for(const char* gl_vendor, const char* gl_renderer);

#ifdef __cplusplus
}
#endif

#endif
