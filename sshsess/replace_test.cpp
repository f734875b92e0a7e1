// Conn::ReplaceFile against the sshd fixture: the replacement keeps mode and links, falls back
// to an in-place write where a replacement would change the file's owner or the folder refuses
// the temporary, and never lets a reader or a cut connection see a partial file.
#include <pwd.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include <fmt/format.h>

#include "sshsess/conn.h"
#include "sshsess/replace.h"
#include "sshsess/sftp_client.h"
#include "sshsess/testing.h"

namespace korvel::sshsess {
namespace {

namespace fs = std::filesystem;
using testing::randomBytes;
using testing::readLocal;
using testing::writeLocal;
using testing::tempsIn;
using testing::sftpServers;

// A file of the user's in the server's home folder, with exactly these bits.
fs::path putRemote(const tests::SshdFixture& sshd, const std::string& rel, std::string_view data, mode_t mode) {
  const fs::path p = sshd.Home() / rel;
  writeLocal(p, data);
  sshd.ChownHome();
  EXPECT_EQ(chmod(p.c_str(), mode), 0);
  return p;
}

class ReplaceTest : public testing::ConnTest {
 protected:
  fs::path Put(const std::string& rel, std::string_view data, mode_t mode = 0644) { return putRemote(*sshd_, rel, data, mode); }
  static struct stat Lstat(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(lstat(p.c_str(), &st), 0) << p;
    return st;
  }
  // The hidden temporaries left in a folder.
  static int Temporaries(const fs::path& dir) {
    int n = 0;
    for (const auto& e : fs::directory_iterator(dir)) {
      if (detail::IsReplaceTemp(e.path().filename().string())) n++;
    }
    return n;
  }
};

TEST_F(ReplaceTest, ReplacesKeepingModeAndLinks) {
  const fs::path f = Put("notes.txt", "old text\n", 0664);  // group-writable: past a umask of 022
  const ino_t before = Lstat(f).st_ino;
  ASSERT_TRUE(conn_.ReplaceFile(f.string(), std::string_view("new text\r\n")));
  EXPECT_EQ(readLocal(f), "new text\r\n");
  const struct stat after = Lstat(f);
  EXPECT_EQ(after.st_mode & 07777, 0664u);
  EXPECT_NE(after.st_ino, before);  // a new file took the name: it was never cut
  EXPECT_EQ(Temporaries(sshd_->Home()), 0);

  // A link, relative to the login folder, stays a link; its target gets the text.
  const fs::path target = Put("etc/app.conf", "a=1\n", 0600);
  fs::create_symlink("etc/app.conf", sshd_->Home() / "app.conf");
  sshd_->ChownHome();
  ASSERT_TRUE(conn_.ReplaceFile("app.conf", std::string_view("a=2\n")));
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(sshd_->Home() / "app.conf")));
  EXPECT_EQ(fs::read_symlink(sshd_->Home() / "app.conf"), "etc/app.conf");
  EXPECT_EQ(readLocal(target), "a=2\n");
  EXPECT_EQ(Lstat(target).st_mode & 07777, 0600u);
  EXPECT_EQ(Temporaries(target.parent_path()), 0);
}

