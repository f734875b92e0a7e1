// Long texts in the editor: for one line of 200 KB, one line of 2 MiB, 2 MiB in 24,000 lines
// and 300 KiB in 3,700 lines without and with a right-to-left word at its end, and one line of
// 200 KB and of 2 MiB of minified JSON, of digits, of minified script and of prose, each beside
// the same editor holding a 2 KB text in the same run, the time from setting
// the text to its first laid-out frame, the time from a typed key to its frame (median and 99th
// percentile over typing at the start, in the middle and at the end of the text), the time to
// discard the text (an empty SetText and its frame), and the memory the text costs (resident
// set after the first frame less before the text, in a process of its own per text).
// A long text's first layout goes in steps, one a frame: "open" is the first frame, "laid out"
// the end of the steps, "step max" the slowest frame meanwhile. Each frame runs the editor's
// Update loop and Layout with the built-in faces in an 800x600 view and hands the op list to
// the router, as the window's frame does.
//
//   out/release/bench/editor/long_text_bench [keys per place, default 100] [only the texts whose name holds this]
//   SLOW=ms also prints each place typed at and each key slower than ms on standard error.
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/code_text.h"
#include "bench/count_args.h"
#include "bench/percentiles.h"
#include "bench/proc_status.h"
#include "bench/editor/editor_frame.h"

