// The file page's listing against OpenSSH's own sftp client, over loopback to the test sshd.
//
// BM_FileListing/N: `reloadFiles` on an open session, from the call until the sorted entries
// are stored, for a folder of N entries (N = 20,000 and 100,000).
// BM_FileListingSftp/N: `sftp -b` running "ls -1" on the same folder, less the same for an
// empty folder in the same iteration, so that neither side pays for its login.
// BM_FileItems/100000: `fileItems` alone on that folder's listing, the sort's share of a listing.
// Goal: BM_FileListing within 1.5 times BM_FileListingSftp at both sizes.
//
//   out/release/bench/desktop/files_bench
//
// Needs root (the fixture creates a user) and OpenSSH's sshd and sftp.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "bench/desktop/sftp_batch.h"
#include "bench/peer.h"
#include "desktop/app.h"
#include "desktop/files/files.h"
#include "sshsess/conn.h"
#include "tests/fixtures/sshd/sshd.h"

namespace {

namespace fs = std::filesystem;
using namespace korvel;
using Clock = std::chrono::steady_clock;

// The sshd fixture with three folders in the user's home, one session open on it, and a key
// for OpenSSH's client.
struct listingEnv {
  std::unique_ptr<tests::SshdFixture> sshd = std::make_unique<tests::SshdFixture>();
  bench::SftpBatch sftp{*sshd};
  std::unique_ptr<desktop::App> app = desktop::newApp(nullptr, nullptr, "http://127.0.0.1:7070");

  listingEnv() {
    for (int n : {0, 20000, 100000}) fill(folder(n), n);
    auto conn = sshsess::Dial("127.0.0.1", sshd->Port(), sshd->User(), sshd->Password());
    if (!conn) {
      fmt::print(stderr, "dial: {}\n", conn.error().Message());
      std::abort();
    }
    std::lock_guard lock(app->mu);
    app->fileOn = true;
    app->fileConn = std::make_shared<sshsess::Conn>(std::move(*conn));
  }
  ~listingEnv() {
    std::shared_ptr<sshsess::Conn> conn;
    {
      std::lock_guard lock(app->mu);
      conn = app->detachFilesLocked();
    }
    if (conn) (void)conn->Close();
  }

  fs::path folder(int n) const { return sshd->Home() / fmt::format("n{}", n); }

  // n entries of a mixed folder: every 50th a sub-folder, the files of three kinds of names in
  // mixed case.
  static void fill(const fs::path& dir, int n) {
    fs::create_directories(dir);
    for (int i = 0; i < n; i++) {
      if (i % 50 == 0) {
        fs::create_directories(dir / fmt::format("Dir-{:05}", i));
        continue;
      }
      const std::string name = i % 3 == 0   ? fmt::format("Report-{:06}.TXT", i)
                               : i % 3 == 1 ? fmt::format("data_{:06}.json", i)
                                            : fmt::format("img{:06}.png", i);
      const int fd = open((dir / name).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
      if (fd >= 0) close(fd);
    }
  }
};

listingEnv& env() {
  static listingEnv e;
  return e;
}

void BM_FileListing(benchmark::State& state) {
  listingEnv& e = env();
  const int n = int(state.range(0));
  {
    std::lock_guard lock(e.app->mu);
    e.app->filePath = e.folder(n).string();
  }
  for (auto _ : state) e.app->reloadFiles();
  const desktop::snap s = e.app->snapshot();
  if (!s.fileErr.empty() || s.fileEntries->size() != size_t(n)) {
    state.SkipWithError(fmt::format("listed {} entries: {}", s.fileEntries->size(), s.fileErr).c_str());
  }
}
BENCHMARK(BM_FileListing)->Arg(20000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FileListingSftp(benchmark::State& state) {
  listingEnv& e = env();
  const fs::path dir = e.folder(int(state.range(0))), empty = e.folder(0);
  for (auto _ : state) {
    const auto full = e.sftp.Run({"ls -1 " + dir.string()}), none = e.sftp.Run({"ls -1 " + empty.string()});
    state.SetIterationTime(std::chrono::duration<double>(full - none).count());
  }
}
BENCHMARK(BM_FileListingSftp)->Arg(20000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseManualTime();

void BM_FileItems(benchmark::State& state) {
  listingEnv& e = env();
  std::shared_ptr<sshsess::Conn> conn;
  {
    std::lock_guard lock(e.app->mu);
    conn = e.app->fileConn;
  }
  auto listing = conn->ReadDir(e.folder(int(state.range(0))).string());
  if (!listing) {
    state.SkipWithError(listing.error().Message().c_str());
    return;
  }
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<sshsess::FileInfo> copy = *listing;
    state.ResumeTiming();
    benchmark::DoNotOptimize(desktop::fileItems(std::move(copy)));
  }
}
BENCHMARK(BM_FileItems)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  return korvel::bench::Main(argc, argv,
                             {{"BM_FileListing/20000/real_time", "BM_FileListingSftp/20000/manual_time"},
                              {"BM_FileListing/100000/real_time", "BM_FileListingSftp/100000/manual_time"},
                              {"BM_FileItems/100000/real_time", "BM_FileListing/100000/real_time"}});
}
