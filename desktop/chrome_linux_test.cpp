#include "desktop/chrome_linux.h"

#include <algorithm>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "desktop/app.h"
#include "desktop/kit/theme.h"
#include "desktop/testing.h"
#include "tests/fixtures/trelmar/server.h"
#include "tests/framedriver/framedriver.h"

namespace korvel::desktop {
namespace {

namespace system = vetra::io::system;
using vetra::framedriver::Driver;
using vetra::image::Point;
using NRGBA = vetra::image::color::NRGBA;
using f32Point = vetra::f32::Point;

bool has(const std::vector<std::string>& lines, const std::string& want) {
  return std::ranges::find(lines, want) != lines.end();
}

// The dump lines with every point "(x,y)" moved by -(dx, dy): glyphs drawn around two different
// centres compare equal when they cover the same pixels relative to them.
std::vector<std::string> relativeSegments(const std::vector<std::string>& lines, int dx, int dy) {
  std::vector<std::string> out;
  for (const std::string& l : lines) {
    std::string moved;
    size_t at = 0;
    for (size_t open; (open = l.find('(', at)) != std::string::npos;) {
      const size_t comma = l.find(',', open), close = l.find(')', open);
      if (comma == std::string::npos || close == std::string::npos || comma > close) break;
      moved.append(l, at, open - at);
      moved += fmt::format("({:g},{:g})", std::stof(l.substr(open + 1, comma - open - 1)) - float(dx),
                           std::stof(l.substr(comma + 1, close - comma - 1)) - float(dy));
      at = close + 1;
    }
    moved.append(l, at);
    out.push_back(moved);
  }
  return out;
}

class ChromeTest : public ::testing::Test {
 protected:
  // A driver for the whole window at s px per dp, w × h dp.
  static std::unique_ptr<Driver> window(float s, int w = 1200, int h = 782) {
    const Point size{int(float(w) * s), int(float(h) * s)};
    auto d = std::make_unique<Driver>(size, vetra::unit::Metric{.PxPerDp = s, .PxPerSp = s});
    d->Constraints = layout::Exact(size);
    return d;
  }
  layout::Dimensions frame(Driver& d) {
    return d.Frame([&](layout::Context gtx) { return app->Layout(*th, gtx); });
  }

