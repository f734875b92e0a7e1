// BM_FileEditor: one whole file page frame (layoutFilePage in the frame driver, 1200 × 782 px,
// 1 px per dp) with a text open in the editor, idle and with a key typed before the frame, for a
// 2 MiB file of 50,000 lines beside a 2 KiB one in the same run. Limit 16.7 ms a frame; goal: a
// typed key's frame under 4 ms, and the idle 2 MiB frame within 1.5 times the 2 KiB one (the
// unsaved mark keeps its answer until the text or the body changes, so an idle frame compares
// nothing).
//
//   out/release/bench/desktop/file_editor_bench
#include <benchmark/benchmark.h>

#include <string>

#include <fmt/format.h>

#include "bench/desktop/signed_in.h"
#include "desktop/app.h"
#include "desktop/kit/theme.h"
#include "tests/framedriver/framedriver.h"

namespace {

using namespace korvel;
namespace layout = vetra::layout;

// Code-like lines of 42 bytes to the given total: 2 MiB is 49,933 lines.
std::string textOf(size_t bytes) {
  std::string s;
  s.reserve(bytes + 64);
  for (int i = 0; s.size() < bytes; i++) s += fmt::format("\tvalue_{:06} = compute({:07}, \"line\");\n", i, i * 7);
  s.resize(bytes);
  s.back() = '\n';
  return s;
}

// The page with the editor open on a text of `bytes`, drawn until it holds the text and focus.
struct editorPage {
  std::unique_ptr<vetra::widget::material::Theme> th = desktop::NewTheme();
  std::unique_ptr<desktop::App> app = desktop::newApp(nullptr, nullptr, "http://127.0.0.1:7070");
  vetra::framedriver::Driver d{{1200, 782}};

  explicit editorPage(size_t bytes) {
    std::lock_guard lock(app->mu);
    korvel::bench::openEditor(*app, textOf(bytes));
  }
  void frame() {
    d.Frame([&](layout::Context gtx) {
      gtx.Constraints = layout::Exact({1200, 782});
      return app->layoutFilePage(*th, gtx, app->snapshot());
    });
  }
};

void BM_FileEditor(benchmark::State& st) {
  const size_t bytes = size_t(st.range(0));
  const bool typing = st.range(1) != 0;
  editorPage p(bytes);
  for (int i = 0; i < 3; i++) p.frame();
  // A long text's first layout goes in steps, a frame each: timed once it is done.
  while (p.app->fileEditEd.LayingOut()) p.frame();
  for (auto _ : st) {
    if (typing) p.d.Commit("x");
    p.frame();
  }
  st.SetLabel(fmt::format("{} {}", bytes >= (1 << 20) ? "2 MiB, 49,933 lines" : "2 KiB", typing ? "typed key" : "idle"));
}
BENCHMARK(BM_FileEditor)
    ->Args({2048, 0})
    ->Args({2097152, 0})
    ->Args({2048, 1})
    ->Args({2097152, 1})
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
