// The terminal page in the real window: 200 MiB of `cat` over SSH until the page has processed
// it and until the window shows its end, against OpenSSH's `ssh -tt` printing the same file from
// the same sshd in the same run, and against the bridge's own SSH shell read with nothing done
// with its output (no page: the SSH side's share); and the web process's CPU time (all of it,
// and its main thread's alone) and peak memory over the page's run. Also Ctrl-C in the window
// while `yes` floods the pane, until the page shows the prompt.
//
// Needs root (the sshd fixture makes a user), Xvfb and OpenSSH's client:
//   cmake --preset release && cmake --build --preset release --target termview_page_bench
//   out/release/bench/termview/termview_page_bench
// While trying a change, a smaller file and fewer runs (the defaults are 200 MiB and 5):
//   KORVEL_PAGE_BENCH_MIB=50 KORVEL_PAGE_BENCH_RUNS=1 out/release/bench/termview/termview_page_bench
//
// "Processed" is measured as the page sees it: the command ends with a cursor position request,
// and the emulator answers it only after it has processed every byte before it. "Shown" is when
// the window's pixels show the colour the command paints the screen with after the file, read
// from the X server at most every 100 ms. Both are medians over the runs, also as ratios to the
// median of `ssh -tt` in the same run of the benchmark (whose time includes its login, timed
// alone as BM_SshTTLogin), with the slowest run of each; and the page's time against an
// `ssh -tt` run right before it, the median and the worst of those pairs. And typing in the
// window: a key until the page has processed its echo. And the program's own window at an idle
// prompt (BM_PageIdle): the CPU time and wake-ups of the window process and its web and network
// processes over a minute, where the goal is none (0.0 %), from the end of the cursor's blink
// (which runs for ten seconds after the last output); twice, each with the load:
//   KORVEL_PAGE_BENCH_MIB=1 out/release/bench/termview/termview_page_bench --benchmark_filter=PageIdle
#include <benchmark/benchmark.h>

#include <dirent.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bench/percentiles.h"
#include "bench/proc_status.h"
#include "sshsess/conn.h"
#include "sshsess/shell.h"
#include "sshsess/terminal.h"
#include "termview/bridge.h"
#include "termview/relay.h"
#include "termview/testing.h"
#include "tests/fixtures/display/spawn.h"
#include "tests/fixtures/display/x11_screen.h"
#include "tests/fixtures/display/xvfb.h"
#include "tests/fixtures/sshd/sshd.h"

extern char** environ;

