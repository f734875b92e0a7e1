#include "toolkit/internal/vk/testdata/xwindow.h"

#include <X11/Xlib.h>

namespace vetra::internal::vk::testing {

XWindow::XWindow(const std::string& name, int width, int height) {
  display = XOpenDisplay(name.empty() ? nullptr : name.c_str());
  if (display == nullptr) return;
  window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, unsigned(width), unsigned(height), 0, 0, 0);
  XMapWindow(display, window);
  XSync(display, False);
}

XWindow::~XWindow() {
  if (display == nullptr) return;
  XDestroyWindow(display, window);
  XCloseDisplay(display);
}

}  // namespace vetra::internal::vk::testing
