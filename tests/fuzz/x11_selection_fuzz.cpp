// The X11 clipboard against hostile clients, on an Xvfb of its own that lives for the run. The
// input is a stream of steps: the window copies texts and pastes, and a second client forges
// SelectionRequest, SelectionNotify and PropertyNotify events (handed to the clipboard as the
// window's loop would), writes and deletes properties, and lets the server's own events through.
// Whatever the stream, the window's own event mask keeps its key and button bits: a transfer
// never replaces it.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tests/fixtures/display/xvfb.h"
#include "toolkit/app/x11_clipboard.h"
#include "toolkit/app/x11_display.h"

namespace {

using vetra::app::detail::x11Atoms;
using vetra::app::detail::x11Clipboard;

constexpr long kOwnMask = KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask;

// Requests that name windows gone or never made fail with X errors: expected here.
int ignoreErrors(Display*, XErrorEvent*) { return 0; }

struct World {
  korvel::fixtures::display::Xvfb x{64, 64};
  Display* own = nullptr;   // the window's connection
  Display* peer = nullptr;  // the hostile client's
  ::Window win = 0, peerWin = 0;
  x11Atoms a;
  Atom extra = 0;  // an atom of the peer's choosing

  World() {
    if (!x.Ok()) __builtin_trap();
    XSetErrorHandler(ignoreErrors);
    own = XOpenDisplay(x.Name().c_str());
    peer = XOpenDisplay(x.Name().c_str());
    if (!own || !peer) __builtin_trap();
    win = XCreateSimpleWindow(own, DefaultRootWindow(own), 0, 0, 10, 10, 0, 0, 0);
    XSelectInput(own, win, kOwnMask);
    peerWin = XCreateSimpleWindow(peer, DefaultRootWindow(peer), 0, 0, 10, 10, 0, 0, 0);
    a = vetra::app::detail::x11InternAtoms(own);
    extra = XInternAtom(own, "KORVEL_FUZZ", False);
    XSync(own, False);
    XSync(peer, False);
  }
  ~World() {
    XCloseDisplay(peer);
    XCloseDisplay(own);
  }
};

World& world() {
  static World w;
  return w;
}

// The input read a byte at a time; zeros once it is used up.
struct Bytes {
  const uint8_t* p;
  size_t n;
  bool empty() const { return n == 0; }
  uint8_t next() {
    if (n == 0) return 0;
    --n;
    return *p++;
  }
  std::string text(size_t len) {
    len = std::min(len, n);
    std::string s(reinterpret_cast<const char*>(p), len);
    p += len;
    n -= len;
    return s;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  World& w = world();
  x11Clipboard cb(w.own, w.win, w.a);
  Bytes in{data, size};
  const ::Window windows[] = {w.win, w.peerWin, DefaultRootWindow(w.own), 0x1fffffff, None};
  const Atom selections[] = {w.a.clipboard, w.a.primary, w.extra, None};
  const Atom targets[] = {w.a.targets, w.a.utf8string, w.a.plaintext, w.a.gtk_text_buffer_contents,
                          w.a.passwordManagerHint, XA_STRING, w.a.incr, w.extra};
  const Atom properties[] = {w.a.clipboardContent, w.extra, None, XA_PRIMARY};
  auto pick = [&](const auto& options) { return options[in.next() % std::size(options)]; };
  auto handle = [&](const XEvent& ev) { (void)cb.Handle(ev); };
  auto orDefault = [](Atom a, Atom fallback) { return a != None ? a : fallback; };

  for (int steps = 0; !in.empty() && steps < 64; ++steps) {
    switch (in.next() % 8) {
      case 0: {  // the window copies: short, or past one request (an incremental transfer)
        const uint8_t len = in.next();
        std::string text = in.text(len % 64);
        if (len & 0x80) text.append(cb.maxChunk() * (1 + len % 3) + len, 'x');
        cb.Write(std::move(text), in.next() & 1, CurrentTime);
        break;
      }
      case 1:  // the window pastes
        (void)cb.Read(CurrentTime);
        break;
      case 2: {  // a forged request
        XEvent ev{};
        ev.xselectionrequest.type = SelectionRequest;
        ev.xselectionrequest.display = w.own;
        ev.xselectionrequest.owner = w.win;
        ev.xselectionrequest.requestor = pick(windows);
        ev.xselectionrequest.selection = pick(selections);
        ev.xselectionrequest.target = pick(targets);
        ev.xselectionrequest.property = pick(properties);
        ev.xselectionrequest.time = CurrentTime;
        handle(ev);
        break;
      }
      case 3: {  // a forged answer to a paste, over a property the peer wrote on the window
        const int format = (in.next() % 3 + 1) * 8;
        const Atom prop = orDefault(pick(properties), w.a.clipboardContent);
        const Atom type = pick(targets);
        const std::string bytes = in.text(in.next() % 64);
        // Xlib takes 16- and 32-bit items as shorts and longs.
        std::vector<short> shorts(bytes.size() / 2);
        std::vector<long> longs(bytes.size() / 4);
        for (size_t i = 0; i < shorts.size(); ++i) shorts[i] = short(bytes[2 * i] | bytes[2 * i + 1] << 8);
        for (size_t i = 0; i < longs.size(); ++i) longs[i] = long(uint8_t(bytes[4 * i])) << 24 | uint8_t(bytes[4 * i + 1]);
        const unsigned char* items = format == 8    ? reinterpret_cast<const unsigned char*>(bytes.data())
                                     : format == 16 ? reinterpret_cast<const unsigned char*>(shorts.data())
                                                    : reinterpret_cast<const unsigned char*>(longs.data());
        const int count = int(format == 8 ? bytes.size() : format == 16 ? shorts.size() : longs.size());
        XChangeProperty(w.peer, w.win, prop, type, format, PropModeReplace, items, count);
        XSync(w.peer, False);
        XEvent ev{};
        ev.xselection.type = SelectionNotify;
        ev.xselection.display = w.own;
        ev.xselection.requestor = w.win;
        ev.xselection.selection = pick(selections);
        ev.xselection.target = pick(targets);
        ev.xselection.property = pick(properties);
        ev.xselection.time = CurrentTime;
        handle(ev);
        break;
      }
      case 4: {  // a forged property change
        XEvent ev{};
        ev.xproperty.type = PropertyNotify;
        ev.xproperty.display = w.own;
        ev.xproperty.window = pick(windows);
        ev.xproperty.atom = pick(properties);
        ev.xproperty.state = in.next() & 1 ? PropertyDelete : PropertyNewValue;
        ev.xproperty.time = CurrentTime;
        handle(ev);
        break;
      }
      case 5:  // the peer deletes a property on its window, as a reader of a transfer does
        XDeleteProperty(w.peer, w.peerWin, orDefault(pick(properties), w.extra));
        XSync(w.peer, False);
        break;
      case 6:  // the peer asks for a conversion for real, or takes CLIPBOARD, or gives it to nobody
        switch (in.next() % 3) {
          case 0:
            XConvertSelection(w.peer, pick(selections), pick(targets), orDefault(pick(properties), w.extra), w.peerWin,
                              CurrentTime);
            break;
          case 1:
            XSetSelectionOwner(w.peer, w.a.clipboard, w.peerWin, CurrentTime);
            break;
          default:
            XSetSelectionOwner(w.peer, w.a.clipboard, None, CurrentTime);
        }
        XSync(w.peer, False);
        break;
      case 7:  // the events the server sent the window meanwhile
        XSync(w.own, False);
        while (XPending(w.own)) {
          XEvent ev;
          XNextEvent(w.own, &ev);
          handle(ev);
        }
        break;
    }
  }
  XSync(w.own, False);
  while (XPending(w.own)) {
    XEvent ev;
    XNextEvent(w.own, &ev);
  }
  XWindowAttributes wa{};
  if (!XGetWindowAttributes(w.peer, w.win, &wa) || (wa.all_event_masks & kOwnMask) != kOwnMask) __builtin_trap();
  // The next input starts from a window that owns nothing and a peer window without a mask.
  XSetSelectionOwner(w.own, w.a.clipboard, None, CurrentTime);
  XSetSelectionOwner(w.own, w.a.primary, None, CurrentTime);
  XSelectInput(w.own, w.peerWin, NoEventMask);
  XSync(w.own, False);
  XSync(w.peer, False);
  while (XPending(w.peer)) {
    XEvent ev;
    XNextEvent(w.peer, &ev);
  }
  return 0;
}
