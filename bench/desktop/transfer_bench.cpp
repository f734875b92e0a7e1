// The file page's transfers against OpenSSH's own sftp client on the same test sshd, same run,
// same cipher (both negotiate the server's first, chacha20-poly1305, on loopback).
//
// BM_Upload100MiB (B1, and B5 of the upload): one 100 MiB file planned and uploaded by
// `runUploads`, the panel's progress and the safe replacement included; in each iteration beside
// `sftp -b` "put" of it ("sftp_ms", "vs_sftp") and beside `UploadAll` of it with a progress
// function that does nothing ("noop_ms", "vs_noop").
// BM_Upload1000Files (B2): 1,000 × 4 KiB files in 20 folders, planned and uploaded the same
// way, as a new tree (over:0) and over the same tree already there (over:1); beside "put -r".
// BM_Download1GiB (B3): one 1 GiB file by `promptDownload`, the save dialog a stub, until the
// page is idle with the file in place; in each iteration beside "get" of it.
// BM_DownloadDir1000 (B4): a folder of 1,000 files by `promptDownloadDir` with a stub folder
// dialog, until the page is idle again; beside "get -r".
// BM_DownloadHugeDir / BM_DownloadDirNoProgress (B5 of the download): the 1 GiB file's folder
// by the page (its progress function, the panel's record, the throttle), in each iteration
// beside `DownloadDir` of it with a progress function that does nothing; B4's folder download
// beside the same. A file download by the save dialog shows no progress, so the 1 GiB download
// with progress is that of a folder holding the file.
// Each page case reports the redraws it asked for per second ("redraws/s") and the throttle's
// bound for it ("bound/s": items + bytes ÷ 262,144 + 10 per second).
//
// Every case starts from the same state: the page cache's dirty pages written out first (the
// setup's 1.2 GiB, the cases before), and a case writing over a file writes over it in every
// iteration (an untimed first run puts it there). The cases of large files write out before
// each transfer as well (untimed), and run theirs and their peers' in turn (`interleaved`):
// here one 1 GiB download took from 1.9 to 2.7 s, iteration to iteration, in a steady and idle
// machine, and cases run one after the other differed by up to a fifth.
// Goal: B1, B3 at least sftp's MB/s; B2, B4 at least 0.9 of its files per second; B5 within
// 1.05 of the no-progress runs, redraws/s within bound/s.
//
//   out/release/bench/desktop/transfer_bench
//
// Needs root (the fixture creates a user) and OpenSSH's sshd and sftp.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <fstream>
#include <memory>
#include <random>
#include <thread>

#include <unistd.h>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "bench/desktop/sftp_batch.h"
#include "bench/peer.h"
#include "desktop/app.h"
#include "desktop/files/transfer.h"
#include "sshsess/conn.h"
#include "tests/fixtures/sshd/sshd.h"

namespace {

namespace fs = std::filesystem;
using namespace korvel;
using Clock = std::chrono::steady_clock;

// Counts the redraws the App asks for.
class countingWindow : public desktop::windowHandle {
 public:
  void Invalidate() override { n++; }
  void Option(const desktop::windowOptions&) override {}
  void Perform(vetra::io::system::Action) override {}
  std::atomic<long> n{0};
};

void writeRandom(const fs::path& p, size_t n, uint64_t seed) {
  fs::create_directories(p.parent_path());
  std::mt19937_64 rng(seed);
  std::string buf(1 << 20, '\0');
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  for (size_t done = 0; done < n;) {
    for (auto& c : buf) c = char(rng());
    const size_t k = std::min(buf.size(), n - done);
    f.write(buf.data(), std::streamsize(k));
    done += k;
  }
}

struct transferEnv {
  std::unique_ptr<tests::SshdFixture> sshd = std::make_unique<tests::SshdFixture>();
  bench::SftpBatch sftp{*sshd};
  fs::path local = sshd->Dir() / "local";
  countingWindow win;
  std::unique_ptr<desktop::App> app = desktop::newApp(nullptr, nullptr, "http://127.0.0.1:7070");

