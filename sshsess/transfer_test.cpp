#include "sshsess/transfer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <map>
#include <random>
#include <sstream>

#include "sshsess/replace.h"
#include "sshsess/testing.h"

namespace korvel::sshsess {
namespace {

namespace fs = std::filesystem;
using testing::randomBytes;
using testing::readLocal;
using testing::writeLocal;
using testing::tempsIn;

FileInfo entry(std::string name, mode_t type, int64_t size = 0) {
  FileInfo f;
  f.Name = std::move(name);
  f.Mode = type | 0644;
  f.Dir = S_ISDIR(f.Mode);
  f.Size = size;
  return f;
}

TEST(PlanDownload, FolderFirstThenDepthFirstInNameOrder) {
  std::map<std::string, std::vector<FileInfo>> tree = {
      {"/r", {entry("c", S_IFREG, 3), entry("a", S_IFDIR), entry("b", S_IFREG, 2), entry("l", S_IFLNK),
              entry("p", S_IFIFO), entry("x:y", S_IFREG), entry("..", S_IFDIR), entry("back\\slash", S_IFREG),
              entry(std::string("nul\0byte", 8), S_IFREG)}},
      {"/r/a", {entry("x", S_IFREG, 1)}},
  };
  std::vector<std::string> listed;
  auto lister = [&](const std::string& p) -> base::Result<std::vector<FileInfo>> {
    listed.push_back(p);
    return tree[p];
  };
  auto plan = detail::planDownload("/r/./", lister);
  ASSERT_TRUE(plan);
  std::vector<std::string> got;
  for (const auto& it : *plan) got.push_back(fmt::format("{}|{}|{}|{}", it.Remote, it.Rel, it.Dir, it.Size));
  EXPECT_EQ(got, (std::vector<std::string>{"/r||true|0", "/r/a|a|true|0", "/r/a/x|a/x|false|1", "/r/b|b|false|2",
                                           "/r/c|c|false|3"}));

  for (const char* root : {"", ".", "/", "//", "/.."}) {
    listed.clear();
    auto p = detail::planDownload(root, [&](const std::string& path) -> base::Result<std::vector<FileInfo>> {
      listed.push_back(path);
      return std::vector<FileInfo>{};
    });
    ASSERT_TRUE(p);
    EXPECT_EQ(listed, std::vector<std::string>{"/"}) << root;
  }

  auto failing = detail::planDownload("/f", [](const std::string&) -> base::Result<std::vector<FileInfo>> {
    return base::Fail("listing refused");
  });
  ASSERT_FALSE(failing);
  EXPECT_EQ(failing.error().Message(), "listing refused");
}

// A server that answers every listing with one more folder: the walk keeps no recursion and
// stops at the depth bound; a tree just within it is planned whole.
TEST(PlanDownload, DeepTreesAreWalkedWithoutRecursionUpToTheBound) {
  struct Case {
    size_t levels;  // folders below the root
    bool planned;
  } cases[] = {{detail::kMaxTreeDepth, true}, {20000, false}};
  for (const auto& c : cases) {
    size_t listings = 0;
    auto plan = detail::planDownload("/r", [&](const std::string& path) -> base::Result<std::vector<FileInfo>> {
      ++listings;
      const size_t depth = size_t(std::count(path.begin(), path.end(), '/')) - 1;
      std::vector<FileInfo> out{entry("f", S_IFREG, 1)};
      if (depth < c.levels) out.push_back(entry("d", S_IFDIR));
      return out;
    });
    if (c.planned) {
      ASSERT_TRUE(plan) << plan.error().Message();
      EXPECT_EQ(plan->size(), 2 * (c.levels + 1));
      EXPECT_EQ((*plan)[c.levels + 1].Rel.size(), 2 * c.levels + 1);  // the deepest file, "d/d/…/d/f"
    } else {
      ASSERT_FALSE(plan);
      EXPECT_EQ(plan.error().Message(), "目录层级超过 2048 层");
      EXPECT_EQ(listings, detail::kMaxTreeDepth + 1);
    }
  }
}

TEST(SaturatingAdd, HoldsAtTheLimits) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max(), kMin = std::numeric_limits<int64_t>::min();
  struct Case {
    int64_t a, b, want;
  } cases[] = {{1, 2, 3}, {kMax - 1, 1, kMax}, {kMax, 1, kMax}, {kMax, kMax, kMax}, {kMin, -1, kMin}, {kMax, kMin, -1}};
  for (const auto& c : cases) EXPECT_EQ(detail::SaturatingAdd(c.a, c.b), c.want) << c.a << " + " << c.b;
}

TEST(LocalUnder, StaysBelowTheRoot) {
  struct Case {
    const char* root;
    const char* rel;
    const char* want;  // nullptr: "路径无效"
  } cases[] = {
      {"/home/me/dl/", "", "/home/me/dl"},   {"/home/me/dl", "a/b.txt", "/home/me/dl/a/b.txt"},
      {"/", "a", "/a"},                      {"dl", "a", "dl/a"},
      {"/home/me/dl", "../x", nullptr},      {"/home/me/dl", "a/../../x", nullptr},
      {"/home/me/dl", "a//b", nullptr},      {"/home/me/dl", "./a", nullptr},
      {"/home/me/dl", "a:b", nullptr},       {"/home/me/dl", "a\\b", nullptr},
      {"/home/me/dl", "/etc/passwd", nullptr},
  };
  for (const auto& c : cases) {
    auto r = detail::localUnder(c.root, c.rel);
    if (c.want) {
      ASSERT_TRUE(r) << c.root << " " << c.rel;
      EXPECT_EQ(*r, c.want);
    } else {
      ASSERT_FALSE(r) << c.root << " " << c.rel << " gave " << *r;
      EXPECT_EQ(r.error().Message(), "路径无效");
    }
  }
}

class TransferTest : public testing::ConnTest {};

TEST_F(TransferTest, DownloadDirCopiesWhatThePlanHolds) {
  const fs::path src = sshd_->Home() / "site";
  std::map<std::string, std::string> files = {
      {"b.txt", randomBytes(100000, 1)},     {"a/x.bin", randomBytes(3 << 20, 2)},
      {"a/deep/er/z", randomBytes(10, 3)},  {"c", ""},
  };
  for (const auto& [rel, data] : files) writeLocal(src / rel, data);
  fs::create_directories(src / "empty");
  fs::create_symlink("/etc/passwd", src / "link");
  ASSERT_EQ(mkfifo((src / "fifo").c_str(), 0644), 0);
  writeLocal(src / "co:lon", "skipped");
  sshd_->ChownHome();

  const fs::path dst = tmp_ / "dl" / "mysite";
  std::vector<std::string> calls;
  auto r = conn_.DownloadDir("site", dst.string(), [&](int i, int n, const std::string& rel, int64_t done, int64_t total) {
    calls.push_back(fmt::format("{}/{} {} {}/{}", i, n, rel, done, total));
    return true;
  });
  ASSERT_TRUE(r.Err) << r.Err.error().Message();
  const std::vector<std::string> names = {"mysite", "a", "a/deep", "a/deep/er", "a/deep/er/z", "a/x.bin", "b.txt", "c", "empty"};
  EXPECT_EQ(r.Names, names);
  EXPECT_EQ(r.Handled, int(names.size()));
  for (size_t i = 0; i < r.Errors.size(); ++i) EXPECT_TRUE(r.Errors[i]) << names[i] << ": " << r.Errors[i].error().Message();
  for (const auto& [rel, data] : files) EXPECT_EQ(readLocal(dst / rel), data) << rel;
  EXPECT_TRUE(fs::is_directory(dst / "empty"));
  for (const char* skipped : {"link", "fifo", "co:lon"}) EXPECT_FALSE(fs::exists(fs::symlink_status(dst / skipped))) << skipped;
  const int64_t total = 100000 + (3 << 20) + 10;
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.front(), fmt::format("0/9  0/{}", total));  // the folder's own item: empty Rel
  EXPECT_EQ(calls.back(), fmt::format("8/9 empty {}/{}", total, total));
}