TEST_F(ReplaceTest, WritesInPlaceWhereAReplacementWouldChangeTheFile) {
  // Owned by root and writable by all: a replacement would hand it to the login user.
  const fs::path shared = Put("shared.txt", "root's\n", 0666);
  // A folder the user may not write in, holding a file the user may write.
  const fs::path locked = sshd_->Home() / "locked";
  const fs::path inLocked = Put("locked/own.txt", "mine\n", 0644);
  ASSERT_EQ(chown(shared.c_str(), 0, 0), 0);
  ASSERT_EQ(chown(locked.c_str(), 0, 0), 0);
  ASSERT_EQ(chmod(locked.c_str(), 0755), 0);
  // A file that does not exist yet is made.
  const fs::path fresh = sshd_->Home() / "fresh.txt";

  for (const fs::path& p : {shared, inLocked}) {
    const ino_t before = Lstat(p).st_ino;
    ASSERT_TRUE(conn_.ReplaceFile(p.string(), std::string_view("written\n"))) << p;
    EXPECT_EQ(readLocal(p), "written\n") << p;
    EXPECT_EQ(Lstat(p).st_ino, before) << p;
  }
  EXPECT_EQ(Lstat(shared).st_uid, 0u);
  ASSERT_TRUE(conn_.ReplaceFile(fresh.string(), std::string_view("new\n")));
  EXPECT_EQ(readLocal(fresh), "new\n");
  EXPECT_EQ(Temporaries(sshd_->Home()), 0);
  EXPECT_EQ(Temporaries(locked), 0);
}

TEST_F(ReplaceTest, AReaderSeesOnlyWholeTexts) {
  const std::string a = randomBytes(300 * 1024, 1), b = randomBytes(200 * 1024, 2);
  const fs::path f = Put("poll.bin", a);
  std::atomic<bool> done = false;
  std::atomic<int> reads = 0, torn = 0;
  std::jthread reader([&] {
    while (!done) {
      const std::string got = readLocal(f);
      if (got != a && got != b) torn++;
      reads++;
    }
  });
  for (int i = 0; i < 100; i++) {
    ASSERT_TRUE(conn_.ReplaceFile(f.string(), i % 2 == 0 ? b : a)) << i;
  }
  done = true;
  reader.join();
  EXPECT_EQ(torn, 0) << "of " << reads << " reads";
  EXPECT_GT(reads, 0);
  EXPECT_TRUE(readLocal(f) == a);
}

TEST_F(ReplaceTest, ACloseHalfWayLeavesTheOldFile) {
  const std::string old = "the old content\n";
  const fs::path f = Put("cut.txt", old, 0640);
  // Many small writes, so that the save is still running when the temporary appears.
  const size_t chunk = detail::Tuning().writeChunk;
  detail::Tuning().writeChunk = 4096;
  const int fd = inotify_init1(IN_CLOEXEC);
  ASSERT_GE(inotify_add_watch(fd, sshd_->Home().c_str(), IN_CREATE), 0);
  std::jthread closer([&] {
    alignas(inotify_event) char buf[4096];
    for (bool seen = false; !seen;) {
      const ssize_t n = read(fd, buf, sizeof buf);
      if (n <= 0) return;
      for (ssize_t at = 0; at < n;) {
        const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
        if (e->len > 0 && (detail::IsReplaceTemp(e->name) || std::string_view(e->name) == ".wake")) seen = true;
        at += ssize_t(sizeof(inotify_event) + e->len);
      }
    }
    (void)conn_.Close();
  });
  const base::Status st = conn_.ReplaceFile(f.string(), randomBytes(64 << 20, 3));
  writeLocal(sshd_->Home() / ".wake", "");  // lets the closer go should no temporary have shown
  closer.join();
  close(fd);
  detail::Tuning().writeChunk = chunk;
  ASSERT_FALSE(st);
  EXPECT_TRUE(readLocal(f) == old);
  EXPECT_EQ(Lstat(f).st_mode & 07777, 0640u);
}

struct server {
  const char* name;
  std::string sftp;  // OpenSSH: the subsystem's command
  bool external;     // a process of its own per channel, to kill or stop
  tests::SshdOptions::Server kind = tests::SshdOptions::OpenSSH;
  bool statvfs = true;  // answers statvfs@openssh.com
};
void PrintTo(const server& s, std::ostream* os) { *os << s.name; }