  transferEnv() {
    writeRandom(local / "big.bin", 100 << 20, 1);
    for (int i = 0; i < 1000; i++) writeRandom(local / fmt::format("tree/d{:02}/f{:04}", i % 20, i), 4096, uint64_t(i));
    writeRandom(sshd->Home() / "huge.bin", size_t(1) << 30, 2);
    // The folder download of the 1 GiB file reads the same bytes.
    fs::create_directories(sshd->Home() / "hugedir");
    fs::create_hard_link(sshd->Home() / "huge.bin", sshd->Home() / "hugedir/huge.bin");
    for (int i = 0; i < 1000; i++) writeRandom(sshd->Home() / fmt::format("many/f{:04}", i), 4096, uint64_t(i));
    sshd->ChownHome();
    fs::create_directories(sshd->Home() / "up");
    sshd->ChownHome();
    // The save dialog answers local/huge.bin, the folder dialog local/dl.
    const fs::path stub = sshd->Dir() / "pick.sh";
    std::ofstream(stub) << "#!/bin/sh\ncase \"$1\" in\n--pick-save) p='" << (local / "huge.bin").string()
                        << "' ;;\n*) p='" << (local / "dl").string() << "' ;;\nesac\nprintf '[\"%s\"]\\n' \"$p\"\n";
    fs::permissions(stub, fs::perms(0755));
    desktop::detail::pickProgram() = stub.string();
    auto conn = sshsess::Dial("127.0.0.1", sshd->Port(), sshd->User(), sshd->Password());
    if (!conn) {
      fmt::print(stderr, "dial: {}\n", conn.error().Message());
      std::abort();
    }
    app->win = &win;
    std::lock_guard lock(app->mu);
    app->fileOn = true;
    app->filePath = (sshd->Home() / "up").string();
    app->fileConn = std::make_shared<sshsess::Conn>(std::move(*conn));
  }
  ~transferEnv() {
    std::shared_ptr<sshsess::Conn> c;
    {
      std::lock_guard lock(app->mu);
      c = app->detachFilesLocked();
    }
    if (c) (void)c->Close();
  }

  std::shared_ptr<sshsess::Conn> conn() {
    std::lock_guard lock(app->mu);
    return app->fileConn;
  }

  // The page's folder download of `name` (in the home folder) into local/dl by the stub dialog,
  // until the page is idle with `last` in place.
  void downloadDir(const std::string& name, const fs::path& last) { download(name, last, true); }

  // The page's file download of `name` into local/huge.bin by the stub save dialog.
  void downloadFile(const std::string& name) { download(name, local / "huge.bin", false); }

  void download(const std::string& name, const fs::path& last, bool folder) {
    {
      std::lock_guard lock(app->mu);
      app->filePath = sshd->Home().string();
    }
    if (folder) {
      app->promptDownloadDir(name);
    } else {
      app->promptDownload(name);
    }
    // The task claims the guard once the stub dialog answered, and drops it at the end.
    while (!fs::exists(last) || app->snapshot().fileBusy) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }

