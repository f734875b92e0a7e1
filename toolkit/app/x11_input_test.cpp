// GoogleTest comes before the header: Xlib defines macros (None, Bool) that clash with its names.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "toolkit/app/x11_input.h"

#include <X11/XKBlib.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/fixtures/display/xvfb.h"

namespace vetra::app::detail {
namespace {

namespace pointer = io::pointer;
namespace key = io::key;
using korvel::fixtures::display::Xvfb;

std::string describe(const std::optional<x11Button>& b) {
  if (!b) return "none";
  return b->Kind.String() + " " + std::to_string(b->Button.V) + " " + std::to_string(int(b->Scroll.X)) + "," +
         std::to_string(int(b->Scroll.Y));
}

TEST(X11Input, Buttons) {
  struct Case {
    unsigned button;
    bool press;
    key::Modifiers mods;
    std::string want;
  };
  const Case cases[] = {
      {1, true, {}, "Press 1 0,0"},
      {1, false, {}, "Release 1 0,0"},
      {2, true, {}, "Press 4 0,0"},
      {3, true, {}, "Press 2 0,0"},
      {8, true, {}, "Press 8 0,0"},
      {9, false, {}, "Release 16 0,0"},
      {10, true, {}, "none"},
      {4, true, {}, "Scroll 0 0,-10"},
      {4, false, {}, "Scroll 0 0,-10"},  // a notch is a press and a release: two steps
      {5, true, {}, "Scroll 0 0,10"},
      {4, true, key::ModShift, "Scroll 0 -10,0"},
      {5, true, key::ModShift, "Scroll 0 10,0"},
      {4, true, key::ModShift | key::ModCtrl, "Scroll 0 0,-10"},
      {6, true, {}, "Scroll 0 -20,0"},
      {7, true, key::ModShift, "Scroll 0 20,0"},
      {7, false, {}, "Scroll 0 20,0"},
      {5, false, key::ModShift, "Scroll 0 10,0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(describe(x11ButtonOf(c.button, c.press, c.mods)), c.want) << c.button << (c.press ? " press" : " release");
  }
}

TEST(X11Input, CloseRequestNeedsItsWholeForm) {
  Xvfb x(64, 64);
  ASSERT_TRUE(x.Ok());
  Display* d = XOpenDisplay(x.Name().c_str());
  ASSERT_NE(d, nullptr);
  x11Atoms a = x11InternAtoms(d);
  auto msg = [&](Atom type, int format, long first) {
    XClientMessageEvent ev{};
    ev.type = ClientMessage;
    ev.message_type = type;
    ev.format = format;
    ev.data.l[0] = first;
    return ev;
  };
  EXPECT_TRUE(x11IsCloseRequest(msg(a.wmProtocols, 32, long(a.evDelWindow)), a));
  EXPECT_FALSE(x11IsCloseRequest(msg(a.wmState, 32, long(a.evDelWindow)), a));
  EXPECT_FALSE(x11IsCloseRequest(msg(a.wmProtocols, 8, long(a.evDelWindow)), a));
  EXPECT_FALSE(x11IsCloseRequest(msg(a.wmProtocols, 32, long(a.targets)), a));
  XCloseDisplay(d);
}

// A mapped, focused window of a fresh server, with the server's keymap loaded.
struct Focused {
  Xvfb x{320, 240};
  Display* d = nullptr;
  Window w = 0;
  std::unique_ptr<xkb::Context> kb;

  Focused() {
    setenv("LANG", "en_US.UTF-8", 1);
    unsetenv("LC_ALL");
    unsetenv("LC_CTYPE");
    d = XOpenDisplay(x.Name().c_str());
    if (!d) return;
    w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 320, 240, 0, 0, 0);
    XSelectInput(d, w, KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask | StructureNotifyMask);
    XMapWindow(d, w);
    XEvent ev;
    do XNextEvent(d, &ev);
    while (ev.type != MapNotify);
    XSetInputFocus(d, w, RevertToParent, CurrentTime);
    XSync(d, False);
    auto c = xkb::Context::New();
    if (!c) return;
    kb = std::move(*c);
  }
  ~Focused() {
    if (d) XCloseDisplay(d);
  }
  void xdotool(const std::string& args) {
    ASSERT_EQ(std::system(("DISPLAY=" + x.Name() + " xdotool " + args).c_str()), 0) << args;
  }
  // The next n key or button events.
  std::vector<XEvent> next(size_t n) {
    std::vector<XEvent> out;
    while (out.size() < n) {
      XEvent ev;
      XNextEvent(d, &ev);
      if (ev.type == KeyPress || ev.type == KeyRelease || ev.type == ButtonPress || ev.type == ButtonRelease) {
        out.push_back(ev);
      }
    }
    return out;
  }
};

TEST(X11Input, ServerKeymapTurnsKeysIntoEvents) {
  Focused f;
  ASSERT_TRUE(f.kb);
  auto base = x11SelectXkbEvents(f.d);
  ASSERT_TRUE(base.has_value()) << base.error().Message();
  ASSERT_TRUE(x11UpdateXkbKeymap(f.d, *f.kb).has_value());
  // Key events through the context, the XKB state notifications applied on the way, until n
  // key events have passed.
  auto keys = [&](size_t n) {
    std::vector<std::string> out;
    for (size_t seen = 0; seen < n;) {
      XEvent ev;
      XNextEvent(f.d, &ev);
      if (ev.type == *base) {
        EXPECT_TRUE(x11HandleXkbEvent(f.d, *f.kb, ev).has_value());
      } else if (ev.type == KeyPress || ev.type == KeyRelease) {
        ++seen;
        auto st = ev.type == KeyPress ? key::Press : key::Release;
        for (auto& e : f.kb->DispatchKey(ev.xkey.keycode, st).Events) {
          if (auto* k = std::get_if<key::Event>(&e)) {
            out.push_back("key " + k->Name + " [" + k->Modifiers.String() + "] " + k->State.String());
          }
          if (auto* t = std::get_if<key::EditEvent>(&e)) out.push_back("text " + t->Text);
        }
      }
    }
    return out;
  };
  f.xdotool("key a");
  EXPECT_EQ(keys(2), (std::vector<std::string>{"key A [] Press", "text a", "key A [] Release"}));
  f.xdotool("key shift+a");
  EXPECT_EQ(keys(4), (std::vector<std::string>{"key Shift [] Press", "key A [Shift] Press", "text A",
                                               "key Shift [Shift] Release", "key A [] Release"}));
  // A keymap change on the server reaches the context: the same key now gives another letter.
  ASSERT_EQ(std::system(("DISPLAY=" + f.x.Name() + " setxkbmap -layout fr").c_str()), 0);
  f.xdotool("key --clearmodifiers q");
  auto after = keys(2);
  EXPECT_THAT(after, testing::Contains("text q"));
}

TEST(X11Input, ServerButtonsAndWheel) {
  Focused f;
  ASSERT_TRUE(f.d);
  f.xdotool("mousemove --window " + std::to_string(f.w) + " 10 10");
  std::vector<std::string> got;
  for (int b : {4, 8, 9, 10, 1}) {
    f.xdotool("click " + std::to_string(b));
    for (const XEvent& ev : f.next(2)) {
      got.push_back(std::to_string(b) + ": " + describe(x11ButtonOf(ev.xbutton.button, ev.type == ButtonPress, {})));
    }
  }
  EXPECT_EQ(got, (std::vector<std::string>{"4: Scroll 0 0,-10", "4: Scroll 0 0,-10", "8: Press 8 0,0", "8: Release 8 0,0",
                                           "9: Press 16 0,0", "9: Release 16 0,0", "10: none", "10: none",
                                           "1: Press 1 0,0", "1: Release 1 0,0"}));
}

}  // namespace
}  // namespace vetra::app::detail
