#include "sshsess/sftp_client.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>

#include "sshsess/conn.h"
#include "sshsess/testing.h"
#include "tests/fixtures/sshd/stuck_fs.h"

namespace korvel::sshsess {
namespace {

namespace fs = std::filesystem;
using testing::randomBytes;
using testing::readLocal;
using testing::writeLocal;

// Sizes and times as a server may send them, up to the full 64 bits: held at the limits of
// the types they are kept in, never wrapped or overflowed.
TEST(InfoFrom, SizesAndTimesAreHeldInRange) {
  using namespace std::chrono;
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  const int64_t latest = duration_cast<seconds>(system_clock::duration::max()).count();
  struct Case {
    uint64_t size;
    uint64_t mtime64;
    uint32_t mtime;
    int64_t wantSize;
    int64_t wantSecs;
  } cases[] = {
      {5, 1700000000, 0, 5, 1700000000},
      {0, 0, 1234, 0, 1234},  // only the 32-bit time
      {uint64_t(kMax), uint64_t(latest), 0, kMax, latest},
      {uint64_t(1) << 63, uint64_t(1) << 40, 0, kMax, latest},
      {~uint64_t(0), ~uint64_t(0), 0, kMax, latest},
  };
  for (const auto& c : cases) {
    sftp_attributes_struct a{};
    a.flags = SSH_FILEXFER_ATTR_SIZE | SSH_FILEXFER_ATTR_ACMODTIME;
    a.size = c.size;
    a.mtime64 = c.mtime64;
    a.mtime = c.mtime;
    const FileInfo info = detail::InfoFrom(&a);
    EXPECT_EQ(info.Size, c.wantSize) << c.size;
    EXPECT_EQ(duration_cast<seconds>(info.ModTime.time_since_epoch()).count(), c.wantSecs) << c.mtime64;
  }
}

// Each status code of every SFTP version reads in Chinese; the server's words follow only
// where they say more than the code.
TEST(StatusError, EveryCodeHasAText) {
  struct Case {
    uint32_t code;
    const char* message;
    const char* want;
  } cases[] = {
      {SSH_FX_EOF, "End of file", "已到文件末尾"},
      {SSH_FX_NO_SUCH_FILE, "No such file", "文件不存在"},
      {SSH_FX_NO_SUCH_FILE, "No such file or directory", "文件不存在"},
      {SSH_FX_PERMISSION_DENIED, "Permission denied", "没有权限"},
      {SSH_FX_FAILURE, "Failure", "操作失败"},
      {SSH_FX_FAILURE, "Directory not empty", "操作失败: Directory not empty"},
      {SSH_FX_FAILURE, "", "操作失败"},
      {SSH_FX_BAD_MESSAGE, "Bad message", "服务器无法理解请求"},
      {SSH_FX_NO_CONNECTION, "No connection", "没有连接"},
      {SSH_FX_CONNECTION_LOST, "Connection lost", "连接已断开"},
      {SSH_FX_OP_UNSUPPORTED, "Operation unsupported", "服务器不支持此操作"},
      {SSH_FX_INVALID_HANDLE, "", "文件句柄无效"},
      {SSH_FX_NO_SUCH_PATH, "", "路径不存在"},
      {SSH_FX_FILE_ALREADY_EXISTS, "File exists", "文件已存在"},
      {SSH_FX_WRITE_PROTECT, "", "存储介质写保护"},
      {SSH_FX_NO_MEDIA, "", "没有存储介质"},
      {14, "No space left on device", "服务器磁盘空间不足"},
      {14, "Disk full on /srv", "服务器磁盘空间不足"},
      // Servers that send the generic failure for a full disk, each in its own words.
      {SSH_FX_FAILURE, "No space left on device", "服务器磁盘空间不足"},
      {SSH_FX_FAILURE, "Out of disk space", "服务器磁盘空间不足"},
      {SSH_FX_FAILURE, "write: no space left on device (errno 28)", "服务器磁盘空间不足"},
      {15, "", "超出磁盘配额"},
      {16, "", "未知的用户或组"},
      {17, "", "文件被锁定"},
      {18, "Directory not empty.", "目录不为空"},
      {19, "", "不是目录"},
      {20, "", "文件名无效"},
      {21, "", "链接层级过多或成环"},
      {22, "", "无法删除"},
      {23, "", "参数无效"},
      {24, "", "是目录"},
      {25, "", "字节范围锁冲突"},
      {26, "", "字节范围锁被拒绝"},
      {27, "", "文件正等待删除"},
      {28, "", "文件已损坏"},
      {29, "", "所有者无效"},
      {30, "", "组无效"},
      {31, "", "没有匹配的字节范围锁"},
      {99, "", "服务器返回错误（状态 99）"},
      {99, "odd", "服务器返回错误（状态 99）: odd"},
      {SSH_FX_FAILURE, "\x1b[2Jgone", "操作失败"},  // a terminal's escapes are not shown
  };
  for (const auto& c : cases) EXPECT_EQ(detail::StatusError(c.code, c.message).Message(), c.want) << c.code << " " << c.message;
}

// Write requests in flight: as many whole ones as a link of 1 GB/s holds over the round trip,
// never fewer than the near link's 1 MiB worth (nor one), never more than the depth, and the
// whole depth while no round trip is known.
TEST(WriteDepth, HoldsTheLinksBytesWithinTheNearShareAndTheDepth) {
  using namespace std::chrono;
  const auto saved = detail::Tuning();
  detail::Tuning().writeAheadNear = 1 << 20;
  const size_t k255 = 255 << 10;
  struct Case {
    std::optional<nanoseconds> rtt;
    size_t chunk, depth, want;
  } cases[] = {
      {std::nullopt, k255, 16, 16}, {0ns, k255, 16, 4},      {100us, k255, 16, 4},   {2ms, k255, 16, 7},
      {4ms, k255, 16, 15},          {5ms, k255, 16, 16},     {1s, k255, 16, 16},     {100us, 64 << 10, 16, 16},
      {100us, 64 << 10, 64, 16},    {100us, 2 << 20, 16, 1}, {100us, k255, 2, 2},    {std::nullopt, 1000, 4, 4},
  };
  for (const Case& c : cases) {
    detail::Tuning().writeDepth = c.depth;
    EXPECT_EQ(detail::WriteDepth(c.rtt, c.chunk), c.want) << (c.rtt ? c.rtt->count() : -1) << " " << c.chunk << " " << c.depth;
  }
  detail::Tuning() = saved;
}

class SftpTest : public testing::ConnTest {
 protected:
  // Writes a file into the user's home as root and hands it to the user.
  void Put(const std::string& rel, std::string_view data) {
    writeLocal(sshd_->Home() / rel, data);
    sshd_->ChownHome();
  }
};

TEST_F(SftpTest, ReadDirListsTheLoginDirectory) {
  Put("hello.txt", "hi");
  fs::create_directory(sshd_->Home() / "sub");
  sshd_->ChownHome();
  auto entries = conn_.ReadDir("");
  ASSERT_TRUE(entries) << entries.error().Message();
  bool file = false, dir = false;
  for (const auto& e : *entries) {
    EXPECT_NE(e.Name, ".");
    EXPECT_NE(e.Name, "..");
    if (e.Name == "hello.txt") {
      file = true;
      EXPECT_EQ(e.Size, 2);
      EXPECT_FALSE(e.Dir);
      EXPECT_TRUE(S_ISREG(e.Mode));
      EXPECT_GT(e.ModTime.time_since_epoch().count(), 0);
    }
    if (e.Name == "sub") {
      dir = true;
      EXPECT_TRUE(e.Dir);
    }
  }
  EXPECT_TRUE(file && dir);
  EXPECT_FALSE(conn_.ReadDir("/no/such/folder"));
}

TEST_F(SftpTest, ReadFileLimitedAtTheLimit) {
  constexpr int64_t kLimit = 2097152;
  Put("exact", std::string(kLimit, 'a'));
  Put("over", std::string(kLimit + 1, 'b'));
  fs::create_directory(sshd_->Home() / "dir");
  fs::create_directory_symlink(sshd_->Home() / "dir", sshd_->Home() / "dirlink");
  sshd_->ChownHome();

  auto exact = conn_.ReadFileLimited("exact", kLimit);
  ASSERT_TRUE(exact) << exact.error().Message();
  EXPECT_EQ(exact->size(), size_t(kLimit));
  EXPECT_EQ(*exact, std::string(kLimit, 'a'));

  struct Case {
    const char* path;
    int64_t limit;
    const char* want;
  } cases[] = {
      {"over", kLimit, "文件超过 2 MiB，请下载后编辑"},
      {"dir", kLimit, "不能编辑目录"},
      {"dirlink", kLimit, "不能编辑目录"},
  };
  for (const auto& c : cases) {
    auto r = conn_.ReadFileLimited(c.path, c.limit);
    ASSERT_FALSE(r) << c.path;
    EXPECT_EQ(r.error().Message(), c.want) << c.path;
  }
  // A file whose reported size is small but yields more: /proc files report 0 bytes.
  auto grew = conn_.ReadFileLimited("/proc/self/status", 10);
  ASSERT_FALSE(grew);
  EXPECT_EQ(grew.error().Message(), "文件超过 2 MiB，请下载后编辑");
  auto small = conn_.ReadFileLimited("/proc/self/status", kLimit);
  ASSERT_TRUE(small) << small.error().Message();
  EXPECT_NE(small->find("Name:"), std::string::npos);
}

// Only regular files are opened for reading: a pipe would hold the server's open until someone
// writes to it. Links that lead nowhere say why.
TEST_F(SftpTest, ReadsOpenOnlyRegularFilesAndNameWhatStandsThere) {
  const fs::path home = sshd_->Home();
  ASSERT_EQ(mkfifo((home / "fifo.txt").c_str(), 0644), 0);
  fs::create_symlink("fifo.txt", home / "fifolink.txt");
  fs::create_symlink("nowhere", home / "gone.txt");
  fs::create_symlink("loop.txt", home / "loop.txt");
  fs::create_symlink("b.txt", home / "a.txt");
  fs::create_symlink("a.txt", home / "b.txt");
  fs::create_symlink("loop.txt", home / "looped");
  sshd_->ChownHome();
  struct Case {
    const char* path;
    const char* want;
  } cases[] = {
      {"fifo.txt", "「fifo.txt」不是普通文件"},
      {"fifolink.txt", "「fifolink.txt」不是普通文件"},
      {"/dev/null", "「null」不是普通文件"},
      {"gone.txt", "「gone.txt」链接的目标不存在"},
      {"loop.txt", "「loop.txt」是循环链接"},
      {"a.txt", "「a.txt」是循环链接"},
      {"missing.txt", "文件不存在"},
  };
  for (const auto& c : cases) {
    auto read = conn_.ReadFileLimited(c.path, 2097152);
    ASSERT_FALSE(read) << c.path;
    EXPECT_EQ(read.error().Message(), c.want) << c.path;
    const fs::path local = tmp_ / "dl";
    auto got = conn_.Download(c.path, local.string());
    ASSERT_FALSE(got) << c.path;
    EXPECT_EQ(got.error().Message(), c.want) << c.path;
    EXPECT_FALSE(fs::exists(local));
    // Asked before a download, the same answer.
    auto checked = conn_.CheckDownload(c.path);
    ASSERT_FALSE(checked) << c.path;
    EXPECT_EQ(checked.error().Message(), c.want) << c.path;
  }
  Put("plain.txt", "p");
  EXPECT_TRUE(conn_.CheckDownload("plain.txt"));
  EXPECT_FALSE(conn_.CheckDownload("."));
  auto listed = conn_.ReadDir("looped");
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error().Message(), "「looped」是循环链接");
}

// Whether a process of `uid` waits in the open of a pipe for its other end.
bool waitsOnAPipe(uid_t uid) {
  for (const auto& e : fs::directory_iterator("/proc")) {
    struct stat st {};
    if (stat(e.path().c_str(), &st) != 0 || st.st_uid != uid) continue;
    if (readLocal(e.path() / "wchan") == "wait_for_partner") return true;
  }
  return false;
}

// A save through links writes only the last link's target and keeps every link, also where
// the server's realpath cannot help: a chain of links ending at a file not there yet (the file
// is made), and a chain that comes back on itself (refused, nothing written).
TEST_F(SftpTest, ASaveThroughLinksKeepsEveryLink) {
  const fs::path home = sshd_->Home();
  fs::create_directories(home / "etc");
  fs::create_symlink("etc/second", home / "first");
  fs::create_symlink("../made.txt", home / "etc/second");
  fs::create_symlink("b.txt", home / "a.txt");
  fs::create_symlink("a.txt", home / "b.txt");
  sshd_->ChownHome();
  ASSERT_TRUE(conn_.ReplaceFile("first", std::string_view("made\n")));
  EXPECT_EQ(fs::read_symlink(home / "first"), "etc/second");
  EXPECT_EQ(fs::read_symlink(home / "etc/second"), "../made.txt");
  EXPECT_EQ(readLocal(home / "made.txt"), "made\n");
  // Once it is there, the server resolves the chain itself; the links stay all the same.
  ASSERT_TRUE(conn_.ReplaceFile("first", std::string_view("again\n")));
  EXPECT_EQ(fs::read_symlink(home / "etc/second"), "../made.txt");
  EXPECT_EQ(readLocal(home / "made.txt"), "again\n");

  auto looped = conn_.ReplaceFile("a.txt", std::string_view("x"));
  ASSERT_FALSE(looped);
  EXPECT_EQ(looped.error().Message(), "「a.txt」是循环链接");
  EXPECT_EQ(fs::read_symlink(home / "a.txt"), "b.txt");
  EXPECT_EQ(fs::read_symlink(home / "b.txt"), "a.txt");
}

// A request the server does not answer (its open of a pipe that has no reader) holds nothing
// else up while it waits, and fails with the time-out, which ends the connection; the next
// connection works.
TEST_F(SftpTest, AStuckRequestHoldsNothingUpAndTimesOut) {
  const fs::path home = sshd_->Home();
  ASSERT_EQ(mkfifo((home / "pipe").c_str(), 0644), 0);
  Put("f.txt", "file");
  struct stat hs {};
  ASSERT_EQ(stat(home.c_str(), &hs), 0);
  const auto saved = detail::CallLimit();

  // While the server's open waits, other requests on the connection are answered.
  detail::CallLimit() = std::chrono::minutes(10);
  std::atomic<bool> written{false};
  base::Status wrote;
  std::jthread writer([&] {
    wrote = conn_.WriteFile("pipe", std::string_view("x"));
    written = true;
  });
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!waitsOnAPipe(hs.st_uid) && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(waitsOnAPipe(hs.st_uid));
  auto listed = conn_.ReadDir("");
  ASSERT_TRUE(listed) << listed.error().Message();
  auto read = conn_.ReadFileLimited("f.txt", 100);
  ASSERT_TRUE(read) << read.error().Message();
  EXPECT_EQ(*read, "file");
  EXPECT_FALSE(written.load());
  // A reader lets the server's open go on; its write then fails on a pipe, as a server may.
  (void)readLocal(home / "pipe");
  writer.join();
  if (!wrote) {
    EXPECT_EQ(wrote.error().Message(), "操作失败");
  }

  // Unanswered within the limit: the request fails with the time-out and the connection is
  // gone; a new one works.
  detail::CallLimit() = std::chrono::seconds(3);
  auto stuck = conn_.WriteFile("pipe", std::string_view("y"));
  ASSERT_FALSE(stuck);
  EXPECT_EQ(stuck.error().Message(), "请求超时");
  EXPECT_TRUE(conn_.Closed());
  detail::CallLimit() = saved;
  (void)readLocal(home / "pipe");  // lets the stuck open go
  conn_ = Dial();
  listed = conn_.ReadDir("");
  ASSERT_TRUE(listed) << listed.error().Message();
  const fs::path local = tmp_ / "f.txt";
  ASSERT_TRUE(conn_.Download("f.txt", local.string()));
  EXPECT_EQ(readLocal(local), "file");
}

TEST_F(SftpTest, WriteRenameRemove) {
  ASSERT_TRUE(conn_.WriteFile("w.txt", std::string_view("content")));
  EXPECT_EQ(readLocal(sshd_->Home() / "w.txt"), "content");
  ASSERT_TRUE(conn_.WriteFile("w.txt", std::string_view()));  // an empty write empties it
  EXPECT_EQ(fs::file_size(sshd_->Home() / "w.txt"), 0u);
  const std::string big = randomBytes(3 << 20, 7);
  ASSERT_TRUE(conn_.WriteFile("big.bin", big));
  EXPECT_EQ(readLocal(sshd_->Home() / "big.bin"), big);

  ASSERT_TRUE(conn_.Mkdir("d"));
  EXPECT_FALSE(conn_.Mkdir("d"));
  EXPECT_FALSE(conn_.Mkdir("x/y"));  // the parent must exist
  ASSERT_TRUE(conn_.Rename("w.txt", "d/moved.txt"));
  EXPECT_TRUE(fs::exists(sshd_->Home() / "d/moved.txt"));

  EXPECT_FALSE(conn_.Remove("d"));  // not empty
  ASSERT_TRUE(conn_.Remove("d/moved.txt"));
  ASSERT_TRUE(conn_.Remove("d"));  // an empty folder
  EXPECT_FALSE(fs::exists(sshd_->Home() / "d"));
  EXPECT_FALSE(conn_.Remove("d"));
}

TEST_F(SftpTest, RemoveAllRemovesALinkWithoutFollowingIt) {
  const fs::path home = sshd_->Home();
  Put("keep/precious.txt", "do not touch");
  Put("tree/a/b/c.txt", "c");
  Put("tree/top.txt", "t");
  fs::create_directory_symlink(home / "keep", home / "tree/a/link-to-keep");
  fs::create_symlink(home / "keep/precious.txt", home / "tree/file-link");
  sshd_->ChownHome();
  ASSERT_TRUE(conn_.RemoveAll("tree"));
  EXPECT_FALSE(fs::exists(home / "tree"));
  EXPECT_EQ(readLocal(home / "keep/precious.txt"), "do not touch");
  // A link given itself is removed as a link.
  fs::create_directory_symlink(home / "keep", home / "keeplink");
  ASSERT_TRUE(conn_.RemoveAll("keeplink"));
  EXPECT_FALSE(fs::is_symlink(home / "keeplink"));
  EXPECT_TRUE(fs::exists(home / "keep/precious.txt"));
  ASSERT_TRUE(conn_.RemoveAll("keep/precious.txt"));  // a single file
  EXPECT_FALSE(conn_.RemoveAll("nothing-here"));
}

TEST_F(SftpTest, DownloadIsWholeOrNothing) {
  const std::string data = randomBytes((5 << 20) + 12345, 1);
  Put("f.bin", data);
  const fs::path local = tmp_ / "out.bin";
  ASSERT_TRUE(conn_.Download("f.bin", local.string()));
  EXPECT_EQ(readLocal(local), data);
  EXPECT_EQ(fs::status(local).permissions(), fs::perms(0666 & ~[] { mode_t m = umask(0); umask(m); return m; }()));

  // A failing download keeps the previous file and leaves no temporary file behind.
  writeLocal(local, "old");
  EXPECT_FALSE(conn_.Download("missing.bin", local.string()));
  EXPECT_EQ(readLocal(local), "old");
  ASSERT_TRUE(conn_.Download("f.bin", local.string()));  // replaces it
  EXPECT_EQ(readLocal(local), data);
  // Reading a folder fails mid-way (after the open): no partial file under the final name.
  fs::create_directory(sshd_->Home() / "adir");
  sshd_->ChownHome();
  const fs::path fresh = tmp_ / "fresh.bin";
  EXPECT_FALSE(conn_.Download("adir", fresh.string()));
  EXPECT_FALSE(fs::exists(fresh));
  int files = 0;
  for (const auto& e : fs::directory_iterator(tmp_)) files += e.path().filename().string().starts_with(".") ? 1 : 0;
  EXPECT_EQ(files, 0);
  EXPECT_TRUE(conn_.Download("f.bin", (tmp_ / "").string()).error().Message() == "路径无效");
}

TEST_F(SftpTest, PipelinedReadsSurviveTuningExtremes) {
  const std::string data = randomBytes((1 << 20) + 7, 3);
  Put("t.bin", data);
  auto saved = detail::Tuning();
  // 300 KiB is above what OpenSSH answers a read with (256 KiB less 1 KiB). Held to the limit
  // the server states, the requests are whole; with the limit not asked for, the replies to
  // whole chunks are short, and the rest asked for again comes after the replies already due.
  struct Case {
    uint32_t chunk;
    size_t depth;
    bool ask;
  } cases[] = {{1000, 1, true}, {4096, 3, true}, {200 * 1024, 128, true}, {300 * 1024, 4, true}, {300 * 1024, 4, false}};
  for (const Case& c : cases) {
    detail::Tuning().readChunk = c.chunk;
    detail::Tuning().readChunkUnstated = c.chunk;
    detail::Tuning().readDepth = c.depth;
    detail::Tuning().askReadLimit = c.ask;
    const fs::path local = tmp_ / fmt::format("t-{}-{}-{}", c.chunk, c.depth, c.ask);
    ASSERT_TRUE(conn_.Download("t.bin", local.string()));
    EXPECT_EQ(readLocal(local), data) << c.chunk << " " << c.depth << " " << c.ask;
  }
  detail::Tuning() = saved;
}

// A sink that keeps the chunks Pipeline hands it (as the download's writer does) gets the same
// bytes as one that copies each at once, over seeded random file sizes, starting offsets,
// listed sizes (right, unknown, short or long), request sizes and depths. The kept chunks are
// copied only when Pipeline reclaims them, so room reused before its reclaim, or a reclaim
// missed at the end, shows as wrong or missing bytes.
TEST_F(SftpTest, KeptChunksAreTheCopiedOnes) {
  const auto saved = detail::Tuning();
  const auto session = detail::SessionOf(conn_);
  std::mt19937_64 rng(1051);
  const uint32_t chunks[] = {1000, 4096, 32 << 10, 255 << 10};
  for (int i = 0; i < 24; i++) {
    const size_t size = i % 3 == 0 ? rng() % 70000 : rng() % (3 << 20);
    const size_t offset = i % 4 == 0 ? 0 : rng() % (size + 1);
    const int64_t hints[] = {int64_t(size), -1, int64_t(size / 2), int64_t(size) + 50000};
    const int64_t hint = hints[rng() % 4];
    const uint32_t chunk = chunks[rng() % 4] + uint32_t(rng() % 100);
    detail::Tuning().readChunk = detail::Tuning().readChunkUnstated = chunk;
    detail::Tuning().readDepth = 1 + size_t(rng() % 8);
    const std::string name = fmt::format("kept{:02}.bin", i), data = randomBytes(size, uint64_t(i));
    Put(name, data);
    const std::string what = fmt::format("size {} offset {} hint {} chunk {} depth {}", size, offset, hint, chunk, detail::Tuning().readDepth);

    auto sftp = detail::SftpClient::Open(session);
    ASSERT_TRUE(sftp) << sftp.error().Message();
    // Read from `offset` on, each chunk handed to `sink`.
    const auto pipeline = [&](auto&& run) -> std::string {
      auto f = (*sftp)->Open(name, O_RDONLY, 0);
      EXPECT_TRUE(f) << what;
      if (!f) return "";
      std::string skip(offset, '\0');
      for (size_t got = 0; got < offset;) {
        auto n = f->Read(std::span(skip.data() + got, offset - got));
        EXPECT_TRUE(n && *n > 0) << what;
        if (!n || *n == 0) return "";
        got += *n;
      }
      std::string out;
      EXPECT_TRUE(run(*f, out)) << what;
      EXPECT_TRUE(f->Close()) << what;
      return out;
    };
    const std::string copied = pipeline([&](detail::RemoteFile& f, std::string& out) {
      return f.Pipeline(hint, [&](std::span<const char> c) {
        out.append(c.data(), c.size());
        return base::Ok();
      });
    });
    const std::string kept = pipeline([&](detail::RemoteFile& f, std::string& out) {
      std::vector<std::span<const char>> held;
      return f.Pipeline(
          hint,
          [&](std::span<const char> c) {
            held.push_back(c);
            return base::Ok();
          },
          [&] {
            for (const auto& c : held) out.append(c.data(), c.size());
            held.clear();
          });
    });
    // Where two byte strings part (their common length when one is the other's start).
    const auto parting = [](const std::string& a, const std::string& b) {
      return size_t(std::mismatch(a.begin(), a.begin() + std::min(a.size(), b.size()), b.begin()).first - a.begin());
    };
    const std::string want = data.substr(offset);
    EXPECT_TRUE(copied == want) << what << ": copied " << copied.size() << " bytes, wrong from " << parting(copied, want);
    EXPECT_TRUE(kept == want) << what << ": kept " << kept.size() << " bytes, wrong from " << parting(kept, want);
  }
  detail::Tuning() = saved;
}

// Sizes about the request sizes and the window: a file below one unstated request (read
// without asking the server's limits), about one request as the server's limit holds it, and
// about the whole window; the last request of each is answered short by the end of the file.
// One at a time and as one folder, whose files share one channel and its limits.
TEST_F(SftpTest, DownloadsAreWholeAboutTheRequestSize) {
  const detail::TransferTuning& t = detail::Tuning();
  const size_t unstated = t.readChunkUnstated, chunk = t.readChunk, window = chunk * t.readDepth;
  const size_t sizes[] = {0,         1,         unstated - 1, unstated,   unstated + 1,   chunk - 1,
                          chunk,     chunk + 1, window - 1,   window + 1, 2 * window + 12345};
  for (size_t i = 0; i < std::size(sizes); i++) Put(fmt::format("sizes/f{:02}", i), randomBytes(sizes[i], uint32_t(i)));
  for (size_t i = 0; i < std::size(sizes); i++) {
    const fs::path local = tmp_ / fmt::format("one{:02}", i);
    ASSERT_TRUE(conn_.Download(fmt::format("sizes/f{:02}", i), local.string()));
    EXPECT_EQ(readLocal(local), randomBytes(sizes[i], uint32_t(i))) << sizes[i];
  }
  const DownloadResult r = conn_.DownloadDir("sizes", (tmp_ / "all").string(), nullptr);
  ASSERT_TRUE(r.Err) << r.Err.error().Message();
  EXPECT_EQ(r.Handled, int(r.Names.size()));
  for (const base::Status& st : r.Errors) EXPECT_TRUE(st) << st.error().Message();
  for (size_t i = 0; i < std::size(sizes); i++) {
    EXPECT_EQ(readLocal(tmp_ / fmt::format("all/f{:02}", i)), randomBytes(sizes[i], uint32_t(i))) << sizes[i];
  }
}

// A local disk that fills up half-way (a 1 MiB tmpfs) with replies still due: the download
// fails with "本地磁盘空间不足", the older local file keeps its bytes, no temporary is left, and
// the connection serves the next download.
TEST_F(SftpTest, ADownloadOntoAFullDiskKeepsTheOlderFile) {
  const fs::path full = tmp_ / "full";
  testing::TmpfsMount tmpfs(full, "size=1m");
  if (!tmpfs.Mounted()) GTEST_SKIP() << tmpfs.Why();
  writeLocal(full / "keep.bin", "old bytes");
  Put("big.bin", randomBytes(4 << 20, 4));
  for (const char* name : {"keep.bin", "new.bin"}) {
    auto st = conn_.Download("big.bin", (full / name).string());
    ASSERT_FALSE(st) << name;
    EXPECT_EQ(st.error().Message(), "本地磁盘空间不足");
  }
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(full)) left.push_back(e.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{"keep.bin"});
  EXPECT_EQ(readLocal(full / "keep.bin"), "old bytes");
  Put("small.txt", "small");
  ASSERT_TRUE(conn_.Download("small.txt", (full / "keep.bin").string()));
  EXPECT_EQ(readLocal(full / "keep.bin"), "small");
}

