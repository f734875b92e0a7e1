// GoogleTest comes before the header: Xlib defines macros (None, Bool) that clash with its names.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "toolkit/app/x11_frameless.h"

#include <X11/Xatom.h>

#include "tests/fixtures/display/fake_wm.h"
#include "tests/fixtures/display/xvfb.h"

namespace vetra::app::detail {
namespace {

using korvel::fixtures::display::FakeWM;
using korvel::fixtures::display::RootMessage;
using korvel::fixtures::display::Xvfb;

TEST(X11Frameless, Thresholds) {
  const std::pair<float, int> borders[] = {{1, 8}, {1.25f, 10}, {1.5f, 12}, {0.05f, 1}, {0, 8}, {0.0625f, 1}};
  for (auto [scale, px] : borders) EXPECT_EQ(x11ResizeBorder(scale), px) << scale;

  struct Click {
    int64_t lastAt;
    float lastX, lastY;
    int64_t t;
    float x, y;
    bool dbl;
  };
  const int64_t ms = 1'000'000;
  const Click clicks[] = {
      {1000 * ms, 100, 100, 1300 * ms, 105, 100, true},   // 300 ms, 5 px
      {1000 * ms, 100, 100, 1300 * ms, 106, 100, false},  // 6 px: squared distance 36
      {1000 * ms, 100, 100, 1300 * ms, 104, 104, true},   // squared distance 32
      {1000 * ms, 100, 100, 1399 * ms, 100, 100, true},
      {1000 * ms, 100, 100, 1400 * ms, 100, 100, false},  // 400 ms exactly
      {0, 0, 0, 300 * ms, 0, 0, false},                   // no first press
  };
  for (const auto& c : clicks) {
    EXPECT_EQ(x11IsDoubleClick(c.lastAt, c.lastX, c.lastY, c.t, c.x, c.y), c.dbl) << c.t << " " << c.x << "," << c.y;
  }

  EXPECT_EQ(x11CenterPos(1920, 1080, 0, 800, 600), std::make_pair(560, 240));
  EXPECT_EQ(x11CenterPos(1920, 1080, 1, 801, 601), std::make_pair(559, 239));
  EXPECT_EQ(x11CenterPos(640, 480, 0, 800, 600), std::make_pair(-80, -60));  // truncated toward zero

  EXPECT_EQ(x11EdgeCursor(0), io::pointer::CursorDefault);
  EXPECT_EQ(x11EdgeCursor(1), io::pointer::CursorNorthWestResize);
  EXPECT_EQ(x11EdgeCursor(5), io::pointer::CursorSouthEastResize);
  EXPECT_EQ(x11EdgeCursor(8), io::pointer::CursorWestResize);
}

TEST(X11Frameless, WindowManagerRequests) {
  Xvfb x(1920, 1080);
  ASSERT_TRUE(x.Ok());
  FakeWM wm(x.Name());
  ASSERT_TRUE(wm.Ok());
  Display* d = XOpenDisplay(x.Name().c_str());
  ASSERT_NE(d, nullptr);
  x11Atoms a = x11InternAtoms(d);
  Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 800, 600, 0, 0, 0);
  XSelectInput(d, w, StructureNotifyMask);

  x11SetMotifDecorations(d, w, false);
  Atom type;
  int format;
  unsigned long n, after;
  unsigned char* prop = nullptr;
  Atom hints = XInternAtom(d, "_MOTIF_WM_HINTS", True);
  ASSERT_EQ(XGetWindowProperty(d, w, hints, 0, 5, False, AnyPropertyType, &type, &format, &n, &after, &prop), Success);
  ASSERT_EQ(n, 5u);
  EXPECT_EQ(type, hints);
  EXPECT_EQ(format, 32);
  auto* items = reinterpret_cast<long*>(prop);
  EXPECT_EQ(std::vector<long>(items, items + 5), (std::vector<long>{2, 0, 0, 0, 0}));
  XFree(prop);

  x11Raise(d, w, a);  // maps the window through the manager
  XEvent ev;
  do XNextEvent(d, &ev);
  while (ev.type != MapNotify);

  x11BeginResize(d, w, a, 3, 3, 1, 1, CurrentTime);
  x11BeginResize(d, w, a, 400, 596, 6, 1, CurrentTime);
  ASSERT_TRUE(wm.WaitFor([](const auto& ms) { return ms.size() == 3; }));
  auto ms = wm.Messages();
  EXPECT_EQ(ms[0].Type, "_NET_ACTIVE_WINDOW");
  EXPECT_EQ(ms[0].Data, (std::array<uint32_t, 5>{}));
  for (const auto& m : ms) {
    EXPECT_EQ(m.Window, uint32_t(w));
    EXPECT_EQ(m.Format, 32);
  }
  EXPECT_EQ(ms[1].Type, "_NET_WM_MOVERESIZE");
  EXPECT_EQ(ms[1].Data, (std::array<uint32_t, 5>{3, 3, 0, 1, 1}));
  EXPECT_EQ(ms[2].Data, (std::array<uint32_t, 5>{400, 596, 5, 1, 1}));

  x11Center(d, w, 800, 600);
  XFlush(d);
  do XNextEvent(d, &ev);
  while (!(ev.type == ConfigureNotify && ev.xconfigure.x == 560 && ev.xconfigure.y == 240));
  Window root;
  int gx, gy;
  unsigned gw, gh, gb, gd;
  XGetGeometry(d, w, &root, &gx, &gy, &gw, &gh, &gb, &gd);
  EXPECT_EQ(std::vector<int>({gx, gy, int(gw), int(gh)}), std::vector<int>({560, 240, 800, 600}));
  XCloseDisplay(d);
}

}  // namespace
}  // namespace vetra::app::detail
