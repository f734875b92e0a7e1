#include "toolkit/app/x11_input.h"

#include <X11/XKBlib.h>
#include <X11/Xlib-xcb.h>
#include <xkbcommon/xkbcommon-x11.h>

namespace vetra::app::detail {

namespace pointer = io::pointer;
namespace key = io::key;

base::Result<void> x11UpdateXkbKeymap(Display* dpy, xkb::Context& ctx) {
  ctx.DestroyKeymapState();
  xcb_connection_t* conn = XGetXCBConnection(dpy);
  if (!conn) return std::unexpected(base::Error("x11: XGetXCBConnection failed"));
  int32_t device = xkb_x11_get_core_keyboard_device_id(conn);
  if (device == -1) return std::unexpected(base::Error("x11: xkb_x11_get_core_keyboard_device_id failed"));
  xkb_keymap* km = xkb_x11_keymap_new_from_device(ctx.Ctx, conn, device, XKB_KEYMAP_COMPILE_NO_FLAGS);
  if (!km) return std::unexpected(base::Error("x11: xkb_x11_keymap_new_from_device failed"));
  xkb_state* st = xkb_x11_state_new_from_device(km, conn, device);
  if (!st) {
    xkb_keymap_unref(km);
    return std::unexpected(base::Error("x11: xkb_x11_state_new_from_device failed"));
  }
  ctx.SetKeymap(km, st);
  return {};
}

base::Result<int> x11SelectXkbEvents(Display* dpy) {
  int opcode = 0, eventBase = 0, errorBase = 0, major = 1, minor = 0;
  if (!XkbQueryExtension(dpy, &opcode, &eventBase, &errorBase, &major, &minor)) {
    return std::unexpected(base::Error("x11: XkbQueryExtension failed"));
  }
  const unsigned mask = XkbNewKeyboardNotifyMask | XkbMapNotifyMask | XkbStateNotifyMask;
  if (!XkbSelectEvents(dpy, XkbUseCoreKbd, mask, mask)) {
    return std::unexpected(base::Error("x11: XkbSelectEvents failed"));
  }
  return eventBase;
}

base::Result<void> x11HandleXkbEvent(Display* dpy, xkb::Context& ctx, const XEvent& ev) {
  const auto& any = reinterpret_cast<const XkbAnyEvent&>(ev);
  switch (any.xkb_type) {
    case XkbNewKeyboardNotify:
    case XkbMapNotify:
      return x11UpdateXkbKeymap(dpy, ctx);
    case XkbStateNotify: {
      const auto& st = reinterpret_cast<const XkbStateNotifyEvent&>(ev);
      ctx.UpdateMask(st.base_mods, st.latched_mods, st.locked_mods, uint32_t(st.base_group),
                     uint32_t(st.latched_group), uint32_t(st.locked_group));
      return {};
    }
    default:
      return {};
  }
}

std::optional<x11Button> x11ButtonOf(unsigned button, bool press, key::Modifiers mods) {
  x11Button b{.Kind = press ? pointer::Press : pointer::Release, .Button = {}, .Scroll = {}};
  const bool shiftOnly = mods == key::ModShift;
  switch (button) {
    case 1: b.Button = pointer::ButtonPrimary; return b;
    case 2: b.Button = pointer::ButtonTertiary; return b;
    case 3: b.Button = pointer::ButtonSecondary; return b;
    case 8: b.Button = pointer::ButtonQuaternary; return b;
    case 9: b.Button = pointer::ButtonQuinary; return b;
    case 4: case 5: case 6: case 7:
      b.Kind = pointer::Scroll;
      if (button == 4 || button == 5) {
        float d = button == 4 ? -10 : 10;
        (shiftOnly ? b.Scroll.X : b.Scroll.Y) = d;
      } else {
        b.Scroll.X = button == 6 ? -20 : 20;
      }
      return b;
    default:
      return std::nullopt;
  }
}

bool x11IsCloseRequest(const XClientMessageEvent& ev, const x11Atoms& a) {
  return ev.message_type == a.wmProtocols && ev.format == 32 && Atom(ev.data.l[0]) == a.evDelWindow;
}

}  // namespace vetra::app::detail
