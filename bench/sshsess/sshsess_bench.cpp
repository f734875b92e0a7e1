// Transfer speed of the SSH layer against OpenSSH's own sftp client, over loopback to the
// test sshd: a 512 MiB file and a folder of 2,000 small files, downloaded and uploaded; a
// 128 MiB file downloaded and uploaded on a connection already logged in, on both sides; and
// the rate at which a shell's terminal output arrives; and a paste of 8 MiB into two shells at
// once, echoed back by `cat`, against OpenSSH's `ssh -tt` doing the same.
//
//   out/release/bench/sshsess/bench_sshsess                 # everything, both clients, ratios
//   out/release/bench/sshsess/bench_sshsess --benchmark_filter=Paste   # only the paste
//   out/release/bench/sshsess/bench_sshsess --sweep         # also the read and write sizes
//
// Needs root (the fixture creates a user) and OpenSSH's sshd, sftp and ssh. Each measured
// transfer includes connecting and logging in, for both clients, except the 128 MiB ones,
// timed from the request on a session that is up (for sftp: after its answer to a first
// "pwd", until its answer to the "pwd" after the transfer); the paste is timed from its first
// byte written, once both shells are ready. The 128 MiB rows give the best and the slowest
// run of each side, and the machine's load before and after.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <thread>

#include <fmt/format.h>

#include "sshsess/conn.h"
#include "sshsess/sftp_client.h"
#include "tests/fixtures/sshd/sshd.h"