// The faults of a write, on servers with posix-rename, without (refused as a request, or not
// offered: Paramiko), with an SFTP process of its own to kill or stop by its id, and on
// servers that say a full disk in words of their own (ProFTPD, AsyncSSH) or not at all
// (Paramiko).
class FaultTest : public testing::ConnTest, public ::testing::WithParamInterface<server> {
 protected:
  tests::SshdOptions ServerOptions() const override { return {.server = GetParam().kind, .sftp = GetParam().sftp}; }
  void TearDown() override {
    detail::Tuning() = saved_;
    detail::CallLimit() = limit_;
    for (pid_t p : stopped_) kill(p, SIGKILL);
    testing::ConnTest::TearDown();
  }
  fs::path Put(const std::string& rel, std::string_view data, mode_t mode = 0644) { return putRemote(*sshd_, rel, data, mode); }
  std::string Local(const std::string& name, std::string_view data) {
    writeLocal(tmp_ / name, data);
    return (tmp_ / name).string();
  }
  gid_t UserGroup() const { return getpwnam(sshd_->User().c_str())->pw_gid; }
  // The one SFTP process serving the test's channel.
  pid_t Server() {
    auto pids = sftpServers(sshd_->User());
    EXPECT_EQ(pids.size(), 1u);
    return pids.empty() ? -1 : pids.front();
  }
  void ExpectLists(const char* why) {
    auto entries = conn_.ReadDir("");
    EXPECT_TRUE(entries) << why << ": " << (entries ? "" : entries.error().Message());
  }

  const detail::TransferTuning saved_ = detail::Tuning();
  const std::chrono::milliseconds limit_ = detail::CallLimit();
  std::vector<pid_t> stopped_;
};

