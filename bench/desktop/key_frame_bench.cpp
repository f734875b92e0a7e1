// Whole frames of the window on a software-rendered display: laid out in the frame driver at
// 1200 × 782 px, rendered by the GPU renderer on the OpenGL ES back end on Mesa's llvmpipe
// into an X11 window under an Xvfb of its own, presented with the window's buffer age and the
// drawn area (as the window's frame does), and waited for at the server. Each sample is one
// frame, from the input that causes it (a typed key, a clock step, a pointer move) to the end
// of the present that shows it; the page faults are the process's (every thread, llvmpipe's
// included) over that frame, from getrusage.
//
// - clear: a frame with nothing but the clear, drawn whole and presented: the floor of a frame
//   in this window (the clear, the present, the server's copy);
// - key: the file page's editor with a text open, one "x" typed per frame: on the first, the
//   middle and the last visible line of a 2 KB file of 40 lines, and on the first line of a
//   6 KB text that fills the view, of 2 MiB in 24,000 lines and of 2 MiB on one line;
// - blink: the caret of the 2 KB file blinking, one frame per phase;
// - hover: the pointer on and off a host card of the 60-host page, one frame each;
// - for the page faults: the 6 KB key drawn whole, the frame in which llvmpipe allocates and
//   frees the most;
// - at a typist's pace: the keys of the 2 KB file's first line and of 2 MiB on one line as
//   key_window_bench types them, each after the frames the last one asked for (the lines
//   after an edit settle in the frames after it) and a pause of 80 ms. The other key rows type
//   a key every frame, as key repeat does, with the drawing's data warm in the caches; after a
//   pause the same frame takes longer, its data no longer in the caches, so the real window's
//   keys are read against these rows.
// Each line gives p50, p95 and the slowest frame in ms, the p50 and p95 over the clear's, the
// p50 of this thread's CPU time (with LP_NUM_THREADS=0 llvmpipe draws on this thread, so it
// counts the drawing too; the toolkit sets that where the machine has fewer than 8 cores, and
// 4 threads where it has more, unless the environment sets it), of the renderer's frame and of
// the present, the page faults per frame (p50, p95 and most), the mean area drawn and the mean
// area of clip coverage rendered.
// Goals: a key's p95 within 16.7 ms and within 3× the clear's, the first line's key within 1.5×
// the last line's, the hover within 3× the clear's, under 100 page faults in a steady key frame.
//
//   out/release/bench/desktop/key_frame_bench [frames per case, default 60] [only the cases whose name holds this]
//   GLIBC_TUNABLES=glibc.malloc.trim_threshold=131072 runs it with glibc's trimming as it is
//   by default (the renderer keeps freed memory only on a software rasteriser, and only where
//   the allocator is not tuned).
#include <X11/Xlib.h>
// Xlib's macros clash with the toolkit's names.
#undef Status
#undef Bool
#undef None

#include <EGL/egl.h>
#include <sys/resource.h>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/code_text.h"
#include "bench/desktop/gl_window.h"
#include "bench/desktop/signed_in.h"
#include "bench/count_args.h"
#include "bench/percentiles.h"
#include "bench/proc_status.h"
#include "desktop/app.h"
#include "desktop/kit/theme.h"
#include "tests/fixtures/display/xvfb.h"
#include "tests/framedriver/framedriver.h"
#include "toolkit/gpu/gpu.h"
#include "toolkit/gpu/internal/opengl/backend.h"
#include "toolkit/gpu/renderer.h"

namespace {

using namespace korvel;
namespace layout = vetra::layout;
namespace gpu = vetra::gpu;
using vetra::image::Point;
using ::bench::loadAverage;
using korvel::bench::kOffCards;
using korvel::bench::kOnCard;
// A quantile of the samples, NaN (printed "nan") for a row that took none.
double quantile(const std::vector<double>& v, double q) { return ::bench::quantile(v, q).value_or(std::nan("")); }
using Clock = std::chrono::steady_clock;

constexpr Point kSize{1200, 782};


long pageFaults() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_minflt + u.ru_majflt;
}

// The X server, its window, its GPU context and the renderer, shared by every case.
struct window : korvel::bench::glWindow {
  window() : glWindow(kSize) {}

  // Renders the list where it changed (whole when the buffer's age is unknown or whole is
  // set), presents it and waits for the server.
  void present(const vetra::op::Ops& ops, bool whole) {
    const auto t0 = Clock::now();
    render(ops, kSize, whole);
    const auto t1 = Clock::now();
    glWindow::present();
    renderMs = std::chrono::duration<double, std::milli>(t1 - t0).count();
    presentMs = std::chrono::duration<double, std::milli>(Clock::now() - t1).count();
  }
  // The last present's parts: the renderer's frame (with llvmpipe's drawing up to where the
  // present needs it) and the present with the server's copy.
  double renderMs = 0, presentMs = 0;
};

