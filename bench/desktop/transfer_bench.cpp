// The file page's transfers against OpenSSH's own sftp client on the same test sshd, same run,
// same cipher (both negotiate the server's first, chacha20-poly1305, on loopback).
//
// Each case runs the page's transfer and its peers in the same iterations, in turn (see
// `interleaved`): the iteration's time is the page's, "<peer>_ms" a peer's mean and
// "vs_<peer>" the page's time over the peer's. Every transfer starts once the page cache's
// dirty pages are on disk (untimed), so that none pays for the writing of another. Here one
// 1 GiB download took from 1.9 to 2.7 s from one iteration to the next on an idle machine, and
// the same case run twice one after the other differed by up to a fifth: only transfers run
// side by side are compared.
//
// BM_Upload100MiB (B1, and B5 of the upload): one 100 MiB file planned and uploaded by
// `runUploads`, the panel's progress and the safe replacement included, over the file it put
// there before; beside `sftp -b` "put" of it ("sftp") and beside the same steps with a progress
// function that does nothing ("noop"): the claim, the plan, `UploadAll`, the release and the
// listing's reload.
// BM_Upload100MiBByPage (B1 through the page): the same file by `promptUpload`, the chooser a
// stub, timed until the page is idle with the reloaded listing; beside the same "put".
// BM_Upload1000Files (B2): 1,000 × 4 KiB files in 20 folders, planned and uploaded the same
// way, as a new tree (over:0) and over the same tree already there (over:1); beside "put -r".
// BM_Download1GiB (B3): one 1 GiB file by `promptDownload`, the save dialog a stub, until the
// page is idle with the file in place; beside "get" of it.
// BM_DownloadDir1000 (B4): a folder of 1,000 files by `promptDownloadDir` with a stub folder
// dialog, until the page is idle again; beside "get -r" of it and beside the same steps with
// a progress function that does nothing (on a thread, the stub dialog, the claim,
// `DownloadDir`, the release).
// BM_DownloadHugeDir (B5 of the download): the 1 GiB file's folder by the page (its progress
// function, the panel's record, the throttle), beside the same no-op steps. A file download by
// the save dialog shows no progress, so the 1 GiB download with progress is that of a folder
// holding the file.
// The page's cases report the redraws they asked for per second of their own runs
// ("redraws/s") and the throttle's bound for them ("bound/s": items + bytes ÷ 262,144 + 10 per
// second).
// Goal: B1 (both forms) at least 1.3 times sftp's MB/s, B3 at least 1.2 times; B2 over the
// tree at least sftp's files per second, as a new tree and B4 at least 0.9 of it; B5 within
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
    // The save dialog answers local/huge.bin, the upload chooser local/big.bin, the folder
    // dialog local/dl.
    const fs::path stub = sshd->Dir() / "pick.sh";
    std::ofstream(stub) << "#!/bin/sh\ncase \"$1\" in\n--pick-save) p='" << (local / "huge.bin").string()
                        << "' ;;\n--pick-upload) p='" << (local / "big.bin").string() << "' ;;\n*) p='"
                        << (local / "dl").string() << "' ;;\nesac\nprintf '[\"%s\"]\\n' \"$p\"\n";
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

  // The page's folder download of `name` (in the home folder) into local/dl by the stub dialog,
  // until the page is idle with `last` in place.
  void downloadDir(const std::string& name, const fs::path& last) { download(name, last, true); }

  // What the page does for a folder download, on a task of its own as there, with a progress
  // function that does nothing: the stub dialog, the claim, `DownloadDir`, the release.
  void downloadDirNoProgress(benchmark::State& state, const std::string& name, int items) {
    std::jthread task([&] {
      auto chosen = desktop::pickDownloadDir(base::Context::Background());
      auto a = app->beginFileAction();
      sshsess::DownloadResult r = a.conn->DownloadDir((sshd->Home() / name).string(), *chosen + "/" + name,
                                                      [](int, int, const std::string&, int64_t, int64_t) { return true; });
      if (!r.Err || r.Handled != items || !std::ranges::all_of(r.Errors, [](const base::Status& st) { return bool(st); })) {
        state.SkipWithError("the folder download failed");
      }
      app->finishFileAction(a.gen, base::Ok(), false);
    });
  }

  // The page's file download of `name` into local/huge.bin by the stub save dialog.
  void downloadFile(const std::string& name) { download(name, local / "huge.bin", false); }

  void download(const std::string& name, const fs::path& last, bool folder) {
    {
      std::lock_guard lock(app->mu);
      app->filePath = sshd->Home().string();
    }
    if (folder) {
      app->promptDownloadDir(app->snapshot().fileListPath, name);
    } else {
      app->promptDownload(app->snapshot().fileListPath, name);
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

  // The page's whole upload from the chooser's command: the stub chooser's answer, the claim, the
  // plan, runUploads and the listing's reload, until the page is idle with the new listing.
  void uploadByPage() {
    int64_t seq = 0;
    {
      std::lock_guard lock(app->mu);
      app->filePath = (sshd->Home() / "up").string();
      seq = app->fileSeq;
    }
    app->promptUpload(app->snapshot().fileListPath);
    for (;;) {
      {
        std::lock_guard lock(app->mu);
        if (app->fileSeq > seq && !app->fileLoading && !app->fileBusy) return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  // The same steps with a progress function that does nothing: the claim, the plan,
  // `UploadAll`, the release and the listing's reload.
  void uploadNoProgress(benchmark::State& state, const std::vector<std::string>& picked) {
    auto a = app->beginFileAction();
    auto plan = desktop::planUploadSelections(picked, (sshd->Home() / "up").string());
    sshsess::UploadResult r = a.conn->UploadAll(plan.jobs, [](int, int64_t, int64_t) { return true; });
    if (!std::ranges::all_of(r.Errors, [](const base::Status& st) { return bool(st); })) state.SkipWithError("the upload failed");
    app->finishFileAction(a.gen, base::Ok(), true);
  }
};

transferEnv& env() {
  static transferEnv e;
  return e;
}

// Waits until the dirty pages of what came before are on disk.
void settle() { ::sync(); }

// Removes a file or folder left by an earlier run, then settles.
void removed(const fs::path& p) {
  std::error_code ec;
  fs::remove_all(p, ec);
  settle();
}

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

// Runs the page's transfer (`mine`) and each peer once per iteration, in an order that turns by
// one each iteration; the iteration's time is mine's, and the counters give each peer's mean
// ("<peer>_ms") and the ratio of the totals ("vs_<peer>"). Each returns the seconds of its
// transfer alone, timed after its untimed preparation and `settle`. Interleaved, a slow spell
// of the machine falls on all of them alike. With `items` and `bytes` (of one transfer) the
// redraws the page asked for in its own timed runs are counted against the throttle's bound.
void interleaved(benchmark::State& state, transferEnv& e, const std::function<double()>& mine,
                 const std::vector<peerRun>& peers, double items = 0, double bytes = 0) {
  // One untimed round first: the first of a kind pays for what later ones find ready.
  (void)mine();
  for (const peerRun& p : peers) (void)p.run();
  std::vector<double> totals(peers.size() + 1, 0.0);
  long asked = 0;
  size_t turn = 0;
  for (auto _ : state) {
    for (size_t k = 0; k < totals.size(); k++) {
      const size_t who = (turn + k) % totals.size();
      const long before = e.win.n;
      const double took = who == 0 ? mine() : peers[who - 1].run();
      totals[who] += took;
      if (who == 0) {
        asked += e.win.n - before;
        state.SetIterationTime(took);
      }
    }
    turn++;
  }
  for (size_t i = 0; i < peers.size(); i++) {
    state.counters[peers[i].name + "_ms"] = totals[i + 1] * 1000 / double(state.iterations());
    state.counters["vs_" + peers[i].name] = totals[0] / totals[i + 1];
  }
  const double n = double(state.iterations());
  if (items > 0) redraws(state, asked, n * items, n * bytes, totals[0]);
}

// B1 in either form (`mine` uploads local/big.bin), beside `sftp -b` "put" of the same file and
// the peers given.
void upload100MiB(benchmark::State& state, const std::function<void()>& mine, std::vector<peerRun> peers) {
  transferEnv& e = env();
  const std::string big = (e.local / "big.bin").string();
  peers.insert(peers.begin(), {"sftp", [&] {
                                 settle();
                                 return e.sftp.SecondsPastLogin({fmt::format("put {} up/sftp.bin", big)});
                               }});
  interleaved(
      state, e,
      [&] {
        settle();
        return secondsOf(mine);
      },
      peers, 1, 100 << 20);
  state.SetBytesProcessed(int64_t(state.iterations()) * (100 << 20));
  if (!e.app->snapshot().banner.empty()) state.SkipWithError(e.app->snapshot().banner.c_str());
}

void BM_Upload100MiB(benchmark::State& state) {
  transferEnv& e = env();
  const std::string big = (e.local / "big.bin").string();
  upload100MiB(state, [&] { e.upload({big}); }, {{"noop", [&] {
                                                    settle();
                                                    return secondsOf([&] { e.uploadNoProgress(state, {big}); });
                                                  }}});
}
BENCHMARK(BM_Upload100MiB)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(20);

// B1 through the page: from the chooser's command to the reloaded listing.
void BM_Upload100MiBByPage(benchmark::State& state) {
  upload100MiB(state, [] { env().uploadByPage(); }, {});
}
BENCHMARK(BM_Upload100MiBByPage)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);

// Each iteration of over:0 starts with the target gone (a new upload, the folders made by the
// run), of over:1 with the files already there (each one replaced); beside "put -r" of the same
// tree.
void startTree(transferEnv& e, const char* name, bool over) {
  if (over) {
    settle();
  } else {
    removed(e.sshd->Home() / "up" / name);
  }
}

void BM_Upload1000Files(benchmark::State& state) {
  transferEnv& e = env();
  const bool over = state.range(0) != 0;
  const std::string tree = (e.local / "tree").string();
  interleaved(
      state, e,
      [&] {
        startTree(e, "tree", over);
        return secondsOf([&] { e.upload({tree}); });
      },
      {{"sftp", [&] {
          startTree(e, "sftptree", over);
          return e.sftp.SecondsPastLogin({fmt::format("put -r {} up/sftptree", tree)});
        }}},
      1000, 4096000);
  state.SetItemsProcessed(int64_t(state.iterations()) * 1000);
  if (!e.app->snapshot().banner.empty()) state.SkipWithError(e.app->snapshot().banner.c_str());
}
BENCHMARK(BM_Upload1000Files)->ArgName("over")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

// B3: the save dialog's download, each into a file removed before it.
void BM_Download1GiB(benchmark::State& state) {
  transferEnv& e = env();
  interleaved(
      state, e,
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

// B5 of the download: the 1 GiB file's folder by the page, beside the same steps with a
// progress function that does nothing; each into a folder emptied before it.
void BM_DownloadHugeDir(benchmark::State& state) {
  transferEnv& e = env();
  interleaved(
      state, e,
      [&] {
        removed(e.local / "dl");
        return secondsOf([&] { e.downloadDir("hugedir", e.local / "dl/hugedir/huge.bin"); });
      },
      {{"noop", [&] {
          removed(e.local / "dl");
          return secondsOf([&] { e.downloadDirNoProgress(state, "hugedir", 2); });
        }}},
      2, double(1 << 30));
  state.SetBytesProcessed(int64_t(state.iterations()) << 30);
  if (!e.app->snapshot().banner.empty()) state.SkipWithError(e.app->snapshot().banner.c_str());
}
BENCHMARK(BM_DownloadHugeDir)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(12);

// B4, each download into a folder emptied before it; beside "get -r" and beside the page's
// steps with a progress function that does nothing.
void BM_DownloadDir1000(benchmark::State& state) {
  transferEnv& e = env();
  interleaved(
      state, e,
      [&] {
        removed(e.local / "dl");
        return secondsOf([&] { e.downloadDir("many", e.local / "dl/many/f0999"); });
      },
      {{"sftp",
        [&] {
          removed(e.local / "sftpdl");
          return e.sftp.SecondsPastLogin({fmt::format("get -r many {}", (e.local / "sftpdl").string())});
        }},
       {"noop", [&] {
          removed(e.local / "dl");
          return secondsOf([&] { e.downloadDirNoProgress(state, "many", 1001); });
        }}},
      1001, 4096000);
  state.SetItemsProcessed(int64_t(state.iterations()) * 1000);
  if (!e.app->snapshot().banner.empty()) state.SkipWithError(e.app->snapshot().banner.c_str());
}
BENCHMARK(BM_DownloadDir1000)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
  return korvel::bench::Main(argc, argv, {});
}
