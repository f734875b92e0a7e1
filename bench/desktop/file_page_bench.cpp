// BM_FilePage: one whole frame of `layoutFilePage` in the frame driver (1200 × 677 px, 1 px per
// dp), the frame's snapshot included, with every entry selected and the view scrolled to the
// middle of the listing, in the tile and the list view, for 100 and 20,000 entries.
// BM_FileBox: one step of a Ctrl box selection in the tile view (a pointer move and the frame
// that applies it) over the visible tiles, scrolled to the middle, with every other entry
// selected at the press: 100 entries with 50 selected beside 20,000 with 10,000.
// BM_FileOverlay: the same frame as BM_FilePage's tile view with every entry selected and the
// context menu (overlay 1) or the delete dialog (overlay 2) open over it, for 20,000 entries.
// Goal, release build: each under 2 ms, and the 20,000 case within 1.5 times its 100 peer
// (only the visible rows are laid out; membership and the Ctrl merge go through sets); an
// overlay adds under 0.5 ms to the BM_FilePage frame beneath it (one name index per listing).
// BM_FileDragFrame: one whole frame of the signed-in window (Layout at 1200 × 782 px, 1 px per
// dp) on the file page in the list view, every entry selected, while an armed drag of all of
// them hovers a listed folder and the pointer moves every frame (drag = 1); the same frames
// with the pointer moving and no drag beside them (drag = 0). Goal: under 2 ms at 20,000
// entries and at most 1.5 times the frame without a drag (the fade's set, the verdict and the
// ghost's pile are made once per drag and listing, not per frame).
//
//   out/release/bench/desktop/desktop_bench --benchmark_filter='BM_File(Page|Box|Overlay|DragFrame)'
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "bench/desktop/signed_in.h"
#include "desktop/app.h"
#include "desktop/kit/theme.h"
#include "tests/framedriver/framedriver.h"
#include "toolkit/io/key/modifiers.h"

namespace {

using namespace korvel;
namespace layout = vetra::layout;

constexpr vetra::image::Point kPage{1200, 677};

// n entries, a tenth of them folders (listed first, as the listing sorts them), the rest files
// of mixed kinds.
std::vector<desktop::fileItem> entries(int n) {
  std::vector<desktop::fileItem> v;
  v.reserve(size_t(n));
  const int dirs = n / 10;
  for (int i = 0; i < n; i++) {
    if (i < dirs) {
      v.push_back({.Name = "dir-" + std::to_string(i), .Dir = true});
    } else {
      v.push_back({.Name = "file-" + std::to_string(i) + (i % 3 == 0 ? ".txt" : ".bin"),
                   .Size = int64_t(i) * 977,
                   .ModTime = std::chrono::system_clock::time_point(std::chrono::seconds(1700000000 + i))});
    }
  }
  return v;
}

// The file page of host "web" showing a listing of n entries in /srv/data; the caller holds
// app.mu.
void showListing(desktop::App& app, int n) {
  app.fileOn = true;
  app.fileTitle = "web";
  app.fileDetail = "deploy@10.0.0.7";
  app.filePath = "/srv/data";
  app.fileEntries = entries(n);
  app.fileSeq = 1;
}

// An App showing a listing of n entries on the file page, UI state as the page leaves it.
struct pageEnv {
  std::unique_ptr<desktop::App> app = desktop::newApp(nullptr, nullptr, "http://127.0.0.1:7070");
  vetra::framedriver::Driver d{kPage};
  int n;