TEST_F(SftpTest, ConcurrentOperationsOnOneConnection) {
  const std::string data = randomBytes(2 << 20, 5);
  Put("c.bin", data);
  std::vector<std::jthread> tasks;
  std::atomic<int> ok{0};
  for (int i = 0; i < 6; ++i) {
    tasks.emplace_back([&, i] {
      const fs::path local = tmp_ / fmt::format("c{}.bin", i);
      bool good = conn_.Download("c.bin", local.string()).has_value() && readLocal(local) == data;
      good = good && conn_.WriteFile(fmt::format("up{}.bin", i), data).has_value();
      good = good && conn_.ReadDir("").has_value();
      if (good) ++ok;
    });
  }
  tasks.clear();
  EXPECT_EQ(ok.load(), 6);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(readLocal(sshd_->Home() / fmt::format("up{}.bin", i)), data);
}

// A close in the middle of a download fails it and leaves no partial file. The connection is
// closed from the download's own report of its first chunk, so the close always comes while
// the file is under way, however fast the machine.
TEST_F(SftpTest, CloseDuringADownloadFailsIt) {
  const std::string data = randomBytes(64 << 20, 9);
  fs::create_directories(sshd_->Home() / "big");
  Put("big/huge.bin", data);
  const fs::path local = tmp_ / "big";
  bool closed = false;
  DownloadResult r = conn_.DownloadDir("big", local.string(),
                                       [&](int, int, const std::string& rel, int64_t done, int64_t) {
                                         if (!closed && rel == "huge.bin" && done > 0) {
                                           closed = true;
                                           (void)conn_.Close();
                                         }
                                         return true;
                                       });
  ASSERT_TRUE(closed) << "no chunk of the file was reported";
  ASSERT_TRUE(r.Err) << r.Err.error().Message();
  // The folder, then the file, which the close failed.
  ASSERT_EQ(r.Names.size(), 2u);
  ASSERT_EQ(r.Handled, 2);
  EXPECT_TRUE(r.Errors[0]);
  ASSERT_FALSE(r.Errors[1]);
  EXPECT_EQ(r.Errors[1].error().Message(), "连接已关闭");
  // Neither the file nor a temporary beside it.
  EXPECT_TRUE(fs::is_empty(local));
  EXPECT_FALSE(conn_.ReadDir(""));
}

