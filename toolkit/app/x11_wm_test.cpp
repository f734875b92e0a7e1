// GoogleTest comes before the header: Xlib defines macros (None, Bool) that clash with its names.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "toolkit/app/x11_wm.h"

#include <X11/Xutil.h>
#include <X11/extensions/Xfixes.h>

#include <string>

#include "tests/fixtures/display/fake_wm.h"
#include "tests/fixtures/display/xvfb.h"

namespace vetra::app::detail {
namespace {

using korvel::fixtures::display::FakeWM;
using korvel::fixtures::display::Xvfb;

TEST(X11WM, TitleStatesAndLimits) {
  Xvfb x(1920, 1080);
  ASSERT_TRUE(x.Ok());
  FakeWM wm(x.Name());
  ASSERT_TRUE(wm.Ok());
  Display* d = XOpenDisplay(x.Name().c_str());
  ASSERT_NE(d, nullptr);
  x11Atoms a = x11InternAtoms(d);
  Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 800, 600, 0, 0, 0);

  x11SetTitle(d, w, a, "Korvel — ✓");
  x11SetSizeLimits(d, w, 200, 100, 0, 0);
  x11SendWMState(d, w, a, true, a.wmStateMaximizedHorz, a.wmStateMaximizedVert);
  x11SendWMState(d, w, a, false, a.wmStateFullscreen, 0);
  XSync(d, False);

  // Read back with Xlib: a tool that prints the property would escape it by its own locale.
  Atom type = 0;
  int format = 0;
  unsigned long n = 0, after = 0;
  unsigned char* name = nullptr;
  ASSERT_EQ(XGetWindowProperty(d, w, a.wmName, 0, 1024, False, AnyPropertyType, &type, &format, &n, &after, &name),
            Success);
  EXPECT_EQ(type, a.utf8string);
  EXPECT_EQ(format, 8);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(name), n), "Korvel — ✓");
  XFree(name);
  XSizeHints h{};
  long supplied = 0;
  ASSERT_NE(XGetWMNormalHints(d, w, &h, &supplied), 0);
  EXPECT_EQ(h.flags & (PMinSize | PMaxSize), PMinSize);
  EXPECT_EQ(h.min_width, 200);
  EXPECT_EQ(h.min_height, 100);

  ASSERT_TRUE(wm.WaitFor([](const auto& ms) { return ms.size() == 2; }));
  auto ms = wm.Messages();
  EXPECT_EQ(ms[0].Type, "_NET_WM_STATE");
  EXPECT_EQ(ms[0].Data, (std::array<uint32_t, 5>{1, uint32_t(a.wmStateMaximizedHorz),
                                                 uint32_t(a.wmStateMaximizedVert), 1, 0}));
  EXPECT_EQ(ms[1].Data, (std::array<uint32_t, 5>{0, uint32_t(a.wmStateFullscreen), 0, 1, 0}));
  XCloseDisplay(d);
}

TEST(X11WM, CursorsByName) {
  Xvfb x(320, 240);
  ASSERT_TRUE(x.Ok());
  Display* d = XOpenDisplay(x.Name().c_str());
  ASSERT_NE(d, nullptr);
  Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 320, 240, 0, 0, 0);
  XMapWindow(d, w);
  XWarpPointer(d, None, w, 0, 0, 0, 0, 100, 100);
  XSync(d, False);
  // The cursor the server shows, by serial: it changes with every cursor the window defines.
  auto serial = [&] {
    XSync(d, False);
    XFixesCursorImage* img = XFixesGetCursorImage(d);
    unsigned long s = img ? img->cursor_serial : 0;
    if (img) XFree(img);
    return s;
  };
  x11Cursor c;
  unsigned long before = serial();
  EXPECT_TRUE(c.Show(d, w, "top_left_corner"));  // a core cursor shape, with or without a theme
  unsigned long corner = serial();
  EXPECT_NE(corner, before);
  // Hiding and showing again must not fail nor leave the pointer hidden for good; the hidden
  // state itself is not visible to a client.
  EXPECT_TRUE(c.Show(d, w, ""));
  EXPECT_TRUE(c.Show(d, w, ""));
  EXPECT_TRUE(c.Show(d, w, "bottom_side"));
  EXPECT_NE(serial(), corner);
  EXPECT_FALSE(c.Show(d, w, "no-such-cursor"));
  XCloseDisplay(d);
}

}  // namespace
}  // namespace vetra::app::detail