namespace {

namespace termview = korvel::termview;
using namespace std::chrono_literals;

// A positive whole number from the environment, else fallback.
int64_t fromEnv(const char* name, int64_t fallback) {
  const char* v = std::getenv(name);
  int64_t n = v ? std::atoll(v) : 0;
  return n > 0 ? n : fallback;
}
const size_t kFileSize = size_t(fromEnv("KORVEL_PAGE_BENCH_MIB", 200)) << 20;
const int64_t kRuns = fromEnv("KORVEL_PAGE_BENCH_RUNS", 5);
constexpr std::string_view kPrompt = "u@h:~$ ";

// After the file the command paints the whole screen in this colour (an erase takes the current
// background colour), so one pixel in the middle of the window tells that the end is shown.
constexpr uint32_t kEndColour = 0x00C800;
constexpr const char* kPaintEnd = "printf '\\033[48;2;0;200;0m\\033[2J\\033[0m'";

// The median time of `ssh -tt` in this run of the benchmark, in seconds (0 before it ran).
double sshMedian = 0;

double secondsSince(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// An SSH shell as the bridge's terminal; it keeps what the page types, to see the emulator's
// answers, and watches the output for the shell's first prompt.
class watchedShell : public korvel::sshsess::ShellTerminal {
 public:
  using ShellTerminal::ShellTerminal;
  base::Result<size_t> Read(std::span<char> buf) override {
    auto n = ShellTerminal::Read(buf);
    std::lock_guard lock(mu_);
    if (!n || *n == 0) return n;
    output_ += *n;
    if (!prompted_) {
      // The prompt may be split between reads: the end of the last read counts too.
      tail_.append(buf.data(), *n);
      prompted_ = tail_.find(kPrompt) != std::string::npos;
      tail_.erase(0, tail_.size() - std::min(tail_.size(), kPrompt.size()));
    }
    cv_.notify_all();
    return n;
  }
  // Kept once written: the benchmark writes its next command itself, and it must not overtake
  // the page's answer to the last one (the shell's `read` would take the command instead).
  base::Result<size_t> Write(std::string_view data) override {
    auto n = ShellTerminal::Write(data);
    std::lock_guard lock(mu_);
    typed_ += data;
    cv_.notify_all();
    return n;
  }
  // Watches the output for the next prompt.
  void AwaitNextPrompt() {
    std::lock_guard lock(mu_);
    prompted_ = false;
    tail_.clear();
  }
  // Waits for the shell's first prompt (or the next one, after AwaitNextPrompt): input typed
  // before it may be flushed by the shell's start-up, or by an interrupt.
  bool WaitPrompt(std::chrono::seconds timeout) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, timeout, [&] { return prompted_; });
  }
  size_t Output() {
    std::lock_guard lock(mu_);
    return output_;
  }
  bool WaitOutput(size_t size, std::chrono::seconds timeout) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, timeout, [&] { return output_ >= size; });
  }
  size_t Typed() {
    std::lock_guard lock(mu_);
    return typed_.size();
  }
  // Waits until the page has typed part after position from.
  bool WaitTyped(std::string_view part, size_t from, std::chrono::seconds timeout) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, timeout, [&] { return typed_.find(part, from) != std::string::npos; });
  }
  // Runs a command line followed by a cursor position request, and waits for the page's answer.
  bool RunToPrompt(const std::string& command, std::chrono::seconds timeout) {
    size_t from;
    {
      std::lock_guard lock(mu_);
      from = typed_.size();
    }
    if (!ShellTerminal::Write(command + "; printf '\\033[6n'; read -sdR\n")) return false;
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, timeout, [&] { return typed_.find('R', from) != std::string::npos; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::string typed_;
  std::string tail_;
  size_t output_ = 0;
  bool prompted_ = false;
};

// Runs argv with extra environment entries (replacing those of the same name) and its standard
// streams on /dev/null; the process id, or -1.
pid_t spawn(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string_view v(*e);
    bool replaced = false;
    for (const auto& x : extraEnv) replaced |= v.starts_with(x.substr(0, x.find('=') + 1));
    if (!replaced) env.emplace_back(v);
  }
  env.insert(env.end(), extraEnv.begin(), extraEnv.end());
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  return korvel::fixtures::display::detail::spawnQuiet(args, envp.data());
}

// The first descendant of root whose command name starts with prefix, or -1.
pid_t descendant(pid_t root, std::string_view prefix) {
  std::vector<pid_t> tree{root};
  for (bool grew = true; grew;) {
    grew = false;
    DIR* d = opendir("/proc");
    if (!d) return -1;
    while (dirent* e = readdir(d)) {
      pid_t pid = std::atoi(e->d_name);
      if (pid <= 0 || std::find(tree.begin(), tree.end(), pid) != tree.end()) continue;
      std::ifstream st("/proc/" + std::to_string(pid) + "/status");
      std::string name;
      pid_t ppid = -1;
      for (std::string line; std::getline(st, line);) {
        if (line.starts_with("Name:")) name = line.substr(line.find_first_not_of(" \t", 5));
        if (line.starts_with("PPid:")) ppid = std::atoi(line.c_str() + 5);
      }
      if (std::find(tree.begin(), tree.end(), ppid) == tree.end()) continue;
      if (name.starts_with(prefix)) {
        closedir(d);
        return pid;
      }
      tree.push_back(pid);
      grew = true;
    }
    closedir(d);
  }
  return -1;
}

// A figure of a process's memory in bytes: "VmHWM:" (the peak), "VmRSS:" (now) or "RssAnon:"
// (its private part now); 0 when it is gone.
size_t memoryFigure(pid_t pid, std::string_view key) { return bench::statusBytes(std::to_string(pid), key); }

// Watches a process's private memory (its anonymous resident pages: what it allocated, without
// the libraries and fonts it maps from files, which its sibling processes share) until stopped,
// and keeps the highest figure, in bytes.
class privatePeak {
 public:
  explicit privatePeak(pid_t pid)
      : thread_([this, pid](std::stop_token stop) {
          while (!stop.stop_requested()) {
            peak_ = std::max(peak_.load(), memoryFigure(pid, "RssAnon:"));
            std::this_thread::sleep_for(20ms);
          }
        }) {}
  size_t Stop() {
    thread_.request_stop();
    thread_.join();
    return peak_;
  }