// The targets of a listing's links are asked for together: five links into a folder whose
// names never answer (a dead mount) cost one request's time limit, not one each, and show as
// links of unknown kind beside the entries that did answer.
TEST_F(SftpTest, ALinkStatThatNeverAnswersCostsOneDeadlineForTheListing) {
  const fs::path home = sshd_->Home();
  tests::StuckFs stuck(sshd_->Dir() / "stuck");
  if (!stuck.Mounted()) GTEST_SKIP() << stuck.Why();
  fs::create_directory(home / "dir");
  fs::create_directory_symlink("dir", home / "dirlink");
  for (int i = 0; i < 5; ++i) fs::create_symlink(sshd_->Dir() / "stuck" / std::to_string(i), home / ("hang" + std::to_string(i)));
  Put("f.txt", "file");
  const auto saved = detail::CallLimit();
  detail::CallLimit() = std::chrono::seconds(4);
  const auto started = std::chrono::steady_clock::now();
  auto entries = conn_.ReadDir("");
  const auto took = std::chrono::steady_clock::now() - started;
  detail::CallLimit() = saved;
  ASSERT_TRUE(entries) << entries.error().Message();
  EXPECT_TRUE(stuck.Held() >= 1);
  // One deadline and the listing's own round trips; a deadline per link would be 20 seconds.
  EXPECT_LT(took, std::chrono::seconds(12));
  int hanging = 0;
  for (const FileInfo& e : *entries) {
    if (e.Name.starts_with("hang")) {
      hanging++;
      EXPECT_TRUE(S_ISLNK(e.Mode)) << e.Name;
      EXPECT_FALSE(e.Dir) << e.Name;
    }
    if (e.Name == "dirlink") {
      // Asked before the stuck ones or after them: either it answered, or it waits behind them.
      EXPECT_TRUE(S_ISLNK(e.Mode));
    }
  }
  EXPECT_EQ(hanging, 5);
  // The stats past their deadline ended the connection; a new one serves while that server
  // still waits.
  EXPECT_TRUE(conn_.Closed());
  conn_ = Dial();
  auto again = conn_.ReadFileLimited("f.txt", 100);
  ASSERT_TRUE(again) << again.error().Message();
  EXPECT_EQ(*again, "file");
}