  pageEnv(int n, bool list) : n(n) {
    {
      std::lock_guard lock(app->mu);
      showListing(*app, n);
    }
    app->fileListMode = list;
    d.Constraints = layout::Exact(kPage);
    frame();  // takes the listing (fileSeenSeq), warms the shaper's caches
  }
  void frame() {
    d.Frame([&](layout::Context gtx) {
      static const auto th = desktop::NewTheme();
      return app->layoutFilePage(*th, gtx, app->snapshot());
    });
  }
  // The view scrolled to the middle of the listing.
  void middle() {
    const int cols = 5;  // 1200 px wide: five tiles of 227 px
    app->fileList.Position.First = app->fileListMode ? n / 2 : 1 + n / cols / 2;
    app->fileList.Position.Offset = 0;
    frame();
  }
  void select(int every) {
    std::vector<std::string> sel;
    const auto snap = app->snapshot();
    for (int i = 0; i < n; i += every) sel.push_back((*snap.fileEntries)[size_t(i)].Name);
    app->setFileSel(std::move(sel));
  }
};

void BM_FilePage(benchmark::State& st) {
  pageEnv env(int(st.range(0)), st.range(1) != 0);
  env.middle();
  env.select(1);
  env.frame();
  for (auto _ : st) env.frame();
}
BENCHMARK(BM_FilePage)
    ->ArgNames({"entries", "list"})
    ->Args({100, 0})
    ->Args({20000, 0})
    ->Args({100, 1})
    ->Args({20000, 1})
    ->Unit(benchmark::kMicrosecond);

void BM_FileOverlay(benchmark::State& st) {
  pageEnv env(int(st.range(0)), false);
  env.middle();
  env.select(1);
  if (st.range(1) == 1) {
    env.app->openFileMenu(600, 300, env.app->fileSel.front());
  } else {
    env.app->fileDeleteOn = true;  // as the menu's "删除" opens it
  }
  // The home frame draws the delete dialog above the page, as here.
  const auto frame = [&] {
    env.d.Frame([&](layout::Context gtx) {
      static const auto th = desktop::NewTheme();
      const desktop::snap s = env.app->snapshot();
      const layout::Dimensions dims = env.app->layoutFilePage(*th, gtx, s);
      if (env.app->fileDeleteOn) (void)env.app->layoutFileDelete(*th, gtx, s);
      return dims;
    });
  };
  frame();
  for (auto _ : st) frame();
  if (!(st.range(1) == 1 ? env.app->fileMenuOn : env.app->fileDeleteOn)) st.SkipWithError("the overlay closed");
}
BENCHMARK(BM_FileOverlay)->ArgNames({"entries", "overlay"})->Args({20000, 1})->Args({20000, 2})->Unit(benchmark::kMicrosecond);

void BM_FileBox(benchmark::State& st) {
  pageEnv env(int(st.range(0)), false);
  env.middle();
  env.select(2);
  env.frame();
  // From the gap between the first two tile columns down over every visible tile row, the box's
  // far corner going back and forth between two tiles so each step changes what it covers.
  env.d.Press({247, 100}, vetra::io::key::ModCtrl);
  env.frame();
  env.d.Move({257, 110}, true);
  env.frame();
  if (!env.app->fileBoxHot) st.SkipWithError("the box did not start");
  bool wide = false;
  for (auto _ : st) {
    wide = !wide;
    env.d.Move(wide ? vetra::f32::Point{1100, 650} : vetra::f32::Point{700, 500}, true);
    env.frame();
  }
  env.d.Release({700, 500});
  env.frame();
}
BENCHMARK(BM_FileBox)->ArgNames({"entries"})->Arg(100)->Arg(20000)->Unit(benchmark::kMicrosecond);

void BM_FileDragFrame(benchmark::State& st) {
  const int n = int(st.range(0));
  const bool drag = st.range(1) != 0;
  auto app = desktop::newApp(nullptr, nullptr, "http://127.0.0.1:7070");
  {
    std::lock_guard lock(app->mu);
    bench::signIn(*app, {{.ID = 1, .Name = "运维组"}});
    app->page = desktop::pageFiles;
    showListing(*app, n);
  }
  app->fileListMode = true;
  static const auto th = desktop::NewTheme();
  bench::windowFrames w(*app, *th);
  w.frame();
  std::vector<std::string> all;
  for (const desktop::fileItem& e : *app->snapshot().fileEntries) all.push_back(e.Name);
  app->setFileSel(std::move(all));
  // The page starts 105 px down the window; its rows 88 px further, 40 px each. Row 0 is the
  // folder dir-0, pressed; row 2, dir-2, is hovered.
  const float row0 = 105 + 88 + 20, row2 = row0 + 80;
  if (drag) {
    w.d.Press({300, row0});
    w.frame();
    // In 10 px steps: the transfer starts only while the pointer is still over the pressed row.
    for (float y = row0 + 10; y <= row2; y += 10) {
      w.d.Move({300, y}, true);
      w.frame();
    }
    if (!app->fileDragArmed || app->fileDragHover != "dir-2") {
      st.SkipWithError(("the drag did not arm over dir-2: from " + app->fileDragFrom + ", over " + app->fileDragHover).c_str());
    }
  } else {
    w.d.Move({300, row2});
    w.frame();
  }
  bool right = false;
  for (auto _ : st) {
    right = !right;
    w.d.Move({right ? 700.0f : 300.0f, row2}, drag);
    w.frame();
  }
  if (drag) {
    w.d.Cancel();
    w.frame();
  }
}
BENCHMARK(BM_FileDragFrame)
    ->ArgNames({"entries", "drag"})
    ->Args({100, 0})
    ->Args({100, 1})
    ->Args({20000, 0})
    ->Args({20000, 1})
    ->Unit(benchmark::kMicrosecond);

}  // namespace