// Refusals and full disks: a mode-0444 file is refused as a truncating open would be; a full
// disk, with a temporary beside the file or (a root-owned folder) without, leaves the old file
// whole, nothing new, and says so; writes that fit are whole.
TEST_P(FaultTest, RefusalsAndFullDisksKeepTheOldFileWhole) {
  const fs::path home = sshd_->Home();
  // A file the user may not write, in a folder the user may.
  const fs::path ro = Put("ro.txt", "read only\n", 0444);
  EXPECT_EQ(conn_.ReplaceFile(ro.string(), std::string_view("new")).error().Message(), "没有权限");
  auto r = conn_.UploadAll({{Local("ro.txt", "new"), ro.string(), false}}, nullptr);
  ASSERT_FALSE(r.Errors[0]);
  EXPECT_EQ(r.Errors[0].error().Message(), "没有权限");
  EXPECT_EQ(readLocal(ro), "read only\n");
  // One the user may write is replaced whole, keeping its bits, by either rename.
  const fs::path plain = Put("plain.txt", "plain old", 0640);
  ASSERT_TRUE(conn_.ReplaceFile(plain.string(), std::string_view("plain new")));
  r = conn_.UploadAll({{Local("up.txt", "uploaded"), (home / "up.txt").string(), false}, {Local("up2.txt", "again"), plain.string(), false}}, nullptr);
  EXPECT_TRUE(r.Errors[0] && r.Errors[1]);
  EXPECT_EQ(readLocal(plain), "again");
  EXPECT_EQ(readLocal(home / "up.txt"), "uploaded");
  EXPECT_EQ(fs::status(plain).permissions() & fs::perms::all, fs::perms(0640));
  EXPECT_TRUE(tempsIn(home).empty());

  // A full disk the user may write on.
  testing::TmpfsMount open(home / "full", "size=1m,mode=0777");
  if (!open.Mounted()) GTEST_SKIP() << open.Why();
  const fs::path keep = Put("full/keep.txt", "keep me whole");
  const std::string big = Local("big.bin", randomBytes(4 << 20, 11));
  r = conn_.UploadAll({{big, keep.string(), false}, {big, (home / "full/new.bin").string(), false}}, nullptr);
  for (int i = 0; i < 2; i++) {
    ASSERT_FALSE(r.Errors[size_t(i)]) << i;
    EXPECT_EQ(r.Errors[size_t(i)].error().Message(), "操作失败: 服务器磁盘空间不足") << i;
  }
  auto saved = conn_.ReplaceFile(keep.string(), randomBytes(2 << 20, 12));
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().Message(), "操作失败: 服务器磁盘空间不足");
  EXPECT_EQ(readLocal(keep), "keep me whole");
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(home / "full")) left.push_back(e.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{"keep.txt"});

  // A full disk in a folder closed to the user, holding the user's 400,000-byte file: no
  // temporary can be made, so the file is written in place, and only what fits is begun; a
  // server that cannot be asked for its room (no statvfs) has the write begun and then the
  // old bytes put back, shorter first.
  const std::string full = GetParam().statvfs ? "操作失败: 服务器磁盘空间不足" : "操作失败: 服务器磁盘空间不足；已恢复原内容";
  testing::TmpfsMount closed(home / "closed", "size=1m,mode=0755");
  ASSERT_TRUE(closed.Mounted()) << closed.Why();
  const std::string old = randomBytes(400000, 13);
  const fs::path f = Put("closed/f.bin", old);
  writeLocal(home / "closed/filler", std::string(500000, 'x'));  // root's; about 140 KiB stay free
  ASSERT_EQ(chown((home / "closed").c_str(), 0, 0), 0);
  struct stat before {};
  ASSERT_EQ(stat(f.c_str(), &before), 0);
  saved = conn_.ReplaceFile(f.string(), randomBytes(650000, 14));
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().Message(), full);
  r = conn_.UploadAll({{Local("f.bin", randomBytes(650000, 15)), f.string(), false}}, nullptr);
  ASSERT_FALSE(r.Errors[0]);
  EXPECT_EQ(r.Errors[0].error().Message(), full);
  EXPECT_TRUE(readLocal(f) == old);
  // What fits is written whole, longer or shorter, in the same file.
  for (size_t n : {450000u, 100u}) {
    const std::string text = randomBytes(n, n);
    auto st = conn_.ReplaceFile(f.string(), text);
    ASSERT_TRUE(st) << n << ": " << st.error().Message();
    EXPECT_TRUE(readLocal(f) == text) << n;
    struct stat after {};
    ASSERT_EQ(stat(f.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
  }
  EXPECT_TRUE(tempsIn(home / "closed").empty());
  EXPECT_TRUE(tempsIn(home).empty());
  ExpectLists("after the full disks");
}

// The server's SFTP process killed, or stopped, by its id in the middle of a write: an upload
// that replaces, one written in place (a root-owned folder) and a save over a shared root:group
// 664 file each end with the old content or the new one whole, no temporary, the text of the
// cause, and a connection that still lists and takes the write again.
TEST_P(FaultTest, AKilledOrStoppedSftpProcessLeavesOldOrNewWhole) {
  if (!GetParam().external) GTEST_SKIP() << "SFTP runs in the server's own process";
  const fs::path home = sshd_->Home();
  detail::Tuning().writeChunk = 4096;
  detail::Tuning().writeDepth = 4;
  const std::string next = randomBytes(3 << 20, 21);
  const std::string local = Local("next.bin", next);
  const fs::path over = Put("over.txt", "over");
  const fs::path locked = home / "locked";
  const std::string lockedOld = randomBytes(1500011, 22);
  const fs::path inLocked = Put("locked/f.bin", lockedOld);
  ASSERT_EQ(chown(locked.c_str(), 0, 0), 0);
  ASSERT_EQ(chmod(locked.c_str(), 0755), 0);

  for (const auto& [target, oldText] : {std::pair{over, std::string("over")}, std::pair{inLocked, lockedOld}}) {
    // Killed once a quarter MiB is on the server.
    bool killed = false;
    auto r = conn_.UploadAll({{local, target.string(), false}}, [&](int, int64_t done, int64_t) {
      if (!killed && done >= (256 << 10)) killed = kill(Server(), SIGKILL) == 0;
      return true;
    });
    ASSERT_TRUE(killed) << target;
    ASSERT_FALSE(r.Errors[0]) << target;
    const std::string got = readLocal(target);
    EXPECT_TRUE(got == oldText) << target << ": " << got.size() << " bytes";
    EXPECT_TRUE(tempsIn(target.parent_path()).empty()) << target;
    ExpectLists("after the kill");
    r = conn_.UploadAll({{local, target.string(), false}}, nullptr);
    ASSERT_TRUE(r.Errors[0]) << r.Errors[0].error().Message();
    EXPECT_TRUE(readLocal(target) == next) << target;
  }

  // The editor's save over a team's file, owned by root with the user's group: in place, so
  // that it stays root's; killed when the first new bytes land (in the file, or in the
  // temporary they are copied over it from).
  const std::string sharedOld = randomBytes(1500011, 23);
  const fs::path shared = Put("shared.txt", sharedOld, 0664);
  ASSERT_EQ(chown(shared.c_str(), 0, UserGroup()), 0);
  {
    const int fd = inotify_init1(IN_CLOEXEC);
    ASSERT_GE(inotify_add_watch(fd, shared.parent_path().c_str(), IN_MODIFY), 0);
    std::jthread killer([&] {
      alignas(inotify_event) char buf[4096];
      if (read(fd, buf, sizeof buf) > 0) kill(Server(), SIGKILL);
    });
    // One write in flight at a time, so that the save still runs when the killer gets there.
    detail::Tuning().writeDepth = 1;
    auto st = conn_.ReplaceFile(shared.string(), randomBytes(16 << 20, 24));
    detail::Tuning().writeDepth = 4;
    killer.join();
    close(fd);
    ASSERT_FALSE(st);
  }
  EXPECT_TRUE(readLocal(shared) == sharedOld);
  struct stat sst {};
  ASSERT_EQ(stat(shared.c_str(), &sst), 0);
  EXPECT_EQ(sst.st_uid, 0u);
  ASSERT_TRUE(conn_.ReplaceFile(shared.string(), next));
  EXPECT_TRUE(readLocal(shared) == next);

  // Stopped: the write's wait ends at the request limit with "请求超时", which ends the
  // connection; the temporary is recorded and goes with the next connection (a new process).
  detail::CallLimit() = std::chrono::seconds(2);
  const fs::path stop = Put("stop.txt", "stop");
  auto r = conn_.UploadAll({{local, stop.string(), false}}, [&](int, int64_t done, int64_t) {
    if (stopped_.empty() && done >= (256 << 10)) {
      stopped_.push_back(Server());
      kill(stopped_.back(), SIGSTOP);
    }
    return true;
  });
  ASSERT_EQ(stopped_.size(), 1u);
  ASSERT_FALSE(r.Errors[0]);
  EXPECT_EQ(r.Errors[0].error().Message(), "请求超时");
  EXPECT_EQ(readLocal(stop), "stop");
  EXPECT_TRUE(conn_.Closed());
  EXPECT_EQ(tempsIn(home).size(), 1u);
  conn_ = Dial();
  EXPECT_TRUE(tempsIn(home).empty());
  ExpectLists("beside the stopped process");
}

// Small files over existing ones go many at a time, under the same rules: a file the user may
// not write is refused and kept, the others are replaced whole, with posix-rename where the
// server takes it and the other way where not; in a folder closed to the user they are
// written in place.
TEST_P(FaultTest, SmallFilesInTheWindowFollowTheSameRules) {
  const fs::path home = sshd_->Home();
  std::vector<UploadJob> jobs;
  for (const char* dir : {"open", "closed"}) {
    for (int i = 0; i < 20; i++) {
      const std::string name = fmt::format("{}/f{:02}.txt", dir, i);
      Put(name, "old " + name, i == 7 ? 0444 : 0644);
      jobs.push_back({Local(fmt::format("{}-{}", dir, i), "new " + name), (home / name).string(), false});
    }
  }
  ASSERT_EQ(chown((home / "closed").c_str(), 0, 0), 0);
  auto r = conn_.UploadAll(jobs, nullptr);
  ASSERT_EQ(r.Handled, 40);
  for (size_t i = 0; i < jobs.size(); i++) {
    const std::string name = fs::path(jobs[i].Remote).lexically_relative(home).string();
    if (i % 20 == 7) {
      ASSERT_FALSE(r.Errors[i]) << name;
      EXPECT_EQ(r.Errors[i].error().Message(), "没有权限") << name;
      EXPECT_EQ(readLocal(jobs[i].Remote), "old " + name);
    } else {
      EXPECT_TRUE(r.Errors[i]) << name << ": " << r.Errors[i].error().Message();
      EXPECT_EQ(readLocal(jobs[i].Remote), "new " + name);
    }
  }
  EXPECT_TRUE(tempsIn(home / "open").empty());
  EXPECT_TRUE(tempsIn(home / "closed").empty());
}

INSTANTIATE_TEST_SUITE_P(Servers, FaultTest,
                         ::testing::Values(server{"Internal", "internal-sftp", false},
                                           server{"SftpServer", "/usr/lib/openssh/sftp-server", true},
                                           server{"NoPosixRename", "/usr/lib/openssh/sftp-server -P posix-rename", true},
                                           server{"ProFTPD", "", false, tests::SshdOptions::ProFTPD},
                                           server{"AsyncSSH", "", false, tests::SshdOptions::AsyncSSH},
                                           server{"Paramiko", "", false, tests::SshdOptions::Paramiko, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// A connection cut in the middle of an upload leaves its temporary, which the next connection
// of the same user to the same server removes; an old file a dead write had moved aside goes
// back where its name is empty; another client's temporary is never touched.
TEST_F(ReplaceTest, TheNextConnectionDealsWithWhatACutOneLeft) {
  const fs::path home = sshd_->Home();
  const std::string owner = fmt::format("{}@127.0.0.1:{}", sshd_->User(), sshd_->Port());
  const size_t chunk = detail::Tuning().writeChunk;
  detail::Tuning().writeChunk = 4096;
  const fs::path over = Put("over.txt", "over");
  writeLocal(tmp_ / "big.bin", randomBytes(4 << 20, 31));
  auto r = conn_.UploadAll({{(tmp_ / "big.bin").string(), over.string(), false}}, [&](int, int64_t done, int64_t) {
    if (done > 0) (void)conn_.Close();
    return true;
  });
  detail::Tuning().writeChunk = chunk;
  ASSERT_FALSE(r.Errors[0]);
  EXPECT_EQ(readLocal(over), "over");
  ASSERT_EQ(tempsIn(home).size(), 1u);
  ASSERT_EQ(detail::LeftoversOf(owner).size(), 1u);

  // Another client's temporary, and two old files a dead write had renamed aside: one whose
  // name is empty now, one whose name holds the new file.
  const fs::path foreign = Put(".notes.txt.korvel-0badf00d", "someone else's");
  const fs::path aside1 = Put(".gone.txt.korvel-00000001", "the old gone.txt");
  const fs::path aside2 = Put(".kept.txt.korvel-00000002", "the old kept.txt");
  const fs::path kept = Put("kept.txt", "the new kept.txt");
  detail::RecordLeftover(owner, {"", aside1.string(), (home / "gone.txt").string()});
  detail::RecordLeftover(owner, {"", aside2.string(), kept.string()});

  conn_ = Dial();
  EXPECT_TRUE(detail::LeftoversOf(owner).empty());
  EXPECT_EQ(tempsIn(home), std::vector<std::string>{foreign.filename().string()});
  EXPECT_EQ(readLocal(home / "gone.txt"), "the old gone.txt");
  EXPECT_EQ(readLocal(kept), "the new kept.txt");
  EXPECT_EQ(readLocal(foreign), "someone else's");
}

}  // namespace
}  // namespace korvel::sshsess