 private:
  std::atomic<size_t> peak_{0};
  std::jthread thread_;
};

// The CPU time a process (or its thread `tid`) has used so far (user and system) in seconds; 0
// when it is gone.
double cpuSeconds(pid_t pid, pid_t tid = 0) {
  std::string dir = "/proc/" + std::to_string(pid) + (tid > 0 ? "/task/" + std::to_string(tid) : "");
  std::ifstream f(dir + "/stat");
  std::string stat((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  size_t at = stat.rfind(')');
  if (at == std::string::npos) return 0;
  std::istringstream rest(stat.substr(at + 2));
  std::string field;
  double ticks = 0;
  // After the name: state is field 3; utime and stime are fields 14 and 15.
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i >= 14) ticks += std::stod(field);
  }
  return ticks / double(sysconf(_SC_CLK_TCK));
}

// The sshd with a login shell whose prompt is plain, and the file to print.
struct server {
  korvel::tests::SshdFixture sshd;
  std::filesystem::path file;
  std::filesystem::path key;

  server() : file(sshd.Home() / "flood.txt"), key(sshd.AuthorizeNewKey()) {
    std::ofstream(sshd.Home() / ".bash_profile") << "PS1='u@h:\\w\\$ '\nunset PROMPT_COMMAND\n";
    std::ofstream out(file, std::ios::binary);
    std::string block;
    for (int i = 0; block.size() < (64 << 10); ++i) block += "drwxr-xr-x 2 root root 4096 Dec 15 07:00 dir" + std::to_string(i) + "\n";
    for (size_t n = 0; n < kFileSize; n += block.size()) out.write(block.data(), std::streamsize(std::min(block.size(), kFileSize - n)));
    out.close();
    sshd.ChownHome();
  }
};

// One server for both cases, made on first use.
server& sharedServer() {
  static server s;
  return s;
}

// The slowest of a non-empty sample.
// The slowest sample and the median; NaN for a run that took none.
double slowest(const std::vector<double>& v) { return v.empty() ? std::nan("") : *std::max_element(v.begin(), v.end()); }
double p50Of(const std::vector<double>& v) {
  const auto p = bench::percentiles(v);
  return p ? p->p50 : std::nan("");
}

// OpenSSH's client with a forced terminal running command, printing its output to /dev/null;
// the seconds from the spawn until it exits, its login included.
double sshTT(server& srv, const std::string& command, benchmark::State& state) {
  auto t0 = std::chrono::steady_clock::now();
  pid_t pid = spawn({"/usr/bin/ssh", "-tt", "-i", srv.key.string(), "-p", std::to_string(srv.sshd.Port()), "-o",
                     "BatchMode=yes", "-o", "StrictHostKeyChecking=no", "-o", "UserKnownHostsFile=/dev/null", "-o", "LogLevel=ERROR", "-l",
                     srv.sshd.User(), "127.0.0.1", command},
                    {});
  int st = 0;
  if (pid < 0 || waitpid(pid, &st, 0) != pid || !WIFEXITED(st) || WEXITSTATUS(st) != 0) state.SkipWithError("ssh -tt failed");
  return secondsSince(t0);
}

// The file printed through `ssh -tt`, its login included.
void BM_SshTTCat(benchmark::State& state) {
  server& srv = sharedServer();
  std::vector<double> times;
  for (auto _ : state) times.push_back(sshTT(srv, "cat " + srv.file.string(), state));
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kFileSize));
  sshMedian = p50Of(times);
  state.counters["median_s"] = sshMedian;
  state.counters["slowest_s"] = slowest(times);
}
BENCHMARK(BM_SshTTCat)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(kRuns);