namespace {

using namespace vetra;
using clk = std::chrono::steady_clock;

using Kind = ::bench::lineKind;
using ::bench::kCode, ::bench::kJSON, ::bench::kDigits, ::bench::kScript, ::bench::kProse;

struct Case {
  const char* name;
  size_t bytes;
  size_t lines;
  bool rtl = false;  // a Hebrew word after the last line
  Kind kind = kCode;
};

double msSince(clk::time_point t) { return std::chrono::duration<double, std::milli>(clk::now() - t).count(); }

struct Result {
  double openMs;     // SetText to the first frame showing the text
  double laidOutMs;  // to the end of the first layout, frames in steps included
  double stepMs;     // the slowest of those frames
  int frames;
  double p50, p99, worst, discardMs;
  double rssMB;
  bool ok;
};

Result run(const Case& c, int keys) {
  bench::EditorFrame b;
  b.Frame();  // the faces loaded and the view sized before the text
  const std::string text = c.kind != kCode ? ::bench::oneLine(c.kind, c.bytes)
                                           : ::bench::codeText(c.bytes, c.lines) + (c.rtl ? " \u05e9\u05dc\u05d5\u05dd" : "");
  const size_t before = bench::statusBytes("self", "VmRSS:");
  Result r{};
  const auto start = clk::now();
  b.editor.SetText(text);
  b.Frame();
  r.openMs = r.stepMs = msSince(start);
  r.frames = 1;
  while (b.editor.LayingOut()) {
    auto t = clk::now();
    b.Frame();
    r.stepMs = std::max(r.stepMs, msSince(t));
    r.frames++;
  }
  r.laidOutMs = msSince(start);
  // Focus, then type at three places.
  b.router.Queue(io::pointer::Event{.Kind = io::pointer::Press, .Buttons = io::pointer::ButtonPrimary, .Position = {20, 20}},
                 io::pointer::Event{.Kind = io::pointer::Release, .Position = {20, 20}});
  b.Frame();
  auto t = clk::now();
  std::vector<double> samples;
  const int len = b.editor.Len();
  r.ok = len > 0;
  for (int place : {0, len / 2, len}) {
    b.editor.SetCaret(place, place);
    b.Frame();
    if (getenv("SLOW")) std::fprintf(stderr, "%s: at %d len %d\n", c.name, place, b.editor.Len());
    for (int k = 0; k < keys; k++) {
      auto [caret, _] = b.editor.Selection();
      t = clk::now();
      b.router.Queue(io::key::EditEvent{.Range = {caret, caret}, .Text = "x"}, io::key::SelectionEvent{caret + 1, caret + 1});
      b.Frame();
      samples.push_back(msSince(t));
      if (getenv("SLOW") && samples.back() > std::atof(getenv("SLOW"))) std::fprintf(stderr, "%s: place %d key %d %.1f ms\n", c.name, place, k, samples.back());
    }
  }
  r.rssMB = double(bench::statusBytes("self", "VmRSS:") - before) / (1 << 20);
  if (b.editor.Len() != len + 3 * keys) std::fprintf(stderr, "%s: %d runes after typing %d into %d (%zu bytes of %zu)\n", c.name, b.editor.Len(), 3 * keys, len, b.editor.Text().size(), text.size() + 3 * keys);
  r.ok = r.ok && b.editor.Len() == len + 3 * keys;
  const auto p = bench::percentiles(samples);
  r.ok = r.ok && p;
  r.p50 = p ? p->p50 : 0;
  r.p99 = p ? p->p99 : 0;
  r.worst = 0;
  for (double s : samples) r.worst = std::max(r.worst, s);
  t = clk::now();
  b.editor.SetText("");
  b.Frame();
  r.discardMs = msSince(t);
  if (b.editor.Len() != 0) std::fprintf(stderr, "%s: %d runes after discarding\n", c.name, b.editor.Len());
  r.ok = r.ok && b.editor.Len() == 0;
  return r;
}

// Runs a case in a child process so that each text's memory stands alone.
bool runApart(const Case& c, int keys, Result& out) {
  int fd[2];
  if (pipe(fd) != 0) return false;
  pid_t pid = fork();
  if (pid == 0) {
    close(fd[0]);
    Result r = run(c, keys);
    ssize_t w = write(fd[1], &r, sizeof r);
    _exit(w == sizeof r ? 0 : 1);
  }
  close(fd[1]);
  ssize_t got = read(fd[0], &out, sizeof out);
  close(fd[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return got == sizeof out && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  const bench::countArgs args(argc, argv);
  const int keys = args.count(0, 100, "keys");
  const char* only = args.text(1);
  const Case small{"2 KB in 40 lines", 2048, 40};
  const Case cases[] = {{"200 KB on one line", 200 * 1000, 1},
                        {"2 MiB on one line", 2 << 20, 1},
                        {"2 MiB in 24,000 lines", 2 << 20, 24000},
                        {"300 KiB in 3,700 lines", 300 << 10, 3700},
                        {"300 KiB, a Hebrew word", 300 << 10, 3700, true},
                        {"200 KB of JSON", 200 * 1000, 1, false, kJSON},
                        {"2 MiB of JSON", 2 << 20, 1, false, kJSON},
                        {"200 KB of digits", 200 * 1000, 1, false, kDigits},
                        {"2 MiB of digits", 2 << 20, 1, false, kDigits},
                        {"200 KB of script", 200 * 1000, 1, false, kScript},
                        {"2 MiB of script", 2 << 20, 1, false, kScript},
                        {"200 KB of prose", 200 * 1000, 1, false, kProse},
                        {"2 MiB of prose", 2 << 20, 1, false, kProse}};
  Result base{};
  if (!runApart(small, keys, base) || !base.ok) {
    std::fprintf(stderr, "the 2 KB case failed\n");
    return 1;
  }
  std::printf("%-24s %9s %9s %7s %9s %9s %9s %9s %9s %8s\n", "text", "open ms", "laid out", "frames", "step max", "key p50",
              "key p99", "key max", "discard", "RSS MB");
  auto row = [](const char* name, const Result& r) {
    std::printf("%-24s %9.2f %9.1f %7d %9.2f %9.3f %9.3f %9.3f %9.2f %8.1f\n", name, r.openMs, r.laidOutMs, r.frames, r.stepMs,
                r.p50, r.p99, r.worst, r.discardMs, r.rssMB);
  };
  row(small.name, base);
  int failed = 0;
  Result ltr{};
  for (const Case& c : cases) {
    if (only != nullptr && !std::string(c.name).contains(only)) continue;
    Result r{};
    if (!runApart(c, keys, r) || !r.ok) {
      std::printf("%-24s failed\n", c.name);
      failed++;
      continue;
    }
    row(c.name, r);
    std::printf("%-24s key p99 %.2fx the 2 KB text's, %.1f MB above it\n", "", r.p99 / base.p99, r.rssMB - base.rssMB);
    if (c.rtl && ltr.openMs > 0) {
      // Against the same text without the word, the case before.
      std::printf("%-24s open %.2fx, laid out %.2fx, key p50 %.2fx, key p99 %.2fx the text without the word\n", "",
                  r.openMs / ltr.openMs, r.laidOutMs / ltr.laidOutMs, r.p50 / ltr.p50, r.p99 / ltr.p99);
    }
    ltr = r;
  }
  return failed;
}