double threadCPUms() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

struct figures {
  std::vector<double> ms;
  std::vector<double> faults;
  std::vector<double> cpu, render, present;  // this thread's CPU time; the present's parts
  double drawnPx = 0;    // the mean area drawn per frame
  double coveredPx = 0;  // the mean area of the clip coverage rendered per frame
};

// n timed frames: before(i) makes the input of frame i, frame() lays it out and presents it;
// pause(), when given, runs untimed before each.
figures timed(window& w, int n, const std::function<void(int)>& before, const std::function<void()>& frame,
              const std::function<void()>& pause = nullptr) {
  figures f;
  double px = 0, covered = 0;
  for (int i = 0; i < n; i++) {
    if (pause) pause();
    const long faults = pageFaults();
    const double cpu = threadCPUms();
    const auto t = Clock::now();
    before(i);
    frame();
    f.ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t).count());
    f.cpu.push_back(threadCPUms() - cpu);
    f.faults.push_back(double(pageFaults() - faults));
    f.render.push_back(w.renderMs);
    f.present.push_back(w.presentMs);
    const vetra::image::Rectangle dr = w.g->Drawn();
    px += double(dr.Dx()) * double(dr.Dy());
    for (const gpu::detail::pathOp* p : static_cast<gpu::detail::gpu&>(*w.g).drawOps.pathOps) {
      if (p->placed && p->used) covered += double(p->clip.Dx()) * double(p->clip.Dy());
    }
  }
  f.drawnPx = px / n;
  f.coveredPx = covered / n;
  return f;
}

// The file page with the editor open on a text, drawn until it is laid out and focused.
struct editorPage {
  std::unique_ptr<vetra::widget::material::Theme> th = desktop::NewTheme();
  std::unique_ptr<desktop::App> app = desktop::newApp(nullptr, nullptr, "http://127.0.0.1:7070");
  vetra::framedriver::Driver drv{kSize};
  window& w;

  editorPage(window& w, const std::string& text) : w(w) {
    drv.Constraints = layout::Exact(kSize);
    std::lock_guard lock(app->mu);
    korvel::bench::openEditor(*app, text);
  }
  void layoutOnly() {
    drv.Frame([&](layout::Context gtx) { return app->layoutFilePage(*th, gtx, app->snapshot()); });
  }
  bool whole = false;  // every frame drawn whole
  void frame(bool wholeFrame = false) {
    layoutOnly();
    w.present(drv.Ops(), wholeFrame || whole);
  }
  // The caret's top in window pixels, as the input method is told.
  float caretY() {
    const auto& sel = drv.Window().Editor.Selection;
    return sel.Transform.Transform(sel.Caret.Pos).Y - sel.Caret.Ascent;
  }
  void settle() {
    for (int i = 0; i < 3; i++) frame(true);
    while (app->fileEditEd.LayingOut()) frame(true);
    for (int i = 0; i < 3; i++) frame();
  }
  // The frames asked for at once (not the caret's blink, which waits), as a window draws them
  // after a key.
  void asked() {
    for (int i = 0; i < 1000; i++) {
      const auto& at = drv.Window().WakeAt;
      if (!at || *at > drv.Now()) return;
      frame();
    }
    std::fprintf(stderr, "the editor asked for frames without end\n");
    std::exit(1);
  }
};

// Byte offsets of each line's start; the editor counts runes, and the texts are ASCII.
std::vector<int> lineStarts(const std::string& text) {
  std::vector<int> v{0};
  for (size_t i = 0; i < text.size(); i++) {
    if (text[i] == '\n' && i + 1 < text.size()) v.push_back(int(i + 1));
  }
  return v;
}

// The last line whose start shows without scrolling the view, with the caret moved there and
// back to the first line.
int lastVisibleLine(editorPage& p, const std::vector<int>& starts) {
  p.app->fileEditEd.SetCaret(0, 0);
  p.frame();
  const float y0 = p.caretY();
  p.app->fileEditEd.SetCaret(starts[1], starts[1]);
  p.frame();
  const float lh = p.caretY() - y0;
  int last = 1;
  for (int k = 2; k < int(starts.size()); k++) {
    p.app->fileEditEd.SetCaret(starts[size_t(k)], starts[size_t(k)]);
    p.frame();
    const float want = y0 + float(k) * lh;
    if (std::abs(p.caretY() - want) > 0.5f || p.caretY() + lh > float(kSize.Y)) break;
    last = k;
  }
  p.app->fileEditEd.SetCaret(0, 0);
  p.frame();
  return last;
}

