// An X window for the tests, made in a file of its own: Xlib's header defines macros (Status,
// None, Bool) that clash with the rest of the code.
#pragma once

#include <string>

#include "toolkit/internal/vk/vk.h"

namespace vetra::internal::vk::testing {

// A mapped window of width × height on the display (empty name: DISPLAY), closed when the
// owner goes; display is null when the server could not be reached.
struct XWindow {
  XWindow(const std::string& name, int width, int height);
  ~XWindow();
  XWindow(const XWindow&) = delete;
  XWindow& operator=(const XWindow&) = delete;
  Display* display = nullptr;
  Window window = 0;
};

}  // namespace vetra::internal::vk::testing
