// The signed-in home page with 60 hosts drawn the way the window draws it: laid out in the
// frame driver at 1200 × 782 px, rendered by the GPU renderer on the OpenGL ES back end on
// Mesa's llvmpipe into an X11 window under an Xvfb of its own, and presented by the window's
// own X11 context (the frame ends when the present has reached the server). Real time, ms per
// frame:
// - BM_HomeClearOnly: a frame with nothing but the clear, drawn whole: the floor of a frame in
//   this window (clear, present, the server's copy);
// - BM_HomeHover: the pointer moves onto a host card and off it again, one frame each, redrawn
//   where they changed (the context keeps its pixels);
// - BM_HomeHoverWhole: the same frames drawn whole, as every frame was before damage redraws;
// - BM_HomeResize: the window alternates between two sizes, each frame laid out and drawn whole.
// Goals: hover within 3 × Clear-only, resize within 8 ×. Medians of 5 repetitions; the load
// average is printed in the context. On a loaded machine the real time is mostly waiting for
// llvmpipe's threads and the server; LP_NUM_THREADS=0 rasterises on the calling thread, so that
// the CPU column counts the rasterising too.
//
//   out/release/bench/desktop/home_frame_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
#include <X11/Xlib.h>
// Xlib's macros clash with the toolkit's names.
#undef Status
#undef Bool
#undef None

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bench/desktop/gl_window.h"
#include "bench/desktop/signed_in.h"
#include "bench/proc_status.h"
#include "desktop/app.h"
#include "desktop/kit/theme.h"
#include "tests/fixtures/display/xvfb.h"
#include "tests/framedriver/framedriver.h"
#include "toolkit/gpu/gpu.h"
#include "toolkit/gpu/internal/opengl/backend.h"

namespace {

using namespace korvel;
namespace layout = vetra::layout;
namespace gpu = vetra::gpu;
using vetra::image::Point;
using ::bench::loadAverage;
using korvel::bench::kOffCards;
using korvel::bench::kOnCard;

constexpr Point kSize{1200, 782};
constexpr Point kResized{1180, 760};

// One window for all the benchmarks: the server, the X window, its GPU context, the renderer,
// and the signed-in App on the home page.
struct homeWindow : korvel::bench::glWindow {
  std::unique_ptr<desktop::App> app;
  std::unique_ptr<vetra::widget::material::Theme> th = desktop::NewTheme();
  vetra::framedriver::Driver drv{kSize};

  homeWindow() : glWindow(kSize) {
    if (!err.empty()) return;
    app = desktop::newApp(nullptr, nullptr, "http://127.0.0.1:7070");
    {
      std::lock_guard lock(app->mu);
      korvel::bench::signIn(*app);
      app->page = desktop::pageHosts;
      app->terms = korvel::bench::sixtyHosts();
      app->termsTeam = 1;
    }
    drv.Constraints = layout::Exact(kSize);
  }

  // One frame of the page at size (empty: nothing but the clear), drawn where it changed when
  // damage is on, presented, and waited for at the server.
  void frame(Point size, bool page, bool damage) {
    vetra::op::Ops empty;
    const vetra::op::Ops* ops = &empty;
    if (page) {
      drv.Constraints = layout::Exact(size);
      drv.Frame([&](layout::Context gtx) { return app->Layout(*th, gtx); });
      ops = &drv.Ops();
    }
    render(*ops, size, !damage);
    present();
  }
};

// Made on first use and ended by main once the benchmarks have run, so that its Xvfb stops
// with the program.
std::unique_ptr<homeWindow>& windowSlot() {
  static std::unique_ptr<homeWindow> w;
  return w;
}

homeWindow& window() {
  std::unique_ptr<homeWindow>& w = windowSlot();
  if (!w) w = std::make_unique<homeWindow>();
  return *w;
}


enum class kind { clearOnly, hover, hoverWhole, resize };

void run(benchmark::State& st, kind k) {
  homeWindow& w = window();
  if (!w.err.empty()) return st.SkipWithError(w.err.c_str());
  const bool page = k != kind::clearOnly;
  const bool damage = k == kind::hover;
  // The page settles (fonts, the path cache, the first layout) before the timing.
  if (XResizeWindow(w.d, w.win, unsigned(kSize.X), unsigned(kSize.Y)) == 0) std::abort();
  for (int i = 0; i < 4; i++) {
    w.drv.Move(i % 2 == 0 ? kOnCard : kOffCards);
    w.frame(kSize, page, false);
  }
  long n = 0, partial = 0;
  for (auto _ : st) {
    Point size = kSize;
    if (k == kind::resize) {
      size = n % 2 == 0 ? kResized : kSize;
      XResizeWindow(w.d, w.win, unsigned(size.X), unsigned(size.Y));
      XSync(w.d, False);
    } else if (page) {
      w.drv.Move(n % 2 == 0 ? kOnCard : kOffCards);
    }
    w.frame(size, page, damage);
    const vetra::image::Rectangle dr = w.g->Drawn();
    if (dr != vetra::image::Rectangle{{0, 0}, size}) partial++;
    n++;
  }
  st.counters["partial"] = benchmark::Counter(double(partial) / double(n > 0 ? n : 1));
  const vetra::image::Rectangle dr = w.g->Drawn();
  st.counters["drawn_px"] = double(dr.Dx()) * double(dr.Dy());
  if (k == kind::resize) {
    XResizeWindow(w.d, w.win, unsigned(kSize.X), unsigned(kSize.Y));
    XSync(w.d, False);
  }
  st.SetLabel("load " + loadAverage());
}

void BM_HomeClearOnly(benchmark::State& st) { run(st, kind::clearOnly); }
void BM_HomeHover(benchmark::State& st) { run(st, kind::hover); }
void BM_HomeHoverWhole(benchmark::State& st) { run(st, kind::hoverWhole); }
void BM_HomeResize(benchmark::State& st) { run(st, kind::resize); }

BENCHMARK(BM_HomeClearOnly)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_HomeHover)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_HomeHoverWhole)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_HomeResize)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::AddCustomContext("load", loadAverage());
  benchmark::RunSpecifiedBenchmarks();
  windowSlot().reset();
  benchmark::Shutdown();
  return 0;
}
