// The file page's entry operations against OpenSSH's own sftp client on the same test sshd.
//
// BM_EntryOps/N/op: N files of 1 byte in one folder, each timed from the page's call until the
// listing it reloads is stored: op 0 `moveEntries` of all N into a subfolder, op 1
// `deleteEntries` of the N files, op 2 `deleteEntries` of one folder holding them (a tree).
// BM_EntryOpsSftp/N/op: `sftp -b` on the same sshd with N "rename" lines, N "rm" lines, and
// "rm dir/*" with "rmdir dir", less a run of one "pwd" (its login).
// Goal: each within 1.5 times its sftp figure at N = 10,000, and 10,000 within 12 times 1,000.
//
//   out/release/bench/desktop/entry_ops_bench
//
// Needs root (the fixture creates a user) and OpenSSH's sshd and sftp.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "bench/desktop/sftp_batch.h"
#include "bench/peer.h"
#include "desktop/app.h"
#include "sshsess/conn.h"
#include "tests/fixtures/sshd/sshd.h"

namespace {

namespace fs = std::filesystem;
using namespace korvel;
using Clock = std::chrono::steady_clock;

enum op { kMove = 0, kDeleteFiles = 1, kDeleteTree = 2 };

std::string fileName(int i) { return fmt::format("f{:05}", i); }

// The sshd fixture, one session open on it with the page showing <home>/ops, and sftp.
struct opsEnv {
  std::unique_ptr<tests::SshdFixture> sshd = std::make_unique<tests::SshdFixture>();
  bench::SftpBatch sftp{*sshd};
  std::unique_ptr<desktop::App> app = desktop::newApp(nullptr, nullptr, "http://127.0.0.1:7070");
  fs::path dir = sshd->Home() / "ops";

  opsEnv() {
    auto conn = sshsess::Dial("127.0.0.1", sshd->Port(), sshd->User(), sshd->Password());
    if (!conn) {
      fmt::print(stderr, "dial: {}\n", conn.error().Message());
      std::abort();
    }
    fs::create_directories(dir);
    sshd->ChownHome();
    std::lock_guard lock(app->mu);
    app->fileOn = true;
    app->filePath = dir.string();
    app->fileConn = std::make_shared<sshsess::Conn>(std::move(*conn));
  }
  ~opsEnv() {
    std::shared_ptr<sshsess::Conn> conn;
    {
      std::lock_guard lock(app->mu);
      conn = app->detachFilesLocked();
    }
    if (conn) (void)conn->Close();
  }

  // <home>/ops holding only what the operation starts from: n files of 1 byte in the folder
  // itself (and an empty "sub" for a move), or in its folder "tree"; owned by the user.
  void prepare(int n, op which) {
    std::error_code ec;
    fs::remove_all(dir, ec);
    const fs::path files = which == kDeleteTree ? dir / "tree" : dir;
    fs::create_directories(files);
    if (which == kMove) fs::create_directories(dir / "sub");
    for (int i = 0; i < n; i++) {
      const int fd = open((files / fileName(i)).c_str(), O_CREAT | O_WRONLY | O_TRUNC | O_CLOEXEC, 0644);
      if (fd < 0 || write(fd, "x", 1) != 1) std::abort();
      close(fd);
    }
    sshd->ChownHome();
  }

  // The page's listing of <home>/ops reloaded, as the page would show it before the user acts.
  void listed() {
    app->reloadFiles();
    if (!app->snapshot().fileErr.empty()) std::abort();
  }