// The file printed through the bridge's own SSH shell, read as fast as it comes and nothing
// else done with it: the share of the page's time that the SSH side takes. The clock runs from
// the command written into an open shell until the end marker after the file has been read.
void BM_ShellCat(benchmark::State& state) {
  server& srv = sharedServer();
  std::vector<double> times;
  for (auto _ : state) {
    auto conn = korvel::sshsess::Dial("127.0.0.1", srv.sshd.Port(), srv.sshd.User(), srv.sshd.Password());
    if (!conn) {
      state.SkipWithError(conn.error().what());
      return;
    }
    auto sh = conn->Shell();
    if (!sh) {
      state.SkipWithError(sh.error().what());
      return;
    }
    // The plain shell: nothing but the bridge's own reads on the measured path.
    korvel::sshsess::Shell& shell = *sh;
    std::vector<char> buf(termview::detail::kReadSize);
    std::string tail;
    // Input typed before the first prompt may be flushed by the shell's start-up.
    while (tail.find(kPrompt) == std::string::npos) {
      auto n = shell.Read(buf);
      if (!n || *n == 0) {
        state.SkipWithError("no prompt");
        return;
      }
      tail.append(buf.data(), *n);
    }
    tail.clear();
    auto t0 = std::chrono::steady_clock::now();
    // The quotes keep the echoed command line from holding the marker.
    (void)shell.Write("cat " + srv.file.string() + "; echo KORVEL_\"END\"\n");
    bool ended = false;
    while (!ended) {
      auto n = shell.Read(buf);
      if (!n || *n == 0) break;
      tail.append(buf.data(), *n);
      ended = tail.find("KORVEL_END") != std::string::npos;
      tail.erase(0, tail.size() - std::min(tail.size(), size_t(16)));
    }
    times.push_back(secondsSince(t0));
    (void)shell.Close();
    if (!ended) {
      state.SkipWithError("the output ended early");
      return;
    }
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kFileSize));
  const double median = p50Of(times);
  state.counters["median_s"] = median;
  state.counters["slowest_s"] = slowest(times);
  if (sshMedian > 0) state.counters["vs_ssh"] = median / sshMedian;
}
BENCHMARK(BM_ShellCat)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(kRuns);

// The login alone: `ssh -tt` running `true`, the part of the peer's time that the page's runs
// (on a shell opened before the clock starts) do not include.
void BM_SshTTLogin(benchmark::State& state) {
  server& srv = sharedServer();
  std::vector<double> times;
  for (auto _ : state) times.push_back(sshTT(srv, "true", state));
  state.counters["median_s"] = p50Of(times);
}
BENCHMARK(BM_SshTTLogin)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(kRuns);

// One Xvfb and one bridge whose panes are shells on the shared server; each run opens the page
// in its own window and closes it again.
class pageWindows {
 public:
  // The window process is the tests' entry (what the program does with --term), or the given
  // command followed by the page URL.
  explicit pageWindows(server& srv, std::vector<std::string> command = {KORVEL_WINDOW_RUN})
      : srv_(srv), command_(std::move(command)), x_(1920, 1080) {
    if (!x_.Ok()) return;
    auto b = termview::Start();
    if (!b) return;
    bridge_ = std::move(*b);
    bridge_->SetDirectory(nullptr, [this](std::uint64_t, std::uint64_t) {
      auto conn = korvel::sshsess::Dial("127.0.0.1", srv_.sshd.Port(), srv_.sshd.User(), srv_.sshd.Password());
      if (!conn) return termview::Opened{.Err = conn.error()};
      auto sh = conn->Shell();
      if (!sh) return termview::Opened{.Err = sh.error()};
      auto t = std::make_shared<watchedShell>(std::move(*sh));
      std::lock_guard lock(mu_);
      shell_ = t;
      cv_.notify_all();
      return termview::Opened{t, "bench"};
    });
  }
  ~pageWindows() { Close(); }
  const char* Failure() const { return !x_.Ok() ? "Xvfb did not start" : !bridge_ ? "no bridge" : nullptr; }
  const std::string& Display() const { return x_.Name(); }