// Links that answer are shown by their targets, all of a listing's at once.
TEST_F(SftpTest, ListedLinksShowTheirTargets) {
  const fs::path home = sshd_->Home();
  Put("dir/inner.txt", "12345");
  Put("file.txt", "123");
  for (int i = 0; i < 100; ++i) {
    fs::create_symlink(i % 2 ? "dir" : "file.txt", home / ("l" + std::to_string(i)));
  }
  fs::create_symlink("nowhere", home / "gone");
  sshd_->ChownHome();
  auto entries = conn_.ReadDir("");
  ASSERT_TRUE(entries) << entries.error().Message();
  int links = 0;
  for (const FileInfo& e : *entries) {
    if (e.Name == "gone") {
      EXPECT_TRUE(S_ISLNK(e.Mode));
      EXPECT_FALSE(e.Dir);
    }
    if (e.Name[0] != 'l') continue;
    links++;
    const int i = std::stoi(e.Name.substr(1));
    EXPECT_TRUE(S_ISLNK(e.Mode)) << e.Name;
    EXPECT_EQ(e.Dir, i % 2 == 1) << e.Name;
    if (i % 2 == 0) {
      EXPECT_EQ(e.Size, 3) << e.Name;
    }
  }
  EXPECT_EQ(links, 100);
}