namespace {

namespace fs = std::filesystem;
using korvel::sshsess::Conn;
using korvel::tests::SshdFixture;

constexpr size_t kLargeSize = size_t(512) << 20;
constexpr size_t kMidSize = size_t(128) << 20;
constexpr int kSmallCount = 2000;

struct Env {
  std::unique_ptr<SshdFixture> sshd;
  fs::path key;
  fs::path local;  // local scratch folder
  int64_t smallBytes = 0;
};
Env* env = nullptr;

// The best rate of each case in MB/s (10^6 bytes per second).
std::map<std::string, double> best;
// Every run's rate of the cases timed without the login, in MB/s.
std::map<std::string, std::vector<double>> runs;

// The one-minute load average, as /proc/loadavg gives it.
std::string loadNow() {
  std::ifstream f("/proc/loadavg");
  std::string one;
  f >> one;
  return one;
}

void writeRandom(const fs::path& p, size_t n, uint64_t seed) {
  fs::create_directories(p.parent_path());
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  std::mt19937_64 rng(seed);
  std::vector<uint64_t> buf(1 << 17);
  while (n > 0) {
    for (auto& w : buf) w = rng();
    const size_t take = std::min(n, buf.size() * sizeof(uint64_t));
    f.write(reinterpret_cast<const char*>(buf.data()), std::streamsize(take));
    n -= take;
  }
}

// Starts one of OpenSSH's clients against the test sshd: `prog` is "sftp" or "ssh", `args` come
// before the target and `tail` after it. Its standard output goes to `out` (-1: thrown away)
// and its standard input comes from `in` (-1: inherited). The process id.
pid_t spawnOpenSsh(const std::string& prog, std::vector<std::string> args, const std::vector<std::string>& tail,
                   int in = -1, int out = -1) {
  const bool sftp = prog == "sftp";
  std::vector<std::string> argv{prog, "-q", "-F", "/dev/null", "-i", env->key.string(), sftp ? "-P" : "-p",
                                std::to_string(env->sshd->Port()), "-o", "StrictHostKeyChecking=no", "-o",
                                "UserKnownHostsFile=/dev/null", "-o", "LogLevel=ERROR"};
  argv.insert(argv.end(), args.begin(), args.end());
  argv.push_back(env->sshd->User() + "@127.0.0.1");
  argv.insert(argv.end(), tail.begin(), tail.end());
  std::vector<char*> cargv;
  for (auto& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  const std::string path = "/usr/bin/" + prog;
  pid_t pid = fork();
  if (pid == 0) {
    if (in >= 0) dup2(in, 0);
    dup2(out >= 0 ? out : open("/dev/null", O_WRONLY), 1);
    execv(path.c_str(), cargv.data());
    _exit(127);
  }
  return pid;
}

// Runs one of OpenSSH's clients with its output thrown away; the exit status.
int runOpenSsh(const std::string& prog, std::vector<std::string> args, const std::vector<std::string>& tail) {
  const pid_t pid = spawnOpenSsh(prog, std::move(args), tail);
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int runSftp(const std::string& batch) {
  const fs::path file = env->local / "batch.txt";
  std::ofstream(file, std::ios::trunc) << batch;
  return runOpenSsh("sftp", {"-b", file.string()}, {});
}

Conn dial() {
  auto c = korvel::sshsess::Dial("127.0.0.1", env->sshd->Port(), env->sshd->User(), env->sshd->Password());
  if (!c) {
    fmt::print(stderr, "dial: {}\n", c.error().Message());
    std::abort();
  }
  return *c;
}

std::vector<korvel::sshsess::UploadJob> smallJobs(const std::string& remoteRoot) {
  std::vector<korvel::sshsess::UploadJob> jobs;
  jobs.push_back({"", remoteRoot, true});
  for (int d = 0; d < 20; ++d) jobs.push_back({"", fmt::format("{}/d{:02}", remoteRoot, d), true});
  for (int i = 0; i < kSmallCount; ++i) {
    const std::string rel = fmt::format("d{:02}/f{:04}.txt", i % 20, i);
    jobs.push_back({(env->local / "small" / rel).string(), remoteRoot + "/" + rel, false});
  }
  return jobs;
}

// Runs `body` once per iteration and records bytes per second of the best run.
template <typename F>
void measure(benchmark::State& state, const std::string& name, int64_t bytes, const std::function<void()>& reset, F body) {
  for (auto _ : state) {
    state.PauseTiming();
    reset();
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    body(state);
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(secs);  // wall time: most of the work happens in the server
    best[name] = std::max(best[name], double(bytes) / secs / 1e6);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * bytes);
}

void failOnSlots(benchmark::State& s, const std::vector<base::Status>& slots) {
  for (const auto& e : slots) {
    if (!e) {
      s.SkipWithError(e.error().what());
      return;
    }
  }
}

void clearLocal(const std::string& what) {
  std::error_code ec;
  fs::remove_all(env->local / what, ec);
}
void clearRemote(const std::string& what) {
  std::error_code ec;
  fs::remove_all(env->sshd->Home() / what, ec);
}

void BM_DownloadLarge_Korvel(benchmark::State& state) {
  measure(state, "download 512 MiB|korvel", kLargeSize, [] { clearLocal("large.dl"); }, [](benchmark::State& s) {
    Conn c = dial();
    if (auto st = c.Download("large.bin", (env->local / "large.dl").string()); !st) s.SkipWithError(st.error().what());
    (void)c.Close();
  });
}
void BM_DownloadLarge_Sftp(benchmark::State& state) {
  measure(state, "download 512 MiB|sftp", kLargeSize, [] { clearLocal("large.dl"); }, [](benchmark::State& s) {
    if (runSftp(fmt::format("get large.bin {}\n", (env->local / "large.dl").string())) != 0) s.SkipWithError("sftp failed");
  });
}
void BM_UploadLarge_Korvel(benchmark::State& state) {
  measure(state, "upload 512 MiB|korvel", kLargeSize, [] { clearRemote("large.up"); }, [](benchmark::State& s) {
    Conn c = dial();
    auto r = c.UploadAll({{(env->local / "large.bin").string(), "large.up", false}}, nullptr);
    failOnSlots(s, r.Errors);
    (void)c.Close();
  });
}
void BM_UploadLarge_Sftp(benchmark::State& state) {
  measure(state, "upload 512 MiB|sftp", kLargeSize, [] { clearRemote("large.up"); }, [](benchmark::State& s) {
    if (runSftp(fmt::format("put {} large.up\n", (env->local / "large.bin").string())) != 0) s.SkipWithError("sftp failed");
  });
}
void BM_DownloadSmall_Korvel(benchmark::State& state) {
  measure(state, "download 2000 files|korvel", env->smallBytes, [] { clearLocal("small.dl"); }, [](benchmark::State& s) {
    Conn c = dial();
    auto r = c.DownloadDir("small", (env->local / "small.dl").string(), nullptr);
    if (!r.Err) s.SkipWithError(r.Err.error().what());
    failOnSlots(s, r.Errors);
    (void)c.Close();
  });
}
void BM_DownloadSmall_Sftp(benchmark::State& state) {
  measure(state, "download 2000 files|sftp", env->smallBytes, [] { clearLocal("small.dl"); }, [](benchmark::State& s) {
    if (runSftp(fmt::format("get -R small {}\n", (env->local / "small.dl").string())) != 0) s.SkipWithError("sftp failed");
  });
}
void BM_UploadSmall_Korvel(benchmark::State& state) {
  const auto jobs = smallJobs("small.up");
  measure(state, "upload 2000 files|korvel", env->smallBytes, [] { clearRemote("small.up"); }, [&](benchmark::State& s) {
    Conn c = dial();
    failOnSlots(s, c.UploadAll(jobs, nullptr).Errors);
    (void)c.Close();
  });
}
void BM_UploadSmall_Sftp(benchmark::State& state) {
  measure(state, "upload 2000 files|sftp", env->smallBytes, [] { clearRemote("small.up"); }, [](benchmark::State& s) {
    if (runSftp(fmt::format("put -R {} small.up\n", (env->local / "small").string())) != 0) s.SkipWithError("sftp failed");
  });
}

// An sftp client logged in and waiting for commands on a pipe: each step is timed from its
// commands written until sftp's answer to the "pwd" written after them, so that its login
// and its start are left out as ours are.
class SftpSession {
 public:
  SftpSession() {
    int inPipe[2], outPipe[2];
    if (pipe2(inPipe, O_CLOEXEC) != 0 || pipe2(outPipe, O_CLOEXEC) != 0) std::abort();
    pid_ = spawnOpenSsh("sftp", {"-b", "-"}, {}, inPipe[0], outPipe[1]);
    close(inPipe[0]);
    close(outPipe[1]);
    in_ = inPipe[1];
    out_ = outPipe[0];
    ok_ = run("");
  }
  ~SftpSession() {
    close(in_);
    int status = 0;
    waitpid(pid_, &status, 0);
    close(out_);
  }
  bool ok() const { return ok_; }
  // Writes the commands and a "pwd", and reads until its answer; false when sftp ended first.
  bool run(const std::string& commands) {
    const std::string all = commands + "pwd\n";
    if (write(in_, all.data(), all.size()) != ssize_t(all.size())) return false;
    constexpr std::string_view kPwd = "Remote working directory: ";
    char buf[4096];
    for (;;) {
      if (const size_t at = seen_.find(kPwd); at != std::string::npos && seen_.find('\n', at) != std::string::npos) {
        seen_.erase(0, seen_.find('\n', at) + 1);
        return true;
      }
      const ssize_t n = read(out_, buf, sizeof buf);
      if (n <= 0) return false;
      seen_.append(buf, size_t(n));
    }
  }

 private:
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1;
  bool ok_ = false;
  std::string seen_;
};

// Runs `body` once per iteration on a session that is up, timing only the body; keeps every
// run's rate.
template <typename Setup, typename Body>
void measureLoggedIn(benchmark::State& state, const std::string& name, int64_t bytes, const std::function<void()>& reset,
                     Setup setup, Body body) {
  for (auto _ : state) {
    state.PauseTiming();
    reset();
    auto session = setup();
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    const bool ok = body(session);
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(secs);
    if (!ok) {
      state.SkipWithError("the transfer failed");
      return;
    }
    runs[name].push_back(double(bytes) / secs / 1e6);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * bytes);
}

void BM_DownloadMid_Korvel(benchmark::State& state) {
  measureLoggedIn(
      state, "download 128 MiB|korvel", kMidSize, [] { clearLocal("mid.dl"); }, [] { return dial(); },
      [](Conn& c) {
        const base::Status st = c.Download("mid.bin", (env->local / "mid.dl").string());
        if (!st) fmt::print(stderr, "download: {}\n", st.error().Message());
        (void)c.Close();
        return bool(st) && fs::file_size(env->local / "mid.dl") == kMidSize;
      });
}
void BM_DownloadMid_Sftp(benchmark::State& state) {
  measureLoggedIn(
      state, "download 128 MiB|sftp", kMidSize, [] { clearLocal("mid.dl"); }, [] { return std::make_unique<SftpSession>(); },
      [](std::unique_ptr<SftpSession>& s) {
        return s->ok() && s->run(fmt::format("get mid.bin {}\n", (env->local / "mid.dl").string())) &&
               fs::file_size(env->local / "mid.dl") == kMidSize;
      });
}
void BM_UploadMid_Korvel(benchmark::State& state) {
  measureLoggedIn(
      state, "upload 128 MiB|korvel", kMidSize, [] { clearRemote("mid.up"); }, [] { return dial(); },
      [](Conn& c) {
        auto r = c.UploadAll({{(env->local / "mid.bin").string(), "mid.up", false}}, nullptr);
        (void)c.Close();
        return r.Errors.size() == 1 && bool(r.Errors[0]) && fs::file_size(env->sshd->Home() / "mid.up") == kMidSize;
      });
}
void BM_UploadMid_Sftp(benchmark::State& state) {
  measureLoggedIn(
      state, "upload 128 MiB|sftp", kMidSize, [] { clearRemote("mid.up"); }, [] { return std::make_unique<SftpSession>(); },
      [](std::unique_ptr<SftpSession>& s) {
        return s->ok() && s->run(fmt::format("put {} mid.up\n", (env->local / "mid.bin").string())) &&
               fs::file_size(env->sshd->Home() / "mid.up") == kMidSize;
      });
}

// The rate a terminal pane is fed: a shell on a pseudo-terminal printing 128 MiB of base64
// text (100-column lines), read through Shell::Read until the end marker. The terminal's
// output path has to keep up with this figure.
void BM_ShellStream_Korvel(benchmark::State& state) {
  int64_t total = 0;
  for (auto _ : state) {
    Conn c = dial();
    auto shell = c.Shell();
    if (!shell) {
      state.SkipWithError(shell.error().what());
      return;
    }
    // The quotes keep the echoed command line from containing the marker itself.
    (void)shell->Write("stty -echo; head -c 134217728 large.bin | base64 -w 100; echo KORVEL_\"END\"\n");
    const auto start = std::chrono::steady_clock::now();
    std::string buf(65536, '\0');
    std::string tail;
    int64_t bytes = 0;
    for (;;) {
      auto n = shell->Read(std::span(buf.data(), buf.size()));
      if (!n || *n == 0) break;
      bytes += int64_t(*n);
      tail.append(buf.data(), *n);
      if (tail.find("KORVEL_END") != std::string::npos) break;
      if (tail.size() > 64) tail.erase(0, tail.size() - 64);
    }
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(secs);
    total += bytes;
    double& rate = best["shell stream 128 MiB base64|korvel"];
    rate = std::max(rate, double(bytes) / secs / 1e6);
    (void)shell->Close();
  }
  state.SetBytesProcessed(total);
}

// The same text through OpenSSH's client on a pseudo-terminal, for comparison.
void BM_ShellStream_Ssh(benchmark::State& state) {
  // base64 of 128 MiB in 100-column lines, each ended by CR LF on the terminal.
  constexpr int64_t kBase64 = 4 * ((int64_t(134217728) + 2) / 3);
  constexpr int64_t kBytes = kBase64 + 2 * ((kBase64 + 99) / 100);
  measure(state, "shell stream 128 MiB base64|ssh", kBytes, [] {}, [](benchmark::State& s) {
    if (runOpenSsh("ssh", {"-tt"}, {"head -c 134217728 large.bin | base64 -w 100"}) != 0) s.SkipWithError("ssh failed");
  });
}

// A paste into a pane: 8 MiB of text written into each of two shells at once while `cat`
// echoes it back (raw mode, no terminal echo, so the output is the paste byte for byte). The
// clock runs from the first write until the last byte of both echoes came back.
constexpr size_t kPaste = size_t(8) << 20;
// The command each shell runs; the split quotes keep an echoed command line from holding the
// marker.
constexpr const char* kCatCommand = "stty raw -echo; printf 'RE''ADY'; exec cat";

std::string pasteText(uint64_t seed) {
  std::string p(kPaste, '\0');
  std::mt19937_64 rng(seed);
  for (size_t i = 0; i < p.size(); ++i) p[i] = (i % 65 == 64) ? '\n' : char('!' + rng() % 94);
  return p;
}

// Reads from `read` until `marker` has come; false when the stream ended first.
template <typename Read>
bool readPast(Read read, const std::string& marker) {
  std::string seen;
  char buf[4096];
  while (seen.find(marker) == std::string::npos) {
    const ssize_t n = read(std::span<char>(buf, sizeof buf));
    if (n <= 0) return false;
    seen.append(buf, size_t(n));
  }
  return seen.size() == seen.find(marker) + marker.size();  // nothing beyond it yet
}

// Reads `want` bytes and checks them against `text`.
template <typename Read>
bool readEcho(Read read, const std::string& text) {
  std::vector<char> buf(65536);
  size_t got = 0;
  while (got < text.size()) {
    const ssize_t n = read(std::span<char>(buf.data(), buf.size()));
    if (n <= 0) return false;
    if (got + size_t(n) > text.size() || std::memcmp(buf.data(), text.data() + got, size_t(n)) != 0) return false;
    got += size_t(n);
  }
  return true;
}

// Korvel: two shells, each on a connection of its own (as panes are) or both on one.
void BM_Paste_Korvel(benchmark::State& state) {
  const bool shared = state.range(0) == 1;
  const std::string name = shared ? "paste 2 x 8 MiB, one connection|korvel" : "paste 2 x 8 MiB|korvel";
  const std::string texts[2] = {pasteText(1), pasteText(2)};
  for (auto _ : state) {
    Conn conns[2] = {dial(), Conn()};
    conns[1] = shared ? conns[0] : dial();
    std::vector<korvel::sshsess::Shell> shells;
    for (auto& c : conns) {
      auto sh = c.Shell();
      if (!sh) {
        state.SkipWithError(sh.error().what());
        return;
      }
      shells.push_back(*sh);
    }
    bool ok = true;
    for (auto& sh : shells) {
      (void)sh.Write(std::string(kCatCommand) + "\n");
      ok = ok && readPast([&](std::span<char> b) { auto n = sh.Read(b); return n ? ssize_t(*n) : -1; }, "READY");
    }
    const auto start = std::chrono::steady_clock::now();
    {
      std::vector<std::jthread> tasks;
      std::atomic<bool> good{ok};
      for (size_t i = 0; i < 2; ++i) {
        tasks.emplace_back([&, i] {
          auto n = shells[i].Write(texts[i]);
          if (!n || *n != kPaste) good = false;
        });
        tasks.emplace_back([&, i] {
          auto& sh = shells[i];
          if (!readEcho([&](std::span<char> b) { auto n = sh.Read(b); return n ? ssize_t(*n) : -1; }, texts[i])) good = false;
        });
      }
      tasks.clear();
      ok = good;
    }
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(secs);
    for (auto& sh : shells) (void)sh.Close();
    if (!ok) {
      state.SkipWithError("a paste did not come back whole");
      return;
    }
    best[name] = std::max(best[name], double(2 * kPaste) / secs / 1e6);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(2 * kPaste));
}

// OpenSSH: two `ssh -tt` clients at once, the paste written into each one's standard input.
void BM_Paste_Ssh(benchmark::State& state) {
  const std::string texts[2] = {pasteText(1), pasteText(2)};
  for (auto _ : state) {
    struct Client {
      pid_t pid = -1;
      int in = -1, out = -1;
    } clients[2];
    bool ok = true;
    for (auto& c : clients) {
      int inPipe[2], outPipe[2];
      if (pipe2(inPipe, O_CLOEXEC) != 0 || pipe2(outPipe, O_CLOEXEC) != 0) std::abort();
      c.pid = spawnOpenSsh("ssh", {"-tt", "-e", "none"}, {kCatCommand}, inPipe[0], outPipe[1]);
      close(inPipe[0]);
      close(outPipe[1]);
      c.in = inPipe[1];
      c.out = outPipe[0];
      ok = ok && readPast([&](std::span<char> b) { return read(c.out, b.data(), b.size()); }, "READY");
    }
    const auto start = std::chrono::steady_clock::now();
    {
      std::vector<std::jthread> tasks;
      std::atomic<bool> good{ok};
      for (size_t i = 0; i < 2; ++i) {
        tasks.emplace_back([&, i] {
          size_t off = 0;
          while (off < kPaste) {
            const ssize_t n = write(clients[i].in, texts[i].data() + off, kPaste - off);
            if (n <= 0) {
              good = false;
              return;
            }
            off += size_t(n);
          }
        });
        tasks.emplace_back([&, i] {
          if (!readEcho([&](std::span<char> b) { return read(clients[i].out, b.data(), b.size()); }, texts[i])) good = false;
        });
      }
      tasks.clear();
      ok = good;
    }
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(secs);
    for (auto& c : clients) {
      close(c.in);
      kill(c.pid, SIGTERM);
      waitpid(c.pid, nullptr, 0);
      close(c.out);
    }
    if (!ok) {
      state.SkipWithError("a paste did not come back whole");
      return;
    }
    best["paste 2 x 8 MiB|ssh -tt"] = std::max(best["paste 2 x 8 MiB|ssh -tt"], double(2 * kPaste) / secs / 1e6);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(2 * kPaste));
}

// Sweeps: the pipelined read's chunk (KiB) and depth, and the pipelined write's.
void BM_SweepRead(benchmark::State& state) {
  auto saved = korvel::sshsess::detail::Tuning();
  korvel::sshsess::detail::Tuning().readChunk = uint32_t(state.range(0) * 1024);
  korvel::sshsess::detail::Tuning().readDepth = size_t(state.range(1));
  BM_DownloadLarge_Korvel(state);
  best[fmt::format("sweep read {} KiB x {}|korvel", state.range(0), state.range(1))] = best["download 512 MiB|korvel"];
  best.erase("download 512 MiB|korvel");
  korvel::sshsess::detail::Tuning() = saved;
}
void BM_SweepWrite(benchmark::State& state) {
  auto saved = korvel::sshsess::detail::Tuning();
  korvel::sshsess::detail::Tuning().writeChunk = size_t(state.range(0) * 1024);
  korvel::sshsess::detail::Tuning().writeDepth = size_t(state.range(1));
  BM_UploadLarge_Korvel(state);
  best[fmt::format("sweep write {} KiB x {}|korvel", state.range(0), state.range(1))] = best["upload 512 MiB|korvel"];
  best.erase("upload 512 MiB|korvel");
  korvel::sshsess::detail::Tuning() = saved;
}

}  // namespace

int main(int argc, char** argv) {
  bool sweep = false;
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    if (std::strcmp(argv[i], "--sweep") == 0) {
      sweep = true;
    } else {
      args.push_back(argv[i]);
    }
  }
  int n = int(args.size());
  benchmark::Initialize(&n, args.data());
  if (!SshdFixture::Available()) {
    fmt::print(stderr, "bench_sshsess needs root and OpenSSH's sshd\n");
    return 1;
  }
  std::string tmpl = (fs::temp_directory_path() / "korvel-bench-XXXXXX").string();
  if (mkdtemp(tmpl.data()) == nullptr) return 1;
  setenv("XDG_CONFIG_HOME", (fs::path(tmpl) / "config").c_str(), 1);
  Env e;
  e.local = tmpl;
  e.sshd = std::make_unique<SshdFixture>();
  e.key = e.sshd->AuthorizeNewKey();
  env = &e;

  writeRandom(e.sshd->Home() / "large.bin", kLargeSize, 1);
  fs::copy_file(e.sshd->Home() / "large.bin", e.local / "large.bin");
  writeRandom(e.sshd->Home() / "mid.bin", kMidSize, 2);
  fs::copy_file(e.sshd->Home() / "mid.bin", e.local / "mid.bin");
  for (int i = 0; i < kSmallCount; ++i) {
    const std::string rel = fmt::format("d{:02}/f{:04}.txt", i % 20, i);
    const size_t size = 512 + size_t(i * 7919 % 7680);  // 0.5 to 8 KiB
    writeRandom(e.sshd->Home() / "small" / rel, size, uint64_t(i));
    writeRandom(e.local / "small" / rel, size, uint64_t(i));
    e.smallBytes += int64_t(size);
  }
  e.sshd->ChownHome();

  const int iters = 3;
  const std::string loadBefore = loadNow();
  // Interleaved, ours then sftp's, so that a change of load meets both sides.
  for (int round = 0; round < 2; ++round) {
    const std::string n = std::to_string(round + 1);
    benchmark::RegisterBenchmark(("DownloadMid/korvel/" + n).c_str(), BM_DownloadMid_Korvel)->Iterations(iters)->UseManualTime()->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("DownloadMid/sftp/" + n).c_str(), BM_DownloadMid_Sftp)->Iterations(iters)->UseManualTime()->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("UploadMid/korvel/" + n).c_str(), BM_UploadMid_Korvel)->Iterations(iters)->UseManualTime()->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("UploadMid/sftp/" + n).c_str(), BM_UploadMid_Sftp)->Iterations(iters)->UseManualTime()->Unit(benchmark::kMillisecond);
  }
  benchmark::RegisterBenchmark("DownloadLarge/korvel", BM_DownloadLarge_Korvel)->Iterations(iters)->UseManualTime()->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("DownloadLarge/sftp", BM_DownloadLarge_Sftp)->Iterations(iters)->UseManualTime()->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("UploadLarge/korvel", BM_UploadLarge_Korvel)->Iterations(iters)->UseManualTime()->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("UploadLarge/sftp", BM_UploadLarge_Sftp)->Iterations(iters)->UseManualTime()->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("DownloadSmall/korvel", BM_DownloadSmall_Korvel)->Iterations(iters)->UseManualTime()->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("DownloadSmall/sftp", BM_DownloadSmall_Sftp)->Iterations(iters)->UseManualTime()->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("UploadSmall/korvel", BM_UploadSmall_Korvel)->Iterations(iters)->UseManualTime()->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("UploadSmall/sftp", BM_UploadSmall_Sftp)->Iterations(iters)->UseManualTime()->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("ShellStream/korvel", BM_ShellStream_Korvel)->Iterations(iters)->UseManualTime()->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("ShellStream/ssh", BM_ShellStream_Ssh)->Iterations(iters)->UseManualTime()->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("Paste/korvel", BM_Paste_Korvel)->Arg(0)->Iterations(iters)->UseManualTime()->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("PasteOneConnection/korvel", BM_Paste_Korvel)->Arg(1)->Iterations(iters)->UseManualTime()->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("Paste/ssh", BM_Paste_Ssh)->Iterations(iters)->UseManualTime()->Unit(benchmark::kMillisecond);
  if (sweep) {
    auto* r = benchmark::RegisterBenchmark("SweepRead", BM_SweepRead)->Iterations(2)->UseManualTime()->Unit(benchmark::kMillisecond);
    for (int chunk : {32, 64, 128, 252}) {
      for (int depth : {16, 32, 64, 128}) r->Args({chunk, depth});
    }
    auto* w = benchmark::RegisterBenchmark("SweepWrite", BM_SweepWrite)->Iterations(2)->UseManualTime()->Unit(benchmark::kMillisecond);
    for (int chunk : {32, 64, 128, 255}) {
      for (int depth : {4, 8, 16, 32, 64}) w->Args({chunk, depth});
    }
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  fmt::print("\n{:<28} {:>12} {:>12} {:>8}\n", "best of runs, MB/s", "korvel", "sftp", "ratio");
  for (const char* what : {"download 512 MiB", "upload 512 MiB", "download 2000 files", "upload 2000 files"}) {
    const double k = best[std::string(what) + "|korvel"], s = best[std::string(what) + "|sftp"];
    if (k == 0 && s == 0) continue;
    fmt::print("{:<28} {:>12.1f} {:>12.1f} {:>8.2f}\n", what, k, s, s > 0 ? k / s : 0.0);
  }
  // Logged in on both sides: the best and the slowest run, and the ratio of each to sftp's.
  if (!runs.empty()) {
    fmt::print("\nlogged in, MB/s (load {} before, {} after)\n", loadBefore, loadNow());
    fmt::print("{:<20} {:>9} {:>9} {:>9} {:>9} {:>8} {:>8}\n", "", "korvel", "slowest", "sftp", "slowest", "best x",
               "slowest x");
    for (const char* what : {"download 128 MiB", "upload 128 MiB"}) {
      const auto& k = runs[std::string(what) + "|korvel"];
      const auto& s = runs[std::string(what) + "|sftp"];
      if (k.empty() || s.empty()) continue;
      const auto [kLo, kHi] = std::minmax_element(k.begin(), k.end());
      const auto [sLo, sHi] = std::minmax_element(s.begin(), s.end());
      fmt::print("{:<20} {:>9.1f} {:>9.1f} {:>9.1f} {:>9.1f} {:>8.2f} {:>8.2f}\n", what, *kHi, *kLo, *sHi, *sLo, *kHi / *sHi,
                 *kLo / *sLo);
      std::string line;
      for (double r : k) line += fmt::format(" {:.0f}", r);
      line += " | sftp";
      for (double r : s) line += fmt::format(" {:.0f}", r);
      fmt::print("  runs, in order:{}\n", line);
    }
  }
  // The paste against two `ssh -tt` clients; a ratio above 1 means ours was faster.
  if (const double ssh = best["paste 2 x 8 MiB|ssh -tt"]; ssh > 0) {
    fmt::print("\n{:<36} {:>8} {:>8} {:>8}\n", "paste 2 x 8 MiB, best MB/s", "korvel", "ssh -tt", "ratio");
    const std::pair<const char*, const char*> rows[] = {{"paste 2 x 8 MiB", "  a connection per shell"},
                                                        {"paste 2 x 8 MiB, one connection", "  both shells on one connection"}};
    for (const auto& [key, label] : rows) {
      const double k = best[std::string(key) + "|korvel"];
      fmt::print("{:<36} {:>8.1f} {:>8.1f} {:>8.2f}\n", label, k, ssh, k / ssh);
    }
  }
  for (const auto& [name, rate] : best) {
    if (!name.starts_with("sweep") && !name.starts_with("shell")) continue;
    const size_t bar = name.find('|');
    fmt::print("{:<40} {:>8.1f}  {}\n", name.substr(0, bar), rate, name.substr(bar + 1));
  }
  env = nullptr;
  e.sshd.reset();
  fs::remove_all(tmpl);
  return 0;
}
