// The start-up centring against a real X server: Xvfb at 1920 × 1080, windows of the test's own
// made over xcb, and the root's _NET_WORKAREA set by the test.
#include "desktop/center_linux.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

#include <gtest/gtest.h>

#include "tests/fixtures/display/xvfb.h"

namespace korvel::desktop {
namespace {

namespace app = vetra::app;
using detail::workArea;

class CenterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(x.Ok()) << "Xvfb did not start";
    setenv("DISPLAY", x.Name().c_str(), 1);
    c = xcb_connect(nullptr, nullptr);
    ASSERT_FALSE(xcb_connection_has_error(c));
    screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    detail::resetStartup();
  }
  void TearDown() override {
    detail::resetStartup();
    if (c) xcb_disconnect(c);
    unsetenv("DISPLAY");
  }

  // An unmapped top-level window at (5, 5).
  uint32_t window(uint16_t w, uint16_t h) {
    const uint32_t id = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, id, screen->root, 5, 5, w, h, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      screen->root_visual, 0, nullptr);
    xcb_flush(c);
    return id;
  }
  std::pair<int, int> at(uint32_t w) {
    std::unique_ptr<xcb_get_geometry_reply_t, decltype(&std::free)> g(
        xcb_get_geometry_reply(c, xcb_get_geometry(c, w), nullptr), &std::free);
    return g ? std::pair<int, int>{g->x, g->y} : std::pair<int, int>{-1, -1};
  }
  xcb_atom_t workAreaAtom() {
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> a(
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, 13, "_NET_WORKAREA"), nullptr), &std::free);
    return a->atom;
  }
  // The root's _NET_WORKAREA: the values given, as 32-bit cardinals.
  void setArea(std::vector<uint32_t> v) {
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, screen->root, workAreaAtom(), XCB_ATOM_CARDINAL, 32,
                        uint32_t(v.size()), v.data());
    sync();
  }
  void sync() { free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr)); }

  fixtures::display::Xvfb x{1920, 1080};
  xcb_connection_t* c = nullptr;
  xcb_screen_t* screen = nullptr;
};

TEST_F(CenterTest, WorkAreaAndPlacement) {
  // First on a server that never heard of the atom: the whole screen.
  EXPECT_EQ(detail::x11WorkArea(c), (workArea{0, 0, 1920, 1080}));
  const uint32_t w = window(1200, 782);
  ASSERT_TRUE(detail::centerX11Window(w));
  EXPECT_EQ(at(w), (std::pair{360, 149}));

  struct row {
    std::vector<uint32_t> area;
    uint16_t w, h;
    std::optional<workArea> read;
    std::pair<int, int> placed;  // (5, 5): not moved
  };
  const row rows[] = {
      {{}, 1200, 782, workArea{0, 0, 1920, 1080}, {360, 149}},                    // no property
      {{0, 30, 1920}, 1200, 782, workArea{0, 0, 1920, 1080}, {360, 149}},         // under 16 bytes
      {{0, 30, 1920, 1050}, 1200, 782, workArea{0, 30, 1920, 1050}, {360, 164}},
      {{0, 30, 1920, 1050, 9, 9, 9, 9}, 1201, 783, workArea{0, 30, 1920, 1050}, {359, 163}},  // the first desktop
      {{0, 32, 1280, 720}, 1300, 800, workArea{0, 32, 1280, 720}, {0, 32}},       // larger: the corner
      {{100, 0, 0, 720}, 1200, 782, std::nullopt, {5, 5}},                         // width 0: unknown
      {{100, 0, 800, 0}, 1200, 782, std::nullopt, {5, 5}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(::testing::PrintToString(r.area));
    if (r.area.empty()) {
      xcb_delete_property(c, screen->root, workAreaAtom());
      sync();
    } else {
      setArea(r.area);
    }
    EXPECT_EQ(detail::x11WorkArea(c), r.read);
    const uint32_t id = window(r.w, r.h);
    EXPECT_EQ(detail::centerX11Window(id), r.read.has_value());
    EXPECT_EQ(at(id), r.placed);
  }
  // A window that does not exist, and no display at all.
  EXPECT_FALSE(detail::centerX11Window(0x7fffff));
  unsetenv("DISPLAY");
  EXPECT_FALSE(detail::centerX11Window(w));
}

TEST_F(CenterTest, OnceAtTheFirstFramesThatCanAndNeverAgain) {
  app::Window win;  // never started: the events below are the loop's
  const uint32_t w = window(1200, 782);
  setArea({0, 30, 1920, 0});
  noteStartupWindow(win, app::FrameEvent{});  // no window known yet: nothing
  // The id is cut to 32 bits.
  noteStartupWindow(win, app::X11ViewEvent{.Display = this, .Window = (uintptr_t(1) << 32 | w)});
  EXPECT_EQ(detail::startupX11Window(), w);
  // An area of height 0: every frame tries, and nothing moves.
  for (int i = 0; i < 3; i++) {
    noteStartupWindow(win, app::FrameEvent{});
    EXPECT_FALSE(detail::startupCentered());
    EXPECT_EQ(at(w), (std::pair{5, 5}));
  }
  noteStartupWindow(win, app::X11ViewEvent{});  // the zero event of a window's end keeps the id
  EXPECT_EQ(detail::startupX11Window(), w);
  setArea({0, 30, 1920, 1050});
  noteStartupWindow(win, app::FrameEvent{});
  EXPECT_TRUE(detail::startupCentered());
  EXPECT_EQ(at(w), (std::pair{360, 164}));

  // Moved by the user, it stays, whatever comes next.
  const uint32_t to[] = {10, 10};
  xcb_configure_window(c, w, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, to);
  sync();
  const uint32_t other = window(1200, 782);
  noteStartupWindow(win, app::X11ViewEvent{.Display = this, .Window = other});
  for (int i = 0; i < 3; i++) noteStartupWindow(win, app::FrameEvent{});
  EXPECT_EQ(at(w), (std::pair{10, 10}));
  EXPECT_EQ(at(other), (std::pair{5, 5}));
  EXPECT_EQ(detail::startupX11Window(), w);
}

TEST_F(CenterTest, NothingOnWayland) {
  app::Window win;
  const uint32_t w = window(1200, 782);
  setArea({0, 30, 1920, 1050});
  int surface = 0;
  noteStartupWindow(win, app::WaylandViewEvent{.Display = this, .Surface = &surface});
  for (int i = 0; i < 3; i++) noteStartupWindow(win, app::FrameEvent{});
  EXPECT_EQ(detail::startupX11Window(), 0u);
  EXPECT_FALSE(detail::startupCentered());
  EXPECT_EQ(at(w), (std::pair{5, 5}));
}

}  // namespace
}  // namespace korvel::desktop