// A server without SFTP says so: the subsystem refused, or its program missing so that the
// channel closes before SFTP's answer.
struct noSftp {
  const char* name;
  const char* sftp;
  const char* want;
};

class NoSftpTest : public testing::ConnTest, public ::testing::WithParamInterface<noSftp> {
 protected:
  tests::SshdOptions ServerOptions() const override { return {.sftp = GetParam().sftp}; }
};

TEST_P(NoSftpTest, OperationsSayTheServerHasNoSftp) {
  const auto started = std::chrono::steady_clock::now();
  auto entries = conn_.ReadDir("");
  ASSERT_FALSE(entries);
  EXPECT_EQ(entries.error().Message(), GetParam().want);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20)) << "a refused channel is not waited for";
  const UploadResult up = conn_.UploadAll({{"", "x", true}}, nullptr);
  ASSERT_FALSE(up.Errors[0]);
  EXPECT_EQ(up.Errors[0].error().Message(), GetParam().want);
  // The connection itself is sound.
  auto shell = conn_.Shell();
  ASSERT_TRUE(shell) << shell.error().Message();
  (void)shell->Close();
}

INSTANTIATE_TEST_SUITE_P(Servers, NoSftpTest,
                         ::testing::Values(noSftp{"NoSubsystem", "", "服务器未提供 SFTP 服务: 子系统请求被拒绝"},
                                           noSftp{"MissingProgram", "/nonexistent/sftp-server",
                                                  "服务器未提供 SFTP 服务: SFTP 通道已关闭"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace korvel::sshsess