  // The page's upload after the chooser: the claim, the plan, runUploads.
  void upload(const std::vector<std::string>& picked) {
    auto a = app->beginFileAction();
    if (!a.ok) std::abort();
    auto plan = desktop::planUploadSelections(picked, (sshd->Home() / "up").string());
    app->runUploads(a.conn, a.gen, std::move(plan.jobs), std::move(plan.lines));
  }
};

transferEnv& env() {
  static transferEnv e;
  return e;
}

// A case starts once the dirty pages of what came before are on disk, so that no case pays for
// the writing of another.
void settle() { ::sync(); }

bool noop(int, int64_t, int64_t) { return true; }
bool noopDir(int, int, const std::string&, int64_t, int64_t) { return true; }

// The redraw counters of a page case: per second of its time, and the throttle's bound.
void redraws(benchmark::State& state, long asked, double items, double bytes, double seconds) {
  state.counters["redraws/s"] = double(asked) / seconds;
  state.counters["bound/s"] = (items + bytes / 262144) / seconds + 10;
}

double secondsOf(const std::function<void()>& f) {
  const auto start = Clock::now();
  f();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// A transfer a case is held against, in the same iterations as its own.
struct peerRun {
  std::string name;
  std::function<double()> run;
};

// Runs `mine` and each peer once per iteration, in an order that turns by one each iteration;
// the iteration's time is mine's, and the counters give each peer's mean ("<peer>_ms") and the
// ratio of the totals ("vs_<peer>"). Each returns the seconds of its transfer alone, timed after
// its untimed preparation and `settle`. Interleaved, a slow spell of the machine falls on all
// of them alike. Returns mine's total seconds.
double interleaved(benchmark::State& state, const std::function<double()>& mine, const std::vector<peerRun>& peers) {
  std::vector<double> totals(peers.size() + 1, 0.0);
  size_t turn = 0;
  for (auto _ : state) {
    for (size_t k = 0; k < totals.size(); k++) {
      const size_t who = (turn + k) % totals.size();
      const double took = who == 0 ? mine() : peers[who - 1].run();
      totals[who] += took;
      if (who == 0) state.SetIterationTime(took);
    }
    turn++;
  }
  for (size_t i = 0; i < peers.size(); i++) {
    state.counters[peers[i].name + "_ms"] = totals[i + 1] * 1000 / double(state.iterations());
    state.counters["vs_" + peers[i].name] = totals[0] / totals[i + 1];
  }
  return totals[0];
}

void BM_Upload100MiB(benchmark::State& state) {
  transferEnv& e = env();
  const std::string big = (e.local / "big.bin").string();
  const std::vector<sshsess::UploadJob> jobs = {{big, (e.sshd->Home() / "up/big.bin").string(), false}};
  e.upload({big});  // each timed run replaces it
  (void)e.sftp.Run({fmt::format("put {} up/sftp.bin", big)});
  const long before = e.win.n;
  const double secs = interleaved(
      state,
      [&] {
        settle();
        return secondsOf([&] { e.upload({big}); });
      },
      {{"sftp",
        [&] {
          settle();
          return e.sftp.SecondsPastLogin({fmt::format("put {} up/sftp.bin", big)});
        }},
       {"noop", [&] {
          settle();
          return secondsOf([&] {
            sshsess::UploadResult r = e.conn()->UploadAll(jobs, noop);
            if (!r.Errors[0]) state.SkipWithError(r.Errors[0].error().Message().c_str());
          });
        }}});
  redraws(state, e.win.n - before, double(state.iterations()), double(state.iterations()) * (100 << 20), secs);
  state.SetBytesProcessed(int64_t(state.iterations()) * (100 << 20));
  if (!e.app->snapshot().banner.empty()) state.SkipWithError(e.app->snapshot().banner.c_str());
}
BENCHMARK(BM_Upload100MiB)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(6);

// Each iteration of over:0 starts with the target gone (a new upload, the folders made by the
// run), of over:1 with the files already there (each one replaced).
void startTree(transferEnv& e, const char* name, bool over) {
  if (over) return;
  std::error_code ec;
  fs::remove_all(e.sshd->Home() / "up" / name, ec);
}

void BM_Upload1000Files(benchmark::State& state) {
  transferEnv& e = env();
  const bool over = state.range(0) != 0;
  if (over) e.upload({(e.local / "tree").string()});
  settle();
  const long before = e.win.n;
  double secs = 0;
  for (auto _ : state) {
    startTree(e, "tree", over);
    const auto start = Clock::now();
    e.upload({(e.local / "tree").string()});
    const double took = std::chrono::duration<double>(Clock::now() - start).count();
    state.SetIterationTime(took);
    secs += took;
  }
  redraws(state, e.win.n - before, double(state.iterations()) * 1000, double(state.iterations()) * 4096000, secs);
  state.SetItemsProcessed(int64_t(state.iterations()) * 1000);
  if (!e.app->snapshot().banner.empty()) state.SkipWithError(e.app->snapshot().banner.c_str());
}
BENCHMARK(BM_Upload1000Files)->ArgName("over")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

void BM_Upload1000FilesSftp(benchmark::State& state) {
  transferEnv& e = env();
  const bool over = state.range(0) != 0;
  const std::string put = fmt::format("put -r {} up/sftptree", (e.local / "tree").string());
  if (over) (void)e.sftp.Run({put});
  settle();
  for (auto _ : state) {
    startTree(e, "sftptree", over);
    state.SetIterationTime(e.sftp.SecondsPastLogin({put}));
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * 1000);
}
BENCHMARK(BM_Upload1000FilesSftp)->ArgName("over")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

// B3: the save dialog's download, each into a file removed before it.
void BM_Download1GiB(benchmark::State& state) {
  transferEnv& e = env();
  const auto removed = [](const fs::path& p) {
    std::error_code ec;
    fs::remove(p, ec);
    settle();
  };
  interleaved(
      state,
      [&] {
        removed(e.local / "huge.bin");
        return secondsOf([&] { e.downloadFile("huge.bin"); });
      },
      {{"sftp", [&] {
          removed(e.local / "huge-sftp.bin");
          return e.sftp.SecondsPastLogin({fmt::format("get huge.bin {}", (e.local / "huge-sftp.bin").string())});
        }}});
  state.SetBytesProcessed(int64_t(state.iterations()) << 30);
  if (!e.app->snapshot().banner.empty()) state.SkipWithError(e.app->snapshot().banner.c_str());
}
BENCHMARK(BM_Download1GiB)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(8);

// B5 of the download: the 1 GiB file's folder by the page, beside `DownloadDir` with a progress
// function that does nothing; each into a folder emptied before it.
void BM_DownloadHugeDir(benchmark::State& state) {
  transferEnv& e = env();
  const long before = e.win.n;
  const auto emptied = [&] {
    std::error_code ec;
    fs::remove_all(e.local / "dl", ec);
    settle();
  };
  const double secs = interleaved(
      state,
      [&] {
        emptied();
        return secondsOf([&] { e.downloadDir("hugedir", e.local / "dl/hugedir/huge.bin"); });
      },
      {{"noop", [&] {
          emptied();
          return secondsOf([&] {
            sshsess::DownloadResult r =
                e.conn()->DownloadDir((e.sshd->Home() / "hugedir").string(), (e.local / "dl/hugedir").string(), noopDir);
            if (!r.Err || r.Handled != 2 || !r.Errors[1]) state.SkipWithError("the folder download failed");
          });
        }}});
  redraws(state, e.win.n - before, double(state.iterations()) * 2, double(state.iterations()) * double(1 << 30), secs);
  state.SetBytesProcessed(int64_t(state.iterations()) << 30);
  if (!e.app->snapshot().banner.empty()) state.SkipWithError(e.app->snapshot().banner.c_str());
}
BENCHMARK(BM_DownloadHugeDir)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(12);

void BM_DownloadDir1000(benchmark::State& state) {
  transferEnv& e = env();
  settle();
  const long before = e.win.n;
  const auto start = Clock::now();
  for (auto _ : state) {
    std::error_code ec;
    fs::remove_all(e.local / "dl", ec);
    e.downloadDir("many", e.local / "dl/many/f0999");
  }
  const double secs = std::chrono::duration<double>(Clock::now() - start).count();
  redraws(state, e.win.n - before, double(state.iterations()) * 1001, double(state.iterations()) * 4096000, secs);
  state.SetItemsProcessed(int64_t(state.iterations()) * 1000);
  if (!e.app->snapshot().banner.empty()) state.SkipWithError(e.app->snapshot().banner.c_str());
}
BENCHMARK(BM_DownloadDir1000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_DownloadDirNoProgress(benchmark::State& state) {
  transferEnv& e = env();
  settle();
  for (auto _ : state) {
    std::error_code ec;
    fs::remove_all(e.local / "plain", ec);
    benchmark::DoNotOptimize(e.conn()->DownloadDir((e.sshd->Home() / "many").string(), (e.local / "plain/many").string(), noopDir));
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * 1000);
}
BENCHMARK(BM_DownloadDirNoProgress)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_DownloadDir1000Sftp(benchmark::State& state) {
  transferEnv& e = env();
  settle();
  for (auto _ : state) {
    std::error_code ec;
    fs::remove_all(e.local / "sftpdl", ec);
    state.SetIterationTime(e.sftp.SecondsPastLogin({fmt::format("get -r many {}", (e.local / "sftpdl").string())}));
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * 1000);
}
BENCHMARK(BM_DownloadDir1000Sftp)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  return korvel::bench::Main(argc, argv,
                             {{"BM_Upload1000Files/over:0/iterations:3/manual_time", "BM_Upload1000FilesSftp/over:0/iterations:3/manual_time"},
                              {"BM_Upload1000Files/over:1/iterations:3/manual_time", "BM_Upload1000FilesSftp/over:1/iterations:3/manual_time"},
                              {"BM_DownloadDir1000/iterations:3/real_time", "BM_DownloadDir1000Sftp/iterations:3/manual_time"},
                              {"BM_DownloadDir1000/iterations:3/real_time", "BM_DownloadDirNoProgress/iterations:3/real_time"}});
}
