// The Wayland back end's text input with a real input method: fcitx5 and its pinyin behind a
// headless sway (text-input-v3 to the window, input-method-v2 to fcitx5), the keys typed
// through a virtual keyboard.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "tests/fixtures/display/sway.h"
#include "tests/fixtures/display/wayland_fcitx.h"
#include "toolkit/app/wltest.h"

namespace vetra::app {
namespace {

using korvel::fixtures::display::Sway;
using korvel::fixtures::display::WaylandFcitx;

// The first word after fcitx5 starts (its engine loads on that word's first key) lands whole at
// the caret, once, with its pre-edit gone: the letters never reach the text themselves, and the
// window's answers to each pre-edit keep the engine's word in step with what it typed.
TEST(WaylandFcitx, FirstWordAfterStartLandsAtTheCaret) {
  if (auto why = Sway::Missing()) GTEST_SKIP() << *why;
  if (auto why = WaylandFcitx::Missing()) GTEST_SKIP() << *why;
  Sway sway;
  ASSERT_TRUE(sway.Ok()) << sway.Log();
  WaylandFcitx fcitx(sway.Socket());
  ASSERT_TRUE(fcitx.WaitInputMethod()) << fcitx.Log();
  unsetenv("DISPLAY");
  setenv("WAYLAND_DISPLAY", sway.Socket().c_str(), 1);
  wltest::editorWindow win(wltest::editorWindow::onCompositor{}, [](widget::Editor& e) {
    e.SetText("0123456789");
    e.SetCaret(5, 5);
  });
  ASSERT_TRUE(win.Focused()) << sway.Log();
  // The window's text input is on, sway has activated fcitx5, and the keyboard goes to it.
  ASSERT_TRUE(fcitx.WaitKeyboardGrab()) << fcitx.Log() << "\n" << sway.Log();
  ASSERT_TRUE(sway.Type({"nihao", "-k", "space"})) << sway.Log();
  EXPECT_TRUE(win.WaitForText("01234你好56789", {7, 7})) << win.Describe() << "\n" << fcitx.Log();
}

}  // namespace
}  // namespace vetra::app
