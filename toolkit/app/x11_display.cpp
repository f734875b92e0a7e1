#include "toolkit/app/x11_display.h"

#include <X11/Xresource.h>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>

#include <fmt/format.h>

namespace vetra::app::detail {

x11Atoms x11InternAtoms(Display* dpy) {
  x11Atoms a;
  struct {
    const char* name;
    Atom* field;
  } const table[] = {
      {"UTF8_STRING", &a.utf8string},
      {"text/plain;charset=utf-8", &a.plaintext},
      {"GTK_TEXT_BUFFER_CONTENTS", &a.gtk_text_buffer_contents},
      {"WM_DELETE_WINDOW", &a.evDelWindow},
      {"CLIPBOARD", &a.clipboard},
      {"PRIMARY", &a.primary},
      {"CLIPBOARD_CONTENT", &a.clipboardContent},
      {"ATOM", &a.atom},
      {"TARGETS", &a.targets},
      {"x-kde-passwordManagerHint", &a.passwordManagerHint},
      {"_NET_WM_NAME", &a.wmName},
      {"_NET_WM_STATE", &a.wmState},
      {"_NET_WM_STATE_FULLSCREEN", &a.wmStateFullscreen},
      {"_NET_ACTIVE_WINDOW", &a.wmActiveWindow},
      {"_NET_WM_STATE_MAXIMIZED_HORZ", &a.wmStateMaximizedHorz},
      {"_NET_WM_STATE_MAXIMIZED_VERT", &a.wmStateMaximizedVert},
      {"_NET_WM_MOVERESIZE", &a.wmMoveResize},
      {"INCR", &a.incr},
      {"WM_PROTOCOLS", &a.wmProtocols},
  };
  for (const auto& t : table) *t.field = XInternAtom(dpy, t.name, False);
  return a;
}

void x11SendClientMessage(Display* dpy, ::Window dest, ::Window about, Atom type, const long (&data)[5], long mask) {
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.display = dpy;
  ev.xclient.window = about;
  ev.xclient.message_type = type;
  ev.xclient.format = 32;
  for (int i = 0; i < 5; ++i) ev.xclient.data.l[i] = data[i];
  XSendEvent(dpy, dest, False, mask, &ev);
}

float x11DetectUIScale(Display* dpy) {
  XrmInitialize();  // idempotent; the window also calls it once at start
  const char* rms = XResourceManagerString(dpy);
  if (!rms) return 1;
  XrmDatabase db = XrmGetStringDatabase(rms);
  if (!db) return 1;
  float scale = 1;
  char* type = nullptr;
  XrmValue value{};
  if (XrmGetResource(db, "Xft.dpi", "Xft.Dpi", &type, &value) && type && std::strcmp(type, "String") == 0 &&
      value.addr) {
    std::string s(value.addr);
    float dpi = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), dpi);
    if (ec == std::errc() && end == s.data() + s.size()) scale = dpi / 96;
  }
  XrmDestroyDatabase(db);
  return scale;
}

int x11LogError(Display* dpy, XErrorEvent* e) {
  char text[256] = {};
  XGetErrorText(dpy, e->error_code, text, sizeof(text));
  fmt::print(stderr, "x11: X error: request {}.{}, error {} ({}), resource 0x{:x}\n", int(e->request_code),
             int(e->minor_code), int(e->error_code), text, e->resourceid);
  return 0;
}

}  // namespace vetra::app::detail