TEST_F(TransferTest, DownloadDirNeverWritesThroughAPlantedLink) {
  writeLocal(sshd_->Home() / "site/sub/file.txt", "remote");
  sshd_->ChownHome();
  const fs::path dst = tmp_ / "dst";
  const fs::path outside = tmp_ / "outside";
  fs::create_directories(dst);
  fs::create_directories(outside);
  fs::create_directory_symlink(outside, dst / "sub");  // where the folder "sub" belongs
  auto r = conn_.DownloadDir("site", dst.string(), nullptr);
  ASSERT_TRUE(r.Err);
  ASSERT_EQ(r.Names, (std::vector<std::string>{"dst", "sub", "sub/file.txt"}));
  EXPECT_FALSE(r.Errors[1]);
  EXPECT_FALSE(r.Errors[2]);
  EXPECT_TRUE(fs::is_empty(outside));

  // A link standing where a file goes is replaced, not written through.
  fs::remove(dst / "sub");
  fs::create_directories(dst / "sub");
  writeLocal(outside / "target", "mine");
  fs::create_symlink(outside / "target", dst / "sub" / "file.txt");
  r = conn_.DownloadDir("site", dst.string(), nullptr);
  ASSERT_TRUE(r.Err);
  EXPECT_TRUE(r.Errors[2]) << r.Errors[2].error().Message();
  EXPECT_EQ(readLocal(outside / "target"), "mine");
  EXPECT_FALSE(fs::is_symlink(dst / "sub" / "file.txt"));
  EXPECT_EQ(readLocal(dst / "sub" / "file.txt"), "remote");
}