// n keys typed at the caret, a frame each; paced, each after the frames the last asked for and
// a typist's pause, as key_window_bench types them.
figures typeAt(window& w, editorPage& p, int caret, int n, bool paced = false) {
  p.app->fileEditEd.SetCaret(caret, caret);
  for (int i = 0; i < 3; i++) p.frame();
  const int len = p.app->fileEditEd.Len();
  // Two keys untimed: the first edit's frame also makes the page's unsaved state.
  for (int i = 0; i < 2; i++) {
    p.drv.Commit("x");
    p.frame();
  }
  std::function<void()> pause;
  if (paced) {
    pause = [&] {
      p.asked();
      std::this_thread::sleep_for(std::chrono::milliseconds(80));
    };
  }
  figures f = timed(w, n, [&](int) { p.drv.Commit("x"); }, [&] { p.frame(); }, pause);
  if (p.app->fileEditEd.Len() != len + n + 2) {
    std::fprintf(stderr, "the editor took %d of %d keys\n", p.app->fileEditEd.Len() - len, n + 2);
    std::exit(1);
  }
  return f;
}

struct row {
  std::string name;
  figures f;
};

}  // namespace

int main(int argc, char** argv) {
  const ::bench::countArgs args(argc, argv);
  const int n = args.count(0, 60, "count");
  const char* only = args.text(1);
  // The clear's rows always run: every other row is read against them.
  auto wanted = [&](const std::string& name) { return only == nullptr || name.contains(only); };
  window w;
  if (!w.err.empty()) {
    std::fprintf(stderr, "%s\n", w.err.c_str());
    return 2;
  }
  std::printf("load %s, %d frames per case, %dx%d, GLIBC_TUNABLES=%s\n", loadAverage().c_str(), n, kSize.X, kSize.Y,
              std::getenv("GLIBC_TUNABLES") ? std::getenv("GLIBC_TUNABLES") : "");
  // How the frames reach the window (the window surface's swap, or the context's own picture
  // put where a frame drew), what the display offers for partial frames, and whether the frame
  // goes through the back end's sRGB emulation (a linear window surface).
  const std::string exts = eglQueryString(eglGetCurrentDisplay(), EGL_EXTENSIONS);
  auto* dev = dynamic_cast<gpu::opengl::Backend*>(static_cast<gpu::detail::gpu&>(*w.g).ctx.get());
  w.present(vetra::op::Ops{}, true);
  auto target = w.ctx->RenderTarget();
  const bool picture = target && static_cast<const gpu::driver::OpenGLRenderTarget*>(*target)->V != 0;
  std::printf("LP_NUM_THREADS=%s\n", std::getenv("LP_NUM_THREADS") ? std::getenv("LP_NUM_THREADS") : "");
  std::printf("present: %s; buffer age %s (now %d), swap with damage %s, sRGB emulation %s\n",
              picture ? "a picture of the context's own, put where a frame drew" : "the window surface's swap",
              exts.contains("EGL_EXT_buffer_age") ? "offered" : "not offered", w.ctx->BufferAge(),
              exts.contains("swap_buffers_with_damage") ? "offered" : "not offered",
              dev != nullptr && dev->Emulation() != nullptr ? "on" : "off");
  std::vector<row> rows;
  vetra::op::Ops empty;
  auto clearRow = [&] {
    for (int i = 0; i < 3; i++) w.present(empty, true);
    return timed(w, n, [](int) {}, [&] { w.present(empty, true); });
  };
  rows.push_back({"clear and present", clearRow()});
  if (wanted("key, 2 KB, first line, middle line, last line, caret blink, 2 KB")) {
    const std::string text = ::bench::codeText(2048, 40);
    const std::vector<int> starts = lineStarts(text);
    editorPage p(w, text);
    p.settle();
    const int last = lastVisibleLine(p, starts);
    rows.push_back({"key, 2 KB, first line", typeAt(w, p, 0, n)});
    rows.push_back({"key, 2 KB, middle line " + std::to_string(last / 2), typeAt(w, p, starts[size_t(last / 2)], n)});
    rows.push_back({"key, 2 KB, last line " + std::to_string(last), typeAt(w, p, starts[size_t(last)], n)});
    // The caret blinks for ten seconds after a key, a frame per half second: runs of 18 phases,
    // each after an untimed key.
    p.app->fileEditEd.SetCaret(0, 0);
    figures blink;
    while (int(blink.ms.size()) < n) {
      p.drv.Commit("x");
      p.frame();
      const int k = std::min(18, n - int(blink.ms.size()));
      figures f = timed(w, k, [&](int) { p.drv.Advance(std::chrono::milliseconds(500)); }, [&] { p.frame(); });
      for (auto [to, from] : {std::pair{&blink.ms, &f.ms}, {&blink.faults, &f.faults}, {&blink.cpu, &f.cpu},
                              {&blink.render, &f.render}, {&blink.present, &f.present}}) {
        to->insert(to->end(), from->begin(), from->end());
      }
      blink.drawnPx += f.drawnPx * k / n;
      blink.coveredPx += f.coveredPx * k / n;
    }
    rows.push_back({"caret blink, 2 KB", blink});
  }
  struct textCase {
    const char* name;
    size_t bytes, lines;
  };
  for (textCase c : {textCase{"key, 6 KB filling the view", 6000, 60}, textCase{"key, 2 MiB in 24,000 lines", 2 << 20, 24000},
                     textCase{"key, 2 MiB on one line", 2 << 20, 1}}) {
    if (!wanted(c.name)) continue;
    editorPage p(w, ::bench::codeText(c.bytes, c.lines));
    p.settle();
    rows.push_back({c.name, typeAt(w, p, 0, n)});
  }
  if (wanted("key, 6 KB, drawn whole")) {
    // A key frame drawn whole: the frames whose drawing allocates and frees the most.
    editorPage p(w, ::bench::codeText(6000, 60));
    p.settle();
    p.whole = true;
    rows.push_back({"key, 6 KB, drawn whole", typeAt(w, p, 0, n)});
  }
  for (textCase c : {textCase{"key, 2 KB, first line, typist's pace", 2048, 40},
                     textCase{"key, 2 MiB on one line, typist's pace", 2 << 20, 1}}) {
    if (!wanted(c.name)) continue;
    editorPage p(w, ::bench::codeText(c.bytes, c.lines));
    p.settle();
    rows.push_back({c.name, typeAt(w, p, 0, n, true)});
  }
  if (wanted("hover over a host card, 60 hosts")) {
    auto th = desktop::NewTheme();
    auto app = desktop::newApp(nullptr, nullptr, "http://127.0.0.1:7070");
    {
      std::lock_guard lock(app->mu);
      korvel::bench::signIn(*app);
      app->page = desktop::pageHosts;
      app->terms = korvel::bench::sixtyHosts();
      app->termsTeam = 1;
    }
    vetra::framedriver::Driver drv{kSize};
    drv.Constraints = layout::Exact(kSize);
    auto frame = [&](bool whole) {
      drv.Frame([&](layout::Context gtx) { return app->Layout(*th, gtx); });
      w.present(drv.Ops(), whole);
    };
    for (int i = 0; i < 4; i++) {
      drv.Move(i % 2 == 0 ? kOnCard : kOffCards);
      frame(i < 2);
    }
    rows.push_back({"hover over a host card, 60 hosts",
                    timed(w, n, [&](int i) { drv.Move(i % 2 == 0 ? kOnCard : kOffCards); }, [&] { frame(false); })});
  }
  rows.push_back({"clear and present, again", clearRow()});

  const double c50 = quantile(rows[0].f.ms, 0.5), c95 = quantile(rows[0].f.ms, 0.95);
  std::printf("%-40s %7s %7s %7s %7s %7s %7s %7s %7s %8s %8s %8s %9s %9s\n", "frame", "p50 ms", "p95 ms", "max ms",
              "p50/cl", "p95/cl", "cpu50", "rend50", "pres50", "faults50", "faults95", "faultmax", "drawn px",
              "cover px");
  for (const row& r : rows) {
    const double p50 = quantile(r.f.ms, 0.5), p95 = quantile(r.f.ms, 0.95), mx = quantile(r.f.ms, 1);
    std::printf("%-40s %7.2f %7.2f %7.2f %6.2fx %6.2fx %7.2f %7.2f %7.2f %8.0f %8.0f %8.0f %9.0f %9.0f\n",
                r.name.c_str(), p50, p95, mx, p50 / c50, p95 / c95, quantile(r.f.cpu, 0.5), quantile(r.f.render, 0.5),
                quantile(r.f.present, 0.5), quantile(r.f.faults, 0.5), quantile(r.f.faults, 0.95),
                quantile(r.f.faults, 1), r.f.drawnPx, r.f.coveredPx);
  }
  if (rows.size() > 4 && rows[3].name.contains("last line")) {
    const double first = quantile(rows[1].f.ms, 0.5), last = quantile(rows[3].f.ms, 0.5);
    std::printf("first-line key over last-line key (p50): %.2fx\n", first / last);
  }
  std::printf("load at the end %s\n", loadAverage().c_str());
  return 0;
}
