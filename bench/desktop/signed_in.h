// The signed-in state the page benchmarks start from, and the whole window frames they time:
// App::Layout at 1200 × 782 px, 1 px per dp, in the frame driver.
//
//   auto app = desktop::newApp(nullptr, nullptr, "http://127.0.0.1:7070");
//   {
//     std::lock_guard lock(app->mu);
//     bench::signIn(*app);  // owner@example.com in team 1 of two teams
//     app->page = desktop::pageTeams;
//   }
//   static const auto th = desktop::NewTheme();  // one per benchmark: its caches stay its own
//   bench::windowFrames w(*app, *th);
//   w.frame();  // the shaper's caches warm, the list's first layout done
//   for (auto _ : st) w.frame();
#pragma once

#include <string>
#include <vector>

#include "desktop/app.h"
#include "tests/framedriver/framedriver.h"
#include "toolkit/f32/f32.h"

namespace korvel::bench {

// 运维组 (1) and 测试组 (2).
std::vector<service::Team> twoTeams();

// Sets the App's shared state as after `email` signed in, its current team the first of
// `teams`; the caller holds app.mu. Defined out of line: inlined into some callers, GCC 12's
// string assignment gives a false -Wrestrict warning.
void signIn(desktop::App& app, std::vector<service::Team> teams = twoTeams(),
            std::string email = "owner@example.com");

// Sixty hosts of team 1, a third of them named in Chinese ("生产-web-N"), the rest "node-N".
std::vector<service::Term> sixtyHosts();

// On the terminal button of the first card of the host grid's second row at 1200 × 782, which
// lights up under the pointer, and on the body of a card above it, where nothing does.
inline constexpr vetra::f32::Point kOnCard{60, 360};
inline constexpr vetra::f32::Point kOffCards{150, 300};

// Opens the file page's editor on /srv/app/main.txt holding text; the caller holds app.mu.
void openEditor(desktop::App& app, std::string text);

struct windowFrames {
  windowFrames(desktop::App& app, const vetra::widget::material::Theme& th) : app(app), th(th) {
    d.Constraints = vetra::layout::Exact(kSize);
  }
  void frame() {
    d.Frame([&](vetra::layout::Context gtx) { return app.Layout(th, gtx); });
  }

  static constexpr vetra::image::Point kSize{1200, 782};
  desktop::App& app;
  const vetra::widget::material::Theme& th;
  vetra::framedriver::Driver d{kSize};
};

}  // namespace korvel::bench
