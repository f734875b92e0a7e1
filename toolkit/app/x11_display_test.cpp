// GoogleTest comes before the header: Xlib defines macros (None, Bool) that clash with its names.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "toolkit/app/x11_display.h"

#include <sys/wait.h>

#include <cstdlib>
#include <string>

#include "tests/fixtures/display/xvfb.h"

namespace vetra::app::detail {
namespace {

using korvel::fixtures::display::Xvfb;

int sh(const std::string& display, const std::string& cmd) {
  return std::system(("DISPLAY=" + display + " " + cmd).c_str());
}

TEST(X11Display, ScaleFromXftDpi) {
  Xvfb x(640, 480);
  ASSERT_TRUE(x.Ok());
  struct Case {
    const char* resources;  // nullptr: no RESOURCE_MANAGER at all
    float scale;
  };
  const Case cases[] = {
      {"Xft.dpi:\t144\\n", 1.5f},
      {"Xft.antialias:\t1\\nXft.dpi:\t120\\n", 1.25f},
      {"Xft.dpi:\tbig\\n", 1.0f},
      {"Xft.antialias:\t1\\n", 1.0f},
      {nullptr, 1.0f},
  };
  for (const auto& c : cases) {
    std::string cmd = c.resources ? std::string("xprop -root -f RESOURCE_MANAGER 8s -set RESOURCE_MANAGER \"$(printf '") +
                                        c.resources + "')\""
                                  : std::string("xprop -root -remove RESOURCE_MANAGER");
    ASSERT_EQ(sh(x.Name(), cmd), 0) << cmd;
    // The resource string is read when the connection opens.
    Display* d = XOpenDisplay(x.Name().c_str());
    ASSERT_NE(d, nullptr);
    EXPECT_FLOAT_EQ(x11DetectUIScale(d), c.scale) << (c.resources ? c.resources : "(none)");
    XCloseDisplay(d);
  }
}

TEST(X11Display, ErrorIsLoggedAndTheConnectionGoesOn) {
  Xvfb x(640, 480);
  ASSERT_TRUE(x.Ok());
  Display* d = XOpenDisplay(x.Name().c_str());
  ASSERT_NE(d, nullptr);
  auto old = XSetErrorHandler(x11LogError);
  testing::internal::CaptureStderr();
  XMoveWindow(d, 0x3fffff, 10, 10);  // a window that does not exist
  XSync(d, False);
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_THAT(log, testing::MatchesRegex("x11: X error: request 12\\.0, error 3 \\(BadWindow.*\\), resource 0x3fffff\n"));
  // The connection still works.
  Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 10, 10, 0, 0, 0);
  XWindowAttributes wa;
  EXPECT_NE(XGetWindowAttributes(d, w, &wa), 0);
  XSetErrorHandler(old);
  XCloseDisplay(d);
}

}  // namespace
}  // namespace vetra::app::detail
