// What the EGL contexts show of themselves beyond the `context` contract, for tests.
#pragma once

#include "toolkit/app/driver.h"

struct wl_egl_window;

namespace vetra::app::detail {

// The native Wayland EGL window of a context made by the Wayland EGL factory; null for any
// other context.
wl_egl_window* wlEGLWindow(context& c);

}  // namespace vetra::app::detail
