// Input pieces of the X11 window: the server's keyboard as an xkb keymap, X pointer buttons as
// the toolkit's buttons and scrolls, and the check that a client message is a real close
// request.
//
//   if (auto st = x11UpdateXkbKeymap(dpy, *xkb); !st) log(st.error());
//   if (auto b = x11ButtonOf(ev.xbutton.button, ev.type == ButtonPress, xkb->Modifiers())) ...
//   if (x11IsCloseRequest(ev.xclient, atoms)) ...
#pragma once

#include <optional>

// Toolkit headers come before Xlib's, whose macros (None, Bool, Status) would clash with them.
#include "base/error.h"
#include "toolkit/app/internal/xkb/xkb.h"
#include "toolkit/f32/f32.h"
#include "toolkit/io/key/modifiers.h"
#include "toolkit/io/pointer/kinds.h"

#include "toolkit/app/x11_display.h"

namespace vetra::app::detail {

// Checks for the XKB extension (1.0) and selects its new-keyboard, map and state notifications
// on the core keyboard; returns the extension's event type base.
[[nodiscard]] base::Result<int> x11SelectXkbEvents(Display* dpy);

// Handles an event of the XKB extension (type == eventBase): a new keyboard or a map change
// reloads the keymap (after a failure the keyboard has no keymap until the next one), a state
// change updates the modifier and group masks. Returns the reload's error, if any.
[[nodiscard]] base::Result<void> x11HandleXkbEvent(Display* dpy, xkb::Context& ctx, const XEvent& ev);

// Replaces the context's keymap and state with the server's core keyboard. The old pair is
// dropped first, so after an error the keyboard has no keymap.
[[nodiscard]] base::Result<void> x11UpdateXkbKeymap(Display* dpy, xkb::Context& ctx);

struct x11Button {
  io::pointer::Kind Kind{};
  io::pointer::Buttons Button{};  // none for a scroll
  f32::Point Scroll{};
};

// What an X button press or release becomes; nothing for buttons beyond 9. The press and the
// release of a wheel button (4 to 7) are both a scroll: the server reports one notch as the
// two, so a notch scrolls twice the step.
std::optional<x11Button> x11ButtonOf(unsigned button, bool press, io::key::Modifiers mods);

// A close request: type WM_PROTOCOLS, format 32, first word WM_DELETE_WINDOW. Any client can
// send the window a client message; only this form asks it to close.
bool x11IsCloseRequest(const XClientMessageEvent& ev, const x11Atoms& a);

}  // namespace vetra::app::detail