  fixtures::trelmar::Server srv;
  testing::fakeWindow win;
  std::unique_ptr<App> app = testing::appFor(srv.URL(), &win);
  std::unique_ptr<material::Theme> th = detail::newTheme({}, {});
};

TEST_F(ChromeTest, BandAndMoveArea) {
  for (float s : {1.0f, 2.0f}) {
    SCOPED_TRACE(s);
    auto owned = window(s);
    Driver& d = *owned;
    const int band = int(32 * s), w = int(1200 * s), h = int(782 * s);
    EXPECT_EQ(frame(d).Size, (Point{w, h}));
    const std::vector<std::string> ops = d.Dump();
    ASSERT_GE(ops.size(), 2u);
    EXPECT_EQ(ops[0], fmt::format("clip rect (0,0)-({},{})", w, band));
    EXPECT_EQ(ops[1], "color #d9e4f5ff");
    // The content fills the window below the band with the login background.
    auto below = std::ranges::find(ops, fmt::format("transform push [[1 0 0] [0 1 {}]]", band));
    ASSERT_NE(below, ops.end());
    EXPECT_EQ(*(below + 1), fmt::format("clip rect (0,0)-({},{})", w, h - band));
    EXPECT_EQ(*(below + 2), "color #dcebffff");
    // The title: the move area holds the icon and the label; the buttons do not move the window.
    EXPECT_TRUE(has(ops, "semantic label Korvel"));
    EXPECT_TRUE(has(ops, "image"));
    EXPECT_EQ(d.ActionAt({5 * s, 16 * s}), system::ActionMove);
    EXPECT_EQ(d.ActionAt({float(w) - 140 * s, 2 * s}), system::ActionMove);
    for (float x : {float(w) - 130 * s, float(w) - 80 * s, float(w) - 10 * s}) {
      EXPECT_EQ(d.ActionAt({x, 16 * s}), std::nullopt) << x;
    }
    EXPECT_EQ(d.ActionAt({100 * s, 40 * s}), std::nullopt);  // the content
  }
}

TEST_F(ChromeTest, HoverColours) {
  struct Case {
    float x;  // from the right edge, dp
    std::vector<std::string> colours;
  };
  const Case cases[] = {
      {115, {"color #d9e4f5ff", "color #222222ff", "color #c5d4ebff", "color #2c2c2cff", "color #2c2c2cff",
             "color #2c2c2cff", "color #2c2c2cff"}},
      {20, {"color #d9e4f5ff", "color #222222ff", "color #2c2c2cff", "color #2c2c2cff", "color #e81123ff",
            "color #ffffffff", "color #ffffffff"}},
  };
  for (float s : {1.0f, 2.0f}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(fmt::format("scale {} x {}", s, c.x));
      // A window of the band alone: its colours are the band's.
      auto owned = window(s, 1200, 32);
      Driver& d = *owned;
      frame(d);
      d.Move({(1200 - c.x) * s, 16 * s});
      frame(d);
      EXPECT_EQ(d.Dump("color"), c.colours);
    }
  }
}

TEST_F(ChromeTest, GlyphPixels) {
  // Pixel bounds relative to the button's centre, the same at every scale. Straight strokes run
  // along pixel edges, so they cover whole pixels: the minimise line is the 11 pixels of its row,
  // the maximise square a 1-pixel ring.
  struct Case {
    const char* name;
    void (*glyph)(NRGBA, const layout::Context&);
    std::vector<std::string> bounds;
    std::vector<std::string> segments;  // empty: not compared
  };
  const Case cases[] = {
      {"minimise", chromeMinimizeIcon, {"clip path (-5,0)-(6,1) outline"},
       {"segments L(-5,1)-(6,1) L(6,1)-(6,0) L(6,0)-(-5,0) L(-5,0)-(-5,1)"}},
      {"maximise", chromeMaximizeIcon, {"clip path (-5,-5)-(6,6) outline"},
       {"segments L(-5,-5)-(6,-5) L(6,-5)-(6,6) L(6,6)-(-5,6) L(-5,6)-(-5,-5) / L(-4,-4)-(-4,5) L(-4,5)-(5,5) "
        "L(5,5)-(5,-4) L(5,-4)-(-4,-4)"}},
      {"restore", chromeRestoreIcon, {"clip path (-2,-6)-(6,2) outline", "clip path (-6,-2)-(2,6) outline"}, {}},
      {"close", chromeCloseIcon, {"clip path (-6,-6)-(7,7) outline", "clip path (-6,-6)-(7,7) outline"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> first;
    for (float s : {1.0f, 2.0f}) {
      const Point button{int(46 * s), int(32 * s)}, centre = button.Div(2);
      Driver d(button, {.PxPerDp = s, .PxPerSp = s});
      d.Constraints = layout::Exact(button);
      d.Frame([&](layout::Context gtx) {
        c.glyph(kChromeGlyph, gtx);
        return layout::Dimensions{.Size = button};
      });
      EXPECT_EQ(relativeSegments(d.Dump("clip path"), centre.X, centre.Y), c.bounds) << s;
      EXPECT_EQ(d.Dump("color"), std::vector<std::string>(c.bounds.size(), "color #2c2c2cff"));
      const auto segments = relativeSegments(d.Dump("segments"), centre.X, centre.Y);
      if (!c.segments.empty()) {
        EXPECT_EQ(segments, c.segments) << s;
      }
      if (first.empty()) first = segments;
      EXPECT_EQ(segments, first) << "the glyph moved within its pixels at scale " << s;
    }
  }
}

TEST_F(ChromeTest, ButtonsPerformOneActionAFrame) {
  for (float s : {1.0f, 2.0f}) {
    SCOPED_TRACE(s);
    win.Actions.clear();
    app->windowMode = 0;
    auto owned = window(s);
    Driver& d = *owned;
    const float y = 16 * s, right = 1200 * s;
    const f32Point minimise{right - 115 * s, y}, maximise{right - 69 * s, y}, close{right - 23 * s, y};
    frame(d);
    d.Click(minimise);
    frame(d);
    d.Click(maximise);
    frame(d);
    // Close and minimise in one frame: close wins, the frame performs only it.
    d.Click(minimise);
    d.Click(close);
    frame(d);
    EXPECT_EQ(win.Actions, (std::vector<system::Action>{system::ActionMinimize, system::ActionMaximize,
                                                        system::ActionClose}));
    // Maximised (as a configuration reports it): the middle button shows the restore glyph
    // (two squares, one of them at (-2,-6)-(6,2) around its centre) and unmaximises.
    win.Actions.clear();
    app->windowMode = 3;
    d.Advance(std::chrono::seconds(1));
    frame(d);
    const Point c = Point{int(46 * s), int(32 * s)}.Div(2);
    EXPECT_TRUE(has(d.Dump("clip path"), fmt::format("clip path ({},{})-({},{}) outline", c.X - 2, c.Y - 6, c.X + 6, c.Y + 2)));
    EXPECT_FALSE(has(d.Dump("clip path"), fmt::format("clip path ({},{})-({},{}) outline", c.X - 5, c.Y - 5, c.X + 6, c.Y + 6)));
    d.Click(maximise);
    frame(d);
    EXPECT_EQ(win.Actions, std::vector<system::Action>{system::ActionUnmaximize});
  }
  // Without a window a click performs nothing.
  win.Actions.clear();
  app->win = nullptr;
  auto owned = window(1);
  Driver& d = *owned;
  frame(d);
  d.Click({1200 - 23, 16});
  d.Frame([&](layout::Context gtx) {
    EXPECT_EQ(app->applyChromeActions(gtx), system::Action{});
    return layout::Dimensions{};
  });
  EXPECT_TRUE(win.Actions.empty());
}

// With unsaved editor text the close button asks first and tells the window nothing; with the
// text saved it closes.
TEST_F(ChromeTest, CloseWaitsForUnsavedEditorText) {
  {
    std::lock_guard lock(app->mu);
    app->fileEditOn = true;
    app->fileEditBody = std::string("saved");
  }
  app->fileEditEd.SetText("changed");
  auto owned = window(1);
  Driver& d = *owned;
  frame(d);
  d.Click({1200 - 23, 16});
  frame(d);
  EXPECT_TRUE(app->fileEditAsk);
  EXPECT_TRUE(win.Actions.empty());
  app->fileEditAsk = false;
  app->fileEditEd.SetText("saved");
  d.Advance(std::chrono::seconds(1));
  d.Click({1200 - 23, 16});
  frame(d);
  EXPECT_FALSE(app->fileEditAsk);
  EXPECT_EQ(win.Actions, std::vector<system::Action>{system::ActionClose});
}

TEST_F(ChromeTest, PlatformDecorations) {
  auto owned = window(1);
  Driver& d = *owned;
  // The platform decorates the window: the content alone from the next frame, and the window
  // asked once to shrink by the band.
  app->notePlatformDecorated(true);
  app->notePlatformDecorated(true);
  EXPECT_EQ(win.Options, (std::vector<windowOptions>{{.Size = dpSize{1200, 750}, .MinSize = dpSize{1200, 750}}}));
  frame(d);
  std::vector<std::string> ops = d.Dump();
  EXPECT_EQ(ops[0], "clip rect (0,0)-(1200,782)");
  EXPECT_EQ(ops[1], "color #dcebffff");
  EXPECT_FALSE(has(d.Dump("color"), "color #d9e4f5ff"));
  EXPECT_EQ(d.ActionAt({5, 16}), std::nullopt);
  // Back to undecorated: the band again, no size change.
  app->notePlatformDecorated(false);
  frame(d);
  EXPECT_EQ(d.Dump()[1], "color #d9e4f5ff");
  EXPECT_EQ(win.Options.size(), 1u);
  // Before the window exists nothing is asked.
  app->win = nullptr;
  app->notePlatformDecorated(true);
  EXPECT_EQ(win.Options.size(), 1u);
}

TEST_F(ChromeTest, ShortWindowShowsOnlyTheBand) {
  for (float s : {1.0f, 2.0f}) {
    SCOPED_TRACE(s);
    auto owned = window(s, 1200, 20);
    Driver& d = *owned;
    frame(d);
    EXPECT_EQ(d.Dump()[0], fmt::format("clip rect (0,0)-({},{})", int(1200 * s), int(20 * s)));
    EXPECT_FALSE(has(d.Dump("color"), "color #dcebffff"));
    EXPECT_TRUE(has(d.Dump(), "semantic label Korvel"));
  }
}

TEST(TitleIcon, MadeOncePerSideAtTheSizeShown) {
  const titleIcon& a = titleIconOp(16);
  ASSERT_TRUE(a.valid);
  EXPECT_EQ(a.op.Size(), (Point{16, 16}));
  // Drawn one to one: no linear filter, so the renderer makes no mipmap chain.
  EXPECT_EQ(a.op.Filter, vetra::op::paint::FilterNearest);
  // Every frame shows the same op, so the renderer keeps one texture.
  EXPECT_EQ(&titleIconOp(16), &a);
  EXPECT_EQ(titleIconOp(16).op.Handle(), a.op.Handle());
  EXPECT_EQ(titleIconOp(32).op.Size(), (Point{32, 32}));
  EXPECT_EQ(titleIconOp(256).op.Size(), (Point{256, 256}));
  EXPECT_FALSE(titleIconOp(0).valid);
}

TEST(TitleIcon, ShrinkingAveragesTheSourceArea) {
  // A 3 x 3 source: opaque white in the left column, transparent black elsewhere, and one
  // opaque mid-grey pixel at the bottom right.
  vetra::image::NRGBA src(vetra::image::Rect(0, 0, 3, 3));
  for (int y = 0; y < 3; y++) src.Set(0, y, {255, 255, 255, 255});
  src.Set(2, 2, {128, 128, 128, 255});
  struct pixel {
    int side, x, y;
    NRGBA want;
  };
  const pixel cases[] = {
      {3, 0, 0, {255, 255, 255, 255}},  // one to one
      {3, 1, 1, {0, 0, 0, 0}},
      {1, 0, 0, {232, 232, 232, 113}},  // white and grey over nine pixels: colour by alpha in linear light
      {2, 0, 0, {255, 255, 255, 170}},  // 1.5 source pixels a side: the white column and half of the next
      {2, 1, 1, {128, 128, 128, 113}},
  };
  for (const pixel& c : cases) {
    auto out = shrinkImage(src, c.side);
    ASSERT_EQ(out->Rect, vetra::image::Rect(0, 0, c.side, c.side));
    const uint8_t* p = &out->Pix[out->PixOffset(c.x, c.y)];
    EXPECT_EQ((NRGBA{p[0], p[1], p[2], p[3]}), c.want) << c.side << " " << c.x << "," << c.y;
  }
}

}  // namespace
}  // namespace korvel::desktop