TEST_F(TransferTest, DownloadDirStoppedDuringTheThirdItem) {
  writeLocal(sshd_->Home() / "s/a.bin", randomBytes(1000, 1));
  writeLocal(sshd_->Home() / "s/b.bin", randomBytes(4 << 20, 2));
  writeLocal(sshd_->Home() / "s/c.bin", randomBytes(1000, 3));
  sshd_->ChownHome();
  const fs::path dst = tmp_ / "d";
  auto r = conn_.DownloadDir("s", dst.string(), [&](int i, int, const std::string&, int64_t done, int64_t) {
    return !(i == 2 && done > 1000);  // stop after the first chunk of b.bin
  });
  ASSERT_TRUE(r.Err);
  EXPECT_EQ(r.Handled, 3);
  ASSERT_EQ(r.Errors.size(), 4u);
  EXPECT_TRUE(r.Errors[1]);
  ASSERT_FALSE(r.Errors[2]);
  EXPECT_EQ(r.Errors[2].error().Message(), "下载已中断");
  EXPECT_TRUE(r.Errors[2].error().Is(ErrDownloadInterrupted));
  EXPECT_TRUE(r.Errors[3]);  // never reached: empty
  EXPECT_TRUE(fs::exists(dst / "a.bin"));
  EXPECT_FALSE(fs::exists(dst / "b.bin"));
  EXPECT_FALSE(fs::exists(dst / "c.bin"));
  for (const auto& e : fs::directory_iterator(dst)) EXPECT_FALSE(e.path().filename().string().starts_with(".")) << e.path();

  // Stopped before the first item: nothing handled.
  r = conn_.DownloadDir("s", (tmp_ / "e").string(), [](int, int, const std::string&, int64_t, int64_t) { return false; });
  EXPECT_EQ(r.Handled, 0);
}

TEST_F(TransferTest, ConnectionClosedMidCopy) {
  writeLocal(sshd_->Home() / "s/a.bin", randomBytes(8 << 20, 1));
  writeLocal(sshd_->Home() / "s/b.bin", randomBytes(1000, 2));
  sshd_->ChownHome();
  const fs::path dst = tmp_ / "d";
  auto r = conn_.DownloadDir("s", dst.string(), [&](int i, int, const std::string&, int64_t done, int64_t) {
    if (i == 1 && done > 0) (void)conn_.Close();  // from the transferring task, during the copy
    return true;
  });
  ASSERT_TRUE(r.Err);
  EXPECT_EQ(r.Handled, 3);
  EXPECT_FALSE(r.Errors[1]);
  EXPECT_FALSE(r.Errors[2]);
  EXPECT_FALSE(fs::exists(dst / "a.bin"));
  for (const auto& e : fs::directory_iterator(dst)) EXPECT_FALSE(e.path().filename().string().starts_with(".")) << e.path();

  Conn up = Dial();
  const fs::path big = tmp_ / "big.bin";
  writeLocal(big, randomBytes(8 << 20, 3));
  auto u = up.UploadAll({{big.string(), "big.bin", false}, {big.string(), "again.bin", false}}, [&](int, int64_t done, int64_t) {
    if (done > 0) (void)up.Close();
    return true;
  });
  EXPECT_EQ(u.Handled, 2);
  EXPECT_FALSE(u.Errors[0]);
  EXPECT_FALSE(u.Errors[1]);
}

TEST_F(TransferTest, DownloadDirWholeCallFailures) {
  EXPECT_EQ(conn_.DownloadDir("x", "  \t", nullptr).Err.error().Message(), "路径无效");
  EXPECT_EQ(Conn().DownloadDir("x", "/tmp/x", nullptr).Err.error().Message(), "连接已关闭");
  auto r = conn_.DownloadDir("/no/such/dir", (tmp_ / "n").string(), nullptr);
  EXPECT_FALSE(r.Err);
  EXPECT_TRUE(r.Names.empty());
}

