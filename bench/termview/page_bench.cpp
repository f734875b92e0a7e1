// The terminal page in the real window: 200 MiB of `cat` over SSH until the page shows the
// prompt after it, against OpenSSH's `ssh -tt` printing the same file from the same sshd in the
// same run; and the web process's peak memory over the page's run.
//
// Needs root (the sshd fixture makes a user), Xvfb and OpenSSH's client:
//   cmake --preset release && cmake --build --preset release --target termview_page_bench
//   out/release/bench/termview/termview_page_bench
//
// "To the prompt" is measured as the page sees it: the command ends with a cursor position
// request, and the emulator answers it only after it has processed every byte before it.
#include <benchmark/benchmark.h>

#include <dirent.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "sshsess/conn.h"
#include "sshsess/shell.h"
#include "sshsess/terminal.h"
#include "termview/bridge.h"
#include "termview/testing.h"
#include "tests/fixtures/display/spawn.h"
#include "tests/fixtures/display/xvfb.h"
#include "tests/fixtures/sshd/sshd.h"

extern char** environ;

namespace {

namespace termview = korvel::termview;
using namespace std::chrono_literals;

constexpr size_t kFileSize = size_t(200) << 20;
constexpr std::string_view kPrompt = "u@h:~$ ";

// An SSH shell as the bridge's terminal; it keeps what the page types, to see the emulator's
// answers, and watches the output for the shell's first prompt.
class watchedShell : public korvel::sshsess::ShellTerminal {
 public:
  using ShellTerminal::ShellTerminal;
  base::Result<size_t> Read(std::span<char> buf) override {
    auto n = ShellTerminal::Read(buf);
    std::lock_guard lock(mu_);
    if (n && *n > 0 && !prompted_) {
      // The prompt may be split between reads: the end of the last read counts too.
      tail_.append(buf.data(), *n);
      prompted_ = tail_.find(kPrompt) != std::string::npos;
      tail_.erase(0, tail_.size() - std::min(tail_.size(), kPrompt.size()));
      cv_.notify_all();
    }
    return n;
  }
  base::Result<size_t> Write(std::string_view data) override {
    {
      std::lock_guard lock(mu_);
      typed_ += data;
      cv_.notify_all();
    }
    return ShellTerminal::Write(data);
  }
  // Waits for the shell's first prompt: input typed before it may be flushed by the shell's
  // start-up.
  bool WaitPrompt(std::chrono::seconds timeout) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, timeout, [&] { return prompted_; });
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
size_t memoryFigure(pid_t pid, std::string_view key) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(f, line);) {
    if (line.starts_with(key)) return std::stoul(line.substr(key.size())) * 1024;
  }
  return 0;
}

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

