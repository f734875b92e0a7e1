#include "toolkit/app/x11_frameless.h"

#include <algorithm>
#include <cmath>

namespace vetra::app::detail {

namespace pointer = io::pointer;

int x11ResizeBorder(float pxPerDp) {
  double s = pxPerDp == 0 ? 1.0 : double(pxPerDp);
  return std::max(1, int(std::round(8 * s)));
}

pointer::Cursor x11EdgeCursor(int edge) {
  static constexpr pointer::Cursor cursors[] = {
      pointer::CursorDefault,         pointer::CursorNorthWestResize, pointer::CursorNorthResize,
      pointer::CursorNorthEastResize, pointer::CursorEastResize,      pointer::CursorSouthEastResize,
      pointer::CursorSouthResize,     pointer::CursorSouthWestResize, pointer::CursorWestResize,
  };
  return edge >= 0 && edge <= 8 ? cursors[edge] : pointer::CursorDefault;
}

bool x11IsDoubleClick(int64_t lastAt, float lastX, float lastY, int64_t t, float x, float y) {
  if (lastAt == 0 || t - lastAt >= 400'000'000) return false;
  float dx = x - lastX, dy = y - lastY;
  return dx * dx + dy * dy < 36;
}

std::pair<int, int> x11CenterPos(int screenW, int screenH, int border, int w, int h) {
  return {(screenW - border - w) / 2, (screenH - border - h) / 2};
}

void x11SetMotifDecorations(Display* dpy, ::Window w, bool decorated) {
  Atom hints = XInternAtom(dpy, "_MOTIF_WM_HINTS", False);
  if (hints == None) return;
  // flags (decorations valid), functions, decorations, input mode, status.
  long items[5] = {2, 0, decorated ? 1 : 0, 0, 0};
  XChangeProperty(dpy, w, hints, hints, 32, PropModeReplace, reinterpret_cast<unsigned char*>(items), 5);
}

namespace {
constexpr long kRootMask = SubstructureRedirectMask | SubstructureNotifyMask;
}  // namespace

void x11BeginResize(Display* dpy, ::Window w, const x11Atoms& a, int rootX, int rootY, int edge, unsigned button,
                    Time pressTime) {
  // The press grabbed the pointer for this window; while that grab holds, the manager cannot
  // take the pointer and the resize never starts.
  XUngrabPointer(dpy, pressTime);
  // The directions number the edges as the edge codes do, one lower; 1 says an application asks.
  x11SendClientMessage(dpy, DefaultRootWindow(dpy), w, a.wmMoveResize, {rootX, rootY, edge - 1, long(button), 1},
                       kRootMask);
  XFlush(dpy);
}

void x11Raise(Display* dpy, ::Window w, const x11Atoms& a) {
  x11SendClientMessage(dpy, DefaultRootWindow(dpy), w, a.wmActiveWindow, {0, 0, 0, 0, 0}, kRootMask);
  XMapRaised(dpy, w);
}

void x11Center(Display* dpy, ::Window win, int w, int h) {
  int screen = DefaultScreen(dpy);
  XWindowAttributes wa{};
  XGetWindowAttributes(dpy, win, &wa);
  auto [x, y] = x11CenterPos(XDisplayWidth(dpy, screen), XDisplayHeight(dpy, screen), wa.border_width, w, h);
  XMoveResizeWindow(dpy, win, x, y, unsigned(w), unsigned(h));
}

}  // namespace vetra::app::detail