  // Opens a window and waits until its page is connected, sized and at the prompt; its shell,
  // or null.
  std::shared_ptr<watchedShell> Open() {
    std::filesystem::create_directories(home_);
    auto url = bridge_->AttachPanes({{.Title = "bench", .Team = 1, .Host = 1}});
    std::vector<std::string> args = command_;
    if (url) args.push_back(*url);
    win_ = url ? spawn(args,
                       {"DISPLAY=" + x_.Name(), "HOME=" + home_.string(), "XDG_RUNTIME_DIR=" + home_.string(),
                        "XDG_CACHE_HOME=" + (home_ / "cache").string(), "XDG_CONFIG_HOME=" + (home_ / "config").string(),
                        "XDG_DATA_HOME=" + (home_ / "data").string(),
                        // No session bus or accessibility bus started for the window, which
                        // would outlive it.
                        "DBUS_SESSION_BUS_ADDRESS=unix:path=" + (home_ / "no-bus").string(), "NO_AT_BRIDGE=1"})
               : -1;
    std::shared_ptr<watchedShell> sh;
    {
      std::unique_lock lock(mu_);
      cv_.wait_for(lock, 120s, [&] { return shell_ != nullptr; });
      sh = std::exchange(shell_, nullptr);
    }
    // The first answer says the page is connected, sized and at the prompt.
    if (win_ > 0 && sh && sh->WaitPrompt(120s) && sh->RunToPrompt("true", 120s)) return sh;
    return nullptr;
  }
  // From now until Close, notes the open page's private memory and the CPU time of its
  // processes; first its memory at rest.
  void Watch() {
    pid_t web = win_ > 0 ? descendant(win_, "WebKitWebProces") : -1;
    if (web <= 0) return;
    idleMiB_ = std::max(idleMiB_, double(memoryFigure(web, "VmRSS:")) / (1 << 20));
    webFrom_ = cpuSeconds(web);
    webMainFrom_ = cpuSeconds(web, web);
    windowFrom_ = cpuSeconds(win_);
    watch_.emplace(web);
  }
  // Closes the window, after noting its web process's peak memory.
  void Close() {
    if (pid_t web = win_ > 0 ? descendant(win_, "WebKitWebProces") : -1; web > 0) {
      peakMiB_ = std::max(peakMiB_, double(memoryFigure(web, "VmHWM:")) / (1 << 20));
      if (watch_) {
        privateMiB_ = std::max(privateMiB_, double(watch_->Stop()) / (1 << 20));
        webCPU_ += cpuSeconds(web) - webFrom_;
        webMainCPU_ += cpuSeconds(web, web) - webMainFrom_;
        windowCPU_ += cpuSeconds(win_) - windowFrom_;
        watch_.reset();
      }
    }
    if (win_ > 0) {
      kill(win_, SIGTERM);
      waitpid(win_, nullptr, 0);
    }
    win_ = -1;
    std::error_code ec;
    std::filesystem::remove_all(home_, ec);
  }
  double PeakMiB() const { return peakMiB_; }
  // The window process and its web process (-1 when there is none).
  pid_t Window() const { return win_; }
  pid_t Web() const { return win_ > 0 ? descendant(win_, "WebKitWebProces") : -1; }
  // The web process's memory at rest, and its private memory's peak and the CPU time of the web
  // and window processes over what was watched, and of the web process's main thread alone (the
  // page's scripts and painting; on a loaded machine the time it gets bounds the page's pace).
  void Report(benchmark::State& state) const {
    state.counters["web_process_idle_MiB"] = idleMiB_;
    state.counters["web_process_peak_private_MiB"] = privateMiB_;
    state.counters["web_process_cpu_s"] = benchmark::Counter(webCPU_, benchmark::Counter::kAvgIterations);
    state.counters["web_main_thread_cpu_s"] = benchmark::Counter(webMainCPU_, benchmark::Counter::kAvgIterations);
    state.counters["window_process_cpu_s"] = benchmark::Counter(windowCPU_, benchmark::Counter::kAvgIterations);
  }

 private:
  server& srv_;
  std::vector<std::string> command_;
  korvel::fixtures::display::Xvfb x_;
  std::unique_ptr<termview::Bridge> bridge_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::shared_ptr<watchedShell> shell_;
  std::filesystem::path home_ = std::filesystem::temp_directory_path() / ("korvel-page-bench-" + std::to_string(getpid()));
  pid_t win_ = -1;
  double peakMiB_ = 0;
  std::optional<privatePeak> watch_;
  double idleMiB_ = 0;
  double privateMiB_ = 0;
  double webFrom_ = 0;
  double webMainFrom_ = 0;
  double windowFrom_ = 0;
  double webCPU_ = 0;
  double webMainCPU_ = 0;
  double windowCPU_ = 0;
};

// Watches one pixel of the screen, at most every 100 ms, from now until it shows a colour.
class pixelWatch {
 public:
  pixelWatch(korvel::fixtures::display::Screen& scr, int x, int y, uint32_t colour, std::chrono::seconds timeout)
      : t0_(std::chrono::steady_clock::now()), thread_([=, this, &scr](std::stop_token stop) {
          auto until = t0_ + timeout;
          while (!stop.stop_requested() && std::chrono::steady_clock::now() < until) {
            if (near(scr.Pixel(x, y), colour)) {
              seen_ = secondsSince(t0_);
              return;
            }
            std::this_thread::sleep_for(100ms);
          }
        }) {}
  // Seconds from the start until the colour showed, or a negative number when it did not.
  double Wait() {
    thread_.join();
    return seen_;
  }

