// Conn::ReplaceFile against the sshd fixture: the replacement keeps mode and links, falls back
// to an in-place write where a replacement would change the file's owner or the folder refuses
// the temporary, and never lets a reader or a cut connection see a partial file.
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>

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

class ReplaceTest : public testing::ConnTest {
 protected:
  fs::path Put(const std::string& rel, std::string_view data, mode_t mode = 0644) {
    const fs::path p = sshd_->Home() / rel;
    writeLocal(p, data);
    sshd_->ChownHome();
    EXPECT_EQ(chmod(p.c_str(), mode), 0);
    return p;
  }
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

}  // namespace
}  // namespace korvel::sshsess