TEST_F(TransferTest, UploadAllThousandFilesInThreeLevels) {
  const fs::path src = tmp_ / "up";
  std::vector<UploadJob> jobs;
  std::map<std::string, std::string> want;
  jobs.push_back({"", "dest", true});
  jobs.push_back({"", "dest/empty/folder", true});
  for (int i = 0; i < 1000; ++i) {
    const std::string rel = fmt::format("l{}/m{}/f{}.dat", i % 4, i % 7, i);
    const std::string data = randomBytes(size_t(i * 37 % 5000), uint64_t(i));
    writeLocal(src / rel, data);
    jobs.push_back({(src / rel).string(), "dest/" + rel, false});
    want[rel] = data;
  }
  int64_t lastDone = -1, total = -1;
  auto r = conn_.UploadAll(jobs, [&](int, int64_t done, int64_t t) {
    EXPECT_GE(done, lastDone);
    lastDone = done;
    total = t;
    return true;
  });
  EXPECT_EQ(r.Handled, int(jobs.size()));
  for (size_t i = 0; i < r.Errors.size(); ++i) ASSERT_TRUE(r.Errors[i]) << i << ": " << r.Errors[i].error().Message();
  for (const auto& [rel, data] : want) ASSERT_EQ(readLocal(sshd_->Home() / "dest" / rel), data) << rel;
  EXPECT_TRUE(fs::is_directory(sshd_->Home() / "dest/empty/folder"));
  EXPECT_EQ(lastDone, total);
  EXPECT_EQ(total, detail::uploadByteTotal(jobs));
}

TEST_F(TransferTest, UploadAllStopsAndKeepsGoingWhereTheyShould) {
  const fs::path big = tmp_ / "big.bin";
  writeLocal(big, randomBytes(4 << 20, 4));
  std::vector<UploadJob> jobs = {
      {"", "/", true},
      {"", ".", true},
      {(tmp_ / "missing").string(), "m.bin", false},
      {big.string(), "big.bin", false},
      {big.string(), "never.bin", false},
  };
  EXPECT_EQ(detail::uploadByteTotal(jobs), 2 * (4 << 20));
  auto r = conn_.UploadAll(jobs, [&](int i, int64_t done, int64_t) { return !(i == 3 && done > 0); });
  EXPECT_EQ(r.Handled, 4);
  EXPECT_TRUE(r.Errors[0]);
  EXPECT_TRUE(r.Errors[1]);
  EXPECT_FALSE(r.Errors[2]);  // its own open error, and the run goes on
  ASSERT_FALSE(r.Errors[3]);
  EXPECT_TRUE(r.Errors[3].error().Is(ErrUploadInterrupted));
  EXPECT_EQ(r.Errors[3].error().Message(), "上传已中断");
  EXPECT_FALSE(fs::exists(sshd_->Home() / "big.bin"));  // no partial file, no temporary
  for (const auto& e : fs::directory_iterator(sshd_->Home())) EXPECT_FALSE(detail::IsReplaceTemp(e.path().filename().string())) << e.path();
  EXPECT_FALSE(fs::exists(sshd_->Home() / "never.bin"));

  r = conn_.UploadAll(jobs, [](int, int64_t, int64_t) { return false; });
  EXPECT_EQ(r.Handled, 0);
  for (const auto& e : r.Errors) EXPECT_TRUE(e);

  r = Conn().UploadAll(jobs, nullptr);
  EXPECT_EQ(r.Handled, int(jobs.size()));
  for (const auto& e : r.Errors) EXPECT_EQ(e.error().Message(), "连接已关闭");
  EXPECT_EQ(conn_.UploadAll({}, nullptr).Handled, 0);
}