  // Starts the operation as the page does, then waits until the page is idle again with the
  // listing the operation reloaded stored.
  void run(int n, op which) {
    const desktop::snap before = app->snapshot();
    bool started = false;
    if (which == kMove) {
      std::vector<desktop::fileItem> items;
      for (int i = 0; i < n; i++) items.push_back({.Name = fileName(i)});
      started = app->moveEntries(dir.string(), items, (dir / "sub").string());
    } else {
      std::vector<std::string> names;
      if (which == kDeleteFiles) {
        for (int i = 0; i < n; i++) names.push_back(fileName(i));
      } else {
        names.push_back("tree");
      }
      started = app->deleteEntries(before.fileListPath, *before.fileEntries, names);
    }
    if (!started) std::abort();
    for (;;) {
      const desktop::snap s = app->snapshot();
      if (!s.fileBusy && !s.fileLoading && s.fileSeq > before.fileSeq) break;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  }

  // The same work as one sftp batch.
  std::vector<std::string> batch(int n, op which) const {
    std::vector<std::string> lines;
    const std::string d = dir.string();
    if (which == kDeleteTree) return {fmt::format("rm {}/tree/*", d), fmt::format("rmdir {}/tree", d)};
    for (int i = 0; i < n; i++) {
      lines.push_back(which == kMove ? fmt::format("rename {0}/{1} {0}/sub/{1}", d, fileName(i))
                                     : fmt::format("rm {}/{}", d, fileName(i)));
    }
    return lines;
  }
};

opsEnv& env() {
  static opsEnv e;
  return e;
}

void check(benchmark::State& state, opsEnv& e, int n, op which) {
  const desktop::snap s = e.app->snapshot();
  if (!s.banner.empty()) return state.SkipWithError(s.banner.c_str());
  const size_t want = which == kMove ? 1 : 0;  // only "sub" stays listed after a move
  if (s.fileEntries->size() != want) state.SkipWithError(fmt::format("{} entries listed after the operation", s.fileEntries->size()).c_str());
  if (which == kMove && !fs::exists(e.dir / "sub" / fileName(n - 1))) state.SkipWithError("the move left files behind");
}

void BM_EntryOps(benchmark::State& state) {
  opsEnv& e = env();
  const int n = int(state.range(0));
  const op which = op(state.range(1));
  for (auto _ : state) {
    e.prepare(n, which);
    e.listed();
    const auto start = Clock::now();
    e.run(n, which);
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
  }
  check(state, e, n, which);
  state.SetItemsProcessed(int64_t(state.iterations()) * n);
}
BENCHMARK(BM_EntryOps)
    ->ArgNames({"n", "op"})
    ->ArgsProduct({{1000, 10000}, {kMove, kDeleteFiles, kDeleteTree}})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(3);

void BM_EntryOpsSftp(benchmark::State& state) {
  opsEnv& e = env();
  const int n = int(state.range(0));
  const op which = op(state.range(1));
  const auto lines = e.batch(n, which);
  for (auto _ : state) {
    e.prepare(n, which);
    state.SetIterationTime(e.sftp.SecondsPastLogin(lines));
  }
  if (which == kMove && !fs::exists(e.dir / "sub" / fileName(n - 1))) state.SkipWithError("sftp left files behind");
  state.SetItemsProcessed(int64_t(state.iterations()) * n);
}
BENCHMARK(BM_EntryOpsSftp)
    ->ArgNames({"n", "op"})
    ->ArgsProduct({{1000, 10000}, {kMove, kDeleteFiles, kDeleteTree}})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(3);

std::vector<bench::Peer> peers() {
  std::vector<bench::Peer> v;
  const auto name = [](const char* bm, int n, int o) {
    return fmt::format("{}/n:{}/op:{}/iterations:3/manual_time", bm, n, o);
  };
  for (int o : {kMove, kDeleteFiles, kDeleteTree}) {
    for (int n : {1000, 10000}) v.push_back({name("BM_EntryOps", n, o), name("BM_EntryOpsSftp", n, o)});
    v.push_back({name("BM_EntryOps", 10000, o), name("BM_EntryOps", 1000, o)});
  }
  return v;
}

}  // namespace

int main(int argc, char** argv) { return korvel::bench::Main(argc, argv, peers()); }