// The CPU time a process has used so far (user and system) in seconds; 0 when it is gone.
double cpuSeconds(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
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

// OpenSSH's client with a forced terminal, printing the file to /dev/null.
void BM_SshTTCat(benchmark::State& state) {
  server& srv = sharedServer();
  for (auto _ : state) {
    pid_t pid = spawn({"/usr/bin/ssh", "-tt", "-i", srv.key.string(), "-p", std::to_string(srv.sshd.Port()), "-o",
                       "BatchMode=yes", "-o", "StrictHostKeyChecking=no", "-o", "UserKnownHostsFile=/dev/null", "-o", "LogLevel=ERROR", "-l",
                       srv.sshd.User(), "127.0.0.1", "cat " + srv.file.string()},
                      {});
    int st = 0;
    if (pid < 0 || waitpid(pid, &st, 0) != pid || !WIFEXITED(st) || WEXITSTATUS(st) != 0) state.SkipWithError("ssh -tt failed");
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kFileSize));
}
BENCHMARK(BM_SshTTCat)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// The page in its own window, one window per run: from the command to the page's answer after
// the last byte.
void BM_PageCat(benchmark::State& state) {
  server& srv = sharedServer();
  korvel::fixtures::display::Xvfb x(1920, 1080);
  if (!x.Ok()) {
    state.SkipWithError("Xvfb did not start");
    return;
  }
  auto b = termview::Start();
  if (!b) {
    state.SkipWithError("no bridge");
    return;
  }
  auto& bridge = *b;
  std::mutex mu;
  std::condition_variable cv;
  std::shared_ptr<watchedShell> shell;
  bridge->SetDirectory(nullptr, [&](std::uint64_t, std::uint64_t) {
    auto conn = korvel::sshsess::Dial("127.0.0.1", srv.sshd.Port(), srv.sshd.User(), srv.sshd.Password());
    if (!conn) return termview::Opened{.Err = conn.error()};
    auto sh = conn->Shell();
    if (!sh) return termview::Opened{.Err = sh.error()};
    auto t = std::make_shared<watchedShell>(std::move(*sh));
    std::lock_guard lock(mu);
    shell = t;
    cv.notify_all();
    return termview::Opened{t, "bench"};
  });
  auto home = std::filesystem::temp_directory_path() / ("korvel-page-bench-" + std::to_string(getpid()));
  double peakMiB = 0;
  double idleMiB = 0;
  double privateMiB = 0;
  double webCPU = 0;
  double windowCPU = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::filesystem::create_directories(home);
    auto url = bridge->AttachPanes({{.Title = "bench", .Team = 1, .Host = 1}});
    pid_t win = url ? spawn({KORVEL_WINDOW_RUN, *url},
                            {"DISPLAY=" + x.Name(), "HOME=" + home.string(), "XDG_RUNTIME_DIR=" + home.string(),
                             "XDG_CACHE_HOME=" + (home / "cache").string(), "XDG_CONFIG_HOME=" + (home / "config").string(),
                             "XDG_DATA_HOME=" + (home / "data").string(),
                             // No session bus or accessibility bus started for the window, which
                             // would outlive it.
                             "DBUS_SESSION_BUS_ADDRESS=unix:path=" + (home / "no-bus").string(), "NO_AT_BRIDGE=1"})
                    : -1;
    std::shared_ptr<watchedShell> sh;
    {
      std::unique_lock lock(mu);
      cv.wait_for(lock, 120s, [&] { return shell != nullptr; });
      sh = std::exchange(shell, nullptr);
    }
    // The first answer says the page is connected, sized and at the prompt.
    bool ready = win > 0 && sh && sh->WaitPrompt(120s) && sh->RunToPrompt("true", 120s);
    pid_t web = ready ? descendant(win, "WebKitWebProces") : -1;
    if (web > 0) idleMiB = std::max(idleMiB, double(memoryFigure(web, "VmRSS:")) / (1 << 20));
    double webFrom = web > 0 ? cpuSeconds(web) : 0;
    double windowFrom = win > 0 ? cpuSeconds(win) : 0;
    std::optional<privatePeak> watch;
    if (web > 0) watch.emplace(web);
    state.ResumeTiming();
    bool done = ready && sh->RunToPrompt("cat " + srv.file.string(), 600s);
    state.PauseTiming();
    if (web > 0) {
      privateMiB = std::max(privateMiB, double(watch->Stop()) / (1 << 20));
      peakMiB = std::max(peakMiB, double(memoryFigure(web, "VmHWM:")) / (1 << 20));
      webCPU += cpuSeconds(web) - webFrom;
      windowCPU += cpuSeconds(win) - windowFrom;
    }
    if (win > 0) {
      kill(win, SIGTERM);
      waitpid(win, nullptr, 0);
    }
    sh.reset();
    std::error_code ec;
    std::filesystem::remove_all(home, ec);
    if (!done) {
      state.SkipWithError(ready ? "the page did not show the prompt after the output" : "the page did not start");
      break;
    }
    state.ResumeTiming();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kFileSize));
  state.counters["web_process_peak_MiB"] = peakMiB;
  // The page's memory before the output, its private memory's peak during the output, and the
  // CPU time the web process and the window process (which shows the web process's frames)
  // spent per run: on a shared machine these say more than the wall time alone.
  state.counters["web_process_idle_MiB"] = idleMiB;
  state.counters["web_process_peak_private_MiB"] = privateMiB;
  state.counters["web_process_cpu_s"] = benchmark::Counter(webCPU, benchmark::Counter::kAvgIterations);
  state.counters["window_process_cpu_s"] = benchmark::Counter(windowCPU, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_PageCat)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
