#include "toolkit/widget/clickable.h"

#include <gtest/gtest.h>

#include "tests/framedriver/framedriver.h"
#include "toolkit/io/key/event.h"
#include "toolkit/op/clip/clip.h"

namespace vetra::widget {
namespace {

using namespace std::chrono_literals;
using framedriver::Driver;
namespace key = io::key;

layout::Dimensions box(layout::Context) { return {{50, 20}}; }

// A page that reads the button's clicks, then lays it out.
struct Page {
  Clickable btn;
  std::vector<ClickResult> clicks;
  layout::Dimensions operator()(layout::Context gtx) {
    while (auto c = btn.Update(gtx)) clicks.push_back(*c);
    return btn.Layout(gtx, box);
  }
};

TEST(Clickable, PressAndReleaseClickOnce) {
  Driver d;
  Page p;
  d.Frame(p);
  d.Press({10, 5});
  d.Frame(p);
  ASSERT_EQ(p.btn.History().size(), 1u);
  EXPECT_EQ(p.btn.History()[0], (Press{.Position = {10, 5}, .Start = d.Now()}));
  EXPECT_TRUE(p.btn.Pressed());
  const layout::Time start = d.Now();
  d.Advance(100ms);
  d.Release({12, 6});
  d.Frame(p);
  ASSERT_EQ(p.clicks.size(), 1u);
  EXPECT_EQ(p.clicks[0].NumClicks, 1);
  EXPECT_EQ(p.btn.History()[0], (Press{.Position = {10, 5}, .Start = start, .End = d.Now()}));
  EXPECT_FALSE(p.btn.Pressed());
  d.Frame(p);
  EXPECT_EQ(p.clicks.size(), 1u);
}

TEST(Clickable, CancelledPressDoesNotClick) {
  Driver d;
  Page p;
  d.Frame(p);
  d.Press({10, 5});
  d.Frame(p);
  d.Advance(50ms);
  d.Cancel();
  d.Frame(p);
  EXPECT_TRUE(p.clicks.empty());
  ASSERT_EQ(p.btn.History().size(), 1u);
  EXPECT_TRUE(p.btn.History()[0].Cancelled);
  EXPECT_EQ(p.btn.History()[0].End, d.Now());
}

TEST(Clickable, ClickCountsFollowTheDoubleClickInterval) {
  Driver d;
  Page p;
  d.Frame(p);
  d.Click({10, 5});
  d.Advance(500ms);
  d.Click({10, 5});
  d.Advance(100ms);
  d.Click({10, 5});
  d.Frame(p);
  ASSERT_EQ(p.clicks.size(), 3u);
  EXPECT_EQ(p.clicks[0].NumClicks, 1);
  EXPECT_EQ(p.clicks[1].NumClicks, 1);
  EXPECT_EQ(p.clicks[2].NumClicks, 2);
}

TEST(Clickable, HistoryKeepsEndedPressesForASecond) {
  Driver d;
  Page p;
  d.Frame(p);
  d.Click({1, 1});
  d.Frame(p);
  d.Advance(999ms);
  d.Frame(p);
  EXPECT_EQ(p.btn.History().size(), 1u);
  d.Advance(1ms);
  d.Frame(p);
  EXPECT_TRUE(p.btn.History().empty());

  // An ended press first and a held one behind it: the ended one goes after a second.
  d.Click({1, 1});
  d.Advance(300ms);
  d.Press({3, 3});
  d.Frame(p);
  ASSERT_EQ(p.btn.History().size(), 2u);
  d.Advance(2s);
  d.Frame(p);
  ASSERT_EQ(p.btn.History().size(), 1u);  // the ended first press went; the held one stays
  EXPECT_EQ(p.btn.History()[0].Position, image::Pt(3, 3));

}

// The activation keys as a table: what goes down and up while the button holds the focus.
TEST(Clickable, ActivationKeys) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, key::State>> keys;
    key::Modifiers mods;
    int clicks;
  };
  const std::string ret(key::NameReturn), enter(key::NameEnter), space(key::NameSpace);
  const Case cases[] = {
      {"space down and up", {{space, key::Press}, {space, key::Release}}, {}, 1},
      {"return down and up", {{ret, key::Press}, {ret, key::Release}}, {}, 1},
      {"return down, space up", {{ret, key::Press}, {space, key::Release}}, {}, 0},
      {"keypad enter", {{enter, key::Press}, {enter, key::Release}}, {}, 0},
      {"release without press", {{space, key::Release}}, {}, 0},
      {"second key replaces the first", {{ret, key::Press}, {space, key::Press}, {ret, key::Release}}, {}, 0},
      {"shift+space", {{space, key::Press}, {space, key::Release}}, key::ModShift, 0},
      {"ctrl+return", {{ret, key::Press}, {ret, key::Release}}, key::ModCtrl, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Driver d;
    Page p;
    d.Frame(p);
    d.Execute(key::FocusCmd{&p.btn});
    for (const auto& [name, state] : c.keys) {
      if (state == key::Press) {
        d.KeyDown(name, c.mods);
      } else {
        d.KeyUp(name, c.mods);
      }
    }
    d.Frame(p);
    ASSERT_EQ(static_cast<int>(p.clicks.size()), c.clicks);
    if (c.clicks == 1) {
      EXPECT_EQ(p.clicks[0].NumClicks, 1);
    }
  }
}

TEST(Clickable, KeysOnlyWhileFocused) {
  Driver d;
  Page p;
  d.Frame(p);
  d.Key("Space");  // not focused
  d.Frame(p);
  EXPECT_TRUE(p.clicks.empty());

  // Down in one focus spell, up in the next: gaining the focus forgot the key.
  d.Execute(key::FocusCmd{&p.btn});
  d.KeyDown("Space");
  d.Frame(p);
  d.Execute(key::FocusCmd{});
  d.Frame(p);
  d.Execute(key::FocusCmd{&p.btn});
  d.KeyUp("Space");
  d.Frame(p);
  EXPECT_TRUE(p.clicks.empty());
}

TEST(Clickable, LayoutWithoutAskingDropsTheClicks) {
  Driver d;
  Page p;
  d.Frame(p);
  d.Click({10, 5});
  d.Frame([&](layout::Context gtx) { return p.btn.Layout(gtx, box); });
  d.Frame(p);
  EXPECT_TRUE(p.clicks.empty());
  EXPECT_EQ(p.btn.History().size(), 1u);  // the press was still recorded
}

TEST(Clickable, DisabledContext) {
  Driver d;
  Page p;
  d.Frame(p);
  d.Execute(key::FocusCmd{&p.btn});
  d.Enabled = false;
  d.Click({10, 5});
  d.Key("Space");
  d.Frame(p);
  EXPECT_TRUE(p.clicks.empty());
  EXPECT_EQ(d.Dump("semantic"), (std::vector<std::string>{"semantic enabled false"}));
}

TEST(Clickable, HoverFollowsThePointer) {
  Driver d;
  Page p;
  d.Frame(p);
  d.Move({10, 5});
  d.Frame(p);
  EXPECT_TRUE(p.btn.Hovered());
  d.Move({100, 50});
  d.Frame(p);
  EXPECT_FALSE(p.btn.Hovered());
}

TEST(ClickableDeathTest, Misuse) {
  Driver d;
  Clickable c;
  EXPECT_DEATH(d.Frame([&](layout::Context gtx) { return c.layout(nullptr, gtx, box); }), "Tag must be non-nil");
  EXPECT_DEATH(d.Frame([&](layout::Context gtx) {
    op::clip::Path p;
    p.Begin(*gtx.Ops);
    return c.Layout(gtx, box);
  }),
               "cannot mix multi ops with single ones");
}

}  // namespace
}  // namespace vetra::widget