TEST_F(TransferTest, UploadAllReplacesAFileWholeOrNotAtAll) {
  const fs::path home = sshd_->Home();
  writeLocal(home / "d/old.bin", "old bytes");
  writeLocal(home / "d/other.txt", "keep");
  sshd_->ChownHome();
  ASSERT_EQ(chmod((home / "d/old.bin").c_str(), 0640), 0);
  const fs::path big = tmp_ / "big.bin";
  writeLocal(big, randomBytes(4 << 20, 5));
  const fs::path small = tmp_ / "small.txt";
  writeLocal(small, "new");
  const auto noTemps = [&] {
    for (const auto& e : fs::directory_iterator(home / "d")) {
      if (detail::IsReplaceTemp(e.path().filename().string())) return false;
    }
    return true;
  };

  // Stopped after the first chunk: the old bytes stay.
  auto r = conn_.UploadAll({{big.string(), "d/old.bin", false}}, [](int, int64_t done, int64_t) { return done == 0; });
  ASSERT_FALSE(r.Errors[0]);
  EXPECT_TRUE(r.Errors[0].error().Is(ErrUploadInterrupted));
  EXPECT_EQ(readLocal(home / "d/old.bin"), "old bytes");
  EXPECT_TRUE(noTemps());

  // Complete: replaced in one step, with the old file's permission bits.
  r = conn_.UploadAll({{big.string(), "d/old.bin", false}, {small.string(), "d/new/deeper/n.txt", false}}, nullptr);
  ASSERT_TRUE(r.Errors[0]) << r.Errors[0].error().Message();
  ASSERT_TRUE(r.Errors[1]) << r.Errors[1].error().Message();
  EXPECT_EQ(readLocal(home / "d/old.bin"), readLocal(big));
  EXPECT_EQ(fs::status(home / "d/old.bin").permissions() & fs::perms::all, fs::perms(0640));
  EXPECT_EQ(readLocal(home / "d/new/deeper/n.txt"), "new");
  EXPECT_EQ(readLocal(home / "d/other.txt"), "keep");
  EXPECT_TRUE(noTemps());

  // A folder the user may not write to, holding a file the user may write: written in place,
  // the same file; one the user may not write is refused and keeps its bytes.
  struct stat before {};
  ASSERT_EQ(stat((home / "d/other.txt").c_str(), &before), 0);
  ASSERT_EQ(chmod((home / "d/old.bin").c_str(), 0440), 0);
  ASSERT_EQ(chmod((home / "d").c_str(), 0555), 0);
  r = conn_.UploadAll({{small.string(), "d/other.txt", false}, {small.string(), "d/old.bin", false}}, nullptr);
  ASSERT_EQ(chmod((home / "d").c_str(), 0755), 0);
  ASSERT_TRUE(r.Errors[0]) << r.Errors[0].error().Message();
  EXPECT_EQ(readLocal(home / "d/other.txt"), "new");
  struct stat after {};
  ASSERT_EQ(stat((home / "d/other.txt").c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  ASSERT_FALSE(r.Errors[1]);
  EXPECT_EQ(r.Errors[1].error().Message(), "没有权限");
  EXPECT_EQ(readLocal(home / "d/old.bin"), readLocal(big));
  EXPECT_TRUE(noTemps());
}

TEST_F(TransferTest, UploadAllIntoAFullFolderKeepsWhatStoodThereAndEveryByte) {
  // Written in chunks of 1,000 bytes, four in flight, so that the sizes below fall on both sides
  // of a chunk's and a window's end and the last chunk, sent with the close, is whole, cut or
  // alone.
  const auto saved = detail::Tuning();
  detail::Tuning().writeChunk = 1000;
  detail::Tuning().writeDepth = 4;
  const fs::path home = sshd_->Home();
  for (int i = 0; i < 40; ++i) writeLocal(home / fmt::format("d/old{:02}", i), "old");
  sshd_->ChownHome();
  ASSERT_EQ(chmod((home / "d/old07").c_str(), 0600), 0);
  std::vector<UploadJob> jobs;
  std::map<std::string, std::string> want;
  const size_t sizes[] = {0, 1, 999, 1000, 1001, 2000, 3500, 4000, 4001, 10500};
  for (int i = 0; i < 30; ++i) {
    const std::string name = i == 7 ? "old07" : fmt::format("new{:02}", i);
    const std::string data = randomBytes(sizes[size_t(i) % std::size(sizes)], uint64_t(i));
    writeLocal(tmp_ / name, data);
    jobs.push_back({(tmp_ / name).string(), "d/" + name, false});
    want[name] = data;
  }
  auto r = conn_.UploadAll(jobs, nullptr);
  detail::Tuning() = saved;
  ASSERT_EQ(r.Handled, 30);
  for (size_t i = 0; i < r.Errors.size(); ++i) ASSERT_TRUE(r.Errors[i]) << i << ": " << r.Errors[i].error().Message();
  for (const auto& [name, data] : want) EXPECT_EQ(readLocal(home / "d" / name), data) << name;
  // Found in the folder's listing, the replaced file was looked up and keeps its bits.
  EXPECT_EQ(fs::status(home / "d/old07").permissions() & fs::perms::all, fs::perms(0600));
  EXPECT_EQ(readLocal(home / "d/old08"), "old");
  for (const auto& e : fs::directory_iterator(home / "d")) EXPECT_FALSE(detail::IsReplaceTemp(e.path().filename().string())) << e.path();
}


// The small files of a listed folder go several at a time: each lands whole with the mode of
// the file it replaced, a target the server refuses (a folder stands there) fails alone and
// leaves no temporary, and a stop half-way through the window replaces nothing after it.
TEST_F(TransferTest, SmallFilesOverlapAndKeepEveryRule) {
  const fs::path home = sshd_->Home();
  for (int i = 0; i < 20; ++i) {
    if (i != 5) writeLocal(home / fmt::format("d/f{:02}", i), "old");
  }
  fs::create_directories(home / "d/f05");  // a folder where a file goes
  sshd_->ChownHome();
  ASSERT_EQ(chmod((home / "d/f03").c_str(), 0600), 0);
  const size_t chunk = detail::Tuning().writeChunk;
  std::vector<UploadJob> jobs = {{"", "d", true}};
  std::map<std::string, std::string> want;
  const size_t sizes[] = {0, 1, 17, chunk - 1, chunk, chunk + 1, 3000};
  for (int i = 0; i < 40; ++i) {
    const std::string name = fmt::format("f{:02}", i);
    const std::string data = randomBytes(sizes[size_t(i) % std::size(sizes)], uint64_t(i) + 100);
    writeLocal(tmp_ / name, data);
    jobs.push_back({(tmp_ / name).string(), "d/" + name, false});
    want[name] = data;
  }
  auto r = conn_.UploadAll(jobs, nullptr);
  ASSERT_EQ(r.Handled, int(jobs.size()));
  for (int i = 0; i < 40; ++i) {
    const std::string name = fmt::format("f{:02}", i);
    if (i == 5) {
      EXPECT_FALSE(r.Errors[size_t(i) + 1]);
      EXPECT_TRUE(fs::is_directory(home / "d/f05"));
      continue;
    }
    ASSERT_TRUE(r.Errors[size_t(i) + 1]) << name << ": " << r.Errors[size_t(i) + 1].error().Message();
    EXPECT_EQ(readLocal(home / "d" / name), want[name]) << name;
  }
  EXPECT_EQ(fs::status(home / "d/f03").permissions() & fs::perms::all, fs::perms(0600));
  EXPECT_EQ(tempsIn(home / "d"), std::vector<std::string>{});

  // Stopped at the fifth confirmed file: what was replaced stays, nothing after the stop is
  // replaced, every started job has its result and no temporary is left.
  for (int i = 0; i < 40; ++i) writeLocal(home / fmt::format("e/g{:02}", i), "old");
  sshd_->ChownHome();
  jobs = {{"", "e", true}};
  for (int i = 0; i < 40; ++i) jobs.push_back({(tmp_ / "f01").string(), fmt::format("e/g{:02}", i), false});
  int confirmed = 0;
  int64_t last = 0;
  r = conn_.UploadAll(jobs, [&](int, int64_t done, int64_t) {
    if (done > last) confirmed++;
    last = done;
    return confirmed < 5;
  });
  ASSERT_GE(r.Handled, 6);
  ASSERT_LT(r.Handled, int(jobs.size()));
  int replaced = 0;
  for (int i = 1; i < int(jobs.size()); ++i) {
    const bool written = readLocal(home / fmt::format("e/g{:02}", i - 1)) == want["f01"];
    if (i >= r.Handled) {
      EXPECT_FALSE(written) << i;
      continue;
    }
    EXPECT_EQ(bool(r.Errors[size_t(i)]), written) << i;
    if (!r.Errors[size_t(i)]) {
      EXPECT_TRUE(r.Errors[size_t(i)].error().Is(ErrUploadInterrupted)) << i;
    }
    replaced += written;
  }
  EXPECT_EQ(replaced, 4);
  EXPECT_EQ(tempsIn(home / "e"), std::vector<std::string>{});
}

// A write the server refuses half-way through the window (a full disk: a 1 MiB tmpfs owned by
// the user), and an upload stopped half-way, leave the file that stood there whole and no
// temporary; the channel serves the next job.
TEST_F(TransferTest, AWriteRefusedOrStoppedInTheWindowKeepsTheOldFile) {
  const fs::path home = sshd_->Home();
  const fs::path small = home / "small";
  testing::TmpfsMount tmpfs(small, "size=1m");
  if (!tmpfs.Mounted()) GTEST_SKIP() << tmpfs.Why();
  writeLocal(small / "old.bin", "old bytes");
  writeLocal(small / "edit.txt", "old text");
  writeLocal(home / "big/old.bin", "old bytes");
  sshd_->ChownHome();
  const fs::path big = tmp_ / "big.bin";
  writeLocal(big, randomBytes(4 << 20, 7));
  writeLocal(tmp_ / "after.txt", "after");
  const auto saved = detail::Tuning();
  detail::Tuning().writeChunk = 16 * 1024;
  detail::Tuning().writeDepth = 16;

  auto r = conn_.UploadAll({{big.string(), "small/old.bin", false}, {(tmp_ / "after.txt").string(), "small/after.txt", false}}, nullptr);
  ASSERT_EQ(r.Handled, 2);
  ASSERT_FALSE(r.Errors[0]);
  EXPECT_EQ(r.Errors[0].error().Message(), "操作失败: 服务器磁盘空间不足");
  EXPECT_TRUE(r.Errors[1]) << r.Errors[1].error().Message();
  EXPECT_EQ(readLocal(small / "old.bin"), "old bytes");
  EXPECT_EQ(readLocal(small / "after.txt"), "after");

  // The editor's save, refused the same way.
  EXPECT_FALSE(conn_.ReplaceFile((small / "edit.txt").string(), randomBytes(2 << 20, 8)));
  EXPECT_EQ(readLocal(small / "edit.txt"), "old text");
  EXPECT_TRUE(tempsIn(small).empty());

  // Stopped after 1 MiB with requests in flight. Each report counts bytes the server already
  // holds: never more than the temporary's size.
  int64_t reported = 0, behind = 0;
  r = conn_.UploadAll({{big.string(), "big/old.bin", false}}, [&](int, int64_t done, int64_t) {
    for (const auto& t : tempsIn(home / "big")) behind += done > int64_t(fs::file_size(home / "big" / t)) ? 1 : 0;
    reported = done;
    return done < (1 << 20);
  });
  detail::Tuning() = saved;
  ASSERT_FALSE(r.Errors[0]);
  EXPECT_TRUE(r.Errors[0].error().Is(ErrUploadInterrupted));
  EXPECT_GE(reported, 1 << 20);
  EXPECT_LT(reported, 4 << 20);
  EXPECT_EQ(behind, 0);
  EXPECT_EQ(readLocal(home / "big/old.bin"), "old bytes");
  EXPECT_TRUE(tempsIn(home / "big").empty());
}

// A local source that reports no size, as /proc files do: a FIFO fed by a task with `size`
// bytes (`data` over and over). Whatever the reader leaves unread ends the feeding.
class sizelessSource {
 public:
  sizelessSource(fs::path path, std::string data, size_t size) : path_(std::move(path)) {
    signal(SIGPIPE, SIG_IGN);  // the reader may stop before the end
    if (mkfifo(path_.c_str(), 0600) != 0) throw std::runtime_error("mkfifo");
    feeder_ = std::jthread([this, data = std::move(data), size] {
      const int fd = open(path_.c_str(), O_WRONLY | O_CLOEXEC);
      for (size_t left = size; fd >= 0 && left > 0;) {
        const ssize_t n = write(fd, data.data(), std::min(left, data.size()));
        if (n <= 0) break;
        left -= size_t(n);
      }
      if (fd >= 0) close(fd);
    });
  }
  ~sizelessSource() {
    // A feeder still waiting for its reader is let go by one that comes and goes: its open
    // returns, its first write fails.
    const int fd = open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) close(fd);
    feeder_.join();
  }

 private:
  fs::path path_;
  std::jthread feeder_;
};

// Read in full chunks whatever the size the file reports, and stopped at the job's limit by the
// bytes read, with nothing left on the server.
TEST_F(TransferTest, UploadAllReadsASizelessSourceInFullChunksUpToTheLimit) {
  constexpr int64_t kMiB = 1 << 20;
  struct Case {
    size_t size;
    int64_t limit;
    const char* err;  // nullptr: uploaded whole
  } cases[] = {
      {5'000'000, 100 * kMiB, nullptr},
      {size_t(101 * kMiB), 100 * kMiB, "超过 100 MiB 限制"},
      {size_t(kMiB), kMiB, nullptr},
      {size_t(kMiB) + 1, kMiB, "超过 1 MiB 限制"},
  };
  const std::string pattern = randomBytes(1'000'003, 4);
  int n = 0;
  for (const auto& c : cases) {
    const std::string name = fmt::format("s{}", n++);
    size_t chunks = 0;
    UploadResult r;
    {
      sizelessSource src(tmp_ / name, pattern, c.size);
      r = conn_.UploadAll({{(tmp_ / name).string(), name, false, c.limit}}, [&](int, int64_t done, int64_t) {
        chunks += done > 0 ? 1 : 0;
        return true;
      });
    }
    ASSERT_EQ(r.Handled, 1);
    if (c.err == nullptr) {
      ASSERT_TRUE(r.Errors[0]) << c.size << ": " << r.Errors[0].error().Message();
      std::string want;
      while (want.size() < c.size) want += pattern.substr(0, c.size - want.size());
      EXPECT_EQ(readLocal(sshd_->Home() / name), want) << c.size;
      EXPECT_LE(chunks, c.size / detail::Tuning().writeChunk + 2) << c.size;
    } else {
      ASSERT_FALSE(r.Errors[0]) << c.size;
      EXPECT_EQ(r.Errors[0].error().Message(), c.err);
      EXPECT_FALSE(fs::exists(sshd_->Home() / name));
    }
  }
  for (const auto& e : fs::directory_iterator(sshd_->Home())) EXPECT_FALSE(detail::IsReplaceTemp(e.path().filename().string())) << e.path();
}

TEST_F(TransferTest, DownloadDirNeverFollowsALinkAtTheTargetFolder) {
  writeLocal(sshd_->Home() / "site/file.txt", "remote");
  sshd_->ChownHome();
  const fs::path chosen = tmp_ / "chosen";
  const fs::path outside = tmp_ / "outside";
  fs::create_directories(chosen);
  fs::create_directories(outside);
  fs::create_directory_symlink(outside, chosen / "site");
  auto r = conn_.DownloadDir("site", (chosen / "site").string(), nullptr);
  ASSERT_TRUE(r.Err);
  EXPECT_FALSE(r.Errors[0]);
  EXPECT_FALSE(r.Errors[1]);
  EXPECT_TRUE(fs::is_empty(outside));
}

// Makes `levels` nested folders "d" below `top` in the user's home, owned by the user.
void makeChain(const fs::path& top, size_t levels, uid_t uid, gid_t gid) {
  fs::create_directories(top);
  int fd = open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(fchown(fd, uid, gid), 0);
  for (size_t i = 0; i < levels; ++i) {
    ASSERT_EQ(mkdirat(fd, "d", 0755), 0) << i;
    const int next = openat(fd, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    close(fd);
    ASSERT_GE(next, 0) << i;
    fd = next;
    ASSERT_EQ(fchown(fd, uid, gid), 0);
  }
  close(fd);
}

TEST_F(TransferTest, DeepRemoteTreesEndInAnErrorOrWhole) {
  const fs::path home = sshd_->Home();
  struct stat hs {};
  ASSERT_EQ(stat(home.c_str(), &hs), 0);
  // Trees this deep are beyond std::filesystem's (and userdel's) paths; rm walks them by
  // descriptors, whatever way the test ends.
  struct Remover {
    fs::path home;
    ~Remover() { (void)!std::system(fmt::format("rm -rf '{}/deep' '{}/tall'", home.string(), home.string()).c_str()); }
  } remover{home};
  // Deeper than any path the server can name: the walks end in an error, never a crash.
  makeChain(home / "deep", 20000, hs.st_uid, hs.st_gid);
  auto r = conn_.DownloadDir("deep", (tmp_ / "deep").string(), nullptr);
  EXPECT_FALSE(r.Err);
  EXPECT_EQ(r.Handled, 0);
  EXPECT_FALSE(conn_.RemoveAll("deep"));
  // Deep but within reach: downloaded whole, then removed whole.
  makeChain(home / "tall", 500, hs.st_uid, hs.st_gid);
  r = conn_.DownloadDir("tall", (tmp_ / "tall").string(), nullptr);
  ASSERT_TRUE(r.Err) << r.Err.error().Message();
  EXPECT_EQ(r.Handled, 501);
  fs::path bottom = tmp_ / "tall";
  for (int i = 0; i < 500; ++i) bottom /= "d";
  EXPECT_TRUE(fs::is_directory(bottom));
  ASSERT_TRUE(conn_.RemoveAll("tall"));
  EXPECT_FALSE(fs::exists(home / "tall"));
}

}  // namespace
}  // namespace korvel::sshsess