 private:
  static bool near(uint32_t a, uint32_t b) {
    for (int shift = 0; shift < 24; shift += 8) {
      if (std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)) > 8) return false;
    }
    return true;
  }
  std::chrono::steady_clock::time_point t0_;
  double seen_ = -1;
  std::jthread thread_;
};

// The page in its own window, one window per run: from the command until the page has answered
// after the last byte and until its window shows the end.
void BM_PageCat(benchmark::State& state) {
  server& srv = sharedServer();
  pageWindows pages(srv);
  if (const char* failed = pages.Failure()) {
    state.SkipWithError(failed);
    return;
  }
  korvel::fixtures::display::Screen scr(pages.Display());
  std::vector<double> processed, shown, pairs;
  for (auto _ : state) {
    state.PauseTiming();
    // The peer right before each run as well: on a shared machine the load drifts between the
    // peer's runs and the page's, and a pair run back to back sees about the same load.
    double peer = sshTT(srv, "cat " + srv.file.string(), state);
    auto sh = pages.Open();
    unsigned long w = sh && scr.Ok() ? scr.WaitWindow() : 0;
    auto g = scr.Geometry(w);
    if (w != 0) pages.Watch();
    state.ResumeTiming();
    auto t0 = std::chrono::steady_clock::now();
    std::optional<pixelWatch> end;
    if (w != 0) end.emplace(scr, g.x + g.width / 2, g.y + g.height / 2, kEndColour, 600s);
    bool done = w != 0 && sh->RunToPrompt("cat " + srv.file.string() + "; " + kPaintEnd, 600s);
    processed.push_back(secondsSince(t0));
    pairs.push_back(processed.back() / peer);
    double seen = end ? end->Wait() : -1;
    shown.push_back(seen);
    state.PauseTiming();
    pages.Close();
    if (!done || seen < 0) {
      state.SkipWithError(!sh     ? "the page did not start"
                          : !done ? "the page did not answer after the output"
                                  : "the window did not show the end of the output");
      break;
    }
    state.ResumeTiming();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kFileSize));
  if (!processed.empty()) {
    double p = p50Of(processed), s = p50Of(shown);
    state.counters["processed_s"] = p;
    state.counters["shown_s"] = s;
    state.counters["processed_slowest_s"] = slowest(processed);
    state.counters["shown_slowest_s"] = slowest(shown);
    if (sshMedian > 0) {
      state.counters["processed_vs_ssh"] = p / sshMedian;
      state.counters["shown_vs_ssh"] = s / sshMedian;
    }
    state.counters["processed_vs_paired_ssh"] = p50Of(pairs);
    state.counters["processed_vs_paired_ssh_worst"] = slowest(pairs);
  }
  state.counters["web_process_peak_MiB"] = pages.PeakMiB();
  // On a shared machine the CPU time says more than the wall time alone.
  pages.Report(state);
}
BENCHMARK(BM_PageCat)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(kRuns);

// Opens a window and gives its emulator the keyboard: keys pressed before the emulator has it
// are lost, so Return is pressed until one arrives. The window's shell (null when the page did
// not start) and whether the keys arrive.
std::pair<std::shared_ptr<watchedShell>, bool> openForKeys(pageWindows& pages, korvel::fixtures::display::Screen& scr) {
  auto sh = pages.Open();
  unsigned long w = sh && scr.Ok() ? scr.WaitWindow() : 0;
  if (w != 0) scr.Focus(w);
  bool keys = false;
  for (int i = 0; w != 0 && i < 60 && !keys; ++i) {
    size_t at = sh->Typed();
    scr.Type("\n");
    keys = sh->WaitTyped("\r", at, 1s);
  }
  return {sh, keys};
}

// Ctrl-C pressed in the window while `yes` floods the pane, once 16 MiB of it have been read
// from the shell: from the key press until the page has processed the prompt after it and
// answered one short command (typed only once the prompt is out: input that arrives before it is
// flushed by the interrupt, or its output thrown away with the interrupted program's).
void BM_PageCtrlC(benchmark::State& state) {
  server& srv = sharedServer();
  pageWindows pages(srv);
  if (const char* failed = pages.Failure()) {
    state.SkipWithError(failed);
    return;
  }
  korvel::fixtures::display::Screen scr(pages.Display());
  for (auto _ : state) {
    state.PauseTiming();
    auto [sh, keys] = openForKeys(pages, scr);
    size_t from = sh ? sh->Output() : 0;
    bool flooding = keys && sh->Write("yes\n") && sh->WaitOutput(from + (16u << 20), 120s);
    size_t typed = sh ? sh->Typed() : 0;
    if (flooding) sh->AwaitNextPrompt();
    state.ResumeTiming();
    if (flooding) scr.Ctrl('c');
    bool interrupted = flooding && sh->WaitTyped("\x03", typed, 60s);
    bool done = interrupted && sh->WaitPrompt(120s) && sh->RunToPrompt("true", 120s);
    state.PauseTiming();
    pages.Close();
    if (!done) {
      state.SkipWithError(interrupted ? "the page did not show the prompt after Ctrl-C"
                          : flooding  ? "the page did not send Ctrl-C"
                                      : "the page did not start");
      break;
    }
    state.ResumeTiming();
  }
  state.counters["web_process_peak_MiB"] = pages.PeakMiB();
}
BENCHMARK(BM_PageCtrlC)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(kRuns);

// Typing in the window while nothing floods it: from a key pressed through XTest until the page
// has processed the shell's echo of it (the shell prints the key with a cursor position request
// behind it, and the page answers once it has processed both). Each iteration is one key.
void BM_PageEcho(benchmark::State& state) {
  server& srv = sharedServer();
  pageWindows pages(srv);
  if (const char* failed = pages.Failure()) {
    state.SkipWithError(failed);
    return;
  }
  korvel::fixtures::display::Screen scr(pages.Display());
  auto [sh, keys] = openForKeys(pages, scr);
  // The shell answers each key with the key and a cursor position request, and reads the
  // page's answer before the next key; the first request tells that the loop is running.
  size_t started = sh ? sh->Typed() : 0;
  bool echoing = keys && sh->WaitPrompt(60s) &&
                 sh->Write("printf '\\033[6n'; read -rsdR; while read -rsn1 k; do printf '%s\\033[6n' \"$k\"; "
                           "read -rsdR; done\n") &&
                 sh->WaitTyped("R", started, 60s);
  std::vector<double> ms;
  for (auto _ : state) {
    if (!echoing) {
      state.SkipWithError(!sh ? "the page did not start" : "the shell did not take the keys");
      break;
    }
    size_t from = sh->Typed();
    auto t0 = std::chrono::steady_clock::now();
    scr.Type("x");
    if (!sh->WaitTyped("R", from, 60s)) {
      state.SkipWithError("the page did not answer after the echo");
      break;
    }
    ms.push_back(secondsSince(t0) * 1000);
  }
  pages.Close();
  if (!ms.empty()) {
    const bench::Percentiles p = *bench::percentiles(ms);  // not empty
    state.counters["echo_p50_ms"] = p.p50;
    state.counters["echo_p99_ms"] = p.p99;
  }
}
BENCHMARK(BM_PageEcho)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(50);

// One thread's name, CPU time in clock ticks and context switches (those it asked for: each
// is a wait that ended in a wake-up) so far.
struct threadTimes {
  std::string name;
  long ticks = 0;
  long wakeups = 0;
};

// Every thread of a process, by thread id; empty when the process is gone.
std::map<pid_t, threadTimes> threadsOf(pid_t pid) {
  std::map<pid_t, threadTimes> out;
  const std::string dir = "/proc/" + std::to_string(pid) + "/task";
  DIR* d = opendir(dir.c_str());
  if (!d) return out;
  while (dirent* e = readdir(d)) {
    const pid_t tid = std::atoi(e->d_name);
    if (tid <= 0) continue;
    threadTimes t;
    std::ifstream st(dir + "/" + e->d_name + "/stat");
    std::string stat((std::istreambuf_iterator<char>(st)), std::istreambuf_iterator<char>());
    const size_t open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    t.name = stat.substr(open + 1, close - open - 1);
    std::istringstream rest(stat.substr(close + 2));
    std::string field;
    for (int i = 3; i <= 15 && rest >> field; ++i) {
      if (i >= 14) t.ticks += std::stol(field);
    }
    std::ifstream status(dir + "/" + e->d_name + "/status");
    for (std::string line; std::getline(status, line);) {
      if (line.starts_with("voluntary_ctxt_switches:")) t.wakeups = std::stol(line.substr(24));
    }
    out[tid] = t;
  }
  closedir(d);
  return out;
}

// What a process did between two snapshots of its threads: wake-ups per second of all of them,
// and the threads that used CPU time or woke, busiest first, as "name ticks/wake-ups".
std::pair<double, std::string> threadDelta(const std::map<pid_t, threadTimes>& from,
                                           const std::map<pid_t, threadTimes>& to, double seconds) {
  long wakeups = 0;
  std::vector<std::pair<long, std::string>> busy;
  for (const auto& [tid, t] : to) {
    auto was = from.find(tid);
    const long ticks = t.ticks - (was != from.end() ? was->second.ticks : 0);
    const long woke = t.wakeups - (was != from.end() ? was->second.wakeups : 0);
    wakeups += woke;
    if (ticks > 0 || woke > 0) busy.push_back({ticks * 1000000 + woke, t.name + " " + std::to_string(ticks) + "/" + std::to_string(woke)});
  }
  std::sort(busy.rbegin(), busy.rend());
  std::string text;
  for (size_t i = 0; i < busy.size() && i < 6; ++i) text += (i > 0 ? ", " : "") + busy[i].second;
  return {double(wakeups) / seconds, text};
}

// The seconds an idle window is watched (60 unless KORVEL_IDLE_BENCH_S says otherwise).
const int64_t kIdleSeconds = fromEnv("KORVEL_IDLE_BENCH_S", 60);

// The program's own terminal window (`korvel --term URL`) at an idle prompt: its page connected,
// the window focused with the emulator's cursor blinking, nothing typed and no output. The CPU
// time (user and system, /proc/<pid>/stat) of the window process, its web process and its
// network process over the watched time, as a percentage of one core, and their wake-ups per
// second; the threads that used CPU time or woke are printed with their ticks and wake-ups. Each
// repetition opens a window of its own; the load is its label.
void BM_PageIdle(benchmark::State& state) {
  server& srv = sharedServer();
  pageWindows pages(srv, {KORVEL_EXE, "--term"});
  if (const char* failed = pages.Failure()) {
    state.SkipWithError(failed);
    return;
  }
  korvel::fixtures::display::Screen scr(pages.Display());
  for (auto _ : state) {
    auto [sh, keys] = openForKeys(pages, scr);
    const pid_t win = pages.Window(), web = pages.Web(), net = win > 0 ? descendant(win, "WebKitNetworkPr") : -1;
    if (!keys || web <= 0 || net <= 0) {
      state.SkipWithError(!sh ? "the page did not start" : "the window did not take the keys");
      break;
    }
    // The page's answer to the last key, and the frames after it, are drawn before the watch,
    // and the cursor, which blinks for ten seconds after that output, has stopped.
    sh->RunToPrompt("true", 120s);
    std::this_thread::sleep_for(12s);
    struct watched {
      const char* name;
      pid_t pid;
      std::map<pid_t, threadTimes> from;
      double cpu;
    };
    std::vector<watched> procs{{"window", win, {}, 0}, {"web", web, {}, 0}, {"network", net, {}, 0}};
    for (auto& p : procs) {
      p.from = threadsOf(p.pid);
      p.cpu = cpuSeconds(p.pid);
    }
    const auto t0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(kIdleSeconds));
    const double seconds = secondsSince(t0);
    std::string text;
    for (auto& p : procs) {
      const double pct = (cpuSeconds(p.pid) - p.cpu) / seconds * 100;
      const auto [wake, threads] = threadDelta(p.from, threadsOf(p.pid), seconds);
      state.counters[std::string(p.name) + "_cpu_pct"] = pct;
      state.counters[std::string(p.name) + "_wakeups_per_s"] = wake;
      char line[64];
      std::snprintf(line, sizeof line, "%s%s %.2f %% (", text.empty() ? "" : "; ", p.name, pct);
      text += line + threads + ")";
    }
    pages.Close();
    std::fprintf(stderr, "idle window over %.0f s: %s\n", seconds, text.c_str());
  }
  state.SetLabel("load " + bench::loadAverage());
}
BENCHMARK(BM_PageIdle)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1)->Repetitions(2);

}  // namespace

BENCHMARK_MAIN();
